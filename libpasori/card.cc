// SPDX-License-Identifier: MIT
#include "card.h"

#include <algorithm>
#include <cstring>

bool system_code_matches(uint16_t requested, uint16_t card_code) {
  bool high = (requested >> 8) == 0xFF || (requested >> 8) == (card_code >> 8);
  bool low =
      (requested & 0xFF) == 0xFF || (requested & 0xFF) == (card_code & 0xFF);
  return high && low;
}

const card_system *card_poll(const card_model &card, uint16_t system_code) {
  for (const card_system &system : card.systems)
    if (system_code_matches(system_code, system.code)) return &system;
  return nullptr;
}

const card_system *card_find_system(const card_model &card,
                                    const uint8_t idm[8]) {
  for (const card_system &system : card.systems)
    if (std::memcmp(system.idm, idm, sizeof system.idm) == 0) return &system;
  return nullptr;
}

const card_service *card_find_service(const card_system &system,
                                      uint16_t code) {
  for (const card_service &service : system.services)
    if (service.code == code) return &service;
  return nullptr;
}

const card_block *card_find_block(const card_service &service, uint8_t number) {
  const std::vector<card_block> &blocks = service.blocks;
  // Blocks are mostly numbered from 0 without a gap: try that first.
  if (number < blocks.size() && blocks[number].number == number)
    return &blocks[number];
  auto it = std::lower_bound(
      blocks.begin(), blocks.end(), number,
      [](const card_block &b, uint8_t n) { return b.number < n; });
  return it != blocks.end() && it->number == number ? &*it : nullptr;
}

void card_system_idm(const uint8_t idm[8], size_t n, uint8_t out[8]) {
  std::memmove(out, idm, 8);
  out[0] = static_cast<uint8_t>((n & 0x0F) << 4 | (out[0] & 0x0F));
}

card_system_add card_add_system(card_model *card, uint16_t code) {
  for (const card_system &system : card->systems)
    if (system.code == code) return card_system_add::twice;
  if (card->systems.size() == card_max_systems)
    return card_system_add::too_many;
  card->systems.push_back(card_system{code, {}, {}, card_captured, {}});
  return card_system_add::added;
}

bool card_add_block(card_service *service, uint8_t number,
                    const uint8_t data[16]) {
  std::vector<card_block> &blocks = service->blocks;
  card_block block{number, {}};
  std::memcpy(block.data, data, sizeof block.data);
  if (blocks.empty() || blocks.back().number < number) {
    blocks.push_back(block);
    return true;
  }
  auto it = std::lower_bound(
      blocks.begin(), blocks.end(), number,
      [](const card_block &b, uint8_t n) { return b.number < n; });
  if (it->number == number) return false;
  blocks.insert(it, block);
  return true;
}
