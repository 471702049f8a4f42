// SPDX-License-Identifier: MIT
#include "rcs380_usb_emulator.h"

// <sys/ioctl.h> first: <linux/usbdevice_fs.h> builds on its macros.
#include <sys/ioctl.h>

#include <linux/usbdevice_fs.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <umockdev.h>
#include <unistd.h>

#include "felica_card.h"
#include "rcs380_model.h"

namespace {

constexpr const char *preload_library = "libumockdev-preload.so.0";

// The descriptors file of sysfs: the device descriptor, then the one
// configuration with interface 0 and its two bulk endpoints of 64 bytes.
bytes descriptors(uint16_t product, uint8_t in_endpoint, uint8_t out_endpoint) {
  return {
      // device: USB 2.0, class in the interface, EP0 of 64 bytes,
      // 054c:PRODUCT, release 1.11, strings 1 2 3, one configuration
      0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, 0x4C, 0x05,
      static_cast<uint8_t>(product & 0xFF), static_cast<uint8_t>(product >> 8),
      0x11, 0x01, 0x01, 0x02, 0x03, 0x01,
      // configuration 1: 32 bytes in all, one interface, bus powered, 500 mA
      0x09, 0x02, 0x20, 0x00, 0x01, 0x01, 0x00, 0x80, 0xFA,
      // interface 0: two endpoints, vendor-specific
      0x09, 0x04, 0x00, 0x00, 0x02, 0xFF, 0xFF, 0xFF, 0x00,
      // the bulk endpoints
      0x07, 0x05, out_endpoint, 0x02, 0x40, 0x00, 0x00, 0x07, 0x05, in_endpoint,
      0x02, 0x40, 0x00, 0x00};
}

// One URB that the host submitted and has not reaped yet.
struct urb {
  UMockdevIoctlData *data;    // the usbdevfs_urb, ours until reaped
  UMockdevIoctlData *buffer;  // its buffer; null for a zero-length transfer
};

template <typename T>
void put(UMockdevIoctlData *data, size_t offset, T value) {
  umockdev_ioctl_data_update(data, offset, reinterpret_cast<guint8 *>(&value),
                             sizeof value);
}

const usbdevfs_urb &fields(const urb &u) {
  return *reinterpret_cast<const usbdevfs_urb *>(u.data->data);
}

}  // namespace

struct rcs380_usb_emulator::state {
  state(const rcs380_usb_options &o, const image_card &image)
      : options(o), model(image, faults), driver_bound(o.port100_driver) {
    model.set_mute(o.mute);
    model.card().lose_answer(o.lost_answer);
    model.card().corrupt_answer(o.corrupt_answer);
    if (o.leftover) model.leave_answer_of_killed_run();
  }
  ~state();
  void create();
  static gboolean on_ioctl(UMockdevIoctlBase *, UMockdevIoctlClient *client,
                           gpointer self);
  void handle(UMockdevIoctlClient *client);
  void submit(UMockdevIoctlClient *client, UMockdevIoctlData *data);
  void reap(UMockdevIoctlClient *client, UMockdevIoctlData *data);
  void discard(UMockdevIoctlClient *client, UMockdevIoctlData *arg);
  void claim(UMockdevIoctlClient *client, UMockdevIoctlData *data, bool take);
  void get_driver(UMockdevIoctlClient *client, UMockdevIoctlData *data);
  void driver_ioctl(UMockdevIoctlClient *client, UMockdevIoctlData *data);
  void fill_in_urbs();
  void finish(urb u, int status, int actual_length);
  void unplug();

  const rcs380_usb_options options;
  UMockdevTestbed *testbed = nullptr;
  UMockdevIoctlBase *handler = nullptr;
  std::string root;
  std::string devnode;

