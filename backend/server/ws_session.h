// One WebSocket connection of a companion app (internal to the server): the
// HTTP upgrade, the read loop, the send queue with its writer, the pings and
// the timed writes.
//
// Everything that touches the socket runs on the session's strand; each
// request goes to the dispatcher, which answers it there (a keep-alive) or on
// its pools, and the next frame is read only after the previous request was
// answered. The HTTP request and the upgrade must be done within the
// UpgradeDeadline, or the connection is closed. The writer writes one frame
// at a time: queued messages in order, a ping when one is due, and at the end
// one close frame. Every frame write has the WriteDeadline: when it passes,
// the connection is closed, which fails the write and ends the writer. When
// two pings in a row bring neither a pong nor a message, the connection is
// closed at the next ping's time and ends as one the app closed: a phone
// that vanished without a close does not keep its waiter's session.
#pragma once

#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "backend/server/client.h"
#include "backend/server/server_state.h"

namespace qd::server::detail {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

class WsSession final : public Client, public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(tcp::socket socket, std::shared_ptr<ServerState> server);
  ~WsSession() override;

  // Reads the HTTP request and upgrades it (or answers it with an error);
  // `connection` is its place among the server's connections.
  void Start(uint64_t connection);
  // Instead of Start, for a connection the server has no room for: answers
  // 503 at once and closes, without waiting on the peer.
  void RefuseBusy();

  const std::string& RemoteAddress() const override { return remote_; }
  bool Queue(std::shared_ptr<const std::string> message) override;
  bool QueueOnce(std::shared_ptr<const std::string> message) override;
  void CloseQueue() override;
  std::shared_future<Status> StartServerClose(std::string reply) override;
  void CloseNetwork() override;
  // Closes a connection that has not upgraded, to make room for a new one
  // (its failure is not logged: the server notes such closes together).
  void GiveWay();

 private:
  enum class FrameKind { Text, Ping, PlainClose, ManualClose };
  struct Frame {
    FrameKind kind;
    std::shared_ptr<const std::string> text;
    bool once = false;  // queued by QueueOnce
  };

  void ArmUpgradeDeadline();
  bool Enqueue(std::shared_ptr<const std::string> message, bool once);
  void OnRequest(beast::error_code ec);
  void Refuse(http::status status, std::string body, std::string why);
  void OnAccept(beast::error_code ec);
  void Read();
  void OnRead(beast::error_code ec);
  void EndConnection(std::string why);

  void Kick();
  void WriteNext();
  void OnWritten(const Frame& frame, beast::error_code ec);
  void EndWriter(Status closeResult);
  void ArmPing();
  void ShutdownSocket();

  std::shared_ptr<ServerState> server_;
  websocket::stream<tcp::socket> ws_;
  std::string remote_;
  uint64_t connection_ = 0;  // set by Start, before any handler runs
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  net::steady_timer ping_;
  net::steady_timer deadline_;
  net::steady_timer upgradeDeadline_;
  std::atomic<bool> upgraded_{false};  // the handshake is done
  std::atomic<bool> cut_{false};       // closed by the server before its upgrade
  bool writing_ = false;    // a frame write is under way
  uint64_t writeSeq_ = 0;   // which write the deadline belongs to
  bool timedOut_ = false;   // the current write passed its deadline
  bool closeSent_ = false;  // we started the closing handshake
  bool reading_ = false;    // a frame read is under way
  int unansweredPings_ = 0;  // pings sent since the app last answered
  bool silent_ = false;     // closed for leaving its pings unanswered

  std::mutex mu_;  // guards what other tasks touch: the queue and its state
  std::deque<Frame> queue_;
  bool queueClosed_ = false;
  bool writerActive_ = false;
  bool pingDue_ = false;
  bool finalStarted_ = false;  // a close frame is being written
  bool ended_ = false;         // the writer ended
  std::optional<std::promise<Status>> closeDone_;
};

}  // namespace qd::server::detail
