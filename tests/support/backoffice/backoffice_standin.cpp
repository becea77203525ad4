/*
 * Answers HTTP requests on a loopback port with replies the test sets by method and path, and
 * records what arrives. One io thread runs the connections, while the test's thread changes routes
 * and reads records under a shared mutex. A connection's session reads a request, records it and
 * picks its route in one step, then answers and reads again while the connection is kept alive. A
 * route can also stall, drop, cut or slow its reply. Stopping joins the io thread before the
 * acceptor and the sessions are touched from outside.
 */
#include "tests/support/backoffice/backoffice_standin.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace qd::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Compares names without regard to case and returns the first match. The sizes are compared first
// because std::equal reads as many characters of `name` as `k` has. A missing header gives
// nullopt, a header with no value an empty string.
std::optional<std::string> RecordedRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (k.size() == name.size() && std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        })) {
      return v;
    }
  }
  return std::nullopt;
}

Result<json::Json> RecordedRequest::JsonBody() const { return json::Parse(body); }

StandInReply JsonReply(int status, std::string body) {
  return StandInReply{status, {{"Content-Type", "application/json"}}, std::move(body)};
}

namespace {

// How one method and path is answered. When several faults are set, drop comes first, then the
// stall, and after the stall a cut wins over a drip. Without a handler the answer is a 404.
struct Route {
  StandInHandler handler;
  std::chrono::milliseconds stall{0};
  bool drop = false;
  std::optional<size_t> cut_after;    // body bytes sent before the reset
  std::chrono::milliseconds drip{0};  // between two bytes of the reply
};

using RouteKey = std::pair<std::string, std::string>;

}  // namespace

struct BackOfficeStandIn::Impl {
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  uint16_t port = 0;
  std::thread thread;
  bool stopped = false;  // touched only by the owning thread

  mutable std::mutex mu;  // guards routes, requests and answered
  std::map<RouteKey, Route> routes;
  std::vector<RecordedRequest> requests;
  // The transparent comparison lets AnswersTo look up a string_view without making a string of it.
  std::map<std::string, size_t, std::less<>> answered;  // by path
  size_t answered_all = 0;                               // of every path
  // Senders that closed their end during a stall; also guarded by mu.
  size_t hang_ups = 0;

  class Session;
  // Weak, because a session is owned by its own pending operations; the list serves only to close
  // those left at the stop.
  std::vector<std::weak_ptr<Session>> sessions;  // io thread only, until stopped

  void Accept();

  // Records the request and answers the route it takes, both at once: a
  // request a test sees among Requests() keeps the stall or drop it found,
  // whatever the test changes on the route afterwards.
  Route RecordAndRoute(RecordedRequest& r) {
    std::lock_guard<std::mutex> lock(mu);
    // Both counts are set before the copy is stored, so the record tells what had happened by its
    // arrival: a request that comes after two answers carries answers_before 2.
    r.hang_ups_before = hang_ups;
    r.answers_before = answered_all;
    requests.push_back(r);
    auto it = routes.find({r.method, r.path});
    return it == routes.end() ? Route{} : it->second;
  }
};

class BackOfficeStandIn::Impl::Session : public std::enable_shared_from_this<Session> {
 public:
  // The timer takes its executor from the member, since the parameter has been moved from by then;
  // socket_ must therefore stay declared before timer_.
  Session(tcp::socket socket, Impl& impl) : socket_(std::move(socket)), timer_(socket_.get_executor()), impl_(impl) {}

