// What App and its page methods work with, built once by main (or by a test)
// and handed to every page method that needs it: the restaurant's store, the
// connectivity state, the operating-system services, the companion apps
// (the LAN server and its pushes), the login workflow, the session's
// flags, the page events and the runner of the prints and uploads that
// follow the page calls' writes. These are the App's own, none of them
// process-wide: two Apps, each with a context of its own and its store given
// whole, answer side by side in one process, each from its own store. They
// still share what the lower layers keep process-wide (below): both work
// for the one restaurant, user and business date the last login published,
// and a store opened on demand is the one the process's configuration
// names, so two Apps are no two restaurants. The store handle and the connectivity state are also the
// LAN server's (main gives both the same objects) and go to the login on
// every call, so the store the login opens is the one the pages and the
// waiters' apps work on.
//
// What stays process-wide belongs to the lower layers: the session values of
// config (config/session.h), the store's configured place
// (DBconfigInstance) and the cloud caches of api with the claim of who
// pulled them (controllers/master_download.h). The settings and time limits of the
// lower objects are their options: the connectivity settings are `net`'s
// (and `env`'s), the others have the defaults of the calls that take them.
//
// App refuses a context with a member missing (std::invalid_argument naming
// them): the store, the connectivity state, the Env, the spooler and the
// runner have no default and must be given (a default Env would probe the
// real internet from a test, a default spooler print on whatever print
// server the machine has, and a runner of App's own would not be the one
// the LAN server shares); the login and the companion apps default to the
// stand-ins of seams.h and companions.h.
//
// Thread-safety: the members are set before App is built and not replaced
// afterwards; each object they point at is safe from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include "backend/app/companions.h"
#include "backend/app/events.h"
#include "backend/app/seams.h"
#include "backend/controllers/after_commit.h"
#include "backend/core/env.h"
#include "backend/core/error.h"
#include "backend/database/db.h"
#include "backend/database/store_handle.h"
#include "backend/print_pdf/receipt_pdf.h"
#include "backend/services/connectivity.h"
#include "backend/services/rawprint/spooler.h"

namespace qd::app {

// What the login and the network watcher share with the page methods.
struct SessionFlags {
  // Set by a successful QorvelLogin, cleared when a login attempt starts.
  std::atomic<bool> loggedIn{false};
};

struct AppContext {
  std::shared_ptr<LoginWorkflow> login = UnbuiltLoginWorkflow();
  std::shared_ptr<Companions> companions = NoCompanions();
  // The restaurant's store the page methods work on: empty until the login
  // opens it (main's), or one given whole (a test's).
  std::shared_ptr<database::StoreHandle> store;
  // Hasnet, the app mode and the alert flags, read and written by the page
  // methods, the network watcher and the LAN server's requests.
  std::shared_ptr<services::Connectivity> net;
  // The clocks, the network route and the internet probe: main's is a
  // services::SystemEnv with the settings of `net`.
  std::shared_ptr<Env> env;
  std::shared_ptr<SessionFlags> session = std::make_shared<SessionFlags>();
  // The page events; attached to the host's window context by Startup.
  std::shared_ptr<EventBus> events = std::make_shared<EventBus>();
  // What follows the order writes (after_commit.h): the store's one runner,
  // which main makes beside the store handle and gives the LAN server too
  // (NewFollowUpRunner), so that the counter's and the waiters' tickets of
  // one KOT keep one order. Declared after `store` and `net`, which its
  // steps use.
  std::shared_ptr<controllers::FollowUpRunner> followUps = nullptr;

  // What the counter's test prints and its list of installed printers go
  // through (main's: the CUPS server's); the runner prints on the same one.
  std::shared_ptr<rawprint::Spooler> spooler = nullptr;
  // Where the shared receipts are saved and the only folder whose files the
  // pages may open.
  std::string downloadsDir = print_pdf::ReceiptDownloadsDir();

  // Limits of App's call pool and of its shutdown.
  std::chrono::milliseconds ShutdownWait{10000};
  // How long the logout waits for the LAN server's connections to close
  // (a companion app that never answers its close frame costs this once).
  std::chrono::milliseconds LogoutStopWait{10000};
  // How often App tries again to clear the records of settled prints that
  // the store could not clear (controllers/owed_prints.h).
  std::chrono::milliseconds SettledPrintRetry{30000};
  // A login, an upload or a print may each hold a worker for seconds.
  int CallWorkers = 16;
  int CallQueue = 256;
};

// The error of a method that needs the open store before any login opened it.
using database::kStoreNotOpen;

// The context's open store, or kStoreNotOpen.
Result<std::shared_ptr<database::Pool>> OpenStore(AppContext& ctx);
// The same, opening the store at its configured place (DBconfigInstance)
// when none is open and the handle was not given a store whole.
Result<std::shared_ptr<database::Pool>> OpenStoreOnDemand(AppContext& ctx);

// The runner of what follows the writes of the store's counter and LAN
// server, raising its print failures through `events`, printing through
// `spooler`.
std::shared_ptr<controllers::FollowUpRunner> NewFollowUpRunner(std::shared_ptr<EventBus> events,
                                                               std::shared_ptr<rawprint::Spooler> spooler);

// Hands what follows a write to the context's runner; `store` (the write's)
// stays open for its steps. Never waits for a printer or the back office.
void RunAfterCommit(AppContext& ctx, controllers::AfterCommit after, std::shared_ptr<database::Pool> store);

// The same for prints asked for by hand (a reprint): each job, once it has
// ended, is told as kEventReprintEnded, after its failure when it did not
// print, so that a page waiting for it learns whether it printed.
void RunReprint(AppContext& ctx, controllers::AfterCommit after, std::shared_ptr<database::Pool> store);

}  // namespace qd::app
