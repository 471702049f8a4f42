// SPDX-License-Identifier: MIT
#include "decode_csv.h"

bool csv_reader::read_field(std::string *field, bool *quoted,
                            std::string *error) {
  auto too_long = [&] {
    *error = "a field longer than " + std::to_string(longest_field_) + " bytes";
    return false;
  };
  *quoted = pos_ < text_.size() && text_[pos_] == '"';
  if (!*quoted) {
    // No further than a field may reach.
    std::string_view rest = text_.substr(pos_, longest_field_ + 1);
    std::size_t length = 0;
    while (length < rest.size() && rest[length] != ',' &&
           rest[length] != '\r' && rest[length] != '\n')
      ++length;
    if (length > longest_field_) return too_long();
    std::string_view raw = rest.substr(0, length);
    if (raw.find('"') != std::string_view::npos) {
      *error = "a quote inside a field that does not start with one";
      return false;
    }
    field->assign(raw);
    pos_ += length;
    return true;
  }
  // Up to the closing quote; "" stands for one quote.
  for (++pos_;; ++pos_) {
    if (pos_ >= text_.size()) {
      *error = "a quoted field has no closing quote";
      return false;
    }
    char c = text_[pos_];
    if (c == '"') {
      if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '"') {
        ++pos_;
      } else {
        ++pos_;
        return true;
      }
    }
    if (field->size() == longest_field_) return too_long();
    if (c == '\n') ++next_line_;
    *field += c;
  }
}

csv_reader::result csv_reader::next(std::vector<std::string> *fields,
                                    std::string *error) {
  fields->clear();
  auto malformed = [&](std::string what) {
    fault_ = std::move(what);
    *error = fault_;
    return result::malformed;
  };
  if (!fault_.empty()) return malformed(fault_);
  if (pos_ >= text_.size()) return result::end;
  record_line_ = next_line_;
  for (;;) {
    if (fields->size() == most_fields_)
      return malformed("more than " + std::to_string(most_fields_) +
                       " columns");
    std::string &field = fields->emplace_back();
    bool quoted = false;
    std::string wrong;
    if (!read_field(&field, &quoted, &wrong)) return malformed(wrong);

    // What ends the field: a comma, a line end, or the end of the text.
    if (pos_ >= text_.size()) return result::record;
    char c = text_[pos_];
    if (c == ',') {
      ++pos_;
      continue;
    }
    if (c == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') ++pos_;
    if (text_[pos_] == '\n') {
      ++pos_;
      ++next_line_;
      return result::record;
    }
    return malformed(c == '\r' ? "a carriage return without a line feed"
                               : "text after a quoted field's closing quote");
  }
}
