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
//   r.net     the connectivity state of the counter (App's)
//   r.msg     the decoded request (r.msg.Cv holds the action's data)
//   r.time    the request time, India Standard Time "YYYY-MM-DD HH:MM:SS"
//   r.client  the connection; the connect (action 1) sets its SessionID,
//             UserID and ProductID when it succeeds, and the dispatcher then
//             registers it
//
// It returns "pa", "pv" and "ss" of the reply; the dispatcher fills "msgId"
// and "rat". A handler runs one request at a time per connection and may
// block on the store; it starts with the session-row check (CheckSessionID,
// or its own read of the row) and answers SessionRefused() when it fails.
// Broadcasts and page events after a success are the dispatcher's (by the
// reply's "pa"), not the handler's; its reload pushes to the apps are
// coalesced in time (follow_up_pushes.h), its page events are not.
//
// Three services of the dispatcher to a handler:
//  - r.RecordMsgID(tx): an action that writes records the request's message
//    id on its own transaction, just before the commit, so that a committed
//    action and its mark are one (a crash cannot leave a stored KOT whose
//    resend stores a second one); a failed mark fails the action. For an
//    action that records nothing itself, the dispatcher records the id after
//    a success ("ss" true), logging a failure.
//  - r.AfterReply(step): a step that need not hold up the reply runs once
//    the reply is queued, on the pool for slow steps; the steps of one
//    request run in the order given, one after the other, and r.db stays
//    open for them. When that pool is full they are dropped, with a log
//    line.
//  - r.AfterCommit(after): what follows an order's commit, the prints and
//    the upload (controllers/after_commit.h), goes once the reply is queued
//    to the dispatcher's runner (the store's, shared with the counter),
//    which keeps the prints of one KOT or bill in order across requests and
//    writers and raises a print that did not go out as a page event; r.db
//    stays open for them.
//
// Where the work runs (DispatcherOptions): a keep-alive (90) and an
// unreadable request are answered on the calling task, the connection's
// own; every other request runs on the request workers, or, for an action of
// Lane::Slow (one that waits on the network or a printer before it can
// answer), on the pool for slow steps; when that pool is full the request
// is answered as a server error ("99", "Server error, please try again.",
// as a handler that fails), for the app to send again. Without pools
// everything runs on the calling task. The connection reads its next message once `done` has run:
// replies keep the order of the requests.
//
// Before a handler runs, the dispatcher has: read the request (an unreadable
// one is answered "Error parsing JSON data"); for the deduplicated actions
// (3, 5, 6, 11, 12, 55, 56) answered a repeated msgId without running the
// handler, and made a second copy of an id that is being processed wait for
// the first (at most DispatcherOptions::GateWait, then it is answered as a
// failed check); for every action but 1 and 90 checked that "sid" is this
// connection's session, and refused the waiter actions (2-12 but 8) on a
// kitchen display connection. An action with no handler in the table is
// answered as unknown; a handler that throws is answered as a server error.
//
// The log has, for every request and reply, the action, the ids and the
// size; the bodies only with DispatcherOptions::LogBodies (they carry
// customers' names, mobiles and GST numbers, and the whole menu).
//
// The dispatcher works on its server's registry (registry.h): it registers
// the clients that connect, ends their sessions, pushes to the apps and
// raises the page events through the registry's events callback. Its
// requests run on its server's store handle (request_store.h) and read its
// server's connectivity state, both App's (lan_server.h).
//
// Thread-safety: one Dispatcher serves every connection of a server; its
// members may be called from any number of tasks at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "backend/controllers/after_commit.h"
#include "backend/database/db.h"
#include "backend/database/store_handle.h"
#include "backend/server/client.h"
#include "backend/server/follow_up_pushes.h"
#include "backend/server/page_events.h"
#include "backend/server/keyed_gate.h"
#include "backend/server/protocol.h"
#include "backend/server/registry.h"
#include "backend/server/work_pool.h"
#include "backend/services/connectivity.h"

namespace qd::server {

struct RequestScope;

struct ActionRequest {
  database::DBExecutor& db;
  services::Connectivity& net;
  const IncomingMessage& msg;
  const std::string& time;
  const ClientPtr& client;
  RequestScope& scope;     // the dispatcher's
  bool log_bodies = false;  // DispatcherOptions::LogBodies

