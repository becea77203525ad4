// What App and its page methods work with, built once by main (or by a test)
// and handed to every page method that needs it: the restaurant's store, the
// operating-system services, the pushes to the companion apps, the login
// workflow and the LAN server, the session's flags, the page events and the
// runner of the prints and uploads that follow the page calls' writes.
// Nothing here is process-wide: two Apps, each with a context of its own,
// work side by side in one process (each on its own store).
//
// What stays process-wide belongs to the lower layers (the session values of
// config, the connectivity flags of services, the cloud caches of api). Two
// page steps still read the store the login opened (database::DB()) rather
// than the context's: the captain list and pairing details of controllers,
// and the claim of the pulled caches after a sync.
//
// Thread-safety: the members are set before App is built and not replaced
// afterwards; each object they point at is safe from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include "backend/app/companion_pushes.h"
#include "backend/app/events.h"
#include "backend/app/seams.h"
#include "backend/controllers/after_commit.h"
#include "backend/core/error.h"
#include "backend/database/db.h"

namespace qd::app {

// True when the system has a route towards the outbound address of the
// connectivity settings (a UDP socket is connected; nothing is sent). Says
// nothing about whether the internet answers.
bool isNetworkConnected();

// The operating-system services App asks for, behind one small interface so
// that a test can replace them.
class Env {
 public:
  virtual ~Env() = default;
  virtual std::chrono::steady_clock::time_point Now() { return std::chrono::steady_clock::now(); }
  // A route towards the outbound address exists (isNetworkConnected).
  virtual bool HasNetworkRoute();
  // The connectivity probe answers (services::IsInternetAvailable).
  virtual bool InternetAvailable();
};

// The restaurant's store the page methods work on.
class StoreHandle {
 public:
  virtual ~StoreHandle() = default;
  // The open store, or nullptr.
  virtual std::shared_ptr<database::Pool> Current() = 0;
  // The open store; opens it at its configured place when none is open yet
  // (calls racing here open it once).
  virtual Result<std::shared_ptr<database::Pool>> OpenOnDemand() = 0;
  // Shutdown: later callers find no store; tasks holding it finish on it.
  virtual void Close() = 0;
};

// The store the login opens (database::DB()), opened on demand at the path of
// DBconfigInstance.
std::shared_ptr<StoreHandle> LoginStore();
// One store given whole (a test's, or a second restaurant's); never reopened.
std::shared_ptr<StoreHandle> OneStore(std::shared_ptr<database::Pool> pool);

// What the login and the network watcher share with the page methods.
struct SessionFlags {
  // Set by a successful QorvelLogin, cleared when a login attempt starts.
  std::atomic<bool> loggedIn{false};
  // netRestored was raised since the internet came back.
  std::atomic<bool> netRestoredAlerted{false};
};

struct AppContext {
  std::shared_ptr<LoginWorkflow> login = UnbuiltLoginWorkflow();
  std::shared_ptr<LanServer> lan = UnbuiltLanServer();
  std::shared_ptr<CompanionPushes> pushes = NoCompanionPushes();
  std::shared_ptr<StoreHandle> store = LoginStore();
  std::shared_ptr<Env> env = std::make_shared<Env>();
  std::shared_ptr<SessionFlags> session = std::make_shared<SessionFlags>();
  // The page events; attached to the host's window context by Startup.
  std::shared_ptr<EventBus> events = std::make_shared<EventBus>();
  // What follows the order writes (after_commit.h); none: App makes one that
  // raises its print failures through `events`.
  std::shared_ptr<controllers::FollowUpRunner> followUps = nullptr;

  // Limits of App's call pool and of its shutdown.
  std::chrono::milliseconds ShutdownWait{10000};
  // A login, an upload or a print may each hold a worker for seconds.
  int CallWorkers = 16;
  int CallQueue = 256;
};

// The error of a method that needs the open store before any login opened it.
inline constexpr const char* kStoreNotOpen = "the store is not open: log in first";

// The context's open store, or kStoreNotOpen.
Result<std::shared_ptr<database::Pool>> OpenStore(AppContext& ctx);
// The same, opening the store at its configured place when none is open.
Result<std::shared_ptr<database::Pool>> OpenStoreOnDemand(AppContext& ctx);

// Hands what follows a write to the context's runner; `store` (the write's)
// stays open for its steps. Never waits for a printer or the back office.
void RunAfterCommit(AppContext& ctx, controllers::AfterCommit after, std::shared_ptr<database::Pool> store);

}  // namespace qd::app
