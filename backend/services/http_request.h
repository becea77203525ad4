// The single sending path of the cloud back-office client.
//
// SendHTTPRequest encodes a body as JSON, adds the headers, sends the request
// with one time limit over the whole exchange (connect, send, read the whole
// answer; the caller's, kHTTPRequestTimeout by default) and turns the
// outcome into the answer's bytes, optionally decoded into a target, or an
// error:
//  - status 200: the whole body; with a target, a body that does not decode
//    is the plain error "failed to unmarshal JSON response: %v";
//  - any other status (201, 204 and 3xx included; redirects are never
//    followed): an error carrying an HTTPError with the status and the body;
//    a target is filled from the body as far as it decodes;
//  - no answer (refused, unreachable, time-out, TLS failure, a scheme other
//    than http or https): an error carrying an HTTPError with status 0
//    (TimedOut set for a time-out);
//  - a request that cannot be built: an error carrying RequestNotBuilt.
// An exchange that ends in an error returns no bytes; the body of an answer
// with another status is HTTPError::Body. Nothing is retried.
//
// Every request has `Content-Type: application/json`; with useAuth also
// `Authorization: Bearer <APIToken>`, the token read at the moment of the
// call. An answer's body may hold at most 32 MiB; a longer one is a failure
// to read it.
//
// A failed exchange logs its address and its error. Its bodies (the request
// when no answer came, the answer of another status) are logged only when
// the caller asks for them with LogBodies, for bodies it knows hold no
// secret: a login sends a password, and answers can carry tokens and PINs.
// No header and no token is ever written to the log.
//
// Thread-safe: calls share no state (each makes its own connection), so any
// number may run at once. InitHTTPClient must have run first.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "backend/core/error.h"
#include "backend/core/json.h"
#include "backend/core/record.h"
#include "backend/core/value.h"

namespace qd::services {

// Process-wide set-up of the HTTP client library. Start-up calls it once,
// before any thread starts; later calls do nothing and give the first result.
Status InitHTTPClient();

// The detail of an exchange that did not end in status 200, found with
// err.Find<HTTPError>() anywhere in a chain of wrapped errors. The error that
// carries it reads "http %d: <cause>" or, with status 0,
// "http request failed (no response): <cause>"; its Cause() is the cause
// ("network error: <transport error>", "failed to send %s request, status
// code: %d" or "failed to read response body: <error>").
struct HTTPError : ErrorDetail {
  HTTPError(int status, std::string body, bool timed_out = false)
      : StatusCode(status), Body(std::move(body)), TimedOut(timed_out) {}
  int StatusCode = 0;     // 0 when no answer arrived
  std::string Body;       // the answer's body when it could be read
  bool TimedOut = false;  // no answer within the time limit (status 0 only)
};

// Marks the errors of a request that was never sent because it could not be
// built (a body that does not encode, a bad method or address).
struct RequestNotBuilt : ErrorDetail {};

// The time limit of one whole exchange unless the call gives another.
inline constexpr std::chrono::milliseconds kHTTPRequestTimeout = std::chrono::seconds(10);

// The bodies a failed exchange may write to the log beside its address and
// error; none unless asked for.
struct LogBodies {
  bool Request = false;  // the request's JSON, indented, when no answer came
  bool Answer = false;   // the answer's body when its status is not 200
};

namespace internal {

using ReplyDecoder = std::function<Status(std::string_view body)>;

Result<std::string> SendJSON(std::string_view method, std::string_view url, const json::OrderedJson& body,
                             bool useAuth, const ReplyDecoder* decode, LogBodies log,
                             std::chrono::milliseconds timeout);

// The JSON of a request body: nothing (nullptr) is null; a map of named
// values, a loose value, a JSON document or a described record.
template <class B>
json::OrderedJson EncodeBody(const B& body) {
  if constexpr (std::is_same_v<B, std::nullptr_t>) {
    return nullptr;
  } else if constexpr (std::is_same_v<B, ValueMap>) {
    return json::FromValue(Value(body));
  } else if constexpr (std::is_same_v<B, Value>) {
    return json::FromValue(body);
  } else if constexpr (std::is_same_v<B, json::OrderedJson>) {
    return body;
  } else if constexpr (std::is_same_v<B, json::Json>) {
    return json::OrderedJson(body);
  } else if constexpr (record::Described<B>) {
    return record::ToJson(body);
  } else {
    static_assert(sizeof(B) == 0, "unsupported request body type");
  }
}

Status DecodeReply(std::string_view body, ValueMap& target);
Status DecodeReply(std::string_view body, Value& target);
Status DecodeReply(std::string_view body, json::Json& target);
template <record::Described R>
Status DecodeReply(std::string_view body, R& target) {
  return record::FromJsonText(body, target);
}

}  // namespace internal

// Sends without decoding the answer. `body` is nullptr (sent as `null`, also
// with GET), a ValueMap, a Value, a json::Json / json::OrderedJson (an empty
// object is `{}`) or a described record (its JSON keys in declaration order).
// `timeout` bounds this exchange only.
template <class B>
Result<std::string> SendHTTPRequest(std::string_view method, std::string_view url, const B& body, bool useAuth,
                                    LogBodies log = {}, std::chrono::milliseconds timeout = kHTTPRequestTimeout) {
  return internal::SendJSON(method, url, internal::EncodeBody(body), useAuth, nullptr, log, timeout);
}

// Sends and decodes the answer into `result`: a described reply record, a
// ValueMap (keys of the answer added or replaced), a Value or a json::Json.
template <class B, class R>
  requires(!std::is_same_v<std::remove_cv_t<R>, LogBodies>)
Result<std::string> SendHTTPRequest(std::string_view method, std::string_view url, const B& body, bool useAuth,
                                    R& result, LogBodies log = {},
                                    std::chrono::milliseconds timeout = kHTTPRequestTimeout) {
  internal::ReplyDecoder decode = [&result](std::string_view text) { return internal::DecodeReply(text, result); };
  return internal::SendJSON(method, url, internal::EncodeBody(body), useAuth, &decode, log, timeout);
}

}  // namespace qd::services
