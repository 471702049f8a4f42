// SPDX-License-Identifier: MIT
// A pcscd of a test's own, with one virtual reader of pcsc-lite's vpcd
// driver, on which the test puts virtual cards (vpcd_card.h).  It runs in
// user, mount and network namespaces of its own (pcscd-sandbox), so that it
// clashes with no other pcscd and takes no real reader.  Linux only.
//
// The reader shows in PC/SC as two slots, "NAME 00 00" and "NAME 00 01".
// This test process and the programs it starts reach the private pcscd
// through PCSCLITE_CSOCK_NAME, which the first private_pcscd sets for the
// whole process (pcsc-lite reads it once).
#ifndef TESTS_PRIVATE_PCSCD_H
#define TESTS_PRIVATE_PCSCD_H

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "vpcd_card.h"

// Thrown when this machine cannot run a private pcscd, e.g. where
// unprivileged user namespaces are off or the vpcd driver is missing; a
// test skips then.
struct pcscd_unavailable : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class private_pcscd {
 public:
  // Starts pcscd with a reader named READER_NAME (none when it is empty)
  // and waits until it serves.
  explicit private_pcscd(const std::string &reader_name);
  // Takes the cards off and stops pcscd.
  ~private_pcscd();
  private_pcscd(const private_pcscd &) = delete;
  private_pcscd &operator=(const private_pcscd &) = delete;

  // The name of slot SLOT (0 or 1) as PC/SC lists it.
  std::string slot_name(int slot) const;
  // Puts a card on slot SLOT and waits until pcscd shows it.  A slot takes
  // card after card, each put on once it is empty.
  vpcd_card &insert(int slot, const vpcd_card_options &options);
  // Takes the card off slot SLOT (its connection to vpcd closes) and waits
  // until pcscd shows the slot empty.
  void remove(int slot);

  // Ends pcscd at once, as a crash or a reader unplugged would end every
  // client's connection.  Safe to call from a card's thread.
  void kill_now();

  // The socket path that the process uses for every private pcscd.
  static std::string socket_path();

 private:
  void stop();

  std::string dir_;
  std::string reader_;
  std::atomic<int> pid_{-1};
  std::vector<int> card_sockets_;
  std::vector<std::unique_ptr<vpcd_card>> cards_;
  std::vector<vpcd_card *> on_slot_ = std::vector<vpcd_card *>(2);
};

#endif
