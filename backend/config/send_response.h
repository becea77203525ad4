// SendResponse: the answer of every page call.
//
// JSON form: `success` always; `data` only when it holds something;
// `message` only when not empty; `error` only when an error is attached,
// written as an empty object (the pages test its presence and read the text
// from `message`).
#pragma once

#include <optional>
#include <string>

#include "backend/core/error.h"
#include "backend/core/json.h"
#include "backend/core/value.h"

namespace qd::config {

struct SendResponse {
  bool Success = false;
  ValueMap Data;
  std::string Message;
  std::optional<qd::Error> Err;

  bool IsSuccess() const { return Success; }
  const ValueMap& GetData() const { return Data; }
  const std::string& GetMessage() const { return Message; }
  std::string GetError() const { return Err ? Err->Text() : std::string(); }

  json::OrderedJson ToJson() const;
  std::string ToJsonText() const { return json::Dump(ToJson()); }
};

}  // namespace qd::config
