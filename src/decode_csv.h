// SPDX-License-Identifier: MIT
// The records of CSV text as RFC 4180 has them: fields split at commas,
// quoted fields that may hold commas, quotes (doubled) and line breaks,
// records ended by LF or CR LF.  Fields and records are bounded, so that
// no text, however made, costs more than a record's worth of memory.
#ifndef SUICA_DECODE_CSV_H
#define SUICA_DECODE_CSV_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class csv_reader {
 public:
  // Reads TEXT, which must outlive the reader, in records of at most
  // MOST_FIELDS fields of at most LONGEST_FIELD bytes each.
  csv_reader(std::string_view text, std::size_t longest_field,
             std::size_t most_fields)
      : text_(text), longest_field_(longest_field), most_fields_(most_fields) {}

  enum class result {
    record,     // FIELDS holds the next record
    end,        // no more text
    malformed,  // ERROR says what is wrong with the record
  };

  // The next record.  line() is then the line where it starts.  After a
  // malformed record the reader goes no further: each call answers the
  // same.
  result next(std::vector<std::string> *fields, std::string *error);

  long line() const { return record_line_; }

 private:
  // Reads the field at pos_ into FIELD; false with ERROR when it is
  // malformed or too long.
  bool read_field(std::string *field, bool *quoted, std::string *error);

  std::string_view text_;
  std::size_t longest_field_;
  std::size_t most_fields_;
  std::size_t pos_ = 0;
  long next_line_ = 1;    // the line at pos_
  long record_line_ = 0;  // the line where the last record started
  std::string fault_;     // what was wrong with a malformed record
};

#endif
