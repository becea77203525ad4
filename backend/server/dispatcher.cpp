#include "backend/server/dispatcher.h"

#include <fmt/format.h>

#include "backend/core/log.h"
#include "backend/core/time.h"
#include "backend/database/models/captain_sessions.h"
#include "backend/database/models/ws_msg_dedupe.h"
#include "backend/server/broadcasts.h"
#include "backend/server/registry.h"
#include "backend/server/store.h"

namespace qd::server {
namespace {

constexpr std::string_view kNotActive = "You are not active at POS, Login Again";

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

}  // namespace

void EmitServerUpdate(const SendEventFn& emit, ValueMap payload) {
  if (emit) emit(kServerUpdateEvent, Value(std::move(payload)));
}

OutgoingMessage Reply(std::string pa, Value pv, bool ss) {
  return OutgoingMessage{.MsgID = "", .Pa = std::move(pa), .Pv = std::move(pv), .Ss = ss, .Rat = 0};
}

OutgoingMessage SessionRefused() { return Reply(std::string(code::kRefused), Value(kNotActive), false); }

Dispatcher::Dispatcher(ActionTable actions, SendEventFn emit) : actions_(std::move(actions)), emit_(std::move(emit)) {}

void Dispatcher::Send(const ClientPtr& client, const OutgoingMessage& reply) {
  auto encoded = EncodeMessage(reply);
  if (!encoded.ok()) {
    log::Printf("Error marshaling response for client {}: {}", client->RemoteAddress(), encoded.error().Text());
    return;
  }
  log::Printf("DEBUG: Sending response to client {}: {}", client->RemoteAddress(), *encoded);
  client->Queue(std::make_shared<const std::string>(std::move(*encoded)));
}

void Dispatcher::HandleMessage(const ClientPtr& client, std::string_view text) {
  log::Printf("DEBUG: Received data: {}", text);
  auto read = ReadRequest(text);
  if (!read.ok()) {
    log::Printf("Error parsing JSON from {}: {}. Raw data: {}", client->RemoteAddress(), read.error().Text(), text);
    Send(client, Reply(std::string(code::kRefused),
                       Value(ValueMap{{"error", Value(1)}, {"msg", Value("Error parsing JSON data")}}), false));
    return;
  }
  const IncomingMessage& msg = *read;
  log::Printf("DEBUG: Incoming Action: {}, From User: {}, Device: {}, Product: {}", msg.Ca, msg.Ui, msg.Di, msg.Pid);

  // One store handle for the whole request.
  std::shared_ptr<database::DBExecutor> db = CurrentStore();

  const bool gated = Deduplicated(msg.Ca);
  // Only one copy of an id is processed at a time; the later copy then finds
  // the id recorded, or processes when the first failed.
  const bool guarded = gated && !msg.MsgID.empty();
  if (guarded) inFlight_.Enter(msg.MsgID);
  struct Releaser {
    Dispatcher::InFlight* f;
    const std::string* id;
    ~Releaser() {
      if (f) f->Leave(*id);
    }
  } releaser{guarded ? &inFlight_ : nullptr, &msg.MsgID};

  if (gated) {
    auto seen = models::SeenMsgID(*db, msg.MsgID);
    if (!seen.ok()) {
      log::Printf("dedupe check failed: {}", seen.error().Text());
      // Not processed, so the app must send it again: not a success.
      OutgoingMessage r = Reply(std::string(code::kRefused), Value("Server error (dedupe)"), false);
      r.MsgID = msg.MsgID;
      r.Rat = NowMillis();
      Send(client, r);
      return;
    }
    if (*seen) {
      OutgoingMessage r = Reply(std::to_string(msg.Ca), Value(), true);
      r.MsgID = msg.MsgID;
      r.Rat = NowMillis();
      Send(client, r);
      return;
    }
  }

  const std::string time = IndiaNowText();
  const int64_t before = client->SessionID, beforeUser = client->UserID;
  ActionRequest request{*db, msg, time, client};
  OutgoingMessage reply = Dispatch(request);

  if (gated && reply.Ss) {
    if (Status s = models::MarkMsgID(*db, msg.MsgID); !s.ok()) {
      log::Printf("ERROR: dedupe mark failed for {}: {}", msg.MsgID, s.error().Text());
    }
    reply.MsgID = msg.MsgID;
    reply.Rat = NowMillis();
  }
  if (msg.Ca == 1 && reply.Pa == "1") {
    // A second connect on one connection moves it to its new session (another
    // user, or a new row). The old session ends first, as a logout would: left
    // registered it would be pushed to twice, and its row would keep its
    // user's other devices out. A session another connection has taken over
    // since, or one already logged out, is not this connection's to end.
    if (before != 0 && before != client->SessionID && Connections().GetClient(before) == client) {
      Connections().Unregister(before);
      DropSessionRow(before, beforeUser, *db, emit_);
    }
    Connections().Add(client);
  }
  Send(client, reply);
  // The id is released before the follow-ups: a copy waiting for it needs
  // only to find it recorded.
  if (guarded) {
    inFlight_.Leave(msg.MsgID);
    releaser.f = nullptr;
  }
  FollowUps(client, reply);
}

OutgoingMessage Dispatcher::Dispatch(const ActionRequest& r) {
  const int64_t action = r.msg.Ca;
  if (action == 90) return Reply(std::string(code::kKeepAlive), Value(), true);
  auto handler = actions_.find(action);
  if (handler == actions_.end() || !handler->second) {
    log::Printf("WARNING: Received unknown action {} from {}", action, r.client->RemoteAddress());
    return Reply(std::string(code::kRefused), Value("Unknown action provided. Please Refresh after try."), false);
  }
  if (action != 1) {
    const int64_t own = r.client->SessionID;
    if (own == 0 || r.msg.Cv.Sid != own) return SessionRefused();
    if (r.client->ProductID == kProductKitchen && WaiterOnly(action)) return SessionRefused();
  }
  return handler->second(r);
}

void Dispatcher::FollowUps(const ClientPtr& client, const OutgoingMessage& reply) {
  const std::string& pa = reply.Pa;
  const std::string userID = std::to_string(client->UserID.load());
  if (pa == "1") {
    EmitServerUpdate(emit_, {{"action", Value("1")}, {"user_id", Value(userID)}});
  } else if (pa == "3" || pa == "5" || pa == "6") {
    NotifyCaptainsOfTableUpdate();
    NotifyCaptainsOfKitchenItemUpdate();
    EmitServerUpdate(emit_, {{"action", Value(pa)}});
  } else if (pa == "8") {
    // The app logged out: its session ends, its connection stays open for a
    // new connect.
    EndCaptainSession(*client, *CurrentStore(), emit_);
  } else if (pa == "11") {
    NotifyCaptainsOfTableUpdate();
    EmitServerUpdate(emit_, {{"action", Value("11")}});
  } else if (pa == "12") {
    log::Write("DEBUG: Done Action 12 notify ");
    NotifyCaptainsOfTableUpdate();
    EmitServerUpdate(emit_, {{"action", Value("12")}});
  } else if (pa == "55" && StatusTrue(reply.Pv)) {
    NotifyCaptainsOfKitchenItemUpdate();
    EmitServerUpdate(emit_, {{"action", Value("55")}});
  }
}

void DropSessionRow(const Client& client, database::DBExecutor& db, const SendEventFn& emit) {
  DropSessionRow(client.SessionID, client.UserID, db, emit);
}

void DropSessionRow(int64_t sid, int64_t uid, database::DBExecutor& db, const SendEventFn& emit) {
  if (Status s = models::DeleteCaptainSession(db, sid); !s.ok()) {
    log::Printf("Failed to delete DB session {} for disconnected user {}: {}", sid, uid, s.error().Text());
  }
  EmitServerUpdate(emit, {{"action", Value("8")}, {"user_id", Value(std::to_string(uid))}});
}

void EndCaptainSession(const Client& client, database::DBExecutor& db, const SendEventFn& emit) {
  const int64_t sid = client.SessionID;
  // Another connection may hold the id by now (the same device connected
  // again): that one is not this session's to end.
  if (Connections().GetClient(sid).get() == &client) Connections().Unregister(sid);
  DropSessionRow(client, db, emit);
}

void Dispatcher::EndConnection(const ClientPtr& client) {
  const std::string& addr = client->RemoteAddress();
  const int64_t sid = client->SessionID;
  log::Printf("DEBUG: Defer for connection {} started. Client SessionID: {}, UserID: {}", addr, sid,
              client->UserID.load());
  if (sid == 0) {
    log::Printf("DEBUG: Defer for client {} (not logged in) skipping session-specific cleanup.", addr);
    return;
  }
  log::Printf("DEBUG: Defer for client {} (Session {}) running cleanup actions.", addr, sid);
  Connections().Remove(sid);
  DropSessionRow(*client, *CurrentStore(), emit_);
  log::Printf("Cleaned up session {} for disconnected client {}.", sid, addr);
}

}  // namespace qd::server
