// SPDX-License-Identifier: MIT
// JSON Lines: one object per record, one record a line.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "decode_output_parts.h"
#include "outside_text.h"

namespace {

// VALUE as a JSON string that PUT writes, or null when there is none.
template <typename Value, typename Put>
void put_json_string(std::string &s, const std::optional<Value> &value,
                     Put put) {
  if (!value) {
    s += "null";
    return;
  }
  s += '"';
  put(s, *value);
  s += '"';
}

class json_writer : public record_writer {
 public:
  json_writer(std::FILE *out, const station_names *stations)
      : out_(out), stations_(stations) {}

  void heading() override {}

  void record(const decoded_record &r, std::optional<int> amount) override {
    std::string &s = line_;
    s.clear();
    s += "{\"index\":";
    put_number(s, r.index);
    s += ",\"date\":";
    put_json_string(s, r.date, put_date);
    s += ",\"time\":";
    put_json_string(s, r.time, put_time);
    s += ",\"terminal\":{\"code\":";
    put_number(s, r.terminal);
    s += ",\"name\":";
    s += json_name(r.terminal_name);
    s += "},\"process\":{\"code\":";
    put_number(s, r.process);
    s += ",\"name\":";
    s += json_name(r.process_name);
    s += r.cash ? ",\"cash\":true}" : ",\"cash\":false}";
    s += ",\"entry\":\"";
    put_code_pair(s, r, 6);
    s += "\",\"exit\":\"";
    put_code_pair(s, r, 8);
    s += "\",\"balance\":";
    put_number(s, r.balance);
    s += ",\"amount\":";
    if (amount)
      put_number(s, *amount);
    else
      s += "null";
    s += ",\"serial\":";
    put_number(s, r.serial);
    s += ",\"region\":";
    put_number(s, r.region);
    s += ",\"raw\":\"";
    put_raw(s, r);
    s += '"';
    if (stations_) {
      s += ",\"entry_station\":";
      s += json_station(station_at(stations_, r, 6));
      s += ",\"exit_station\":";
      s += json_station(station_at(stations_, r, 8));
    }
    s += "}\n";
    std::fwrite(line_.data(), 1, line_.size(), out_);
  }

 private:
  // The names of terminals and kinds of use are the only text that is not
  // made of digits, hex digits and punctuation of our own: NAME as a JSON
  // string, or null.
  const std::string &json_name(const char *name) {
    for (const auto &[known, json] : json_names_)
      if (known == name) return json;
    json_names_.emplace_back(name, name ? nlohmann::json(name).dump() : "null");
    return json_names_.back().second;
  }

  // The station as a JSON object, or null.  Its names come from the user's
  // table: made valid UTF-8 whatever they hold, so that the JSON is.
  const std::string &json_station(const std::optional<station> &st) {
    static const std::string null = "null";
    if (!st) return null;
    // A station's name is where the table holds it, one place a station.
    auto [at, added] = json_stations_.try_emplace(st->name.data());
    if (added) {
      auto text_or_null = [](const std::optional<std::string_view> &text) {
        return text ? nlohmann::ordered_json(valid_utf8(*text))
                    : nlohmann::ordered_json(nullptr);
      };
      at->second =
          nlohmann::ordered_json{{"name", valid_utf8(st->name)},
                                 {"line", text_or_null(st->line_name)},
                                 {"operator", text_or_null(st->operator_name)}}
              .dump();
    }
    return at->second;
  }

  std::FILE *out_;
  const station_names *stations_;
  std::string line_;  // the line being written, reused
  // The names met so far, as JSON strings.
  std::vector<std::pair<const char *, std::string>> json_names_;
  // The stations met so far, as JSON objects.
  std::unordered_map<const char *, std::string> json_stations_;
};

}  // namespace

std::unique_ptr<record_writer> make_json_writer(std::FILE *out,
                                                const station_names *stations) {
  return std::make_unique<json_writer>(out, stations);
}
