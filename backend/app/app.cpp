#include "backend/app/app.h"

#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <fmt/format.h>

#include "backend/app/method_index.h"
#include "backend/config/app_config.h"
#include "backend/controllers/settled_prints.h"
#include "backend/core/log.h"
#include "backend/core/strings.h"

namespace qd::app {
namespace {

// A reply this long lists what the store keeps (the sales list, the sync
// report, the retry list of a store that has not uploaded for a while).
constexpr size_t kLongReply = size_t{1} << 20;

// A long reply's text grows to the length of the list, tens of MB for a
// month of bills kept. The allocator maps a block that long on its own and
// unmaps it when it is freed, but by default it raises that limit to the
// size of every such block freed (up to 32 MB), and from then on a block
// below it comes from the arena of the worker that asked, and stays there
// when freed: each worker would keep the longest text it ever wrote. Fixed
// limits keep a long block mapped on its own and let an arena shrink again.
void KeepLongBlocksReturnable() {
#ifdef __GLIBC__
  static std::once_flag once;
  std::call_once(once, [] {
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLongReply));
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(kLongReply));
  });
#endif
}

// Gives what a long reply's call freed back to the system: the free space
// left between the blocks still in use.
void GiveMemoryBack() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

std::string PercentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() + 0 && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace

namespace {

bool HasControlOrBlank(std::string_view url) {
  for (char c : url) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return true;
  }
  return false;
}

std::string LowerPrefix(std::string_view url) {
  std::string lower(url.substr(0, 8));
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

}  // namespace

std::optional<std::string> FileInDownloads(std::string_view url, const std::string& downloads_dir) {
  if (HasControlOrBlank(url) || !StartsWith(LowerPrefix(url), "file:///") || downloads_dir.empty()) return std::nullopt;
  std::string path = PercentDecode(url.substr(7));
  if (path.find('\0') != std::string::npos) return std::nullopt;
  std::error_code ec;
  std::filesystem::path file = std::filesystem::weakly_canonical(path, ec);
  if (ec) return std::nullopt;
  std::filesystem::path dir = std::filesystem::weakly_canonical(downloads_dir, ec);
  if (ec) return std::nullopt;
  auto rel = file.lexically_relative(dir);
  if (rel.empty() || *rel.begin() == ".." || *rel.begin() == ".") return std::nullopt;
  return file.string();
}

bool IsOpenableURL(std::string_view url, const std::string& downloads_dir) {
  if (HasControlOrBlank(url)) return false;
  const std::string lower = LowerPrefix(url);
  for (std::string_view scheme : {"http://", "https://"}) {
    if (StartsWith(lower, scheme)) return url.size() > scheme.size() && url[scheme.size()] != '/';
  }
  return FileInDownloads(url, downloads_dir).has_value();
}

std::string URLForLog(std::string_view url) { return std::string(url.substr(0, url.find_first_of("?#"))); }

namespace {

// The context whole, or the error naming what it lacks: a store, a
// connectivity state or a runner made here would not be the one the login
// and the LAN server share.
AppContext Complete(AppContext ctx) {
  std::vector<std::string> missing;
  auto need = [&](bool present, const char* name) {
    if (!present) missing.emplace_back(name);
  };
  need(ctx.login != nullptr, "login");
  need(ctx.companions != nullptr, "companions");
  need(ctx.store != nullptr, "store");
  need(ctx.net != nullptr, "net");
  need(ctx.env != nullptr, "env");
  need(ctx.spooler != nullptr, "spooler");
  need(ctx.followUps != nullptr, "followUps");
  need(ctx.session != nullptr, "session");
  need(ctx.events != nullptr, "events");
  if (!missing.empty()) throw std::invalid_argument("App's context lacks: " + Join(missing, ", "));
  return ctx;
}

}  // namespace

// Every `every`, clears again the records of the settled prints that the
// open store (if any) could not clear; until Stop or its end.
class App::Sweeper {
 public:
  Sweeper(std::shared_ptr<database::StoreHandle> store, std::chrono::milliseconds every)
      : store_(std::move(store)), every_(std::max(every, std::chrono::milliseconds(1))) {
    thread_ = std::thread([this] { Run(); });
  }
  ~Sweeper() { Stop(); }
  Sweeper(const Sweeper&) = delete;
  Sweeper& operator=(const Sweeper&) = delete;

