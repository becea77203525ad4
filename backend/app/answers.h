// The shapes of the page answers the session methods build, and the store
// handle they work on.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "backend/app/bridge.h"
#include "backend/config/send_response.h"
#include "backend/core/log.h"
#include "backend/core/error.h"
#include "backend/core/json.h"
#include "backend/core/value.h"
#include "backend/database/db.h"

namespace qd::app::answer {

inline config::SendResponse Ok(ValueMap data = {}, std::string message = {}) {
  config::SendResponse r;
  r.Success = true;
  r.Data = std::move(data);
  r.Message = std::move(message);
  return r;
}

// A refusal by a rule: only the message.
inline config::SendResponse Refused(std::string message) {
  config::SendResponse r;
  r.Message = std::move(message);
  return r;
}

// A failed step: the error's text as the message, and the error.
inline config::SendResponse Failed(const Error& err) {
  config::SendResponse r;
  r.Message = err.Text();
  r.Err = err;
  return r;
}

inline config::SendResponse Failed(std::string message, const Error& err) {
  config::SendResponse r;
  r.Message = std::move(message);
  r.Err = err;
  return r;
}

inline Value Count(int64_t n) { return Value(static_cast<long long>(n)); }

// The open store, or the error every method answers without one.
inline Result<std::shared_ptr<database::Pool>> Store() {
  std::shared_ptr<database::Pool> db = database::DB();
  if (!db) return Error("no store is open");
  return db;
}

// The open orders and the invoices ready for upload (`pending_invoices`,
// `pending_tables`, `pending_sync_invoices`), as the logout, the day end and
// the header badge ask for them; a failed count is logged as its caller's
// line ("<log text> <error>") and answered as the failure.
config::SendResponse PendingCounts(std::string_view pending_log, std::string_view sync_log);

// Binds a method of the index; a name the index lacks is a programming
// error, logged.
inline void Bind(BridgeRegistry& registry, std::string_view name, Invoker fn) {
  if (Status s = registry.Bind(name, std::move(fn)); !s.ok()) log::Printf("ERROR: {}", s.error().Text());
}

inline const std::string& TextArg(const Args& a, size_t i) { return std::any_cast<const std::string&>(a[i]); }

}  // namespace qd::app::answer
