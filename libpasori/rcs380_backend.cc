// SPDX-License-Identifier: MIT
// Sony's RC-S380 (PaSoRi, USB IDs 054c:06c1 and 054c:06c3) through
// libusb-1.0: named "rcs380_usb" for the first one found, or
// "rcs380_usb:BUS:DEVICE" as lsusb shows them.  This file is the USB
// transport; port100_session.cc speaks the reader's own protocol over it.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include <libusb.h>

#include "backend.h"
#include "port100_session.h"
#include "reader_name.h"
#include "trace.h"

namespace {

constexpr const char *driver = "rcs380_usb";
constexpr uint16_t sony = 0x054C;
constexpr uint16_t rcs380_s = 0x06C1;
constexpr uint16_t rcs380_p = 0x06C3;
constexpr int interface_number = 0;

struct rcs380_reader {
  libusb_context *context;
  libusb_device_handle *handle;
  uint8_t in_endpoint;
  uint8_t out_endpoint;
  bool claimed;
  bool detached;  // the kernel's driver was taken off the interface
  port100_session session;
  pasori_trace *trace;  // every frame both ways, when asked for; not owned
  bool told_gone;       // a wait has said that the reader went away
};

// Which reader a name asks for: any, or the one at BUS and ADDRESS.
struct wanted {
  bool any;
  int bus;
  int address;
};

bool is_rcs380(libusb_device *device) {
  libusb_device_descriptor d;
  return libusb_get_device_descriptor(device, &d) == 0 && d.idVendor == sony &&
         (d.idProduct == rcs380_s || d.idProduct == rcs380_p);
}

// A decimal number of 1 to 3 digits from 0 to MAX, up to END; advances TEXT.
bool number(const char *&text, char end, int max, int *value) {
  int n = 0;
  int digits = 0;
  while (*text >= '0' && *text <= '9' && digits < 3) {
    n = n * 10 + (*text++ - '0');
    ++digits;
  }
  if (digits == 0 || *text != end || n > max) return false;
  if (*text) ++text;
  *value = n;
  return true;
}

// "rcs380_usb", "rcs380_usb:" or "rcs380_usb:BUS:DEVICE".
bool parse(const char *name, wanted *w) {
  const char *rest = name + std::strlen(driver);
  *w = {true, 0, 0};
  if (*rest == '\0' || (rest[0] == ':' && rest[1] == '\0')) return true;
  ++rest;
  w->any = false;
  return number(rest, ':', 255, &w->bus) &&
         number(rest, '\0', 127, &w->address);
}

std::string label_of(libusb_device *device) {
  char label[32];
  std::snprintf(label, sizeof label, "%s:%03d:%03d", driver,
                libusb_get_bus_number(device),
                libusb_get_device_address(device));
  return label;
}

port100_io from_libusb(int error) {
  switch (error) {
    case 0:
      return port100_io::ok;
    case LIBUSB_ERROR_TIMEOUT:
      return port100_io::timeout;
    case LIBUSB_ERROR_NO_DEVICE:
      return port100_io::gone;
    default:
      return port100_io::failed;
  }
}

// A failed libusb call, by its name and libusb's name for the error.
void trace_libusb(const rcs380_reader &r, const char *call, int error) {
  std::string line = std::string(call) + ": " + libusb_error_name(error);
  trace_failure(r.trace, line.c_str());
}

// One bulk transfer on ENDPOINT, written to the trace: what was sent, or
// what came, or the failure.
int bulk(rcs380_reader &r, uint8_t endpoint, uint8_t *data, int size, int *done,
         unsigned timeout_ms) {
  bool out = !(endpoint & LIBUSB_ENDPOINT_IN);
  if (out) trace_sent(r.trace, data, static_cast<size_t>(size));
  int error =
      libusb_bulk_transfer(r.handle, endpoint, data, size, done, timeout_ms);
  if (error != 0)
    trace_libusb(r, "libusb_bulk_transfer", error);
  else if (!out)
    trace_received(r.trace, data, static_cast<size_t>(*done));
  return error;
}

port100_io send(void *context, const uint8_t *data, size_t size,
                unsigned timeout_ms) {
  auto &r = *static_cast<rcs380_reader *>(context);
  int done = 0;
  int error = bulk(r, r.out_endpoint, const_cast<uint8_t *>(data),
                   static_cast<int>(size), &done, timeout_ms);
  if (error == 0 && static_cast<size_t>(done) != size) {
    trace_failure(r.trace, "libusb_bulk_transfer: sent in part");
    return port100_io::failed;
  }
  return from_libusb(error);
}

port100_io receive(void *context, uint8_t *data, size_t capacity, size_t *size,
                   unsigned timeout_ms) {
  auto &r = *static_cast<rcs380_reader *>(context);
  int done = 0;
  int error = bulk(r, r.in_endpoint, data, static_cast<int>(capacity), &done,
                   timeout_ms);
  *size = error == 0 ? static_cast<size_t>(done) : 0;
  return from_libusb(error);
}

void release(rcs380_reader *r) {
  if (r->handle) {
    if (r->claimed) libusb_release_interface(r->handle, interface_number);
    if (r->detached && !r->session.gone)
      libusb_attach_kernel_driver(r->handle, interface_number);
    libusb_close(r->handle);
  }
  if (r->context) libusb_exit(r->context);
  delete r;
}

// The bulk endpoints of interface 0, from the active configuration.
bool find_endpoints(libusb_device *device, rcs380_reader *r) {
  libusb_config_descriptor *config = nullptr;
  if (libusb_get_active_config_descriptor(device, &config) != 0) return false;
  bool in = false;
  bool out = false;
  for (int i = 0; i < config->bNumInterfaces; ++i) {
    const libusb_interface &interface = config->interface[i];
    if (interface.num_altsetting < 1) continue;
    const libusb_interface_descriptor &setting = interface.altsetting[0];
    if (setting.bInterfaceNumber != interface_number) continue;
    for (int e = 0; e < setting.bNumEndpoints; ++e) {
      const libusb_endpoint_descriptor &ep = setting.endpoint[e];
      if ((ep.bmAttributes & 0x03) != LIBUSB_TRANSFER_TYPE_BULK) continue;
      if ((ep.bEndpointAddress & LIBUSB_ENDPOINT_IN) && !in) {
        r->in_endpoint = ep.bEndpointAddress;
        in = true;
      } else if (!(ep.bEndpointAddress & LIBUSB_ENDPOINT_IN) && !out) {
        r->out_endpoint = ep.bEndpointAddress;
        out = true;
      }
    }
  }
  libusb_free_config_descriptor(config);
  return in && out;
}

const char *open_failure(int error) {
  switch (error) {
    case LIBUSB_ERROR_ACCESS:
#ifdef __FreeBSD__
      return "no permission to use it: give your group its /dev/usb node "
             "with a devfs.rules or devd rule (see suica-history(1)), then "
             "plug the reader in again";
#else
      return "no permission to use it: the udev rule 70-pasori.rules "
             "(package libpasori1, or packaging/70-pasori.rules in "
             "/lib/udev/rules.d) gives it to the user at the seat and the "
             "plugdev group (sudo adduser \"$USER\" plugdev, then log in "
             "again); then plug the reader in again";
#endif
    case LIBUSB_ERROR_BUSY:
      return "another program holds it";
    case LIBUSB_ERROR_NO_DEVICE:
      return "it was unplugged";
    default:
      return libusb_strerror(error);
  }
}

// The owner of a reader until it is handed over, opened, to pasori.cc.
struct releaser {
  void operator()(rcs380_reader *r) const { release(r); }
};
using reader_owner = std::unique_ptr<rcs380_reader, releaser>;

// Opens DEVICE for R and readies it; or says why not in one line starting
// with the device's name and SUFFIX.  Gives whether it did.
bool open_device(rcs380_reader *r, libusb_device *device, const char *suffix) {
  std::string label = label_of(device) + suffix;
  const char *call = "libusb_open";
  int error = libusb_open(device, &r->handle);
  if (error == 0 && !find_endpoints(device, r)) {
    pasori_warn("%s: cannot open the reader: no bulk endpoints on interface 0",
                label.c_str());
    return false;
  }
  // The kernel's port100 NFC driver takes the reader when it is loaded.
  if (error == 0 &&
      libusb_kernel_driver_active(r->handle, interface_number) == 1) {
    call = "libusb_detach_kernel_driver";
    error = libusb_detach_kernel_driver(r->handle, interface_number);
    r->detached = error == 0;
  }
  if (error == 0) {
    call = "libusb_claim_interface";
    error = libusb_claim_interface(r->handle, interface_number);
    r->claimed = error == 0;
  }
  if (error != 0) {
    trace_libusb(*r, call, error);
    pasori_warn("%s: cannot open the reader: %s", label.c_str(),
                open_failure(error));
    return false;
  }
  port100_status status =
      port100_start(r->session, port100_transport{r, send, receive});
  if (status != port100_status::ok) {
    pasori_warn("%s: cannot open the reader: %s", label.c_str(),
                port100_status_text(status));
    return false;
  }
  return true;
}

// A reader with a libusb context of its own, tracing to TRACE, or null when
// there is none: no memory, or no USB to look at.
reader_owner start(pasori_trace *trace) {
  reader_owner r(new (std::nothrow) rcs380_reader{});
  if (!r) return nullptr;
  r->trace = trace;
  int error = libusb_init(&r->context);
  if (error != 0) {
    trace_libusb(*r, "libusb_init", error);
    r->context = nullptr;
    return nullptr;
  }
  return r;
}

// Finds the RC-S380 that W asks for and opens it.  FOUND tells whether one
// was there; when none was, writes nothing and returns null.
void *find(const wanted &w, bool *found, const char *suffix,
           pasori_trace *trace) {
  reader_owner r = start(trace);
  if (!r) return nullptr;
  libusb_device **list = nullptr;
  ssize_t count = libusb_get_device_list(r->context, &list);
  libusb_device *chosen = nullptr;
  for (ssize_t i = 0; i < count && !chosen; ++i) {
    libusb_device *d = list[i];
    if (is_rcs380(d) && (w.any || (libusb_get_bus_number(d) == w.bus &&
                                   libusb_get_device_address(d) == w.address)))
      chosen = libusb_ref_device(d);
  }
  if (count >= 0) libusb_free_device_list(list, 1);
  if (!chosen) return nullptr;
  *found = true;
  trace_note(trace, "found the reader at %s", label_of(chosen).c_str());
  bool opened = open_device(r.get(), chosen, suffix);
  libusb_unref_device(chosen);
  return opened ? r.release() : nullptr;
}

bool claims(const char *name) { return reader_name_has_driver(name, driver); }

void *open(const char *name, pasori_trace *trace) {
  wanted w;
  if (!parse(name, &w)) {
    pasori_warn(
        "%s: not a reader name: use %s for the first Sony RC-S380 on USB, or "
        "%s:BUS:DEVICE as lsusb shows them, e.g. %s:001:005",
        name, driver, driver, driver);
    return nullptr;
  }
  bool found = false;
  void *opened = find(w, &found, "", trace);
  if (!found) {
    if (w.any)
      pasori_warn("%s: no Sony RC-S380 found on USB", name);
    else
      pasori_warn("%s: no Sony RC-S380 at bus %03d device %03d on USB", name,
                  w.bus, w.address);
  }
  return opened;
}

int init(void *state) {
  auto &r = *static_cast<rcs380_reader *>(state);
  return port100_setup_rf(r.session) == port100_status::ok ? 0 : -1;
}

void close(void *state) {
  auto *r = static_cast<rcs380_reader *>(state);
  port100_stop(r->session);
  release(r);
}

// The reader's InCommRF carries a Polling as it carries any other frame.
felica_status exchange(void *state, const felica_frame &command,
                       uint32_t wait_us, felica_frame *answer) {
  auto &r = *static_cast<rcs380_reader *>(state);
  return port100_exchange(r.session, command, wait_us, answer);
}

// A wait polls the reader at an interval; a reader unplugged ends it.
int failure(void *state) {
  auto &r = *static_cast<rcs380_reader *>(state);
  if (!r.session.gone) return 0;
  if (!r.told_gone) pasori_warn("the RC-S380 has gone away (unplugged?)");
  r.told_gone = true;
  return ENODEV;
}

}  // namespace

void *rcs380_find(bool *found, pasori_trace *trace) {
  return find(wanted{true, 0, 0}, found, " (found on USB)", trace);
}

const pasori_backend rcs380_backend = {
    .name = "rcs380",
    .claims = claims,
    .open = open,
    .init = init,
    .close = close,
    // The Port-100 chip carries a Polling as any other frame.
    .poll = exchange,
    .exchange = exchange,
    .failure = failure,
};

void rcs380_list(reader_names *names) {
  libusb_context *context = nullptr;
  if (libusb_init(&context) != 0) return;
  libusb_device **list = nullptr;
  ssize_t count = libusb_get_device_list(context, &list);
  for (ssize_t i = 0; i < count; ++i)
    if (is_rcs380(list[i])) names->push_back(label_of(list[i]));
  if (count >= 0) libusb_free_device_list(list, 1);
  libusb_exit(context);
}
