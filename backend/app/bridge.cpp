/*
 * Checks a page call's JSON arguments against the method's registered parameters, counts the calls
 * in flight and builds the reply texts. Decoding yields one std::any per parameter, holding
 * exactly the type that the bound body casts back to, so the cases here and the PageArg
 * specialisations must change together. The gate shares nothing with the registry: its count and
 * closed flag sit under its own mutex, and each admitted Enter needs one Leave, or the waits for
 * zero never end.
 */
#include "backend/app/bridge.h"

#include <limits>

#include <fmt/format.h>

namespace qd::app {
namespace {

std::string_view ExpectedName(const Param& p) {
  switch (p.kind) {
    case ParamKind::Int: return "integer";
    case ParamKind::Bool: return "boolean";
    case ParamKind::Text: return "string";
    case ParamKind::Record: return "object";
    case ParamKind::IntList: return "array of integers";
    case ParamKind::RecordList: return "array of objects";
  }
  return "value";
}

std::optional<int64_t> JsonInteger(const json::Json& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<int64_t>();
  // Unsigned values are range-checked before the cast: 9223372036854775807 passes, while
  // 9223372036854775808 gives nullopt instead of wrapping to a negative number.
  if (v.is_number_unsigned() && v.get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max())) {
    return static_cast<int64_t>(v.get<uint64_t>());
  }
  return std::nullopt;
}

}  // namespace

std::string_view JsonKindName(const json::Json& v) {
  if (v.is_string()) return "string";
  if (v.is_number()) return "number";
  if (v.is_boolean()) return "boolean";
  if (v.is_array()) return "array";
  if (v.is_object()) return "object";
  return "null";
}

void BridgeRegistry::Add(std::string name, std::vector<Param> params, Invoker invoke) {
  // The key is a separate copy because the right side of the assignment below is evaluated first,
  // which leaves `name` moved from by the time the map is indexed.
  std::string key = name;
  methods_[key] = MethodEntry{std::move(name), std::move(params), std::move(invoke)};
}

// Only the body changes; the parameters given to Add stay and still decide how DecodeArgs reads
// the call.
Status BridgeRegistry::Replace(std::string_view name, Invoker invoke) {
  auto it = methods_.find(name);
  if (it == methods_.end()) return Error(fmt::format("no method {} in the index", name));
  it->second.invoke = std::move(invoke);
  return Ok();
}

void BridgeRegistry::SetRecordDecoder(std::string kind, RecordDecoder decode) {
  decoders_[std::move(kind)] = std::move(decode);
}

// The pointer stays valid while other methods are added, since std::map does not move its nodes;
// adding the same name again overwrites the entry it points at.
const MethodEntry* BridgeRegistry::Find(std::string_view name) const {
  auto it = methods_.find(name);
  return it == methods_.end() ? nullptr : &it->second;
}

std::vector<std::string> BridgeRegistry::Names() const {
  std::vector<std::string> out;
  for (const auto& [name, entry] : methods_) out.push_back(name);
  return out;
}

