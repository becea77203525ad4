// The libcurl handle every request of this library is made with, so that the
// transport and the internet probes share one set of safety settings:
// http and https only (also for redirects, which are never followed), TLS
// peer and host verification on, no signals (safe on any thread), and one
// time limit over the whole exchange. Internal to backend/services.
//
// A handle belongs to one call on one thread; libcurl itself must have been
// initialised first (InitHTTPClient).
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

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

// A new handle with the shared settings; libcurl writes the detail of a
// failure into `errbuf` (CURL_ERROR_SIZE bytes, owned by the caller and alive
// until the handle is gone). Null when libcurl cannot make a handle.
CurlHandle NewCurlHandle(std::chrono::milliseconds timeout, char* errbuf);

// Parses `url` into `out`; the parser's code (CURLUE_OK on success). Any
// scheme parses here: the transfer then refuses all but http and https.
CURLUcode ParseURL(std::string_view url, CurlUrl& out);

// Adds one "Name: value" line to the list.
void AppendHeader(CurlHeaders& headers, const std::string& line);

// Collects the answer body into the std::string passed as user data.
size_t AppendToString(char* data, size_t size, size_t count, void* out);

// Whether a header value cannot smuggle a second header or end the block.
bool IsSafeHeaderValue(std::string_view s);

// The text of a failed transfer: libcurl's detail when it has one, else the
// text of its code.
std::string CurlErrorText(CURLcode code, const char* errbuf);

}  // namespace qd::services::internal
