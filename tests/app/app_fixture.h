// Fixtures of the App tests: a window context that records what reaches it,
// a call helper that waits for the reply and a context of a test's own.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "backend/app/app.h"
#include "backend/core/json.h"
#include "backend/database/store_handle.h"
#include "backend/services/connectivity.h"
#include "backend/services/rawprint/spooler.h"
#include "tests/support/loopback_net.h"
#include "tests/support/recording_spooler.h"

namespace qd::app {

class RecordingContext final : public WindowContext {
 public:
  // "event <name> <payload>" or the window operation's name, in order.
  std::vector<std::string> Seen() const {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }
  std::vector<std::string> Events() const {
    std::vector<std::string> out;
    for (const std::string& s : Seen()) {
      if (s.rfind("event ", 0) == 0) out.push_back(s.substr(6));
    }
    return out;
  }

  void Emit(const std::string& event, const std::string& payload_json) override { Add("event " + event + " " + payload_json); }
  void ShowWindow() override { Add("show"); }
  void UnminimiseWindow() override { Add("unminimise"); }
  void SetAlwaysOnTop(bool on) override { Add(on ? "on-top" : "not-on-top"); }
  void OpenURL(const std::string& url) override { Add("open " + url); }
  void Quit() override { Add("quit"); }

 private:
  void Add(std::string s) {
    std::lock_guard<std::mutex> lock(mu_);
    seen_.push_back(std::move(s));
  }
  mutable std::mutex mu_;
  std::vector<std::string> seen_;
};

// Dispatches one call and waits for its reply text as long as the page's
// bridge would (60 s): a call that waits out the back office's limits takes
// its time.
inline std::string Call(App& app, std::string_view call) {
  auto done = std::make_shared<std::promise<std::string>>();
  app.Dispatch(call, [done](std::string reply) { done->set_value(std::move(reply)); });
  auto f = done->get_future();
  if (f.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return "no reply";
  return f.get();
}

// The system's services looking where `net` looks, as main makes them.
inline std::shared_ptr<Env> SystemEnvOf(const services::Connectivity& net) {
  return std::make_shared<services::SystemEnv>(net.Settings());
}

// `ctx` printing through `spooler` (a recording one unless a test asks for
// another), with the store's runner on it raising its events through
// ctx.events, as main makes them.
inline AppContext WithPrinting(AppContext ctx, std::shared_ptr<rawprint::Spooler> spooler =
                                                   std::make_shared<test::RecordingSpooler>()) {
  ctx.followUps = NewFollowUpRunner(ctx.events, spooler);
  ctx.spooler = std::move(spooler);
  return ctx;
}

// A context for a test's App: an empty store handle (main's, before a login
// opens the store) unless one is given, a connectivity state (of its own,
// probing nothing off the machine, unless one is given), the system's
// services looking where it looks, and its prints on `spooler` (recorded
// unless a test gives one); the rest as AppContext has it.
inline AppContext TestContext(
    std::shared_ptr<database::StoreHandle> store = std::make_shared<database::StoreHandle>(),
    std::shared_ptr<services::Connectivity> net = std::make_shared<services::Connectivity>(test::LoopbackProbes()),
    std::shared_ptr<rawprint::Spooler> spooler = std::make_shared<test::RecordingSpooler>()) {
  AppContext ctx;
  ctx.store = std::move(store);
  ctx.env = SystemEnvOf(*net);
  ctx.net = std::move(net);
  return WithPrinting(std::move(ctx), std::move(spooler));
}

}  // namespace qd::app
