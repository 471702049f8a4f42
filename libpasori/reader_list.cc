// SPDX-License-Identifier: MIT
// pasori_list: every reader that the library can reach now, in the order in
// which pasori_open's search looks (pasori.cc's search_steps), each once;
// and pasori_set_message_handler, which the same programs need first.
#include <algorithm>
#include <string>

#include "backend.h"
#include "message_handler.h"
#include "pasori.h"
#include "reader_list.h"

namespace {

void add(reader_names *all, const reader_names &found) {
  for (const std::string &name : found)
    if (std::find(all->begin(), all->end(), name) == all->end())
      all->push_back(name);
}

// libnfc's connection strings that pasori_open gives libnfc: libnfc's own
// drivers may list names that another backend takes (its "pcsc" driver).
[[maybe_unused]] reader_names libnfc_only(const reader_names &found) {
  reader_names kept;
  for (const std::string &name : found) {
    bool other = false;
#if PASORI_WITH_PCSC
    other = other || pcsc_backend.claims(name.c_str());
#endif
#if PASORI_WITH_RCS380
    other = other || rcs380_backend.claims(name.c_str());
#endif
    if (!other) kept.push_back(name);
  }
  return kept;
}

}  // namespace

extern "C" {

int pasori_list(void (*found)(const char *name, void *context), void *context) {
  reader_names all;
  reader_names found_now;
  reader_names pcsc_without_card;
#if PASORI_WITH_LIBNFC
  libnfc_list(false, &found_now);
  add(&all, libnfc_only(found_now));
  found_now.clear();
#endif
#if PASORI_WITH_PCSC
  pcsc_list(&found_now, &pcsc_without_card);
  add(&all, found_now);
  found_now.clear();
#endif
#if PASORI_WITH_RCS380
  rcs380_list(&found_now);
  add(&all, found_now);
  found_now.clear();
#endif
#if PASORI_WITH_LIBNFC
  libnfc_list(true, &found_now);
  add(&all, libnfc_only(found_now));
#endif
  add(&all, pcsc_without_card);
  if (found)
    for (const std::string &name : all) found(name.c_str(), context);
  return static_cast<int>(all.size());
}

void pasori_set_message_handler(void (*handler)(const char *message,
                                                void *context),
                                void *context) {
  set_message_handler(handler, context);
}

}  // extern "C"
