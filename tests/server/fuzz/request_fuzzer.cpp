// Coverage-guided fuzzing of what a companion app's text frame goes through
// before any action's own work: the request reader, the dispatcher's checks,
// the duplicate gate on a real store, the reply encoder and the follow-ups
// (pushes into a registered stand-in connection). Every action the protocol
// knows has a stand-in handler that keeps to the handlers' contract.
//
// Built and run by run.sh; a crash, a sanitizer report or unbounded memory
// fails the run.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <string_view>

#include "backend/core/log.h"
#include "backend/database/store_handle.h"
#include "backend/database/db.h"
#include "backend/database/models/captain_sessions.h"
#include "backend/server/dispatcher.h"
#include "backend/server/registry.h"
#include "tests/support/lan_env.h"

namespace {

using namespace qd;
using namespace qd::server;

class StandInClient final : public Client {
 public:
  const std::string& RemoteAddress() const override { return address_; }
  bool Queue(std::shared_ptr<const std::string> message) override {
    if (closed_ || queued_ >= kSendQueueCap) return false;
    ++queued_;
    bytes_ += message->size();
    return true;
  }
  void CloseQueue() override { closed_ = true; }
  std::shared_future<Status> StartServerClose(std::string) override {
    closed_ = true;
    std::promise<Status> done;
    done.set_value(Ok());
    return done.get_future().share();
  }
  void CloseNetwork() override {}

 private:
  std::string address_ = "127.0.0.1:40000";
  size_t queued_ = 0;
  size_t bytes_ = 0;
  bool closed_ = false;
};

ActionTable StandIns() {
  ActionTable t;
  t[1] = [](const ActionRequest& r) {
    if (r.msg.Pid != kProductCaptain && r.msg.Pid != kProductKitchen) {
      return Reply("0", Value("Unauthorized Device access."), false);
    }
    r.client->SessionID = 1;
    r.client->UserID = r.msg.Ui;
    r.client->ProductID = r.msg.Pid;
    return Reply("1", Value(ValueMap{{"fl", Value(0)}}), r.msg.Ui % 2 == 0);
  };
  for (int64_t action : {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 51, 52, 53, 54, 55, 56}) {
    t[action] = [action](const ActionRequest& r) {
      if (!models::CheckSessionID(r.db, r.msg.Cv.Sid)) return SessionRefused();
      // Succeed or fail by the data, so both paths of the gate run.
      bool ok = r.msg.Cv.TableID % 3 != 1;
      if (action == 55) return Reply("55", Value(ValueMap{{"status", Value(r.msg.Cv.Isd != 0)}}), true);
      return Reply(ok ? std::to_string(action) : "99", Value(ValueMap{{"kot", Value(int64_t(r.msg.Cv.Kot.size()))}}), ok);
    };
  }
  return t;
}

// The registry the fuzzed requests register in, the store and the
// connectivity state they run on; all live as long as the run.
ConnectionManager& TheRegistry() {
  static auto* registry = new ConnectionManager();
  return *registry;
}

database::StoreHandle& TheStore() {
  static auto* store = new database::StoreHandle();
  return *store;
}

Dispatcher* TheDispatcher() {
  static Dispatcher* d = [] {
    // Quiet: every request writes several log lines.
    log::SetOutput(std::fopen("/dev/null", "w"));
    // On a memory file system when there is one: the gate writes often.
    char dir[] = "/dev/shm/qd-fuzz-XXXXXX";
    char fallback[] = "/tmp/qd-fuzz-XXXXXX";
    const char* made = mkdtemp(dir);
    if (!made) made = mkdtemp(fallback);
    if (!made) std::abort();
    if (!TheStore().Open(std::string(made) + "/fuzz.db").ok()) std::abort();
    static auto* net = new services::Connectivity();
    static auto* runner = new std::shared_ptr<controllers::FollowUpRunner>(qd::test::TestRunner(nullptr));
    return new Dispatcher(StandIns(), TheRegistry(), TheStore(), *net, **runner);
  }();
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Dispatcher* d = TheDispatcher();
  auto db = TheStore().Current();
  static int runs = 0;
  if (++runs % 5000 == 0) {
    // Keep the store small: the gate's ids pile up.
    (void)db->Exec("DELETE FROM ws_msg_dedupe");
  }
  // The session row, unless a logout or an end of connection took it.
  if (!models::CheckSessionID(*db, 1)) {
    (void)db->Exec("INSERT INTO captain_master (session_id, user_id, pid) VALUES (1, 5, 6)");
  }

  auto client = std::make_shared<StandInClient>();
  // Half the inputs come from a connected app of either product.
  if (size % 2 == 0) {
    client->SessionID = 1;
    client->UserID = 5;
    client->ProductID = size % 4 == 0 ? kProductCaptain : kProductKitchen;
    TheRegistry().Add(client);
  }
  std::string_view text(reinterpret_cast<const char*>(data), size);
  ClientPtr c = client;
  d->HandleMessage(c, text);
  // Now and then the connection ends here (its clean-up writes the store).
  if (size % 16 == 0) d->EndConnection(c);
  TheRegistry().Remove(1);
  return 0;
}
