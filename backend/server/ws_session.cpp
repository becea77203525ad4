#include "backend/server/ws_session.h"

#include <algorithm>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>

#include "backend/core/log.h"
#include "backend/server/work_pool.h"

namespace qd::server::detail {
namespace {

std::string AddressText(const tcp::socket& s) {
  beast::error_code ec;
  tcp::endpoint ep = s.remote_endpoint(ec);
  if (ec) return "unknown";
  net::ip::address a = ep.address();
  // The dual-stack listener sees IPv4 peers as mapped IPv6 addresses.
  if (a.is_v6() && a.to_v6().is_v4_mapped()) a = net::ip::make_address_v4(net::ip::v4_mapped, a.to_v6());
  if (a.is_v6()) return "[" + a.to_string() + "]:" + std::to_string(ep.port());
  return a.to_string() + ":" + std::to_string(ep.port());
}

std::string ErrorText(beast::error_code ec) { return ec.message(); }

// A connection that leaves this many pings in a row unanswered is closed: a
// phone that left the Wi-Fi sends no close and the kernel would keep its
// link, and so its waiter's session, for a quarter of an hour.
constexpr int kUnansweredPingLimit = 2;

}  // namespace

WsSession::WsSession(tcp::socket socket, std::shared_ptr<ServerState> server)
    : server_(std::move(server)),
      ws_(std::move(socket)),
      remote_(AddressText(ws_.next_layer())),
      ping_(ws_.get_executor()),
      deadline_(ws_.get_executor()),
      upgradeDeadline_(ws_.get_executor()) {}

WsSession::~WsSession() = default;

void WsSession::Start(uint64_t connection) {
  connection_ = connection;
  net::dispatch(ws_.get_executor(), [self = shared_from_this()] {
    self->ArmUpgradeDeadline();
    self->parser_.emplace();
    http::async_read(self->ws_.next_layer(), self->buffer_, *self->parser_,
                     [self](beast::error_code ec, size_t) { self->OnRequest(ec); });
  });
}

void WsSession::RefuseBusy() {
  static constexpr std::string_view kBody = "Too many connections\n";
  const std::string answer = fmt::format(
      "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: {}\r\n"
      "Retry-After: 5\r\nConnection: close\r\n\r\n{}",
      kBody.size(), kBody);
  // Never started, so nothing else uses the socket. What the peer has sent
  // already is read and dropped first: closing on unread data would reset
  // the connection under the answer.
  auto& sock = ws_.next_layer();
  beast::error_code ec;
  sock.non_blocking(true, ec);
  char scratch[4096];
  for (int i = 0; i < 16 && !ec; ++i) {
    if (sock.read_some(net::buffer(scratch), ec) == 0) break;
  }
  ec.clear();
  sock.write_some(net::buffer(answer), ec);
  sock.shutdown(tcp::socket::shutdown_both, ec);
  sock.close(ec);
}

void WsSession::ArmUpgradeDeadline() {
  // The apps upgrade at once; a connection that sends nothing (or too little)
  // must not hold its descriptor for ever. Closing the socket fails whatever
  // is under way (the request's read, a refusal's write, the handshake).
  upgradeDeadline_.expires_after(server_->settings.UpgradeDeadline);
  upgradeDeadline_.async_wait([self = shared_from_this()](beast::error_code ec) {
    if (ec || self->upgraded_) return;
    log::Printf("Failed to upgrade HTTP connection to WebSocket from {}: no upgrade within {} ms", self->remote_,
                self->server_->settings.UpgradeDeadline.count());
    self->cut_ = true;
    beast::error_code ignored;
    self->ws_.next_layer().close(ignored);
  });
}

void WsSession::OnRequest(beast::error_code ec) {
  if (ec) {
    // A connection that closed or sent no readable HTTP request.
    if (ec != http::error::end_of_stream && !cut_) {
      log::Printf("Failed to upgrade HTTP connection to WebSocket from {}: {}", remote_, ErrorText(ec));
    }
    ShutdownSocket();
    server_->connections.Ended(connection_);
    return;
  }
  auto& req = parser_->get();
  std::string_view target(req.target().data(), req.target().size());
  std::string_view path = target.substr(0, target.find('?'));
  if (path != "/ws") {
    Refuse(http::status::not_found, "404 page not found\n", "");
    return;
  }
  if (!websocket::is_upgrade(req)) {
    Refuse(http::status::bad_request, "Bad Request\n",
           "websocket: the client is not using the websocket protocol: 'upgrade' token not found in 'Connection' "
           "header");
    return;
  }
  if (auto origin = req.find(http::field::origin); origin != req.end()) {
    std::string value(origin->value());
    const auto& allowed = server_->settings.AllowedOrigins;
    if (std::find(allowed.begin(), allowed.end(), value) == allowed.end()) {
      Refuse(http::status::forbidden, "Forbidden\n",
             "websocket: request origin not allowed: " + value);
      return;
    }
  }
  ws_.read_message_max(kMaxRequestBytes);
  websocket::stream_base::timeout none{};
  none.handshake_timeout = websocket::stream_base::none();
  none.idle_timeout = websocket::stream_base::none();
  none.keep_alive_pings = false;
  ws_.set_option(none);
  ws_.text(true);
  ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) { self->OnAccept(ec); });
}

