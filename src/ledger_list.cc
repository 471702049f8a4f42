// SPDX-License-Identifier: MIT
#include "ledger_list.h"

#include <cstdlib>
#include <memory>
#include <string_view>

namespace {

// suica-decode's writer, whose lines go to a buffer in memory, where the
// listing's index gives way to the card.
class memory_stream {
 public:
  memory_stream() : stream_(open_memstream(&data_, &size_)) {}
  ~memory_stream() {
    if (stream_) std::fclose(stream_);
    std::free(data_);
  }
  memory_stream(const memory_stream &) = delete;
  memory_stream &operator=(const memory_stream &) = delete;

  std::FILE *get() const { return stream_; }
  // What was written since the last take.
  std::string_view take() {
    std::fflush(stream_);
    std::string_view text(data_, size_);
    std::rewind(stream_);
    return text;
  }

 private:
  char *data_ = nullptr;
  std::size_t size_ = 0;
  std::FILE *stream_;
};

constexpr std::string_view card_heading = "CARD              ";

void put(std::FILE *out, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), out);
}

// LINE, written by suica-decode's writer in FORM, with the card IDM.
void put_line(std::FILE *out, output_form form, std::string_view idm,
              std::string_view line) {
  switch (form) {
    case output_form::table:
      put(out, idm);
      put(out, "  ");
      put(out, line);
      break;
    case output_form::csv:  // "index," and its value give way
      put(out, idm);
      put(out, line.substr(line.find(',')));
      break;
    case output_form::json:  // {"index":N, gives way
      put(out, "{\"card\":\"");
      put(out, idm);
      put(out, "\"");
      put(out, line.substr(line.find(',')));
      break;
  }
}

}  // namespace

bool list_records(ledger &l, const record_filter &filter, output_form form,
                  const station_names *stations, std::FILE *out,
                  std::string *error) {
  memory_stream memory;
  if (!memory.get()) {
    *error = "out of memory";
    return false;
  }
  std::unique_ptr<record_writer> writer =
      make_record_writer(form, memory.get(), stations);
  writer->heading();
  std::string_view heading = memory.take();
  if (form == output_form::table) put(out, card_heading);
  if (form == output_form::csv) put(out, "card");
  put(out,
      form == output_form::csv ? heading.substr(heading.find(',')) : heading);
  return each_record(
      l, filter,
      [&](const kept_record &k) {
        writer->record(k.record, k.amount);
        put_line(out, form, k.idm, memory.take());
        return !std::ferror(out);
      },
      error);
}
