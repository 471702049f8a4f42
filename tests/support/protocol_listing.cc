// SPDX-License-Identifier: MIT
#include "protocol_listing.h"

#include <cstdio>

#include <gtest/gtest.h>

#include "felica_frame.h"
#include "history.h"

std::string list_through(const listing_poll &poll, const listing_read &read) {
  testing::internal::CaptureStdout();
  uint8_t idm[felica_idm_size];
  uint8_t pmm[felica_pmm_size];
  if (poll(idm, pmm) == felica_status::ok) {
    print_history_header();
    uint8_t block[felica_block_size];
    for (int32_t index = 0;; ++index) {
      felica_status status = felica_status::no_answer;
      for (int tries = 0; tries < 3 && status == felica_status::no_answer;
           ++tries)
        status =
            read(idm, pmm, 0x090F, static_cast<uint8_t>(index & 0xFF), block);
      if (status != felica_status::ok) break;
      print_history_line(index, block);
    }
  }
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}
