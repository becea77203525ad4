// The dispatcher: what happens to one text message of a companion app, from
// reading it to the follow-ups after its reply, and the clean-up when a
// connection ends.
//
// An action handler is a plain function of one request:
//
//   OutgoingMessage Handle(const ActionRequest& r);
//
//   r.db      the store this request runs on (fails every call once the
//             store is closed)
//   r.msg     the decoded request (r.msg.Cv holds the action's data)
//   r.time    the request time, India Standard Time "YYYY-MM-DD HH:MM:SS"
//   r.client  the connection; the connect (action 1) sets its SessionID,
//             UserID and ProductID when it succeeds, and the dispatcher then
//             registers it
//
// It returns "pa", "pv" and "ss" of the reply; the dispatcher fills "msgId"
// and "rat". A handler runs on the connection's own task, one request at a
// time per connection, and may block on the store; it starts with the
// session-row check (CheckSessionID, or its own read of the row) and answers
// SessionRefused() when it fails. Broadcasts and page events after a success
// are the dispatcher's (by the reply's "pa"), not the handler's.
//
// Before a handler runs, the dispatcher has: read the request (an unreadable
// one is answered "Error parsing JSON data"); for the deduplicated actions
// (3, 5, 6, 11, 12, 55, 56) answered a repeated msgId without running the
// handler, and made a second copy of an id that is being processed wait for
// the first; for every action but 1 and 90 checked that "sid" is this
// connection's session, and refused the waiter actions (2-12 but 8) on a
// kitchen display connection. Action 90 is answered here; an action with no
// handler in the table is answered as unknown.
//
// Thread-safety: one Dispatcher serves every connection of a server; its
// members may be called from any number of tasks at once.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "backend/database/db.h"
#include "backend/server/client.h"
#include "backend/server/events.h"
#include "backend/server/keyed_gate.h"
#include "backend/server/protocol.h"

namespace qd::server {

struct ActionRequest {
  database::DBExecutor& db;
  const IncomingMessage& msg;
  const std::string& time;
  const ClientPtr& client;
};

using Handler = std::function<OutgoingMessage(const ActionRequest&)>;

// The handlers by action number ("ca").
using ActionTable = std::map<int64_t, Handler>;

// The handlers of every action that is built (the table the server starts
// with).
ActionTable DefaultActions();

// Replies every handler uses.
OutgoingMessage Reply(std::string pa, Value pv, bool ss);
// "0" / "You are not active at POS, Login Again" / false.
OutgoingMessage SessionRefused();

class Dispatcher {
 public:
  Dispatcher(ActionTable actions, SendEventFn emit);

  // Handles one text message of the connection: its reply is queued on the
  // client and its follow-ups run before this returns. A successful connect
  // registers the client; when it moved the connection from a session it
  // still held (registered as this client) to another, that old session ends
  // first as after a logout (unregistered, its row deleted, `serverUpdate`
  // "8" with its user).
  void HandleMessage(const ClientPtr& client, std::string_view text);

  // The end-of-connection steps: the session of a connected app is
  // unregistered, its captain_master row deleted and `serverUpdate` "8"
  // raised. Closing the connection itself is the caller's.
  void EndConnection(const ClientPtr& client);

  const SendEventFn& Emit() const { return emit_; }

 private:
  // Holds a message id while its request is processed, so that a second copy
  // of it waits and then finds it recorded (or, after a failure, processes).
  using InFlight = KeyedGate<std::string>;

  OutgoingMessage Dispatch(const ActionRequest& r);
  void FollowUps(const ClientPtr& client, const OutgoingMessage& reply);
  void Send(const ClientPtr& client, const OutgoingMessage& reply);

  ActionTable actions_;
  SendEventFn emit_;
  InFlight inFlight_;
};

// Deletes the session row of the connection's session (logging a failure)
// and raises `serverUpdate` {"action": "8", "user_id"}: the clean-up after a
// logout and at the end of a connection. The registry step is the caller's.
void DropSessionRow(const Client& client, database::DBExecutor& db, const SendEventFn& emit);
// The same for a session the client no longer holds (a connect moved it on).
void DropSessionRow(int64_t sessionID, int64_t userID, database::DBExecutor& db, const SendEventFn& emit);

// Ends the connection's current session while the connection stays open:
// the registry forgets the client under its session id (when it holds this
// client there), the session's captain_master row is deleted and
// `serverUpdate` {"action": "8", "user_id"} is raised. The dispatcher runs
// it after a logout (action 8); a connect that moves a connection to
// another session runs it before it changes the client's SessionID.
void EndCaptainSession(const Client& client, database::DBExecutor& db, const SendEventFn& emit);

}  // namespace qd::server
