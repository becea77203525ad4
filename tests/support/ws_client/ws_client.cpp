#include "tests/support/ws_client/ws_client.h"

#include <atomic>
#include <future>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace qd::test {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

// After Connect the stream, the buffer, closeSeen and the reading flags belong to the io thread
// and need no lock. The mutex guards frames, which the test thread pops; pings is atomic because
// the test thread reads it directly.
struct WsClient::Impl {
  net::io_context io;
  websocket::stream<tcp::socket> ws{io};
  beast::flat_buffer buffer;
  std::thread thread;

  mutable std::mutex mu;
  std::condition_variable cv;
  std::deque<WsFrame> frames;
  bool reading = true;
  bool readPending = false;
  bool ended = false;
  std::atomic<int> pings{0};
  std::optional<websocket::close_reason> closeSeen;

  // Runs on the io thread, with one read outstanding at a time. Clearing reading does not cancel
  // that read, so one more frame can still be queued before the chain stops.
  void Read() {
    if (!reading || ended) return;
    readPending = true;
    ws.async_read(buffer, [this](beast::error_code ec, size_t) {
      readPending = false;
      WsFrame f;
      f.received = std::chrono::steady_clock::now();
      if (ec) {
        f.kind = WsFrame::Kind::Closed;
        f.error = ec.message();
        // Without a close frame from the server, as after Drop, closeCode stays 0 and only error
        // tells why reading ended.
        if (closeSeen) {
          f.closeCode = static_cast<int>(closeSeen->code);
          f.data.assign(closeSeen->reason.data(), closeSeen->reason.size());
        }
      } else {
        f.kind = ws.got_text() ? WsFrame::Kind::Text : WsFrame::Kind::Binary;
        f.data = beast::buffers_to_string(buffer.data());
        // Beast appends a message to what the buffer holds, so without this the next frame would
        // begin with this one's bytes.
        buffer.consume(buffer.size());
      }
      {
        std::lock_guard lock(mu);
        frames.push_back(std::move(f));
        if (ec) ended = true;
      }
      cv.notify_all();
      if (!ec) Read();
    });
  }

  // Runs f on the io thread and blocks until its result is there. The io thread must still be
  // running and must not be the caller, or the wait would not end.
  template <class F>
  auto OnIo(F&& f) {
    std::packaged_task<decltype(f())()> task(std::forward<F>(f));
    auto result = task.get_future();
    net::post(io, [&task] { task(); });
    return result.get();
  }
};

WsClient::WsClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Drop has to post the stop before the join, as the work guard keeps run() from returning
// otherwise. The join comes before Impl is freed because the handlers hold plain pointers into it.
WsClient::~WsClient() {
  Drop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

Result<std::unique_ptr<WsClient>> WsClient::Connect(uint16_t port, Options options) {
  auto impl = std::make_unique<Impl>();
  beast::error_code ec;
  auto& sock = impl->ws.next_layer();
  sock.open(tcp::v4(), ec);
  // Set between open and connect, because TCP settles its window scaling while connecting.
  if (!ec && options.ReceiveBuffer > 0) sock.set_option(net::socket_base::receive_buffer_size(options.ReceiveBuffer), ec);
  if (!ec) sock.connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port), ec);
  if (ec) return Error("connect: " + ec.message());

  impl->ws.set_option(websocket::stream_base::decorator([headers = options.Headers](websocket::request_type& req) {
    for (const auto& [k, v] : headers) req.set(k, v);
  }));
  // The callback runs as part of a read, so pings that arrive after StopReading has taken effect
  // are neither counted nor answered.
  impl->ws.control_callback([p = impl.get()](websocket::frame_type kind, beast::string_view) {
    if (kind == websocket::frame_type::ping) ++p->pings;
    // Kept here too: the answer to a close frame can fail (the server has
    // already gone) and end the read with another error.
    if (kind == websocket::frame_type::close) p->closeSeen = p->ws.reason();
  });
  impl->ws.read_message_max(64 * 1024 * 1024);
  websocket::response_type res;
  impl->ws.handshake(res, "127.0.0.1:" + std::to_string(port), options.Target, ec);
  if (ec) {
    // A server that refuses the upgrade sends a normal HTTP response, which handshake leaves in
    // res. Its status goes along as the error's detail, so a test can check the number.
    HttpStatusDetail status;
    status.Status = static_cast<int>(res.result_int());
    return Error::WithDetail("handshake: " + ec.message() + " (" + std::to_string(status.Status) + ")", status);
  }
  // Taken before the unique_ptr is moved; the move leaves the Impl where it is, so the pointer
  // stays good.
  Impl* p = impl.get();
  net::post(p->io, [p] { p->Read(); });
  p->thread = std::thread([p] {
    // Keeps run() going while no read is pending, as after StopReading, so that later OnIo calls
    // still get done.
    auto guard = net::make_work_guard(p->io);
    p->io.run();
  });
  return std::unique_ptr<WsClient>(new WsClient(std::move(impl)));
}

