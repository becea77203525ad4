#include "backend/server/lan_server.h"

#include <algorithm>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>

#include <sys/resource.h>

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
#include "backend/server/request_store.h"
#include "backend/server/work_pool.h"
#include "backend/server/ws_session.h"
#include "backend/services/connectivity.h"

namespace qd::server {

namespace detail {

namespace {

// Half the descriptors the process may open, so that the store, the
// printers and the page host keep theirs whatever the LAN port is sent.
size_t DescriptorShare() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  return static_cast<size_t>(limit.rlim_cur / 2);
}

DispatcherOptions OptionsFor(const ServerSettings& settings, Engine& engine) {
  DispatcherOptions o;
  o.Workers = &engine.Workers();
  o.Slow = &engine.Slow();
  o.PushWindow = settings.FollowUpPushWindow;
  // The timer is its own handler's: it goes with the handler, whether that
  // runs or is dropped with the I/O threads' queue at the server's end.
  o.Later = [&io = engine.io()](std::chrono::steady_clock::time_point when, std::function<void()> task) {
    auto timer = std::make_shared<net::steady_timer>(io, when);
    timer->async_wait([timer, task = std::move(task)](const boost::system::error_code& ec) {
      if (!ec) task();
    });
  };
  const char* env = std::getenv("QD_LAN_LOG_BODIES");
  o.LogBodies = settings.LogBodies || (env && std::string_view(env) == "1");
  return o;
}

}  // namespace

ServerState::ServerState(std::shared_ptr<database::StoreHandle> st, std::shared_ptr<services::Connectivity> n,
                         std::shared_ptr<controllers::FollowUpRunner> f, ServerSettings s, ActionTable actions)
    : store(std::move(st)),
      net(std::move(n)),
      followUps(std::move(f)),
      settings(std::move(s)),
      engine(settings.SlowThreads, settings.SlowQueue),
      dispatcher(std::move(actions), registry, *store, *net, *followUps, OptionsFor(settings, engine)),
      connections({std::max<size_t>(1, std::min(settings.MaxConnections, DescriptorShare())), std::chrono::seconds(10),
                   "LAN server", "that had not upgraded"}) {}

namespace {

using tcp = net::ip::tcp;

std::string Lowered(std::string s) {
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

}  // namespace

// The listener task: binds, accepts until it is closed, then ends.
class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(std::shared_ptr<ServerState> state, int64_t port)
      : state_(std::move(state)), port_(port), acceptor_(net::make_strand(state_->engine.io())) {}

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
    acceptor_.async_accept(net::make_strand(state_->engine.io()),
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
      // Out of descriptors and the like: serving goes on after a pause.
      retry_ = std::make_unique<net::steady_timer>(acceptor_.get_executor(), backoff_.Failed(ec.message()));
      retry_->async_wait([self = shared_from_this()](boost::system::error_code) {
        if (self->closed_) {
          self->End();
          return;
        }
        self->Accept();
      });
      return;
    }
    backoff_.Accepted();
    // Replies and pushes are small frames written back to back: without this
    // a reply that follows a push waits for the app's delayed ACK (40 ms).
    socket.set_option(tcp::no_delay(true), ec);
    auto session = std::make_shared<WsSession>(std::move(socket), state_);
    if (std::optional<uint64_t> id = state_->connections.Admit(session)) {
      session->Start(*id);
    } else {
      session->RefuseBusy();
    }
    Accept();
  }

  void End(std::optional<std::string> failure = std::nullopt) {
    if (endedOnce_) return;
    endedOnce_ = true;
    boundPort_ = 0;
    // The rest (closing connections) may wait on writes: off the I/O threads.
    RunOn(&state_->engine.Workers(), [self = shared_from_this(), failure = std::move(failure)] {
      struct Finished {
        Listener* l;
        ~Finished() { l->finishedPromise_.set_value(); }
      } finished{self.get()};
      self->ended_(failure);
    });
  }

