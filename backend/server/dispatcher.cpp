#include "backend/server/dispatcher.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "backend/core/log.h"
#include "backend/core/time.h"
#include "backend/database/models/ws_msg_dedupe.h"
#include "backend/server/request_store.h"

namespace qd::server {

// What a handler may ask of the dispatcher for its request.
struct RequestScope {
  bool gated = false;  // the action is behind the duplicate gate
  std::string msgId;
  bool recorded = false;  // the handler recorded the id on its transaction
  std::vector<std::function<void()>> after;
  controllers::AfterCommit afterCommit;
};

Status ActionRequest::RecordMsgID(database::DBExecutor& tx) const {
  if (!scope.gated || scope.msgId.empty()) return Ok();
  Status s = models::MarkMsgID(tx, scope.msgId);
  if (s.ok()) scope.recorded = true;
  return s;
}

void ActionRequest::AfterReply(std::function<void()> step) const { scope.after.push_back(std::move(step)); }

void ActionRequest::AfterCommit(controllers::AfterCommit after) const { scope.afterCommit.Append(std::move(after)); }

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kNotActive = "You are not active at POS, Login Again";
constexpr std::string_view kDedupeFailed = "Server error (dedupe)";

bool Deduplicated(int64_t action) {
  switch (action) {
    case 3: case 5: case 6: case 11: case 12: case 55: case 56: return true;
    default: return false;
  }
}

// The waiter app's own actions, refused to a kitchen display connection
// (its logout, 8, stays open to both).
bool WaiterOnly(int64_t action) { return action >= 2 && action <= 12 && action != 8; }

bool StatusTrue(const Value& pv) {
  if (pv.kind() == Kind::Map) {
    const Value& s = pv["status"];
    return s.kind() == Kind::Bool && s.as_bool();
  }
  if (pv.kind() == Kind::Json) {
    const auto& j = pv.as_json();
    auto it = j.find("status");
    return j.is_object() && it != j.end() && it->is_boolean() && it->get<bool>();
  }
  return false;
}

// The answer to a gated request that was not processed: the app must send
// it again, so it is no success.
OutgoingMessage NotChecked(const std::string& msgId) {
  OutgoingMessage r = Reply(std::string(code::kRefused), Value(kDedupeFailed), false);
  r.MsgID = msgId;
  r.Rat = NowMillis();
  return r;
}

}  // namespace

OutgoingMessage Reply(std::string pa, Value pv, bool ss) {
  return OutgoingMessage{.MsgID = "", .Pa = std::move(pa), .Pv = std::move(pv), .Ss = ss, .Rat = 0};
}

OutgoingMessage Refused(std::string_view text) { return Reply(std::string(code::kRefused), Value(text), false); }

OutgoingMessage SessionRefused() { return Refused(kNotActive); }

// One request between its reading and its reply. Whoever lets go of it last
// (normally the task that queued the reply; also a task that threw) releases
// its message id and runs the connection's `done`, so the connection always
// reads on.
struct Dispatcher::Pending {
  Dispatcher* d = nullptr;
  ClientPtr client;
  IncomingMessage msg;
  DoneFn done;
  const Action* action = nullptr;  // nullptr: no handler for the number
  std::shared_ptr<database::DBExecutor> db;
  std::string time;
  RequestScope scope;
  bool holdsId = false;  // inFlight_ holds msg.MsgID for this request

  void ReleaseId() {
    if (holdsId) d->inFlight_.Leave(msg.MsgID);
    holdsId = false;
  }
  ~Pending() {
    ReleaseId();
    try {
      if (done) done();
    } catch (const std::exception& e) {
      log::Printf("ERROR: resuming the connection of {} failed: {}", client->RemoteAddress(), e.what());
    }
  }
};

Dispatcher::Dispatcher(ActionTable actions, ConnectionManager& registry, const database::StoreHandle& store,
                       services::Connectivity& net, controllers::FollowUpRunner& followUps, DispatcherOptions options)
    : actions_(std::move(actions)),
      registry_(registry),
      store_(store),
      net_(net),
      followUps_(followUps),
      options_(options),
      pushes_(registry, options.Later, options.PushWindow),
      after_(std::make_shared<AfterReplySteps>()) {}

