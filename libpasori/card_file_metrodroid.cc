// SPDX-License-Identifier: MIT
// Metrodroid's JSON exports of FeliCa cards:
//
//   {"tagId": "01010a108e1b623c",                    the IDm
//    "felica": {"pMm": "100b4b428485d0ff",
//               "systems": {"3": {                   system 0003, in decimal
//                 "services": {"2319": {             service 090F
//                   "blocks": [{"data": "<32 hex digits>"}, ...]}}}}}}
//
// A service gives its blocks either as that list, whose index is the block
// number (Metrodroid up to 3.0), or as "blocksMap": {"0": {"data": ...}}
// keyed by the block number in decimal (3.1 and later).  "skipped": true
// marks a system or a service that Metrodroid did not read.  Other members
// are passed over.
//
// The JSON is parsed by nlohmann-json.  The file is at most
// card_file_max_size bytes, and a first pass over the parser's SAX events
// refuses any value nested deeper than max_depth before the document is
// built, so that no input can take the stack or the memory that its size
// does not bound.  (The library's parser callback would count the depth as
// well, but with it every closing object scans its parent, which makes a
// wide object quadratic.)
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "card_file.h"
#include "card_text.h"

namespace {

// Objects keep their members sorted, for lookups in logarithmic time
// (nlohmann::ordered_json finds a member by a linear search, which makes a
// wide object quadratic); the one order that matters, that of the systems,
// is taken down in the first pass.
using json = nlohmann::json;

// An export nests six objects deep; anything much deeper is not one.
constexpr int max_depth = 32;

// PATH.KEY, with a key of at most 20 characters.
std::string member(const std::string &path, std::string_view key) {
  std::string out = path.empty() ? "" : path + ".";
  out.append(key.substr(0, 20));
  if (key.size() > 20) out += "...";
  return out;
}

// One value open in the first pass: an object with the keys met so far and
// the last of them, or a list with the number of its items so far.
struct open_value {
  bool list;
  size_t items;
  std::string key;
  std::set<std::string> keys;
};

// The JSON events, counted rather than built: the depth of the values open,
// the keys of the objects down to the current value, and the keys of
// "felica.systems" in the order of the file.  A key given twice in one
// object, which the document would keep once, is taken down with its path.
struct outline {
  int depth = 0;
  bool too_deep = false;
  std::string syntax_error;
  std::vector<std::string> keys;
  std::vector<std::string> system_order;
  std::vector<open_value> open_values;
  std::string twice;  // the first key given twice, its path and what it is

