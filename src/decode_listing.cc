// SPDX-License-Identifier: MIT
#include "decode_listing.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "decode_line_reader.h"
#include "decode_record.h"
#include "listing_format.h"

namespace {

// The line that suica-history writes alone when it cannot open its reader.
constexpr std::string_view failure_line = "error";

class listing_decoder {
 public:
  listing_decoder(const char *name, output_form form, std::FILE *out,
                  const station_names *stations)
      : name_(name),
        out_(out),
        writer_(make_record_writer(form, out, stations)) {}

  // Each returns false when the output failed.
  bool heading() {
    writer_->heading();
    return !std::ferror(out_);
  }

  // Takes the record of the next line: the one before it can now be written.
  bool take(const decoded_record &record) {
    if (pending_) writer_->record(*pending_, record_amount(*pending_, record));
    pending_ = record;
    return !std::ferror(out_);
  }

  // Writes the record still held, whose amount is not known.
  bool finish() {
    if (pending_) writer_->record(*pending_, std::nullopt);
    pending_.reset();
    return !std::ferror(out_);
  }

  // The records so far, then WHAT is wrong at LINE; or the write error
  // alone when the records could not be written.
  int fault(long line, const std::string &what) {
    if (!finish() || std::fflush(out_) != 0) return write_failed();
    std::fprintf(stderr, "suica-decode: %s:%ld: %s\n", name_, line,
                 what.c_str());
    return 1;
  }

  // Called at once after the failed write, while errno still says why.
  static int write_failed() { return report_write_error(errno); }

 private:
  const char *name_;
  std::FILE *out_;
  std::unique_ptr<record_writer> writer_;
  std::optional<decoded_record> pending_;
};

int too_long(listing_decoder &decoder, long line) {
  return decoder.fault(line,
                       "line longer than any that suica-history writes (" +
                           std::to_string(history_line_max) + " characters)");
}

}  // namespace

int report_write_error(int error) {
  std::fprintf(stderr, "suica-decode: write error: %s\n", std::strerror(error));
  return 1;
}

int decode_listing(std::FILE *in, const char *name, output_form form,
                   std::FILE *out, const station_names *stations) {
  listing_decoder decoder(name, form, out, stations);
  // A line may end in CR LF, as a listing passed through Windows does: the
  // reader takes one character more, and the CR is dropped below.
  line_reader reader(in, history_line_max + 1);
  std::string_view line;
  uint32_t expected_index = 0;
  for (long number = 1;; ++number) {
    switch (reader.next(line)) {
      case line_reader::result::line:
        break;
      case line_reader::result::end:
        return decoder.finish() ? 0 : listing_decoder::write_failed();
      case line_reader::result::too_long:
        return too_long(decoder, number);
      case line_reader::result::unfinished:
        return decoder.fault(number,
                             "the last line has no newline: the "
                             "listing was cut short");
      case line_reader::result::failed:
        return decoder.fault(
            number, std::string("cannot read: ") + std::strerror(errno));
    }

    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() > history_line_max) return too_long(decoder, number);

    if (number == 1) {
      if (line == failure_line)
        return decoder.fault(number,
                             "the listing failed: suica-history "
                             "could not open the reader");
      if (line != history_header)
        return decoder.fault(number,
                             "not a suica-history listing: the "
                             "first line is not \"" +
                                 std::string(history_header) + "\"");
      if (!decoder.heading()) return listing_decoder::write_failed();
      continue;
    }

    int32_t index = 0;
    uint8_t block[history_block_size];
    std::string wrong;
    if (!parse_history_line(line, index, block, &wrong))
      return decoder.fault(number, wrong);
    if (index != static_cast<int32_t>(expected_index))
      return decoder.fault(
          number, "record index " + std::to_string(index) + " where " +
                      std::to_string(static_cast<int32_t>(expected_index)) +
                      " was expected");
    ++expected_index;
    if (!decoder.take(decode_record(index, block)))
      return listing_decoder::write_failed();
  }
}