void Dispatcher::Emit(ValueMap payload) const { EmitServerUpdate(registry_.Events(), std::move(payload)); }

void Dispatcher::Send(const ClientPtr& client, const OutgoingMessage& reply) {
  auto encoded = EncodeMessage(reply);
  if (!encoded.ok()) {
    log::Printf("Error marshaling response for client {}: {}", client->RemoteAddress(), encoded.error().Text());
    return;
  }
  if (options_.LogBodies) {
    log::Printf("DEBUG: Sending response to client {}: {}", client->RemoteAddress(), *encoded);
  } else {
    log::Printf("DEBUG: Sending response to client {}: pa {}, ss {}, msgId {}, {} bytes", client->RemoteAddress(),
                reply.Pa, reply.Ss, reply.MsgID, encoded->size());
  }
  client->Queue(std::make_shared<const std::string>(std::move(*encoded)));
}

void Dispatcher::HandleMessage(const ClientPtr& client, std::string_view text, DoneFn done) {
  if (options_.LogBodies) {
    log::Printf("DEBUG: Received data: {}", text);
  } else {
    log::Printf("DEBUG: Received {} bytes from {}", text.size(), client->RemoteAddress());
  }
  auto read = ReadRequest(text);
  if (!read.ok()) {
    log::Printf("Error parsing JSON from {}: {}. Raw data: {}", client->RemoteAddress(), read.error().Text(),
                options_.LogBodies ? std::string(text) : fmt::format("({} bytes)", text.size()));
    Send(client, Reply(std::string(code::kRefused),
                       Value(ValueMap{{"error", Value(1)}, {"msg", Value("Error parsing JSON data")}}), false));
    if (done) done();
    return;
  }
  const IncomingMessage& msg = *read;
  log::Printf("DEBUG: Incoming Action: {}, From User: {}, Device: {}, Product: {}, Session: {}, msgId: {}", msg.Ca,
              msg.Ui, msg.Di, msg.Pid, msg.Cv.Sid, msg.MsgID);
  // The keep-alive needs nothing: it is answered here, on the connection's
  // own task, whatever the workers are busy with.
  if (msg.Ca == 90) {
    Send(client, Reply(std::string(code::kKeepAlive), Value(), true));
    if (done) done();
    return;
  }

  auto p = std::make_shared<Pending>();
  p->d = this;
  p->client = client;
  p->msg = std::move(*read);
  p->done = std::move(done);
  if (auto it = actions_.find(p->msg.Ca); it != actions_.end() && it->second.Handle) p->action = &it->second;
  p->scope.gated = Deduplicated(p->msg.Ca);
  p->scope.msgId = p->msg.MsgID;
  RunOn(options_.Workers, [this, p] { Process(p); });
}

void Dispatcher::Process(const std::shared_ptr<Pending>& p) {
  const IncomingMessage& msg = p->msg;
  // One store handle for the whole request.
  p->db = RequestStore(store_);

  if (p->scope.gated) {
    // Only one copy of an id is processed at a time; the later copy then
    // finds the id recorded, or processes when the first failed.
    if (!msg.MsgID.empty()) {
      if (!inFlight_.Enter(msg.MsgID, Clock::now() + options_.GateWait)) {
        log::Printf("dedupe check failed: message {} is still being processed after {} ms", msg.MsgID,
                    options_.GateWait.count());
        Send(p->client, NotChecked(msg.MsgID));
        return;
      }
      p->holdsId = true;
    }
    auto seen = models::SeenMsgID(*p->db, msg.MsgID);
    if (!seen.ok()) {
      log::Printf("dedupe check failed: {}", seen.error().Text());
      Send(p->client, NotChecked(msg.MsgID));
      return;
    }
    if (*seen) {
      OutgoingMessage r = Reply(std::to_string(msg.Ca), Value(), true);
      r.MsgID = msg.MsgID;
      r.Rat = NowMillis();
      Send(p->client, r);
      return;
    }
  }

  p->time = IndiaNowText();
  if (p->action && p->action->Where == Lane::Slow) {
    // Refused as a failed request (the app sends it again), its id released
    // with `p`: nothing of it ran.
    if (!TryRunOn(options_.Slow, [this, p] { Answer(p); })) {
      log::Printf("WARNING: action {} from {} refused: the pool for slow steps is full", msg.Ca,
                  p->client->RemoteAddress());
      Send(p->client, Reply(std::string(code::kFailed), Value(kServerFailed), false));
    }
    return;
  }
  Answer(p);
}

