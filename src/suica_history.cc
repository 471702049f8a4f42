// SPDX-License-Identifier: MIT
// suica-history: lists the history records of the Suica card on a reader.
//
//   suica-history [READER]
//
// READER is handed unchanged to the reader library, which says what it may
// name; without it (or with more than one argument, which is told on
// standard error) the library's default reader is used.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include <pasori.h>

#include "listing_format.h"
#include "listing_run.h"

namespace {

constexpr uint16_t suica_system_code = 0x0003;
constexpr int history_service_code = 0x090F;

// Exit status when standard output could not be written.
constexpr int write_error_status = 1;

// One block of the history service, mode 0: the two-byte block list
// element, which names blocks 0-255.
int read_history_block(void *card, uint8_t block_number,
                       uint8_t block[history_block_size]) {
  return felica_read_without_encryption02(static_cast<felica *>(card),
                                          history_service_code, 0, block_number,
                                          block);
}

}  // namespace

int main(int argc, char **argv) {
  const char *reader_name = argc == 2 ? argv[1] : nullptr;
  if (argc > 2)
    std::fprintf(stderr,
                 "suica-history: got %d arguments and used the default "
                 "reader: quote a reader name that has spaces, as in "
                 "'pcsc:SONY FeliCa RC-S300'\n",
                 argc - 1);

  pasori *reader = pasori_open(reader_name);
  if (!reader) {
    // The library has said why on standard error; standard output says
    // "error", and the status -1, which the parent sees as 255, keeps the
    // failed open apart from a listing (0) and a failed write (1).
    std::puts("error");
    std::exit(-1);
  }
  pasori_init(reader);
  // One Polling, with no second try: the second gives the reader time to
  // settle its field after init and the person time to lay the card down.
  sleep(1);

  // A listing that cannot be written is a failure: the first failed write
  // ends the run, which still frees the card and closes the reader.
  int write_error = 0;
  felica *card = felica_polling(reader, suica_system_code, 0, 0);
  if (card) {
    write_error = list_history(read_history_block, card);
    // The card handle is one plain malloc block that owns nothing (so a
    // caller in any language can release it without the library): free it
    // before the reader it came from is closed.
    std::free(card);
  } else if (isatty(STDERR_FILENO)) {
    // Nothing listed: a person at a terminal is told that no card answered,
    // which an empty history would not give; a script sees nothing, as ever.
    std::fputs("suica-history: no card on the reader\n", stderr);
  }
  pasori_close(reader);
  errno = 0;
  if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && write_error == 0)
    write_error = errno != 0 ? errno : EIO;
  if (write_error != 0) {
    std::fprintf(stderr, "suica-history: write error: %s\n",
                 std::strerror(write_error));
    return write_error_status;
  }
  return 0;
}
