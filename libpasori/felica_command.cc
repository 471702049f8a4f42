// SPDX-License-Identifier: MIT
#include "felica_command.h"

namespace {

// Carries COMMAND to the card under the one retry rule: no answer, or one
// that CHECK finds corrupted, is tried again up to felica_cmd_tries in
// all; anything else ends it.
template <typename Check>
felica_status carry(const felica_cmd_reader &reader,
                    const felica_frame &command, uint32_t wait_us,
                    Check check) {
  felica_status status = felica_status::no_answer;
  for (int tries = 0;
       tries < felica_cmd_tries && status == felica_status::no_answer;
       ++tries) {
    felica_frame answer{};
    status = reader.backend->exchange(reader.state, command, wait_us, &answer);
    if (status == felica_status::ok) status = check(answer);
  }
  return status;
}

}  // namespace

felica_status felica_cmd_polling(const felica_cmd_reader &reader,
                                 uint16_t system_code, uint8_t request_code,
                                 uint8_t time_slot, felica_id *id) {
  felica_frame polling;
  felica_build_polling_frame(system_code, request_code, time_slot, &polling);
  // An answer that came corrupted is tried again, as any command's; a
  // Polling that nothing answered means no card, and is not repeated.
  felica_status status = felica_status::no_answer;
  for (int tries = 0; tries < felica_cmd_tries; ++tries) {
    felica_frame answer{};
    status = reader.backend->poll(reader.state, polling,
                                  felica_polling_wait_us(time_slot), &answer);
    if (status != felica_status::ok) break;
    status = felica_check_polling(answer.bytes, answer.size, id);
    if (status != felica_status::no_answer) break;
  }
  return status;
}

namespace {

// The longest answer frame that READER brings back: 0 when it carries no
// frames.
size_t largest_answer(const felica_cmd_reader &reader) {
  return reader.backend->largest_answer
             ? reader.backend->largest_answer(reader.state)
             : felica_frame_max;
}

// One Read Without Encryption of COUNT blocks in one frame, whose answer
// the reader can carry.
felica_status read_in_one(const felica_cmd_reader &reader, const felica_id &id,
                          uint16_t service, int count, const uint16_t *blocks,
                          uint8_t *data) {
  felica_frame command;
  if (!felica_build_read(id.idm, service, count, blocks, &command))
    return felica_status::reader_refused;
  uint32_t wait_us =
      felica_wait_us(id.pmm, felica_timing::read, static_cast<unsigned>(count));
  return carry(reader, command, wait_us, [&](const felica_frame &answer) {
    return felica_check_read(answer.bytes, answer.size, id.idm, count, data);
  });
}

}  // namespace

bool felica_cmd_carries_frames(const felica_cmd_reader &reader) {
  return largest_answer(reader) != 0;
}

felica_status felica_cmd_read(const felica_cmd_reader &reader,
                              const felica_id &id, uint16_t service, int count,
                              const uint16_t *blocks, uint8_t *data) {
  size_t largest = largest_answer(reader);
  if (largest == 0) {
    if (count != 1 || blocks[0] > 0xFF) return felica_status::reader_refused;
    felica_status status = felica_status::no_answer;
    for (int tries = 0;
         tries < felica_cmd_tries && status == felica_status::no_answer;
         ++tries)
      status = reader.backend->read_block(
          reader.state, id, service, static_cast<uint8_t>(blocks[0]), data);
    return status;
  }
  if (count < 1 || count > felica_max_blocks)
    return felica_status::reader_refused;
  // As many blocks a frame as the reader's answer holds, at least one.
  int per_frame = 1;
  while (per_frame < count && felica_read_answer_size(per_frame + 1) <= largest)
    ++per_frame;
  for (int done = 0; done < count; done += per_frame) {
    int n = count - done < per_frame ? count - done : per_frame;
    felica_status status = read_in_one(reader, id, service, n, blocks + done,
                                       data + felica_block_size * done);
    if (status != felica_status::ok) return status;
  }
  return felica_status::ok;
}

felica_status felica_cmd_request_service(const felica_cmd_reader &reader,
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

felica_status felica_cmd_request_system_code(const felica_cmd_reader &reader,
                                             const felica_id &id,
                                             uint16_t *codes, int max,
                                             int *count) {
  felica_frame command;
  felica_build_request_system_code(id.idm, &command);
  uint32_t wait_us =
      felica_wait_us(id.pmm, felica_timing::request_system_code, 0);
  return carry(reader, command, wait_us, [&](const felica_frame &answer) {
    return felica_check_request_system_code(answer.bytes, answer.size, id.idm,
                                            codes, max, count);
  });
}
