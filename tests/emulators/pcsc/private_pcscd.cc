// SPDX-License-Identifier: MIT
#include "private_pcscd.h"

#include <winscard.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tool_runner.h"

// POSIX has the program declare it.
extern char **environ;  // NOLINT(readability-redundant-declaration)

namespace {

// vpcd listens on this port for slot 0 and the next for slot 1, in the
// private network namespace.
constexpr int vpcd_port = 35963;
constexpr int slots = 2;
// Unconnected sockets of pcscd's network namespace, one for each card put
// on a slot: enough for a test that lays card after card.
constexpr int card_sockets = 48;
constexpr int cannot_sandbox = 77;
// How long pcscd may take to see a card come: it looks every 400 ms.
constexpr DWORD card_wait_ms = 10000;

[[noreturn]] void fail(const std::string &what) {
  throw std::runtime_error("private pcscd: " + what + ": " +
                           std::strerror(errno));
}

// A listening Unix socket at PATH.
int listening_socket(const std::string &path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) fail("socket path too long");
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  unlink(path.c_str());
  int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0 ||
      bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
      listen(s, 16) != 0)
    fail("cannot listen on " + path);
  return s;
}

// The sockets that the sandbox sends, or none when it failed.
std::vector<int> receive_sockets(int from) {
  char byte;
  iovec io{&byte, 1};
  std::vector<char> control(CMSG_SPACE(sizeof(int) * card_sockets));
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  message.msg_control = control.data();
  message.msg_controllen = control.size();
  ssize_t n;
  while ((n = recvmsg(from, &message, MSG_CMSG_CLOEXEC)) < 0 &&
         errno == EINTR) {
  }
  std::vector<int> fds;
  cmsghdr *c = n == 1 ? CMSG_FIRSTHDR(&message) : nullptr;
  if (c && c->cmsg_type == SCM_RIGHTS &&
      c->cmsg_len == CMSG_LEN(sizeof(int) * card_sockets)) {
    fds.resize(card_sockets);
    std::memcpy(fds.data(), CMSG_DATA(c), sizeof(int) * card_sockets);
  }
  return fds;
}

// A new folder of this process's own, whatever an earlier process of the
// same number left behind.
std::string private_dir(const std::string &name) {
  std::string path = temp_path(name + "-XXXXXX");
  if (!mkdtemp(path.data())) fail("cannot make " + path);
  return path;
}

// The folder of pcscd's socket, removed when the test program ends.
char socket_dir[4096];

void remove_socket_dir() {
  unlink((std::string(socket_dir) + "/pcscd.comm").c_str());
  rmdir(socket_dir);
}

}  // namespace

std::string private_pcscd::socket_path() {
  static const std::string path = [] {
    std::string dir = private_dir("pcscd");
    std::snprintf(socket_dir, sizeof socket_dir, "%s", dir.c_str());
    std::atexit(remove_socket_dir);
    std::string socket = dir + "/pcscd.comm";
    setenv("PCSCLITE_CSOCK_NAME", socket.c_str(), 1);
    return socket;
  }();
  return path;
}