  bool unplug_asked = false;  // by unplug(), under the mutex
  mutable std::mutex mutex;   // guards what follows: umockdev's thread
  std::vector<std::string> faults;
  rcs380_model model;
  std::deque<urb> in_urbs;   // IN transfers waiting for the reader
  std::deque<urb> reapable;  // done, for the host to reap
  bool gone = false;
  bool claimed = false;
  bool driver_bound = false;  // the kernel's port100 driver has interface 0
};

rcs380_usb_emulator::state::~state() {
  if (testbed && handler)
    umockdev_testbed_detach_ioctl(testbed, devnode.c_str(), nullptr);
  for (std::deque<urb> *q : {&in_urbs, &reapable})
    for (urb &u : *q) {
      g_object_unref(u.data);
      if (u.buffer) g_object_unref(u.buffer);
    }
  if (handler) g_object_unref(handler);
  if (testbed) g_object_unref(testbed);
}

void rcs380_usb_emulator::state::create() {
  testbed = umockdev_testbed_new();
  if (!testbed)
    throw std::runtime_error("rcs380 emulator: no umockdev testbed");
  gchar *dir = umockdev_testbed_get_root_dir(testbed);
  root = dir;
  g_free(dir);

  char node[32];
  std::snprintf(node, sizeof node, "bus/usb/%03d/%03d", options.bus,
                options.address);
  devnode = std::string("/dev/") + node;
  char product[8];
  std::snprintf(product, sizeof product, "%04x", options.product);
  std::string bus = std::to_string(options.bus);
  std::string address = std::to_string(options.address);
  std::string d = hex(
      descriptors(options.product, options.in_endpoint, options.out_endpoint));
  d.erase(std::remove(d.begin(), d.end(), ' '), d.end());
  // umockdev's description of a device: its sysfs path, device node (a
  // plain file here), udev properties, attributes and binary attributes.
  // Attribute values end in a newline, as the kernel writes them.
  std::string description = "P: /devices/pci0000:00/usb" + bus + "/" + bus +
                            "-1\n" + "N: " + node + "\n" +
                            "E: DEVNAME=" + devnode + "\n" +
                            "E: DEVTYPE=usb_device\n"
                            "E: SUBSYSTEM=usb\n"
                            "E: BUSNUM=" +
                            std::string(node + 8, 3) + "\n" +
                            "E: DEVNUM=" + std::string(node + 12, 3) + "\n" +
                            "E: ID_VENDOR_ID=054c\n"
                            "E: ID_MODEL_ID=" +
                            product + "\n" +
                            "A: idVendor=054c\\n\n"
                            "A: idProduct=" +
                            product + "\\n\n" + "A: busnum=" + bus + "\\n\n" +
                            "A: devnum=" + address + "\\n\n" +
                            "A: speed=12\\n\n"
                            "A: bConfigurationValue=1\\n\n"
                            "A: bNumConfigurations=1\\n\n"
                            "A: manufacturer=SONY\\n\n"
                            "A: product=RC-S380\\n\n"
                            "H: descriptors=" +
                            d + "\n";
  GError *error = nullptr;
  if (!umockdev_testbed_add_from_string(testbed, description.c_str(), &error)) {
    std::string why = error ? error->message : "unknown";
    g_clear_error(&error);
    throw std::runtime_error("rcs380 emulator: cannot add the device: " + why);
  }

  handler = umockdev_ioctl_base_new();
  g_signal_connect(handler, "handle-ioctl", G_CALLBACK(on_ioctl), this);
  if (!umockdev_testbed_attach_ioctl(testbed, devnode.c_str(), handler,
                                     &error)) {
    std::string why = error ? error->message : "unknown";
    g_clear_error(&error);
    throw std::runtime_error("rcs380 emulator: cannot attach to " + devnode +
                             ": " + why);
  }
  if (options.no_permission) chmod((root + devnode).c_str(), 0);
}

gboolean rcs380_usb_emulator::state::on_ioctl(UMockdevIoctlBase *,
                                              UMockdevIoctlClient *client,
                                              gpointer self) {
  static_cast<state *>(self)->handle(client);
  return TRUE;
}

