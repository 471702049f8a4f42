// SPDX-License-Identifier: MIT
#include "pn532_chip.h"

namespace {

// Command codes; each response code is the command code + 1.
enum : uint8_t {
  Diagnose = 0x00,
  GetFirmwareVersion = 0x02,
  ReadRegister = 0x06,
  WriteRegister = 0x08,
  SetParameters = 0x12,
  SAMConfiguration = 0x14,
  PowerDown = 0x16,
  RFConfiguration = 0x32,
  InDataExchange = 0x40,
  InCommunicateThru = 0x42,
  InDeselect = 0x44,
  InListPassiveTarget = 0x4A,
  InRelease = 0x52,
};

// Status bytes of In* commands.
constexpr uint8_t status_ok = 0x00;
constexpr uint8_t status_timeout = 0x01;      // no answer from a target
constexpr uint8_t status_bad_context = 0x27;  // no such target listed

// The CIU's transmit and receive mode registers: bit 7 CRC on, bits 6-4 the
// speed (0 106 kbps, 1 212, 2 424), bits 1-0 the framing (0 ISO/IEC
// 14443-A, 2 FeliCa, 3 ISO/IEC 14443-B).
constexpr uint16_t tx_mode = 0x6302;
constexpr uint16_t rx_mode = 0x6303;
// What InListPassiveTarget leaves there for each baud rate and type.
constexpr uint8_t list_modes[] = {0x80, 0x92, 0xA2, 0x83, 0x80};

pn532_reply respond(bytes data) {
  return {pn532_reply::response, std::move(data)};
}

}  // namespace

pn532_chip::pn532_chip(felica_card &card, std::vector<std::string> &faults)
    : card_(card), faults_(faults) {}

pn532_reply pn532_chip::refuse(const bytes &c, const std::string &why) {
  faults_.push_back("PN532 command " + hex(c) + ": " + why);
  return {pn532_reply::syntax_error, {}};
}

pn532_reply pn532_chip::run(const bytes &c) {
  const size_t n = c.size() - 1;  // parameter bytes
  switch (c[0]) {
    case Diagnose:
      return diagnose(c);
    case GetFirmwareVersion:
      if (n == 0)
        return respond({GetFirmwareVersion + 1, 0x32, 0x01, 0x06, 0x07});
      break;
    case ReadRegister:
      return read_register(c);
    case WriteRegister:
      return write_register(c);
    case SetParameters:
      if (n == 1) return respond({SetParameters + 1});
      break;
    case SAMConfiguration:  // mode 1 to 4, then an optional timeout and IRQ
      if (n >= 1 && n <= 3 && c[1] >= 1 && c[1] <= 4)
        return respond({SAMConfiguration + 1});
      break;
    case PowerDown:  // wake-up sources, then an optional IRQ flag
      if (n == 1 || n == 2) {
        asleep_ = true;
        target_listed_ = false;
        return respond({PowerDown + 1, status_ok});
      }
      break;
    case RFConfiguration:
      return rf_configuration(c);
    case InDataExchange:
      return in_data_exchange(c);
    case InCommunicateThru:
      return in_communicate_thru(c);
    case InDeselect:  // a FeliCa card has nothing to deselect
      if (n == 1) return respond({InDeselect + 1, status_ok});
      break;
    case InListPassiveTarget:
      return in_list_passive_target(c);
    case InRelease:
      if (n == 1) {
        target_listed_ = false;
        return respond({InRelease + 1, status_ok});
      }
      break;
    default:
      return refuse(c, "unknown command");
  }
  return refuse(c, "wrong parameters");
}

// Only the communication line test (00), which echoes its parameters.
pn532_reply pn532_chip::diagnose(const bytes &c) {
  if (c.size() < 2 || c[1] != 0x00)
    return refuse(c, "only test 00 is emulated");
  bytes echo = {Diagnose + 1};
  echo.insert(echo.end(), c.begin() + 1, c.end());
  return respond(echo);
}

// Addresses high byte first; the answer holds one value for each.
pn532_reply pn532_chip::read_register(const bytes &c) {
  const size_t n = c.size() - 1;
  if (n == 0 || n % 2 != 0) return refuse(c, "wrong parameters");
  bytes values = {ReadRegister + 1};
  for (size_t i = 1; i < c.size(); i += 2) {
    auto r = registers_.find(static_cast<uint16_t>(c[i] << 8 | c[i + 1]));
    values.push_back(r == registers_.end() ? 0x00 : r->second);
  }
  return respond(values);
}

