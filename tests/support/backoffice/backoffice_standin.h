// A stand-in for the cloud back office: a small HTTP/1.1 server on
// 127.0.0.1 with a free port, started by a test and stopped when it goes out
// of scope.
//
// A test registers routes (method + exact path, the query not included) with
// a handler or a fixed reply, and can make a route misbehave: answer only
// after a delay (a stall), close the connection without answering, reset it
// midway through the answer, or send the answer a byte at a time. Error
// statuses and odd bodies are simply replies. A request to no route gets 404
// with {"status":0,"message":"no such route"}. HEAD is answered with the
// headers of the reply and no body.
//
// Every request is recorded (method, path, query, headers, body) before it is
// answered, whatever the route does with it, and so is a sender that closes
// the connection while its request is stalled (it gave up waiting).
//
//   BackOfficeStandIn office;
//   office.Reply("POST", "/api/v2/logout_pos", 200, R"({"status":1})");
//   config::AppConfigInstance.Update(... APIBaseURL = office.URL("/api/v2/") ...);
//   ... call the code under test ...
//   auto requests = office.RequestsTo("/api/v2/logout_pos");
//
// Thread-safe: routes may be changed and records read from any thread while
// the server runs. Handlers run on the server's one thread, one at a time;
// a stall does not hold up other connections.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/core/error.h"
#include "backend/core/json.h"

namespace qd::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  std::string path;   // the target before "?"
  std::string query;  // the target after "?", as sent
  HeaderList headers;  // in the order received
  std::string body;
  // How many stalled requests their senders had given up on (closed the
  // connection unanswered) before this one came: 0 for two requests that
  // were both under way before either was given up.
  size_t hang_ups_before = 0;
  // How many answers of any route had begun before this one came (a stall's
  // once it passed): 0 for requests all under way before any was answered.
  size_t answers_before = 0;

  // The first header of that name, compared without case; nothing if absent.
  std::optional<std::string> Header(std::string_view name) const;
  Result<json::Json> JsonBody() const;
};

struct StandInReply {
  int status = 200;
  HeaderList headers;
  std::string body;
};

// A reply with Content-Type application/json.
StandInReply JsonReply(int status, std::string body);

using StandInHandler = std::function<StandInReply(const RecordedRequest&)>;

class BackOfficeStandIn {
 public:
  // Listens at once; throws std::runtime_error when it cannot.
  BackOfficeStandIn();
  ~BackOfficeStandIn();
  BackOfficeStandIn(const BackOfficeStandIn&) = delete;
  BackOfficeStandIn& operator=(const BackOfficeStandIn&) = delete;

  uint16_t Port() const;
  // "http://127.0.0.1:<port>", without a trailing slash.
  std::string BaseURL() const;
  // BaseURL() followed by `path` ("/api/v2/" gives an API base).
  std::string URL(std::string_view path) const;

  // Registers a route; registering the same method and path again replaces
  // its handler and keeps its misbehaviour.
  void Handle(const std::string& method, const std::string& path, StandInHandler handler);
  void Reply(const std::string& method, const std::string& path, int status, std::string body,
             std::string content_type = "application/json");
  // The route answers only after `delay` (its handler runs then).
  void Stall(const std::string& method, const std::string& path, std::chrono::milliseconds delay);
  // The route reads each request, then closes the connection unanswered.
  void Drop(const std::string& method, const std::string& path);
  // The route sends its reply's status line, headers and first `body_bytes`
  // bytes of body, then resets the connection.
  void CutAfter(const std::string& method, const std::string& path, size_t body_bytes);
  // The route sends its reply's status line and headers, then its body one
  // byte every `interval`.
  void Drip(const std::string& method, const std::string& path, std::chrono::milliseconds interval);
  // The route behaves again (no stall, drop, cut or drip).
  void Heal(const std::string& method, const std::string& path);

  // Every request so far, in arrival order.
  std::vector<RecordedRequest> Requests() const;
  std::vector<RecordedRequest> RequestsTo(std::string_view path) const;
  size_t RequestCount() const;
  void ClearRequests();
  // The answers the routes of `path` have begun to send (a stall's once it
  // has passed): a test that stalls a route judges by it that the code under
  // test went on before the back office answered.
  size_t AnswersTo(std::string_view path) const;
  // The stalled requests whose senders gave up on them so far.
  size_t HangUps() const;

  // Stops listening and closes every connection; a stall in progress ends
  // without an answer. Afterwards the port refuses connections. Idempotent;
  // the destructor calls it.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qd::test
