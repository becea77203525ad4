// The envelope, the dispatcher's checks, the duplicate gate and the
// follow-ups, through real sockets.
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "backend/database/models/ws_msg_dedupe.h"
#include "backend/server/broadcasts.h"
#include "tests/server/lan_fixture.h"
#include "tests/server/recording_client.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait.h"

namespace qd::server::test {
namespace {

using json::Json;

class DispatchTest : public LanServerTest {};

TEST_F(DispatchTest, RepliesToWhatNeedsNoSession) {
  Start();
  auto app = Open();
  struct Case {
    std::string request;
    std::string reply;
  };
  const Case cases[] = {
      {R"({"ca":90})", R"({"msgId":"","pa":"90","pv":null,"ss":true,"rat":0})"},
      {R"({"ca":77,"cv":{"sid":1}})",
       R"({"msgId":"","pa":"0","pv":"Unknown action provided. Please Refresh after try.","ss":false,"rat":0})"},
      // Built in the Parts but not here: unknown too.
      {R"({"ca":4,"cv":{"sid":1}})",
       R"({"msgId":"","pa":"0","pv":"Unknown action provided. Please Refresh after try.","ss":false,"rat":0})"},
      {"not json", R"({"msgId":"","pa":"0","pv":{"error":1,"msg":"Error parsing JSON data"},"ss":false,"rat":0})"},
      {R"({"ca":"90"})", R"({"msgId":"","pa":"0","pv":{"error":1,"msg":"Error parsing JSON data"},"ss":false,"rat":0})"},
      // Before any connect the session check refuses.
      {R"({"ca":2,"cv":{"sid":0}})",
       R"({"msgId":"","pa":"0","pv":"You are not active at POS, Login Again","ss":false,"rat":0})"},
      {R"({"ca":90,"msgId":"k"})", R"({"msgId":"","pa":"90","pv":null,"ss":true,"rat":0})"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(app->Send(c.request).ok());
    auto f = app->Next();
    ASSERT_TRUE(f.has_value()) << c.request;
    EXPECT_EQ(f->data, c.reply) << c.request;
  }
  // Binary frames are ignored: the next text is answered.
  ASSERT_TRUE(app->SendBinary("\x01\x02").ok());
  ASSERT_TRUE(app->Send(R"({"ca":90})").ok());
  auto f = app->Next();
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->kind, WsFrame::Kind::Text);
  EXPECT_EQ(events_.Actions(), std::vector<std::string>{"SKT200"});
}

TEST_F(DispatchTest, RepliesComeInRequestOrder) {
  Start();
  auto app = Open();
  int64_t sid = Login(*app, kProductCaptain, 5);
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(app->SendJson({{"ca", 2}, {"cv", {{"sid", sid}, {"tab_id", i}}}}).ok());
  for (int i = 0; i < 100; ++i) {
    auto r = app->NextJson();
    ASSERT_TRUE(r.has_value()) << i;
    EXPECT_EQ((*r)["pv"]["tab_id"], i);
  }
}

TEST_F(DispatchTest, SessionCheckAndProductGate) {
  Start();
  auto waiter = Open();
  auto kitchen = Open();
  int64_t w = Login(*waiter, kProductCaptain, 5);
  int64_t k = Login(*kitchen, kProductKitchen, 6);
  ASSERT_NE(w, k);
  EXPECT_TRUE(events_.WaitFor("1", 2));

  const std::string refused = "You are not active at POS, Login Again";
  struct Case {
    WsClient* app;
    int64_t action;
    int64_t sid;
    std::string pa;  // expected reply code
  };
  const Case cases[] = {
      {waiter.get(), 2, w, "2"},
      {waiter.get(), 2, k, "0"},  // another connection's session
      {waiter.get(), 2, 0, "0"},
      {kitchen.get(), 55, k, "55"},
      {waiter.get(), 55, w, "55"},  // kitchen actions are open to both
      {kitchen.get(), 2, k, "0"},   // waiter actions are not
      {kitchen.get(), 3, k, "0"},
  };
  for (const auto& c : cases) {
    // isd 0 reports no change, so no push comes between the replies.
    ASSERT_TRUE(c.app->SendJson({{"ca", c.action}, {"cv", {{"sid", c.sid}, {"isd", 0}}}}).ok());
    auto r = c.app->NextJson();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ((*r)["pa"], c.pa) << c.action << " sid " << c.sid;
    if (c.pa == "0") {
      EXPECT_EQ((*r)["pv"], refused);
    }
  }
  EXPECT_EQ(actions_.writes, 0);
}

TEST_F(DispatchTest, DuplicateMessageIdsAreProcessedOnce) {
  Start();
  auto waiter = Open();
  auto observer = Open();  // a second waiter app that only watches pushes
  auto kitchen = Open();
  int64_t sid = Login(*waiter, kProductCaptain, 5);
  Login(*observer, kProductCaptain, 6);
  Login(*kitchen, kProductKitchen, 7);

  // The writer's own connection also gets the table pushes: skip them.
  auto reply = [&] {
    for (;;) {
      auto r = waiter->NextJson();
      if (!r) return Json();
      if ((*r)["pa"] != "100") return *r;
    }
  };
  auto send = [&](const std::string& msgId) {
    EXPECT_TRUE(waiter->SendJson({{"ca", 3}, {"msgId", msgId}, {"cv", {{"sid", sid}, {"table_id", 4}}}}).ok());
    return reply();
  };

  Json first = send("m-1");
  EXPECT_EQ(first["pa"], "3");
  EXPECT_EQ(first["msgId"], "m-1");
  EXPECT_EQ(first["ss"], true);
  EXPECT_GT(first["rat"].get<int64_t>(), 0);
  EXPECT_EQ(first["pv"]["kot_id"], 1);

  Json again = send("m-1");
  EXPECT_EQ(again["pa"], "3");
  EXPECT_EQ(again["msgId"], "m-1");
  EXPECT_TRUE(again["pv"].is_null());
  EXPECT_EQ(again["ss"], true);
  EXPECT_GE(again["rat"].get<int64_t>(), first["rat"].get<int64_t>());
  EXPECT_EQ(actions_.writes, 1);

  // Exactly one push each, one page event.
  auto pushTable = observer->NextJson();
  ASSERT_TRUE(pushTable.has_value());
  EXPECT_EQ(json::Dump(*pushTable), R"({"msgId":"","pa":"100","pv":null,"rat":0,"ss":true})");
  auto pushKitchen = kitchen->NextJson();
  ASSERT_TRUE(pushKitchen.has_value());
  EXPECT_EQ((*pushKitchen)["pa"], "57");
  EXPECT_EQ((*pushKitchen)["pv"]["message"], "Kot Updated. please Refresh");
  EXPECT_EQ((*pushKitchen)["pv"]["status"], true);
  EXPECT_FALSE(observer->Next(300ms).has_value());
  EXPECT_FALSE(kitchen->Next(100ms).has_value());
  EXPECT_TRUE(events_.WaitFor("3"));
  std::this_thread::sleep_for(100ms);
  auto acts = events_.Actions();
  EXPECT_EQ(std::count(acts.begin(), acts.end(), "3"), 1);

  // An empty id is never a duplicate.
  send("");
  send("");
  EXPECT_EQ(actions_.writes, 3);

  // A failed request may be sent again with its id and runs again.
  actions_.failWrites = true;
  EXPECT_EQ(send("m-2")["pa"], "99");
  EXPECT_EQ(send("m-2")["msgId"], "");  // failures echo no id
  actions_.failWrites = false;
  Json ok = send("m-2");
  EXPECT_EQ(ok["pa"], "3");
  EXPECT_EQ(ok["msgId"], "m-2");

  // Actions outside the gate echo nothing and run every time.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(waiter->SendJson({{"ca", 2}, {"msgId", "r-1"}, {"cv", {{"sid", sid}}}}).ok());
    Json r = reply();
    EXPECT_EQ(r["pa"], "2");
    EXPECT_EQ(r["msgId"], "");
    EXPECT_EQ(r["rat"], 0);
  }
}

TEST_F(DispatchTest, TwoCopiesInFlightAreProcessedOnce) {
  Start();
  auto a = Open();
  auto b = Open();
  int64_t sa = Login(*a, kProductCaptain, 5, "d1");
  int64_t sb = Login(*b, kProductCaptain, 6, "d2");

  std::promise<void> entered, release;
  auto released = release.get_future().share();
  std::atomic<bool> first{true};
  actions_.duringWrite = [&] {
    if (first.exchange(false)) {
      entered.set_value();
      released.wait();
    }
  };
  qd::test::LogCapture log;
  ASSERT_TRUE(a->SendJson({{"ca", 3}, {"msgId", "same"}, {"cv", {{"sid", sa}}}}).ok());
  entered.get_future().wait();
  ASSERT_TRUE(b->SendJson({{"ca", 3}, {"msgId", "same"}, {"cv", {{"sid", sb}}}}).ok());
  // The second copy is in the server's hands (read, on its way to the gate
  // the first holds) before the first goes on.
  EXPECT_TRUE(qd::test::WaitUntil("the second copy read by the server",
                                  [&] { return log.Count("Incoming Action: 3, ") == 2; }));
  release.set_value();

  auto reply = [](WsClient& c) {
    for (;;) {
      auto r = c.NextJson();
      if (!r || ((*r)["pa"] != "100")) return r;
    }
  };
  auto ra = reply(*a), rb = reply(*b);
  ASSERT_TRUE(ra && rb);
  EXPECT_EQ((*ra)["pv"]["kot_id"], 1);
  EXPECT_EQ((*rb)["pa"], "3");
  EXPECT_TRUE((*rb)["pv"].is_null()) << rb->dump();  // answered as a duplicate
  EXPECT_EQ(actions_.writes, 1);
}

TEST_F(DispatchTest, FailedDuplicateCheckIsNotASuccess) {
  Start();
  auto app = Open();
  int64_t sid = Login(*app, kProductCaptain, 5);
  store_.Exec("DROP TABLE ws_msg_dedupe");
  qd::test::LogCapture log;
  ASSERT_TRUE(app->SendJson({{"ca", 3}, {"msgId", "m-9"}, {"cv", {{"sid", sid}}}}).ok());
  auto r = app->NextJson();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)["pa"], "0");
  EXPECT_EQ((*r)["pv"], "Server error (dedupe)");
  EXPECT_EQ((*r)["ss"], false);
  EXPECT_EQ((*r)["msgId"], "m-9");
  EXPECT_GT((*r)["rat"].get<int64_t>(), 0);
  EXPECT_EQ(actions_.writes, 0);
  EXPECT_NE(log.Text().find("dedupe check failed: "), std::string::npos);
}

