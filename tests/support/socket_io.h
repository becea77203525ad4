// Whole writes and reads on a blocking socket, and the accepting of
// clients until told to stop, for the test peers that speak raw bytes (a
// silent waiter app, a relay in front of the print server, a printer).
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>

namespace qd::test {

// False once the peer is gone; a signal in between only retries.
inline bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// False when the peer closed or failed before `size` bytes came.
inline bool ReadExactly(int fd, char* out, size_t size) {
  while (size > 0) {
    ssize_t n = ::recv(fd, out, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The next client of `listen_fd`, or -1 once `wake_fd` is readable: the
// owner is stopping.
inline int AcceptUntilWoken(int listen_fd, int wake_fd) {
  for (;;) {
    pollfd p[2] = {{listen_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (p[1].revents != 0) return -1;
    if (!(p[0].revents & POLLIN)) continue;
    int client = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client >= 0) return client;
  }
}

}  // namespace qd::test
