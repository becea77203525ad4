// The LAN server with the real connect and kitchen actions on the order
// store of tests/support/restaurant/order_fixture.h (counter user 9 "CSH" logged in at
// the point of sale; waiter 8 "WTR"; tables 7, 9 and 12 in section 5 "Hall";
// menu items 1-4 in category 1 "Mains", every item taking 10 minutes;
// kitchen category 4 "Tandoor"). Every staff user may use both apps and
// none may bill from the waiter app until a test says so. The restaurant is
// 50 "Spice Route" with a turnaround limit of 45 minutes; no payment QR.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/config/session.h"
#include "backend/core/json.h"
#include "backend/server/lan_server.h"
#include "tests/server/lan_fixture.h"
#include "tests/support/lan_env.h"
#include "tests/support/restaurant/order_fixture.h"
#include "tests/support/ws_client/ws_client.h"

namespace qd::server::test {

using json::Json;

// One connected companion app.
struct Companion {
  std::unique_ptr<WsClient> ws;
  int64_t sid = 0;
  std::vector<Json> pushes;  // pushes that came while waiting for a reply

  // Sends the request and returns the text of its reply, keeping the pushes
  // that come first.
  std::string AskRaw(const Json& request) {
    EXPECT_TRUE(ws->SendJson(request).ok());
    while (true) {
      auto f = ws->Next();
      if (!f || f->kind != WsFrame::Kind::Text) {
        ADD_FAILURE() << "no reply to " << request.dump();
        return "";
      }
      auto j = json::Parse(f->data);
      if (j.ok() && j->is_object() && (*j)["pa"].is_string()) {
        const std::string pa = (*j)["pa"].get<std::string>();
        if (pa == "57" || pa == "100" || pa == "101") {
          pushes.push_back(*j);
          continue;
        }
      }
      return f->data;
    }
  }
  // Action `ca` with `cv` (this session's id added).
  Json Ask(int64_t ca, Json cv = Json::object(), const std::string& msg_id = "") {
    if (!cv.contains("sid")) cv["sid"] = sid;
    Json request = {{"ca", ca}, {"cv", cv}};
    if (!msg_id.empty()) request["msgId"] = msg_id;
    auto parsed = json::Parse(AskRaw(request));
    return parsed.ok() ? *parsed : Json();
  }
  // The next push, after those already kept.
  std::optional<Json> NextPush(std::chrono::milliseconds limit = 2s) {
    if (!pushes.empty()) {
      Json p = pushes.front();
      pushes.erase(pushes.begin());
      return p;
    }
    return ws->NextJson(limit);
  }
};

class CompanionServer : public models::ordertest::OrderStore {
 protected:
  void SetUp() override {
    OrderStore::SetUp();
    config::UpdateSession([](config::Session& s) {
      s.RestoID = 50;
      s.RestoName = "Spice Route";
      s.TATMinutes = 45;
    });
    store_.Exec(
        "UPDATE users SET role_id = 3, role_name = 'Staff', user_name = 'u' || id, name = 'User ' || id, "
        "email = '', mobile = '', status = 1, aa = 0, app_gf = '', device_lock = 0, user_time_out = 0, "
        "can_day_end = 0, is_cdb = 0");
    store_.Exec("UPDATE tables SET order_type = 1, section_id = 5");
    store_.Exec(
        "INSERT INTO table_section (id, section, order_type, tab_type, pt_id, disp_order) VALUES "
        "(5, 'Hall', 1, 1, 2, 1), (6, 'Takeaway', 2, 2, 2, 2)");
    store_.Exec("INSERT INTO item_category (id, category_name) VALUES (1, 'Mains')");
    store_.Exec(
        "UPDATE items SET item_cat_id = 1, is_nonveg = 0, vrnt = '[]', aoi = '[]', price_tmpl = '', sp_inst = '', "
        "kitchen_cat_id = 4, delivery_time = 10, is_na = 0");
    store_.Exec("INSERT INTO kitchen_category (id, kitchen_cat_name) VALUES (4, 'Tandoor')");
    qd::test::UseLoopbackLanServer();
    server_ = std::make_unique<LanServer>(store_.handle(), net_, runner_, Settings());
    server_->Start(events_.Fn());
    ASSERT_NE(qd::test::WaitForListeningPort(*server_), 0);
  }
  // Stops the server and ends its threads.
  void TearDown() override { server_.reset(); }

  LanServer& Server() { return *server_; }
  // The server's settings: production's unless a test needs other limits.
  virtual ServerSettings Settings() { return {}; }

  // Opens a connection and sends the connect; the app and the reply's text.
  std::pair<Companion, std::string> ConnectRaw(int64_t user, int64_t product, const std::string& imei,
                                               const std::string& version = "6.0.0.0") {
    Companion app;
    auto c = WsClient::Connect(Server().Port());
    EXPECT_TRUE(c.ok()) << c.error().Text();
    if (!c.ok()) return {std::move(app), ""};
    app.ws = std::move(*c);
    std::string reply = Reconnect(app, user, product, imei, version);
    return {std::move(app), reply};
  }
  // Sends the connect on the app's connection; the reply's text. A reply
  // "1" sets the app's session id.
  std::string Reconnect(Companion& app, int64_t user, int64_t product, const std::string& imei,
                        const std::string& version = "6.0.0.0") {
    std::string reply = app.AskRaw(
        {{"ca", 1}, {"pid", product}, {"ui", user}, {"imei", imei}, {"di", "Pixel 7"}, {"v", version}});
    auto j = json::Parse(reply);
    if (j.ok() && (*j)["pa"] == "1") app.sid = (*j)["pv"]["as"]["sid"].get<int64_t>();
    return reply;
  }
  // A connected app; fails the test when the connect is refused.
  Companion Connect(int64_t user, int64_t product, const std::string& imei = "") {
    auto [app, reply] = ConnectRaw(user, product, imei.empty() ? "dev" + std::to_string(user) : imei);
    EXPECT_NE(app.sid, 0) << reply;
    return std::move(app);
  }

  int64_t SessionRows() { return Int("SELECT COUNT(*) FROM captain_master"); }

  std::shared_ptr<services::Connectivity> net_ = std::make_shared<services::Connectivity>(qd::test::LoopbackRoute());
  EventRecorder events_;
  std::shared_ptr<controllers::FollowUpRunner> runner_ = qd::test::TestRunner(events_.Fn());
  std::unique_ptr<LanServer> server_;
};

}  // namespace qd::server::test
