// The LAN server with the real waiter actions on the order store of
// tests/support/restaurant/order_fixture.h (counter user 9 "CSH", waiter 8 "WTR", free
// tables 7, 9 and 12, menu items 1-4; Water, item 3, costs 20 and has no
// tax; every item takes 15 minutes). The connect (action 1) is the stand-in of lan_env.h, so these tests
// do not depend on the connect's own checks. The store's users carry every
// column the billing-right read needs; nobody has the right until a test
// grants it. The internet probe and the back office are a stand-in on
// loopback; tests run offline, so no bill is uploaded.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/config/app_config.h"
#include "backend/config/customer_orders.h"
#include "backend/config/session.h"
#include "backend/core/json.h"
#include "backend/server/lan_server.h"
#include "backend/server/waiter_actions.h"
#include "backend/services/connectivity.h"
#include "backend/services/http_request.h"
#include "tests/server/lan_fixture.h"
#include "tests/support/backoffice/backoffice_standin.h"
#include "tests/support/backoffice/office_link.h"
#include "tests/support/lan_env.h"
#include "tests/support/restaurant/order_fixture.h"
#include "tests/support/ws_client/ws_client.h"

namespace qd::server::test {

using json::Json;

// One connected companion app.
struct App {
  std::unique_ptr<WsClient> ws;
  int64_t sid = 0;
  int64_t user = 0;
  std::vector<Json> pushes;  // pushes that came while waiting for a reply

  // Sends action `ca` with `cv` (the session id added) and returns its
  // reply, keeping the pushes that come before it.
  Json Ask(int64_t ca, Json cv = Json::object(), const std::string& msg_id = "") {
    if (!cv.contains("sid")) cv["sid"] = sid;
    Json request = {{"ca", ca}, {"ui", user}, {"cv", cv}};
    if (!msg_id.empty()) request["msgId"] = msg_id;
    EXPECT_TRUE(ws->SendJson(request).ok());
    while (true) {
      auto m = ws->NextJson();
      if (!m) {
        ADD_FAILURE() << "no reply to " << request.dump();
        return Json();
      }
      const std::string pa = (*m)["pa"].get<std::string>();
      if (pa == "100" || pa == "57" || pa == "101") {
        pushes.push_back(*m);
        continue;
      }
      return *m;
    }
  }
  // The next push, after those already kept.
  std::optional<Json> NextPush() {
    if (!pushes.empty()) {
      Json p = pushes.front();
      pushes.erase(pushes.begin());
      return p;
    }
    return ws->NextJson(2s);
  }
};

// A KOT line as the app sends it.
inline Json KotLine(int64_t item_id, double price, int64_t qty = 1, int64_t ncv = 0) {
  return {{"id", 0},       {"item_id", item_id},   {"item_name", "item " + std::to_string(item_id)},
          {"item_price", price}, {"qty", qty},     {"kot_ncv", ncv},
          {"kitchen_cat_id", 4},  {"notes", ""},   {"variant_json", "[]"},
          {"addons_json", "[]"},  {"soft_delete", 0}};
}

class WaiterActions : public models::ordertest::OrderStore {
 protected:
  void SetUp() override {
    OrderStore::SetUp();
    store_.Exec(
        "UPDATE users SET role_id = 3, role_name = 'Staff', user_name = 'u' || id, name = 'User ' || id, "
        "email = '', mobile = '', status = 1, aa = 0, app_gf = '', device_lock = 0, user_time_out = 0, "
        "can_day_end = 0, is_cdb = 0");
    store_.Exec("UPDATE items SET delivery_time = 15");
    qd::test::UseLoopbackLanServer();
    ASSERT_TRUE(services::InitHTTPClient().ok());
    link_.emplace(office_, "tok-waiter");
    net_->Hasnet = false;
    net_->ModeStatus = services::kModeOffline;

    ServeWith();
  }

  // Replaces the test's server (stopping the one before) by one printing
  // through `spooler` (recorded unless a test gives one), with the real
  // actions and the stand-in connect, started.
  void ServeWith(std::shared_ptr<rawprint::Spooler> spooler = std::make_shared<qd::test::RecordingSpooler>()) {
    server_.reset();
    runner_ = qd::test::TestRunner(events_.Fn(), std::move(spooler));
    ActionTable actions = DefaultActions();
    actions[1] = qd::test::StandInConnect;
    server_ = std::make_unique<LanServer>(store_.handle(), net_, runner_, ServerSettings{}, std::move(actions));
    server_->Start(events_.Fn());
    ASSERT_NE(qd::test::WaitForListeningPort(*server_), 0);
  }
  void TearDown() override {
    server_.reset();  // stops the server and ends its threads
    runner_.reset();  // the prints and uploads still queued run first
    office_.Stop();
    link_.reset();
    config::custOrderMinutes = 90;
  }

  // A companion app of `product` connected as `user`, to the test's server
  // or to the one listening on `port`.
  App Connect(int64_t user, int64_t product = kProductCaptain, const std::string& imei = "", uint16_t port = 0) {
    App app;
    auto c = WsClient::Connect(port != 0 ? port : Server().Port());
    EXPECT_TRUE(c.ok()) << c.error().Text();
    if (!c.ok()) return app;
    app.ws = std::move(*c);
    app.user = user;
    EXPECT_TRUE(app.ws
                    ->SendJson({{"ca", 1},
                                {"pid", product},
                                {"ui", user},
                                {"imei", imei.empty() ? "dev" + std::to_string(user) : imei}})
                    .ok());
    auto reply = app.ws->NextJson();
    EXPECT_TRUE(reply && (*reply)["pa"] == "1");
    if (reply) app.sid = (*reply)["pv"]["sid"].get<int64_t>();
    return app;
  }

  void SetTableStatus(int64_t table_id, int64_t status) {
    store_.Exec("UPDATE tables SET tab_status = ? WHERE id = ?", {status, table_id});
  }
  void GrantBilling(int64_t user) { store_.Exec("UPDATE users SET is_cdb = 1 WHERE id = ?", {user}); }

  int64_t Count(std::string_view table) { return Int("SELECT COUNT(*) FROM " + std::string(table)); }
  std::string Instance(int64_t kot_id) {
    return Text("SELECT kot_instance_id FROM table_kot WHERE id = ?", {kot_id});
  }
  int64_t LastKot() { return Int("SELECT MAX(id) FROM table_kot"); }

  LanServer& Server() { return *server_; }

  qd::test::BackOfficeStandIn office_;
  std::shared_ptr<services::Connectivity> net_ =
      std::make_shared<services::Connectivity>(qd::test::ProbingAt(office_));
  EventRecorder events_;
  std::optional<qd::test::OfficeLink> link_;
  std::shared_ptr<controllers::FollowUpRunner> runner_;
  std::unique_ptr<LanServer> server_;
};

// The expected reply code and text of a refusal.
struct Refusal {
  std::string pa;
  std::string pv;
};

inline void ExpectRefusal(const Json& reply, const Refusal& want, const std::string& what) {
  EXPECT_EQ(reply["pa"], want.pa) << what << ": " << reply.dump();
  EXPECT_EQ(reply["pv"], want.pv) << what << ": " << reply.dump();
  EXPECT_EQ(reply["ss"], false) << what;
}

}  // namespace qd::server::test
