#include "backend/shell/page_host.h"

#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <set>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <sodium.h>

#include "backend/core/json.h"
#include "backend/core/log.h"
#include "backend/core/strings.h"
#include "backend/shell/embedded_files.h"

namespace qd::shell {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// One WebSocket of events: frames wait here until its thread writes them.
struct Channel {
  std::mutex mu;
  std::condition_variable ready;
  std::deque<std::string> frames;
  bool writing = false;  // a frame taken from the queue is being written
  bool closed = false;

  void Push(std::string frame) {
    {
      std::lock_guard<std::mutex> lock(mu);
      frames.push_back(std::move(frame));
    }
    ready.notify_one();
  }
  void Close() {
    {
      std::lock_guard<std::mutex> lock(mu);
      closed = true;
    }
    ready.notify_all();
  }
};

std::string QueryValue(std::string_view query, std::string_view key) {
  for (const std::string& part : Split(query, "&")) {
    if (StartsWith(part, std::string(key) + "=")) return part.substr(key.size() + 1);
  }
  return {};
}

bool SameSecret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && !a.empty() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

struct PageHost::Hub {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  uint16_t port = 0;
  std::string token;
  std::atomic<bool> stopping{false};
  std::atomic<bool> started_app{false};

  std::mutex mu;
  std::condition_variable idle;
  std::set<int> connections;  // open sockets, closed by Stop
  int serving = 0;            // connection threads still running
  int answering = 0;          // bridge calls whose reply is not written yet
  std::vector<std::shared_ptr<Channel>> channels;
  std::vector<std::string> opened;
  std::function<void()> quit;

  std::string HostHeader() const { return "127.0.0.1:" + std::to_string(port); }
  std::string Origin() const { return "http://" + HostHeader(); }

  void Broadcast(const std::string& frame) {
    std::lock_guard<std::mutex> lock(mu);
    for (auto& c : channels) c->Push(frame);
  }
};

namespace {

class HeadlessContext final : public app::WindowContext {
 public:
  explicit HeadlessContext(std::shared_ptr<PageHost::Hub> hub) : hub_(std::move(hub)) {}

  void Emit(const std::string& event, const std::string& payload_json) override {
    hub_->Broadcast("{\"event\":" + json::Dump(json::Json(event)) + ",\"payload\":" + payload_json + "}");
  }
  void ShowWindow() override { log::Write("UI host: no window to show"); }
  void UnminimiseWindow() override { log::Write("UI host: no window to restore"); }
  void SetAlwaysOnTop(bool on) override { log::Printf("UI host: no window to keep on top ({})", on); }
  void OpenURL(const std::string& url) override {
    log::Printf("OPEN_URL {}", url);
    std::lock_guard<std::mutex> lock(hub_->mu);
    hub_->opened.push_back(url);
  }
  void Quit() override {
    std::function<void()> quit;
    {
      std::lock_guard<std::mutex> lock(hub_->mu);
      quit = hub_->quit;
    }
    if (quit) quit();
  }

