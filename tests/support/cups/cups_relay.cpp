/*
 * Passes bytes between CUPS clients and the real server over Unix sockets, holding back answer
 * bodies and running a hook when a request contains a marker. The acceptor thread starts one Relay
 * thread per connection, which carries both directions in a single poll loop. The delay, marker
 * and hook are shared under mu_ and may change while connections run. One byte in the wake pipe
 * ends the relays: they poll for it without reading it, so it stays visible to all of them.
 */
#include "tests/support/cups/cups_relay.h"

#include <cups/cups.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <utility>

#include "tests/support/socket_io.h"

namespace qd::test {

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void RelayFailErrno(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

sockaddr_un Address(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The zeroed struct and the size less one keep the path terminated; a longer path is cut short.
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  return addr;
}

}  // namespace

CupsRelay::CupsRelay(std::string server_socket) : server_(std::move(server_socket)) {
  char tmpl[] = "/tmp/qd-relay-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) RelayFailErrno("mkdtemp");
  dir_ = tmpl;
  socket_ = (dir_ / "relay.sock").string();
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) RelayFailErrno("socket");
  sockaddr_un addr = Address(socket_);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) RelayFailErrno("bind " + socket_);
  if (::listen(listen_fd_, 64) != 0) RelayFailErrno("listen");
  if (::pipe2(wake_, O_CLOEXEC) != 0) RelayFailErrno("pipe2");
  acceptor_ = std::thread([this] { Accept(); });
}

CupsRelay::~CupsRelay() {
  if (used_) {
    ::setenv("CUPS_SERVER", server_.c_str(), 1);
    // Null makes libcups work out its server again from CUPS_SERVER, so the variable has to be set
    // first. libcups keeps this choice per thread.
    cupsSetServer(nullptr);
  }
  char stop = 1;
  (void)!::write(wake_[1], &stop, 1);
  // The acceptor is joined first because it adds to threads_; after that the list can be walked
  // without the lock.
  acceptor_.join();
  for (auto& t : threads_) t.join();
  ::close(listen_fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void CupsRelay::Use() {
  used_ = true;
  ::setenv("CUPS_SERVER", socket_.c_str(), 1);
  cupsSetServer(nullptr);
}

void CupsRelay::DelayBodies(std::chrono::milliseconds delay) {
  std::lock_guard lock(mu_);
  delay_ = delay;
}

void CupsRelay::OnRequestBytes(std::string marker, std::function<void()> hook, int nth) {
  std::lock_guard lock(mu_);
  marker_ = std::move(marker);
  nth_ = nth;
  hook_ = std::move(hook);
}

std::chrono::milliseconds CupsRelay::Delay() {
  std::lock_guard lock(mu_);
  return delay_;
}

std::function<void()> CupsRelay::HookFor(const std::string& bytes) {
  std::lock_guard lock(mu_);
  if (!hook_ || marker_.empty()) return nullptr;
  int found = 0;
  for (size_t at = bytes.find(marker_); at != std::string::npos; at = bytes.find(marker_, at + marker_.size())) {
    // Matches are counted without overlap over one connection's bytes, with nth starting at 1.
    // Taking the hook out makes it run once across all connections, and the caller runs it after
    // the lock is released, so it may call DelayBodies itself.
    if (++found == nth_) return std::exchange(hook_, nullptr);
  }
  return nullptr;
}

void CupsRelay::Accept() {
  for (int client; (client = AcceptUntilWoken(listen_fd_, wake_[0])) >= 0;) {
    std::lock_guard lock(mu_);
    threads_.emplace_back([this, client] { Relay(client); });
  }
}

void CupsRelay::Relay(int client) {
  int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr = Address(server_);
  if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (server >= 0) ::close(server);
    ::close(client);
    return;
  }
  struct Piece {
    Clock::time_point due;
    std::string bytes;
  };
  std::deque<Piece> answers;  // from the server, not yet passed on
  std::string seen;            // the client's bytes so far, for a marker across reads
  bool server_open = true;
  for (;;) {
    int wait = -1;
    if (!answers.empty()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(answers.front().due - Clock::now()).count();
      // An empty queue waits without limit; otherwise poll wakes when the oldest piece is due, and
      // an overdue one gives 0.
      wait = static_cast<int>(std::max<long long>(left, 0));
    }
    pollfd p[3] = {{client, POLLIN, 0}, {server, static_cast<short>(server_open ? POLLIN : 0), 0}, {wake_[0], POLLIN, 0}};
    int r = ::poll(p, 3, wait);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || p[2].revents != 0) break;
    bool ended = false;
    while (!answers.empty() && answers.front().due <= Clock::now()) {
      ended = !WriteAll(client, answers.front().bytes.data(), answers.front().bytes.size());
      answers.pop_front();
      if (ended) break;
    }
    if (ended) break;
    char buf[16384];
    if (p[0].revents != 0) {
      ssize_t n = ::recv(client, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // the client went: so does the server's side
      seen.append(buf, static_cast<size_t>(n));
      // The hook runs before these bytes are forwarded, so the server has not yet seen the end of
      // the marker. Searching all of `seen` finds a marker split between two reads.
      if (auto hook = HookFor(seen)) hook();
      if (!WriteAll(server, buf, static_cast<size_t>(n))) break;
    }
    if (server_open && p[1].revents != 0) {
      ssize_t n = ::recv(server, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // Pieces already queued still go to the client; the loop ends once they are sent.
        server_open = false;
      } else {
        // Headers at once, what follows them `delay` later; in order, each
        // piece no earlier than the one before.
        const std::string piece(buf, static_cast<size_t>(n));
        const auto now = Clock::now();
        // Keeps bytes in order: with a delay of 200 ms, a body read at 0 is due at 200, so headers
        // read at 50 also wait until 200.
        auto after_last = [&](Clock::time_point due) {
          return answers.empty() ? due : std::max(due, answers.back().due);
        };
        // For "HTTP/1.1 200 OK\r\n\r\nabc" the blank line is found at 15, so 19 bytes are due at
        // once and "abc" later. A piece without a blank line is delayed whole.
        const size_t headers = piece.rfind("\r\n\r\n");
        const size_t body = headers == std::string::npos ? 0 : headers + 4;
        if (body > 0) answers.push_back({after_last(now), piece.substr(0, body)});
        if (body < piece.size()) answers.push_back({after_last(now + Delay()), piece.substr(body)});
      }
    }
    if (!server_open && answers.empty()) break;
  }
  ::close(server);
  ::close(client);
}

}  // namespace qd::test
