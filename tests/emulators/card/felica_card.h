// SPDX-License-Identifier: MIT
// A FeliCa card in a reader's field, made from a card image
// (card_image_reader.h).  It answers Polling (00) for the first of its
// systems that the polled code matches, with that system's IDm, and Request
// Service (02), Request Response (04), Read Without Encryption (06) and
// Request System Code (0C) for the system whose IDm the frame names, as Sony's
// FeliCa card user's manual describes them; it checks every frame it hears:
// a frame it cannot take is recorded as a fault and left unanswered, as a
// real card stays silent.  Written from those documents alone, it shares no
// code with the library's own card (libpasori/card_frame.cc), so that each
// checks the other.
#ifndef TESTS_FELICA_CARD_H
#define TESTS_FELICA_CARD_H

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "bytes.h"
#include "card_image_reader.h"

class felica_card {
 public:
  // FAULTS collects a description of every malformed frame.
  felica_card(const image_card &image, std::vector<std::string> &faults);

  // The card's answer to FRAME, a FeliCa frame that starts with its length
  // byte; nothing when the card stays silent.
  std::optional<bytes> exchange(const bytes &frame);

  // Whether a card is in the field: the image has one, it is laid on the
  // reader, and it has not left.
  bool present() const;
  // Lays the card on the reader or lifts it off, from any thread: a card
  // lifted answers nothing, not even a Polling, until it is laid on again.
  // A card starts laid on.
  void lay() { laid_ = true; }
  void lift() { laid_ = false; }
  long polls_answered() const { return polls_answered_; }
  long reads_served() const { return reads_served_; }
  // Reads Without Encryption heard, answered or not.
  long reads_heard() const { return reads_heard_; }

  // The card stays silent once, at the Nth command other than Polling that
  // it hears (from 1), as when its answer is lost in the air.
  void lose_answer(long n) { lost_answer_ = n; }
  // The Nth answer that the card gives (from 1, Pollings included) comes
  // corrupted once: its length byte is one too many.
  void corrupt_answer(long n) { corrupt_answer_ = n; }

  // How many blocks one read may name: a real card's own limit, which
  // differs between cards (nfcpy's table of IC types gives 12 for the ICs
  // in transit cards); more is refused with status flag 2 A2.  By default
  // 15, what one answer frame holds.
  void limit_blocks_per_read(int n) { max_blocks_ = n; }

 private:
  std::optional<bytes> answer_to(const bytes &frame);
  std::optional<bytes> polling(const bytes &frame);
  std::optional<bytes> request_response(const bytes &frame);
  std::optional<bytes> read(const bytes &frame);
  std::optional<bytes> request_service(const bytes &frame);
  std::optional<bytes> request_system_code(const bytes &frame);
  // Whether this command's answer is the one lost in the air.
  bool answer_lost();
  bool check(bool ok, const std::string &fault);
  const image_system *check_idm(const bytes &frame);

  image_card image_;
  std::vector<std::string> &faults_;
  long polls_answered_ = 0;
  long reads_served_ = 0;
  long reads_heard_ = 0;
  long commands_heard_ = 0;  // other than Polling
  long lost_answer_ = -1;
  long answers_ = 0;
  long corrupt_answer_ = -1;
  int max_blocks_ = 15;
  std::atomic<bool> laid_{true};
};

#endif
