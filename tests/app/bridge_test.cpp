/*
 * Exercises the bridge that takes page calls as JSON text, runs the app's methods and answers in
 * JSON text. The first tests use a bare registry to check how arguments are decoded against
 * declared kinds, and the index test compares the registry's names with those the page script
 * exports. The dispatch tests build a whole App, bind some methods to test bodies, and check reply
 * text, overlapping calls, queueing and runtime operations such as __quit. Tests that overlap
 * calls share state with the bodies through atomics or mutexes. Tables of cases cover the print
 * flags and the URL helpers.
 */
#include "backend/app/bridge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "backend/app/print_mode.h"
#include "backend/config/app_config.h"
#include "backend/services/connectivity.h"
#include "tests/app/app_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace qd::app {
namespace {

// A head with every kind of parameter; "Thing" records decode through a
// hook that, like the order-request decoder, takes any number for `n`.
struct Thing {
  // Stays 0 when the record is null, lacks "n" or has a null "n", so a decoded empty record equals
  // a default Thing.
  double n = 0;
};

// Builds a registry with one method and no body: Find and DecodeArgs need only the declared kinds.
// Both record parameters name "Thing", so the single decoder below serves argument 4 and each
// element of argument 6.
BridgeRegistry ProbeRegistry() {
  BridgeRegistry r;
  r.Add("Probe", {{ParamKind::Int}, {ParamKind::Bool}, {ParamKind::Text}, {ParamKind::Record, "Thing"},
                  {ParamKind::IntList}, {ParamKind::RecordList, "Thing"}});
  // An Error returned here becomes the tail of the caller's message: "n: expected number, got
  // string" is reported as "Probe: argument 4: n: expected number, got string". Unknown keys are
  // ignored, since only "n" is looked at.
  r.SetRecordDecoder("Thing", [](const json::Json& o) -> Result<std::any> {
    Thing t;
    // The key is tested before it is indexed because the object is const and indexing cannot add a
    // missing key.
    if (o.contains("n") && !o["n"].is_null()) {
      if (!o["n"].is_number()) return Error(std::string("n: expected number, got ") + std::string(JsonKindName(o["n"])));
      t.n = o["n"].get<double>();
    }
    // The any holds a Thing by value, so readers must cast to exactly Thing.
    return std::any(t);
  });
  return r;
}

// Each bad case breaks one thing, so the expected text pins both the position, counted from 1, and
// the kind names. A wrong number of arguments is reported as a count, without a position.
TEST(DecodeArgs, StrictKindsAndPositions) {
  const BridgeRegistry r = ProbeRegistry();
  const MethodEntry& m = *r.Find("Probe");
  // Supplies valid arguments 5 and 6 together with the closing bracket, so a case using it spells
  // out just the first four. Cases that test the lists or the argument count write their whole
  // array instead.
  const std::string good_tail = R"(, [1, 2], [{"n": 1}, null]])";
  // The integer rows mark the limits: -9223372036854775808, the smallest int64, decodes, while
  // 9223372036854775808, one past the largest, is refused as a plain number. 5.0 is refused like
  // 5.5, because a number written with a fraction part is not taken as an integer even when it is
  // whole.
  struct Case {
    std::string args;
    std::string error;  // "" when it decodes
  } cases[] = {
      {R"([5, true, "x", {"n": 2.5, "unknown": 1})" + good_tail, ""},
      {R"([-9223372036854775808, false, "", null, null, null])", ""},
      {R"(["5", true, "x", {})" + good_tail, "Probe: argument 1: expected integer, got string"},
      {R"([5.5, true, "x", {})" + good_tail, "Probe: argument 1: expected integer, got number"},
      {R"([5.0, true, "x", {})" + good_tail, "Probe: argument 1: expected integer, got number"},
      {R"([9223372036854775808, true, "x", {})" + good_tail, "Probe: argument 1: expected integer, got number"},
      {R"([null, true, "x", {})" + good_tail, "Probe: argument 1: expected integer, got null"},
      {R"([5, 1, "x", {})" + good_tail, "Probe: argument 2: expected boolean, got number"},
      {R"([5, "true", "x", {})" + good_tail, "Probe: argument 2: expected boolean, got string"},
      {R"([5, true, 7, {})" + good_tail, "Probe: argument 3: expected string, got number"},
      {R"([5, true, null, {})" + good_tail, "Probe: argument 3: expected string, got null"},
      {R"([5, true, "x", "{}")" + good_tail, "Probe: argument 4: expected object, got string"},
      {R"([5, true, "x", [])" + good_tail, "Probe: argument 4: expected object, got array"},
      {R"([5, true, "x", {"n": "2"})" + good_tail, "Probe: argument 4: n: expected number, got string"},
      {R"([5, true, "x", {}, [1, "2"], []])", "Probe: argument 5: expected array of integers, got array"},
      {R"([5, true, "x", {}, {}, []])", "Probe: argument 5: expected array of integers, got object"},
      {R"([5, true, "x", {}, [], [3]])", "Probe: argument 6: expected array of objects, got array"},
      {R"([5, true, "x", {}, [], [{"n": true}]])", "Probe: argument 6: n: expected number, got boolean"},
      {R"([5, true, "x", {}, []])", "Probe: expected 6 arguments, got 5"},
      {R"([5, true, "x", {}, [], [], 1])", "Probe: expected 6 arguments, got 7"},
      {R"({"0": 5})", "Probe: arguments must be an array, got object"},
  };
  for (const auto& c : cases) {
    // The parse result is dereferenced unchecked, so each row must be valid JSON even when its
    // arguments are wrong.
    Result<Args> got = r.DecodeArgs(m, *json::Parse(c.args));
    // An unexpected failure shows its error text against "", and an unexpected success shows ""
    // against the wanted error.
    EXPECT_EQ(got.ok() ? "" : got.error().Text(), c.error) << c.args;
  }

  // The table checks only success or error text; this call checks the decoded values and their C++
  // types.
  Result<Args> a = r.DecodeArgs(m, *json::Parse(R"([5, true, "x", {"n": 2.5})" + good_tail));
  ASSERT_TRUE(a.ok());
  // any_cast demands the exact stored type: an integer must come out as int64_t, and a cast to int
  // would throw.
  EXPECT_EQ(std::any_cast<int64_t>((*a)[0]), 5);
  EXPECT_EQ(std::any_cast<Thing>((*a)[3]).n, 2.5);
  EXPECT_EQ(std::any_cast<std::vector<int64_t>>((*a)[4]), (std::vector<int64_t>{1, 2}));
  // A record list is a vector of any, each element holding what the decoder returned, so it is
  // unpacked in two casts.
  auto list = std::any_cast<std::vector<std::any>>((*a)[5]);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(std::any_cast<Thing>(list[1]).n, 0);  // null is the empty record
}

// No decoder is set for "Untyped", so the argument keeps its JSON form, and a body reading it must
// cast to json::Json rather than to a struct.
TEST(DecodeArgs, RecordWithoutDecoderArrivesAsItsObject) {
  BridgeRegistry r;
  r.Add("Raw", {{ParamKind::Record, "Untyped"}});
  Result<Args> a = r.DecodeArgs(*r.Find("Raw"), *json::Parse(R"([{"kds_enable": 1}])"));
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(std::any_cast<json::Json>((*a)[0]).dump(), R"({"kds_enable":1})");
}

// The pages' wrappers of the App methods (app_methods.js) and the registry
// must name the same methods, so neither side can gain or lose one
// unnoticed.
TEST(MethodIndex, EqualsThePagesWrappers) {
  std::ifstream in(std::string(QD_TEST_SOURCE_DIR) + "/../frontend/src/assets/js/app_methods.js");
  ASSERT_TRUE(in) << "app_methods.js not found";
  std::stringstream text;
  text << in.rdbuf();
  const std::string js = text.str();
  std::set<std::string> wrappers;
  // Matches one exact spelling of a wrapper. One written in another style is not collected, and
  // its method then shows up as a difference between the two sets below. The raw string needs its
  // own delimiter because the pattern itself contains a parenthesis followed by a quote.
  std::regex wrapper(R"re(export const (\w+) = \(\.\.\.a\) => QorvelBridge\.call\("(\w+)", a\);)re");
  // The iterator refers into js while it walks, which is why the text is kept in a named string.
  for (auto it = std::sregex_iterator(js.begin(), js.end(), wrapper); it != std::sregex_iterator(); ++it) {
    EXPECT_EQ((*it)[1], (*it)[2]) << "a wrapper calls another method";
    wrappers.insert((*it)[1]);
  }
  App app(TestContext());
  auto names = app.registry().Names();
  // Both sides are sets, so the order of declaration does not matter, and a failure prints the
  // names of both.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), wrappers);
  // Pages must not be able to call these four. Given the equality above, their absence from the
  // wrappers also means absence from the registry.
  EXPECT_FALSE(wrappers.count("Startup") || wrappers.count("Shutdown") || wrappers.count("SendToFrontend") ||
               wrappers.count("StartLanServer"));
}

// Modes 0, 1 and 2 each have their own pair of flags; 3 and -1 are expected to give the same pair
// as 0.
TEST(PrintMode, FlagsOfEachMode) {
  struct Case {
    int64_t mode;
    bool force, if_enabled;
  } cases[] = {{0, false, true}, {1, true, true}, {2, false, false}, {3, false, true}, {-1, false, true}};
  for (const auto& c : cases) {
    PrintFlags f = PrintFlagsFor(c.mode);
    EXPECT_EQ(f.forcePrint, c.force) << c.mode;
    EXPECT_EQ(f.printIfEnabled, c.if_enabled) << c.mode;
  }
}

class Dispatching : public ::testing::Test {};

TEST_F(Dispatching, RepliesOfTheWireForm) {
  App app(TestContext());
  app.registry().Add("NotYetBuilt", {});  // a method of the index whose body is not built
  // Being offline makes the switch to mode 0 fail inside the method. That reply still has
  // "ok":true, because the call itself was carried out; the failure is told by "success":false in
  // its result.
  app.context().net->Hasnet.store(false);
  struct Case {
    std::string call;
    std::string reply;
  } cases[] = {
      {R"({"id":1,"method":"GetAppVersionInfo","args":[]})",
       R"({"id":1,"ok":true,"result":{"version":"2.0.0.0","build_time":")" + qd::config::AppConfigInstance.Get().APP_BUILDTIME + R"("}})"},
      {R"({"id":2,"method":"UpdateAppMode","args":["2"]})",
       R"({"id":2,"ok":false,"error":"UpdateAppMode: argument 1: expected integer, got string"})"},
      {R"({"id":3,"method":"UpdateAppMode","args":[0]})",
       R"({"id":3,"ok":true,"result":{"success":false,"message":"Invalid mode status. Internet is Not Available","error":{}}})"},
      {R"({"id":"a","method":"NoSuchMethod","args":[]})", R"({"id":"a","ok":false,"error":"unknown method \"NoSuchMethod\""})"},
      {R"({"id":5,"method":"NotYetBuilt","args":[]})", R"({"id":5,"ok":false,"error":"NotYetBuilt: not available in this build"})"},
      {R"({"id":6,"method":"GetAppMode","args":[1]})", R"({"id":6,"ok":false,"error":"GetAppMode: expected 0 arguments, got 1"})"},
      {R"({"id":7,"args":[]})", R"({"id":7,"ok":false,"error":"invalid call: no method name"})"},
      {R"(not json)", R"({"id":null,"ok":false,"error":"invalid call: )"},
  };
  for (const auto& c : cases) {
    std::string reply = Call(app, c.call);
    // Compares only as many characters as the row gives, so the parser's own wording after
    // "invalid call: " is left open. A reply shorter than the row still fails, since substr stops
    // at the end of the text.
    EXPECT_EQ(reply.substr(0, c.reply.size()), c.reply) << c.call;
  }
  EXPECT_EQ(app.context().net->ModeStatus.load(), 0);  // the rejected "2" never ran
}

