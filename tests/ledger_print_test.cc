// SPDX-License-Identifier: MIT
// The month's statement printed by a real browser: Debian's headless
// chromium prints the page to PDF, and poppler's pdftotext reads the rows
// and the total back, page by page.  60 rides fit on at most 3 A4 pages,
// and no row is cut across two.  Skipped where chromium or poppler-utils
// is not installed.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ledger_fixture.h"
#include "tool_runner.h"

namespace {

// The program NAME in the folders of PATH, or "".
std::string find_program(const std::string &name) {
  const char *folders = getenv("PATH");
  std::istringstream path(folders ? folders : "");
  for (std::string folder; std::getline(path, folder, ':');) {
    std::string candidate = folder;
    candidate += '/';
    candidate += name;
    if (!folder.empty() && access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return "";
}

// One line of a ride as pdftotext -layout writes it: every cell on it.
const std::regex ride_line(
    R"(^\s*2026-11-\d\d\s+0102030405060700\s+fare\s+(<Kita> & Co|Minami)\s+(<Kita> & Co|Minami)\s+(\d+|\?)\s*$)");

TEST(Print, SixtyRidesOnAtMostThreeA4PagesWithNoRowCut) {
  std::string chromium = find_program("chromium");
  std::string pdftotext = find_program("pdftotext");
  std::string pdfinfo = find_program("pdfinfo");
  if (chromium.empty())
    GTEST_SKIP() << "chromium is not installed (scripts/install-deps test "
                    "installs it)";
  if (pdftotext.empty() || pdfinfo.empty())
    GTEST_SKIP() << "poppler-utils is not installed (scripts/install-deps "
                    "test installs it)";

  std::string ledger = temp_path("ledger.sqlite");
  std::string list = temp_path("listing");
  write_file(list, listing(commute(0x100, 60, {2026, 11, 1}, 20000)));
  const std::vector<std::string> no_tables = {"XDG_DATA_HOME=/nonexistent",
                                              "XDG_DATA_DIRS=/nonexistent"};
  ASSERT_EQ(run_tool(SUICA_LEDGER_TOOL,
                     {"--ledger", ledger, "import", "--card",
                      "0102030405060700", list},
                     no_tables)
                .status,
            0);
  std::string page = temp_path("report.html");
  tool_result report = run_tool(
      SUICA_LEDGER_TOOL,
      {"--ledger", ledger, "report", "--month", "2026-11", "--html", page,
       "--stations", std::string(TEST_DATA_DIR) + "/ledger/stations-print.csv"},
      no_tables);
  ASSERT_EQ(report.status, 0) << report.err;

  // A browser of the test's own: a fresh profile and home, no network
  // services, ended by itself once the PDF is written.
  std::string home = temp_path("chromium");
  ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
  std::string pdf = temp_path("report.pdf");
  tool_result printed = run_program(
      chromium,
      {"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
       "--disable-background-networking", "--disable-component-update",
       "--disable-sync", "--no-pdf-header-footer",
       "--user-data-dir=" + home + "/profile", "--print-to-pdf=" + pdf,
       "file://" + page},
      {"HOME=" + home, "XDG_CONFIG_HOME=" + home, "XDG_CACHE_HOME=" + home});
  ASSERT_EQ(printed.status, 0) << printed.err;

  tool_result info = run_program(pdfinfo, {pdf});
  std::smatch pages_match;
  ASSERT_TRUE(
      std::regex_search(info.out, pages_match, std::regex(R"(Pages:\s+(\d+))")))
      << info.out;
  int pages = std::stoi(pages_match[1]);
  EXPECT_LE(pages, 3);
  EXPECT_TRUE(std::regex_search(info.out, std::regex(R"(Page size:.*\(A4\))")))
      << info.out;

  // Page by page, every line holding a ride's date holds the whole row.
  int rides = 0;
  std::string all;
  for (int n = 1; n <= pages; ++n) {
    tool_result text =
        run_program(pdftotext, {"-layout", "-f", std::to_string(n), "-l",
                                std::to_string(n), pdf, "-"});
    ASSERT_EQ(text.status, 0) << text.err;
    all += text.out;
    std::istringstream lines(text.out);
    for (std::string line; std::getline(lines, line);) {
      if (line.find("2026-11-") == std::string::npos) continue;
      EXPECT_TRUE(std::regex_match(line, ride_line))
          << "page " << n << ": " << line;
      ++rides;
    }
  }
  EXPECT_EQ(rides, 60);
  // 59 known fares of 198 yen; the oldest's is not known.
  EXPECT_TRUE(std::regex_search(all, std::regex(R"(Total\s+60 rides\s+11682)")))
      << all;
  EXPECT_NE(all.find("1 fare is unknown"), std::string::npos);
  EXPECT_NE(all.find("Transport expenses, November 2026"), std::string::npos);
}

}  // namespace
