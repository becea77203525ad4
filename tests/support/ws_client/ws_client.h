// A WebSocket client for tests of the LAN server: it connects to
// 127.0.0.1:<port>, sends text frames, and collects what the server sends on
// a thread of its own, so a test waits for the next frame with a time limit.
//
//   auto app = WsClient::Connect(ListeningPort());
//   app->SendJson({{"ca", 90}});
//   auto reply = app->NextJson();          // nothing within the limit: nullopt
//
// It can stop reading (StopReading) to play an app whose connection stalls,
// with a small receive buffer (Options::ReceiveBuffer) so that the server's
// writes back up quickly. Pings are answered by the WebSocket layer and
// counted.
//
// Thread-safety: one test thread drives a client; the reading runs on the
// client's own thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "backend/core/error.h"
#include "backend/core/json.h"

namespace qd::test {

using namespace std::chrono_literals;

struct WsFrame {
  enum class Kind { Text, Binary, Closed };
  Kind kind = Kind::Text;
  std::string data;        // the text, or the close reason
  int closeCode = 0;       // for Closed: the status of the server's close frame, 0 for none
  std::string error;       // for Closed: why reading ended
  std::chrono::steady_clock::time_point received;  // when the client read it
};

// The HTTP status of a refused upgrade.
struct HttpStatusDetail : ErrorDetail {
  int Status = 0;
};

class WsClient {
 public:
  struct Options {
    std::string Target = "/ws";
    std::vector<std::pair<std::string, std::string>> Headers;  // e.g. {"Origin", "http://x"}
    int ReceiveBuffer = 0;  // SO_RCVBUF in bytes; 0 keeps the system's
  };

  static Result<std::unique_ptr<WsClient>> Connect(uint16_t port, Options options);
  static Result<std::unique_ptr<WsClient>> Connect(uint16_t port) { return Connect(port, Options{}); }
  ~WsClient();

  Status Send(std::string_view text);
  Status SendJson(const json::Json& j) { return Send(json::Dump(j)); }
  Status SendBinary(std::string_view data);

  // The next frame, or nothing within the limit.
  std::optional<WsFrame> Next(std::chrono::milliseconds limit = 5s);
  // The next text frame parsed; nothing when none came in time, a non-text
  // frame came or it is no JSON.
  std::optional<json::Json> NextJson(std::chrono::milliseconds limit = 5s);
  // Waits until the server has closed the connection (the Closed frame),
  // skipping text frames; nothing within the limit.
  std::optional<WsFrame> WaitClosed(std::chrono::milliseconds limit = 5s);

  // Stops taking frames off the socket (the server's writes back up).
  void StopReading();
  int Pings() const;
  // Sends a close frame (1000) and ends the connection.
  void Close();
  // Drops the connection without a close frame.
  void Drop();

 private:
  struct Impl;
  explicit WsClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// One plain HTTP GET to 127.0.0.1:<port>; the status of the answer.
Result<int> HttpGetStatus(uint16_t port, std::string_view target,
                          const std::vector<std::pair<std::string, std::string>>& headers = {});

}  // namespace qd::test