  // Records the request's msgId on `tx`, the action's own transaction; does
  // nothing for an action outside the duplicate gate or an empty id. Error:
  // the store's.
  Status RecordMsgID(database::DBExecutor& tx) const;
  // Runs `step` after the reply is queued, off the request workers.
  void AfterReply(std::function<void()> step) const;
  // Hands `after` to the dispatcher's runner once the reply is queued.
  void AfterCommit(controllers::AfterCommit after) const;
};

using Handler = std::function<OutgoingMessage(const ActionRequest&)>;

// Where an action's handler runs: on the request workers, or on the pool for
// slow steps when it waits on the network or a printer before its reply.
enum class Lane { Store, Slow };

struct Action {
  Action() = default;
  template <class F>
    requires std::is_invocable_r_v<OutgoingMessage, F&, const ActionRequest&>
  Action(F handle, Lane lane = Lane::Store) : Handle(std::move(handle)), Where(lane) {}

  Handler Handle;
  Lane Where = Lane::Store;
};

// The handlers by action number ("ca").
using ActionTable = std::map<int64_t, Action>;

// The handlers of every action that is built (the table the server starts
// with).
ActionTable DefaultActions();

// Replies every handler uses.
OutgoingMessage Reply(std::string pa, Value pv, bool ss);
// "0" / text / false: the request is refused for the reason `text`.
OutgoingMessage Refused(std::string_view text);
// "0" / "You are not active at POS, Login Again" / false.
OutgoingMessage SessionRefused();

struct DispatcherOptions {
  WorkPool* Workers = nullptr;  // the request workers; none: the calling task
  WorkPool* Slow = nullptr;     // the pool for slow steps; none: the calling task
  bool LogBodies = false;
  // How long a second copy of a message id waits for the first.
  std::chrono::milliseconds GateWait{15000};
  // The timers and the window of the reload pushes after the apps' writes
  // (follow_up_pushes.h); none: each goes out at once.
  LaterFn Later;
  std::chrono::milliseconds PushWindow{0};
};

// What a connection runs once its message has been answered.
using DoneFn = std::function<void()>;

class Dispatcher {
 public:
  // `registry`, `store`, `net` and `followUps` must outlive the dispatcher.
  // `followUps` is what follows the orders' commits: the store's one runner
  // (after_commit.h), which main shares between the counter and the LAN
  // server.
  Dispatcher(ActionTable actions, ConnectionManager& registry, const database::StoreHandle& store,
             services::Connectivity& net, controllers::FollowUpRunner& followUps, DispatcherOptions options = {});

  // Handles one text message of the connection: its reply is queued on the
  // client, its follow-ups run, then `done` (on whichever task finished the
  // request; before this returns when no pool is given). A successful
  // connect registers the client; when it moved the connection from a
  // session it still held to another, that old session ends first
  // (ConnectionManager::EndSession).
  void HandleMessage(const ClientPtr& client, std::string_view text, DoneFn done = nullptr);

  // The end-of-connection steps: the session the connection holds ends
  // (ConnectionManager::EndSession). Closing the connection itself is the caller's.
  void EndConnection(const ClientPtr& client);

  // Whether every step handed to AfterReply has finished by `deadline`.
  bool WaitAfterReplySteps(std::chrono::steady_clock::time_point deadline);

 private:
  struct Pending;
  using InFlight = KeyedGate<std::string>;

  void Process(const std::shared_ptr<Pending>& p);
  void Answer(const std::shared_ptr<Pending>& p);
  OutgoingMessage Dispatch(const ActionRequest& r, const Action* action);
  void FollowUps(const ClientPtr& client, const OutgoingMessage& reply);
  void Send(const ClientPtr& client, const OutgoingMessage& reply);
  void RunAfterReply(std::vector<std::function<void()>> steps, std::shared_ptr<database::DBExecutor> db);

  // Raises `serverUpdate` through the registry's events callback.
  void Emit(ValueMap payload) const;

  ActionTable actions_;
  ConnectionManager& registry_;
  const database::StoreHandle& store_;
  services::Connectivity& net_;
  controllers::FollowUpRunner& followUps_;
  DispatcherOptions options_;
  InFlight inFlight_;
  FollowUpPushes pushes_;

  struct AfterReplySteps;
  std::shared_ptr<AfterReplySteps> after_;
};

}  // namespace qd::server
