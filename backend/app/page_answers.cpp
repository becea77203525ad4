/*
 * Each answer starts from a default SendResponse and sets only what its outcome needs; Success is
 * turned on in one place.
 */
#include "backend/app/page_answers.h"

#include "backend/core/log.h"

namespace qd::app {

config::SendResponse Succeeded(ValueMap data, std::string message) {
  config::SendResponse r;
  r.Success = true;
  r.Data = std::move(data);
  r.Message = std::move(message);
  return r;
}

config::SendResponse Failed(const Error& err) { return Failed(err.Text(), err); }

config::SendResponse Failed(std::string message, const Error& err) {
  config::SendResponse r;
  r.Message = std::move(message);
  r.Err = err;
  return r;
}

// Err stays unset, which tells a rule's refusal from a failed step carrying its error.
config::SendResponse Refused(std::string message) {
  config::SendResponse r;
  r.Message = std::move(message);
  return r;
}

config::SendResponse LoggedFailure(std::string_view log_prefix, const Error& err) {
  log::Printf("{}{}", log_prefix, err.Text());
  return Failed(err);
}

}  // namespace qd::app