// A list written as the store reads it goes straight into the reply's text:
// the text it is handed is the reply itself, written up to the list.
TEST_F(Dispatching, AWrittenEntryIsWrittenIntoTheReplyItself) {
  App app(TestContext());
  // Copies the output at the moment the writer is called, which shows what had been written before
  // the list.
  std::string seen;
  ASSERT_TRUE(app.registry()
                  .Bind("GetTables",
                        [&](const Args&) {
                          config::SendResponse r;
                          r.Success = true;
                          r.Data = {{"max_attempts", 2}};
                          // The writer appends to the reply through the reference and must leave
                          // the earlier text alone. Here it is entered just after "rows": and adds
                          // [1,2]; the closing braces are put on after it returns.
                          r.Written = config::WrittenEntry{"rows", [&](std::string& out) -> Status {
                                                             seen = out;
                                                             out += "[1,2]";
                                                             return Ok();
                                                           }};
                          return r;
                        })
                  .ok());
  EXPECT_EQ(Call(app, R"({"id":7,"method":"GetTables","args":[]})"),
            R"({"id":7,"ok":true,"result":{"success":true,"data":{"max_attempts":2,"rows":[1,2]}}})");
  EXPECT_EQ(seen, R"({"id":7,"ok":true,"result":{"success":true,"data":{"max_attempts":2,"rows":)");
}

