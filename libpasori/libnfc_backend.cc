// SPDX-License-Identifier: MIT
// Real readers through libnfc: the PN53x family (PN531, PN532, PN533 and the
// readers built on them, such as Sony's RC-S360 and ACS's ACR122U) over USB,
// UART, SPI or I2C, named by libnfc connection strings such as
// "pn532_uart:/dev/ttyUSB0", or libnfc's default device when no name is given.
//
// The card is polled with the reader's own passive target listing, then read
// with raw FeliCa frames passed straight through the reader, each exchange
// bounded by a time-out drawn from the card's PMm.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include <nfc/nfc.h>

#include "backend.h"
#include "felica_frame.h"
#include "reader_name.h"
#include "trace.h"

namespace {

// The reader's own way to and from the host (USB, or a serial line at
// 115200 baud) and its own work, on top of the card's answer time: a few
// milliseconds in practice, allowed generously.
constexpr int round_trip_ms = 50;

// How long closing waits on each command to a reader that has stopped
// answering, rather than libnfc's 350 ms.
constexpr int unanswered_close_wait_ms = 100;

struct libnfc_reader {
  nfc_context *context;
  nfc_device *device;
  char connstring[NFC_BUFSIZE_CONNSTRING];
  int chip_wait_ms;  // the chip's wait for a card as last set; 0 before that
  bool unanswered;   // the reader itself left an exchange unanswered
  bool lost;         // a Polling found the reader gone
  bool told_lost;    // a wait has said so
};

// Whether NAME has the shape of a connection string: a driver name of
// lower-case letters, digits and underscores, alone or followed by ':' and
// the driver's parameters.
bool looks_like_connstring(const char *name) {
  const char *c = name;
  while ((*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9') || *c == '_') ++c;
  return c != name && (*c == '\0' || *c == ':');
}

// The drivers of libnfc 1.8, and "usb" for any of its USB drivers: a name
// with another driver is no reader's, and is told so rather than handed to
// libnfc, which could only say that nothing answered.
bool known_driver(const char *name) {
  static const char *const drivers[] = {
      "usb",       "pn53x_usb", "acr122_usb", "acr122_pcsc",
      "acr122s",   "arygon",    "pn532_uart", "pn532_spi",
      "pn532_i2c", "pn71xx",    "pcsc",
  };
  for (const char *driver : drivers)
    if (reader_name_has_driver(name, driver)) return true;
  return false;
}

// Connection strings of libnfc's drivers.  Names of existing files, and
// names that other backends own, never come here.
bool claims(const char *name) {
  return looks_like_connstring(name) && known_driver(name);
}

// libnfc writes its log to standard error, at its "error" level unless told
// otherwise.  The library says itself in one line why a reader cannot be
// used, so libnfc's log stays off unless LIBNFC_LOG_LEVEL asks for it.
void quiet_libnfc_log() {
  if (!std::getenv("LIBNFC_LOG_LEVEL")) setenv("LIBNFC_LOG_LEVEL", "0", 1);
}

// Why nfc_open failed on CONNSTRING, as far as can be told.  libnfc gives
// no reason.  A USB driver tries every device it may open and gives up
// silently; a device node that could not be opened leaves ERROR behind.
const char *open_failure(const char *connstring, int error) {
  size_t driver = std::strcspn(connstring, ":");
  if ((driver == 3 && std::strncmp(connstring, "usb", 3) == 0) ||
      (driver > 4 && std::strncmp(connstring + driver - 4, "_usb", 4) == 0))
#ifdef __FreeBSD__
    return "none found on USB, or no permission to use it (a devfs.rules or "
           "devd rule gives it to a group: see suica-history(1))";
#else
    return "none found on USB, or no permission to use it (libnfc6's udev "
           "rule 93-pn53x.rules gives these readers to the plugdev group: "
           "sudo adduser \"$USER\" plugdev, then log in again)";
#endif
  switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return "no such device";
    case EACCES:
    case EPERM:
    case EBUSY:
    case ENOTTY:
      return std::strerror(error);
    default:
      return "no reader answered, or libnfc has no such driver";
  }
}

void release(libnfc_reader *reader) {
  if (reader->device) {
    // Closing puts the reader to rest with a few commands, each waited on.
    if (reader->unanswered)
      nfc_device_set_property_int(reader->device, NP_TIMEOUT_COMMAND,
                                  unanswered_close_wait_ms);
    nfc_close(reader->device);
  }
  if (reader->context) nfc_exit(reader->context);
  delete reader;
}

// The owner of a reader until it is handed over, opened, to pasori.cc.
struct releaser {
  void operator()(libnfc_reader *reader) const { release(reader); }
};
using reader_owner = std::unique_ptr<libnfc_reader, releaser>;

// A reader with a libnfc context of its own, or null after saying why.
reader_owner start() {
  reader_owner reader(new (std::nothrow) libnfc_reader{});
  if (!reader) {
    pasori_warn("out of memory");
    return nullptr;
  }
  quiet_libnfc_log();
  nfc_init(&reader->context);
  if (!reader->context) {
    pasori_warn("libnfc cannot start: out of memory");
    return nullptr;
  }
  return reader;
}

// Opens the device of READER's connection string and readies it for one
// Polling per call; LABEL follows the connection string in the line that
// says why it cannot be opened.  Gives whether it did.
bool open_device(libnfc_reader &reader, const char *label) {
  errno = 0;
  reader.device = nfc_open(reader.context, reader.connstring);
  if (!reader.device) {
    pasori_warn("%s%s: cannot open the reader: %s", reader.connstring, label,
                open_failure(reader.connstring, errno));
    return false;
  }
  // One Polling per call, with no retrying until a card comes; raw frames
  // through InCommunicateThru, which every PN53x variant takes.
  if (nfc_initiator_init(reader.device) < 0 ||
      nfc_device_set_property_bool(reader.device, NP_INFINITE_SELECT, false) <
          0 ||
      nfc_device_set_property_bool(reader.device, NP_EASY_FRAMING, false) < 0) {
    pasori_warn("%s%s: the reader does not take the settings: %s",
                reader.connstring, label, nfc_strerror(reader.device));
    return false;
  }
  return true;
}

// libnfc talks to the reader itself and keeps its own log: the trace says
// how to have it.
void note_libnfc_log(pasori_trace *trace) {
  trace_note(trace,
             "libnfc drives this reader and logs its frames itself: run again "
             "with LIBNFC_LOG_LEVEL=3 for libnfc's own log on standard error");
}

void *open(const char *name, pasori_trace *trace) {
  note_libnfc_log(trace);
  if (std::strlen(name) >= NFC_BUFSIZE_CONNSTRING) {
    pasori_warn(
        "connection string too long for libnfc (%zu bytes, at most %d): %s",
        std::strlen(name), NFC_BUFSIZE_CONNSTRING - 1, name);
    return nullptr;
  }
  reader_owner reader = start();
  if (!reader) return nullptr;
  std::snprintf(reader->connstring, sizeof reader->connstring, "%s", name);
  return open_device(*reader, "") ? reader.release() : nullptr;
}

// A reader whose context lists devices with libnfc's scan of the buses on
// or off as SCAN says.  libnfc reads LIBNFC_AUTO_SCAN when its context
// starts, so it is set for that moment only; with the scan off, libnfc lists
// just the devices of LIBNFC_DEFAULT_DEVICE and its configuration.
reader_owner start_listing(bool scan) {
  const char *was = std::getenv("LIBNFC_AUTO_SCAN");
  std::string saved = was ? was : "";
  if (!scan) setenv("LIBNFC_AUTO_SCAN", "false", 1);
  reader_owner reader = start();
  if (!scan) {
    if (was)
      setenv("LIBNFC_AUTO_SCAN", saved.c_str(), 1);
    else
      unsetenv("LIBNFC_AUTO_SCAN");
  }
  return reader;
}

// The first device that libnfc lists, with its scan on or off as SCAN says.
void *find(bool *found, bool scan, const char *label) {
  reader_owner reader = start_listing(scan);
  if (!reader) {
    *found = true;
    return nullptr;
  }
  if (nfc_list_devices(reader->context, &reader->connstring, 1) != 1 ||
      !reader->connstring[0])
    return nullptr;
  *found = true;
  return open_device(*reader, label) ? reader.release() : nullptr;
}

// Everything was set up by open.
int init(void *) { return 0; }

void close(void *state) { release(static_cast<libnfc_reader *>(state)); }

// How a failed exchange with the card ended, by libnfc's error.  libnfc's
// PN53x code reports the chip's own time-out, CRC, parity and framing
// errors as NFC_ERFTRANS, and the host's wait running out as NFC_ETIMEOUT:
// both are the air, worth another try.  A chip that would not take the
// command (NFC_EINVARG, NFC_ECHIP, ...) refused it; a reader that cannot be
// reached any more (NFC_EIO, NFC_ENOTSUCHDEV, NFC_EOPABORTED) or a target
// released is gone.
felica_status from_libnfc(int error) {
  switch (error) {
    case NFC_ETIMEOUT:
    case NFC_ERFTRANS:
      return felica_status::no_answer;
    case NFC_EIO:
    case NFC_ENOTSUCHDEV:
    case NFC_EOPABORTED:
    case NFC_ETGRELEASED:
      return felica_status::gone;
    default:
      return felica_status::reader_refused;
  }
}

// The reader lists the card itself and hands over the fields of its
// Polling answer (libnfc's nfc_felica_info): put back as the card sent them.
felica_status poll(void *state, const felica_frame &polling, uint32_t,
                   felica_frame *answer) {
  auto &r = *static_cast<libnfc_reader *>(state);
  const nfc_modulation felica_212 = {NMT_FELICA, NBR_212};
  nfc_target target{};
  // The Polling goes without its length byte.
  int found = nfc_initiator_select_passive_target(
      r.device, felica_212, polling.bytes + 1, polling.size - 1, &target);
  if (found < 0) {
    r.lost = from_libnfc(found) == felica_status::gone;
    return from_libnfc(found);
  }
  if (found == 0 || target.nm.nmt != NMT_FELICA)
    return felica_status::no_answer;
  const nfc_felica_info &card = target.nti.nfi;
  answer->size = 0;
  answer->bytes[answer->size++] = static_cast<uint8_t>(card.szLen);
  answer->bytes[answer->size++] = card.btResCode;
  for (const auto &field : {card.abtId, card.abtPad})
    for (size_t i = 0; i < 8; ++i) answer->bytes[answer->size++] = field[i];
  if (card.szLen > answer->size)
    for (uint8_t byte : card.abtSysCode) answer->bytes[answer->size++] = byte;
  return felica_status::ok;
}

felica_status exchange(void *state, const felica_frame &command,
                       uint32_t wait_us, felica_frame *answer) {
  auto &r = *static_cast<libnfc_reader *>(state);
  // The chip's wait for the card in whole milliseconds, which libnfc
  // rounds down to one of its steps, 100 us times a power of two, losing up
  // to half of it: the FeliCa layer's wait, twice the card's longest, keeps
  // it at least that long.  Set once per card: a reader that does not take
  // it keeps its own wait (about 50 ms), and the host's time-out, the
  // chip's wait and the round trip, bounds the exchange all the same.
  int chip_ms = static_cast<int>((wait_us + 999) / 1000);
  if (chip_ms != r.chip_wait_ms) {
    nfc_device_set_property_int(r.device, NP_TIMEOUT_COM, chip_ms);
    r.chip_wait_ms = chip_ms;
  }
  int size = nfc_initiator_transceive_bytes(
      r.device, command.bytes, command.size, answer->bytes,
      sizeof answer->bytes, chip_ms + round_trip_ms);
  if (size < 0) {
    if (size == NFC_ETIMEOUT) r.unanswered = true;
    return from_libnfc(size);
  }
  answer->size = static_cast<size_t>(size);
  return felica_status::ok;
}

// A wait polls the reader at an interval; a reader gone ends it.
int failure(void *state) {
  auto &r = *static_cast<libnfc_reader *>(state);
  if (!r.lost) return 0;
  if (!r.told_lost)
    pasori_warn("%s: the reader has gone away (unplugged?)", r.connstring);
  r.told_lost = true;
  return ENODEV;
}

}  // namespace

void *libnfc_find_configured(bool *found, pasori_trace *trace) {
  void *opened = find(found, false, " (libnfc's default device)");
  if (*found) note_libnfc_log(trace);
  return opened;
}

void *libnfc_find_usb(bool *found, pasori_trace *trace) {
  void *opened = find(found, true, " (found by libnfc)");
  if (*found) note_libnfc_log(trace);
  return opened;
}

const pasori_backend libnfc_backend = {
    .name = "libnfc",
    .claims = claims,
    .open = open,
    .init = init,
    .close = close,
    .poll = poll,
    .exchange = exchange,
    .failure = failure,
};

namespace {

void list(bool scan, reader_names *names) {
  reader_owner reader = start_listing(scan);
  if (!reader) return;
  // More PN53x readers than this on one machine are not listed.
  constexpr size_t most = 16;
  nfc_connstring found[most];
  size_t count = nfc_list_devices(reader->context, found, most);
  for (size_t i = 0; i < count && i < most; ++i)
    if (found[i][0]) names->emplace_back(found[i]);
}

}  // namespace

void libnfc_list_configured(reader_names *names) { list(false, names); }

void libnfc_list_usb(reader_names *names) { list(true, names); }
