// The waiter app's actions: the reads (2 table refresh, 4 table order, 7
// table bill, 9 customer details, 10 online customer orders) and the writes
// (3 add KOT, 5 close order, 6 edit KOT, 8 logout, 11 save customer details,
// 12 bill the table), each an action handler of the dispatcher
// (dispatcher.h), with the session clean-up they share with the connect.
//
// Every handler starts with the session-row check and answers
// SessionRefused() when it fails; the app never sees a store error's text
// (the log has it), except in action 6, whose edit errors are the reply.
// Every action but 8 and 10 then stamps the session's last_sync with the
// request time; a failed stamp is only logged. The writes stamp it on their
// order transaction, so that a write commits once (one that its steps refuse
// stamps it on its own after the rollback).
//
// Writes: every table write of actions 3, 5, 6, 11 and 12 runs on one order
// transaction (order_serialisation.h), the same serialisation as the
// counter's workflows, so a waiter and the counter saving on one table at
// once give one invoice and distinct KOT instances. A refusal or failure
// rolls the whole action back: a reply with ss false leaves the store as it
// was, so the app's resend of it (its msgId is not recorded) cannot store a
// second KOT. A write records the request's message id on its own
// transaction (a failed mark fails it), so an acknowledged write and its
// mark are stored together. The tickets of a new KOT (3) or an edited one
// (6) and the bill (12) are laid out on that transaction, from what it
// commits, and printed after the reply on the store's runner (shared with
// the counter), the bill's upload on its lane of uploads, which waits for no
// print; an edit (6) removes an
// invoice it emptied on the same transaction, after its ticket is laid out,
// so a refusal of that clean-up leaves the KOT as it was and a retry edits
// it once. Print failures are logged and told to the counter's pages,
// upload failures logged.
//
// Decisions taken where the app could otherwise damage an order:
//  - 3 refuses a table pending collection (its bill is issued) as it
//    refuses a reserved one, refuses a KOT without lines, and refuses with
//    "KOT not Submitted, Try Again!" when a free table's invoice cannot be
//    opened; it saves through the counter's KOT save (controllers
//    SubmitKot, as the waiter app's), so a recalculation that fails fails
//    the KOT with that answer, rather than storing a total its lines do not
//    make;
//  - 6 edits only a live KOT of the table's current invoice (a stale screen
//    is answered "0" and nothing changes), and a stored no-charge line keeps
//    its stored price with its no-charge marks;
//  - 12 bills through the counter's own bill step (BillTable, with its
//    kitchen rule) on one transaction, so no KOT lands between the kitchen
//    check and the bill; the waiter who bills is the payment's receiver and
//    the deliverer of the kitchen lines it marks;
//  - 3, 6 and 12 refuse numbers no bill can hold (CheckOrderNumbers: a
//    line below 1, a price, discount or payment that is negative, not
//    finite or beyond its bound), nothing stored; 3 and 12 answer "99"
//    with the refusal's text, 6 answers it as its other edit errors.
//
// Thread-safety: the handlers run on the connections' tasks, any number at
// once; they share only the store and config::custOrderMinutes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "backend/database/db.h"
#include "backend/database/models/order_tx.h"
#include "backend/database/models/table.h"
#include "backend/server/client.h"
#include "backend/server/dispatcher.h"
#include "backend/server/page_events.h"

namespace qd::server {

// The answer of a read or a write when the table cannot be read.
inline constexpr std::string_view kTableFailed = "Server error fetching table details.";

// Reads.
OutgoingMessage handleAction2GetTables(const ActionRequest& r);
OutgoingMessage handleAction4GetTableOrder(const ActionRequest& r);
OutgoingMessage handleAction7GetTableInvoice(const ActionRequest& r);
OutgoingMessage handleAction9GetCustomerDetails(const ActionRequest& r);
OutgoingMessage handleAction10GetCustomerOrder(const ActionRequest& r);

// Writes.
OutgoingMessage handleAction3AddKOT(const ActionRequest& r);
OutgoingMessage handleAction5CloseOrder(const ActionRequest& r);
OutgoingMessage handleAction6EditKOT(const ActionRequest& r);
OutgoingMessage handleAction8Logout(const ActionRequest& r);
OutgoingMessage handleAction11SaveCustomerDetails(const ActionRequest& r);
OutgoingMessage handleAction12GenerateInvoice(const ActionRequest& r);

// The first step of a request: true when `sid` names a session row, and
// then the session's last_sync is stamped with the request time.
bool CheckSessionAndStamp(const ActionRequest& r);

// The table `id`, or nothing when it cannot be read or does not exist
// (logged as "Error fetching table %d: %v").
std::optional<models::Table> ReadTable(database::DBExecutor& db, int64_t id);

// Sets the session's last_sync to the request time `time`; a failure is
// logged ("Failed to update last_sync in captain_master: %v") and ignored.
void StampLastSync(database::DBExecutor& db, int64_t sessionID, const std::string& time);

// Runs a writing action's store steps on one order transaction: committed
// when they answer a success, rolled back otherwise. The session's last_sync
// and the request's message id (ActionRequest::RecordMsgID) are written on
// the same transaction, so the action commits once (each commit waits for
// the disk, and the order lock queues every writer behind it) and a write
// and its mark are stored together or not at all: a failed mark or commit
// leaves the store as it was and answers `uncommitted`, and the app's resend
// is processed once. An action refused by its steps still stamps last_sync,
// on its own after the rollback. `unavailable` answers a transaction that
// cannot begin (the store is closed or busy beyond the lock's wait).
OutgoingMessage CommitAction(const ActionRequest& r, const OutgoingMessage& unavailable,
                             const OutgoingMessage& uncommitted,
                             const std::function<OutgoingMessage(models::OrderTx&)>& steps);

// The user_id of the session row, or nothing when there is no such row or
// it cannot be read (logged as "Failed to get captain details by session_id
// in captain_master: %v").
std::optional<int64_t> SessionUserOf(database::DBExecutor& db, int64_t sessionID);

}  // namespace qd::server
