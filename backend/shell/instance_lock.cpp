/*
 * Lets one process per name and user hold a listening socket, and lets later ones signal it. The
 * process that binds the name keeps the socket open as its lock; one that cannot bind connects to
 * the same name, writes one line and reports failure. The holder should call AcceptRaise once fd()
 * is readable, because accepting on this blocking socket otherwise waits for a connection.
 */
#include "backend/shell/instance_lock.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

namespace qd::shell {
namespace {

socklen_t Address(const std::string& name, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // A leading zero byte puts the name in the abstract namespace.
  std::string full = "qorvel-dide-" + name + "-" + std::to_string(::getuid());
  size_t n = std::min(full.size(), sizeof addr.sun_path - 1);
  std::memcpy(addr.sun_path + 1, full.data(), n);
  // Abstract names are compared over their full length, zero bytes included, so the length covers
  // just the leading zero and the n name bytes.
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
}

}  // namespace

InstanceLock::InstanceLock(std::string name) : name_(std::move(name)) {}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

bool InstanceLock::Acquire() {
  sockaddr_un addr;
  socklen_t len = Address(name_, addr);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;  // no lock to be had: run rather than refuse
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 && ::listen(fd, 8) == 0) {
    fd_ = fd;
    return true;
  }
  ::close(fd);
  int peer = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (peer < 0) return false;
  // The result stays false whether or not the holder can be reached.
  if (::connect(peer, reinterpret_cast<sockaddr*>(&addr), len) == 0) {
    static const char kRaise[] = "raise\n";
    (void)!::write(peer, kRaise, sizeof kRaise - 1);
  }
  ::close(peer);
  return false;
}

bool InstanceLock::AcceptRaise() {
  if (fd_ < 0) return false;
  int peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (peer < 0) return false;
  // A peer that connects and sends nothing holds the caller for one second at most.
  timeval limit{1, 0};
  ::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  // At most 15 of the 16 zeroed bytes are filled, so the text stays terminated for the comparison.
  char buf[16] = {};
  ssize_t n = ::read(peer, buf, sizeof buf - 1);
  ::close(peer);
  return n > 0 && std::strncmp(buf, "raise", 5) == 0;
}

}  // namespace qd::shell
