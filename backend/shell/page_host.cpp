#include "backend/shell/page_host.h"

#include <algorithm>
#include <deque>
#include <filesystem>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <sodium.h>

#include "backend/core/json.h"
#include "backend/core/log.h"
#include "backend/core/strings.h"
#include "backend/services/connection_bounds.h"
#include "backend/shell/embedded_files.h"
#include "backend/utils/files.h"

namespace qd::shell {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;
using Frame = std::shared_ptr<const std::string>;

// A browser's headers are small; cookies of other loopback servers may add
// some.
constexpr uint32_t kHeaderLimit = 64 * 1024;
// A channel with no traffic is pinged after half of this and closed when
// the ping is not answered by the end: a page that stopped reading.
constexpr auto kChannelIdle = std::chrono::seconds(30);
// Accept errors (out of descriptors) pause the accepting, from the first
// to the last pause, doubling. Refusals, closes at the cap and accept errors
// are logged at most once a second each.
const services::AcceptBackoff::Options kAcceptBackoff{std::chrono::milliseconds(50), std::chrono::milliseconds(1000),
                                                      std::chrono::seconds(1), "UI host"};
// The files of the download folder, by their path: /__bridge/downloads/<path>.
constexpr std::string_view kDownloads = "/__bridge/downloads/";

class Session;
class Channel;

std::string QueryValue(std::string_view query, std::string_view key) {
  for (const std::string& part : Split(query, "&")) {
    if (StartsWith(part, std::string(key) + "=")) return part.substr(key.size() + 1);
  }
  return {};
}

bool SameSecret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && !a.empty() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The type a download is shown as in the browser's tab, or "" for a file
// to be saved instead: never one the browser runs as a page (HTML, SVG),
// which would run in the pages' own origin.
std::string_view ShownType(const std::string& path) {
  static constexpr std::pair<std::string_view, std::string_view> kShown[] = {
      {".pdf", "application/pdf"},
      {".csv", "text/csv; charset=utf-8"},
      {".txt", "text/plain; charset=utf-8"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".xls", "application/vnd.ms-excel"},
      {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
  };
  std::string ext = std::filesystem::path(path).extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& [e, type] : kShown) {
    if (ext == e) return type;
  }
  return {};
}

}  // namespace

// What the connections share. The parts marked "io thread" are touched only
// by the thread that runs `io` (and by Stop once that thread has ended).
struct PageHost::Hub : std::enable_shared_from_this<PageHost::Hub> {
  explicit Hub(Limits l)
      : limits(l), connections({l.max_connections, std::chrono::seconds(1), "UI host", "without the token"}) {}

  const Limits limits;
  std::unique_ptr<asio::io_context> io = std::make_unique<asio::io_context>();
  std::thread thread;
  uint16_t port = 0;
  std::string token;
  std::atomic<bool> started_app{false};
  // Every connection, HTTP session or event channel; at the cap the oldest
  // session that has not shown the token gives way.
  services::ConnectionCap<Session> connections;

  // io thread
  std::optional<tcp::acceptor> acceptor;
  std::optional<asio::steady_timer> accept_pause;
  services::AcceptBackoff backoff{kAcceptBackoff};
  std::vector<std::shared_ptr<Channel>> channels;
  // Sessions whose call runs in App: nothing else holds them meanwhile.
  std::map<const Session*, std::shared_ptr<Session>> awaiting;
  int answering = 0;  // bridge calls whose reply is not written yet

  mutable std::mutex mu;
  bool open = false;  // while true, work may be posted to io
  std::vector<std::string> opened;
  std::function<void()> quit;
  std::string downloads;  // the folder of /__bridge/downloads/

  std::string HostHeader() const { return "127.0.0.1:" + std::to_string(port); }
  std::string Origin() const { return "http://" + HostHeader(); }

  // Runs fn on the io thread, unless the host has stopped.
  template <class F>
  bool Post(F&& fn) {
    std::lock_guard<std::mutex> lock(mu);
    if (!open) return false;
    asio::post(*io, std::forward<F>(fn));
    return true;
  }

  void Broadcast(std::string frame);

