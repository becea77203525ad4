#include "backend/server/lan_server.h"

#include <algorithm>
#include <future>
#include <optional>
#include <mutex>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "backend/config/app_config.h"
#include "backend/core/log.h"
#include "backend/database/models/captain_sessions.h"
#include "backend/database/models/ws_msg_dedupe.h"
#include "backend/server/registry.h"
#include "backend/server/server_state.h"
#include "backend/server/store.h"
#include "backend/server/ws_session.h"
#include "backend/services/connectivity.h"

namespace qd::server {

Synchronized<ServerSettings> ServerSettingsInstance;

namespace detail {

namespace {
// Pushes to many apps are spread over the I/O threads; requests wait on the
// store on the workers.
unsigned IoThreads() { return std::max(2u, std::thread::hardware_concurrency() / 2); }
constexpr int kWorkers = 8;
}  // namespace

Engine::Engine() : guard(net::make_work_guard(io)), workers(kWorkers) {
  for (unsigned i = 0; i < IoThreads(); ++i) threads.emplace_back([this] { io.run(); });
}

Engine& TheEngine() {
  // Made at the first start and kept for the life of the process (its
  // threads with it), so that nothing of a connection can outlive it.
  static Engine* engine = new Engine();
  return *engine;
}

void ServerState::Track(const std::shared_ptr<WsSession>& s) {
  std::lock_guard lock(mu_);
  live_[s.get()] = s;
}

void ServerState::Untrack(const WsSession* s) {
  {
    std::lock_guard lock(mu_);
    live_.erase(s);
  }
  cv_.notify_all();
}

std::vector<std::shared_ptr<WsSession>> ServerState::Live() {
  std::lock_guard lock(mu_);
  std::vector<std::shared_ptr<WsSession>> out;
  for (auto& [_, w] : live_) {
    if (auto s = w.lock()) out.push_back(std::move(s));
  }
  return out;
}

bool ServerState::WaitAllEnded(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return live_.empty(); });
}

namespace {

using tcp = net::ip::tcp;

std::string Lowered(std::string s) {
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

// The listener task: binds, accepts until it is closed, then ends.
class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(std::shared_ptr<ServerState> state, int64_t port)
      : state_(std::move(state)), port_(port), acceptor_(net::make_strand(TheEngine().io)) {}

  std::string Address() const { return ":" + std::to_string(port_); }

  // `ended` runs on a worker when serving ends, with the reason when binding
  // failed.
  void Start(std::function<void(std::optional<std::string>)> ended) {
    ended_ = std::move(ended);
    net::post(acceptor_.get_executor(), [self = shared_from_this()] { self->Bind(); });
  }

  // Stops accepting; returns once no new connection can be taken.
  void Close() {
    std::promise<void> done;
    net::post(acceptor_.get_executor(), [&, self = shared_from_this()] {
      self->closed_ = true;
      self->acceptor_.close(self->ignored_);
      done.set_value();
    });
    done.get_future().wait();
  }

  std::shared_future<void> Finished() const { return finished_; }
  uint16_t BoundPort() const { return boundPort_; }

 private:
  void Bind() {
    log::Printf("WebSocket HTTP server starting on {}...", Address());
    boost::system::error_code ec;
    const auto port = static_cast<unsigned short>(port_);
    // One dual-stack socket for IPv6 and IPv4; IPv4 alone where the system
    // has no IPv6.
    acceptor_.open(tcp::v6(), ec);
    if (!ec) acceptor_.set_option(net::ip::v6_only(false), ec);
    tcp::endpoint ep(tcp::v6(), port);
    if (ec) {
      ec.clear();
      if (acceptor_.is_open()) acceptor_.close(ignored_);
      acceptor_.open(tcp::v4(), ec);
      ep = tcp::endpoint(tcp::v4(), port);
    }
    if (!ec) acceptor_.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) {
      acceptor_.bind(ep, ec);
      if (ec) {
        Fail(fmt::format("listen tcp {}: bind: {}", Address(), Lowered(ec.message())));
        return;
      }
    }
    if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
      Fail(fmt::format("listen tcp {}: {}", Address(), Lowered(ec.message())));
      return;
    }
    boundPort_ = acceptor_.local_endpoint(ignored_).port();
    Accept();
  }

  void Fail(const std::string& why) {
    if (acceptor_.is_open()) acceptor_.close(ignored_);
    End(why);
  }

  void Accept() {
    acceptor_.async_accept(net::make_strand(TheEngine().io),
                           [self = shared_from_this()](boost::system::error_code ec, tcp::socket socket) {
                             self->OnAccept(ec, std::move(socket));
                           });
  }

  void OnAccept(boost::system::error_code ec, tcp::socket socket) {
    if (closed_ || ec == net::error::operation_aborted) {
      End();
      return;
    }
    if (ec) {
      // Out of descriptors and the like: try again shortly, as serving goes on.
      log::Printf("WebSocket accept error: {}", ec.message());
      retry_ = std::make_unique<net::steady_timer>(acceptor_.get_executor(), std::chrono::milliseconds(50));
      retry_->async_wait([self = shared_from_this()](boost::system::error_code) {
        if (self->closed_) {
          self->End();
          return;
        }
        self->Accept();
      });
      return;
    }
    auto session = std::make_shared<WsSession>(std::move(socket), state_);
    state_->Track(session);
    session->Start();
    Accept();
  }

  void End(std::optional<std::string> failure = std::nullopt) {
    if (endedOnce_) return;
    endedOnce_ = true;
    boundPort_ = 0;
    // The rest (closing connections) may wait on writes: off the I/O threads.
    net::post(TheEngine().workers, [self = shared_from_this(), failure = std::move(failure)] {
      self->ended_(failure);
      self->finishedPromise_.set_value();
    });
  }

  std::shared_ptr<ServerState> state_;
  int64_t port_;
  tcp::acceptor acceptor_;
  boost::system::error_code ignored_;
  bool closed_ = false;
  bool endedOnce_ = false;
  std::unique_ptr<net::steady_timer> retry_;
  std::atomic<uint16_t> boundPort_{0};
  std::function<void(std::optional<std::string>)> ended_;
  std::promise<void> finishedPromise_;
  std::shared_future<void> finished_ = finishedPromise_.get_future().share();
};

