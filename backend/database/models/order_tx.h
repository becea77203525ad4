// The order transaction: the one kind of transaction every write of order
// data runs on (order_serialisation.h says which steps it keeps apart).
//
// An order transaction (OrderTx) is a `BEGIN IMMEDIATE` transaction, and so
// holds the process-wide order lock (backend/database/db.h, which also
// gives the lock order) from its begin to its end. The immediate begin makes
// SQLite itself keep out a second writer, also one of another process; the
// lock queues this process's writers before they reach the store, so in a
// busy hour they never wait in SQLite's busy handler for one another (only a
// writer of another process can still make them wait there). The lock
// belongs to the transaction, not to a thread: an OrderTx may be ended on
// another thread than the one that began it (a coroutine resumed
// elsewhere), and every thread can begin one again afterwards. A thread that begins a second one
// while it holds one waits for itself until the wait runs out.
//
// Every store step that writes order data takes a DBExecutor: given an
// order transaction it runs on it and begins none of its own; given the
// store handle (the Pool), WithOrderTx runs it on an order transaction of
// its own.
//
// Thread-safety: every function may be called from any thread. An OrderTx
// is used by one thread at a time.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>
#include <utility>

#include "backend/core/error.h"
#include "backend/core/log.h"
#include "backend/database/db.h"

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
  Status QueryEach(std::string_view sql, const database::Args& args, const database::RowFn& each) override;

  // Both end the transaction and release the lock at once, whatever their
  // outcome; statements after them fail.
  Status Commit();
  Status Rollback();

 private:
  explicit OrderTx(std::unique_ptr<database::Tx> tx);

  std::unique_ptr<database::Tx> tx_;  // holds the order lock while open
};

// How an order transaction's own errors read: the begin's error is wrapped
// in `begin` (and logged after `begin_log` when that is set), the commit's
// in `commit`; each is returned as it is where its context is empty.
struct TxErrors {
  std::string_view begin = {};
  std::string_view commit = {};
  std::string_view begin_log = {};
};
// The contexts of the workflows and the store steps.
inline constexpr TxErrors kTxErrors{"failed to begin transaction", "failed to commit transaction", {}};

// Runs fn(OrderTx&) on one order transaction of the store: committed when fn
// succeeds, rolled back when it fails (fn's error is returned); the runner
// is database::WithTx.
template <class F>
Status WithOrderTx(database::Pool& db, F&& fn, TxErrors errors = {}) {
  auto tx = OrderTx::Begin(db);
  if (!tx.ok()) {
    if (!errors.begin_log.empty()) log::Printf("{}: {}", errors.begin_log, tx.error().Text());
    if (!errors.begin.empty()) return Error::Wrap(errors.begin, tx.error());
    return tx.error();
  }
  return database::WithTx(std::move(tx), std::forward<F>(fn), errors.commit);
}

// A store step's order write: fn(DBExecutor&) runs on the executor given
// when it is a transaction (beginning none of its own), and on an order
// transaction of its own when it is the store handle (the Pool).
template <class F>
Status WithOrderTx(database::DBExecutor& exec, F&& fn, TxErrors errors) {
  database::Pool* pool = database::PoolOf(exec);
  if (!pool) return fn(exec);
  return WithOrderTx(
      *pool, [&](OrderTx& t) -> Status { return fn(static_cast<database::DBExecutor&>(t)); }, errors);
}

using database::kOrderLockWaitMs;

}  // namespace qd::models