  // One page at a time drives the counter (io thread). A page's bridge names
  // its page on its event channel (`page=`) and on its calls
  // (X-Bridge-Page); `driving` is the page whose calls are served and whose
  // channels get the events, "" while no page is open. A page opened while
  // another drives is told so (kOtherPage) and may take the counter over
  // (a "take over" message on its channel): the page that drove then hears
  // kTakenOver, the new one kAdmitted. When the driving page's last channel
  // closes (the tab closed or reloaded), the page that opened last after it
  // drives, and hears kAdmitted. A client that names no page (a test, a
  // tool) is served and hears the events as before.
  std::string driving;
  bool Drives(std::string_view page) const { return page.empty() || driving.empty() || page == driving; }
  void Admit(const std::shared_ptr<Channel>& channel, bool take_over);
  void Left(const Channel& channel);
  void TellPage(const std::string& page, const Frame& frame);
};

namespace {

// One open connection, counted while it lives (HTTP session, then channel).
class Slot {
 public:
  Slot() = default;
  Slot(PageHost::Hub& hub, uint64_t id) : hub_(&hub), id_(id) {}
  Slot(Slot&& o) noexcept : hub_(std::exchange(o.hub_, nullptr)), id_(o.id_) {}
  Slot& operator=(Slot&& o) noexcept {
    if (this != &o) {
      Release();
      hub_ = std::exchange(o.hub_, nullptr);
      id_ = o.id_;
    }
    return *this;
  }
  ~Slot() { Release(); }
  // No longer counted: the connection is closed, its handlers not yet done.
  void Release() {
    if (hub_) std::exchange(hub_, nullptr)->connections.Ended(id_);
  }
  // It has shown the token: it no longer gives way.
  void Proven() {
    if (hub_) hub_->connections.Proven(id_);
  }

 private:
  PageHost::Hub* hub_ = nullptr;
  uint64_t id_ = 0;
};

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
    log::Printf("OPEN_URL {}", app::URLForLog(url));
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

// The host's own frames about which page drives the counter.
Frame HostFrame(std::string_view event) {
  return std::make_shared<const std::string>(fmt::format(R"({{"event":"{}","payload":null}})", event));
}
constexpr std::string_view kOtherPage = "__otherPage";
constexpr std::string_view kTakenOver = "__takenOver";
constexpr std::string_view kAdmitted = "__admitted";
constexpr std::string_view kTakeOver = "take over";

// An event channel: the frames queued for the page, written one at a time.
class Channel : public std::enable_shared_from_this<Channel> {
 public:
  Channel(PageHost::Hub& hub, Slot slot, beast::tcp_stream stream, std::string page)
      : hub_(hub), slot_(std::move(slot)), ws_(std::move(stream)), page_(std::move(page)) {}

  // The page it belongs to, "" for a client that names none.
  const std::string& Page() const { return page_; }

  void Accept(Request req) {
    // The handshake answers this request; it is kept until then.
    req_ = std::move(req);
    // The WebSocket's own timeouts take over from the stream's.
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout t{};
    t.handshake_timeout = hub_.limits.request_deadline;
    t.idle_timeout = kChannelIdle;
    t.keep_alive_pings = true;
    ws_.set_option(t);
    ws_.read_message_max(4096);  // the page sends only kTakeOver on it
    ws_.text(true);
    ws_.async_accept(req_, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return self->Close();
      self->accepted_ = true;
      self->Read();
      self->WriteNext();
    });
  }

  void Push(const Frame& frame) {
    if (closed_) return;
    if (queued_.size() >= hub_.limits.max_channel_frames) {
      log::Printf("WARN: UI host closed an event channel {} frames behind", queued_.size());
      Close();
      return;
    }
    queued_.push_back(frame);
    if (accepted_ && !current_) WriteNext();
  }

  // Nothing queued and nothing being written.
  bool Idle() const { return queued_.empty() && !current_; }

  void Close() {
    if (closed_) return;
    closed_ = true;
    queued_.clear();
    auto self = shared_from_this();
    std::erase(hub_.channels, self);
    hub_.Left(*this);
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

 private:
  // Reading answers the page's pings and pongs, notices its close and takes
  // its one message.
  void Read() {
    ws_.async_read(in_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->Close();
      const bool take_over = beast::buffers_to_string(self->in_.data()) == kTakeOver;
      self->in_.consume(self->in_.size());
      if (take_over) self->hub_.Admit(self, true);
      self->Read();
    });
  }

