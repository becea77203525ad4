// A bridge client for tests: HTTP requests, bare connections and an event
// WebSocket to a page host on 127.0.0.1, sent exactly as a page (or a
// hostile page or program) would.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace qd::test {

namespace bridge_client_detail {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
}  // namespace bridge_client_detail

struct HTTPReply {
  int status = 0;
  std::map<std::string, std::string> headers;
  std::string body;
};

// One request; `headers` replace the defaults (Host "127.0.0.1:PORT"). A
// header given with an empty value is left out.
inline HTTPReply Send(uint16_t port, const std::string& method, const std::string& target, std::string body = {},
                      std::map<std::string, std::string> headers = {}) {
  using namespace bridge_client_detail;
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  http::request<http::string_body> req{http::string_to_verb(method), target, 11};
  std::map<std::string, std::string> all = {{"Host", "127.0.0.1:" + std::to_string(port)}};
  for (auto& [k, v] : headers) all[k] = v;
  for (auto& [k, v] : all) {
    if (!v.empty()) req.set(k, v);
  }
  req.body() = std::move(body);
  req.prepare_payload();
  http::write(socket, req);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.skip(method == "HEAD");
  http::read(socket, buffer, parser);
  auto res = parser.release();
  HTTPReply out;
  out.status = static_cast<int>(res.result_int());
  for (const auto& f : res) out.headers[std::string(f.name_string())] = std::string(f.value());
  out.body = res.body();
  return out;
}

// A bare TCP connection to a page host, for requests sent in pieces, slowly
// or not at all. Every read waits at most its limit.
class RawConnection {
 public:
  explicit RawConnection(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
  }
  ~RawConnection() { Close(); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // Writes all of `bytes` unless the peer closes or stops reading for the
  // limit; true when all went out.
  bool Write(std::string_view bytes, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    while (!bytes.empty()) {
      pollfd p{fd_, POLLOUT, 0};
      if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // What the peer sends until it closes, or until the limit: `closed` tells
  // which.
  struct Received {
    std::string bytes;
    bool closed = false;
  };
  Received ReadUntilClosed(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    Received out;
    const auto end = std::chrono::steady_clock::now() + limit;
    char buf[4096];
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return out;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return out;
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        out.closed = true;
        return out;
      }
      out.bytes.append(buf, static_cast<size_t>(n));
    }
  }

  // The status of the first response line that arrives within the limit,
  // or 0.
  int Status(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    char buf[4096];
    while (head_.find("\r\n") == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return 0;
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return 0;
      head_.append(buf, static_cast<size_t>(n));
    }
    if (head_.rfind("HTTP/1.1 ", 0) != 0 || head_.size() < 12) return 0;
    return std::stoi(head_.substr(9, 3));
  }

 private:
  int fd_;
  bool connected_ = false;
  std::string head_;
};

// The event channel of a page host.
class EventChannel {
 public:
  // Connects, as the page `page` when given; nullopt-like failure shows as
  // !ok() with the handshake error.
  EventChannel(uint16_t port, const std::string& token, const std::string& origin = {}, const std::string& page = {})
      : ws_(std::make_unique<bridge_client_detail::websocket::stream<bridge_client_detail::tcp::socket>>(io_)) {
    using namespace bridge_client_detail;
    beast::error_code ec;
    ws_->next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    if (!ec) {
      if (!origin.empty()) {
        ws_->set_option(websocket::stream_base::decorator(
            [origin](websocket::request_type& req) { req.set(http::field::origin, origin); }));
      }
      ws_->handshake("127.0.0.1:" + std::to_string(port),
                     "/__bridge/events?bt=" + token + (page.empty() ? "" : "&page=" + page), ec);
    }
    error_ = ec.message();
    ok_ = !ec;
  }
  ~EventChannel() {
    boost::beast::error_code ec;
    ws_->next_layer().close(ec);
    if (reader_.joinable()) reader_.join();
  }
  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }

  // Sends a text message to the host.
  bool Send(const std::string& text) {
    boost::beast::error_code ec;
    ws_->write(boost::asio::buffer(text), ec);
    return !ec;
  }

  // The next frame, or "timeout" when none comes in time (the channel is
  // then unusable).
  std::string Next(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto done = std::make_shared<std::promise<std::string>>();
    auto f = done->get_future();
    if (reader_.joinable()) reader_.join();
    reader_ = std::thread([this, done] {
      boost::beast::flat_buffer b;
      boost::beast::error_code ec;
      ws_->read(b, ec);
      done->set_value(ec ? "closed: " + ec.message() : boost::beast::buffers_to_string(b.data()));
    });
    if (f.wait_for(limit) != std::future_status::ready) {
      boost::beast::error_code ec;
      ws_->next_layer().shutdown(bridge_client_detail::tcp::socket::shutdown_both, ec);
      return "timeout";
    }
    return f.get();
  }

 private:
  boost::asio::io_context io_;
  std::unique_ptr<bridge_client_detail::websocket::stream<bridge_client_detail::tcp::socket>> ws_;
  std::thread reader_;
  bool ok_ = false;
  std::string error_;
};

}  // namespace qd::test
