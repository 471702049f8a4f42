// SPDX-License-Identifier: MIT
// suica-history: lists the history records of the Suica card on a reader.
//
//   suica-history [READER]
//
// READER is handed unchanged to the reader library, which says what it may
// name; without it (or with more than one argument) the library's default
// reader is used.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include <pasori.h>

#include "history.h"

namespace {

constexpr uint16_t suica_system_code = 0x0003;
constexpr int history_service_code = 0x090F;

}  // namespace

int main(int argc, char **argv) {
  const char *reader_name = argc == 2 ? argv[1] : nullptr;

  pasori *reader = pasori_open(reader_name);
  if (!reader) {
    std::puts("error");
    std::exit(-1);
  }
  pasori_init(reader);
  sleep(1);

  felica *card = felica_polling(reader, suica_system_code, 0, 0);
  if (card) {
    print_history_header();
    uint8_t block[history_block_size];
    // Counted unsigned so that an endless card wraps instead of overflowing.
    for (uint32_t index = 0;; ++index) {
      uint8_t block_number = static_cast<uint8_t>(index & 0xFF);
      if (felica_read_without_encryption02(card, history_service_code, 0,
                                           block_number, block) != 0)
        break;
      print_history_line(static_cast<int32_t>(index), block);
    }
    std::free(card);
  }
  pasori_close(reader);
  return 0;
}