  std::shared_ptr<ServerState> state_;
  int64_t port_;
  tcp::acceptor acceptor_;
  boost::system::error_code ignored_;
  bool closed_ = false;
  bool endedOnce_ = false;
  std::unique_ptr<net::steady_timer> retry_;
  // From 25 ms up to a second, noted every ten seconds.
  services::AcceptBackoff backoff_{{std::chrono::milliseconds(25), std::chrono::seconds(1), std::chrono::seconds(10),
                                    "LAN server"}};
  std::atomic<uint16_t> boundPort_{0};
  std::function<void(std::optional<std::string>)> ended_;
  std::promise<void> finishedPromise_;
  std::shared_future<void> finished_ = finishedPromise_.get_future().share();
};

}  // namespace detail

namespace {

using detail::ServerState;

// Runs on a worker when the listener ends: with `failure` when binding or
// the listener failed, which also clears the record so that a retry builds a
// new listener.
void ListenerEnded(ServerState& state, const std::weak_ptr<detail::HttpServer>& record, const SendEventFn& emit,
                   const std::optional<std::string>& failure) {
  state.running = false;
  if (failure) log::Printf("Error #041 starting WebSocket server: {}", *failure);
  log::Write("WebSocket HTTP server stopped.");
  state.registry.CloseAllClientConnections(std::chrono::steady_clock::now() + state.settings.StopWait,
                                           state.running.load(), *RequestStore(*state.store));
  if (!failure) return;  // a stop clears the record itself
  {
    std::lock_guard guard(state.serverMu);
    if (state.httpServer == record.lock()) state.httpServer.reset();
  }
  // Reported once the record is gone, so that a retry builds a new server.
  EmitServerUpdate(emit, {{"action", Value("E041")}, {"status", Value("0")}, {"error", Value(*failure)}});
}

}  // namespace

LanServer::LanServer(std::shared_ptr<database::StoreHandle> store, std::shared_ptr<services::Connectivity> net,
                     std::shared_ptr<controllers::FollowUpRunner> followUps, ServerSettings settings,
                     ActionTable actions) {
  if (!store || !net || !followUps) {
    throw std::invalid_argument("a LAN server needs a store handle, a connectivity state and the store's runner");
  }
  state_ = std::make_shared<ServerState>(std::move(store), std::move(net), std::move(followUps), std::move(settings),
                                         std::move(actions));
}

LanServer::~LanServer() {
  Stop();
  // The connections and tasks still queued hold the state. Once the threads
  // have ended, a client that registered while the stop was closing the
  // others is forgotten (its clean-up would have run on them), then the
  // handlers still queued go, and the connections with them.
  state_->engine.StopThreads();
  state_->registry.Clear();
  state_->engine.Shutdown();
}

void LanServer::Start(SendEventFn emit) {
  ServerState& state = *state_;
  std::unique_lock lock(state.serverMu);
  if (state.httpServer) {
    lock.unlock();
    log::Write("WebSocket server already running.");
    return;
  }
  log::Write("Starting WebSocket Server Function");
  console::Print("Starting WebSocket Server Function\n");

  auto ip = services::GetOutboundIP(state.net->Settings());
  if (!ip.ok()) {
    lock.unlock();
    log::Printf("Error getting IP address: {}", ip.error().Text());
    state.running = false;
    EmitServerUpdate(emit, {{"action", Value("E041")}, {"status", Value("0")}, {"error", Value(ip.error().Text())}});
    return;
  }
  const int64_t port = config::AppConfigInstance.Get().Port;

  auto record = std::make_shared<detail::HttpServer>();
  record->listener = std::make_shared<detail::Listener>(state_, port);
  state.httpServer = record;
  lock.unlock();

  log::Printf("Listening for WebSocket connections on ws://{}:{}/ws", *ip, port);
  state.registry.SetEvents(emit);
  state.running = true;
  EmitServerUpdate(emit, {{"action", Value("SKT200")}, {"status", Value("1")}});

  auto db = RequestStore(*state.store);
  if (Status s = models::DeleteMsgIds(*db); !s.ok()) log::Printf("ERROR: Delete MsgIDs time : {}", s.error().Text());
  // No app is connected yet: session rows left from an earlier run would only
  // lock their users out.
  if (Status s = models::DeleteAllCaptainSessions(*db); !s.ok()) {
    log::Printf("ERROR: Delete captain sessions at start: {}", s.error().Text());
  }

  std::weak_ptr<detail::HttpServer> weak = record;
  record->listener->Start([&state, emit, weak](std::optional<std::string> failure) {
    ListenerEnded(state, weak, emit, failure);
  });
}

