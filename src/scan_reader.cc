// SPDX-License-Identifier: MIT
#include "scan_reader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <pasori.h>

namespace {

constexpr uint16_t any_system = 0xFFFF;
constexpr uint16_t suica_system = 0x0003;
constexpr uint16_t history_service = 0x090F;
// Request Service's key version of a node that the card lacks.
constexpr uint16_t no_such_node = 0xFFFF;
// A card holds at most 16 systems; more answers are not kept.
constexpr int max_systems = 16;
// Polls before a reader is said to hold no card: a reader that has just
// switched its field on may miss a card that is still powering up.
constexpr int polls = 3;
// The block numbers that one service may have (FeliCa's three-byte block
// list element); a card that answers for every block stops the count here.
constexpr int max_blocks = 0x10000;

struct reader_closer {
  void operator()(pasori *reader) const { pasori_close(reader); }
};
struct card_freer {
  void operator()(felica *card) const { std::free(card); }
};
using reader_handle = std::unique_ptr<pasori, reader_closer>;
using card_handle = std::unique_ptr<felica, card_freer>;

void catch_line(const char *message, void *context) {
  static_cast<std::vector<std::string> *>(context)->emplace_back(message);
}

card_handle poll(pasori *reader, uint16_t system_code) {
  for (int i = 0; i < polls; ++i)
    if (felica *card = felica_polling(reader, system_code, 0, 0))
      return card_handle(card);
  return nullptr;
}

// The card's system codes, or none when Request System Code failed.
std::optional<std::vector<uint16_t>> system_codes(felica *card) {
  uint16_t codes[max_systems];
  int count = felica_request_system_code(card, codes, max_systems);
  if (count < 0) return std::nullopt;
  return std::vector<uint16_t>(codes, codes + std::min(count, max_systems));
}

// The card's system 0003, polled for by its code: a card of several
// systems answers with that system's own IDm.
scan_suica look_at_suica(pasori *reader) {
  scan_suica suica;
  card_handle card = poll(reader, suica_system);
  if (!card) return suica;
  uint16_t key_version = 0;
  if (felica_request_service(card.get(), 1, &history_service, &key_version) ==
      0)
    suica.history_service = key_version != no_such_node;
  uint8_t block[FELICA_BLOCK_SIZE];
  while (suica.records < max_blocks) {
    auto number = static_cast<uint16_t>(suica.records);
    if (felica_read_blocks(card.get(), history_service, 1, &number, block) != 0)
      break;
    ++suica.records;
  }
  return suica;
}

}  // namespace

scan_result scan_reader(const std::string &name) {
  scan_result result;
  result.name = name;
  std::vector<std::string> lines;
  pasori_set_message_handler(catch_line, &lines);
  reader_handle reader(pasori_open(name.c_str()));
  if (!reader) {
    pasori_set_message_handler(nullptr, nullptr);
    for (const std::string &line : lines)
      result.error += (result.error.empty() ? "" : "; ") + line;
    return result;
  }
  result.opened = true;
  pasori_init(reader.get());
  if (card_handle card = poll(reader.get(), any_system)) {
    scan_card found{};
    felica_get_idm(card.get(), found.idm);
    felica_get_pmm(card.get(), found.pmm);
    found.system_codes = system_codes(card.get());
    bool has_suica = false;
    if (found.system_codes) {
      for (uint16_t code : *found.system_codes)
        has_suica = has_suica || code == suica_system;
    } else {
      // Without the card's list, a Polling for 0003 tells.
      has_suica = poll(reader.get(), suica_system) != nullptr;
    }
    card.reset();
    if (has_suica) found.suica = look_at_suica(reader.get());
    result.card = found;
  }
  reader.reset();
  pasori_set_message_handler(nullptr, nullptr);
  result.notes = lines;
  return result;
}
