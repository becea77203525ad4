#include "backend/app/page_answers.h"

#include <mutex>

#include "backend/config/app_config.h"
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

config::SendResponse Refused(std::string message) {
  config::SendResponse r;
  r.Message = std::move(message);
  return r;
}

config::SendResponse LoggedFailure(std::string_view log_prefix, const Error& err) {
  log::Printf("{}{}", log_prefix, err.Text());
  return Failed(err);
}

Result<std::shared_ptr<database::Pool>> OpenStore() {
  std::shared_ptr<database::Pool> db = database::DB();
  if (!db) return Error(kStoreNotOpen);
  return db;
}

Result<std::shared_ptr<database::Pool>> OpenStoreOnDemand() {
  if (std::shared_ptr<database::Pool> db = database::DB()) return db;
  // Several dashboard calls arrive at once; the first opens the store and
  // the others find it open.
  static std::mutex opening;
  std::lock_guard<std::mutex> lock(opening);
  if (std::shared_ptr<database::Pool> db = database::DB()) return db;
  if (Status s = database::InitDB(config::DBconfigInstance.Get().DbPath); !s.ok()) return s.error();
  return OpenStore();
}

void BindAnswering(BridgeRegistry& registry, std::string_view name,
                   std::function<config::SendResponse(const Args& args)> body) {
  Status s = registry.Bind(name, [body = std::move(body)](const Args& a) -> Result<json::OrderedJson> {
    return body(a).ToJson();
  });
  if (!s.ok()) log::Printf("ERROR: {}", s.error().Text());
}

int64_t IntArg(const Args& args, size_t i) { return std::any_cast<int64_t>(args.at(i)); }
bool BoolArg(const Args& args, size_t i) { return std::any_cast<bool>(args.at(i)); }
const std::string& TextArg(const Args& args, size_t i) { return std::any_cast<const std::string&>(args.at(i)); }

}  // namespace qd::app