  void Read() {
    // A parser handles one message only, so each request gets a new one. buffer_ stays, as it may
    // already hold the start of the next request.
    parser_.emplace();
    parser_->body_limit(64u * 1024 * 1024);
    http::async_read(socket_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) { self->OnRead(ec); });
  }

  void Close() {
    beast::error_code ignored;
    // Cancelling ends a pending wait with an error, on which its handler returns and lets go of
    // the session.
    timer_.cancel();
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

 private:
  void OnRead(beast::error_code ec) {
    // The client's orderly end arrives here as an error too; nothing is recorded for it.
    if (ec) return Close();
    http::request<http::string_body> req = parser_->release();
    RecordedRequest r;
    r.method = std::string(req.method_string());
    std::string_view target(req.target().data(), req.target().size());
    // "/a?x=1" gives path "/a" and query "x=1". Without a question mark, q is npos and the path is
    // the whole target.
    size_t q = target.find('?');
    r.path = std::string(target.substr(0, q));
    if (q != std::string_view::npos) r.query = std::string(target.substr(q + 1));
    for (const auto& field : req) r.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    r.body = std::move(req.body());
    keep_alive_ = req.keep_alive();
    version_ = req.version();
    // Recording comes before the drop, so a test still sees a request that got no answer.
    Route route = impl_.RecordAndRoute(r);
    if (route.drop) return Close();
    if (route.stall.count() > 0) {
      // Two waits now run side by side, the timer and the watch on the socket. Whichever acts
      // first clears stalled_, and the other then does nothing; both run on the io thread, so the
      // flag needs no lock.
      stalled_ = true;
      timer_.expires_after(route.stall);
      timer_.async_wait([self = shared_from_this(), r = std::move(r), route](beast::error_code wait_ec) {
        if (wait_ec) return;
        self->stalled_ = false;
        beast::error_code ignored;
        self->socket_.cancel(ignored);  // the watch for the sender's end below
        self->Answer(r, route);
      });
      // The sender's end while it waits: the socket turns readable with
      // nothing to read.
      socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code wait_ec) {
        if (wait_ec || !self->stalled_) return;
        beast::error_code ignored;
        if (self->socket_.available(ignored) != 0) return;  // more of a request, not an end
        self->stalled_ = false;
        {
          std::lock_guard<std::mutex> lock(self->impl_.mu);
          ++self->impl_.hang_ups;
        }
        self->Close();
      });
      return;
    }
    Answer(r, route);
  }

  void Answer(const RecordedRequest& r, const Route& route) {
    {
      std::lock_guard<std::mutex> lock(impl_.mu);
      ++impl_.answered[r.path];
      ++impl_.answered_all;
    }
    StandInReply reply;
    if (!route.handler) {
      reply = JsonReply(404, R"({"status":0,"message":"no such route"})");
    } else {
      // An exception leaving here would pass through ioc.run() and end the whole test program.
      try {
        reply = route.handler(r);
      } catch (const std::exception& e) {
        reply = StandInReply{500, {{"Content-Type", "text/plain"}}, std::string("handler threw: ") + e.what()};
      }
    }
    // Clears the headers of the previous reply on a kept connection.
    res_ = {};
    res_.version(version_);
    res_.result(static_cast<unsigned>(reply.status));
    for (const auto& [k, v] : reply.headers) res_.insert(k, v);
    res_.body() = std::move(reply.body);
    // Sets Content-Length from the body, so the body must be in place by now.
    res_.prepare_payload();
    res_.keep_alive(keep_alive_);
    if (route.cut_after || route.drip.count() > 0) return Misbehave(route);
    // The serializer refers to res_ and does not copy it; both are members so that they last until
    // the write completes.
    serializer_.emplace(res_);
    auto done = [self = shared_from_this()](beast::error_code ec, size_t) { self->OnWritten(ec); };
    // A HEAD reply has no body: the client would take its bytes for the start of the next reply.
    if (r.method == "HEAD") {
      http::async_write_header(socket_, *serializer_, std::move(done));
    } else {
      http::async_write(socket_, *serializer_, std::move(done));
    }
  }

  // The reply as raw bytes, cut short by a reset or sent a byte at a time.
  void Misbehave(const Route& route) {
    std::ostringstream text;
    text << res_;
    raw_ = text.str();
    // Length of the head with its blank line, so cuts count body bytes only. With a head of 90
    // bytes and cut_after 5, 95 bytes go out; a cut beyond the body sends the whole reply and
    // still resets.
    const size_t head = raw_.find("\r\n\r\n") + 4;
    if (route.cut_after) {
      raw_.resize(std::min(raw_.size(), head + *route.cut_after));
      asio::async_write(socket_, asio::buffer(raw_), [self = shared_from_this()](beast::error_code, size_t) {
        beast::error_code ignored;
        self->socket_.set_option(asio::socket_base::linger(true, 0), ignored);  // a reset, not an orderly end
        self->Close();
      });
      return;
    }
    DripFrom(0, head, route.drip);
  }

  // Sends the `bytes` from `at` at once, then the rest a byte at a time.
  void DripFrom(size_t at, size_t bytes, std::chrono::milliseconds interval) {
    // With a head of 90 bytes and a body of 10, the first call sends 90, the next ten send one
    // each, and the call at 100 ends the reply. A pause follows each write, the last one included.
    if (at >= raw_.size()) return OnWritten({});
    asio::async_write(socket_, asio::buffer(raw_.data() + at, std::min(bytes, raw_.size() - at)),
                      [self = shared_from_this(), at, interval](beast::error_code ec, size_t sent) {
                        if (ec) return self->Close();
                        self->timer_.expires_after(interval);
                        self->timer_.async_wait([self, next = at + sent, interval](beast::error_code wait_ec) {
                          if (!wait_ec) self->DripFrom(next, 1, interval);
                        });
                      });
  }

  void OnWritten(beast::error_code ec) {
    serializer_.reset();
    // Reading again is what serves several requests on one connection.
    if (ec || !keep_alive_) return Close();
    Read();
  }

  tcp::socket socket_;
  asio::steady_timer timer_;
  Impl& impl_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::response<http::string_body> res_;
  std::optional<http::response_serializer<http::string_body>> serializer_;
  std::string raw_;
  bool stalled_ = false;  // a stalled request waits for its answer
  bool keep_alive_ = false;
  // Beast's form of HTTP/1.1; the reply repeats the version of its request.
  unsigned version_ = 11;
};