TEST_F(DispatchTest, LogoutEndsTheSessionNotTheConnection) {
  Start();
  auto app = Open();
  int64_t sid = Login(*app, kProductCaptain, 5);
  ASSERT_TRUE(app->SendJson({{"ca", 8}, {"ui", 5}, {"cv", {{"sid", sid}}}}).ok());
  auto r = app->NextJson();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)["pa"], "8");
  ASSERT_TRUE(events_.WaitFor("8"));
  EXPECT_EQ(events_.Payloads().back(), Value(ValueMap{{"action", Value("8")}, {"user_id", Value("5")}}));
  EXPECT_EQ(SessionRows(), 0);
  EXPECT_EQ(Server().Registry().GetClient(sid), nullptr);

  // No more broadcasts, the next request is refused, the connection serves on.
  Server().NotifyCaptainsOfTableUpdate();
  ASSERT_TRUE(app->SendJson({{"ca", 2}, {"cv", {{"sid", sid}}}}).ok());
  auto refused = app->NextJson();
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ((*refused)["pv"], "You are not active at POS, Login Again");
  // And it may connect again on the same connection, and once more as
  // another user: one registration, one push each time. The move to the
  // other user ends the session it held, as a logout would.
  int64_t again = Login(*app, kProductCaptain, 5);
  EXPECT_NE(again, sid);
  int64_t other = Login(*app, kProductCaptain, 6);
  EXPECT_EQ(Server().Registry().GetClient(again), nullptr);
  EXPECT_NE(Server().Registry().GetClient(other), nullptr);
  ASSERT_TRUE(events_.WaitFor("8", 2));
  EXPECT_FALSE(models::CheckSessionID(store_.db(), again));
  EXPECT_EQ(SessionRows(), 1);
  Server().NotifyCaptainsOfTableUpdate();
  auto push = app->NextJson();
  ASSERT_TRUE(push.has_value());
  EXPECT_EQ((*push)["pa"], "100");
  EXPECT_FALSE(app->Next(200ms).has_value());

  // Its end raises "8" once more.
  app->Close();
  EXPECT_TRUE(events_.WaitFor("8", 3));
  EXPECT_EQ(Server().Registry().Size(), 0u);
}