void rcs380_usb_emulator::state::handle(UMockdevIoctlClient *client) {
  std::lock_guard<std::mutex> lock(mutex);
  gulong request = umockdev_ioctl_client_get_request(client);
  UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
  size_t size = _IOC_SIZE(request);
  UMockdevIoctlData *data = nullptr;
  if (size > 0) {
    GError *error = nullptr;
    data = umockdev_ioctl_data_resolve(arg, 0, size, &error);
    if (!data) {
      g_clear_error(&error);
      umockdev_ioctl_client_complete(client, -1, EFAULT);
      return;
    }
  }
  switch (request) {
    case USBDEVFS_GET_CAPABILITIES:
      put<uint32_t>(data, 0,
                    USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                        USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                        USBDEVFS_CAP_REAP_AFTER_DISCONNECT);
      umockdev_ioctl_client_complete(client, 0, 0);
      break;
    case USBDEVFS_GETDRIVER:
      get_driver(client, data);
      break;
    case USBDEVFS_IOCTL:
      driver_ioctl(client, data);
      break;
    case USBDEVFS_CLAIMINTERFACE:
      claim(client, data, true);
      break;
    case USBDEVFS_RELEASEINTERFACE:
      claim(client, data, false);
      break;
    case USBDEVFS_DISCONNECT_CLAIM:
      // What libusb's automatic detach sends: claims unless held.
      claim(client, data, true);
      break;
    case USBDEVFS_SETINTERFACE:
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_RESETEP:
    case USBDEVFS_RESET:
      umockdev_ioctl_client_complete(client, gone ? -1 : 0, gone ? ENODEV : 0);
      break;
    case USBDEVFS_SUBMITURB:
      submit(client, data);
      break;
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY:
      reap(client, data);
      break;
    case USBDEVFS_DISCARDURB:
      discard(client, arg);
      break;
    default:
      faults.push_back("usbfs request " + std::to_string(request) +
                       " not emulated");
      umockdev_ioctl_client_complete(client, -1, ENOTTY);
  }
  // umockdev keeps what it needs to write back to the client.
  if (data) g_object_unref(data);
}

void rcs380_usb_emulator::state::claim(UMockdevIoctlClient *client,
                                       UMockdevIoctlData *data, bool take) {
  unsigned interface = *reinterpret_cast<const unsigned *>(data->data);
  int error = 0;
  if (gone)
    error = ENODEV;
  else if (interface != 0)
    error = EINVAL;
  else if (take && (options.held || driver_bound))
    error = EBUSY;
  else
    claimed = take;
  umockdev_ioctl_client_complete(client, error ? -1 : 0, error);
}

// Which kernel driver has the interface, if any.
void rcs380_usb_emulator::state::get_driver(UMockdevIoctlClient *client,
                                            UMockdevIoctlData *data) {
  if (gone || !driver_bound) {
    umockdev_ioctl_client_complete(client, -1, gone ? ENODEV : ENODATA);
    return;
  }
  const char name[] = "port100";
  umockdev_ioctl_data_update(
      data, offsetof(usbdevfs_getdriver, driver),
      reinterpret_cast<guint8 *>(const_cast<char *>(name)), sizeof name);
  umockdev_ioctl_client_complete(client, 0, 0);
}

// Taking the kernel's driver off the interface and giving it back.
void rcs380_usb_emulator::state::driver_ioctl(UMockdevIoctlClient *client,
                                              UMockdevIoctlData *data) {
  const auto &request = *reinterpret_cast<const usbdevfs_ioctl *>(data->data);
  int error = 0;
  if (gone)
    error = ENODEV;
  else if (request.ifno != 0)
    error = EINVAL;
  else if (request.ioctl_code == USBDEVFS_DISCONNECT && driver_bound)
    driver_bound = false;
  else if (request.ioctl_code == USBDEVFS_CONNECT && !driver_bound && !claimed)
    driver_bound = true;
  else
    error = request.ioctl_code == USBDEVFS_DISCONNECT ? ENODATA : EBUSY;
  umockdev_ioctl_client_complete(client, error ? -1 : 0, error);
}

