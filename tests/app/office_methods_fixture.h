// Fixtures of the back-office screen method tests (data sync centre, print
// management, captain devices, kitchen screens, customer orders): the
// upload fixture's store with the counter's session row and its
// connectivity state, and the stand-in back office as the API; an App on
// them whose calls go through the bridge with a LAN server and pushes that
// record what they are asked.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "backend/app/app.h"
#include "backend/app/companions.h"
#include "backend/core/json.h"
#include "backend/server/lan_server.h"
#include "tests/app/app_fixture.h"
#include "tests/support/restaurant/invoice_sync_fixture.h"

namespace qd::app::officetest {

// What the methods ask of the companion apps' server and pushes (the
// session method tests use it too).
class RecordingCompanions final : public Companions {
 public:
  std::atomic<bool> running{false};

  bool Running() override { return running.load(); }
  void StartWebSocketServer(SendEventFn) override { Add("start"); }
  void NotifyCaptainsOfLogoutUpdate() override { Add("logout"); }
  void NotifyCaptainsOfTableUpdate() override { Add("tables"); }
  void StopWebSocketServer(std::chrono::steady_clock::time_point) override { Add("stop"); }
  void NotifyCaptainsOfCustomerOrderUpdate(int64_t count) override { Add(fmt::format("customer orders {}", count)); }
  void NotifyCaptainsOfKitchenItemUpdate() override { Add("kitchen"); }
  // Goes to `server`, the real one a test sets; nothing to close without.
  Status CloseClientConnectionByUserID(int64_t user_id) override {
    return server ? server->CloseClientConnectionByUserID(user_id) : Ok();
  }
  std::shared_ptr<server::LanServer> server;

  std::vector<std::string> Seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  void Add(std::string s) {
    std::lock_guard lock(mu_);
    seen_.push_back(std::move(s));
  }
  std::mutex mu_;
  std::vector<std::string> seen_;
};

class OfficeMethods : public controllers::synctest::UploadTest {
 protected:
  void SetUp() override {
    UploadTest::SetUp();
    AppContext o = TestContext(store.handle(), net, Spooler());
    o.companions = companions;
    app = std::make_unique<App>(o);
    app->Startup(window);
  }
  void TearDown() override {
    app.reset();
    UploadTest::TearDown();
  }
  // What the App prints through: a recording spooler, unless a test of the
  // print server asks for the real one.
  virtual std::shared_ptr<rawprint::Spooler> Spooler() { return std::make_shared<test::RecordingSpooler>(); }

  // The answer of a call that must get through the bridge, as its bytes.
  std::string Answer(std::string_view method, std::string_view args = "[]") {
    std::string reply = Call(*app, fmt::format(R"({{"id":1,"method":"{}","args":{}}})", method, args));
    const std::string head = R"({"id":1,"ok":true,"result":)";
    if (reply.rfind(head, 0) != 0) return "wire failure: " + reply;
    return reply.substr(head.size(), reply.size() - head.size() - 1);
  }
  // The same, parsed.
  json::Json Parsed(std::string_view method, std::string_view args = "[]") {
    auto doc = json::Parse(Answer(method, args));
    return doc.ok() ? *doc : json::Json("unparsable");
  }
  // The wire rejection's text of a call the bridge refuses.
  std::string Rejection(std::string_view method, std::string_view args) {
    std::string reply = Call(*app, fmt::format(R"({{"id":1,"method":"{}","args":{}}})", method, args));
    auto doc = json::Parse(reply);
    if (!doc.ok() || (*doc)["ok"].get<bool>()) return "not rejected: " + reply;
    return (*doc)["error"].get<std::string>();
  }

  std::string Text(std::string_view sql, const database::Args& args = {}) {
    auto row = store.db().QueryRow(sql, args);
    if (!row.ok()) throw std::runtime_error(row.error().Text());
    return (*row)[0].is_nil() ? "NULL" : (*row)[0].as_string();
  }

  static std::string Path(std::string_view endpoint) { return "/api/v2/" + std::string(endpoint); }

  std::shared_ptr<RecordingCompanions> companions = std::make_shared<RecordingCompanions>();
  std::shared_ptr<RecordingContext> window = std::make_shared<RecordingContext>();
  std::unique_ptr<App> app;
};

}  // namespace qd::app::officetest
