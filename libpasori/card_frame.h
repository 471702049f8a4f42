// SPDX-License-Identifier: MIT
// The whole-card model answering FeliCa frames as a card would: Polling,
// Request Service, Read Without Encryption and Request System Code.  The
// card file backend carries every command through it, so that card files
// go through the same FeliCa layer as every reader.  Pure byte work.
#ifndef PASORI_CARD_FRAME_H
#define PASORI_CARD_FRAME_H

#include "card.h"
#include "felica_frame.h"

// The most blocks that a card file's card reads in one command: as many as
// one answer frame holds (a real card's limit is its own, often lower).
constexpr int card_max_blocks_per_read = felica_max_blocks;

// What the card did with a command, beside its answer.
struct card_reply {
  felica_frame answer;  // size 0: the card stays silent
  int blocks_read;      // blocks that a read served
  // A read refused because the dump lacks a service or block that the
  // card has: the system, the service and why the dump lacks it; or, with
  // GAP, the block it lacks though it holds later blocks of the service.
  const card_system *uncaptured_system;
  uint16_t uncaptured_service;
  card_capture uncaptured;
  bool gap;
  unsigned missing_block;
};

// CARD's answer to COMMAND, a frame with its length byte first.  A frame
// that the card cannot take, or one for a system it does not have, is left
// unanswered.
void card_answer(const card_model &card, const felica_frame &command,
                 card_reply *reply);

#endif