void WsSession::Refuse(http::status status, std::string body, std::string why) {
  if (!why.empty()) log::Printf("Failed to upgrade HTTP connection to WebSocket from {}: {}", remote_, why);
  auto res = std::make_shared<http::response<http::string_body>>(status, parser_->get().version());
  res->set(http::field::content_type, "text/plain; charset=utf-8");
  res->set("X-Content-Type-Options", "nosniff");
  res->keep_alive(false);
  res->body() = std::move(body);
  res->prepare_payload();
  http::async_write(ws_.next_layer(), *res, [self = shared_from_this(), res](beast::error_code, size_t) {
    self->ShutdownSocket();
    self->server_->connections.Ended(self->connection_);
  });
}

void WsSession::OnAccept(beast::error_code ec) {
  if (ec) {
    if (!cut_) log::Printf("Failed to upgrade HTTP connection to WebSocket from {}: {}", remote_, ErrorText(ec));
    ShutdownSocket();
    server_->connections.Ended(connection_);
    return;
  }
  upgraded_ = true;
  upgradeDeadline_.cancel();
  server_->connections.Proven(connection_);
  parser_.reset();
  log::Printf("Received WebSocket connection from {}", remote_);
  // Called on the strand, inside a read: any pong answers every ping so far.
  ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
    if (kind == websocket::frame_type::pong) unansweredPings_ = 0;
  });
  ArmPing();
  Read();
}

void WsSession::Read() {
  reading_ = true;
  ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, size_t) { self->OnRead(ec); });
}

void WsSession::OnRead(beast::error_code ec) {
  reading_ = false;
  if (ec) {
    std::string why;
    if (silent_) {
      why = fmt::format("WBError: WebSocket client {} disconnected: no answer to {} pings", remote_,
                        kUnansweredPingLimit);
    } else if (ec == websocket::error::closed && !closeSent_) {
      const auto code = ws_.reason().code;
      std::string text = fmt::format("websocket: close {} {}", static_cast<int>(code), std::string(ws_.reason().reason.data(), ws_.reason().reason.size()));
      if (code != websocket::close_code::going_away && code != websocket::close_code::abnormal) {
        why = fmt::format("WBError: (unexpected WebSocket close) from {}: {}", remote_, text);
      } else {
        why = fmt::format("WBError: WebSocket client {} disconnected: {}", remote_, text);
      }
    } else {
      why = fmt::format("WBError: WebSocket client {} disconnected: {}", remote_, ErrorText(ec));
    }
    EndConnection(std::move(why));
    return;
  }
  if (!ws_.got_text()) {
    log::Printf("Received non-text message type {} from {}, ignoring.", 2, remote_);
    buffer_.consume(buffer_.size());
    Read();
    return;
  }
  unansweredPings_ = 0;  // a message shows the app is there as well as a pong
  std::string text = beast::buffers_to_string(buffer_.data());
  buffer_.consume(buffer_.size());
  // The dispatcher answers here or on its pools; the next frame is read once
  // this one is answered.
  auto self = shared_from_this();
  ClientPtr client = self;
  server_->dispatcher.HandleMessage(client, text,
                                    [self] { net::post(self->ws_.get_executor(), [self] { self->Read(); }); });
}

