// SPDX-License-Identifier: MIT
// The library's line of what a reader may be named (reader_route.cc's
// reader_name_help), as the built library writes it: taken from its
// answer to an empty name, so that expected outputs hold it as a mark
// (@READER_NAME_HELP@) rather than a copy.  libnfc_end_to_end_test checks
// its shape.
#ifndef TESTS_READER_NAME_HELP_H
#define TESTS_READER_NAME_HELP_H

#include <stdexcept>
#include <string>

#include "tool_runner.h"

// The mark that stands for the line in expected outputs.
inline const std::string reader_name_help_mark = "@READER_NAME_HELP@";

// "name a card file or a reader (...); see suica-history(1)", as
// suica-history at TOOL (SUICA_HISTORY_TOOL) says it.
inline std::string reader_name_help(const std::string &tool) {
  static const std::string help = [&tool] {
    const std::string before = "pasori: an empty reader name: ";
    std::string err = run_tool(tool, {""}).err;
    if (err.rfind(before, 0) != 0 || err.empty() || err.back() != '\n')
      throw std::runtime_error("no line for an empty name: " + err);
    return err.substr(before.size(), err.size() - before.size() - 1);
  }();
  return help;
}

// TEXT with every mark replaced by the line.
inline std::string with_reader_name_help(std::string text,
                                         const std::string &tool) {
  for (size_t at; (at = text.find(reader_name_help_mark)) != std::string::npos;)
    text.replace(at, reader_name_help_mark.size(), reader_name_help(tool));
  return text;
}

#endif