  void WriteNext() {
    if (closed_ || current_ || queued_.empty()) return;
    current_ = std::move(queued_.front());
    queued_.pop_front();
    ws_.async_write(asio::buffer(*current_), [self = shared_from_this()](beast::error_code ec, size_t) {
      self->current_.reset();
      if (ec) return self->Close();
      self->WriteNext();
    });
  }

  PageHost::Hub& hub_;
  Slot slot_;
  websocket::stream<beast::tcp_stream> ws_;
  const std::string page_;
  Request req_;
  beast::flat_buffer in_;
  std::deque<Frame> queued_;
  Frame current_;  // being written
  bool accepted_ = false;
  bool closed_ = false;
};

std::shared_ptr<Response> Reply(unsigned version, http::status status, std::string body, std::string_view type) {
  auto res = std::make_shared<Response>(status, version);
  res->set(http::field::content_type, std::string(type));
  res->set(http::field::cache_control, "no-store");
  res->set("X-Content-Type-Options", "nosniff");
  res->body() = std::move(body);
  return res;
}

// One HTTP connection: requests one after another, each read within the
// request deadline, its headers checked before its body is read.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(PageHost::Hub& hub, app::App& app, tcp::socket socket)
      : hub_(hub), app_(app), stream_(std::move(socket)) {}

  // Serves the connection the cap admitted as `id`.
  void Start(uint64_t id) {
    slot_ = Slot(hub_, id);
    beast::error_code ignored;
    // Replies are small and wanted at once.
    stream_.socket().set_option(tcp::no_delay(true), ignored);
    ReadHeader();
  }

  // Instead of Start, past the cap: the peer is told so at once, and the
  // connection closed.
  void RefuseBusy() {
    static constexpr std::string_view kBusy =
        "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 21\r\n"
        "Connection: close\r\n\r\ntoo many connections\n";
    beast::error_code ignored;
    tcp::socket& socket = stream_.socket();
    socket.non_blocking(true, ignored);
    socket.write_some(asio::buffer(kBusy.data(), kBusy.size()), ignored);
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }

  // Closes the connection at once, for a newer one (io thread).
  void GiveWay() {
    slot_.Release();
    stream_.close();
  }

  // The reply of the call this session waits for (io thread).
  void Answer(std::string reply) {
    auto self = shared_from_this();
    hub_.awaiting.erase(this);
    answering_ = true;
    Send(Reply(version_, http::status::ok, std::move(reply), "application/json"), true);
  }

 private:
  void ReadHeader() {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    // A body's size is judged once the headers say what the request is.
    // (Not boost::none: this Beast compares a known length against it as
    // if it were the smallest limit.)
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    stream_.expires_after(hub_.limits.request_deadline);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, size_t) { self->OnHeader(ec); });
  }

  // Why a bridge request is refused, or empty when it is admitted.
  std::string Refusal(const Request& req, std::string_view token) const {
    if (req[http::field::host] != hub_.HostHeader()) return "wrong Host";
    auto origin = req.find(http::field::origin);
    if (origin != req.end() && origin->value() != hub_.Origin()) return "foreign Origin";
    if (!SameSecret(token, hub_.token)) return "missing or wrong token";
    return {};
  }

  void OnHeader(beast::error_code ec) {
    // Closed, timed out or unreadable: the connection ends.
    if (ec) return;
    const Request& req = parser_->get();
    version_ = req.version();
    head_ = req.method() == http::verb::head;
    std::string_view target(req.target().data(), req.target().size());
    std::string_view path = target.substr(0, target.find('?'));
    std::string_view query = path.size() < target.size() ? target.substr(path.size() + 1) : std::string_view();
    auto text = [&](http::status status, std::string body) {
      return Reply(version_, status, std::move(body), "text/plain; charset=utf-8");
    };

    if (!StartsWith(path, "/__bridge/")) {
      if (req.method() != http::verb::get && !head_) return Send(text(http::status::method_not_allowed, "method not allowed"), true);
      std::string file = path == "/" ? std::string("index.html") : std::string(path.substr(1));
      const EmbeddedFile* f = FindEmbeddedFile(file);
      if (f == nullptr) return Send(text(http::status::not_found, "not found"), true);
      auto res = Reply(version_, http::status::ok, std::string(f->bytes), f->mime);
      res->set("Content-Security-Policy", PageContentSecurityPolicy("ws://" + hub_.HostHeader()));
      return Send(res, true);
    }

    const bool events = path == "/__bridge/events";
    const bool download = StartsWith(path, kDownloads);
    std::string token = events || download ? QueryValue(query, "bt") : std::string(req["X-Bridge-Token"]);
    if (std::string why = Refusal(req, token); !why.empty()) {
      log::Printf("WARN: UI host refused {} {}: {}", std::string(req.method_string()), path, why);
      return Send(text(http::status::forbidden, "forbidden"), false);
    }
    slot_.Proven();
    if (events && websocket::is_upgrade(req) && parser_->is_done()) return Upgrade(QueryValue(query, "page"));
    if (path == "/__bridge/call" && req.method() == http::verb::post) {
      if (!hub_.Drives(std::string(req["X-Bridge-Page"]))) {
        return Send(text(http::status::conflict, "another page drives the counter"), false);
      }
      const uint64_t limit = hub_.limits.max_call_bytes;
      if (parser_->content_length() && *parser_->content_length() > limit) return TooLarge();
      if (parser_->is_done()) return Call();
      parser_->body_limit(limit);
      http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t) {
        if (ec == http::error::body_limit) return self->TooLarge();
        if (ec) return;
        self->Call();
      });
      return;
    }
    if (download && (req.method() == http::verb::get || head_)) return Download(path.substr(kDownloads.size() - 1));
    if (path == "/__bridge/opened" && req.method() == http::verb::get) {
      json::Json list = json::Json::array();
      {
        std::lock_guard<std::mutex> lock(hub_.mu);
        for (const std::string& url : hub_.opened) list.push_back(url);
      }
      return Send(Reply(version_, http::status::ok, json::Dump(list), "application/json"), true);
    }
    Send(text(http::status::not_found, "not found"), true);
  }

  // The file at the file address "file://" + `file_path` (percent-encoded),
  // when it is a regular file of the download folder.
  void Download(std::string_view file_path) {
    std::string folder;
    {
      std::lock_guard<std::mutex> lock(hub_.mu);
      folder = hub_.downloads;
    }
    auto text = [&](http::status status, std::string body) {
      return Reply(version_, status, std::move(body), "text/plain; charset=utf-8");
    };
    std::optional<std::string> file = app::FileInDownloads("file://" + std::string(file_path), folder);
    std::error_code ec;
    if (!file || !std::filesystem::is_regular_file(*file, ec)) {
      log::Printf("WARN: UI host refused a download outside {}: {}", folder, std::string(file_path));
      return Send(text(http::status::not_found, "not found"), true);
    }
    const uintmax_t size = std::filesystem::file_size(*file, ec);
    if (ec || size > PageHost::kMaxDownloadBytes) {
      log::Printf("WARN: UI host refused a download of {} bytes: {}", ec ? 0 : size, *file);
      return Send(text(http::status::payload_too_large, "file too large"), true);
    }
    Result<std::string> bytes = utils::ReadWholeFile(*file);
    if (!bytes.ok()) {
      log::Printf("WARN: UI host could not send a download: {}", bytes.error().Text());
      return Send(text(http::status::not_found, "not found"), true);
    }
    const std::string_view type = ShownType(*file);
    auto res = Reply(version_, http::status::ok, std::move(*bytes), type.empty() ? "application/octet-stream" : type);
    res->set(http::field::content_disposition, type.empty() ? "attachment" : "inline");
    Send(res, true);
  }

  void TooLarge() {
    log::Printf("WARN: UI host refused a call of more than {} bytes", hub_.limits.max_call_bytes);
    Send(Reply(version_, http::status::payload_too_large, "call too large", "text/plain; charset=utf-8"), false);
  }

  void Call() {
    // No deadline while App works on it (a login waits on the back office);
    // nothing of this thread waits meanwhile.
    stream_.expires_never();
    hub_.awaiting[this] = shared_from_this();
    std::weak_ptr<Session> weak = shared_from_this();
    std::shared_ptr<PageHost::Hub> hub = hub_.shared_from_this();
    ++hub_.answering;
    std::string body = std::move(parser_->get().body());
    app_.Dispatch(body, [hub, weak](std::string reply) {
      hub->Post([h = hub.get(), weak, reply = std::move(reply)]() mutable {
        if (auto s = weak.lock()) {
          s->Answer(std::move(reply));
        } else {
          --h->answering;
        }
      });
    });
  }

  // The channel of `page` takes the connection over.
  void Upgrade(std::string page) {
    auto channel = std::make_shared<Channel>(hub_, std::move(slot_), std::move(stream_), std::move(page));
    // Registered, and App started, before the page learns that its channel
    // is open: the page sends its first call only then, so no event that a
    // call raises can miss it.
    hub_.channels.push_back(channel);
    hub_.Admit(channel, false);
    if (!hub_.started_app.exchange(true)) app_.Startup(std::make_shared<HeadlessContext>(hub_.shared_from_this()));
    channel->Accept(parser_->release());
  }

  // Writes `res`; then the next request, or the end when `keep` is false,
  // the page asked for it, or the request's body was left unread.
  void Send(std::shared_ptr<Response> res, bool keep) {
    keep = keep && parser_->get().keep_alive() && parser_->is_done();
    res->keep_alive(keep);
    res->prepare_payload();
    if (head_) {
      const size_t length = res->body().size();
      res->body().clear();
      res->content_length(length);
    }
    stream_.expires_after(hub_.limits.write_deadline);
    http::async_write(stream_, *res, [self = shared_from_this(), res, keep](beast::error_code ec, size_t) {
      if (self->answering_) {
        self->answering_ = false;
        --self->hub_.answering;
      }
      if (ec) return;
      if (keep) return self->ReadHeader();
      beast::error_code ignored;
      self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    });
  }

  PageHost::Hub& hub_;
  app::App& app_;
  Slot slot_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  unsigned version_ = 11;
  bool head_ = false;
  bool answering_ = false;  // the reply being written is a call's
};