TEST_F(DispatchTest, AStoreClosedUnderTheServerGivesErrors) {
  Start();
  auto app = Open();
  int64_t sid = Login(*app, kProductCaptain, 5);
  store_.handle()->Close();
  ASSERT_TRUE(app->SendJson({{"ca", 3}, {"msgId", "x"}, {"cv", {{"sid", sid}}}}).ok());
  auto r = app->NextJson();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)["pv"], "Server error (dedupe)");
  ASSERT_TRUE(app->SendJson({{"ca", 2}, {"cv", {{"sid", sid}}}}).ok());
  r = app->NextJson();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)["pv"], "You are not active at POS, Login Again");
}

TEST_F(DispatchTest, KitchenStatusFollowUpOnlyOnSuccess) {
  Start();
  auto kitchen = Open();
  int64_t sid = Login(*kitchen, kProductKitchen, 7);
  for (int isd : {0, 1}) {
    ASSERT_TRUE(kitchen->SendJson({{"ca", 55}, {"msgId", "k" + std::to_string(isd)}, {"cv", {{"sid", sid}, {"isd", isd}}}})
                    .ok());
    auto r = kitchen->NextJson();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ((*r)["pa"], "55");
    EXPECT_EQ((*r)["ss"], true);
  }
  // Only the successful update pushes "57" (to itself, the one kitchen app).
  auto push = kitchen->NextJson();
  ASSERT_TRUE(push.has_value());
  EXPECT_EQ((*push)["pa"], "57");
  EXPECT_FALSE(kitchen->Next(200ms).has_value());
  auto acts = events_.Actions();
  EXPECT_EQ(std::count(acts.begin(), acts.end(), "55"), 1);
}