Result<Args> BridgeRegistry::DecodeArgs(const MethodEntry& method, const json::Json& args) const {
  if (!args.is_array()) {
    return Error(fmt::format("{}: arguments must be an array, got {}", method.name, JsonKindName(args)));
  }
  if (args.size() != method.params.size()) {
    return Error(fmt::format("{}: expected {} argument{}, got {}", method.name, method.params.size(),
                             method.params.size() == 1 ? "" : "s", args.size()));
  }
  auto mismatch = [&](size_t i, const json::Json& got) {
    return Error(fmt::format("{}: argument {}: expected {}, got {}", method.name, i + 1,
                             ExpectedName(method.params[i]), JsonKindName(got)));
  };
  // Null is turned into an empty object before the decoder sees it, so decoders handle objects
  // only. Without a decoder for the kind, that object itself becomes the argument.
  auto record = [&](size_t i, const json::Json& v) -> Result<std::any> {
    const json::Json object = v.is_null() ? json::Json::object() : v;
    if (!object.is_object()) return mismatch(i, v);
    auto d = decoders_.find(method.params[i].record);
    if (d == decoders_.end()) return std::any(object);
    Result<std::any> r = d->second(object);
    if (!r.ok()) return Error(fmt::format("{}: argument {}: {}", method.name, i + 1, r.error().Text()));
    return r;
  };

  Args out;
  out.reserve(args.size());
  for (size_t i = 0; i < args.size(); ++i) {
    const json::Json& v = args[i];
    switch (method.params[i].kind) {
      case ParamKind::Int: {
        std::optional<int64_t> n = JsonInteger(v);
        if (!n) return mismatch(i, v);
        // The any must hold an int64_t: std::any_cast matches the exact type and would throw on a
        // plain int.
        out.emplace_back(*n);
        break;
      }
      case ParamKind::Bool:
        if (!v.is_boolean()) return mismatch(i, v);
        out.emplace_back(v.get<bool>());
        break;
      case ParamKind::Text:
        if (!v.is_string()) return mismatch(i, v);
        out.emplace_back(v.get<std::string>());
        break;
      case ParamKind::Record: {
        Result<std::any> r = record(i, v);
        if (!r.ok()) return r.error();
        out.push_back(std::move(*r));
        break;
      }
      case ParamKind::IntList: {
        if (!v.is_null() && !v.is_array()) return mismatch(i, v);
        std::vector<int64_t> list;
        for (const json::Json& e : v.is_null() ? json::Json::array() : v) {
          std::optional<int64_t> n = JsonInteger(e);
          // One bad element refuses the whole list, and the error describes the argument, not the
          // element: [1, "2"] as first argument reads "argument 1: expected array of integers, got
          // array".
          if (!n) return mismatch(i, v);
          list.push_back(*n);
        }
        out.emplace_back(std::move(list));
        break;
      }
      case ParamKind::RecordList: {
        if (!v.is_null() && !v.is_array()) return mismatch(i, v);
        std::vector<std::any> list;
        for (const json::Json& e : v.is_null() ? json::Json::array() : v) {
          // Null elements pass and become empty records. Others are refused here so that the error
          // names the list; left to `record`, it would name the element's kind.
          if (!e.is_object() && !e.is_null()) return mismatch(i, v);
          Result<std::any> r = record(i, e);
          if (!r.ok()) return r.error();
          list.push_back(std::move(*r));
        }
        out.emplace_back(std::move(list));
        break;
      }
    }
  }
  return out;
}

CallGate::Admission CallGate::Enter() {
  std::lock_guard<std::mutex> lock(mu_);
  // Closed is tested before the count, so a full gate that is shutting down answers Closed.
  // Neither refusal raises the count, so a refused caller must not call Leave.
  if (closed_) return Admission::Closed;
  if (in_flight_ >= capacity_) return Admission::Full;
  ++in_flight_;
  return Admission::Admitted;
}

void CallGate::Leave() {
  std::lock_guard<std::mutex> lock(mu_);
  // Both waits test for zero, so only the last call out notifies. As mu_ is still held, no waiter
  // can go on before notify_all has returned.
  if (--in_flight_ == 0) idle_.notify_all();
}

void CallGate::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  closed_ = true;
}

bool CallGate::CloseAndWait(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mu_);
  closed_ = true;
  // The result is the condition itself, so an idle gate gives true even when the deadline has
  // passed. After false the gate stays closed and can be waited on again.
  return idle_.wait_until(lock, deadline, [&] { return in_flight_ == 0; });
}

void CallGate::CloseAndWaitAll() {
  std::unique_lock<std::mutex> lock(mu_);
  closed_ = true;
  idle_.wait(lock, [&] { return in_flight_ == 0; });
}

int CallGate::InFlight() const {
  std::lock_guard<std::mutex> lock(mu_);
  return in_flight_;
}

std::string WriteReply(const json::Json& id, const std::function<Status(std::string& out)>& write) {
  std::string reply = R"({"id":)";
  json::DumpTo(reply, id);
  reply += R"(,"ok":true,"result":)";
  // `write` may have appended part of a result before failing, so the error reply is built afresh
  // and the partial text dropped.
  if (Status s = write(reply); !s.ok()) return ReplyError(id, s.error().Text());
  reply += '}';
  return reply;
}

std::string ReplyOk(const json::Json& id, const json::OrderedJson& result) {
  return WriteReply(id, [&](std::string& out) { return PageAnswer(out, result); });
}

std::string ReplyError(const json::Json& id, std::string_view error) {
  json::OrderedJson reply;
  reply["id"] = json::OrderedJson(id);
  reply["ok"] = false;
  reply["error"] = std::string(error);
  return json::Dump(reply);
}

}  // namespace qd::app
