// A running LAN server on a fresh store for one test, with stand-in actions
// and a recorder of page events. The stand-ins keep to the contract of the
// real handlers: the connect (1) makes a captain_master row and sets the
// connection's session; every other action checks the session row first.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "backend/database/models/captain_sessions.h"
#include "backend/server/lan_server.h"
#include "backend/server/registry.h"
#include "tests/support/lan_env.h"
#include "tests/support/log_capture.h"
#include "tests/support/store.h"
#include "tests/support/ws_client/ws_client.h"

namespace qd::server::test {

using namespace std::chrono_literals;
using qd::test::WsClient;
using qd::test::WsFrame;

// Whether a logged line holds `text` within the limit.
inline bool WaitForLog(const qd::test::LogCapture& log, std::string_view text, std::chrono::milliseconds limit = 5s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (log.Text().find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(20ms);
  }
}

// The reply's "rat" set to 0, for comparing the bytes of a reply whose
// "msgId" is echoed.
inline std::string WithoutRat(std::string reply) {
  auto at = reply.find(",\"rat\":");
  if (at == std::string::npos) return reply;
  return reply.substr(0, at) + ",\"rat\":0}";
}

// Opens once; every waiter then goes on (a waiter gives up after the limit).
class Release {
 public:
  void Open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  bool Wait(std::chrono::milliseconds limit = 30s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Records every page event; waits for one.
class EventRecorder {
 public:
  SendEventFn Fn() {
    return [this](const std::string& name, const Value& payload) {
      std::lock_guard lock(mu_);
      events_.emplace_back(name, payload);
      cv_.notify_all();
    };
  }
  // The "action" texts of the serverUpdate events so far.
  std::vector<std::string> Actions() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& [name, p] : events_) {
      if (name == kServerUpdateEvent && p["action"].is_string()) out.push_back(p["action"].as_string());
    }
    return out;
  }
  std::vector<Value> Payloads() const {
    std::lock_guard lock(mu_);
    std::vector<Value> out;
    for (const auto& e : events_) out.push_back(e.second);
    return out;
  }
  // The payloads of the events named `name`, once `count` have come or
  // `limit` passed.
  std::vector<Value> WaitForNamed(const std::string& name, size_t count, std::chrono::milliseconds limit = 20s) {
    std::unique_lock lock(mu_);
    auto named = [&] {
      std::vector<Value> out;
      for (const auto& e : events_) {
        if (e.first == name) out.push_back(e.second);
      }
      return out;
    };
    cv_.wait_for(lock, limit, [&] { return named().size() >= count; });
    return named();
  }
  bool WaitFor(const std::string& action, size_t count = 1, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] {
      size_t n = 0;
      for (const auto& [name, p] : events_) n += p["action"].is_string() && p["action"].as_string() == action;
      return n >= count;
    });
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, Value>> events_;
};

// Stand-in actions, with knobs the tests turn.
struct StandInActions {
  std::atomic<int> writes{0};       // action 3 calls that ran
  std::atomic<bool> failWrites{false};
  std::function<void()> duringWrite;  // runs inside action 3

  ActionTable Table() {
    ActionTable t;
    t[1] = qd::test::StandInConnect;
    t[2] = [](const ActionRequest& r) {
      if (!models::CheckSessionID(r.db, r.msg.Cv.Sid)) return SessionRefused();
      return Reply("2", Value(ValueMap{{"tab_id", Value(r.msg.Cv.TabID)}}), true);
    };
    t[3] = [this](const ActionRequest& r) {
      if (!models::CheckSessionID(r.db, r.msg.Cv.Sid)) return SessionRefused();
      if (duringWrite) duringWrite();
      if (failWrites) return Reply("99", Value("Server error"), false);
      int n = ++writes;
      return Reply("3", Value(ValueMap{{"kot_id", Value(n)}}), true);
    };
    t[8] = [](const ActionRequest& r) {
      if (!models::CheckSessionID(r.db, r.msg.Cv.Sid)) return SessionRefused();
      return Reply("8", Value(ValueMap{{"message", Value("Logout Successfully")}}), true);
    };
    t[55] = [](const ActionRequest& r) {
      if (!models::CheckSessionID(r.db, r.msg.Cv.Sid)) return SessionRefused();
      return Reply("55", Value(ValueMap{{"status", Value(r.msg.Cv.Isd != 0)}}), true);
    };
    return t;
  }
};

class LanServerTest : public ::testing::Test {
 protected:
  void SetUp() override { qd::test::UseLoopbackLanServer(); }
  // Stops the server and ends its threads.
  void TearDown() override { server_.reset(); }

  // The test's server, made at its first use with Settings() and the
  // stand-in actions.
  LanServer& Server() {
    if (!server_) Use(Settings(), actions_.Table());
    return *server_;
  }
  // Replaces the test's server (stopping the one before) by one with these
  // settings and actions; not started.
  LanServer& Use(ServerSettings settings, ActionTable actions) {
    server_.reset();
    server_ = std::make_unique<LanServer>(store_.handle(), net_, runner_, std::move(settings), std::move(actions));
    return *server_;
  }

  // The settings a test starts with (shorter limits than production's).
  virtual ServerSettings Settings() {
    ServerSettings s;
    s.WriteDeadline = 1s;
    s.WriteWatchdog = 1500ms;
    s.StopWait = 2s;
    return s;
  }

  uint16_t Start() {
    Server().Start(events_.Fn());
    uint16_t port = qd::test::WaitForListeningPort(Server());
    EXPECT_NE(port, 0);
    return port;
  }

  std::unique_ptr<WsClient> Open(WsClient::Options o = {}) {
    auto c = WsClient::Connect(Server().Port(), std::move(o));
    EXPECT_TRUE(c.ok()) << c.error().Text();
    return c.ok() ? std::move(*c) : nullptr;
  }

  // Connects an app of the product as the user; its session id.
  int64_t Login(WsClient& app, int64_t product, int64_t user, std::string imei = "dev") {
    EXPECT_TRUE(app.SendJson({{"ca", 1}, {"pid", product}, {"ui", user}, {"imei", imei}}).ok());
    auto reply = app.NextJson();
    EXPECT_TRUE(reply.has_value());
    if (!reply) return 0;
    EXPECT_EQ((*reply)["pa"], "1") << reply->dump();
    // The registration happens before the reply is sent.
    return (*reply)["pv"]["sid"].get<int64_t>();
  }

  int64_t SessionRows() {
    auto row = store_.db().QueryRow("SELECT COUNT(*) FROM captain_master");
    return row.ok() ? (*row)[0].as_int() : -1;
  }

  qd::test::TestStore store_;
  std::shared_ptr<services::Connectivity> net_ = std::make_shared<services::Connectivity>(qd::test::LoopbackRoute());
  EventRecorder events_;
  StandInActions actions_;
  std::shared_ptr<controllers::FollowUpRunner> runner_ = qd::test::TestRunner(events_.Fn());
  // Last: it goes first, while the store, the recorder and the actions it
  // uses are still there.
  std::unique_ptr<LanServer> server_;
};

}  // namespace qd::server::test
