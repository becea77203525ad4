/*
 * Speaks WebSocket by hand over a loopback TCP socket, so that a test can hold a client that
 * leaves close frames unanswered. Connect does the upgrade and starts a reader thread, which turns
 * incoming frames into state under mu_: queued texts, the closes seen and the end of the stream.
 * Test threads read that state through the getters or sleep on cv_ until it changes. Send and the
 * reader's pongs share WriteFrame, which has a lock of its own, writeMu_.
 */
#include "tests/support/ws_client/silent_app.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "tests/support/socket_io.h"

namespace qd::test {

namespace {

// The moments of SilentApp: one count for every app, each event the next.
uint64_t NextSilentAppMoment() {
  // Atomic because the reader threads of several apps may draw from it at once; the first moment
  // given is 1.
  static std::atomic<uint64_t> moments{0};
  return ++moments;
}

}  // namespace

Result<std::unique_ptr<SilentApp>> SilentApp::Connect(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Error(std::string("socket: ") + std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // Taken before close, which may overwrite errno.
    std::string why = std::strerror(errno);
    ::close(fd);
    return Error("connect: " + why);
  }
  const std::string request = "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  // The size limit ends the loop for a head that never reaches its blank line.
  std::string head;
  bool ok = WriteAll(fd, request.data(), request.size());
  // The answer's head, a byte at a time so that nothing after it is taken.
  for (char c; ok && head.find("\r\n\r\n") == std::string::npos && head.size() < 8192;) {
    ok = ReadExactly(fd, &c, 1);
    if (ok) head += c;
  }
  if (!ok || head.rfind("HTTP/1.1 101", 0) != 0) {
    ::close(fd);
    return Error("handshake: " + head.substr(0, head.find('\r')));
  }
  auto app = std::unique_ptr<SilentApp>(new SilentApp(fd));
  // The raw pointer stays valid: the app lives on the heap, and its destructor joins this thread.
  app->reader_ = std::thread([p = app.get()] { p->ReadLoop(); });
  return app;
}

SilentApp::SilentApp(int fd) : fd_(fd) {}

// The shutdown wakes a reader blocked in recv. The descriptor is closed only after the join, so
// the reader can't touch a reused number.
SilentApp::~SilentApp() {
  ::shutdown(fd_, SHUT_RDWR);
  if (reader_.joinable()) reader_.join();
  ::close(fd_);
}

Status SilentApp::WriteFrame(uint8_t opcode, std::string_view payload) {
  std::string frame;
  frame += static_cast<char>(0x80 | opcode);
  const size_t n = payload.size();
  // The length takes the shortest form: 300 bytes give 126 in the second byte, then 0x01 0x2C.
  if (n < 126) {
    frame += static_cast<char>(0x80 | n);
  } else if (n <= 0xFFFF) {
    frame += static_cast<char>(0x80 | 126);
    frame += static_cast<char>(n >> 8);
    frame += static_cast<char>(n & 0xFF);
  } else {
    frame += static_cast<char>(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((uint64_t(n) >> shift) & 0xFF);
  }
  // A client must mask its payload; the key travels ahead of it.
  const char mask[4] = {0x12, 0x34, 0x56, 0x78};
  frame.append(mask, 4);
  for (size_t i = 0; i < n; ++i) frame += static_cast<char>(payload[i] ^ mask[i % 4]);
  // Held for the whole frame, so a pong can't land in the middle of a text.
  std::lock_guard lock(writeMu_);
  if (!WriteAll(fd_, frame.data(), frame.size())) return Error(std::string("send: ") + std::strerror(errno));
  return Ok();
}

Status SilentApp::Send(std::string_view text) { return WriteFrame(0x1, text); }

void SilentApp::ReadLoop() {
  for (;;) {
    unsigned char h[2];
    if (!ReadExactly(fd_, reinterpret_cast<char*>(h), 2)) break;
    const uint8_t opcode = h[0] & 0x0F;
    uint64_t len = h[1] & 0x7F;
    if (len == 126 || len == 127) {
      unsigned char ext[8];
      const size_t bytes = len == 126 ? 2 : 8;
      if (!ReadExactly(fd_, reinterpret_cast<char*>(ext), bytes)) break;
      len = 0;
      // High byte first: 0x01 0x2C gives 1 * 256 + 44 = 300.
      for (size_t i = 0; i < bytes; ++i) len = (len << 8) | ext[i];
    }
    std::string payload(len, '\0');
    if (len > 0 && !ReadExactly(fd_, payload.data(), len)) break;
    if (opcode == 0x9) {
      if (answerPings_) (void)WriteFrame(0xA, payload);  // the pong
    } else if (opcode == 0x8) {
      std::lock_guard lock(mu_);
      if (closes_ == 0) firstCloseAt_ = NextSilentAppMoment();
      ++closes_;  // and never answered
      if (payload.size() >= 2) {
        // Code 1000 comes as 0x03 0xE8; without the unsigned casts, 0xE8 could extend its sign
        // over the high byte.
        lastCloseCode_ = static_cast<uint16_t>((static_cast<unsigned char>(payload[0]) << 8) |
                                               static_cast<unsigned char>(payload[1]));
      }
    } else if (opcode == 0x1) {
      {
        std::lock_guard lock(mu_);
        texts_.push_back(std::move(payload));
      }
      cv_.notify_all();
    }
  }
  {
    std::lock_guard lock(mu_);
    ended_ = true;
    endedAt_ = NextSilentAppMoment();
  }
  cv_.notify_all();
}

// Gives nothing only when the limit runs out; texts queued before the connection ended can still
// be taken.
std::optional<std::string> SilentApp::NextText(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  if (!cv_.wait_for(lock, limit, [&] { return !texts_.empty(); })) return std::nullopt;
  std::string t = std::move(texts_.front());
  texts_.pop_front();
  return t;
}

int SilentApp::ClosesSeen() const {
  std::lock_guard lock(mu_);
  return closes_;
}

bool SilentApp::Ended() const {
  std::lock_guard lock(mu_);
  return ended_;
}

bool SilentApp::WaitEnded(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return ended_; });
}

uint64_t SilentApp::FirstCloseAt() const {
  std::lock_guard lock(mu_);
  return firstCloseAt_;
}

uint64_t SilentApp::EndedAt() const {
  std::lock_guard lock(mu_);
  return endedAt_;
}

std::optional<uint16_t> SilentApp::LastCloseCode() const {
  std::lock_guard lock(mu_);
  return lastCloseCode_;
}

}  // namespace qd::test
