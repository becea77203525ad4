/*
 * Sends a JSON body in one blocking exchange and turns the outcome into the answer's bytes or an
 * error that says how far it got. SendJSON encodes the body, checks the method and parses the
 * address before Prepare configures a fresh handle. After the transfer the status code picks the
 * path: 0 goes to NoAnswer, 200 through the optional decoder, and other codes to OtherStatus. The
 * DecodeReply overloads turn a body into a caller's target and reach SendJSON wrapped as its
 * decoder.
 */
#include "backend/services/http_request.h"

#include <curl/curl.h>

#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "backend/config/session.h"
#include "backend/core/log.h"
#include "backend/services/curl_easy.h"

namespace qd::services {

Status InitHTTPClient() {
  static std::once_flag once;
  static CURLcode code = CURLE_OK;
  // Callers that arrive during the first run wait for it, so code is final when read below. A
  // failure is kept and not tried again.
  std::call_once(once, [] { code = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (code != CURLE_OK) return Error(std::string("failed to initialise the HTTP client: ") + curl_easy_strerror(code));
  return Ok();
}

namespace internal {
namespace {

// The name the log gives every transport failure (there is one kind).
constexpr std::string_view kTransportErrorType = "TransportError";

// An HTTP method is a token: visible ASCII without separators.
bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    // The method goes into the request line as it stands, so a space or line break would change
    // that line: "POST" passes, "GET /x" does not.
    if (c <= 0x20 || c >= 0x7f || std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) !=
                                       std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// Logs the failure and nests three texts, from "http request failed (no response)" through
// "network error" to the transport's own. A refused token comes here too, so status 0 does not
// prove that anything was sent.
Error NoAnswer(std::string_view url, const json::OrderedJson& body, const Error& transport, LogBodies log,
               bool timed_out = false) {
  log::Printf("--Api: {}", url);
  if (log.Request) {
    log::Write("--Request:");
    log::Write(json::Dump(body, 2));
  }
  log::Printf("HTTP Error: {} : {}", kTransportErrorType, transport.Text());
  log::Write("Network error detected.");
  return Error::WrapWithDetail("http request failed (no response)", Error::Wrap("network error", transport),
                               HTTPError(0, "", timed_out));
}

Error NotBuilt(std::string text) { return Error::WithDetail(std::move(text), RequestNotBuilt{}); }

// The body travels only in the detail and never in the text, so logging the text does not reveal
// it. A 404 to a GET reads "http 404: failed to send GET request, status code: 404".
Error OtherStatus(int status, std::string body, const Error& cause) {
  return Error::WrapWithDetail(fmt::format("http {}", status), cause, HTTPError(status, std::move(body)));
}

// The handle set up for one JSON exchange; `refused` is set when the bearer
// token cannot be a header value (the exchange then fails unsent).
Status Prepare(CURL* c, const CurlUrl& parsed, const std::string& method, const std::string& payload, bool useAuth,
               CurlHeaders& headers, AnswerBuffer& answer, std::optional<Error>& refused) {
  if (Status s = AppendHeader(headers, "Content-Type: application/json"); !s.ok()) return s;
  if (useAuth) {
    // Copied once, so the value checked is the value sent even if the setting changes meanwhile.
    std::string token = config::APIToken.Get();
    if (IsSafeHeaderValue(token)) {
      if (Status s = AppendHeader(headers, "Authorization: Bearer " + token); !s.ok()) return s;
    } else {
      // Handed back apart from the returned Status, because SendJSON reports a refused token as a
      // missing answer and a failed option as a request it could not create.
      refused = Error("invalid header field value for \"Authorization\"");
    }
  }
  // Send the body at once, as every peer expects.
  if (Status s = AppendHeader(headers, "Expect:"); !s.ok()) return s;

  for (const Status& s : {
           SetOption(c, CURLOPT_CURLU, parsed.get()),
           SetOption(c, CURLOPT_CUSTOMREQUEST, method.c_str()),
           SetOption(c, CURLOPT_POSTFIELDS, payload.data()),
           SetOption(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size())),
           SetOption(c, CURLOPT_HTTPHEADER, headers.get()),
           SetOption(c, CURLOPT_ACCEPT_ENCODING, ""),
           CollectAnswer(c, answer),
       }) {
    if (!s.ok()) return s;
  }
  return Ok();
}

}  // namespace

Result<std::string> SendJSON(std::string_view method_arg, std::string_view url, const json::OrderedJson& body,
                             bool useAuth, const ReplyDecoder* decode, LogBodies log,
                             std::chrono::milliseconds timeout) {
  auto encoded = json::Marshal(body);
  if (!encoded.ok()) return NotBuilt("failed to marshal JSON: " + encoded.error().Text());
  // Refers into encoded, which therefore has to live as long as the transfer.
  const std::string& payload = *encoded;

  const std::string method = method_arg.empty() ? "GET" : std::string(method_arg);
  if (!IsToken(method)) {
    return NotBuilt(fmt::format("failed to create new {} request: invalid method \"{}\"", method, method));
  }
  CurlUrl parsed;
  if (CURLUcode uc = ParseURL(url, parsed); uc != CURLUE_OK) {
    return NotBuilt(
        fmt::format("failed to create new {} request: parse \"{}\": {}", method, url, curl_url_strerror(uc)));
  }

  char errbuf[CURL_ERROR_SIZE];
  auto handle = NewCurlHandle(timeout, errbuf);
  if (!handle.ok()) return NotBuilt(fmt::format("failed to create new {} request: {}", method, handle.error().Text()));
  CURL* c = handle->get();

  // These two are used by the handle during the transfer, so they live in this scope rather than
  // in Prepare.
  CurlHeaders headers;
  AnswerBuffer answer;
  std::optional<Error> refused;
  if (Status s = Prepare(c, parsed, method, payload, useAuth, headers, answer, refused); !s.ok()) {
    return Error(fmt::format("failed to create new {} request: {}", method, s.error().Text()));
  }
  // Has to come before the transfer: Prepare left the Authorization header out, and the request
  // would otherwise go out without it.
  if (refused) return NoAnswer(url, body, *refused, log);

  CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // Called only after a failure, when errbuf and the TooLarge flag have their final values.
  auto transport = [&] { return Error(fmt::format("{} \"{}\": {}", method, url, CurlErrorText(rc, errbuf, &answer))); };

  // A time-out is flagged only here. One that strikes after the status has arrived is reported
  // below as a body that could not be read.
  if (status == 0) {
    return NoAnswer(url, body, rc != CURLE_OK ? transport() : Error("no status line"), log,
                    rc == CURLE_OPERATION_TIMEDOUT);
  }

  if (status == 200) {
    // A body cut short never reaches the decoder, so the target keeps its old contents.
    if (rc != CURLE_OK) return Error("failed to read response body: " + transport().Text());
    if (decode != nullptr) {
      // Decoding reads the bytes in place and must come before they are moved out below.
      Status s = (*decode)(answer.Bytes);
      if (!s.ok()) return Error("failed to unmarshal JSON response: " + s.error().Text());
    }
    return std::move(answer.Bytes);
  }

  const int code = static_cast<int>(status);
  const std::string sent = fmt::format("failed to send {} request, status code: {}", method, code);
  // The whole body is copied, not moved, because the log and the decoder still need it. If reading
  // broke off, the partial body is dropped and the read error becomes the cause, as in "http 502:
  // failed to read response body: ...".
  Error failed = rc == CURLE_OK ? OtherStatus(code, answer.Bytes, Error(sent))
                                : OtherStatus(code, "", Error::Wrap("failed to read response body", transport()));
  log::Printf("--Api: {}", url);
  log::Printf("HTTP Error: {}", failed.Text());
  // Leaves before the body is logged or decoded, as it may be incomplete.
  if (rc != CURLE_OK) return failed;
  if (log.Answer) log::Write("===Server Response Body: === " + answer.Bytes);
  if (decode != nullptr) (void)(*decode)(answer.Bytes);  // an error reply may still carry status and message
  return failed;
}

// Merges into the target instead of replacing it: a target with a=1, b=2 and a body with b=3, c=4
// gives a=1, b=3, c=4. A null body, a parse error or a body that is not an object leaves the
// target as it was.
Status DecodeReply(std::string_view body, ValueMap& target) {
  auto j = json::Parse(body);
  if (!j.ok()) return j.error();
  if (j->is_null()) return Ok();
  if (!j->is_object()) {
    return Error("json: cannot unmarshal " + std::string(json::TypeName(*j)) + " into value of type map");
  }
  Value decoded = json::ToValue(*j);
  for (auto& [k, v] : decoded.as_map()) target.insert_or_assign(k, std::move(v));
  return Ok();
}

// Unlike the map overload, this takes any JSON value, null included, and replaces the target
// whole; a parse error leaves it untouched.
Status DecodeReply(std::string_view body, Value& target) {
  auto j = json::Parse(body);
  if (!j.ok()) return j.error();
  target = json::ToValue(*j);
  return Ok();
}

Status DecodeReply(std::string_view body, json::Json& target) {
  auto j = json::Parse(body);
  if (!j.ok()) return j.error();
  target = std::move(*j);
  return Ok();
}

}  // namespace internal
}  // namespace qd::services
