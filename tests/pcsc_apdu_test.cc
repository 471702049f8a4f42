// SPDX-License-Identifier: MIT
// The PC/SC pseudo-APDUs at byte level: what goes to each kind of reader,
// and how each answer says the exchange ended.  Every answer is fed from a heap
// buffer of exactly its size, and the block lands in one of exactly 16 bytes,
// so that the sanitizers see any access past either.
#include "pcsc_apdu.h"

#include "bytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

const uint8_t idm[8] = {0x01, 0x01, 0x0A, 0x10, 0x8E, 0x1B, 0x62, 0x3C};
const uint8_t pmm[8] = {0x10, 0x0B, 0x4B, 0x42, 0x84, 0x85, 0xD0, 0xFF};
const bytes block = {0x16, 0x01, 0x00, 0x00, 0x35, 0x73, 0xE1, 0x0C,
                     0xE1, 0x0A, 0x4A, 0x04, 0x00, 0x01, 0x13, 0x00};

bytes cat(std::initializer_list<bytes> parts) {
  bytes all;
  for (const bytes &p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

const bytes idm_bytes(idm, idm + 8);
const bytes pmm_bytes(pmm, pmm + 8);
const bytes ok = {0x90, 0x00};
// The card's frames: a good read answer and a good Polling answer.
const bytes read_frame =
    cat({{0x1D, 0x07}, idm_bytes, {0x00, 0x00, 0x01}, block});
const bytes polling_frame = cat({{0x12, 0x01}, idm_bytes, pmm_bytes});

// What the session sends for a Polling and a one-block read in FORM: the
// FeliCa layer's frame, wrapped by the form (the storage form's READ
// BINARY in its stead).
bool build_polling(pcsc_form form, uint16_t system_code, uint8_t request_code,
                   uint8_t time_slot, uint32_t timeout_us, pcsc_apdu *apdu) {
  felica_frame frame;
  felica_build_polling_frame(system_code, request_code, time_slot, &frame);
  return pcsc_build_to_card(form, frame, timeout_us, apdu);
}

void build_read(pcsc_form form, const uint8_t *card, uint16_t service,
                uint8_t block, uint32_t timeout_us, pcsc_apdu *apdu) {
  if (form == pcsc_form::storage) return pcsc_build_read_binary(block, apdu);
  const uint16_t blocks[1] = {block};
  felica_frame frame;
  felica_build_read(card, service, 1, blocks, &frame);
  pcsc_build_to_card(form, frame, timeout_us, apdu);
}

// How the session and the FeliCa layer take an answer: unwrapped by the
// form, then the card's frame checked as every reader's is.
felica_status check_read(pcsc_form form, const uint8_t *answer, size_t size,
                         const uint8_t *card, uint8_t *data) {
  if (form == pcsc_form::storage)
    return pcsc_check_read_binary(answer, size, data);
  felica_frame frame;
  felica_status status = pcsc_check_from_card(form, 0x06, answer, size, &frame);
  if (status != felica_status::ok) return status;
  return felica_check_read(frame.bytes, frame.size, card, 1, data);
}

felica_status check_polling(pcsc_form form, const uint8_t *answer, size_t size,
                            uint8_t *got_idm, uint8_t *got_pmm) {
  felica_frame frame;
  felica_status status = pcsc_check_from_card(form, 0x00, answer, size, &frame);
  if (status != felica_status::ok) return status;
  felica_id id;
  status = felica_check_polling(frame.bytes, frame.size, &id);
  if (status != felica_status::ok) return status;
  std::memcpy(got_idm, id.idm, 8);
  std::memcpy(got_pmm, id.pmm, 8);
  return status;
}

bytes built(const std::function<void(pcsc_apdu *)> &build) {
  pcsc_apdu apdu{};
  build(&apdu);
  return bytes(apdu.data, apdu.data + apdu.size);
}

bytes session_step(pcsc_session_step step) {
  return built([step](pcsc_apdu *a) { pcsc_build_session_step(step, a); });
}

TEST(Apdu, CommandsAreExactly) {
  struct {
    const char *what;
    bytes apdu;
    std::string expected;
  } cases[] = {
      {"GET DATA", built(pcsc_build_get_idm), "FF CA 00 00 00"},
      {"session start", session_step(pcsc_session_step::start),
       "FF C2 00 00 02 81 00 00"},
      {"session end", session_step(pcsc_session_step::end),
       "FF C2 00 00 02 82 00 00"},
      {"field off", session_step(pcsc_session_step::rf_off),
       "FF C2 00 00 02 83 00 00"},
      {"field on", session_step(pcsc_session_step::rf_on),
       "FF C2 00 00 02 84 00 00"},
      {"Switch Protocol to FeliCa",
       session_step(pcsc_session_step::switch_to_felica),
       "FF C2 00 02 04 8F 02 03 00 00"},
      {"PN532 retries", built(pcsc_build_pn532_retries),
       "FF 00 00 00 06 D4 32 05 FF 01 01"},
      {"SELECT FILE", built([](pcsc_apdu *a) { pcsc_build_select(0x090F, a); }),
       "FF A4 00 01 02 0F 09"},
      {"READ BINARY", built([](pcsc_apdu *a) {
         build_read(pcsc_form::storage, idm, 0x090F, 0x13, 0, a);
       }),
       "FF B0 00 13 00"},
      {"direct Polling", built([](pcsc_apdu *a) {
         build_polling(pcsc_form::direct, 0x0003, 0x01, 0x00, 0, a);
       }),
       "FF 00 00 00 06 06 00 00 03 01 00"},
      {"direct read", built([](pcsc_apdu *a) {
         build_read(pcsc_form::direct, idm, 0x090F, 0x13, 0, a);
       }),
       "FF 00 00 00 10 10 06 01 01 0A 10 8E 1B 62 3C 01 0F 09 01 80 13"},
      {"PN532 Polling", built([](pcsc_apdu *a) {
         build_polling(pcsc_form::pn532, 0x0003, 0x00, 0x00, 0, a);
       }),
       "FF 00 00 00 09 D4 4A 01 01 00 00 03 00 00"},
      {"PN532 read", built([](pcsc_apdu *a) {
         build_read(pcsc_form::pn532, idm, 0x090F, 0x13, 0, a);
       }),
       "FF 00 00 00 13 D4 40 01 10 06 01 01 0A 10 8E 1B 62 3C 01 0F 09 01 80 "
       "13"},
      {"transparent Polling", built([](pcsc_apdu *a) {
         build_polling(pcsc_form::transparent, 0xFE00, 0x00, 0x03, 100000, a);
       }),
       "FF C2 00 01 0F 5F 46 04 A0 86 01 00 95 06 06 00 FE 00 00 03 00"},
      {"transparent read", built([](pcsc_apdu *a) {
         build_read(pcsc_form::transparent, idm, 0x090F, 0x13, 0x12345678, a);
       }),
       "FF C2 00 01 19 5F 46 04 78 56 34 12 95 10 10 06 01 01 0A 10 8E 1B 62 "
       "3C 01 0F 09 01 80 13 00"},
  };
  for (const auto &c : cases) EXPECT_EQ(hex(c.apdu), c.expected) << c.what;
  pcsc_apdu unused{};
  EXPECT_FALSE(build_polling(pcsc_form::storage, 0x0003, 0, 0, 0, &unused));
}

TEST(Apdu, FelicaIsKnownByItsAtr) {
  const bytes pcsc_atr = {0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C,
                          0xA0, 0x00, 0x00, 0x03, 0x06, 0x11, 0x00,
                          0x3B, 0x00, 0x00, 0x00, 0x00, 0x42};
  const bytes acr122 = {0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C,
                        0xA0, 0x00, 0x00, 0x03, 0x06, 0x03, 0xF0,
                        0x11, 0x00, 0x00, 0x00, 0x00, 0x8A};
  auto with = [](bytes atr, size_t at, uint8_t value, bool fix_check) {
    atr[at] = value;
    if (fix_check) {
      uint8_t check = 0;
      for (size_t i = 1; i + 1 < atr.size(); ++i) check ^= atr[i];
      atr.back() = check;
    }
    return atr;
  };
  struct {
    const char *what;
    bytes atr;
    bool felica;
  } cases[] = {
      {"PC/SC Part 3 FeliCa", pcsc_atr, true},
      {"ACR122 FeliCa 212 kbps", acr122, true},
      {"ACR122 FeliCa 424 kbps", with(acr122, 14, 0x12, true), true},
      {"MIFARE Classic 1K",
       with(with(pcsc_atr, 12, 0x03, false), 14, 0x01, true), false},
      {"another RID", with(pcsc_atr, 11, 0x07, true), false},
      {"a wrong check byte", with(pcsc_atr, 19, 0x43, false), false},
      {"a byte 00 set", with(pcsc_atr, 16, 0x01, true), false},
      {"one byte short", bytes(pcsc_atr.begin(), pcsc_atr.end() - 1), false},
      {"one byte long", cat({pcsc_atr, {0x00}}), false},
      {"a contact card", {0x3B, 0x02, 0x14, 0x50}, false},
      {"none", {}, false},
  };
  for (const auto &c : cases) {
    auto atr = std::make_unique<uint8_t[]>(c.atr.size() + 1);
    std::copy(c.atr.begin(), c.atr.end(), atr.get());
    EXPECT_EQ(pcsc_atr_is_felica(atr.get(), c.atr.size()), c.felica) << c.what;
  }
}

// An answer and how it says the exchange ended.
using fs = felica_status;
struct answer_case {
  const char *what;
  bytes answer;
  felica_status status;
};

// ANSWER fed from a heap buffer of exactly its size.
std::unique_ptr<uint8_t[]> exact(const bytes &answer) {
  auto copy = std::make_unique<uint8_t[]>(answer.size() + (answer.empty()));
  std::copy(answer.begin(), answer.end(), copy.get());
  return copy;
}

TEST(Answer, GetDataGivesTheIdm) {
  const answer_case cases[] = {
      {"good", cat({idm_bytes, ok}), fs::ok},
      {"no IDm", ok, fs::no_answer},
      {"IDm one short", cat({bytes(idm, idm + 7), ok}), fs::no_answer},
      {"IDm one long", cat({idm_bytes, {0x00}, ok}), fs::no_answer},
      {"error status", cat({idm_bytes, {0x6A, 0x81}}), fs::reader_refused},
      {"status 90 01", cat({idm_bytes, {0x90, 0x01}}), fs::reader_refused},
      {"nothing", {}, fs::reader_refused},
  };
  for (const answer_case &c : cases) {
    auto answer = exact(c.answer);
    auto got = std::make_unique<uint8_t[]>(8);
    std::memset(got.get(), 0xEE, 8);
    EXPECT_EQ(pcsc_check_idm(answer.get(), c.answer.size(), got.get()),
              c.status)
        << c.what;
    EXPECT_EQ(bytes(got.get(), got.get() + 8),
              c.status == fs::ok ? idm_bytes : bytes(8, 0xEE))
        << c.what;
  }
}

// The transparent form's answer: data objects, then 90 00.
bytes objects(std::initializer_list<bytes> parts) {
  return cat({cat(parts), ok});
}
const bytes status_ok = {0xC0, 0x03, 0x00, 0x90, 0x00};
bytes card_object(const bytes &frame) {
  return cat({{0x97, static_cast<uint8_t>(frame.size())}, frame});
}

// The frame-carrying forms' answers around the card frame FRAME.
struct form_case {
  const char *name;
  pcsc_form form;
  std::function<bytes(const bytes &)> wrap_read;
  std::function<bytes(const bytes &)> wrap_polling;
  std::vector<answer_case> own;  // hostile answers of the form's own
};

// A read frame with EDIT applied.
bytes read_frame_with(const std::function<void(bytes &)> &edit) {
  bytes f = read_frame;
  edit(f);
  return f;
}

std::vector<form_case> frame_forms() {
  return {
      {"direct",
       pcsc_form::direct,
       [](const bytes &f) {
         return cat({f, ok});
       },
       [](const bytes &f) {
         return cat({f, ok});
       },
       {{"the frame without its length byte",
         cat({bytes(read_frame.begin() + 1, read_frame.end()), ok}), fs::ok},
        {"time-out status 63 00", {0x63, 0x00}, fs::no_answer},
        {"frame then 63 00", cat({read_frame, {0x63, 0x00}}), fs::no_answer},
        {"function not supported 6A 81", {0x6A, 0x81}, fs::reader_refused}}},
      {"pn532",
       pcsc_form::pn532,
       [](const bytes &f) {
         return cat({{0xD5, 0x41, 0x00}, f, ok});
       },
       [](const bytes &f) {
         return cat({{0xD5, 0x4B, 0x01, 0x01}, f, ok});
       },
       {{"InDataExchange time-out",
         {0xD5, 0x41, 0x01, 0x90, 0x00},
         fs::no_answer},
        {"InDataExchange CRC error with a frame",
         cat({{0xD5, 0x41, 0x02}, read_frame, ok}), fs::no_answer},
        {"InDataExchange command not acceptable",
         {0xD5, 0x41, 0x27, 0x90, 0x00},
         fs::reader_refused},
        {"another response code", cat({{0xD5, 0x43, 0x00}, read_frame, ok}),
         fs::reader_refused},
        {"from the host's side", cat({{0xD4, 0x41, 0x00}, read_frame, ok}),
         fs::reader_refused},
        {"response code alone", {0xD5, 0x41, 0x90, 0x00}, fs::reader_refused}}},
      {"transparent",
       pcsc_form::transparent,
       [](const bytes &f) {
         return objects({status_ok, card_object(f)});
       },
       [](const bytes &f) {
         return objects({status_ok, card_object(f)});
       },
       {{"the RC-S300's answer, with 92 and 96",
         objects({status_ok,
                  {0x92, 0x01, 0x00, 0x96, 0x02, 0x00, 0x00},
                  card_object(read_frame)}),
         fs::ok},
        {"another object too",
         objects(
             {status_ok, {0x96, 0x02, 0x00, 0x00}, card_object(read_frame)}),
         fs::ok},
        {"card's frame before the status",
         objects({card_object(read_frame), status_ok}), fs::ok},
        {"long length form 81",
         objects({status_ok, {0x97, 0x81, 0x1D}, read_frame}), fs::ok},
        {"the card silent: C0 03 02 64 01",
         objects({{0xC0, 0x03, 0x02, 0x64, 0x01}}), fs::no_answer},
        {"refused without 5F46: C0 03 01 64 01",
         objects({{0xC0, 0x03, 0x01, 0x64, 0x01}}), fs::reader_refused},
        {"refused with a frame: C0 03 01 6A 81",
         objects({{0xC0, 0x03, 0x01, 0x6A, 0x81}, card_object(read_frame)}),
         fs::reader_refused},
        {"status missing", objects({card_object(read_frame)}), fs::no_answer},
        {"card's frame missing", objects({status_ok}), fs::no_answer},
        {"status twice",
         objects({status_ok, status_ok, card_object(read_frame)}),
         fs::no_answer},
        {"card's frame twice",
         objects({status_ok, card_object(read_frame), card_object(read_frame)}),
         fs::no_answer},
        {"status of 2 bytes",
         objects({{0xC0, 0x02, 0x90, 0x00}, card_object(read_frame)}),
         fs::no_answer},
        {"object length past the end",
         objects({status_ok, {0x97, 0x1E}, read_frame}), fs::no_answer},
        {"length form 84",
         objects({status_ok, {0x97, 0x84, 0x00, 0x00, 0x00, 0x1D}, read_frame}),
         fs::no_answer},
        {"tag alone at the end",
         objects({status_ok, card_object(read_frame), {0x5F}}), fs::no_answer},
        {"no objects", ok, fs::no_answer}}},
  };
}

// Card frames that no form may take however it wraps them: the card's own
// well-formed error answer (refused: asked once), and frames that do not
// check, which came corrupted (no answer: worth another try), the same as
// on every other reader.
std::vector<answer_case> bad_read_frames() {
  return {
      {"another card's IDm", read_frame_with([](bytes &f) { f[9] ^= 0x01; }),
       fs::no_answer},
      {"status flag 1 set", read_frame_with([](bytes &f) { f[10] = 0x01; }),
       fs::no_answer},
      {"status flag 2 set", read_frame_with([](bytes &f) { f[11] = 0xA8; }),
       fs::no_answer},
      {"two blocks", read_frame_with([](bytes &f) { f[12] = 0x02; }),
       fs::no_answer},
      {"one byte short", read_frame_with([](bytes &f) {
         f.pop_back();
         f[0] = 0x1C;
       }),
       fs::no_answer},
      {"one byte long", read_frame_with([](bytes &f) {
         f.push_back(0x00);
         f[0] = 0x1E;
       }),
       fs::no_answer},
      {"error answer 0C 07 IDm 01 A8",
       cat({{0x0C, 0x07}, idm_bytes, {0x01, 0xA8}}), fs::card_refused},
      {"response code of a Polling",
       read_frame_with([](bytes &f) { f[1] = 0x01; }), fs::no_answer},
      {"length byte lies", read_frame_with([](bytes &f) { f[0] = 0x1C; }),
       fs::no_answer},
      {"empty", {}, fs::no_answer},
  };
}

void expect_read(pcsc_form form, const answer_case &c,
                 const std::string &where) {
  auto answer = exact(c.answer);
  auto got = std::make_unique<uint8_t[]>(16);
  std::memset(got.get(), 0xEE, 16);
  EXPECT_EQ(check_read(form, answer.get(), c.answer.size(), idm, got.get()),
            c.status)
      << where << ": " << c.what << ": " << hex(c.answer);
  EXPECT_EQ(bytes(got.get(), got.get() + 16),
            c.status == fs::ok ? block : bytes(16, 0xEE))
      << where << ": " << c.what;
}

TEST(Answer, ReadIsOkOnlyWhenWhollyRight) {
  for (const form_case &f : frame_forms()) {
    expect_read(f.form, {"good", f.wrap_read(read_frame), fs::ok}, f.name);
    for (const answer_case &c : bad_read_frames())
      expect_read(f.form, {c.what, f.wrap_read(c.answer), c.status}, f.name);
    for (const answer_case &c : f.own) expect_read(f.form, c, f.name);
    bytes good = f.wrap_read(read_frame);
    expect_read(f.form,
                {"status 6A 81",
                 cat({bytes(good.begin(), good.end() - 2), {0x6A, 0x81}}),
                 fs::reader_refused},
                f.name);
    expect_read(f.form,
                {"no status word", bytes(good.begin(), good.end() - 2),
                 fs::reader_refused},
                f.name);
  }
}

TEST(Answer, StorageReadIsTheBlockAndOk) {
  const answer_case cases[] = {
      {"good", cat({block, ok}), fs::ok},
      {"block one short", cat({bytes(block.begin(), block.end() - 1), ok}),
       fs::no_answer},
      {"block one long", cat({block, {0x00}, ok}), fs::no_answer},
      {"end of file", {0x6A, 0x82}, fs::card_refused},
      {"block and a warning", cat({block, {0x62, 0x82}}), fs::card_refused},
      {"status alone", ok, fs::no_answer},
      {"nothing", {}, fs::card_refused},
  };
  for (const answer_case &c : cases)
    expect_read(pcsc_form::storage, c, "storage");
}

TEST(Answer, SelectAndSessionTakeOkAlone) {
  const answer_case selects[] = {
      {"good", ok, fs::ok},
      {"not found", {0x6A, 0x82}, fs::reader_refused},
      {"data before 90 00", {0x00, 0x90, 0x00}, fs::reader_refused},
      {"nothing", {}, fs::reader_refused},
  };
  for (const answer_case &c : selects) {
    auto answer = exact(c.answer);
    EXPECT_EQ(pcsc_check_select(answer.get(), c.answer.size()), c.status)
        << c.what;
  }
  const answer_case sessions[] = {
      {"good", objects({status_ok}), fs::ok},
      {"Switch Protocol with another object",
       objects({status_ok, {0x8F, 0x02, 0x03, 0x00}}), fs::ok},
      {"error status", objects({{0xC0, 0x03, 0x01, 0x6A, 0x81}}),
       fs::reader_refused},
      {"the card's side", objects({{0xC0, 0x03, 0x02, 0x64, 0x01}}),
       fs::no_answer},
      {"status twice", objects({status_ok, status_ok}), fs::no_answer},
      {"a card's frame", objects({status_ok, card_object(read_frame)}),
       fs::no_answer},
      {"no status", ok, fs::no_answer},
      {"status word 6A 81", cat({status_ok, {0x6A, 0x81}}), fs::reader_refused},
  };
  for (const answer_case &c : sessions) {
    auto answer = exact(c.answer);
    EXPECT_EQ(pcsc_check_session_step(answer.get(), c.answer.size()), c.status)
        << c.what;
  }
  const answer_case retries[] = {
      {"good", {0xD5, 0x33, 0x90, 0x00}, fs::ok},
      {"time-out status", {0x63, 0x00}, fs::reader_refused},
      {"another response", {0xD5, 0x41, 0x90, 0x00}, fs::reader_refused},
  };
  for (const answer_case &c : retries) {
    auto answer = exact(c.answer);
    EXPECT_EQ(pcsc_check_pn532_retries(answer.get(), c.answer.size()), c.status)
        << c.what;
  }
}

TEST(Answer, PollingGivesIdmAndPmm) {
  const bytes with_code =
      cat({{0x14, 0x01}, idm_bytes, pmm_bytes, {0x00, 0x03}});
  auto polling_with = [](const std::function<void(bytes &)> &edit) {
    bytes f = polling_frame;
    edit(f);
    return f;
  };
  const answer_case frames[] = {
      {"good", polling_frame, fs::ok},
      {"with the system code", with_code, fs::ok},
      {"length byte lies", polling_with([](bytes &f) { f[0] = 0x13; }),
       fs::no_answer},
      {"response code of a read", polling_with([](bytes &f) { f[1] = 0x07; }),
       fs::no_answer},
      {"one byte short", polling_with([](bytes &f) {
         f.pop_back();
         f[0] = 0x11;
       }),
       fs::no_answer},
      {"empty", {}, fs::no_answer},
  };
  for (const form_case &f : frame_forms()) {
    for (const answer_case &c : frames) {
      bytes wrapped = f.wrap_polling(c.answer);
      auto answer = exact(wrapped);
      auto got_idm = std::make_unique<uint8_t[]>(8);
      auto got_pmm = std::make_unique<uint8_t[]>(8);
      std::memset(got_idm.get(), 0xEE, 8);
      std::memset(got_pmm.get(), 0xEE, 8);
      EXPECT_EQ(check_polling(f.form, answer.get(), wrapped.size(),
                              got_idm.get(), got_pmm.get()),
                c.status)
          << f.name << ": " << c.what;
      EXPECT_EQ(bytes(got_idm.get(), got_idm.get() + 8),
                c.status == fs::ok ? idm_bytes : bytes(8, 0xEE))
          << f.name << ": " << c.what;
      EXPECT_EQ(bytes(got_pmm.get(), got_pmm.get() + 8),
                c.status == fs::ok ? pmm_bytes : bytes(8, 0xEE))
          << f.name << ": " << c.what;
    }
  }
  struct {
    const char *what;
    bytes answer;
    pcsc_form form;
    felica_status status;
  } others[] = {
      {"the PN532 found no card",
       {0xD5, 0x4B, 0x00, 0x90, 0x00},
       pcsc_form::pn532,
       fs::no_answer},
      {"the PN532 found two",
       cat({{0xD5, 0x4B, 0x02, 0x01}, polling_frame, ok}), pcsc_form::pn532,
       fs::no_answer},
      {"direct, without the length byte",
       cat({bytes(polling_frame.begin() + 1, polling_frame.end()), ok}),
       pcsc_form::direct, fs::ok},
      {"the storage form cannot poll", cat({polling_frame, ok}),
       pcsc_form::storage, fs::reader_refused},
  };
  for (const auto &c : others) {
    uint8_t got_idm[8], got_pmm[8];
    EXPECT_EQ(check_polling(c.form, c.answer.data(), c.answer.size(), got_idm,
                            got_pmm),
              c.status)
        << c.what;
  }
}

}  // namespace
