// SPDX-License-Identifier: MIT
#include "scan_watch.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <pasori.h>

#include "scan_event.h"
#include "scan_print.h"
#include "scan_signals.h"

namespace {

// A card holds at most 16 systems; more answers are not kept.
constexpr int max_systems = 16;

// The library's lines go on to standard error as it would write them, and
// the last one is kept: it is the reason when the reader goes away.
void pass_line_on(const char *message, void *context) {
  std::fprintf(stderr, "pasori: %s\n", message);
  *static_cast<std::string *>(context) = message;
}

class watch {
 public:
  watch(const std::string &name, uint16_t system_code, bool json)
      : name_(name), system_code_(system_code), json_(json) {
    pasori_set_message_handler(pass_line_on, &last_line_);
  }
  ~watch() {
    release();
    pasori_set_message_handler(nullptr, nullptr);
  }
  watch(const watch &) = delete;
  watch &operator=(const watch &) = delete;

  int run() {
    reader_ = pasori_open(name_.c_str());
    if (!reader_) return 1;  // the library's line said why
    pasori_init(reader_);
    cancel_on_stop_signal(reader_);
    for (;;) {
      if (stop_signal() != 0) return stopped();
      card_ = felica_wait(reader_, system_code_, -1);
      if (!card_) {
        if (errno == ETIMEDOUT) continue;
        return waiting_failed();
      }
      if (!print(arrival())) return write_failed();
      int removed = felica_wait_removed(reader_, card_, -1);
      int why = errno;
      if (removed != 0 && why != ETIMEDOUT) {
        errno = why;
        return waiting_failed();
      }
      if (removed != 0) continue;
      scan_event left = event(scan_event_kind::left);
      felica_get_idm(card_, left.idm);
      std::free(card_);
      card_ = nullptr;
      if (!print(left)) return write_failed();
    }
  }

 private:
  scan_event event(scan_event_kind kind) const {
    scan_event e;
    e.kind = kind;
    e.time = local_time_now();
    e.reader = name_;
    return e;
  }

  scan_event arrival() const {
    scan_event arrived = event(scan_event_kind::arrived);
    felica_get_idm(card_, arrived.idm);
    felica_get_pmm(card_, arrived.pmm);
    uint16_t codes[max_systems];
    int count = felica_request_system_code(card_, codes, max_systems);
    if (count >= 0)
      arrived.system_codes.emplace(codes, codes + std::min(count, max_systems));
    return arrived;
  }

  bool print(const scan_event &e) const {
    return print_text(json_ ? event_json(e) : event_text(e));
  }

  // A stop signal cancels the wait (ECANCELED).  Otherwise the reader
  // failed or went away, which is said once, so that a service manager
  // starts the watch again.
  int waiting_failed() {
    if (stop_signal() != 0) return stopped();
    scan_event lost = event(scan_event_kind::reader_lost);
    lost.error = last_line_.empty() ? std::strerror(errno) : last_line_;
    release();
    if (!print(lost)) return write_failed();
    return 1;
  }

  int write_failed() {
    release();
    if (stop_signal() != 0) return stopped();
    return report_write_error();
  }

  [[noreturn]] int stopped() {
    release();
    pasori_set_message_handler(nullptr, nullptr);
    end_by_signal(stop_signal());
  }

  // Field off, PC/SC transaction and card handle closed.
  void release() {
    cancel_on_stop_signal(nullptr);
    std::free(card_);
    card_ = nullptr;
    pasori_close(reader_);
    reader_ = nullptr;
  }

  std::string name_;
  uint16_t system_code_;
  bool json_;
  std::string last_line_;
  pasori *reader_ = nullptr;
  felica *card_ = nullptr;
};

}  // namespace

int scan_watch(const std::string &name, uint16_t system_code, bool json) {
  if (name.empty()) {
    std::fputs("pasori-scan: no reader found\n", stderr);
    return 1;
  }
  return watch(name, system_code, json).run();
}
