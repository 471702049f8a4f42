// SPDX-License-Identifier: MIT
// An emulated Sony RC-S380 on USB, for tests and benchmarks on Linux: a
// umockdev testbed with one USB device (sysfs attributes, descriptors and a
// device node under /dev/bus/usb), whose usbfs requests are answered by the
// reader of rcs380_model.h with the card of a card image file in its
// field.  A program run with environment() finds it through libusb's own
// code, as it would a reader plugged in; it sees no other USB device.
#ifndef TESTS_RCS380_USB_EMULATOR_H
#define TESTS_RCS380_USB_EMULATOR_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct rcs380_usb_options {
  std::string card_file;      // card file that the card comes from
  uint16_t product = 0x06C1;  // RC-S380/S; 0x06C3 is the RC-S380/P
  int bus = 1;                // where lsusb would show it
  int address = 5;
  uint8_t in_endpoint = 0x81;  // bulk endpoints, as the descriptors say
  uint8_t out_endpoint = 0x02;
  long unplug_after_reads = -1;  // unplugged after N good reads
  long lost_answer = -1;     // the card stays silent once, at the Nth command
                             // other than Polling that it hears (from 1)
  long corrupt_answer = -1;  // the card's Nth answer (from 1) is corrupted
  bool leftover = false;     // a killed run left an answer queued for the host
  bool mute = false;         // the reader never answers
  bool held = false;         // another program has claimed it
  bool port100_driver = false;  // the kernel's port100 driver holds it
  bool no_permission = false;   // its device node is nobody's to open
};

class rcs380_usb_emulator {  // serves on umockdev's thread until destroyed
 public:
  // Throws std::runtime_error when the card image or the testbed cannot be
  // had.
  explicit rcs380_usb_emulator(const rcs380_usb_options &options);
  ~rcs380_usb_emulator();
  rcs380_usb_emulator(const rcs380_usb_emulator &) = delete;
  rcs380_usb_emulator &operator=(const rcs380_usb_emulator &) = delete;

  // "NAME=value" entries that put a program into the testbed: umockdev's
  // preload library and the testbed's folder.
  std::vector<std::string> environment() const;
  // The testbed's root folder.
  const std::string &root() const;
  // "rcs380_usb:BUS:DEVICE" for this reader.
  std::string name() const;

  // What the reader could not take, one description each.
  std::vector<std::string> faults() const;
  long polls_answered() const;
  long reads_served() const;
  long reads_heard() const;  // read commands that reached the card

  // Lays the card on the reader or lifts it off (felica_card.h).
  void lay_card();
  void lift_card();
  // Pulls the reader out: before the next command that the host sends.
  void unplug();
  // Whether the interface is claimed now, and whether the kernel's driver
  // holds it.
  bool claimed() const;
  bool port100_driver() const;

 private:
  struct state;
  std::unique_ptr<state> state_;
};

// A umockdev testbed with no device at all: a program run with
// environment() finds no USB device, whatever the machine has.
class empty_usb_testbed {
 public:
  empty_usb_testbed();
  ~empty_usb_testbed();
  empty_usb_testbed(const empty_usb_testbed &) = delete;
  empty_usb_testbed &operator=(const empty_usb_testbed &) = delete;
  std::vector<std::string> environment() const;

 private:
  void *testbed_;
  std::string root_;
};

// Whether umockdev's preload library can be used here; when not, WHY says so.
bool rcs380_usb_emulation_works(std::string *why);

#endif
