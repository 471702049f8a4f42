// SPDX-License-Identifier: MIT
#include "protocol_listing.h"

#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

#include "history.h"

namespace {

felica_carrier &carrier_of(void *state) {
  return *static_cast<felica_carrier *>(state);
}

felica_status poll(void *state, const felica_frame &polling, uint32_t wait_us,
                   felica_frame *answer) {
  return carrier_of(state).poll(polling, wait_us, answer);
}

felica_status exchange(void *state, const felica_frame &command,
                       uint32_t wait_us, felica_frame *answer) {
  return carrier_of(state).exchange(command, wait_us, answer);
}

size_t largest_answer(void *state) {
  felica_carrier &c = carrier_of(state);
  return !c.carries_frames || c.carries_frames() ? felica_frame_max : 0;
}

felica_status read_block(void *state, const felica_id &, uint16_t service,
                         uint8_t block, uint8_t data[felica_block_size]) {
  return carrier_of(state).read_block(service, block, data);
}

const pasori_backend carried = {
    "carried", nullptr,  nullptr,        nullptr,    nullptr,
    poll,      exchange, largest_answer, read_block,
};

}  // namespace

felica_cmd_reader reader_over(felica_carrier &carrier) {
  return {&carried, &carrier};
}

felica_status poll_once(const felica_carrier &carrier, uint16_t system_code,
                        uint8_t *idm, uint8_t *pmm) {
  felica_frame polling;
  felica_build_polling_frame(system_code, 0, 0, &polling);
  felica_frame answer{};
  felica_status status =
      carrier.poll(polling, felica_polling_wait_us(0), &answer);
  felica_id id{};
  if (status == felica_status::ok)
    status = felica_check_polling(answer.bytes, answer.size, &id);
  if (status == felica_status::ok) {
    std::memcpy(idm, id.idm, felica_idm_size);
    std::memcpy(pmm, id.pmm, felica_pmm_size);
  }
  return status;
}

felica_status read_once(const felica_carrier &carrier, const uint8_t *idm,
                        const uint8_t *pmm, uint16_t service, uint8_t block,
                        uint8_t *data) {
  if (carrier.carries_frames && !carrier.carries_frames())
    return carrier.read_block(service, block, data);
  uint16_t blocks[1] = {block};
  felica_frame command;
  felica_build_read(idm, service, 1, blocks, &command);
  felica_frame answer{};
  felica_status status = carrier.exchange(
      command, felica_wait_us(pmm, felica_timing::read, 1), &answer);
  if (status != felica_status::ok) return status;
  return felica_check_read(answer.bytes, answer.size, idm, 1, data);
}

std::string list_through(felica_carrier &carrier) {
  testing::internal::CaptureStdout();
  felica_cmd_reader reader = reader_over(carrier);
  felica_id id{};
  if (felica_cmd_polling(reader, 0x0003, 0, 0, &id) == felica_status::ok) {
    print_history_header();
    uint8_t block[felica_block_size];
    for (int32_t index = 0;; ++index) {
      uint16_t number[1] = {static_cast<uint16_t>(index & 0xFF)};
      if (felica_cmd_read(reader, id, 0x090F, 1, number, block) !=
          felica_status::ok)
        break;
      print_history_line(index, block);
    }
  }
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}