void LanServer::Stop() { Stop(std::chrono::steady_clock::now() + state_->settings.StopWait); }

void LanServer::Stop(std::chrono::steady_clock::time_point deadline) {
  ServerState& state = *state_;
  std::shared_ptr<detail::HttpServer> record;
  {
    std::lock_guard lock(state.serverMu);
    record = state.httpServer;
  }
  if (!record) {
    log::Write("WebSocket server not running, nothing to stop.");
    return;
  }
  log::Write("Attempting to gracefully shut down WebSocket HTTP server...");
  // Every app at once, against the one deadline: an app that never answers
  // its close frame costs the deadline once, not once per app.
  state.registry.CloseAllClientConnections(deadline, state.running.load(), *RequestStore(*state.store));

  // Stop accepting, then end the connections that never connected or have
  // logged out: each gets what was queued for it and a close frame. The
  // steps still running after replies may finish within the same deadline;
  // the prints and uploads after the apps' orders are on the store's runner,
  // its owner's to wait for (the counter's prints need not hold up a stop).
  record->listener->Close();
  for (const auto& s : state.connections.Live()) s->CloseQueue();
  const bool ended = state.connections.WaitAllEnded(deadline);
  if (!ended || !state.dispatcher.WaitAfterReplySteps(deadline)) {
    log::Write("Error during WebSocket HTTP server shutdown: context deadline exceeded");
    for (const auto& s : state.connections.Live()) s->CloseNetwork();
  }
  record->listener->Finished().wait_until(deadline);

  {
    std::lock_guard lock(state.serverMu);
    if (state.httpServer == record) {
      state.httpServer.reset();
      state.registry.SetEvents(nullptr);
    }
  }
  state.running = false;
  log::Write("WebSocket HTTP server successfully stopped and resources cleaned up.");
}

bool LanServer::Running() const { return state_->running.load(); }

uint16_t LanServer::Port() const {
  std::lock_guard lock(state_->serverMu);
  return state_->httpServer ? state_->httpServer->listener->BoundPort() : 0;
}

void LanServer::NotifyCaptainsOfTableUpdate(Repeat repeat) { server::NotifyCaptainsOfTableUpdate(Registry(), repeat); }
void LanServer::NotifyCaptainsOfCustomerOrderUpdate(int64_t count) {
  server::NotifyCaptainsOfCustomerOrderUpdate(Registry(), count);
}
void LanServer::NotifyCaptainsOfKitchenItemUpdate(Repeat repeat) {
  server::NotifyCaptainsOfKitchenItemUpdate(Registry(), repeat);
}
void LanServer::NotifyCaptainsOfLogoutUpdate() { server::NotifyCaptainsOfLogoutUpdate(Registry()); }

Status LanServer::CloseClientConnection(int64_t sessionID) {
  return Registry().CloseClientConnection(sessionID, state_->settings.WriteWatchdog, *RequestStore(*state_->store));
}
Status LanServer::CloseClientConnectionByUserID(int64_t userID) {
  return Registry().CloseClientConnectionByUserID(userID, state_->settings.WriteWatchdog,
                                                  *RequestStore(*state_->store));
}

ConnectionManager& LanServer::Registry() { return state_->registry; }

}  // namespace qd::server