void Dispatcher::Answer(const std::shared_ptr<Pending>& p) {
  const IncomingMessage& msg = p->msg;
  const ClientPtr& client = p->client;
  database::DBExecutor& db = *p->db;
  const int64_t before = client->SessionID, beforeUser = client->UserID;

  // A connect changes sessions: it runs one at a time with every other
  // change of its user's session (and of the user the connection leaves),
  // taken in ascending order so that two never wait for each other.
  std::optional<KeyedGate<int64_t>::Hold> first, second;
  if (msg.Ca == 1) {
    const bool two = beforeUser != 0 && beforeUser != msg.Ui;
    first.emplace(registry_.UserSessionGate(), two ? std::min(msg.Ui, beforeUser) : msg.Ui, options_.GateWait);
    if (two) second.emplace(registry_.UserSessionGate(), std::max(msg.Ui, beforeUser), options_.GateWait);
    if (!first->held() || (second && !second->held())) {
      log::Printf("Error checking captain connection status: another change of user {}'s session is still running",
                  msg.Ui);
      Send(client, Reply(std::string(code::kRefused), Value("Server error during connection check."), false));
      return;
    }
  }

  ActionRequest request{db, net_, msg, p->time, client, p->scope, options_.LogBodies};
  OutgoingMessage reply = Dispatch(request, p->action);

  if (p->scope.gated && reply.Ss) {
    if (!p->scope.recorded) {
      if (Status s = models::MarkMsgID(db, msg.MsgID); !s.ok()) {
        log::Printf("ERROR: dedupe mark failed for {}: {}", msg.MsgID, s.error().Text());
      }
    }
    reply.MsgID = msg.MsgID;
    reply.Rat = NowMillis();
  }
  if (msg.Ca == 1 && reply.Pa == "1") {
    // A second connect on one connection moves it to its new session
    // (another user, or a new row). The old session ends first, as a logout
    // would: left registered it would be pushed to twice, and its row would
    // keep its user's other devices out.
    if (before != 0 && before != client->SessionID) registry_.EndSession(client, before, beforeUser, false, db);
    registry_.Add(client);
  }
  first.reset();
  second.reset();
  Send(client, reply);
  // The id is released before the follow-ups: a copy waiting for it needs
  // only to find it recorded.
  p->ReleaseId();
  FollowUps(client, reply);
  if (!p->scope.afterCommit.empty()) followUps_.Post(std::move(p->scope.afterCommit), p->db);
  RunAfterReply(std::move(p->scope.after), p->db);
}

OutgoingMessage Dispatcher::Dispatch(const ActionRequest& r, const Action* action) {
  const int64_t number = r.msg.Ca;
  if (!action) {
    log::Printf("WARNING: Received unknown action {} from {}", number, r.client->RemoteAddress());
    return Reply(std::string(code::kRefused), Value("Unknown action provided. Please Refresh after try."), false);
  }
  if (number != 1) {
    const int64_t own = r.client->SessionID;
    if (own == 0 || r.msg.Cv.Sid != own) return SessionRefused();
    if (r.client->ProductID == kProductKitchen && WaiterOnly(number)) return SessionRefused();
  }
  try {
    return action->Handle(r);
  } catch (const std::exception& e) {
    log::Printf("ERROR: action {} from {} failed: {}", number, r.client->RemoteAddress(), e.what());
  } catch (...) {
    log::Printf("ERROR: action {} from {} failed", number, r.client->RemoteAddress());
  }
  // Its steps ran on a transaction that the unwinding rolled back.
  r.scope.after.clear();
  r.scope.afterCommit = {};
  r.scope.recorded = false;
  return Reply(std::string(code::kFailed), Value(kServerFailed), false);
}

