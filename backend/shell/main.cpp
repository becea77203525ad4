// qorvel-dide: the counter's program.
//
//   qorvel-dide                                    the window (needs a display)
//   qorvel-dide --ui-host 127.0.0.1:PORT [--headless]
//                                                  the loopback page host, no window;
//                                                  PORT 0 picks a free one
//
// The working directory holds pos.ini, logs/ and data/. One program at a
// time runs on a data folder: a second one ends with status 1 (a second
// window of the user raises the first and ends with 0).
//
// QD_PROBE_URLS (blank-separated addresses), when set, replaces the public
// pages that tell whether the internet is reachable: the browser tests point
// them at their loopback back office so that no probe leaves the machine.
// QD_SHUTDOWN_WAIT_MS (milliseconds, 1 to 60000), when set, replaces the 10 s
// the shutdown gives the calls and prints still running: the tests that stop
// the program with prints held at a hung print server set it short.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "backend/app/app_context.h"
#include "backend/controllers/after_commit.h"
#include "backend/core/log.h"
#include "backend/core/strings.h"
#include "backend/database/store_handle.h"
#include "backend/helpers/data_lock.h"
#include "backend/helpers/log_file.h"
#include "backend/server/lan_server.h"
#include "backend/services/connectivity.h"
#include "backend/services/rawprint/spooler.h"
#include "backend/shell/instance_lock.h"
#include "backend/shell/page_host.h"
#include "backend/shell/quit_signals.h"
#include "backend/shell/startup.h"
#include "backend/shell/window.h"

namespace {

using namespace qd;

struct Arguments {
  std::optional<uint16_t> ui_port;  // --ui-host
  bool headless = false;
};

std::optional<Arguments> Parse(int argc, char** argv, std::string& error) {
  Arguments a;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--headless") {
      a.headless = true;
    } else if (arg == "--ui-host" && i + 1 < argc) {
      std::string at = argv[++i];
      if (!StartsWith(at, "127.0.0.1:")) {
        error = "--ui-host listens on 127.0.0.1 only: " + at;
        return std::nullopt;
      }
      auto port = ParseInt64(std::string_view(at).substr(10));
      if (!port || *port < 0 || *port > 65535) {
        error = "--ui-host: bad port in " + at;
        return std::nullopt;
      }
      a.ui_port = static_cast<uint16_t>(*port);
    } else {
      error = "unknown argument: " + arg;
      return std::nullopt;
    }
  }
  return a;
}

// The page host until __quit or a quit signal; then the normal shutdown.
int RunPageHost(shell::Started& s, uint16_t port) {
  shell::PageHost host(*s.app);
  if (Status st = host.Start(port); !st.ok()) {
    log::Printf("Error Desk Run Time : {}", st.error().Text());
    console::Printf("Error Desk Run Time : {}\n", st.error().Text());
    return 1;
  }
  host.OnQuit(shell::RequestQuit);
  // The receipt PDFs the pages open, for the browser's tab.
  host.ServeDownloads(s.app->context().downloadsDir);

  log::Printf("UI host: http://127.0.0.1:{}/index.html#login (token on standard output)", host.Port());
  console::Printf("UI host: {}\n", host.URL());

  shell::WaitQuitRequest();
  s.app->Shutdown(host.Context());
  host.Drain(std::chrono::seconds(1));
  shell::EndProcess(0);
}

services::ConnectivitySettings ConnectivityFromEnvironment() {
  services::ConnectivitySettings net;
  const char* list = std::getenv("QD_PROBE_URLS");
  if (list == nullptr || *list == '\0') return net;
  std::vector<std::string> urls;
  std::istringstream in(list);
  for (std::string url; in >> url;) urls.push_back(url);
  net.ProbeURLs = std::move(urls);
  return net;
}

std::chrono::milliseconds ShutdownWaitFromEnvironment() {
  const std::chrono::milliseconds standard = app::AppContext{}.ShutdownWait;
  const char* text = std::getenv("QD_SHUTDOWN_WAIT_MS");
  if (text == nullptr || *text == '\0') return standard;
  auto ms = ParseInt64(text);
  if (!ms || *ms < 1 || *ms > 60000) return standard;
  return std::chrono::milliseconds(*ms);
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  std::optional<Arguments> args = Parse(argc, argv, error);
  if (!args) {
    std::fprintf(stderr, "%s\nusage: qorvel-dide [--ui-host 127.0.0.1:PORT [--headless]]\n", error.c_str());
    return 2;
  }

  // Before any thread of ours starts, so that a signal during start-up
  // waits in the pipe for the shutdown.
  if (Status st = shell::InstallQuitSignals(); !st.ok()) {
    std::fprintf(stderr, "%s\n", st.error().Text().c_str());
    return 1;
  }

  // A second window of this user, whatever its working directory, only
  // raises the first: asked before the data folder's lock, which the first
  // window holds when both run on one folder.
  shell::InstanceLock window_lock;
  if (!args->ui_port && !window_lock.Acquire()) return 0;

  // One program per data folder, in both modes, held until the process
  // ends: two would number bills from one store.
  Result<helpers::DataFolderLock> data_lock = helpers::DataFolderLock::Take();
  if (!data_lock.ok()) {
    const std::string why = data_lock.error().Text();
    std::unique_ptr<helpers::LogFile> log_file = helpers::UpdateLogFile();
    log::Write(why);
    std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
  }

  // App's context: the real login, the LAN server of the companion apps; the store
  // the login opens and the connectivity state, both shared with the LAN
  // server; the system's services, probing where the connectivity state
  // looks; one CUPS spooler for the prints of both, and beside the store
  // its one runner of what follows the orders' commits, the counter's and
  // the waiters' alike, so that a KOT's tickets keep one order whoever
  // wrote them; its print failures reach the pages through App's events.
  const services::ConnectivitySettings probes = ConnectivityFromEnvironment();
  auto store = std::make_shared<database::StoreHandle>();
  auto net = std::make_shared<services::Connectivity>(probes);
  std::shared_ptr<rawprint::Spooler> spooler = rawprint::NewCupsSpooler();
  auto events = std::make_shared<app::EventBus>();
  std::shared_ptr<controllers::FollowUpRunner> follow_ups = app::NewFollowUpRunner(events, spooler);
  auto lan_server = std::make_shared<server::LanServer>(store, net, follow_ups);
  shell::Started started = shell::RunStartup(app::AppContext{.login = app::ControllersLoginWorkflow(),
                                                             .companions = app::LinkLanServer(lan_server),
                                                             .store = store,
                                                             .net = net,
                                                             .env = std::make_shared<services::SystemEnv>(probes),
                                                             .events = events,
                                                             .followUps = follow_ups,
                                                             .spooler = spooler,
                                                             .ShutdownWait = ShutdownWaitFromEnvironment()});
  if (args->ui_port) return RunPageHost(started, *args->ui_port);

  if (Status st = shell::RunWindow(*started.app, window_lock); !st.ok()) {
    log::Printf("Error Desk Run Time : {}", st.error().Text());
    std::fprintf(stderr, "Error Desk Run Time : %s\n", st.error().Text().c_str());
  }
  return 0;
}