// httpServer: the running server, absent while stopped.
struct HttpServer {
  std::shared_ptr<ServerState> state;
  std::shared_ptr<Listener> listener;
};

std::mutex serverMu;
std::shared_ptr<HttpServer> httpServer;

}  // namespace
}  // namespace detail

using detail::httpServer;
using detail::serverMu;

void StartWebSocketServer(SendEventFn emit) { StartWebSocketServer(std::move(emit), DefaultActions()); }

void StartWebSocketServer(SendEventFn emit, ActionTable actions) {
  std::unique_lock lock(serverMu);
  if (httpServer) {
    lock.unlock();
    log::Write("WebSocket server already running.");
    return;
  }
  log::Write("Starting WebSocket Server Function");
  console::Print("Starting WebSocket Server Function\n");

  auto ip = services::GetOutboundIP();
  if (!ip.ok()) {
    lock.unlock();
    log::Printf("Error getting IP address: {}", ip.error().Text());
    socketServerRunning = false;
    EmitServerUpdate(emit, {{"action", Value("E041")}, {"status", Value("0")}, {"error", Value(ip.error().Text())}});
    return;
  }
  const int64_t port = config::AppConfigInstance.Get().Port;

  auto state = std::make_shared<detail::ServerState>(std::move(actions), emit, ServerSettingsInstance.Get());
  auto record = std::make_shared<detail::HttpServer>();
  record->state = state;
  record->listener = std::make_shared<detail::Listener>(state, port);
  httpServer = record;
  lock.unlock();

  log::Printf("Listening for WebSocket connections on ws://{}:{}/ws", *ip, port);
  socketServerRunning = true;
  EmitServerUpdate(emit, {{"action", Value("SKT200")}, {"status", Value("1")}});

  auto db = CurrentStore();
  if (Status s = models::DeleteMsgIds(*db); !s.ok()) log::Printf("ERROR: Delete MsgIDs time : {}", s.error().Text());
  // No app is connected yet: session rows left from an earlier run would only
  // lock their users out.
  if (Status s = models::DeleteAllCaptainSessions(*db); !s.ok()) {
    log::Printf("ERROR: Delete captain sessions at start: {}", s.error().Text());
  }

  std::weak_ptr<detail::HttpServer> weak = record;
  record->listener->Start([emit, weak](std::optional<std::string> failure) {
    if (failure) {
      socketServerRunning = false;
      log::Printf("Error #041 starting WebSocket server: {}", *failure);
    }
    log::Write("WebSocket HTTP server stopped.");
    socketServerRunning = false;
    CloseAllClientConnections();
    if (!failure) return;  // a stop clears the record itself
    {
      std::lock_guard guard(serverMu);
      if (httpServer == weak.lock()) httpServer.reset();
    }
    // Reported once the record is gone, so that a retry builds a new server.
    EmitServerUpdate(emit, {{"action", Value("E041")}, {"status", Value("0")}, {"error", Value(*failure)}});
  });
}

void StopWebSocketServer() {
  std::shared_ptr<detail::HttpServer> record;
  {
    std::lock_guard lock(serverMu);
    record = httpServer;
  }
  if (!record) {
    log::Write("WebSocket server not running, nothing to stop.");
    return;
  }
  log::Write("Attempting to gracefully shut down WebSocket HTTP server...");
  CloseAllClientConnections();

  // Stop accepting, then end the connections that never connected or have
  // logged out: each gets what was queued for it and a close frame.
  record->listener->Close();
  auto& state = *record->state;
  for (const auto& s : state.Live()) s->CloseQueue();
  if (!state.WaitAllEnded(state.settings.StopWait)) {
    log::Write("Error during WebSocket HTTP server shutdown: context deadline exceeded");
    for (const auto& s : state.Live()) s->CloseNetwork();
  }
  record->listener->Finished().wait_for(state.settings.StopWait);

  {
    std::lock_guard lock(serverMu);
    if (httpServer == record) httpServer.reset();
  }
  socketServerRunning = false;
  log::Write("WebSocket HTTP server successfully stopped and resources cleaned up.");
}

uint16_t ListeningPort() {
  std::lock_guard lock(serverMu);
  return httpServer ? httpServer->listener->BoundPort() : 0;
}

}  // namespace qd::server
