// SPDX-License-Identifier: MIT
#include "reader_route.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include <sys/stat.h>

#include "trace.h"

namespace {

// The environment variable that names the reader when none is given.
constexpr const char *reader_variable = "PASORI_READER";

// The search's steps of every backend, in the order of their numbers.
struct search_step {
  const pasori_backend *backend;
  const backend_search_step *step;
};

std::vector<search_step> steps_in_order() {
  std::vector<search_step> steps;
  backend_table table = backend_rows();
  for (size_t i = 0; i < table.size; ++i)
    for (const backend_search_step &step : table.rows[i].steps)
      if (step.order != 0) steps.push_back({table.rows[i].backend, &step});
  std::stable_sort(steps.begin(), steps.end(),
                   [](const search_step &a, const search_step &b) {
                     return a.step->order < b.step->order;
                   });
  return steps;
}

const std::vector<search_step> &search_steps() {
  static const std::vector<search_step> steps = steps_in_order();
  return steps;
}

// The first backend that claims NAME, or null when none does.  The card
// file backend claims no name: it takes existing files.
const pasori_backend *claimant(const char *name) {
  backend_table table = backend_rows();
  for (size_t i = 0; i < table.size; ++i)
    if (table.rows[i].backend->claims(name)) return table.rows[i].backend;
  return nullptr;
}

// The names that route_list has given this process: a program that lists
// the readers and opens each by its name gets that reader, even where a
// file of the same name lies in its working folder.
std::mutex listed_lock;
std::set<std::string> &listed_names() {
  static std::set<std::string> names;
  return names;
}

bool was_listed(const char *name) {
  std::lock_guard<std::mutex> hold(listed_lock);
  return listed_names().count(name) != 0;
}

// What a reader may be named, as one line of pasori_warn says it after
// WHAT.
void tell_names(const char *what) {
  pasori_warn("%s: %s", what, reader_name_help().c_str());
}

routed_reader open_with(const pasori_backend *backend, const char *name,
                        pasori_trace *trace) {
  trace_note(trace, "opening %s with the %s backend", name, backend->name);
  return {backend, backend->open(name, trace),
          backend == &card_file_backend ? name : nullptr};
}

routed_reader open_named(const char *name, pasori_trace *trace) {
  if (!*name) {
    tell_names("an empty reader name");
    return {};
  }
  const pasori_backend *listed = was_listed(name) ? claimant(name) : nullptr;
  if (listed) return open_with(listed, name, trace);
  struct stat st;
  if (lstat(name, &st) == 0) return open_with(&card_file_backend, name, trace);
  int error = errno;
  if (const pasori_backend *backend = claimant(name))
    return open_with(backend, name, trace);
  // Neither a file nor a name that a backend owns: say which names there are.
  std::string what = std::string(name) + ": " + std::strerror(error) +
                     ", and no reader has that name";
  tell_names(what.c_str());
  return {};
}

// Why the search may have found nothing: each service that a backend's
// readers are reached through and that cannot be reached, after "; ".
std::string services_unreachable() {
  std::string why;
  backend_table table = backend_rows();
  for (size_t i = 0; i < table.size; ++i)
    if (table.rows[i].unreachable)
      if (std::string w = table.rows[i].unreachable(); !w.empty())
        why += "; " + w;
  return why;
}

routed_reader open_default(pasori_trace *trace) {
  std::string tried;
  for (const search_step &s : search_steps()) {
    bool found = false;
    trace_note(trace, "looking for %s", s.step->what);
    void *state = s.step->find(&found, trace);
    if (state || found) return {s.backend, state, nullptr};
    tried += tried.empty() ? "" : ", ";
    tried += s.step->what;
  }
  if (tried.empty())
    pasori_warn(
        "no reader named and this build finds none by itself: name a "
        "card file or set %s",
        reader_variable);
  else
    pasori_warn(
        "no reader named and none found (tried %s): connect one, "
        "name it, or set %s%s",
        tried.c_str(), reader_variable, services_unreachable().c_str());
  return {};
}

}  // namespace

routed_reader route_open(const char *name, pasori_trace *trace) {
  if (name) return open_named(name, trace);
  const char *chosen = std::getenv(reader_variable);
  if (!chosen || !*chosen) return open_default(trace);
  // What is said about the name says where it came from.
  pasori_warn_context(reader_variable);
  routed_reader found = open_named(chosen, trace);
  pasori_warn_context(nullptr);
  return found;
}

// libnfc lists devices of its own "pcsc" driver too, which are
// pcsc_backend's: a name is kept only where it leads back to the backend
// whose step listed it.
reader_names route_list() {
  reader_names all;
  for (const search_step &s : search_steps()) {
    reader_names found;
    s.step->list(&found);
    for (const std::string &name : found)
      if (claimant(name.c_str()) == s.backend &&
          std::find(all.begin(), all.end(), name) == all.end())
        all.push_back(name);
  }
  std::lock_guard<std::mutex> hold(listed_lock);
  listed_names().insert(all.begin(), all.end());
  return all;
}

std::string reader_name_help() {
  std::string kinds;
  backend_table table = backend_rows();
  for (size_t i = 0; i < table.size; ++i) {
    if (!table.rows[i].names) continue;
    kinds += kinds.empty() ? "" : ", ";
    kinds += table.rows[i].names;
  }
  if (kinds.empty()) return "name a card file; see suica-history(1)";
  return "name a card file or a reader (" + kinds + "); see suica-history(1)";
}