void Accept(PageHost::Hub& hub, app::App& app);

void OnAccepted(PageHost::Hub& hub, app::App& app, beast::error_code ec, tcp::socket socket) {
  if (!hub.acceptor || !hub.acceptor->is_open() || ec == asio::error::operation_aborted) return;
  if (ec) {
    hub.accept_pause.emplace(*hub.io, hub.backoff.Failed(ec.message()));
    hub.accept_pause->async_wait([&hub, &app](beast::error_code wait) {
      if (!wait) Accept(hub, app);
    });
    return;
  }
  hub.backoff.Accepted();
  auto session = std::make_shared<Session>(hub, app, std::move(socket));
  if (std::optional<uint64_t> id = hub.connections.Admit(session)) {
    session->Start(*id);
  } else {
    session->RefuseBusy();
  }
  Accept(hub, app);
}

void Accept(PageHost::Hub& hub, app::App& app) {
  hub.acceptor->async_accept([&hub, &app](beast::error_code ec, tcp::socket socket) {
    OnAccepted(hub, app, ec, std::move(socket));
  });
}

}  // namespace

void PageHost::Hub::Broadcast(std::string text) {
  auto frame = std::make_shared<const std::string>(std::move(text));
  Post([this, frame] {
    // A channel that falls behind leaves the list while it is walked.
    std::vector<std::shared_ptr<Channel>> list = channels;
    for (auto& c : list) {
      if (Drives(c->Page())) c->Push(frame);
    }
  });
}