// The steps after replies still running: shared with them, since a stop
// that gave up waiting may let the dispatcher go before they end.
struct Dispatcher::AfterReplySteps {
  std::mutex mu;
  std::condition_variable cv;
  size_t running = 0;

  void Add() {
    std::lock_guard lock(mu);
    ++running;
  }
  void Done() {
    // Notified under the lock: a waiter that sees zero may free the
    // dispatcher at once.
    std::lock_guard lock(mu);
    --running;
    cv.notify_all();
  }
};

void Dispatcher::RunAfterReply(std::vector<std::function<void()>> steps,
                               std::shared_ptr<database::DBExecutor> db) {
  if (steps.empty()) return;
  after_->Add();
  const size_t count = steps.size();
  // `db` stays open for the steps: they run on the request's store.
  const bool taken = TryRunOn(options_.Slow, [after = after_, steps = std::move(steps), db = std::move(db)] {
    struct Finished {
      AfterReplySteps& a;
      ~Finished() { a.Done(); }
    } finished{*after};
    for (const auto& step : steps) {
      try {
        step();
      } catch (const std::exception& e) {
        log::Printf("ERROR: a step after the reply failed: {}", e.what());
      }
    }
  });
  if (!taken) {
    log::Printf("ERROR: {} step(s) after the reply dropped: the pool for slow steps is full", count);
    after_->Done();
  }
}

bool Dispatcher::WaitAfterReplySteps(Clock::time_point deadline) {
  std::unique_lock lock(after_->mu);
  return after_->cv.wait_until(lock, deadline, [&] { return after_->running == 0; });
}

void Dispatcher::FollowUps(const ClientPtr& client, const OutgoingMessage& reply) {
  const std::string& pa = reply.Pa;
  const std::string userID = std::to_string(client->UserID.load());
  if (pa == "1") {
    Emit({{"action", Value("1")}, {"user_id", Value(userID)}});
  } else if (pa == "3" || pa == "5" || pa == "6") {
    pushes_.TablesChanged();
    pushes_.KitchenChanged();
    Emit({{"action", Value(pa)}});
  } else if (pa == "8") {
    // The app logged out: its session ends, its connection stays open for a
    // new connect.
    KeyedGate<int64_t>::Hold turn(registry_.UserSessionGate(), client->UserID, options_.GateWait);
    registry_.EndSession(client, client->SessionID, client->UserID, false, *RequestStore(store_));
  } else if (pa == "11") {
    pushes_.TablesChanged();
    Emit({{"action", Value("11")}});
  } else if (pa == "12") {
    log::Write("DEBUG: Done Action 12 notify ");
    pushes_.TablesChanged();
    Emit({{"action", Value("12")}});
  } else if (pa == "55" && StatusTrue(reply.Pv)) {
    pushes_.KitchenChanged();
    Emit({{"action", Value("55")}});
  }
}

void Dispatcher::EndConnection(const ClientPtr& client) {
  const std::string& addr = client->RemoteAddress();
  const int64_t sid = client->SessionID, uid = client->UserID;
  log::Printf("DEBUG: Defer for connection {} started. Client SessionID: {}, UserID: {}", addr, sid, uid);
  if (sid == 0) {
    log::Printf("DEBUG: Defer for client {} (not logged in) skipping session-specific cleanup.", addr);
    return;
  }
  log::Printf("DEBUG: Defer for client {} (Session {}) running cleanup actions.", addr, sid);
  // A connect of the same user waits for this, and this for it: a device
  // that is taking its session over on a new connection either finds the
  // session ended here, or holds it by now (and then it is not ended).
  KeyedGate<int64_t>::Hold turn(registry_.UserSessionGate(), uid, options_.GateWait);
  if (registry_.EndSession(client, sid, uid, true, *RequestStore(store_))) {
    log::Printf("Cleaned up session {} for disconnected client {}.", sid, addr);
  }
}

}  // namespace qd::server