void WsSession::EndConnection(std::string why) {
  log::Write(why);
  // The clean-up writes the store: on a worker.
  RunOn(&server_->engine.Workers(), [self = shared_from_this()] {
    struct Closed {
      std::shared_ptr<WsSession> s;
      // Also when the clean-up threw: the connection must not stay tracked.
      ~Closed() {
        net::post(s->ws_.get_executor(), [s = s] {
          s->ShutdownSocket();
          log::Printf("WBError: WebSocket connection from {} closed.", s->remote_);
          s->server_->connections.Ended(s->connection_);
        });
      }
    } closed{self};
    ClientPtr client = self;
    self->server_->dispatcher.EndConnection(client);
  });
}

bool WsSession::Queue(std::shared_ptr<const std::string> message) { return Enqueue(std::move(message), false); }

bool WsSession::QueueOnce(std::shared_ptr<const std::string> message) { return Enqueue(std::move(message), true); }

bool WsSession::Enqueue(std::shared_ptr<const std::string> message, bool once) {
  bool start = false;
  {
    std::lock_guard lock(mu_);
    if (queueClosed_) return false;  // closed: dropped without a word
    if (once) {
      for (const Frame& f : queue_) {
        if (f.once && *f.text == *message) return true;  // that one goes out after the change too
      }
    }
    if (queue_.size() < kSendQueueCap) {
      queue_.push_back(Frame{FrameKind::Text, std::move(message), once});
      start = !writerActive_;
      if (start) writerActive_ = true;
    }
  }
  if (message) {  // not taken: the queue is full
    LogQueueFull(*this);
    return false;
  }
  if (start) Kick();
  return true;
}

void WsSession::CloseQueue() {
  // Before the upgrade there is no WebSocket to close.
  if (!upgraded_) {
    CloseNetwork();
    return;
  }
  bool start = false;
  {
    std::lock_guard lock(mu_);
    if (queueClosed_) return;
    queueClosed_ = true;
    start = !writerActive_ && !ended_;
    if (start) writerActive_ = true;
  }
  if (start) Kick();
}

std::shared_future<Status> WsSession::StartServerClose(std::string reply) {
  std::shared_future<Status> done;
  bool start = false;
  {
    std::lock_guard lock(mu_);
    if (ended_ || finalStarted_ || closeDone_) {
      std::promise<Status> refused;
      refused.set_value(Error("websocket: close sent"));
      return refused.get_future().share();
    }
    if (!reply.empty()) queue_.push_back(Frame{FrameKind::Text, std::make_shared<const std::string>(std::move(reply))});
    queue_.push_back(Frame{FrameKind::ManualClose, nullptr});
    queueClosed_ = true;
    closeDone_.emplace();
    done = closeDone_->get_future().share();
    start = !writerActive_;
    if (start) writerActive_ = true;
  }
  if (start) Kick();
  return done;
}

void WsSession::GiveWay() {
  cut_ = true;
  CloseNetwork();
}

void WsSession::CloseNetwork() {
  net::post(ws_.get_executor(), [self = shared_from_this()] {
    beast::error_code ec;
    self->ws_.next_layer().close(ec);
  });
}

void WsSession::Kick() { net::post(ws_.get_executor(), [self = shared_from_this()] { self->WriteNext(); }); }