 private:
  std::shared_ptr<PageHost::Hub> hub_;
};

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

Response Reply(const Request& req, http::status status, std::string body, std::string_view type) {
  Response res{status, req.version()};
  res.set(http::field::content_type, std::string(type));
  res.set(http::field::cache_control, "no-store");
  res.set("X-Content-Type-Options", "nosniff");
  res.body() = std::move(body);
  return res;
}

}  // namespace

PageHost::PageHost(app::App& app) : app_(app), hub_(std::make_shared<Hub>()) {}

PageHost::~PageHost() { Stop(); }

Status PageHost::Start(uint16_t port) {
  if (sodium_init() < 0) return Error("libsodium could not be initialised");
  unsigned char raw[16];
  randombytes_buf(raw, sizeof raw);
  char hex[sizeof raw * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
  hub_->token = hex;

  beast::error_code ec;
  tcp::endpoint at(asio::ip::make_address("127.0.0.1"), port);
  hub_->acceptor.open(at.protocol(), ec);
  if (!ec) hub_->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) hub_->acceptor.bind(at, ec);
  if (!ec) hub_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Error(fmt::format("UI host cannot listen on 127.0.0.1:{}: {}", port, ec.message()));
  hub_->port = hub_->acceptor.local_endpoint().port();
  acceptor_ = std::thread([this] { AcceptLoop(); });
  return Ok();
}

void PageHost::Stop() {
  if (hub_->stopping.exchange(true)) return;
  beast::error_code ec;
  if (hub_->acceptor.is_open()) ::shutdown(hub_->acceptor.native_handle(), SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  hub_->acceptor.close(ec);
  std::unique_lock<std::mutex> lock(hub_->mu);
  for (int fd : hub_->connections) ::shutdown(fd, SHUT_RDWR);
  for (auto& c : hub_->channels) c->Close();
  hub_->idle.wait(lock, [&] { return hub_->serving == 0; });
}

uint16_t PageHost::Port() const { return hub_->port; }
const std::string& PageHost::Token() const { return hub_->token; }

std::string PageHost::URL() const { return hub_->Origin() + "/index.html?bt=" + hub_->token + "#login"; }

std::shared_ptr<app::WindowContext> PageHost::Context() const { return std::make_shared<HeadlessContext>(hub_); }

void PageHost::OnQuit(std::function<void()> quit) {
  std::lock_guard<std::mutex> lock(hub_->mu);
  hub_->quit = std::move(quit);
}

std::vector<std::string> PageHost::Opened() const {
  std::lock_guard<std::mutex> lock(hub_->mu);
  return hub_->opened;
}

void PageHost::Drain(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    bool empty = true;
    {
      std::lock_guard<std::mutex> lock(hub_->mu);
      // The reply of the call that asked to quit is among them: without it
      // the page would see its connection cut.
      empty = hub_->answering == 0;
      for (auto& c : hub_->channels) {
        std::lock_guard<std::mutex> channel_lock(c->mu);
        empty = empty && (c->frames.empty() && !c->writing);
      }
    }
    if (empty) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void PageHost::AcceptLoop() {
  for (;;) {
    beast::error_code ec;
    tcp::socket socket(hub_->io);
    hub_->acceptor.accept(socket, ec);
    if (hub_->stopping.load()) return;
    if (ec) continue;
    int fd = socket.release(ec);
    if (ec) continue;
    {
      std::lock_guard<std::mutex> lock(hub_->mu);
      hub_->connections.insert(fd);
      ++hub_->serving;
    }
    std::thread([this, fd] {
      Serve(fd);
      std::lock_guard<std::mutex> lock(hub_->mu);
      hub_->connections.erase(fd);
      if (--hub_->serving == 0) hub_->idle.notify_all();
    }).detach();
  }
}

void PageHost::Serve(int fd) {
  asio::io_context io;
  beast::error_code ec;
  tcp::socket socket(io);
  socket.assign(tcp::v4(), fd, ec);
  if (ec) {
    ::close(fd);
    return;
  }
  // Replies are small and wanted at once.
  socket.set_option(tcp::no_delay(true), ec);
  std::shared_ptr<Hub> hub = hub_;

  // Why a bridge request is refused, or empty when it is admitted.
  auto refusal = [&](const Request& req, std::string_view token) -> std::string {
    if (req[http::field::host] != hub->HostHeader()) return "wrong Host";
    auto origin = req.find(http::field::origin);
    if (origin != req.end() && origin->value() != hub->Origin()) return "foreign Origin";
    if (!SameSecret(token, hub->token)) return "missing or wrong token";
    return {};
  };

  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    http::read(socket, buffer, parser, ec);
    if (ec) return;
    Request req = parser.release();
    // Counts a bridge call until its reply is written (end of this round).
    struct Answering {
      Hub* hub = nullptr;
      void Start(Hub& h) {
        std::lock_guard<std::mutex> lock(h.mu);
        ++h.answering;
        hub = &h;
      }
      ~Answering() {
        if (!hub) return;
        std::lock_guard<std::mutex> lock(hub->mu);
        --hub->answering;
      }
    } answering;
    std::string_view target(req.target().data(), req.target().size());
    std::string_view path = target.substr(0, target.find('?'));
    std::string_view query = path.size() < target.size() ? target.substr(path.size() + 1) : std::string_view();

    Response res;
    if (StartsWith(path, "/__bridge/")) {
      const bool events = path == "/__bridge/events";
      std::string token = events ? QueryValue(query, "bt") : std::string(req["X-Bridge-Token"]);
      if (std::string why = refusal(req, token); !why.empty()) {
        log::Printf("WARN: UI host refused {} {}: {}", std::string(req.method_string()), path, why);
        res = Reply(req, http::status::forbidden, "forbidden", "text/plain; charset=utf-8");
      } else if (events && websocket::is_upgrade(req)) {
        // The channel is registered and App started before the page learns
        // that its channel is open: the page sends its first call only then,
        // so no event that a call raises can miss it.
        auto channel = std::make_shared<Channel>();
        {
          std::lock_guard<std::mutex> lock(hub->mu);
          if (hub->stopping.load()) return;
          hub->channels.push_back(channel);
        }
        if (!hub->started_app.exchange(true)) app_.Startup(Context());
        websocket::stream<tcp::socket> ws(std::move(socket));
        ws.accept(req, ec);
        if (ec) {
          std::lock_guard<std::mutex> hub_lock(hub->mu);
          std::erase(hub->channels, channel);
          return;
        }
        std::unique_lock<std::mutex> lock(channel->mu);
        while (!channel->closed) {
          if (channel->frames.empty()) {
            if (!channel->ready.wait_for(lock, std::chrono::seconds(15), [&] { return channel->closed || !channel->frames.empty(); })) {
              lock.unlock();
              ws.ping({}, ec);
              lock.lock();
              if (ec) break;
            }
            continue;
          }
          std::string frame = std::move(channel->frames.front());
          channel->frames.pop_front();
          channel->writing = true;
          lock.unlock();
          ws.text(true);
          ws.write(asio::buffer(frame), ec);
          lock.lock();
          channel->writing = false;
          if (ec) break;
        }
        lock.unlock();
        std::lock_guard<std::mutex> hub_lock(hub->mu);
        std::erase(hub->channels, channel);
        return;
      } else if (path == "/__bridge/call" && req.method() == http::verb::post) {
        answering.Start(*hub);
        auto done = std::make_shared<std::promise<std::string>>();
        std::future<std::string> reply = done->get_future();
        app_.Dispatch(req.body(), [done](std::string r) { done->set_value(std::move(r)); });
        res = Reply(req, http::status::ok, reply.get(), "application/json");
      } else if (path == "/__bridge/opened" && req.method() == http::verb::get) {
        json::Json list = json::Json::array();
        for (const std::string& url : PageHost::Opened()) list.push_back(url);
        res = Reply(req, http::status::ok, json::Dump(list), "application/json");
      } else {
        res = Reply(req, http::status::not_found, "not found", "text/plain; charset=utf-8");
      }
    } else if (req.method() == http::verb::get || req.method() == http::verb::head) {
      std::string file = path == "/" ? std::string("index.html") : std::string(path.substr(1));
      if (const EmbeddedFile* f = FindEmbeddedFile(file)) {
        res = Reply(req, http::status::ok, std::string(f->bytes), f->mime);
        res.set("Content-Security-Policy", PageContentSecurityPolicy("ws://" + hub->HostHeader()));
      } else {
        res = Reply(req, http::status::not_found, "not found", "text/plain; charset=utf-8");
      }
    } else {
      res = Reply(req, http::status::method_not_allowed, "method not allowed", "text/plain; charset=utf-8");
    }
    res.keep_alive(req.keep_alive());
    res.prepare_payload();
    if (req.method() == http::verb::head) {
      http::response_serializer<http::string_body> sr(res);
      sr.split(true);
      http::write_header(socket, sr, ec);
    } else {
      http::write(socket, res, ec);
    }
    if (ec || !res.keep_alive()) return;
  }
}

}  // namespace qd::shell