// The first call can finish with true only if the second runs meanwhile. Were calls run one after
// another, the first would give up after 2000 waits of 5 ms, about 10 seconds, and answer false.
TEST_F(Dispatching, EachCallRunsOnItsOwnTask) {
  App app(TestContext());
  std::atomic<bool> released{false};
  ASSERT_TRUE(app.registry()
                  .Bind("GetTables",
                        [&](const Args&) -> Result<json::OrderedJson> {
                          for (int i = 0; i < 2000 && !released.load(); ++i) {
                            std::this_thread::sleep_for(std::chrono::milliseconds(5));
                          }
                          return json::OrderedJson(released.load());
                        })
                  .ok());
  ASSERT_TRUE(app.registry()
                  .Bind("GetSections",
                        [&](const Args&) -> Result<json::OrderedJson> {
                          released.store(true);
                          return json::OrderedJson(true);
                        })
                  .ok());
  std::promise<std::string> first;
  // The callback holds a reference to the promise, so the test must collect this reply before it
  // returns.
  app.Dispatch(R"({"id":1,"method":"GetTables","args":[]})", [&](std::string r) { first.set_value(r); });
  EXPECT_EQ(Call(app, R"({"id":2,"method":"GetSections","args":[]})"), R"({"id":2,"ok":true,"result":true})");
  EXPECT_EQ(first.get_future().get(), R"({"id":1,"ok":true,"result":true})");
}

