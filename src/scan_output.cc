// SPDX-License-Identifier: MIT
#include "scan_output.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "outside_text.h"
#include "scan_command.h"

namespace {

std::string suica_text(const scan_suica &suica) {
  std::string text = "  system 0003 (Suica): history service 090F ";
  if (!suica.history_service)
    text += "not known (Request Service failed)";
  else
    text += *suica.history_service ? "present" : "absent";
  return text + ", " + std::to_string(suica.records) + " records read\n";
}

std::string card_text(const scan_card &card) {
  std::string text = "  card: IDm " + scan_hex(card.idm, sizeof card.idm) +
                     ", PMm " + scan_hex(card.pmm, sizeof card.pmm) + "\n";
  text += "  system codes:";
  if (!card.system_codes) {
    text += " not known (Request System Code failed)";
  } else {
    // Not " " + scan_code(c): GCC 12 warns of a false -Wrestrict in it.
    for (uint16_t c : *card.system_codes) text += ' ' + scan_code(c);
  }
  text += "\n";
  if (card.suica) text += suica_text(*card.suica);
  return text;
}

}  // namespace

std::string scan_hex(const uint8_t *bytes, size_t size) {
  std::string text;
  char pair[3];
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(pair, sizeof pair, "%02X", bytes[i]);
    text += pair;
  }
  return text;
}

std::string scan_code(uint16_t value) {
  char text[5];
  std::snprintf(text, sizeof text, "%04X", value);
  return text;
}

std::string scan_text(const std::vector<scan_result> &readers) {
  if (readers.empty()) return "no reader found\n";
  std::string text;
  for (const scan_result &r : readers) {
    if (!text.empty()) text += "\n";
    // The name comes from the user, a driver or a device: shown as the
    // command to paste, escaped where it cannot be pasted.
    text += reader_command(r.name) + "\n";
    if (!r.opened)
      text += "  cannot open: " + escape_outside_text(r.error) + "\n";
    else if (!r.card)
      text += "  no card\n";
    else
      text += card_text(*r.card);
    for (const std::string &note : r.notes)
      text += "  note: " + escape_outside_text(note) + "\n";
  }
  return text;
}

std::string scan_json(const std::vector<scan_result> &readers) {
  using json = nlohmann::ordered_json;
  json list = json::array();
  for (const scan_result &r : readers) {
    // Every string from outside made valid UTF-8 first: the JSON library
    // takes nothing else.
    json notes = json::array();
    for (const std::string &note : r.notes) notes.push_back(valid_utf8(note));
    json reader = {
        {"name", valid_utf8(r.name)},
        {"opened", r.opened},
        {"error", r.opened ? json(nullptr) : json(valid_utf8(r.error))},
        {"card", nullptr},
        {"notes", notes}};
    if (r.card) {
      const scan_card &c = *r.card;
      json card = {{"idm", scan_hex(c.idm, sizeof c.idm)},
                   {"pmm", scan_hex(c.pmm, sizeof c.pmm)},
                   {"system_codes", nullptr},
                   {"suica", nullptr}};
      if (c.system_codes) {
        card["system_codes"] = json::array();
        for (uint16_t s : *c.system_codes)
          card["system_codes"].push_back(scan_code(s));
      }
      if (c.suica) {
        card["suica"] = {{"history_service", nullptr},
                         {"records", c.suica->records}};
        if (c.suica->history_service)
          card["suica"]["history_service"] = *c.suica->history_service;
      }
      reader["card"] = card;
    }
    list.push_back(reader);
  }
  // Replacing what is not UTF-8 once more, rather than throwing, should a
  // string ever come in unchecked.
  return json_without_controls(json{{"readers", list}}.dump(
             2, ' ', false, json::error_handler_t::replace)) +
         "\n";
}