void BackOfficeStandIn::Impl::Accept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    // A closed acceptor ends the loop; after any other error the next accept is still started.
    if (!acceptor.is_open()) return;
    if (!ec) {
      auto session = std::make_shared<Session>(std::move(socket), *this);
      // Drops ended sessions, so the list does not grow with every connection a test makes.
      std::erase_if(sessions, [](const std::weak_ptr<Session>& s) { return s.expired(); });
      sessions.push_back(session);
      // The pending read now holds the session, which would otherwise end with this handler.
      session->Read();
    }
    Accept();
  });
}

BackOfficeStandIn::BackOfficeStandIn() : impl_(std::make_unique<Impl>()) {
  try {
    tcp::endpoint loopback(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(loopback.protocol());
    impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
    impl_->acceptor.bind(loopback);
    impl_->acceptor.listen();
    impl_->port = impl_->acceptor.local_endpoint().port();
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("stand-in back office cannot listen: ") + e.what());
  }
  // The first accept must be pending before the thread starts: run() returns at once when it has
  // no work.
  impl_->Accept();
  impl_->thread = std::thread([impl = impl_.get()] { impl->ioc.run(); });
}

BackOfficeStandIn::~BackOfficeStandIn() { Stop(); }

// Called by the destructor as well, so a second call returns early. It must come from the owning
// thread, as `stopped` has no lock.
void BackOfficeStandIn::Stop() {
  if (impl_->stopped) return;
  impl_->stopped = true;
  impl_->ioc.stop();
  impl_->thread.join();
  // The io thread is gone: its objects may be touched from here.
  beast::error_code ignored;
  impl_->acceptor.close(ignored);
  // Handlers that never ran still sit in ioc and keep their sessions alive; closing them here ends
  // the connections of waiting clients.
  for (auto& weak : impl_->sessions) {
    if (auto s = weak.lock()) s->Close();
  }
}

uint16_t BackOfficeStandIn::Port() const { return impl_->port; }

std::string BackOfficeStandIn::BaseURL() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

std::string BackOfficeStandIn::URL(std::string_view path) const { return BaseURL() + std::string(path); }

// Replaces the handler only; a stall or other fault set on the route earlier stays in force.
void BackOfficeStandIn::Handle(const std::string& method, const std::string& path, StandInHandler handler) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->routes[{method, path}].handler = std::move(handler);
}

void BackOfficeStandIn::Reply(const std::string& method, const std::string& path, int status, std::string body,
                              std::string content_type) {
  StandInReply reply{status, {{"Content-Type", std::move(content_type)}}, std::move(body)};
  Handle(method, path, [reply](const RecordedRequest&) { return reply; });
}

// May come before or after Handle. On a path with no handler it makes a route that answers 404
// after the delay.
void BackOfficeStandIn::Stall(const std::string& method, const std::string& path, std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->routes[{method, path}].stall = delay;
}

void BackOfficeStandIn::Drop(const std::string& method, const std::string& path) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->routes[{method, path}].drop = true;
}

// Zero is a real setting, the head alone and then a reset, which is why the field is optional.
void BackOfficeStandIn::CutAfter(const std::string& method, const std::string& path, size_t body_bytes) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->routes[{method, path}].cut_after = body_bytes;
}

void BackOfficeStandIn::Drip(const std::string& method, const std::string& path, std::chrono::milliseconds interval) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->routes[{method, path}].drip = interval;
}

// Takes away the faults and keeps the handler. A request already stalled goes on with the copy of
// the route it was given.
void BackOfficeStandIn::Heal(const std::string& method, const std::string& path) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  auto& route = impl_->routes[{method, path}];
  route.stall = std::chrono::milliseconds(0);
  route.drop = false;
  route.cut_after.reset();
  route.drip = std::chrono::milliseconds(0);
}

// Returns a copy, since the io thread may add to the list as soon as the lock is released.
std::vector<RecordedRequest> BackOfficeStandIn::Requests() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->requests;
}

std::vector<RecordedRequest> BackOfficeStandIn::RequestsTo(std::string_view path) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  std::vector<RecordedRequest> out;
  for (const auto& r : impl_->requests) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

size_t BackOfficeStandIn::RequestCount() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->requests.size();
}

// Empties the records only; the counts of answers and hang-ups run on.
void BackOfficeStandIn::ClearRequests() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->requests.clear();
}

size_t BackOfficeStandIn::HangUps() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->hang_ups;
}

// Adds up the methods of a path, so a GET and a POST to it give 2.
size_t BackOfficeStandIn::AnswersTo(std::string_view path) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  auto it = impl_->answered.find(path);
  return it == impl_->answered.end() ? 0 : it->second;
}

}  // namespace qd::test