void WsSession::WriteNext() {
  Frame frame{FrameKind::Text, nullptr};
  {
    std::lock_guard lock(mu_);
    if (ended_) {
      writerActive_ = false;
      return;
    }
    if (!queue_.empty()) {
      frame = std::move(queue_.front());
      queue_.pop_front();
    } else if (pingDue_) {
      pingDue_ = false;
      frame.kind = FrameKind::Ping;
    } else if (queueClosed_ && !finalStarted_) {
      frame.kind = FrameKind::PlainClose;
    } else {
      writerActive_ = false;
      return;
    }
    if (frame.kind == FrameKind::PlainClose || frame.kind == FrameKind::ManualClose) finalStarted_ = true;
  }

  // The deadline of this one write: when it passes, the connection closes,
  // which fails the write.
  timedOut_ = false;
  writing_ = true;
  const uint64_t seq = ++writeSeq_;
  deadline_.expires_after(server_->settings.WriteDeadline);
  deadline_.async_wait([self = shared_from_this(), seq](beast::error_code ec) {
    // A wait that was cancelled, or that fired just as its write ended.
    if (ec || !self->writing_ || seq != self->writeSeq_) return;
    self->timedOut_ = true;
    beast::error_code ignored;
    self->ws_.next_layer().close(ignored);
  });

  auto done = [self = shared_from_this(), frame](beast::error_code ec, size_t = 0) { self->OnWritten(frame, ec); };
  switch (frame.kind) {
    case FrameKind::Text:
      ws_.async_write(net::buffer(*frame.text), done);
      break;
    case FrameKind::Ping:
      ws_.async_ping({}, [done](beast::error_code ec) { done(ec); });
      break;
    case FrameKind::PlainClose:
      closeSent_ = true;
      ws_.async_close(websocket::close_reason{}, [done](beast::error_code ec) { done(ec); });
      break;
    case FrameKind::ManualClose:
      closeSent_ = true;
      ws_.async_close(websocket::close_reason(websocket::close_code::normal, "Manual server-side close"),
                      [done](beast::error_code ec) { done(ec); });
      break;
  }
}

void WsSession::OnWritten(const Frame& frame, beast::error_code ec) {
  writing_ = false;
  deadline_.cancel();
  const std::string why = timedOut_ ? "i/o timeout" : ErrorText(ec);
  switch (frame.kind) {
    case FrameKind::Text:
      if (ec) {
        log::Printf("Error writing message to client {}: {}", remote_, why);
        EndWriter(Error(why));
        return;
      }
      break;
    case FrameKind::Ping:
      if (ec) {
        log::Printf("Error sending PING to client {}: {}", remote_, why);
        EndWriter(Error(why));
        return;
      }
      log::Printf("DEBUG: Sent PING to client {}", remote_);
      break;
    case FrameKind::PlainClose:
      EndWriter(Ok());
      return;
    case FrameKind::ManualClose:
      // The closing handshake ends with the read side seeing the peer's
      // answer, which reports "aborted" here: the frame went out.
      if (ec && (timedOut_ || ec != net::error::operation_aborted)) {
        EndWriter(Error(why));
      } else {
        EndWriter(Ok());
      }
      return;
  }
  WriteNext();
}

void WsSession::EndWriter(Status closeResult) {
  ping_.cancel();
  deadline_.cancel();
  beast::error_code ignored;
  ws_.next_layer().close(ignored);
  std::optional<std::promise<Status>> waiter;
  {
    std::lock_guard lock(mu_);
    ended_ = true;
    queueClosed_ = true;
    writerActive_ = false;
    queue_.clear();
    waiter.swap(closeDone_);
  }
  if (waiter) waiter->set_value(closeResult.ok() ? Ok() : Status(closeResult.error()));
}

void WsSession::ArmPing() {
  ping_.expires_after(server_->settings.PingInterval);
  ping_.async_wait([self = shared_from_this()](beast::error_code ec) {
    if (ec) return;
    // Pongs are seen only while a read is under way; while a request is
    // being answered the count waits (the read after it starts it afresh).
    if (self->reading_) {
      if (self->unansweredPings_ >= kUnansweredPingLimit) {
        // Closing the socket ends the pending read, and the connection
        // ends as when the app closes it: its session is cleaned up.
        self->silent_ = true;
        beast::error_code ignored;
        self->ws_.next_layer().close(ignored);
        return;
      }
      ++self->unansweredPings_;
    }
    bool start = false;
    {
      std::lock_guard lock(self->mu_);
      if (self->ended_) return;
      self->pingDue_ = true;
      start = !self->writerActive_;
      if (start) self->writerActive_ = true;
    }
    if (start) self->WriteNext();
    self->ArmPing();
  });
}

void WsSession::ShutdownSocket() {
  ping_.cancel();
  upgradeDeadline_.cancel();
  beast::error_code ignored;
  ws_.next_layer().close(ignored);
  std::optional<std::promise<Status>> waiter;
  {
    std::lock_guard lock(mu_);
    queueClosed_ = true;
    if (!writerActive_) {
      ended_ = true;
      queue_.clear();
      waiter.swap(closeDone_);
    }
  }
  if (waiter) waiter->set_value(Error("use of closed network connection"));
}

}  // namespace qd::server::detail
