// SendResponse: the answer of every page call.
//
// JSON form: `success` always; `data` only when it holds something;
// `message` only when not empty; `error` only when an error is attached,
// written as an empty object (the pages test its presence and read the text
// from `message`).
//
// A list as long as everything the store keeps (every kept bill, every
// journal row) is not held in `data`: it is a written entry, whose JSON its
// function writes straight into the answer's text as the store reads the
// rows, so that the answer exists only once, as that text. Writing such an
// answer runs the function each time; when it fails, the answer is the
// failure instead (`success` false, the error's text as `message`, `error`),
// and nothing it wrote is kept.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "backend/core/error.h"
#include "backend/core/json.h"
#include "backend/core/value.h"

namespace qd::config {

// One entry of `data` written by `Write`, which appends the entry's JSON
// value to the text it is given.
struct WrittenEntry {
  std::string Key;  // not also a key of Data
  std::function<qd::Status(std::string& out)> Write;
};

struct SendResponse {
  bool Success = false;
  ValueMap Data;
  std::string Message;
  std::optional<qd::Error> Err;
  std::optional<WrittenEntry> Written;  // one more entry of `data`, in its key's place

  bool IsSuccess() const { return Success; }
  const ValueMap& GetData() const { return Data; }
  const std::string& GetMessage() const { return Message; }
  std::string GetError() const { return Err ? Err->Text() : std::string(); }

  // Appends the compact JSON form to `out`.
  void AppendJsonText(std::string& out) const;
  std::string ToJsonText() const;
};

}  // namespace qd::config