Status WsClient::Send(std::string_view text) {
  std::string copy(text);
  beast::error_code ec = impl_->OnIo([&] {
    beast::error_code e;
    impl_->ws.text(true);
    impl_->ws.write(net::buffer(copy), e);
    return e;
  });
  if (ec) return Error("write: " + ec.message());
  return Ok();
}

// The message type is a setting of the stream that outlasts one write, so it is put back to text
// afterwards.
Status WsClient::SendBinary(std::string_view data) {
  std::string copy(data);
  beast::error_code ec = impl_->OnIo([&] {
    beast::error_code e;
    impl_->ws.binary(true);
    impl_->ws.write(net::buffer(copy), e);
    impl_->ws.text(true);
    return e;
  });
  if (ec) return Error("write: " + ec.message());
  return Ok();
}

// A frame already queued is returned at once. The Closed frame comes out once; a call after it
// waits the full limit and gives nothing.
std::optional<WsFrame> WsClient::Next(std::chrono::milliseconds limit) {
  std::unique_lock lock(impl_->mu);
  if (!impl_->cv.wait_for(lock, limit, [&] { return !impl_->frames.empty(); })) return std::nullopt;
  WsFrame f = std::move(impl_->frames.front());
  impl_->frames.pop_front();
  return f;
}

// The frame is consumed even when it is rejected: a Closed frame taken here is gone for a later
// WaitClosed.
std::optional<json::Json> WsClient::NextJson(std::chrono::milliseconds limit) {
  auto f = Next(limit);
  if (!f || f->kind != WsFrame::Kind::Text) return std::nullopt;
  auto j = json::Parse(f->data);
  if (!j.ok()) return std::nullopt;
  return *j;
}

// One deadline covers the skipped frames together: with a limit of 5 s and a text frame after 3 s,
// the next wait gets 2 s.
std::optional<WsFrame> WsClient::WaitClosed(std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    auto f = Next(left);
    if (!f) return std::nullopt;
    if (f->kind == WsFrame::Kind::Closed) return f;
  }
}

void WsClient::StopReading() {
  impl_->OnIo([&] {
    impl_->reading = false;
    return 0;
  });
}

int WsClient::Pings() const { return impl_->pings; }

// Returns once the close has been started, not when it is done; the end shows up as a Closed
// frame.
void WsClient::Close() {
  impl_->OnIo([&] {
    beast::error_code e;
    if (!impl_->ended && impl_->ws.is_open()) {
      // A read is pending: the closing handshake ends it.
      impl_->ws.async_close(websocket::close_code::normal, [](beast::error_code) {});
    }
    return 0;
  });
}

// Does not wait for the thread; the destructor calls this again and joins. After it, the methods
// that go through OnIo must not be called, since the stopped io_context runs nothing more.
void WsClient::Drop() {
  if (!impl_->thread.joinable()) return;
  net::post(impl_->io, [p = impl_.get()] {
    beast::error_code e;
    p->ws.next_layer().close(e);
  });
  // Let the pending read finish on the closed socket, then stop.
  net::post(impl_->io, [p = impl_.get()] { p->io.stop(); });
}

Result<int> HttpGetStatus(uint16_t port, std::string_view target,
                          const std::vector<std::pair<std::string, std::string>>& headers) {
  net::io_context io;
  tcp::socket sock(io);
  beast::error_code ec;
  sock.connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port), ec);
  if (ec) return Error("connect: " + ec.message());
  http::request<http::empty_body> req{http::verb::get, std::string(target), 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  // Applied after Host, so a caller's header of that name replaces the default.
  for (const auto& [k, v] : headers) req.set(k, v);
  http::write(sock, req, ec);
  if (ec) return Error("write: " + ec.message());
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(sock, buffer, res, ec);
  if (ec && ec != http::error::end_of_stream) return Error("read: " + ec.message());
  return static_cast<int>(res.result_int());
}

}  // namespace qd::test
