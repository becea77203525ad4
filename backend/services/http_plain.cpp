/*
 * Runs one blocking GET or multipart POST per call and separates a missing answer from a damaged
 * one. Each call parses the address, makes a fresh handle, sets its options and passes it to
 * Perform, which runs the transfer and sorts the outcome. Without a status code the result is an
 * error tagged with the step that failed; with one, the call succeeds whatever the status. The
 * handle keeps bare pointers to the address, form, headers and errbuf, which stay in the caller's
 * scope until Perform is done.
 */
#include "backend/services/http_plain.h"

#include <curl/curl.h>

#include <memory>

#include <fmt/format.h>

#include "backend/services/curl_easy.h"

namespace qd::services {
namespace {

using internal::CurlHandle;
using internal::CurlHeaders;
using internal::CurlUrl;

struct CurlMimeFree {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};
using CurlMime = std::unique_ptr<curl_mime, CurlMimeFree>;

// The tag lets a caller branch on the step rather than on the wording of the text.
Error Failed(PlainRequestFailure::Step step, std::string text) {
  return Error::WithDetail(std::move(text), PlainRequestFailure(step));
}

Result<CurlUrl> ParseAddress(std::string_view method, std::string_view url) {
  CurlUrl parsed;
  if (CURLUcode uc = internal::ParseURL(url, parsed); uc != CURLUE_OK) {
    return Failed(PlainRequestFailure::Build,
                  fmt::format("{} \"{}\": parse: {}", method, url, curl_url_strerror(uc)));
  }
  return parsed;
}

// Runs the prepared transfer and reads the answer whole.
Result<PlainAnswer> Perform(CURL* c, std::string_view method, std::string_view url, const char* errbuf) {
  // The handle still points at this local after the return, so it must not run another transfer
  // without a new CollectAnswer.
  internal::AnswerBuffer body;
  if (Status s = internal::CollectAnswer(c, body); !s.ok()) {
    return Failed(PlainRequestFailure::Build, fmt::format("{}: {}", method, s.error().Text()));
  }
  CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  std::string reason = rc != CURLE_OK ? internal::CurlErrorText(rc, errbuf, &body) : "no status line";
  // The status decides, not rc. A time-out before the headers leaves 0 and is a Send failure; a
  // time-out halfway through a 200 body gives an answer with StatusCode 200, the partial Body and
  // the error in BodyRead.
  if (status == 0) return Failed(PlainRequestFailure::Send, fmt::format("{} \"{}\": {}", method, url, reason));
  PlainAnswer answer;
  answer.StatusCode = static_cast<int>(status);
  answer.Body = std::move(body.Bytes);
  if (rc != CURLE_OK) answer.BodyRead = Error(fmt::format("{} \"{}\": {}", method, url, reason));
  return answer;
}

// A handle with the shared settings, or the Build failure of `method`.
Result<CurlHandle> NewHandle(std::string_view method, std::chrono::milliseconds timeout, char* errbuf) {
  auto handle = internal::NewCurlHandle(timeout, errbuf);
  if (!handle.ok()) return Failed(PlainRequestFailure::Build, fmt::format("{}: {}", method, handle.error().Text()));
  // The handle cannot be copied, so it has to be moved out of the Result.
  return std::move(*handle);
}

}  // namespace

Result<PlainAnswer> PlainGet(std::string_view url, std::chrono::milliseconds timeout) {
  auto parsed = ParseAddress("GET", url);
  if (!parsed.ok()) return parsed.error();
  // Declared before the handle and so destroyed after it, since libcurl holds this address for the
  // handle's whole life.
  char errbuf[CURL_ERROR_SIZE];
  auto handle = NewHandle("GET", timeout, errbuf);
  if (!handle.ok()) return handle.error();
  CURL* c = handle->get();
  for (const Status& s : {internal::SetOption(c, CURLOPT_CURLU, parsed->get()),
                          internal::SetOption(c, CURLOPT_HTTPGET, 1L)}) {
    if (!s.ok()) return Failed(PlainRequestFailure::Build, "GET: " + s.error().Text());
  }
  return Perform(c, "GET", url, errbuf);
}

Result<PlainAnswer> PostMultipartForm(std::string_view url, const FormFields& fields, std::string_view bearer_token,
                                      std::chrono::milliseconds timeout) {
  auto parsed = ParseAddress("POST", url);
  if (!parsed.ok()) return parsed.error();
  // The token is pasted into a header line below, where a line break would start another header.
  // The message leaves the token out.
  if (!internal::IsSafeHeaderValue(bearer_token)) {
    return Failed(PlainRequestFailure::Build, "invalid header field value for \"Authorization\"");
  }
  char errbuf[CURL_ERROR_SIZE];
  auto handle = NewHandle("POST", timeout, errbuf);
  if (!handle.ok()) return handle.error();
  CURL* c = handle->get();

  // Bound to this handle and declared after it, so every early return frees the form first.
  CurlMime form(curl_mime_init(c));
  if (!form) return Failed(PlainRequestFailure::Form, "failed to start the multipart form");
  for (const auto& [name, value] : fields) {
    curl_mimepart* part = curl_mime_addpart(form.get());
    // A missing part becomes an out-of-memory code, so all three steps share the one error exit
    // below; each runs only if the one before succeeded.
    CURLcode rc = part == nullptr ? CURLE_OUT_OF_MEMORY : curl_mime_name(part, name.c_str());
    // The explicit size lets a value hold zero bytes, while the name above ends at its first one.
    if (rc == CURLE_OK) rc = curl_mime_data(part, value.data(), value.size());
    if (rc != CURLE_OK) {
      return Failed(PlainRequestFailure::Form,
                    fmt::format("failed to write field {}: {}", name, curl_easy_strerror(rc)));
    }
  }

  CurlHeaders headers;
  // Braced lists evaluate left to right, and this one depends on it: headers.get() is null until
  // the two appends have run. A header name with a colon and no value tells libcurl to leave that
  // header out.
  for (const Status& s : {
           internal::AppendHeader(headers, "Authorization: Bearer " + std::string(bearer_token)),
           internal::AppendHeader(headers, "Expect:"),  // send the form at once
           internal::SetOption(c, CURLOPT_CURLU, parsed->get()),
           internal::SetOption(c, CURLOPT_MIMEPOST, form.get()),
           internal::SetOption(c, CURLOPT_HTTPHEADER, headers.get()),
       }) {
    if (!s.ok()) return Failed(PlainRequestFailure::Build, "POST: " + s.error().Text());
  }
  // Kept in a variable so that the form can be detached from the handle before the locals are
  // destroyed.
  auto answer = Perform(c, "POST", url, errbuf);
  (void)curl_easy_setopt(c, CURLOPT_MIMEPOST, nullptr);  // the form goes before the handle
  return answer;
}

}  // namespace qd::services
