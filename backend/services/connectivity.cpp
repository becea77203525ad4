// The internet probes, the connectivity state and the outbound address.
// The gateway and Wi-Fi queries are the platform's: connectivity_linux.cpp.
#include "backend/services/connectivity.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "backend/core/log.h"
#include "backend/services/curl_easy.h"

namespace qd::services {

namespace {

bool ProbeAnswers(const std::string& url, std::chrono::milliseconds timeout) {
  char errbuf[CURL_ERROR_SIZE];
  auto handle = internal::NewCurlHandle(timeout, errbuf);
  if (!handle.ok()) return false;
  CURL* c = handle->get();
  internal::AnswerBuffer ignored;  // a HEAD answer has no body; a peer that sends one anyway is capped
  for (const Status& s : {internal::SetOption(c, CURLOPT_URL, url.c_str()), internal::SetOption(c, CURLOPT_NOBODY, 1L),
                          internal::CollectAnswer(c, ignored)}) {
    if (!s.ok()) return false;
  }
  if (curl_easy_perform(c) != CURLE_OK) return false;
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  return status >= 200 && status <= 299;
}

}  // namespace

bool IsInternetAvailable(const ConnectivitySettings& settings) {
  for (const auto& url : settings.ProbeURLs) {
    if (ProbeAnswers(url, settings.ProbeTimeout)) return true;
  }
  return false;
}

void Connectivity::CheckOnlineStatus() {
  const bool reachable = IsInternetAvailable(settings_);
  Hasnet = reachable;
  log::Printf("Checking After ==> config.Hasnet {}  | config.OnlineMode {}  | config.ModeStatus {}", reachable,
              OnlineMode.load(), ModeStatus.load());
  if (reachable) {
    int64_t offline = kModeOffline;
    ModeStatus.compare_exchange_strong(offline, kModeInternetBack);
    OnlineMode = true;
    netLostAlerted = false;
  } else {
    OnlineMode = false;
    ModeStatus = kModeOffline;
  }
}

Result<std::string> GetOutboundIP(const ConnectivitySettings& settings) {
  const std::string target = fmt::format("{}:{}", settings.OutboundAddress, settings.OutboundPort);
  auto fail = [&](std::string_view why) {
    return Error(fmt::format("could not connect to external network: dial udp {}: {}", target, why));
  };

  addrinfo hints{};
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;  // a setting, never a name to look up
  addrinfo* found = nullptr;
  const std::string port = std::to_string(settings.OutboundPort);
  if (int rc = getaddrinfo(settings.OutboundAddress.c_str(), port.c_str(), &hints, &found); rc != 0) {
    return fail(gai_strerror(rc));
  }
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(found, freeaddrinfo);

  int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
  if (fd < 0) return fail(fmt::format("socket: {}", std::strerror(errno)));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // Connecting a UDP socket only picks the route and the local address.
  if (::connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
    return fail(fmt::format("connect: {}", std::strerror(errno)));
  }
  sockaddr_storage local{};
  socklen_t len = sizeof local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) {
    return fail(fmt::format("getsockname: {}", std::strerror(errno)));
  }
  char host[NI_MAXHOST];
  if (int rc = getnameinfo(reinterpret_cast<sockaddr*>(&local), len, host, sizeof host, nullptr, 0, NI_NUMERICHOST);
      rc != 0) {
    return fail(gai_strerror(rc));
  }
  return std::string(host);
}

bool SystemEnv::HasNetworkRoute() { return GetOutboundIP(settings_).ok(); }
bool SystemEnv::InternetAvailable() { return IsInternetAvailable(settings_); }

}  // namespace qd::services
