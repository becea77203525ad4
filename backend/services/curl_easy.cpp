#include "backend/services/curl_easy.h"

namespace qd::services::internal {

CurlHandle NewCurlHandle(std::chrono::milliseconds timeout, char* errbuf) {
  CurlHandle h(curl_easy_init());
  if (!h) return h;
  CURL* c = h.get();
  errbuf[0] = '\0';
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  return h;
}

CURLUcode ParseURL(std::string_view url, CurlUrl& out) {
  out.reset(curl_url());
  if (!out) return CURLUE_OUT_OF_MEMORY;
  return curl_url_set(out.get(), CURLUPART_URL, std::string(url).c_str(), CURLU_NON_SUPPORT_SCHEME);
}

void AppendHeader(CurlHeaders& headers, const std::string& line) {
  curl_slist* head = curl_slist_append(headers.get(), line.c_str());
  if (head == nullptr) return;
  (void)headers.release();  // the same list, now one longer (or a new one)
  headers.reset(head);
}

size_t AppendToString(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

bool IsSafeHeaderValue(std::string_view s) {
  for (unsigned char c : s) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

std::string CurlErrorText(CURLcode code, const char* errbuf) {
  if (errbuf != nullptr && errbuf[0] != '\0') return errbuf;
  return curl_easy_strerror(code);
}

}  // namespace qd::services::internal
