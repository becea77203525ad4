// A companion app that has gone quiet in the way a phone off the Wi-Fi's
// edge does: its connection is still up and its WebSocket layer still
// answers pings (until told to stop, as a phone gone from the Wi-Fi would),
// but it never answers a close frame (nor closes). Tests and
// benchmarks of the server's stops and logouts use it; it speaks the frames
// itself over a plain socket, since a WebSocket library would answer the
// close.
//
//   auto app = SilentApp::Connect(port);
//   app->Send(R"({"ca":1,"pid":6,"ui":5,"imei":"d"})");
//   auto reply = app->NextText();
//
// Thread-safety: one thread drives it; its reading runs on a thread of its
// own.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "backend/core/error.h"

namespace qd::test {

class SilentApp {
 public:
  // Connects to 127.0.0.1:<port> and upgrades on "/ws".
  static Result<std::unique_ptr<SilentApp>> Connect(uint16_t port);
  ~SilentApp();
  SilentApp(const SilentApp&) = delete;
  SilentApp& operator=(const SilentApp&) = delete;

  // One masked text frame.
  Status Send(std::string_view text);
  // The next text frame the server sent; nothing within the limit.
  std::optional<std::string> NextText(std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Close frames received (none answered).
  int ClosesSeen() const;
  // Whether the server has closed the connection.
  bool Ended() const;
  // Waits for the server to close the connection; false at the limit.
  bool WaitEnded(std::chrono::milliseconds limit = std::chrono::seconds(5));
  // The status code of the last close frame received.
  std::optional<uint16_t> LastCloseCode() const;
  // When the first close frame came and when the server closed the
  // connection, as moments of one count that every SilentApp of the process
  // shares (0: not yet): a test orders by them what several apps saw.
  uint64_t FirstCloseAt() const;
  uint64_t EndedAt() const;
  // From now on answers no ping either, as a phone that has left the Wi-Fi
  // (its frames are still read, so the server's close is seen).
  void StopAnsweringPings() { answerPings_ = false; }

 private:
  explicit SilentApp(int fd);
  void ReadLoop();
  Status WriteFrame(uint8_t opcode, std::string_view payload);

  int fd_;
  std::mutex writeMu_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> texts_;
  int closes_ = 0;
  std::optional<uint16_t> lastCloseCode_;
  bool ended_ = false;
  uint64_t firstCloseAt_ = 0;
  uint64_t endedAt_ = 0;
  std::atomic<bool> answerPings_{true};
  std::thread reader_;
};

}  // namespace qd::test