  void Stop() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Run() {
    std::unique_lock lock(mu_);
    while (!wake_.wait_for(lock, every_, [this] { return stop_; })) {
      lock.unlock();
      if (std::shared_ptr<database::Pool> pool = store_->Current(); pool && pool->Settled().size() > 0) {
        (void)controllers::ClearSettledPrints(*pool);
      }
      lock.lock();
    }
  }

  std::shared_ptr<database::StoreHandle> store_;
  std::chrono::milliseconds every_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

App::App(AppContext context)
    : context_(Complete(std::move(context))),
      gate_(std::max(1, context_.CallWorkers) + std::max(0, context_.CallQueue)),
      workers_(std::make_unique<boost::asio::thread_pool>(static_cast<size_t>(std::max(1, context_.CallWorkers)))),
      sweeper_(std::make_unique<Sweeper>(context_.store, context_.SettledPrintRetry)) {
  BindPageMethods(registry_, context_);
  KeepLongBlocksReturnable();
}

App::~App() {
  // The process's App lives until the process ends; one that goes earlier
  // (in tests) lets its calls finish first: they use it.
  if (!gate_.CloseAndWait(context_.env->Now() + context_.ShutdownWait)) {
    log::Printf("WARN: {} page call(s) still running as App ends; waiting for them", gate_.InFlight());
    gate_.CloseAndWaitAll();
  }
  workers_->join();
}

void App::Startup(std::shared_ptr<WindowContext> ctx) { context_.events->Attach(std::move(ctx)); }

void App::Shutdown(std::shared_ptr<WindowContext> ctx) {
  const auto deadline = context_.env->Now() + context_.ShutdownWait;
  log::Write("Application is shutting down, database connection closed.");
  // No new page call from here on; those in flight finish before the store
  // closes.
  gate_.Close();
  context_.companions->NotifyCaptainsOfLogoutUpdate();
  // Stopped while the calls in flight finish, so that the apps get the whole
  // deadline for their close; a call that started it meanwhile has it
  // stopped again below, before the store closes.
  context_.companions->StopWebSocketServer(deadline);
  EmitThrough(ctx.get(), kEventAppShutdown, std::string(kAppShutdownMessage));
  log::Printf("Event 'appShutdown' emitted with message: {}", kAppShutdownMessage);
  if (!gate_.CloseAndWait(deadline)) {
    log::Printf("WARN: {} page call(s) still running at shutdown; closing the store anyway", gate_.InFlight());
  }
  if (context_.companions->Running()) context_.companions->StopWebSocketServer(deadline);
  // The prints and uploads the calls left get what is left of the deadline,
  // and the page listens until they are done or told: a print not started
  // by then is taken back and told; one still at its printer stays on
  // record, and the next start tells it.
  context_.followUps->Close();
  if (!context_.followUps->WaitIdle(deadline)) {
    context_.followUps->Withdraw("not sent: the program is shutting down");
    log::Write("WARN: prints or uploads after the orders still running at shutdown; those not confirmed printed are "
               "told after the next start");
  }
  // The records of the prints that settled while the store could not clear
  // them go now, should it write again: the next start tells only what
  // did not complete.
  sweeper_->Stop();
  if (std::shared_ptr<database::Pool> pool = context_.store->Current()) (void)controllers::ClearSettledPrints(*pool);
  context_.events->Detach();
  context_.store->Close();
  // The console is cleared only when it is a terminal.
  if (::isatty(STDOUT_FILENO)) console::Print("\033[H\033[2J");
}

void App::OnSecondInstance() {
  log::Write("User tried to open a second instance. Bringing existing window to front.");
  std::shared_ptr<WindowContext> ctx = context_.events->Sink();
  if (!ctx) return;
  ctx->ShowWindow();
  ctx->UnminimiseWindow();
  ctx->SetAlwaysOnTop(true);
  ctx->SetAlwaysOnTop(false);
}

void App::SendToFrontend(std::string_view event, const Value& payload) { context_.events->Emit(event, payload); }

// ---- Dispatch --------------------------------------------------------------

void App::Dispatch(std::string_view call, ReplyFn reply) {
  auto parsed = json::Parse(call);
  if (!parsed.ok() || !parsed->is_object()) {
    reply(ReplyError(nullptr, "invalid call: " + (parsed.ok() ? std::string("not an object") : parsed.error().Text())));
    return;
  }
  const json::Json& c = *parsed;
  json::Json id = c.contains("id") ? c["id"] : json::Json(nullptr);
  if (!c.contains("method") || !c["method"].is_string()) {
    reply(ReplyError(id, "invalid call: no method name"));
    return;
  }
  json::Json args = c.contains("args") ? c["args"] : json::Json::array();
  Dispatch(std::move(id), c["method"].get<std::string>(), std::move(args), std::move(reply));
}

void App::Dispatch(json::Json id, std::string method, json::Json args, ReplyFn reply) {
  switch (gate_.Enter()) {
    case CallGate::Admission::Admitted:
      break;
    case CallGate::Admission::Closed:
      reply(ReplyError(id, "the program is shutting down"));
      return;
    case CallGate::Admission::Full:
      log::Printf("WARN: page call {} refused: {} calls are already waiting or running", method, gate_.InFlight());
      reply(ReplyError(id, "too many page calls at once: try again in a moment"));
      return;
  }
  boost::asio::post(*workers_, [this, id = std::move(id), method = std::move(method), args = std::move(args),
                                reply = std::move(reply)] {
    try {
      RunCall(id, method, args, reply);
    } catch (...) {
      // Only a reply that could not be sent gets here; the worker goes on.
      log::Printf("ERROR: page call {}: its reply failed", method);
    }
    gate_.Leave();
  });
}

void App::RunCall(const json::Json& id, const std::string& method, const json::Json& args, const ReplyFn& reply) {
  try {
    if (method == "__log" || method == "__openURL" || method == "__quit" || method == "__webURL") {
      const bool text_arg = method == "__log" || method == "__openURL";
      MethodEntry op{method, text_arg ? std::vector<Param>{{ParamKind::Text}} : std::vector<Param>{}, {}};
      Result<Args> a = registry_.DecodeArgs(op, args);
      if (!a.ok()) return reply(ReplyError(id, a.error().Text()));
      std::shared_ptr<WindowContext> ctx = context_.events->Sink();
      if (method == "__log") {
        log::Printf("DEBUG: {}", std::any_cast<const std::string&>((*a)[0]));
      } else if (method == "__openURL") {
        const auto& url = std::any_cast<const std::string&>((*a)[0]);
        if (!IsOpenableURL(url, context_.downloadsDir)) {
          log::Printf("WARN: refused to open {}", URLForLog(url));
          return reply(ReplyError(id, "refused to open this address"));
        }
        if (!ctx) return reply(ReplyError(id, "the window is not ready"));
        ctx->OpenURL(url);
      } else if (method == "__webURL") {
        // The web back office's address, for the pages' links to it.
        return reply(ReplyOk(id, config::AppConfigInstance.Get().WEBURL));
      } else {
        if (!ctx) return reply(ReplyError(id, "the window is not ready"));
        reply(ReplyOk(id, nullptr));
        ctx->Quit();
        return;
      }
      return reply(ReplyOk(id, nullptr));
    }

    const MethodEntry* entry = registry_.Find(method);
    if (entry == nullptr) return reply(ReplyError(id, fmt::format("unknown method \"{}\"", method)));
    if (!entry->invoke) return reply(ReplyError(id, method + ": not available in this build"));
    Result<Args> a = registry_.DecodeArgs(*entry, args);
    if (!a.ok()) return reply(ReplyError(id, a.error().Text()));
    std::string text = WriteReply(id, [&](std::string& out) { return entry->invoke(*a, out); });
    const size_t length = text.size();
    reply(std::move(text));
    if (length >= kLongReply) GiveMemoryBack();
  } catch (const std::exception& e) {
    log::Printf("ERROR: page call {} failed: {}", method, e.what());
    reply(ReplyError(id, method + ": " + e.what()));
  } catch (...) {
    log::Printf("ERROR: page call {} failed", method);
    reply(ReplyError(id, method + ": failed"));
  }
}

}  // namespace qd::app
