// SPDX-License-Identifier: MIT
// The records of CSV text as RFC 4180 has them: fields split at commas,
// quoted fields that may hold commas, quotes (doubled) and line breaks,
// records ended by LF or CR LF.
#ifndef SUICA_DECODE_CSV_H
#define SUICA_DECODE_CSV_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class csv_reader {
 public:
  // Reads TEXT, which must outlive the reader.
  explicit csv_reader(std::string_view text) : text_(text) {}

  // The next record's FIELDS.  Returns false at the end of the text, or
  // with ERROR set when the record is malformed.  line() is then the line
  // where the record starts.
  bool next(std::vector<std::string> &fields, std::string &error);

  long line() const { return record_line_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  long next_line_ = 1;    // the line at pos_
  long record_line_ = 0;  // the line where the last record started
};

#endif