private_pcscd::private_pcscd(const std::string &reader_name)
    : reader_(reader_name) {
  std::ifstream driver_in(VPCD_DRIVER, std::ios::binary);
  if (!driver_in)
    throw pcscd_unavailable(std::string("no vpcd driver at ") + VPCD_DRIVER +
                            " (install vsmartcard-vpcd)");
  std::string socket = socket_path();
  dir_ = private_dir("pcscd-conf");
  std::string driver = dir_ + "/libifdvpcd.so";
  write_file(driver,
             std::string(std::istreambuf_iterator<char>(driver_in), {}));
  std::string conf_text;
  if (!reader_name.empty())
    conf_text = "FRIENDLYNAME \"" + reader_name +
                "\"\nDEVICENAME /dev/null:" + std::to_string(vpcd_port) +
                "\nLIBPATH " + driver + "\nCHANNELID " +
                std::to_string(vpcd_port) + "\n";
  // pcscd reads every file of its configuration folder.
  std::string conf = dir_ + "/reader.conf.d";
  if (mkdir(conf.c_str(), 0700) != 0) fail("cannot make " + conf);
  write_file(conf + "/vpcd", conf_text);

  int listener = listening_socket(socket);
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    fail("socketpair");
  std::string log = dir_ + "/pcscd.log";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_adddup2(&actions, listener, 3);
  posix_spawn_file_actions_adddup2(&actions, pair[1], 4);
  std::string count = std::to_string(card_sockets);
  std::string pcscd = PCSCD_PROGRAM;
  std::string sandbox = PCSCD_SANDBOX_PROGRAM;
  char *argv[] = {sandbox.data(), pcscd.data(), conf.data(), count.data(),
                  nullptr};
  pid_t pid;
  int spawned =
      posix_spawn(&pid, sandbox.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(listener);  // pcscd's now: a client finds nobody once it is gone
  close(pair[1]);
  if (spawned != 0) {
    close(pair[0]);
    errno = spawned;
    fail("cannot run " + sandbox);
  }
  pid_ = pid;
  card_sockets_ = receive_sockets(pair[0]);
  close(pair[0]);
  if (card_sockets_.empty()) {
    int status = 0;
    waitpid(pid, &status, 0);
    pid_ = -1;
    std::string why = read_file(log);
    if (WIFEXITED(status) && WEXITSTATUS(status) == cannot_sandbox)
      throw pcscd_unavailable(why);
    throw std::runtime_error("private pcscd: the sandbox failed: " + why);
  }

  // pcscd answers its first client once its readers are set up.
  SCARDCONTEXT context;
  if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) !=
      SCARD_S_SUCCESS) {
    stop();
    throw std::runtime_error("private pcscd does not answer: " +
                             read_file(log));
  }
  SCardReleaseContext(context);
}

private_pcscd::~private_pcscd() { stop(); }

void private_pcscd::stop() {
  cards_.clear();
  for (int s : card_sockets_)
    if (s >= 0) close(s);
  card_sockets_.clear();
  if (int pid = pid_.exchange(-1); pid > 0) {
    kill(pid, SIGTERM);
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (!dir_.empty()) {
    for (const char *file :
         {"/reader.conf.d/vpcd", "/libifdvpcd.so", "/pcscd.log"})
      unlink((dir_ + file).c_str());
    rmdir((dir_ + "/reader.conf.d").c_str());
    rmdir(dir_.c_str());
    dir_.clear();
  }
}

void private_pcscd::kill_now() {
  if (int pid = pid_.exchange(-1); pid > 0) {
    kill(pid, SIGKILL);
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

std::string private_pcscd::slot_name(int slot) const {
  return reader_ + " 00 0" + std::to_string(slot);
}

// Waits until pcscd shows a card on NAME, or none, as PRESENT says.
static void wait_for_card(const std::string &name, bool present) {
  SCARDCONTEXT context;
  if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) !=
      SCARD_S_SUCCESS)
    fail("pcscd went away");
  SCARD_READERSTATE state{};
  state.szReader = name.c_str();
  state.dwCurrentState = SCARD_STATE_UNAWARE;
  LONG rv;
  do {
    rv = SCardGetStatusChange(context, card_wait_ms, &state, 1);
    state.dwCurrentState = state.dwEventState & ~SCARD_STATE_CHANGED;
  } while (rv == SCARD_S_SUCCESS &&
           !(state.dwEventState & SCARD_STATE_PRESENT) == present);
  SCardReleaseContext(context);
  if (rv != SCARD_S_SUCCESS)
    throw std::runtime_error(std::string("private pcscd: the card did not ") +
                             (present ? "show on " : "leave ") + name + ": " +
                             pcsc_stringify_error(rv));
}

void private_pcscd::remove(int slot) {
  vpcd_card *card = on_slot_.at(static_cast<size_t>(slot));
  on_slot_[static_cast<size_t>(slot)] = nullptr;
  for (auto c = cards_.begin(); c != cards_.end(); ++c)
    if (c->get() == card) {
      cards_.erase(c);  // closes its connection: vpcd takes the card off
      break;
    }
  wait_for_card(slot_name(slot), false);
}

vpcd_card &private_pcscd::insert(int slot, const vpcd_card_options &options) {
  auto unused = std::find_if(card_sockets_.begin(), card_sockets_.end(),
                             [](int s) { return s >= 0; });
  if (unused == card_sockets_.end())
    throw std::runtime_error("private pcscd: no socket left for a card");
  int s = *unused;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(vpcd_port + slot));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
    fail("cannot reach vpcd");
  *unused = -1;
  cards_.push_back(std::make_unique<vpcd_card>(s, options));
  on_slot_.at(static_cast<size_t>(slot)) = cards_.back().get();
  wait_for_card(slot_name(slot), true);
  return *cards_.back();
}