// Address high byte, low byte, value; as many as the frame holds.
pn532_reply pn532_chip::write_register(const bytes &c) {
  const size_t n = c.size() - 1;
  if (n == 0 || n % 3 != 0) return refuse(c, "wrong parameters");
  for (size_t i = 1; i < c.size(); i += 3)
    registers_[static_cast<uint16_t>(c[i] << 8 | c[i + 1])] = c[i + 2];
  return respond({WriteRegister + 1});
}

// Items 01 RF field, 02 timings, 04 retries of InCommunicateThru, 05 retries
// of activation (the third byte is MxRtyPassiveActivation), 0A to 0D analog
// settings (taken without effect).
pn532_reply pn532_chip::rf_configuration(const bytes &c) {
  if (c.size() < 2) return refuse(c, "wrong parameters");
  const size_t n = c.size() - 2;  // configuration data bytes
  switch (c[1]) {
    case 0x01:
    case 0x04:
      if (n != 1) return refuse(c, "wrong parameters");
      break;
    case 0x02:
      if (n != 3) return refuse(c, "wrong parameters");
      break;
    case 0x05:
      if (n != 3) return refuse(c, "wrong parameters");
      passive_activation_retries_ = c[4];
      break;
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
      break;
    default:
      return refuse(c, "unknown configuration item");
  }
  return respond({RFConfiguration + 1});
}

// MaxTg (1 or 2), BrTy, initiator data.  For FeliCa (BrTy 01 at 212 kbps,
// 02 at 424) the initiator data is a Polling without its length byte, and a
// target is Tg, then the Polling's answer with its length byte.  The card
// answers at 212 kbps only.  Other types find no card.
pn532_reply pn532_chip::in_list_passive_target(const bytes &c) {
  if (c.size() < 3 || c[1] < 1 || c[1] > 2 || c[2] >= sizeof list_modes)
    return refuse(c, "wrong parameters");
  const uint8_t type = c[2];
  registers_[tx_mode] = registers_[rx_mode] = list_modes[type];
  target_listed_ = false;
  if (type == 0x01) {
    bytes polling;
    polling.reserve(c.size() - 2);
    polling.push_back(static_cast<uint8_t>(c.size() - 2));
    polling.insert(polling.end(), c.begin() + 3, c.end());
    if (auto answer = card_.exchange(polling)) {
      target_listed_ = true;
      bytes targets = {InListPassiveTarget + 1, 0x01, 0x01};
      targets.insert(targets.end(), answer->begin(), answer->end());
      return respond(targets);
    }
  }
  if (passive_activation_retries_ == 0xFF) return {pn532_reply::none, {}};
  return respond({InListPassiveTarget + 1, 0x00});
}

bool pn532_chip::felica_212_framing() const {
  auto r = registers_.find(tx_mode);
  return r != registers_.end() && (r->second & 0x73) == 0x12;
}

// Tg, then the data for the listed target, which is passed on as it is: for
// FeliCa a whole frame with its length byte.
pn532_reply pn532_chip::in_data_exchange(const bytes &c) {
  if (c.size() < 2) return refuse(c, "wrong parameters");
  if (!target_listed_ || c[1] != 0x01)
    return respond({InDataExchange + 1, status_bad_context});
  auto answer = card_.exchange(bytes(c.begin() + 2, c.end()));
  if (!answer) return respond({InDataExchange + 1, status_timeout});
  bytes data = {InDataExchange + 1, status_ok};
  data.insert(data.end(), answer->begin(), answer->end());
  return respond(data);
}

// The data goes out as it is with the current framing; only FeliCa at 212
// kbps reaches the card.  With no data the chip only listens.
pn532_reply pn532_chip::in_communicate_thru(const bytes &c) {
  std::optional<bytes> answer;
  if (c.size() > 1 && felica_212_framing())
    answer = card_.exchange(bytes(c.begin() + 1, c.end()));
  if (!answer) return respond({InCommunicateThru + 1, status_timeout});
  bytes data = {InCommunicateThru + 1, status_ok};
  data.insert(data.end(), answer->begin(), answer->end());
  return respond(data);
}