void PageHost::Hub::TellPage(const std::string& page, const Frame& frame) {
  std::vector<std::shared_ptr<Channel>> list = channels;
  for (auto& c : list) {
    if (c->Page() == page) c->Push(frame);
  }
}

void PageHost::Hub::Admit(const std::shared_ptr<Channel>& channel, bool take_over) {
  const std::string& page = channel->Page();
  if (page.empty() || page == driving) return;
  const bool open = std::any_of(channels.begin(), channels.end(), [&](const auto& c) { return c->Page() == driving; });
  if (driving.empty() || !open) {
    driving = page;
    return;
  }
  if (!take_over) {
    log::Write("INFO: UI host: a second page opened while another drives the counter; it is told so");
    channel->Push(HostFrame(kOtherPage));
    return;
  }
  log::Write("INFO: UI host: a page took the counter over from the page that drove it");
  const std::string before = std::exchange(driving, page);
  TellPage(before, HostFrame(kTakenOver));
  TellPage(page, HostFrame(kAdmitted));
}

void PageHost::Hub::Left(const Channel& channel) {
  if (channel.Page().empty() || channel.Page() != driving) return;
  if (std::any_of(channels.begin(), channels.end(), [&](const auto& c) { return c->Page() == driving; })) return;
  driving.clear();
  for (auto it = channels.rbegin(); it != channels.rend(); ++it) {
    if ((*it)->Page().empty()) continue;
    driving = (*it)->Page();
    log::Write("INFO: UI host: the page that drove the counter closed; the one opened after it drives it now");
    TellPage(driving, HostFrame(kAdmitted));
    return;
  }
}