void rcs380_usb_emulator::state::finish(urb u, int status, int actual_length) {
  put<int>(u.data, offsetof(usbdevfs_urb, status), status);
  put<int>(u.data, offsetof(usbdevfs_urb, actual_length), actual_length);
  reapable.push_back(u);
}

// Gives waiting IN transfers what the reader has for the host, one frame
// (or ACK) a transfer.
void rcs380_usb_emulator::state::fill_in_urbs() {
  while (!in_urbs.empty()) {
    std::optional<bytes> next = model.next_for_host();
    if (!next) return;
    urb u = in_urbs.front();
    in_urbs.pop_front();
    auto length = static_cast<size_t>(fields(u).buffer_length);
    if (next->size() > length) {
      faults.push_back("IN transfer of " + std::to_string(length) +
                       " bytes too short for " + hex(*next));
      finish(u, -EOVERFLOW, 0);
      continue;
    }
    umockdev_ioctl_data_update(u.buffer, 0, next->data(),
                               static_cast<gint>(next->size()));
    finish(u, 0, static_cast<int>(next->size()));
  }
}

void rcs380_usb_emulator::state::unplug() {
  gone = true;
  claimed = false;
  // The kernel ends every transfer in flight when a device goes.
  while (!in_urbs.empty()) {
    finish(in_urbs.front(), -ENODEV, 0);
    in_urbs.pop_front();
  }
}

void rcs380_usb_emulator::state::submit(UMockdevIoctlClient *client,
                                        UMockdevIoctlData *data) {
  const auto &f = *reinterpret_cast<const usbdevfs_urb *>(data->data);
  bool in = (f.endpoint & 0x80) != 0;
  // Pulled out once the last good read is answered, before the next command.
  if (!gone && !in &&
      (unplug_asked ||
       (options.unplug_after_reads >= 0 &&
        model.card().reads_served() >= options.unplug_after_reads)))
    unplug();
  if (gone) {
    umockdev_ioctl_client_complete(client, -1, ENODEV);
    return;
  }
  if (f.type != USBDEVFS_URB_TYPE_BULK || !claimed ||
      f.endpoint != (in ? options.in_endpoint : options.out_endpoint)) {
    faults.push_back("URB of type " + std::to_string(f.type) + " to endpoint " +
                     std::to_string(f.endpoint) +
                     (claimed ? "" : " on an unclaimed interface"));
    umockdev_ioctl_client_complete(client, -1, EINVAL);
    return;
  }
  urb u{data, nullptr};  // both references ours until reaped
  // A zero-length transfer has no buffer to resolve.
  if (f.buffer_length > 0) {
    GError *error = nullptr;
    u.buffer = umockdev_ioctl_data_resolve(data, offsetof(usbdevfs_urb, buffer),
                                           static_cast<gsize>(f.buffer_length),
                                           &error);
    if (!u.buffer) {
      g_clear_error(&error);
      umockdev_ioctl_client_complete(client, -1, EFAULT);
      return;
    }
  }
  g_object_ref(u.data);
  if (in) {
    in_urbs.push_back(u);
  } else {
    if (u.buffer)
      model.host_sent(u.buffer->data, static_cast<size_t>(f.buffer_length));
    finish(u, 0, f.buffer_length);
  }
  fill_in_urbs();
  umockdev_ioctl_client_complete(client, 0, 0);
}

void rcs380_usb_emulator::state::reap(UMockdevIoctlClient *client,
                                      UMockdevIoctlData *data) {
  fill_in_urbs();
  if (reapable.empty()) {
    umockdev_ioctl_client_complete(client, -1, gone ? ENODEV : EAGAIN);
    return;
  }
  urb u = reapable.front();
  reapable.pop_front();
  umockdev_ioctl_data_set_ptr(data, 0, u.data);
  umockdev_ioctl_client_complete(client, 0, 0);
  g_object_unref(u.data);
  if (u.buffer) g_object_unref(u.buffer);
}

