// One connected companion app as the registry, the dispatcher and the
// broadcasts see it.
//
// The WebSocket session (ws_session.h) is the real implementation; tests and
// the request fuzzer use stand-ins. A Client is shared (std::shared_ptr)
// between its connection, the registry and any task that is sending to it.
//
// Contract of every implementation:
//  - SessionID, UserID and ProductID are 0 until a connect succeeds; only the
//    connection's own handler task writes them, any task may read them.
//  - Queue never blocks: it takes the message when fewer than kSendQueueCap
//    messages wait and the queue is open, and otherwise drops it (logging the
//    drop). Messages are written in the order they were queued. QueueOnce is
//    the same, except that a message queued by QueueOnce with the same bytes
//    and still waiting (not being written yet) makes it a no-op: the waiting
//    one reaches the app after whatever the new one announces.
//  - CloseQueue is idempotent: the messages already queued are still written,
//    then a close frame with no status, then the connection closes.
//  - StartServerClose closes the queue and has what is queued written, then
//    `reply`, then a close frame with status 1000 and the reason "Manual
//    server-side close", every frame under the write time limits; it returns
//    at once, and its future is ready once the closing handshake is done or
//    has failed (its error). A caller that stops waiting for it closes the
//    connection (CloseNetwork).
//  - CloseNetwork closes the connection at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <string>

#include "backend/core/error.h"

namespace qd::server {

// How many encoded messages may wait for one connection.
inline constexpr size_t kSendQueueCap = 256;

class Client {
 public:
  virtual ~Client() = default;

  std::atomic<int64_t> SessionID{0};
  std::atomic<int64_t> UserID{0};
  std::atomic<int64_t> ProductID{0};

  // The peer's address as "host:port", for log lines.
  virtual const std::string& RemoteAddress() const = 0;

  // Offers one encoded message; true when it was taken.
  virtual bool Queue(std::shared_ptr<const std::string> message) = 0;
  virtual bool QueueOnce(std::shared_ptr<const std::string> message) { return Queue(std::move(message)); }
  virtual void CloseQueue() = 0;
  virtual std::shared_future<Status> StartServerClose(std::string reply) = 0;
  virtual void CloseNetwork() = 0;
};

using ClientPtr = std::shared_ptr<Client>;

// The log line of a dropped message, shared by every implementation.
void LogQueueFull(const Client& client);

}  // namespace qd::server
