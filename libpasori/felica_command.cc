// SPDX-License-Identifier: MIT
#include "felica_command.h"

namespace {

// Carries COMMAND to the card under the one retry rule: no answer, or one
// that CHECK finds corrupted, is tried again up to felica_command_tries in
// all; anything else ends it.
template <typename Check>
felica_status carry(const felica_reader &reader, const felica_frame &command,
                    uint32_t wait_us, Check check) {
  felica_status status = felica_status::no_answer;
  for (int tries = 0;
       tries < felica_command_tries && status == felica_status::no_answer;
       ++tries) {
    felica_frame answer{};
    status = reader.backend->exchange(reader.state, command, wait_us, &answer);
    if (status == felica_status::ok) status = check(answer);
  }
  return status;
}

}  // namespace

felica_status felica_poll(const felica_reader &reader, uint16_t system_code,
                          uint8_t request_code, uint8_t time_slot,
                          felica_id *id) {
  felica_frame polling;
  felica_build_polling_frame(system_code, request_code, time_slot, &polling);
  // An answer that came corrupted is tried again, as any command's; a
  // Polling that nothing answered means no card, and is not repeated.
  felica_status status = felica_status::no_answer;
  for (int tries = 0; tries < felica_command_tries; ++tries) {
    felica_frame answer{};
    status = reader.backend->poll(reader.state, polling,
                                  felica_polling_wait_us(time_slot), &answer);
    if (status != felica_status::ok) break;
    status = felica_check_polling(answer.bytes, answer.size, id);
    if (status != felica_status::no_answer) break;
  }
  return status;
}

bool felica_carries_frames(const felica_reader &reader) {
  return !reader.backend->carries_frames ||
         reader.backend->carries_frames(reader.state);
}

felica_status felica_read(const felica_reader &reader, const felica_id &id,
                          uint16_t service, int count, const uint16_t *blocks,
                          uint8_t *data) {
  if (!felica_carries_frames(reader)) {
    if (count != 1 || blocks[0] > 0xFF) return felica_status::reader_refused;
    felica_status status = felica_status::no_answer;
    for (int tries = 0;
         tries < felica_command_tries && status == felica_status::no_answer;
         ++tries)
      status = reader.backend->read_block(
          reader.state, id, service, static_cast<uint8_t>(blocks[0]), data);
    return status;
  }
  felica_frame command;
  if (!felica_build_read(id.idm, service, count, blocks, &command))
    return felica_status::reader_refused;
  uint32_t wait_us =
      felica_wait_us(id.pmm, felica_timing::read, static_cast<unsigned>(count));
  return carry(reader, command, wait_us, [&](const felica_frame &answer) {
    return felica_check_read(answer.bytes, answer.size, id.idm, count, data);
  });
}

felica_status felica_request_nodes(const felica_reader &reader,
                                   const felica_id &id, int count,
                                   const uint16_t *nodes,
                                   uint16_t *key_versions) {
  felica_frame command;
  if (!felica_build_request_service(id.idm, count, nodes, &command))
    return felica_status::reader_refused;
  uint32_t wait_us = felica_wait_us(id.pmm, felica_timing::request_service,
                                    static_cast<unsigned>(count));
  return carry(reader, command, wait_us, [&](const felica_frame &answer) {
    return felica_check_request_service(answer.bytes, answer.size, id.idm,
                                        count, key_versions);
  });
}

felica_status felica_request_systems(const felica_reader &reader,
                                     const felica_id &id, uint16_t *codes,
                                     int max, int *count) {
  felica_frame command;
  felica_build_request_system_code(id.idm, &command);
  uint32_t wait_us =
      felica_wait_us(id.pmm, felica_timing::request_system_code, 0);
  return carry(reader, command, wait_us, [&](const felica_frame &answer) {
    return felica_check_request_system_code(answer.bytes, answer.size, id.idm,
                                            codes, max, count);
  });
}