  // A value starts: an item of the list that holds it, if a list does.
  void item() {
    if (!open_values.empty() && open_values.back().list)
      ++open_values.back().items;
  }
  bool open(bool list) {
    item();
    too_deep = ++depth > max_depth;
    if (!too_deep) open_values.push_back(open_value{list, 0, {}, {}});
    return !too_deep;
  }
  bool close() {
    --depth;
    open_values.pop_back();
    return true;
  }
  // The path down to the current value, as the second pass names it.
  std::string path() const {
    std::string out;
    for (const open_value &v : open_values) {
      if (v.list)
        out += "[" + std::to_string(v.items - 1) + "]";
      else
        out = member(out, v.key);
    }
    return out;
  }
  bool start_object(size_t) { return open(false); }
  bool start_array(size_t) { return open(true); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(std::string &key) {
    keys.resize(static_cast<size_t>(depth - 1));
    keys.push_back(key);
    if (depth == 3 && keys[0] == "felica" && keys[1] == "systems")
      system_order.push_back(key);
    open_value &object = open_values.back();
    object.key = key;
    if (!object.keys.insert(key).second && twice.empty()) {
      twice = path();
      size_t n = open_values.size();
      const std::string &holder = n > 1 ? open_values[n - 2].key : "";
      twice += holder == "systems"    ? ": system given twice"
               : holder == "services" ? ": service given twice"
               : holder == "blocksMap"
                   ? ": block " + member("", key) + " given twice"
                   : ": given twice";
    }
    return true;
  }
  bool scalar() { return item(), true; }
  bool null() { return scalar(); }
  bool boolean(bool) { return scalar(); }
  bool number_integer(json::number_integer_t) { return scalar(); }
  bool number_unsigned(json::number_unsigned_t) { return scalar(); }
  bool number_float(json::number_float_t, const std::string &) {
    return scalar();
  }
  bool string(std::string &) { return scalar(); }
  bool binary(json::binary_t &) { return scalar(); }
  bool parse_error(size_t, const std::string &, const json::exception &e) {
    syntax_error = e.what();
    return false;
  }
};

// "not valid JSON" and the library's message WHAT, without its
// "[json.exception.parse_error.101] ".
bool not_json(std::string *error, std::string_view what) {
  size_t end = what.find("] ");
  if (what.starts_with("[") && end != std::string_view::npos)
    what.remove_prefix(end + 2);
  return card_fail(error, 0, "not valid JSON: %.*s",
                   static_cast<int>(what.size() > 160 ? 160 : what.size()),
                   what.data());
}

bool fail(std::string *error, const std::string &path, const char *reason) {
  return card_fail(error, 0, "%s: %s", path.c_str(), reason);
}

// Hex digits in a string, as exactly SIZE bytes.
bool hex_member(const json &object, const char *key, uint8_t *out,
                size_t size) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return false;
  const std::string &text = it->get_ref<const std::string &>();
  return parse_hex_bytes({std::string_view(text)}, 0, out, size);
}

bool skipped(const json &object) {
  auto it = object.find("skipped");
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

struct parser {
  card_model *card;
  std::string *error;
  const std::vector<std::string> &system_order;  // keys of felica.systems

  bool block(const json &value, const std::string &path, uint32_t number,
             card_service *service);
  bool service(const json &value, const std::string &path,
               card_service *service);
  bool system(const json &value, const std::string &path, card_system *system);
  bool root(const json &value);
};

bool parser::block(const json &value, const std::string &path, uint32_t number,
                   card_service *service) {
  uint8_t data[16];
  if (!value.is_object() || !value.contains("data"))
    return fail(error, path, "not a block with 'data'");
  if (!hex_member(value, "data", data, 16))
    return fail(error, path + ".data", "not 16 bytes as 32 hex digits");
  if (!card_add_block(service, static_cast<uint8_t>(number), data))
    return card_fail(error, 0, "%s: block %u given twice", path.c_str(),
                     number);
  return true;
}

bool parser::service(const json &value, const std::string &path,
                     card_service *service) {
  if (!value.is_object()) return fail(error, path, "not an object");
  auto list = value.find("blocks");
  auto map = value.find("blocksMap");
  if (list != value.end() && !list->is_array())
    return fail(error, path + ".blocks", "not a list");
  if (map != value.end() && !map->is_object())
    return fail(error, path + ".blocksMap", "not an object");
  if (list != value.end()) {
    for (size_t i = 0; i < list->size(); ++i) {
      std::string at = path + ".blocks[" + std::to_string(i) + "]";
      if (i > 255) return fail(error, at, "more than 256 blocks");
      if (!block((*list)[i], at, static_cast<uint32_t>(i), service))
        return false;
    }
  }
  if (map != value.end()) {
    for (const auto &[key, item] : map->items()) {
      std::string at = member(path + ".blocksMap", key);
      uint32_t number;
      if (!parse_decimal(key, 255, &number))
        return fail(error, at, "not a block number from 0 to 255");
      if (!block(item, at, number, service)) return false;
    }
  }
  if (service->blocks.empty())
    service->capture = skipped(value) ? card_skipped : card_not_captured;
  return true;
}

bool parser::system(const json &value, const std::string &path,
                    card_system *system) {
  if (!value.is_object()) return fail(error, path, "not an object");
  if (skipped(value)) system->capture = card_skipped;
  auto services = value.find("services");
  if (services == value.end()) return true;
  if (!services->is_object())
    return fail(error, path + ".services", "not an object");
  std::vector<bool> seen(0x10000);
  for (const auto &[key, item] : services->items()) {
    std::string at = member(path + ".services", key);
    uint32_t code;
    if (!parse_decimal(key, 0xFFFF, &code))
      return fail(error, at, "not a service code in decimal from 0 to 65535");
    if (seen[code]) return fail(error, at, "service given twice");
    seen[code] = true;
    system->services.push_back(
        card_service{static_cast<uint16_t>(code), card_captured, {}});
    if (!service(item, at, &system->services.back())) return false;
  }
  return true;
}

bool parser::root(const json &value) {
  if (!value.is_object())
    return card_fail(error, 0,
                     "not a Metrodroid export: the JSON document is a list, "
                     "not an object");
  uint8_t idm[8];
  if (!value.contains("tagId")) return fail(error, "tagId", "missing");
  if (!hex_member(value, "tagId", idm, 8))
    return fail(error, "tagId", "not 8 bytes as 16 hex digits");
  auto felica = value.find("felica");
  if (felica == value.end())
    return fail(error, "felica", "missing: not the export of a FeliCa card");
  if (!felica->is_object()) return fail(error, "felica", "not an object");

  uint8_t pmm[8];
  std::memcpy(pmm, card_default_pmm, sizeof pmm);
  auto pmm_value = felica->find("pMm");
  if (pmm_value != felica->end() && !pmm_value->is_null() &&
      !hex_member(*felica, "pMm", pmm, 8))
    return fail(error, "felica.pMm", "not 8 bytes as 16 hex digits");

  auto systems = felica->find("systems");
  if (systems == felica->end()) return fail(error, "felica.systems", "missing");
  if (!systems->is_object())
    return fail(error, "felica.systems", "not an object");
  for (const std::string &key : system_order) {
    auto found = systems->find(key);
    if (found == systems->end()) continue;  // a member of an earlier twin
    const json &item = *found;
    std::string at = member("felica.systems", key);
    uint32_t code;
    if (!parse_decimal(key, 0xFFFF, &code))
      return fail(error, at, "not a system code in decimal from 0 to 65535");
    switch (card_add_system(card, static_cast<uint16_t>(code))) {
      case card_system_add::twice:
        return fail(error, at, "system given twice");
      case card_system_add::too_many:
        return fail(error, at, "more than 16 systems");
      case card_system_add::added:
        break;
    }
    card_system &s = card->systems.back();
    card_system_idm(idm, card->systems.size() - 1, s.idm);
    std::memcpy(s.pmm, pmm, sizeof pmm);
    if (!system(item, at, &s)) return false;
  }
  return true;
}

}  // namespace

bool card_file_metrodroid_parse(const char *text, size_t size, card_model *card,
                                std::string *error) {
  *card = card_model{};
  if (size > card_file_max_size)
    return card_fail(error, 0,
                     "too large for a card file (%zu bytes, at most %zu)", size,
                     card_file_max_size);
  // A first pass over the events alone bounds the depth and takes down the
  // order of the systems; only then is the document built.
  outline first;
  json value;
  try {
    if (!json::sax_parse(text, text + size, &first)) {
      if (first.too_deep)
        return card_fail(error, 0,
                         "not a Metrodroid export: nested deeper than %d",
                         max_depth);
      return not_json(error, first.syntax_error);
    }
    // The document would keep one of the twins: refuse them, as the other
    // kinds of card file refuse a system, a service or a block given twice.
    if (!first.twice.empty())
      return card_fail(error, 0, "%s", first.twice.c_str());
    value = json::parse(text, text + size);
  } catch (const json::exception &e) {
    return not_json(error, e.what());
  } catch (const std::bad_alloc &) {
    return card_fail(error, 0, "out of memory");
  }
  try {
    parser p{card, error, first.system_order};
    return p.root(value);
  } catch (const std::exception &) {
    return card_fail(error, 0, "out of memory");
  }
}
