/*
 * Builds libcurl handles with fixed limits and supplies what a caller puts around one: a parsed
 * address, a header list, a body collector and a failure text. The caller takes a handle from
 * NewCurlHandle, adds its own options through SetOption, attaches a buffer with CollectAnswer and
 * runs the transfer itself. AppendAnswer fills the buffer meanwhile, and CurlErrorText later reads
 * its TooLarge flag. libcurl keeps bare pointers to the buffer and errbuf, so both must outlive
 * the transfer.
 */
#include "backend/services/curl_easy.h"

#include <fmt/format.h>

namespace qd::services::internal {
namespace {

size_t AppendAnswer(char* data, size_t size, size_t count, void* out) {
  auto* answer = static_cast<AnswerBuffer*>(out);
  const size_t n = size * count;
  // Subtracting from the limit avoids a sum that could overflow, and Bytes stays within the limit
  // because a chunk that does not fit is refused whole. With 33550000 of 33554432 bytes held, 4432
  // more fit and 4433 do not.
  if (n > kMaxAnswerBytes - answer->Bytes.size()) {
    answer->TooLarge = true;
    return 0;  // anything but n makes libcurl end the transfer
  }
  answer->Bytes.append(data, n);
  return n;
}

}  // namespace

Error OptionRefused(CURLoption option, CURLcode code) {
  const curl_easyoption* known = curl_easy_option_by_id(option);
  return Error(fmt::format("failed to set the HTTP client option {}: {}", known != nullptr ? known->name : "?",
                           curl_easy_strerror(code)));
}

Result<CurlHandle> NewCurlHandle(std::chrono::milliseconds timeout, char* errbuf) {
  CurlHandle h(curl_easy_init());
  if (!h) return Error("no HTTP client handle");
  CURL* c = h.get();
  // libcurl writes here only on a failure; clearing it first lets CurlErrorText take an empty
  // string as no detail.
  errbuf[0] = '\0';
  // The list is built before the loop starts, so every option is attempted and the first refusal
  // in this order is returned.
  for (const Status& s : {
           SetOption(c, CURLOPT_ERRORBUFFER, errbuf),
           SetOption(c, CURLOPT_NOSIGNAL, 1L),
           SetOption(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count())),
           SetOption(c, CURLOPT_PROTOCOLS_STR, "http,https"),
           SetOption(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"),
           SetOption(c, CURLOPT_FOLLOWLOCATION, 0L),
           SetOption(c, CURLOPT_SSL_VERIFYPEER, 1L),
           SetOption(c, CURLOPT_SSL_VERIFYHOST, 2L),
           SetOption(c, CURLOPT_SSLVERSION, long{CURL_SSLVERSION_TLSv1_2} | long{CURL_SSLVERSION_MAX_DEFAULT}),
           // Refused up front when the answer announces its size.
           SetOption(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxAnswerBytes)),
       }) {
    if (!s.ok()) return s.error();
  }
  return h;
}

CURLUcode ParseURL(std::string_view url, CurlUrl& out) {
  out.reset(curl_url());
  if (!out) return CURLUE_OUT_OF_MEMORY;
  return curl_url_set(out.get(), CURLUPART_URL, std::string(url).c_str(), CURLU_NON_SUPPORT_SCHEME);
}

Status AppendHeader(CurlHeaders& headers, const std::string& line) {
  curl_slist* head = curl_slist_append(headers.get(), line.c_str());
  if (head == nullptr) return Error("failed to add a request header");
  (void)headers.release();  // the same list, now one longer (or a new one)
  // Without the release above, this reset would free the very list it is about to hold.
  headers.reset(head);
  return Ok();
}

Status CollectAnswer(CURL* c, AnswerBuffer& out) {
  if (Status s = SetOption(c, CURLOPT_WRITEFUNCTION, AppendAnswer); !s.ok()) return s;
  return SetOption(c, CURLOPT_WRITEDATA, &out);
}

bool IsSafeHeaderValue(std::string_view s) {
  // As unsigned char, bytes from 0x80 up stay above 0x20 and pass; as a signed char they would be
  // negative and be refused.
  for (unsigned char c : s) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

std::string CurlErrorText(CURLcode code, const char* errbuf, const AnswerBuffer* answer) {
  // An announced size ends with the code, a body that grows past the limit with the flag, whose
  // own code would read as a mere write error.
  if (code == CURLE_FILESIZE_EXCEEDED || (answer != nullptr && answer->TooLarge)) {
    return fmt::format("answer larger than {} bytes", kMaxAnswerBytes);
  }
  if (errbuf != nullptr && errbuf[0] != '\0') return errbuf;
  return curl_easy_strerror(code);
}

}  // namespace qd::services::internal