PageHost::PageHost(app::App& app, Limits limits) : app_(app), hub_(std::make_shared<Hub>(limits)) {}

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
  hub_->acceptor.emplace(*hub_->io);
  hub_->acceptor->open(at.protocol(), ec);
  if (!ec) hub_->acceptor->set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) hub_->acceptor->bind(at, ec);
  if (!ec) hub_->acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Error(fmt::format("UI host cannot listen on 127.0.0.1:{}: {}", port, ec.message()));
  hub_->port = hub_->acceptor->local_endpoint().port();
  {
    std::lock_guard<std::mutex> lock(hub_->mu);
    hub_->open = true;
  }
  Accept(*hub_, app_);
  hub_->thread = std::thread([hub = hub_.get()] {
    auto work = asio::make_work_guard(*hub->io);
    for (;;) {
      try {
        hub->io->run();
        return;
      } catch (const std::exception& e) {
        // A handler that threw: the others go on.
        log::Printf("ERROR: UI host: {}", e.what());
      }
    }
  });
  return Ok();
}

void PageHost::Stop() {
  {
    std::lock_guard<std::mutex> lock(hub_->mu);
    if (!hub_->open) return;
    hub_->open = false;
  }
  hub_->io->stop();
  if (hub_->thread.joinable()) hub_->thread.join();
  // The thread has ended: what it owned goes here, the connections with
  // their io_context.
  hub_->channels.clear();
  hub_->awaiting.clear();
  hub_->accept_pause.reset();
  hub_->acceptor.reset();
  hub_->io.reset();
}

uint16_t PageHost::Port() const { return hub_->port; }
const std::string& PageHost::Token() const { return hub_->token; }

std::string PageHost::URL() const { return hub_->Origin() + "/index.html?bt=" + hub_->token + "#login"; }

std::shared_ptr<app::WindowContext> PageHost::Context() const { return std::make_shared<HeadlessContext>(hub_); }

void PageHost::OnQuit(std::function<void()> quit) {
  std::lock_guard<std::mutex> lock(hub_->mu);
  hub_->quit = std::move(quit);
}

void PageHost::ServeDownloads(std::string folder) {
  std::lock_guard<std::mutex> lock(hub_->mu);
  hub_->downloads = std::move(folder);
}

std::vector<std::string> PageHost::Opened() const {
  std::lock_guard<std::mutex> lock(hub_->mu);
  return hub_->opened;
}

size_t PageHost::Connections() const { return hub_->connections.Open(); }

bool PageHost::Drain(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    // Asked on the io thread, after everything posted before: the events
    // emitted so far and the replies handed over are queued by then. The
    // reply of the call that asked to quit is among them: without it the
    // page would see its connection cut.
    auto idle = std::make_shared<std::promise<bool>>();
    std::future<bool> answer = idle->get_future();
    if (!hub_->Post([hub = hub_.get(), idle] {
          bool empty = hub->answering == 0;
          for (auto& c : hub->channels) empty = empty && c->Idle();
          idle->set_value(empty);
        })) {
      return false;
    }
    if (answer.wait_until(end) != std::future_status::ready) return false;
    try {
      if (answer.get()) return true;
    } catch (const std::future_error&) {
      return false;  // the host stopped before it could answer
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace qd::shell
