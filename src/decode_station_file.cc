// SPDX-License-Identifier: MIT
#include "decode_station_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "outside_text.h"

namespace {

constexpr const char *table_name = "/suica-history/stations.csv";

// A table of some 10,000 stations is under 1 MiB; anything much larger is
// no station table.
constexpr std::size_t longest_table = std::size_t{64} << 20;

bool absolute(std::string_view path) { return path.starts_with('/'); }

bool set(const char *value) { return value && *value; }

class file_descriptor {
 public:
  explicit file_descriptor(int fd) : fd_(fd) {}
  file_descriptor(const file_descriptor &) = delete;
  file_descriptor &operator=(const file_descriptor &) = delete;
  ~file_descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads the file at PATH whole into TEXT.  A file that the search found
// (SEARCHED) must be a regular file, and its opening never waits (as a
// FIFO's would); a file the user named may be a pipe.  False, with ERROR
// ("PATH: why"), when it cannot be opened or read.
bool read_table_file(const std::string &path, bool searched, std::string *text,
                     std::string *error) {
  auto fail = [&](const std::string &why) {
    *error = escape_outside_text(path) + ": " + why;
    return false;
  };
  file_descriptor file(
      open(path.c_str(), O_RDONLY | O_CLOEXEC | (searched ? O_NONBLOCK : 0)));
  if (file.get() < 0) return fail(std::strerror(errno));
  struct stat st;
  if (fstat(file.get(), &st) != 0) return fail(std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return fail(std::strerror(EISDIR));
  bool regular = S_ISREG(st.st_mode);
  if (searched && !regular) return fail("not a regular file");
  const std::string too_large = "larger than any station table (64 MiB)";
  if (regular && static_cast<unsigned long long>(st.st_size) > longest_table)
    return fail(too_large);

  // Read in place: the text takes the file's size once, no more.
  constexpr std::size_t chunk = 65536;
  text->clear();
  if (regular) text->reserve(static_cast<std::size_t>(st.st_size) + chunk);
  for (;;) {
    std::size_t held = text->size();
    text->resize(held + chunk);
    ssize_t got = read(file.get(), text->data() + held, chunk);
    if (got < 0 && errno == EINTR) {
      text->resize(held);
      continue;
    }
    if (got < 0) return fail(std::strerror(errno));
    text->resize(held + static_cast<std::size_t>(got));
    if (text->size() > longest_table) return fail(too_large);
    if (got == 0) return true;
  }
}

}  // namespace

std::vector<std::string> station_table_paths(const char *data_home,
                                             const char *home,
                                             const char *data_dirs) {
  std::vector<std::string> paths;
  if (set(data_home) && absolute(data_home))
    paths.push_back(std::string(data_home) + table_name);
  else if (!set(data_home) && set(home) && absolute(home))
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

bool load_station_table(const std::string &path, text_encoding encoding,
                        station_table *table, std::string *error) {
  std::string text;
  if (!read_table_file(path, false, &text, error)) return false;
  return table->parse(std::move(text), encoding, escape_outside_text(path),
                      error);
}

bool find_station_table(const std::vector<std::string> &paths,
                        text_encoding encoding, station_table *table,
                        bool *found, std::vector<std::string> *skipped,
                        std::string *error) {
  *found = false;
  for (const std::string &path : paths) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR))
      continue;
    std::string text;
    std::string why;
    if (!read_table_file(path, true, &text, &why)) {
      skipped->push_back(std::move(why));
      continue;
    }
    *found = true;
    return table->parse(std::move(text), encoding, escape_outside_text(path),
                        error);
  }
  return true;
}
