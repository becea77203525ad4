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
// Binding: each method is bound once from its C++ function,
//   registry.Bind<&SubmitKot>("SubmitKot", ctx);
// its parameter kinds are derived from the function's parameter types
// (int64_t, bool, std::string, a described record, std::vector<int64_t>, a
// std::vector of a described record); leading parameters that are the
// objects given after the name (App's context) are passed, not decoded. The
// answer is the result's JSON form (PageAnswer), written straight into the
// reply's text.
//
// Thread-safety: the registry is filled before the first call and only read
// afterwards (binding after that is a programming error). DecodeArgs is
// pure. CallGate is safe from any thread.
#pragma once

#include <any>
#include <chrono>
#include <concepts>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "backend/config/send_response.h"
#include "backend/core/error.h"
#include "backend/core/json.h"
#include "backend/core/record.h"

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

// A method's body: the decoded arguments in, the JSON of its result appended
// to `out`, the reply being written. An error rejects the page's promise
// with its text (what the body appended is dropped).
using Invoker = std::function<Status(const Args& args, std::string& out)>;

struct MethodEntry {
  std::string name;
  std::vector<Param> params;
  Invoker invoke;  // empty until the method is bound
};

// How a record parameter is read from its JSON object: by the record's own
// JSON form (unknown keys ignored, a missing key leaves the field's zero
// value, a wrongly typed one refused). A record with rules of its own
// specialises this (record_args.h).
template <class R>
struct PageRecord {
  static Result<R> Read(const json::Json& object) {
    R r;
    if (Status s = record::FromJson(object, r); !s.ok()) return s.error();
    return r;
  }
};

// The kind of a page method's parameter of type T, and the decoded value
// taken back out of its std::any.
template <class T>
struct PageArg;
template <>
struct PageArg<int64_t> {
  static Param Head() { return {ParamKind::Int}; }
  static int64_t From(const std::any& a) { return std::any_cast<int64_t>(a); }
};
template <>
struct PageArg<bool> {
  static Param Head() { return {ParamKind::Bool}; }
  static bool From(const std::any& a) { return std::any_cast<bool>(a); }
};
template <>
struct PageArg<std::string> {
  static Param Head() { return {ParamKind::Text}; }
  static const std::string& From(const std::any& a) { return std::any_cast<const std::string&>(a); }
};
template <>
struct PageArg<std::vector<int64_t>> {
  static Param Head() { return {ParamKind::IntList}; }
  static const std::vector<int64_t>& From(const std::any& a) { return std::any_cast<const std::vector<int64_t>&>(a); }
};
template <record::Described R>
struct PageArg<R> {
  static Param Head() { return {ParamKind::Record, record::Describe<R>::name}; }
  static const R& From(const std::any& a) { return std::any_cast<const R&>(a); }
};
template <record::Described R>
struct PageArg<std::vector<R>> {
  static Param Head() { return {ParamKind::RecordList, record::Describe<R>::name}; }
  static std::vector<R> From(const std::any& a) {
    std::vector<R> out;
    for (const std::any& r : std::any_cast<const std::vector<std::any>&>(a)) out.push_back(std::any_cast<const R&>(r));
    return out;
  }
};

// The JSON answer of a page method's result, appended to `out`.
inline Status PageAnswer(std::string& out, const config::SendResponse& r) {
  r.AppendJsonText(out);
  return Ok();
}
inline Status PageAnswer(std::string& out, const json::OrderedJson& j) {
  json::DumpTo(out, j);
  return Ok();
}
// A plain error rejects the page's promise with its text; success is null.
inline Status PageAnswer(std::string& out, const Status& s) {
  if (!s.ok()) return s.error();
  out += "null";
  return Ok();
}
inline Status PageAnswer(std::string& out, const Result<json::OrderedJson>& r) {
  if (!r.ok()) return r.error();
  return PageAnswer(out, *r);
}

