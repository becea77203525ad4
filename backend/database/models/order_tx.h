// The order transaction: the one kind of transaction every write of order
// data runs on (order_serialisation.h says which steps it keeps apart).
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
#include <memory>
#include <string_view>
#include <utility>

#include "backend/core/error.h"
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

}  // namespace qd::models
