// SPDX-License-Identifier: MIT
// Runs pcscd for a test in namespaces of its own (Linux only), so that it
// clashes with nothing on the machine and takes no real reader:
//
//   pcscd-sandbox PCSCD CONF_DIR CARDS   with fd 3 a listening Unix socket for
//                                        pcscd's clients and fd 4 a Unix socket
//                                        to the test
//
// In a new user namespace (the caller mapped to root), mount namespace and
// network namespace, it puts a tmpfs over /run (pcscd's own folder) and
// over pcscd's driver folder (so that no USB reader is taken), brings up
// the loopback interface, sends CARDS unconnected TCP sockets of that
// network over fd 4 (for virtual cards to reach the vpcd driver through),
// and becomes "PCSCD -f -c CONF_DIR" with fd 3 as its socket.
//
// Exits 77 with one line on standard error when the namespaces cannot be
// made, e.g. where unprivileged user namespaces are off.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int cannot_sandbox = 77;
constexpr int listen_fd = 3;
constexpr int test_fd = 4;
constexpr const char *driver_folder = "/usr/lib/pcsc/drivers";

[[noreturn]] void fail(const char *what, int status = 1) {
  std::fprintf(stderr, "pcscd-sandbox: %s: %s\n", what, std::strerror(errno));
  std::exit(status);
}

void write_text(const char *path, const std::string &text) {
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0 ||
      write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    fail(path, cannot_sandbox);
  close(fd);
}

void enter_namespaces() {
  uid_t uid = getuid();
  gid_t gid = getgid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWNET) != 0)
    fail("cannot make user, mount and network namespaces", cannot_sandbox);
  write_text("/proc/self/setgroups", "deny");
  write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
  write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    fail("cannot make the mounts private", cannot_sandbox);
  if (mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0)
    fail("cannot mount a tmpfs on /run", cannot_sandbox);
  if (mkdir("/run/pcscd", 0755) != 0) fail("/run/pcscd");
  struct stat st;
  if (stat(driver_folder, &st) == 0 &&
      mount("tmpfs", driver_folder, "tmpfs", MS_RDONLY, "mode=0755") != 0)
    fail("cannot hide pcscd's drivers", cannot_sandbox);
}

void loopback_up() {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq ifr{};
  std::strcpy(ifr.ifr_name, "lo");
  if (s < 0 || ioctl(s, SIOCGIFFLAGS, &ifr) != 0) fail("loopback");
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
  if (ioctl(s, SIOCSIFFLAGS, &ifr) != 0) fail("loopback up");
  close(s);
}

// COUNT TCP sockets of this network namespace, sent to the test.
void send_sockets(int count) {
  std::vector<int> fds;
  for (int i = 0; i < count; ++i) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) fail("socket");
    fds.push_back(s);
  }
  std::vector<char> control(CMSG_SPACE(sizeof(int) * fds.size()));
  char byte = 0;
  iovec io{&byte, 1};
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  message.msg_control = control.data();
  message.msg_controllen = control.size();
  cmsghdr *c = CMSG_FIRSTHDR(&message);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
  std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
  if (sendmsg(test_fd, &message, 0) != 1) fail("sending the sockets");
  for (int s : fds) close(s);
  close(test_fd);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: pcscd-sandbox PCSCD CONF_DIR CARDS\n");
    return 2;
  }
  enter_namespaces();
  loopback_up();
  send_sockets(static_cast<int>(std::strtol(argv[3], nullptr, 10)));
  // pcscd takes the socket when LISTEN_PID is its own process, which this
  // one becomes.
  setenv("LISTEN_PID", std::to_string(getpid()).c_str(), 1);
  setenv("LISTEN_FDS", "1", 1);
  unsetenv("LISTEN_FDNAMES");
  fcntl(listen_fd, F_SETFD, 0);
  execl(argv[1], "pcscd", "--foreground", "--config", argv[2],
        static_cast<char *>(nullptr));
  fail("cannot run pcscd");
}
