// SPDX-License-Identifier: MIT
#include "decode_station_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

namespace {

constexpr const char *table_name = "/suica-history/stations.csv";

// A table of some 10,000 stations is under 1 MiB; anything much larger is
// no station table.
constexpr std::size_t longest_table = std::size_t{64} << 20;

bool absolute(std::string_view path) { return path.starts_with('/'); }

bool set(const char *value) { return value && *value; }

struct file_closer {
  void operator()(std::FILE *f) const { std::fclose(f); }
};

}  // namespace

std::vector<std::string> station_table_paths(const char *data_home,
                                             const char *home,
                                             const char *data_dirs) {
  std::vector<std::string> paths;
  if (set(data_home) && absolute(data_home))
    paths.push_back(std::string(data_home) + table_name);
  else if (!set(data_home) && set(home))
    paths.push_back(std::string(home) + "/.local/share" + table_name);

  std::string_view dirs =
      set(data_dirs) ? data_dirs : "/usr/local/share:/usr/share";
  while (!dirs.empty()) {
    std::size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    if (absolute(dir)) paths.push_back(std::string(dir) + table_name);
    dirs.remove_prefix(colon == std::string_view::npos ? dirs.size()
                                                       : colon + 1);
  }
  return paths;
}

bool load_station_table(const std::string &path, station_table &table,
                        std::string &message) {
  std::unique_ptr<std::FILE, file_closer> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    message = path + ": " + std::strerror(errno);
    return false;
  }
  std::string text;
  char chunk[65536];
  for (;;) {
    std::size_t got = std::fread(chunk, 1, sizeof chunk, file.get());
    text.append(chunk, got);
    if (text.size() > longest_table) {
      message = path + ": larger than any station table (64 MiB)";
      return false;
    }
    if (got < sizeof chunk) break;
  }
  if (std::ferror(file.get())) {
    message = path + ": " + std::strerror(errno);
    return false;
  }
  station_table_error error;
  if (!table.parse(text, error)) {
    // Appended piece by piece: GCC 12 warns of overlapping copies (a false
    // -Wrestrict) in "..." + std::to_string(...).
    message = path;
    if (error.line) message += ':' + std::to_string(error.line);
    message += ": ";
    message += error.what;
    return false;
  }
  return true;
}