// Twenty waiters saving at once asked every app to reload for every save;
// now a burst is announced at once and once more at the window's end.
TEST_F(DispatchTest, ABurstOfSavesAsksTheOtherAppsToReloadLessOften) {
  // A window longer than a save takes even on a loaded machine: the bound
  // below is counted in windows, so a slow burst only loosens it.
  auto settings = Settings();
  settings.FollowUpPushWindow = 500ms;
  Use(settings, actions_.Table());
  Start();
  auto waiter = Open();
  auto watcher = Open();
  const int64_t sid = Login(*waiter, kProductCaptain, 5, "waiter");
  Login(*watcher, kProductCaptain, 6, "watcher");
  constexpr int kSaves = 40;
  const auto began = std::chrono::steady_clock::now();
  for (int i = 0; i < kSaves; ++i) {
    ASSERT_TRUE(waiter->SendJson({{"ca", 3}, {"msgId", "burst-" + std::to_string(i)}, {"cv", {{"sid", sid}}}}).ok());
    for (;;) {
      auto r = waiter->NextJson();
      ASSERT_TRUE(r.has_value());
      if ((*r)["pa"] == "3") break;
    }
  }
  const auto burst = std::chrono::steady_clock::now() - began;
  // The second push is the held-back one, sent by the server's timer; past
  // the first, pushes are a window apart, and the last comes a window after
  // the burst at the latest.
  int pushes = 0;
  while (auto f = watcher->NextJson(1s)) pushes += (*f)["pa"] == "100";
  EXPECT_GE(pushes, 2);
  EXPECT_LE(pushes, burst / settings.FollowUpPushWindow + 2) << "burst of " << burst / 1ms << " ms";
  EXPECT_LT(pushes, kSaves);

  // After a quiet spell the next save is announced again.
  ASSERT_TRUE(waiter->SendJson({{"ca", 3}, {"msgId", "after"}, {"cv", {{"sid", sid}}}}).ok());
  auto push = watcher->NextJson();
  ASSERT_TRUE(push.has_value());
  EXPECT_EQ((*push)["pa"], "100");
}

}  // namespace
}  // namespace qd::server::test

