// SPDX-License-Identifier: MIT
// The ledger's small rules of text: where the ledger is, what an IDm is,
// and a CSV cell that no spreadsheet takes for a formula.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ledger_cards.h"
#include "ledger_path.h"
#include "ledger_report.h"

namespace {

TEST(LedgerPath, VariableThenAbsoluteXdgThenHome) {
  struct {
    const char *variable, *data_home, *home;
    std::optional<std::string> expected;
  } cases[] = {
      {"/v.sqlite", "/d", "/h", "/v.sqlite"},
      {"", "/d", "/h", "/d/suica-history/ledger.sqlite"},
      {nullptr, "relative", "/h",
       "/h/.local/share/suica-history/ledger.sqlite"},
      {nullptr, "", "/h", "/h/.local/share/suica-history/ledger.sqlite"},
      {nullptr, nullptr, nullptr, std::nullopt},
      {nullptr, "relative", "", std::nullopt},
  };
  for (const auto &c : cases)
    EXPECT_EQ(default_ledger_path(c.variable, c.data_home, c.home), c.expected)
        << (c.variable ? c.variable : "null") << " "
        << (c.data_home ? c.data_home : "null");
}

TEST(Idm, SixteenHexDigitsInUpperCase) {
  EXPECT_EQ(parse_idm("01010a108E1B623c"), "01010A108E1B623C");
  for (const char *not_idm : {"", "01010A108E1B623", "01010A108E1B623C0",
                              "01010A108E1B623G", "01 01 0A 10 8E 1B 62 3C"})
    EXPECT_EQ(parse_idm(not_idm), std::nullopt) << not_idm;
  const uint8_t idm[8] = {0x01, 0x01, 0x0A, 0x10, 0x8E, 0x1B, 0x62, 0x3C};
  EXPECT_EQ(idm_text(idm), "01010A108E1B623C");
}

TEST(CsvCell, QuotedWhenNeededAndNeverAFormula) {
  struct {
    const char *text, *cell;
  } cases[] = {
      {"Shinjuku", "Shinjuku"},
      {"新宿", "新宿"},
      {"Kawa Railway, Ltd.", "\"Kawa Railway, Ltd.\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"=1+1", "'=1+1"},
      {"+81", "'+81"},
      {"-2", "'-2"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\tx", "'\tx"},
      {"=HYPERLINK(\"a\",\"b\")", "\"'=HYPERLINK(\"\"a\"\",\"\"b\"\")\""},
      {"", ""},
  };
  for (const auto &c : cases) EXPECT_EQ(csv_cell(c.text), c.cell) << c.text;
}

}  // namespace