void rcs380_usb_emulator::state::discard(UMockdevIoctlClient *client,
                                         UMockdevIoctlData *arg) {
  gulong address = *reinterpret_cast<const gulong *>(arg->data);
  for (auto i = in_urbs.begin(); i != in_urbs.end(); ++i) {
    if (i->data->client_addr == address) {
      urb u = *i;
      in_urbs.erase(i);
      finish(u, -ENOENT, 0);  // reaped as cancelled
      umockdev_ioctl_client_complete(client, 0, 0);
      return;
    }
  }
  umockdev_ioctl_client_complete(client, -1, EINVAL);
}

rcs380_usb_emulator::rcs380_usb_emulator(const rcs380_usb_options &options)
    : state_(std::make_unique<state>(
          options, load_card_image(options.card_file, "rcs380 emulator"))) {
  state_->create();
}

rcs380_usb_emulator::~rcs380_usb_emulator() = default;

std::vector<std::string> rcs380_usb_emulator::environment() const {
  return {std::string("LD_PRELOAD=") + preload_library,
          "UMOCKDEV_DIR=" + state_->root,
          // The preload library comes before the sanitizers' runtime.
          "ASAN_OPTIONS=verify_asan_link_order=0"};
}

const std::string &rcs380_usb_emulator::root() const { return state_->root; }

std::string rcs380_usb_emulator::name() const {
  char name[32];
  std::snprintf(name, sizeof name, "rcs380_usb:%03d:%03d", state_->options.bus,
                state_->options.address);
  return name;
}

std::vector<std::string> rcs380_usb_emulator::faults() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->faults;
}

long rcs380_usb_emulator::polls_answered() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->model.card().polls_answered();
}

long rcs380_usb_emulator::reads_served() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->model.card().reads_served();
}

void rcs380_usb_emulator::lay_card() { state_->model.card().lay(); }

void rcs380_usb_emulator::lift_card() { state_->model.card().lift(); }

void rcs380_usb_emulator::unplug() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->unplug_asked = true;
}

long rcs380_usb_emulator::reads_heard() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->model.card().reads_heard();
}

bool rcs380_usb_emulator::claimed() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->claimed;
}

empty_usb_testbed::empty_usb_testbed() : testbed_(umockdev_testbed_new()) {
  if (!testbed_) throw std::runtime_error("no umockdev testbed");
  gchar *dir =
      umockdev_testbed_get_root_dir(static_cast<UMockdevTestbed *>(testbed_));
  root_ = dir;
  g_free(dir);
}

empty_usb_testbed::~empty_usb_testbed() { g_object_unref(testbed_); }

std::vector<std::string> empty_usb_testbed::environment() const {
  return {std::string("LD_PRELOAD=") + preload_library, "UMOCKDEV_DIR=" + root_,
          "ASAN_OPTIONS=verify_asan_link_order=0"};
}

bool rcs380_usb_emulation_works(std::string *why) {
  // The dynamic linker says on standard error when it cannot preload a
  // library, and runs the program all the same.
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) {
    *why = "no pipe";
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::string preload = std::string("LD_PRELOAD=") + preload_library;
  char *argv[] = {const_cast<char *>("true"), nullptr};
  char *envp[] = {preload.data(), nullptr};
  pid_t pid;
  int rc = posix_spawnp(&pid, "true", &actions, nullptr, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  std::string err;
  char buffer[256];
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
    err.append(buffer, static_cast<size_t>(n));
  close(pipe_fds[0]);
  if (rc != 0) {
    *why = "cannot run true";
    return false;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!err.empty()) {
    *why = std::string(preload_library) + " cannot be preloaded: " + err;
    return false;
  }
  return true;
}

bool rcs380_usb_emulator::port100_driver() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->driver_bound;
}
