// The two exchanges of the cloud link that are not JSON calls: a plain GET
// of a file (the downloaded images) and a POST of a multipart form (the
// support ticket).
//
// Both use the transport's libcurl set-up (http and https only, TLS 1.2 or
// later and verified, redirects never followed, one time limit over the whole
// exchange, answers of at most 32 MiB) and send no header of the system's own
// unless stated. Neither logs anything: what they carry (a ticket's contents,
// the bearer token) stays out of the log. The answer is read whole into
// memory; one past the limit is cut short, with BodyRead saying so.
//
// Thread-safe: calls share no state. InitHTTPClient must have run first.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/core/error.h"

namespace qd::services {

// An answer with a status line. `BodyRead` is the error that cut the body
// short (a time-out or a dropped connection while reading), ok otherwise;
// `Body` holds what arrived.
struct PlainAnswer {
  int StatusCode = 0;
  std::string Body;
  Status BodyRead;
};

// The step at which a plain exchange failed without an answer, found with
// err.Find<PlainRequestFailure>().
struct PlainRequestFailure : ErrorDetail {
  enum Step { Build, Form, Send };
  explicit PlainRequestFailure(Step s) : step(s) {}
  Step step;
};

// GET of `url` with no header of our own. Errors (no answer): Build for a
// malformed address or a setting the client refused, Send for a transport failure ("GET \"URL\": reason").
Result<PlainAnswer> PlainGet(std::string_view url, std::chrono::milliseconds timeout);

// Form fields in the order they are written; each a plain text field.
using FormFields = std::vector<std::pair<std::string, std::string>>;

// POST of a multipart form (random boundary, Content-Type set to the form
// type with it) with `Authorization: Bearer <token>`. Errors (no answer):
// Build for a malformed address, a token that cannot be a header value or a
// setting the client refused;
// Form for a field that cannot be written ("failed to write field NAME:
// reason"); Send for a transport failure ("POST \"URL\": reason").
Result<PlainAnswer> PostMultipartForm(std::string_view url, const FormFields& fields, std::string_view bearer_token,
                                      std::chrono::milliseconds timeout);

}  // namespace qd::services
