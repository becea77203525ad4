/*
 * Forwards each statement to the database transaction in tx_, which doubles as the open or closed
 * state: ending the transaction empties it, and later calls return an error instead of reaching
 * the store.
 */
#include "backend/database/models/order_tx.h"

namespace qd::models {

OrderTx::OrderTx(std::unique_ptr<database::Tx> tx) : tx_(std::move(tx)) {}

Result<std::unique_ptr<OrderTx>> OrderTx::Begin(database::Pool& db, std::chrono::milliseconds wait) {
  auto tx = db.Begin(database::TxMode::Immediate, wait);
  if (!tx.ok()) return tx.error();
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<OrderTx>(new OrderTx(std::move(*tx)));
}

OrderTx::~OrderTx() = default;

Result<database::ExecResult> OrderTx::Exec(std::string_view sql, const database::Args& args) {
  if (!tx_) return Error("order transaction is closed");
  return tx_->Exec(sql, args);
}

Result<database::Rows> OrderTx::Query(std::string_view sql, const database::Args& args) {
  if (!tx_) return Error("order transaction is closed");
  return tx_->Query(sql, args);
}

Status OrderTx::QueryEach(std::string_view sql, const database::Args& args, const database::RowFn& each) {
  if (!tx_) return Error("order transaction is closed");
  return tx_->QueryEach(sql, args, each);
}

Status OrderTx::Commit() {
  if (!tx_) return Error("order transaction is closed");
  Status s = tx_->Commit();
  // Reset also when the commit failed: the Tx holds the order lock while it exists, and other
  // order writers wait for it.
  tx_.reset();
  return s;
}

Status OrderTx::Rollback() {
  if (!tx_) return Error("order transaction is closed");
  Status s = tx_->Rollback();
  tx_.reset();
  return s;
}

}  // namespace qd::models
