/*
 * Brings the process up to a running App and network watcher, and ends it without the usual
 * teardown. RunStartup reports failed steps and carries on, using the console until the log file
 * is open. The network steps borrow from the context before it is moved into the App.
 */
#include "backend/shell/startup.h"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "backend/api/app_version.h"
#include "backend/config/app_config.h"
#include "backend/core/log.h"
#include "backend/core/strings.h"
#include "backend/helpers/pos_ini.h"
#include "backend/print_pdf/pdf_fonts.h"
#include "backend/services/connectivity.h"
#include "backend/services/http_request.h"

namespace qd::shell {

std::string InsecureAPIWarning(const std::string& api_base_url) {
  if (StartsWith(api_base_url, "https://")) return {};
  if (StartsWith(api_base_url, "http://")) {
    std::string_view rest = std::string_view(api_base_url).substr(7);
    std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
    // A bracketed IPv6 host contains colons, so it is cut after the bracket: "[::1]:8080" gives
    // "[::1]". Without a closing bracket, npos + 1 wraps to 0 and the empty host gets the warning.
    if (StartsWith(host, "[")) {
      host = host.substr(0, host.find(']') + 1);
    } else {
      host = host.substr(0, host.find(':'));
    }
    bool ipv4_loopback = StartsWith(host, "127.") && host.find_first_not_of("0123456789.") == std::string_view::npos &&
                         std::count(host.begin(), host.end(), '.') == 3;
    if (host == "localhost" || host == "[::1]" || ipv4_loopback) return {};
  }
  return "WARN: the API address " + api_base_url + " is not https: the session token would travel in clear";
}

Started RunStartup(app::AppContext context) {
  if (Status s = services::InitHTTPClient(); !s.ok()) console::Printf("{}\n", s.error().Text());
  if (sodium_init() < 0) console::Print("libsodium could not be initialised\n");

  Started out;
  out.log = helpers::UpdateLogFile();
  if (helpers::ApplyPosIniSettings()) {
    if (std::string w = InsecureAPIWarning(config::AppConfigInstance.Get().APIBaseURL); !w.empty()) log::Write(w);
  }
  (void)print_pdf::EmbeddedPdfFonts();
  (void)helpers::SetGlobalPOSiniVariable();

  auto ip = services::GetOutboundIP(context.net->Settings());
  if (!ip.ok()) log::Printf("Error: getting IP address: {}", ip.error().Text());
  log::Printf("MY IP Address: {}", ip.ok() ? *ip : std::string());
  auto gateway = services::GetDefaultGateway(context.net->Settings());
  if (!gateway.ok()) log::Printf("Error: getting default gateway: {}", gateway.error().Text());
  log::Printf("MY Default Gateway: {}", gateway.ok() ? *gateway : std::string(services::kNoGateway));

  if (context.env->HasNetworkRoute()) {
    if (Status s = api::CheckAppVersion(); !s.ok()) log::Printf("error CheckAppVersion : {}", s.error().Text());
  }

  out.app = std::make_unique<app::App>(std::move(context));
  // The local context has been moved from by now, so the watcher takes the App's.
  out.watcher = std::make_unique<app::NetworkWatcher>(out.app->context());
  out.watcher->Start();
  return out;
}

void EndProcess(int status) {
  // _Exit runs no destructors or exit handlers and need not flush stdio, hence the explicit flush.
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace qd::shell
