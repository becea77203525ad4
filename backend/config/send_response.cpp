#include "backend/config/send_response.h"

namespace qd::config {

json::OrderedJson SendResponse::ToJson() const {
  json::OrderedJson o = json::OrderedJson::object();
  o["success"] = Success;
  if (!Data.empty()) o["data"] = json::FromValue(Value(Data));
  if (!Message.empty()) o["message"] = Message;
  if (Err) o["error"] = json::OrderedJson::object();
  return o;
}

}  // namespace qd::config
