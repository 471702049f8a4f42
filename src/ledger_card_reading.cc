// SPDX-License-Identifier: MIT
#include "ledger_card_reading.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <pasori.h>

namespace {

constexpr uint16_t suica_system_code = 0x0003;
constexpr int history_service_code = 0x090F;

// The card keeps its last 20 records (blocks 0-19 of the history service;
// sources say 20, some expense services read 19).  Past them the card is
// asked one block at a time, so that a card that keeps more gives them all
// and a Suica refuses once.
constexpr int history_blocks = 20;
// What one Read Without Encryption answer frame holds, the most that
// felica_read_blocks asks for; a card may take fewer, and refuses more
// than it takes.
constexpr int most_blocks_per_read = 15;
// Block numbers above 255 need the three-byte element; no Suica has them.
constexpr int last_block = 255;

// Without --wait: a few polls over about a second, the time suica-history
// leaves for the reader's field to settle and the card to be laid down.
constexpr int polls_without_wait = 5;
constexpr auto poll_interval = std::chrono::milliseconds(200);

// Waits up to TIMEOUT_MS for a card, in the library (libpasori 1.2), which
// sleeps on the reader or polls it often enough.  NULL with errno
// ETIMEDOUT when none came; otherwise the reader failed, and the library
// has said why.
felica *wait_for_card(pasori *reader, int timeout_ms) {
  return felica_wait(reader, suica_system_code, timeout_ms);
}

felica *poll_for_card(pasori *reader) {
  for (int i = 0; i < polls_without_wait; ++i) {
    if (i > 0) std::this_thread::sleep_for(poll_interval);
    if (felica *card = felica_polling(reader, suica_system_code, 0, 0))
      return card;
  }
  return nullptr;
}

// The library's lines said during a many-block read, held back: a refusal
// of the many-block form that the one-block form then gets past (the PC/SC
// storage-card commands) is no error of the reading.
struct held_messages {
  std::vector<std::string> lines;
  static void hold(const char *message, void *context) {
    static_cast<held_messages *>(context)->lines.emplace_back(message);
  }
  void show() {
    for (const std::string &line : lines)
      std::fprintf(stderr, "pasori: %s\n", line.c_str());
    lines.clear();
  }
};

void read_history(felica *card, std::vector<history_block> *blocks) {
  held_messages held;
  bool one_at_a_time = false;
  bool many_read = false;  // a many-block read has worked on this card
  int per_read = most_blocks_per_read;
  uint8_t data[most_blocks_per_read * history_block_size];
  auto take = [&](int count) {
    for (int i = 0; i < count; ++i) {
      history_block &block = blocks->emplace_back();
      std::copy_n(data + static_cast<size_t>(i) * history_block_size,
                  history_block_size, block.begin());
    }
  };
  for (int next = 0; next <= last_block;) {
    if (one_at_a_time) {
      if (felica_read_without_encryption02(card, history_service_code, 0,
                                           static_cast<uint8_t>(next),
                                           data) != 0)
        break;
      take(1);
      ++next;
      continue;
    }
    int count =
        next < history_blocks ? std::min(per_read, history_blocks - next) : 1;
    uint16_t numbers[most_blocks_per_read];
    for (int i = 0; i < count; ++i)
      numbers[i] = static_cast<uint16_t>(next + i);
    pasori_set_message_handler(held_messages::hold, &held);
    int failed =
        felica_read_blocks(card, history_service_code, count, numbers, data);
    pasori_set_message_handler(nullptr, nullptr);
    if (failed == 0) {
      held.lines.clear();
      take(count);
      next += count;
      many_read = true;
      continue;
    }
    if (count > 1) {  // the card takes fewer at once
      per_read = count / 2;
      continue;
    }
    if (many_read) break;  // the end of the service
    // The reader cannot carry many-block reads: one block at a time.
    if (felica_read_without_encryption02(card, history_service_code, 0,
                                         static_cast<uint8_t>(next), data) != 0)
      break;
    held.lines.clear();
    take(1);
    ++next;
    one_at_a_time = true;
  }
  held.show();
}

}  // namespace

card_read_result read_card(const char *reader_name,
                           std::optional<int> wait_seconds,
                           card_reading *reading) {
  pasori *reader = pasori_open(reader_name);
  if (!reader) return card_read_result::no_reader;
  pasori_init(reader);
  errno = 0;
  felica *card = wait_seconds ? wait_for_card(reader, *wait_seconds * 1000)
                              : poll_for_card(reader);
  if (!card) {
    bool failed = wait_seconds && errno != ETIMEDOUT;
    pasori_close(reader);
    return failed ? card_read_result::no_reader : card_read_result::no_card;
  }
  uint8_t idm[8];
  felica_get_idm(card, idm);
  reading->idm = idm_text(idm);
  read_history(card, &reading->blocks);
  // A plain malloc block, freed before its reader is closed.
  std::free(card);
  pasori_close(reader);
  return card_read_result::read;
}
