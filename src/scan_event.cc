// SPDX-License-Identifier: MIT
#include "scan_event.h"

#include <cstdio>
#include <ctime>

#include <nlohmann/json.hpp>

#include "outside_text.h"
#include "scan_output.h"

namespace {

const char *name(scan_event_kind kind) {
  switch (kind) {
    case scan_event_kind::arrived:
      return "arrived";
    case scan_event_kind::left:
      return "left";
    case scan_event_kind::reader_lost:
      break;
  }
  return "reader-lost";
}

}  // namespace

std::string local_time_now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  char seconds[32];
  char offset[8];
  std::strftime(seconds, sizeof seconds, "%Y-%m-%dT%H:%M:%S", &local);
  std::strftime(offset, sizeof offset, "%z", &local);  // "+0900"
  std::string zone = offset;
  if (zone.size() == 5) zone.insert(3, ":");  // ISO 8601's extended form
  char millis[16];
  std::snprintf(millis, sizeof millis, ".%03d",
                static_cast<int>(now.tv_nsec / 1000000 % 1000));
  return seconds + std::string(millis) + zone;
}

std::string event_text(const scan_event &event) {
  std::string line = event.time + " " + name(event.kind) + " ";
  if (event.kind != scan_event_kind::reader_lost)
    line += scan_hex(event.idm, sizeof event.idm) + " ";
  return line + escape_outside_text(event.reader) + "\n";
}

std::string event_json(const scan_event &event) {
  using json = nlohmann::ordered_json;
  json line = {{"time", event.time},
               {"event", name(event.kind)},
               {"reader", valid_utf8(event.reader)}};
  if (event.kind == scan_event_kind::reader_lost) {
    line["error"] = valid_utf8(event.error);
    return line.dump() + "\n";
  }
  line["idm"] = scan_hex(event.idm, sizeof event.idm);
  if (event.kind == scan_event_kind::arrived) {
    line["pmm"] = scan_hex(event.pmm, sizeof event.pmm);
    if (event.system_codes) {
      json codes = json::array();
      for (uint16_t c : *event.system_codes) codes.push_back(scan_code(c));
      line["system_codes"] = codes;
    }
  }
  return line.dump() + "\n";
}
