// The libcurl handle every request of this library is made with, so that the
// transport and the internet probes share one set of safety settings:
// http and https only (also for redirects, which are never followed), TLS 1.2
// or later with peer and host verification on, no signals (safe on any
// thread), one time limit over the whole exchange, and answers of at most
// kMaxAnswerBytes. Every option is checked as it is set: a handle that
// refuses one is an error, never a transfer without that setting. Internal
// to backend/services.
//
// A handle belongs to one call on one thread; libcurl itself must have been
// initialised first (InitHTTPClient).
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "backend/core/error.h"

namespace qd::services::internal {

struct CurlCleanup {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using CurlHandle = std::unique_ptr<CURL, CurlCleanup>;

struct CurlHeadersFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using CurlHeaders = std::unique_ptr<curl_slist, CurlHeadersFree>;

struct CurlUrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlFree>;

// The most an answer's body may hold, counted after any content decoding so
// that a small compressed answer cannot fill the memory either.
inline constexpr size_t kMaxAnswerBytes = size_t{32} << 20;

// "failed to set the HTTP client option NAME: REASON".
Error OptionRefused(CURLoption option, CURLcode code);

// Sets one option; its refusal is the error above.
template <class V>
Status SetOption(CURL* c, CURLoption option, V value) {
  CURLcode rc = curl_easy_setopt(c, option, value);
  if (rc != CURLE_OK) return OptionRefused(option, rc);
  return Ok();
}

// A new handle with the shared settings; libcurl writes the detail of a
// failure into `errbuf` (CURL_ERROR_SIZE bytes, owned by the caller and alive
// until the handle is gone). Errors: "no HTTP client handle" when libcurl
// cannot make one, or the refusal of a setting.
Result<CurlHandle> NewCurlHandle(std::chrono::milliseconds timeout, char* errbuf);

// Parses `url` into `out`; the parser's code (CURLUE_OK on success). Any
// scheme parses here: the transfer then refuses all but http and https.
CURLUcode ParseURL(std::string_view url, CurlUrl& out);

// Adds one "Name: value" line to the list. Error: "failed to add a request
// header" (out of memory).
Status AppendHeader(CurlHeaders& headers, const std::string& line);

// Where an answer's body is collected. A body past kMaxAnswerBytes stops the
// transfer (libcurl reports a write error) and sets `TooLarge`.
struct AnswerBuffer {
  std::string Bytes;
  bool TooLarge = false;
};

// Makes the transfer collect its answer into `out`.
Status CollectAnswer(CURL* c, AnswerBuffer& out);

// Whether a header value cannot smuggle a second header or end the block.
bool IsSafeHeaderValue(std::string_view s);

// The text of a failed transfer: the size limit when the answer passed it,
// else libcurl's detail when it has one, else the text of its code.
std::string CurlErrorText(CURLcode code, const char* errbuf, const AnswerBuffer* answer = nullptr);

}  // namespace qd::services::internal