// Calls beyond the workers wait in the queue; beyond the queue they are
// answered at once; no more run at once than there are workers.
TEST_F(Dispatching, CallsRunOnABoundedPool) {
  AppContext o = TestContext();
  // Three running and two queued make five accepted calls, so of the eight sent below, 6, 7 and 8
  // are refused.
  o.CallWorkers = 3;
  o.CallQueue = 2;
  App app(o);
  std::mutex mu;
  std::condition_variable changed;
  int running = 0, most = 0, started = 0;
  bool released = false;
  ASSERT_TRUE(app.registry()
                  .Bind("GetTables",
                        [&](const Args&) -> Result<json::OrderedJson> {
                          std::unique_lock<std::mutex> lock(mu);
                          ++started;
                          // The peak is taken under the mutex at entry, so no overlap is missed.
                          most = std::max(most, ++running);
                          changed.notify_all();
                          // Waiting gives up the mutex, which lets the other bodies enter and be
                          // counted. The time limit keeps a failed test from hanging its workers
                          // for good.
                          changed.wait_for(lock, std::chrono::seconds(60), [&] { return released; });
                          --running;
                          return json::OrderedJson(true);
                        })
                  .ok());
  std::mutex replies_mu;
  std::vector<std::string> replies;
  auto record = [&](std::string r) {
    std::lock_guard<std::mutex> lock(replies_mu);
    replies.push_back(std::move(r));
  };
  for (int i = 1; i <= 8; ++i) {
    app.Dispatch(R"({"id":)" + std::to_string(i) + R"(,"method":"GetTables","args":[]})", record);
  }
  {
    std::unique_lock<std::mutex> lock(mu);
    // No body returns before the release, so the two queued calls cannot have started yet and the
    // count rests at 3.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return started == 3; }));
  }
  {
    // The three past the queue are answered without waiting.
    std::lock_guard<std::mutex> lock(replies_mu);
    EXPECT_EQ(replies, (std::vector<std::string>{
                           R"({"id":6,"ok":false,"error":"too many page calls at once: try again in a moment"})",
                           R"({"id":7,"ok":false,"error":"too many page calls at once: try again in a moment"})",
                           R"({"id":8,"ok":false,"error":"too many page calls at once: try again in a moment"})"}));
  }
  {
    // The flag is set under the bodies' mutex, so none can check it, find it false and then miss
    // the wake-up.
    std::lock_guard<std::mutex> lock(mu);
    released = true;
  }
  changed.notify_all();
  for (int i = 0; i < 2000; ++i) {
    std::lock_guard<std::mutex> lock(replies_mu);
    if (replies.size() == 8) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::lock_guard<std::mutex> lock(replies_mu);
  EXPECT_EQ(replies.size(), 8u);
  // The first three replies are the refusals checked above; those after them come from bodies that
  // ran.
  for (size_t i = 3; i < replies.size(); ++i) EXPECT_NE(replies[i].find(R"("ok":true)"), std::string::npos) << replies[i];
  EXPECT_EQ(most, 3);
  // Five, not eight: a refused call never reaches its body.
  EXPECT_EQ(started, 5);
}

TEST_F(Dispatching, RuntimeOperations) {
  App app(TestContext());
  auto ctx = std::make_shared<RecordingContext>();
  {
    test::LogCapture log;
    // Before Startup hands over a window context there is nothing to open the address with, so the
    // call is answered with an error.
    EXPECT_EQ(Call(app, R"({"id":1,"method":"__openURL","args":["https://example.test/x"]})"),
              R"({"id":1,"ok":false,"error":"the window is not ready"})");
    app.Startup(ctx);
    EXPECT_EQ(Call(app, R"({"id":2,"method":"__log","args":["hello page"]})"), R"({"id":2,"ok":true,"result":null})");
    EXPECT_EQ(Call(app, R"({"id":3,"method":"__openURL","args":["https://example.test/x"]})"),
              R"({"id":3,"ok":true,"result":null})");
    EXPECT_EQ(Call(app, R"js({"id":4,"method":"__openURL","args":["javascript:alert(1)?t=s3cr3t"]})js"),
              R"({"id":4,"ok":false,"error":"refused to open this address"})");
    // The configuration instance is shared by the whole process, so the old value is put back
    // before later tests read it. The checks in between are EXPECTs, which do not leave the test
    // early.
    config::AppConfig saved = config::AppConfigInstance.Get();
    config::AppConfig c = saved;
    c.WEBURL = "https://backoffice.example.test";
    config::AppConfigInstance.Set(c);
    EXPECT_EQ(Call(app, R"({"id":5,"method":"__webURL","args":[]})"),
              R"({"id":5,"ok":true,"result":"https://backoffice.example.test"})");
    config::AppConfigInstance.Set(saved);
    EXPECT_EQ(Call(app, R"({"id":6,"method":"__webURL","args":[1]})"),
              R"({"id":6,"ok":false,"error":"__webURL: expected 0 arguments, got 1"})");
    EXPECT_EQ(Call(app, R"({"id":7,"method":"__quit","args":[]})"), R"({"id":7,"ok":true,"result":null})");
    auto lines = log.Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "DEBUG: hello page"), lines.end());
    // A refused address is logged without its query.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "WARN: refused to open javascript:alert(1)"), lines.end());
  }
  // The reply to __quit leaves before the window is asked to quit, so that
  // the page hears it; the ask follows on the call's task.
  EXPECT_TRUE(test::WaitUntil("the quit asked", [&] { return ctx->Seen().size() >= 2; }));
  // The refused javascript address is absent: it never reached the window.
  EXPECT_EQ(ctx->Seen(), (std::vector<std::string>{"open https://example.test/x", "quit"}));
}

// The cut is made at whichever of "?" and "#" comes first, so "a#x?y" is logged up to "a". Tokens
// may sit in either part.
TEST(URLForLog, LeavesOutQueryAndFragment) {
  struct Case {
    std::string url, logged;
  } cases[] = {
      {"https://web.example.test/desk-login?token=abc", "https://web.example.test/desk-login"},
      {"https://web.example.test/a#t=abc", "https://web.example.test/a"},
      {"https://web.example.test/a#x?y", "https://web.example.test/a"},
      {"https://web.example.test/plain", "https://web.example.test/plain"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(URLForLog(c.url), c.logged) << c.url;
}

// Web addresses need a host, and the scheme's case does not matter. A file must lie beneath the
// downloads folder: the folder itself and a sibling such as "Downloadsx" are refused, and "%2E%2E"
// counts as "..". Raw spaces and line breaks are refused, though "%20" is accepted.
TEST(OpenableURL, SchemesAndTheDownloadsFolder) {
  test::TempDir dir;
  const std::string downloads = (dir.path() / "Downloads").string();
  // Only the folder is created; the accepted report files do not exist, so acceptance does not
  // depend on a file being there.
  std::filesystem::create_directories(downloads);
  struct Case {
    std::string url;
    bool ok;
  } cases[] = {
      {"https://backoffice.example.test/login?t=1", true},
      {"HTTP://example.test", true},
      {"http://", false},
      {"https:///path", false},
      {"javascript:alert(1)", false},
      {"ftp://example.test/x", false},
      {"file:///etc/passwd", false},
      {"file://" + downloads + "/report.pdf", true},
      {"file://" + downloads + "/day%20end.pdf", true},
      {"file://" + downloads + "/../secret.pdf", false},
      {"file://" + downloads + "/%2E%2E/secret.pdf", false},
      {"file://" + downloads, false},
      {"file://" + downloads + "x/report.pdf", false},
      {"https://example.test/a b", false},
      {"https://example.test/\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsOpenableURL(c.url, downloads), c.ok) << c.url;
}

}  // namespace
}  // namespace qd::app
