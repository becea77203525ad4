// The read-then-write steps of orders that must never interleave, kept in
// one place so that the counter screens, the waiter app and the workflows
// all get the same guarantees:
//
//  - one invoice per table: the free-table check and the opening of its
//    invoice run in one order transaction (TakeKotSlot);
//  - one instance per KOT: reading and advancing an invoice's
//    `last_instance` runs in one order transaction (TakeKotSlot, and the
//    moves, which run on an OrderTx);
//  - one serial per bill: every change of the serial counter LatestLisn,
//    the numbering's and the login's alike, runs under one numbering lock
//    (AllocateInvoiceSerial, SeedLatestLisn).
//
// An order transaction (OrderTx) is a `BEGIN IMMEDIATE` transaction, and so
// holds the process-wide order lock (backend/database/db.h, which also
// gives the lock order) from its begin to its end. The immediate begin makes
// SQLite itself refuse a second writer, also one of another process; the
// lock queues this process's writers before they reach the store, so a busy
// hour never runs them into SQLite's busy handler. The lock belongs to the
// transaction, not to a thread: an OrderTx may be ended on another thread
// than the one that began it (a coroutine resumed elsewhere), and every
// thread can begin one again afterwards. A thread that begins a second one
// while it holds one waits for itself until the wait runs out.
//
// Every store step that writes order data takes a DBExecutor: given an
// order transaction it runs on it and begins none of its own; given the
// store handle (the Pool), InOrderTx runs it on an order transaction of its
// own.
//
// Thread-safety: every function may be called from any thread. An OrderTx
// is used by one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "backend/core/error.h"
#include "backend/database/db.h"
#include "backend/database/models/table.h"
#include "backend/database/models/user_info.h"

namespace qd::models {

class OrderTx final : public database::DBExecutor {
 public:
  // Waits for the order lock (at most `wait`), then begins an immediate
  // transaction on a connection of its own. Errors: "timed out waiting for
  // the order lock", the store's error of the begin.
  static Result<std::unique_ptr<OrderTx>> Begin(
      database::Pool& db, std::chrono::milliseconds wait = std::chrono::milliseconds(database::kOrderLockWaitMs));

  // Rolls back unless committed, and releases the lock.
  ~OrderTx() override;
  OrderTx(const OrderTx&) = delete;
  OrderTx& operator=(const OrderTx&) = delete;

  Result<database::ExecResult> Exec(std::string_view sql, const database::Args& args = {}) override;
  Result<database::Rows> Query(std::string_view sql, const database::Args& args = {}) override;

  // Both end the transaction and release the lock at once, whatever their
  // outcome; statements after them fail.
  Status Commit();
  Status Rollback();

 private:
  explicit OrderTx(std::unique_ptr<database::Tx> tx);

  std::unique_ptr<database::Tx> tx_;  // holds the order lock while open
};

// Runs fn(tx) on one order transaction: committed when fn succeeds, rolled
// back when it fails (fn's error is returned). The same runner as
// database::WithTx.
template <class F>
Status WithOrderTx(database::Pool& db, F&& fn) {
  return database::RunInTx(OrderTx::Begin(db), std::forward<F>(fn));
}

// The thin wrapper of an order write for the store handle: runs
// fn(DBExecutor&) on the executor given when it is a transaction (beginning
// none of its own), and on an order transaction of its own when it is the
// store handle (the Pool): then "<begin_error>: ..." and "<commit_error>:
// ..." are its own errors, and fn's error rolls everything back.
template <class F>
Status InOrderTx(database::DBExecutor& exec, F&& fn, std::string_view begin_error = "failed to begin transaction",
                 std::string_view commit_error = "failed to commit transaction") {
  database::Pool* pool = database::PoolOf(exec);
  if (!pool) return fn(exec);
  auto tx = OrderTx::Begin(*pool);
  if (!tx.ok()) return Error::Wrap(begin_error, tx.error());
  return database::RunInTx(
      std::move(tx), [&](OrderTx& t) -> Status { return fn(static_cast<database::DBExecutor&>(t)); }, commit_error);
}

using database::kOrderLockWaitMs;

// The invoice and instance under which a new KOT of a table is stored.
struct KotSlot {
  int64_t InvId = 0;
  std::string Instance;  // "<invoice id>_<table id>_<KOT number>"
  bool Opened = false;   // a new invoice was opened on the table
  Table TableBefore;     // the table as it was read, before the opening
  // The user the KOT is stamped with, when the opening already read it
  // (InsertTableKOT's `placer`).
  std::optional<User> Placer = std::nullopt;
};

// Takes the slot of a new KOT on the table, for the counter: a free table
// (status 1) gets a new invoice from the device's default template
// (OpenCounterInvoice with `user_id`, 0 = the session's user), and the slot
// is its first instance; any other table advances the instance of the
// invoice it holds (UpdateInvoiceLastInstance). The caller stores the KOT
// under the slot (with the slot's Placer) on the same transaction and
// commits. Errors: GetTableByID's, GetDefaultInvoiceTemplate's ("failed to
// fetch POS ID: ...", "failed to fetch POS Device: ...", "failed to fetch
// Invoice Template: ..."), CreateInvoice's and UpdateInvoiceLastInstance's,
// unchanged (a reserved table, holding no invoice, fails at the instance);
// a failed opening is also logged with its context
// ("ERROR: failed to fetch Default Invoice Template: ...").
Result<KotSlot> TakeKotSlot(OrderTx& tx, int64_t table_id, int64_t user_id);

// The same for the waiter app: a free table is opened with
// CreateInvoiceforCaptain for the waiter `user_id`. A failed opening fails
// with "failed to open an invoice for table <id>: ..." (its error wrapped).
Result<KotSlot> TakeCaptainKotSlot(OrderTx& tx, int64_t table_id, int64_t user_id);

// Hands out the next invoice serial, under the numbering lock: while the
// serial file of the current restaurant does not say `lisn_used` and no
// serial of that file was handed out by this process, a template start
// `inv_no_start` > 0 is the serial; otherwise the whole part of LatestLisn
// is. LatestLisn then stands one above the serial, and the file holds it as
// `lisn` with `lisn_used` true. A serial once handed out by this process is
// never handed out again for the same file, even when the file cannot be
// written (the counter is never allowed to fall back behind it), and never
// below `store_floor`, the serial after the highest one the store still holds
// (which also covers a restart after the file could not be written). Never
// fails; a failed save of the file is logged and the counter in memory stays
// authoritative.
int64_t AllocateInvoiceSerial(int64_t inv_no_start, int64_t store_floor = 0);

// The login's seeding of LatestLisn, under the numbering lock. A value below
// a serial this process has already handed out for the current restaurant's
// serial file is raised to the next serial after it. Returns the value set.
double SeedLatestLisn(double lisn);

}  // namespace qd::models
