// SPDX-License-Identifier: MIT
// felica-calls READER [COMMAND...]: a small program on the library's public
// calls, for the tests to run through every kind of reader as a program
// built on the library would.  It opens READER, polls for Suica's system
// (0003) and runs each COMMAND in turn, one line of output each:
//
//   systems:MAX            felica_request_system_code with room for MAX
//   services:NODE,...      felica_request_service for the hex node codes
//   read:SERVICE:BLOCK,... felica_read_blocks of the decimal block numbers
//                          of the hex service (none, or more than 15, are
//                          handed over as they are)
//
// Exit status 0, or 1 when the reader cannot be opened or no card answers.
#include <pasori.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<std::string> split(const std::string &text, char at) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t end; (end = text.find(at, start)) != std::string::npos;
       start = end + 1)
    parts.push_back(text.substr(start, end - start));
  parts.push_back(text.substr(start));
  if (parts.size() == 1 && parts[0].empty()) parts.clear();
  return parts;
}

void systems(felica *card, int max) {
  std::vector<uint16_t> codes(max > 0 ? static_cast<size_t>(max) : 1);
  int n = felica_request_system_code(card, codes.data(), max);
  if (n < 0) {
    std::printf("systems failed\n");
    return;
  }
  std::printf("systems %d:", n);
  for (int i = 0; i < n && i < max; ++i) std::printf(" %04X", codes[i]);
  std::printf("\n");
}

void services(felica *card, const std::string &list) {
  std::vector<uint16_t> nodes;
  for (const std::string &n : split(list, ','))
    nodes.push_back(
        static_cast<uint16_t>(std::strtoul(n.c_str(), nullptr, 16)));
  std::vector<uint16_t> versions(nodes.size() + 1);
  if (felica_request_service(card, static_cast<int>(nodes.size()), nodes.data(),
                             versions.data()) != 0) {
    std::printf("services failed\n");
    return;
  }
  std::printf("services:");
  for (size_t i = 0; i < nodes.size(); ++i)
    std::printf(" %04X=%04X", nodes[i], versions[i]);
  std::printf("\n");
}

void read(felica *card, const std::string &service, const std::string &list) {
  std::vector<uint16_t> blocks;
  for (const std::string &b : split(list, ','))
    blocks.push_back(
        static_cast<uint16_t>(std::strtoul(b.c_str(), nullptr, 10)));
  std::vector<uint8_t> data(16 * blocks.size() + 1);
  int code = static_cast<int>(std::strtol(service.c_str(), nullptr, 16));
  if (felica_read_blocks(card, code, static_cast<int>(blocks.size()),
                         blocks.data(), data.data()) != 0) {
    std::printf("read failed\n");
    return;
  }
  for (size_t i = 0; i < blocks.size(); ++i) {
    std::printf("read %04X %u:", code, blocks[i]);
    for (size_t k = 0; k < 16; ++k) std::printf(" %02X", data[16 * i + k]);
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: felica-calls READER [COMMAND...]\n");
    return 2;
  }
  pasori *reader = pasori_open(argv[1]);
  if (!reader) return 1;
  pasori_init(reader);
  felica *card = felica_polling(reader, 0x0003, 0, 0);
  if (!card) {
    std::printf("no card\n");
    pasori_close(reader);
    return 1;
  }
  for (int i = 2; i < argc; ++i) {
    std::vector<std::string> parts = split(argv[i], ':');
    if (parts.size() == 2 && parts[0] == "systems")
      systems(card,
              static_cast<int>(std::strtol(parts[1].c_str(), nullptr, 10)));
    else if (parts.size() == 2 && parts[0] == "services")
      services(card, parts[1]);
    else if (parts.size() == 3 && parts[0] == "read")
      read(card, parts[1], parts[2]);
    else
      std::printf("unknown command %s\n", argv[i]);
  }
  std::free(card);
  pasori_close(reader);
  return 0;
}