class BridgeRegistry {
 public:
  // Adds a method with its head and body (a body-less one answers "not
  // available in this build"); a later Add of the name replaces it.
  void Add(std::string name, std::vector<Param> params, Invoker invoke = {});
  // Replaces the body of a method already added with `body(args)`, whose
  // result is answered as a bound method's (PageAnswer). Fails for an
  // unknown name.
  template <class F>
    requires std::invocable<const F&, const Args&>
  Status Bind(std::string_view name, F body);
  // Adds the method `F` under `name`, its head derived from its parameter
  // types; `given` are passed as its leading parameters.
  template <auto F, class... Given>
  void Bind(std::string_view name, Given&... given);
  // Decoders for record kinds; a kind without one arrives as json::Json.
  void SetRecordDecoder(std::string kind, RecordDecoder decode);

  const MethodEntry* Find(std::string_view name) const;
  std::vector<std::string> Names() const;  // in byte order

  Result<Args> DecodeArgs(const MethodEntry& method, const json::Json& args) const;

 private:
  Status Replace(std::string_view name, Invoker invoke);
  template <class R>
  void DecodeRecords();

  std::map<std::string, MethodEntry, std::less<>> methods_;
  std::map<std::string, RecordDecoder, std::less<>> decoders_;
};

namespace bridge_detail {

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {
  using Element = T;
};

template <auto F, class Sig = decltype(F)>
struct Method;
template <auto F, class Ret, class... P>
struct Method<F, Ret (*)(P...)> {
  using Params = std::tuple<std::remove_cvref_t<P>...>;
  template <size_t I>
  using Decoded = std::tuple_element_t<I, Params>;

  template <class... Given, size_t... I>
  static Invoker Body(std::index_sequence<I...>, Given&... given) {
    constexpr size_t k = sizeof...(Given);
    return [&given...](const Args& a, std::string& out) -> Status {
      return PageAnswer(out, F(given..., PageArg<Decoded<k + I>>::From(a[I])...));
    };
  }
};

}  // namespace bridge_detail

template <class R>
void BridgeRegistry::DecodeRecords() {
  if constexpr (record::Described<R>) {
    decoders_.try_emplace(std::string(record::Describe<R>::name), [](const json::Json& j) -> Result<std::any> {
      Result<R> r = PageRecord<R>::Read(j);
      if (!r.ok()) return r.error();
      return std::any(std::move(*r));
    });
  } else if constexpr (bridge_detail::IsVector<R>::value) {
    DecodeRecords<typename bridge_detail::IsVector<R>::Element>();
  }
}

template <class F>
  requires std::invocable<const F&, const Args&>
Status BridgeRegistry::Bind(std::string_view name, F body) {
  return Replace(name, [body = std::move(body)](const Args& a, std::string& out) -> Status {
    return PageAnswer(out, body(a));
  });
}

template <auto F, class... Given>
void BridgeRegistry::Bind(std::string_view name, Given&... given) {
  using M = bridge_detail::Method<F>;
  constexpr size_t k = sizeof...(Given);
  static_assert(std::tuple_size_v<typename M::Params> >= k, "the method takes fewer parameters than Bind gives it");
  constexpr size_t n = std::tuple_size_v<typename M::Params> - k;
  [&]<size_t... G>(std::index_sequence<G...>) {
    static_assert((std::is_same_v<std::tuple_element_t<G, typename M::Params>, Given> && ...),
                  "the leading parameters are the objects given to Bind");
  }(std::index_sequence_for<Given...>{});
  [&]<size_t... I>(std::index_sequence<I...>) {
    (DecodeRecords<typename M::template Decoded<k + I>>(), ...);
    Add(std::string(name), {PageArg<typename M::template Decoded<k + I>>::Head()...},
        M::Body(std::index_sequence<I...>{}, given...));
  }(std::make_index_sequence<n>{});
}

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

// The reply texts of the wire form. `write` appends the result's JSON
// straight into the reply's text (an Invoker's form); its error gives the
// error reply instead.
std::string WriteReply(const json::Json& id, const std::function<Status(std::string& out)>& write);
std::string ReplyOk(const json::Json& id, const json::OrderedJson& result);
std::string ReplyError(const json::Json& id, std::string_view error);

}  // namespace qd::app
