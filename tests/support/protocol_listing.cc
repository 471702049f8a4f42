// SPDX-License-Identifier: MIT
#include "protocol_listing.h"

#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

#include "listing_format.h"
#include "listing_run.h"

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
    .name = "carried",
    .poll = poll,
    .exchange = exchange,
    .largest_answer = largest_answer,
    .read_block = read_block,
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

namespace {

struct history_card {
  felica_cmd_reader reader;
  felica_id id;
};

int read_through(void *card, uint8_t block_number,
                 uint8_t block[history_block_size]) {
  auto *c = static_cast<history_card *>(card);
  uint16_t number[1] = {block_number};
  return felica_cmd_read(c->reader, c->id, 0x090F, 1, number, block) ==
                 felica_status::ok
             ? 0
             : -1;
}

}  // namespace

std::string list_through(felica_carrier &carrier) {
  testing::internal::CaptureStdout();
  history_card card{reader_over(carrier), {}};
  if (felica_cmd_polling(card.reader, 0x0003, 0, 0, &card.id) ==
      felica_status::ok)
    list_history(read_through, &card);
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}
