// What the dashboard, table and invoice methods share: their answer shapes,
// the store handle they work on, and the binding of a method that answers a
// SendResponse.
//
// Answer shapes: success with data and a message; a failed step (message =
// the error's text, the error attached); a failed step with a fixed text of
// its own; a refusal by a rule (only the message).
//
// Thread-safety: all of it may be used from any page-call task.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "backend/app/bridge.h"
#include "backend/config/send_response.h"
#include "backend/core/error.h"
#include "backend/core/value.h"
#include "backend/database/db.h"

namespace qd::app {

config::SendResponse Succeeded(ValueMap data, std::string message);
config::SendResponse Failed(const Error& err);
config::SendResponse Failed(std::string message, const Error& err);
config::SendResponse Refused(std::string message);
// Logs `log_prefix` followed by the error's text, and answers Failed(err).
config::SendResponse LoggedFailure(std::string_view log_prefix, const Error& err);

// The error of a method that needs the open store before any login opened it.
inline constexpr const char* kStoreNotOpen = "the store is not open: log in first";

// The process-wide store handle, or kStoreNotOpen.
Result<std::shared_ptr<database::Pool>> OpenStore();
// The same, opening the store at DBconfigInstance's path when no handle is
// open yet; calls racing here open it once.
Result<std::shared_ptr<database::Pool>> OpenStoreOnDemand();

// Binds `name` to a body answering a SendResponse from the decoded
// arguments; a name that is not in the method index is logged.
void BindAnswering(BridgeRegistry& registry, std::string_view name,
                   std::function<config::SendResponse(const Args& args)> body);

// The decoded argument at `i` of the kind its head gives.
int64_t IntArg(const Args& args, size_t i);
bool BoolArg(const Args& args, size_t i);
const std::string& TextArg(const Args& args, size_t i);

}  // namespace qd::app
