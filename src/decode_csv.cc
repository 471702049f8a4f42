// SPDX-License-Identifier: MIT
#include "decode_csv.h"

bool csv_reader::next(std::vector<std::string> &fields, std::string &error) {
  fields.clear();
  error.clear();
  if (pos_ >= text_.size()) return false;
  record_line_ = next_line_;
  std::string field;
  for (;;) {
    bool quoted = pos_ < text_.size() && text_[pos_] == '"';
    if (quoted) {
      // Up to the closing quote; "" stands for one quote.
      for (++pos_;; ++pos_) {
        if (pos_ >= text_.size()) {
          error = "a quoted field has no closing quote";
          return true;
        }
        char c = text_[pos_];
        if (c == '"') {
          if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '"') {
            field += '"';
            ++pos_;
            continue;
          }
          ++pos_;
          break;
        }
        if (c == '\n') ++next_line_;
        field += c;
      }
    } else {
      std::size_t end = text_.find_first_of(",\r\n", pos_);
      if (end == std::string_view::npos) end = text_.size();
      std::string_view raw = text_.substr(pos_, end - pos_);
      if (raw.find('"') != std::string_view::npos) {
        error = "a quote inside a field that does not start with one";
        return true;
      }
      field.assign(raw);
      pos_ = end;
    }
    fields.push_back(std::move(field));
    field.clear();

    // What ends the field: a comma, a line end, or the end of the text.
    if (pos_ >= text_.size()) return true;
    char c = text_[pos_];
    if (c == ',') {
      ++pos_;
      continue;
    }
    if (c == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') ++pos_;
    if (text_[pos_] == '\n') {
      ++pos_;
      ++next_line_;
      return true;
    }
    error = quoted ? "text after a quoted field's closing quote"
                   : "a carriage return without a line feed";
    return true;
  }
}