namespace qd::server::test {
namespace {

TEST_F(DispatchTest, StepsAfterTheReplyRunOnceItIsSentInTheirOrder) {
  Release printer;
  std::mutex mu;
  std::vector<std::string> ran;
  auto note = [&](std::string what) {
    std::lock_guard lock(mu);
    ran.push_back(std::move(what));
  };
  ActionTable t = actions_.Table();
  t[3] = [&](const ActionRequest& r) {
    r.AfterReply([&] {
      printer.Wait();
      note("print");
    });
    r.AfterReply([&] { note("upload"); });
    return Reply("3", Value(), true);
  };
  Use(Settings(), std::move(t)).Start(events_.Fn());
  ASSERT_NE(qd::test::WaitForListeningPort(Server()), 0);
  auto app = Open();
  int64_t sid = Login(*app, kProductCaptain, 5);

  ASSERT_TRUE(app->SendJson({{"ca", 3}, {"msgId", "bill-1"}, {"cv", {{"sid", sid}}}}).ok());
  auto reply = app->NextJson();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ((*reply)["pa"], "3");
  {
    std::lock_guard lock(mu);
    EXPECT_TRUE(ran.empty());  // the reply did not wait for the printer
  }
  // Nor does the connection's next request.
  ASSERT_TRUE(app->SendJson({{"ca", 2}, {"cv", {{"sid", sid}}}}).ok());
  auto next = app->NextJson();
  while (next && (*next)["pa"] == "100") next = app->NextJson();  // the push after the KOT
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ((*next)["pa"], "2");

  printer.Open();
  for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;) {
    {
      std::lock_guard lock(mu);
      if (ran.size() == 2) break;
    }
    std::this_thread::sleep_for(10ms);
  }
  std::lock_guard lock(mu);
  EXPECT_EQ(ran, (std::vector<std::string>{"print", "upload"}));
}

TEST_F(DispatchTest, TheLogHasActionsIdsAndSizesButNoBodies) {
  const Json request = {{"ca", 3},
                        {"msgId", "m-77"},
                        {"cv", {{"table_id", 4}, {"cd", {{"cn", "Asha Verma"}, {"cm", "9876543210"}}}}}};
  for (bool bodies : {false, true}) {
    auto s = Settings();
    s.LogBodies = bodies;
    Use(s, actions_.Table());
    Start();
    auto app = Open();
    Json sent = request;
    sent["cv"]["sid"] = Login(*app, kProductCaptain, 5, bodies ? "d2" : "d1");
    sent["msgId"] = bodies ? "m-78" : "m-77";
    qd::test::LogCapture log;
    ASSERT_TRUE(app->SendJson(sent).ok());
    ASSERT_TRUE(app->NextJson().has_value());
    Server().Stop();
    const std::string text = log.Text();
    EXPECT_NE(text.find("Incoming Action: 3, From User: 0"), std::string::npos) << text;
    EXPECT_NE(text.find(fmt::format("msgId: {}", sent["msgId"].get<std::string>())), std::string::npos);
    const std::string size = fmt::format("Received {} bytes from 127.0.0.1:", json::Dump(sent).size());
    EXPECT_EQ(text.find(size) != std::string::npos, !bodies) << text;
    EXPECT_NE(text.find("Sending response to client 127.0.0.1:"), std::string::npos);
    EXPECT_EQ(text.find("Asha Verma") != std::string::npos, bodies) << text;
    EXPECT_EQ(text.find("9876543210") != std::string::npos, bodies);
  }
}

TEST(DispatcherGate, ASecondCopyWaitsForTheFirstOnlyUntilItsDeadline) {
  qd::test::TestStore store;
  services::Connectivity net;
  Release first;
  std::atomic<int> ran{0};
  ActionTable t;
  t[3] = [&](const ActionRequest&) {
    ++ran;
    first.Wait();
    return Reply("3", Value(), true);
  };
  DispatcherOptions o;
  o.GateWait = 200ms;
  ConnectionManager registry;
  std::shared_ptr<controllers::FollowUpRunner> runner = qd::test::TestRunner(nullptr);
  Dispatcher d(std::move(t), registry, *store.handle(), net, *runner, o);
  auto a = std::make_shared<RecordingClient>(), b = std::make_shared<RecordingClient>();
  a->SessionID = 1;
  b->SessionID = 2;
  ClientPtr ca = a, cb = b;
  std::thread holder([&] { d.HandleMessage(ca, R"({"ca":3,"msgId":"same","cv":{"sid":1}})"); });
  EXPECT_TRUE(qd::test::WaitUntil("the first copy in its handler", [&] { return ran > 0; }));

  const auto started = std::chrono::steady_clock::now();
  d.HandleMessage(cb, R"({"ca":3,"msgId":"same","cv":{"sid":2}})");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  ASSERT_EQ(b->Queued().size(), 1u);
  EXPECT_EQ(WithoutRat(b->Queued()[0]), R"js({"msgId":"same","pa":"0","pv":"Server error (dedupe)","ss":false,"rat":0})js");
  EXPECT_EQ(ran, 1);

  first.Open();
  holder.join();
  ASSERT_EQ(a->Queued().size(), 1u);
  EXPECT_NE(a->Queued()[0].find(R"("pa":"3")"), std::string::npos);
  // Once the first is recorded, a copy is answered as a duplicate at once.
  d.HandleMessage(cb, R"({"ca":3,"msgId":"same","cv":{"sid":2}})");
  ASSERT_EQ(b->Queued().size(), 2u);
  EXPECT_EQ(WithoutRat(b->Queued()[1]), R"({"msgId":"same","pa":"3","pv":null,"ss":true,"rat":0})");
  EXPECT_EQ(ran, 1);
}

TEST(KeyedGateDeadline, AHeldKeyIsWaitedForOnlyUntilTheDeadline) {
  KeyedGate<int64_t> gate;
  using Clock = KeyedGate<int64_t>::Clock;
  ASSERT_TRUE(gate.Enter(1, Clock::now()));
  EXPECT_FALSE(gate.Enter(1, Clock::now() + 50ms));
  EXPECT_TRUE(gate.Enter(2, Clock::now()));  // another key goes on
  {
    KeyedGate<int64_t>::Hold waiting(gate, 1, 50ms);
    EXPECT_FALSE(waiting.held());
  }
  // Released by another task, the key goes to the one waiting for it.
  std::thread leaver([&] {
    std::this_thread::sleep_for(50ms);
    gate.Leave(1);
  });
  KeyedGate<int64_t>::Hold taken(gate, 1, 5s);
  EXPECT_TRUE(taken.held());
  leaver.join();
  taken.Release();
  EXPECT_TRUE(gate.Enter(1, Clock::now()));
}

}  // namespace
}  // namespace qd::server::test
