// The page bridge: the registry of page-callable methods with their heads,
// the strict decoding of a call's JSON arguments into those heads, and the
// gate that bounds the calls in flight.
//
// Wire form (the same for every host):
//   call   {"id": n, "method": "Name", "args": [...]}
//   reply  {"id": n, "ok": true, "result": ...} or {"id": n, "ok": false, "error": "text"}
//
// Decoding is strict, so a mistyped argument never reaches a method: the
// argument count must match; an integer comes only from a JSON integer
// (neither "5" nor 5.5), a boolean only from a JSON boolean, a text only from
// a JSON string; null is none of them. A record comes from a JSON object (or
// null, the empty record) through the decoder registered for its kind; a
// list from a JSON array (or null, the empty list). The error text names the
// method, the argument's position from 1, what was expected and what came:
//   "SubmitKot: argument 2: expected integer, got string"
//   "SubmitKot: expected 2 arguments, got 1"
//
// Thread-safety: the registry is filled before the first call and only read
// afterwards (Bind after that is a programming error). DecodeArgs is pure.
// CallGate is safe from any thread.
#pragma once

#include <any>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "backend/core/error.h"
#include "backend/core/json.h"

namespace qd::app {

enum class ParamKind {
  Int,         // int64_t
  Bool,        // bool
  Text,        // std::string
  Record,      // the record decoder's value (json::Json when none is registered)
  IntList,     // std::vector<int64_t>
  RecordList,  // std::vector<std::any>, each the record decoder's value
};

struct Param {
  ParamKind kind;
  std::string_view record = {};  // the record kind, for Record and RecordList
};

using Args = std::vector<std::any>;

// Turns one JSON object into a record. Unknown keys are ignored; a missing or
// null key gives the field's zero value. Its error text is put after the
// argument's position.
using RecordDecoder = std::function<Result<std::any>(const json::Json& object)>;

// A method's body: the decoded arguments in, the JSON result out. An error
// rejects the page's promise with its text.
using Invoker = std::function<Result<json::OrderedJson>(const Args& args)>;

struct MethodEntry {
  std::string name;
  std::vector<Param> params;
  Invoker invoke;  // empty until the method is bound
};

class BridgeRegistry {
 public:
  // Every page-callable method of App, with its head and no body yet.
  static BridgeRegistry WithMethodIndex();

  void Add(std::string name, std::vector<Param> params);
  // Attaches the body of a method of the index. Fails for an unknown name.
  Status Bind(std::string_view name, Invoker invoke);
  // Decoders for record kinds; a kind without one arrives as json::Json.
  void SetRecordDecoder(std::string kind, RecordDecoder decode);

  const MethodEntry* Find(std::string_view name) const;
  std::vector<std::string> Names() const;  // in byte order

  Result<Args> DecodeArgs(const MethodEntry& method, const json::Json& args) const;

 private:
  std::map<std::string, MethodEntry, std::less<>> methods_;
  std::map<std::string, RecordDecoder, std::less<>> decoders_;
};

// The name a decoding error gives a JSON value ("string", "number",
// "boolean", "array", "object", "null").
std::string_view JsonKindName(const json::Json& v);

// Admits page calls until closed, at most `capacity` at once (running or
// waiting for a worker), and lets shutdown wait for those in flight.
class CallGate {
 public:
  enum class Admission { Admitted, Closed, Full };

  explicit CallGate(int capacity = std::numeric_limits<int>::max()) : capacity_(capacity) {}
  // Anything but Admitted: the call must not run.
  Admission Enter();
  void Leave();
  // Stops admitting; the calls in flight go on.
  void Close();
  // Stops admitting; waits until no call is in flight or the deadline
  // passes. True when none is left.
  bool CloseAndWait(std::chrono::steady_clock::time_point deadline);
  // Stops admitting and waits, without limit, until none is in flight.
  void CloseAndWaitAll();
  int InFlight() const;

 private:
  const int capacity_;
  mutable std::mutex mu_;
  std::condition_variable idle_;
  int in_flight_ = 0;
  bool closed_ = false;
};

// The reply texts of the wire form.
std::string ReplyOk(const json::Json& id, const json::OrderedJson& result);
std::string ReplyError(const json::Json& id, std::string_view error);

}  // namespace qd::app
