// How a workflow runs its steps on one order transaction: the steps that
// read a table's or an invoice's state and then write on it never
// interleave with another order writer's (order_serialisation.h).
//
// Thread-safety: as OrderTx; one workflow transaction per thread at a time.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "backend/core/error.h"
#include "backend/core/log.h"
#include "backend/database/db.h"
#include "backend/database/models/order_tx.h"

namespace qd::controllers {

// The contexts of a workflow's transaction errors: the begin's error is
// wrapped in `begin` (and logged after `begin_log` when that is set); the
// commit's in `commit`, or returned unchanged when `commit` is empty.
struct TxContexts {
  std::string_view begin = "failed to begin transaction";
  std::string_view commit = "failed to commit transaction";
  std::string_view begin_log = {};
};

// Runs fn(tx) on one order transaction (database::RunInTx): committed when
// fn succeeds, rolled back (fn's error returned) when it fails.
template <class F>
Status RunInOrderTx(database::Pool& db, TxContexts contexts, F&& fn) {
  auto tx = models::OrderTx::Begin(db);
  if (!tx.ok()) {
    if (!contexts.begin_log.empty()) log::Printf("{}: {}", contexts.begin_log, tx.error().Text());
    return Error::Wrap(contexts.begin, tx.error());
  }
  return database::RunInTx(std::move(tx), std::forward<F>(fn), contexts.commit);
}

}  // namespace qd::controllers
