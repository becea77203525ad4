// The two neighbours App calls that are built in their own layers: the login
// workflow and the LAN server for the companion apps. App reaches them only
// through these interfaces (held in its context, app_context.h), so tests
// can stand in for them and a build without them answers a clear failure.
//
// Wiring: ControllersLoginWorkflow (login_workflow.cpp) runs
// controllers::LoginProcess and converts its result; LinkLanServer
// (lan_server_link.cpp) runs one LAN server object (server::LanServer),
// whose broadcasts are also the companion pushes (LinkCompanionPushes).
// main puts both in App's context.
//
// Thread-safety: every method may be called from any page-call task, and
// StartWebSocketServer from a task of its own; implementations must be safe
// for that.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "backend/app/events.h"
#include "backend/core/error.h"
#include "backend/core/value.h"

namespace qd::database {
class StoreHandle;
}
namespace qd::server {
class LanServer;
}
namespace qd::services {
class Connectivity;
}

namespace qd::app {

// What the login workflow answers: status 1 success, 0 failure; the session
// map the login view receives (before App adds `resto_name` and
// `api_base_path`); the message; the error, if any.
struct LoginOutcome {
  int64_t status = 0;
  ValueMap session;
  std::string message;
  std::optional<Error> err;
};

class LoginWorkflow {
 public:
  virtual ~LoginWorkflow() = default;
  // Online or offline login with the master-data download; publishes the
  // session and opens the restaurant's store into `store` on success. App
  // passes its context's store handle and connectivity state.
  virtual LoginOutcome LoginProcess(database::StoreHandle& store, const services::Connectivity& net,
                                    const std::string& user_name, const std::string& password) = 0;
};

class LanServer {
 public:
  virtual ~LanServer() = default;
  // Whether the server runs: set by MarkRunning, cleared by the server itself
  // when it stops or fails.
  virtual bool Running() = 0;
  virtual void MarkRunning() = 0;
  // Runs the server on the calling task (StartLanServer gives it one of its
  // own); it reports its start to the pages through `send` ("SKT200" or
  // "E041").
  virtual void StartWebSocketServer(SendEventFn send) = 0;
  // Tells the connected waiter apps that the point of sale logged out.
  virtual void NotifyCaptainsOfLogoutUpdate() = 0;
  // Tells the connected waiter apps that tables changed (an upload freed
  // some).
  virtual void NotifyCaptainsOfTableUpdate() = 0;
  // Closes every companion connection and stops the listener, then waits
  // until the connection tasks have ended or the deadline has passed.
  virtual void StopWebSocketServer(std::chrono::steady_clock::time_point deadline) = 0;
  // Closes the connection of the user's waiter app from the server side
  // (the reply "8", a close frame, its session ended). No session of the
  // user is no error; a session with no live connection is the error
  // "client with session ID %d not found". A server that is not built has
  // no connection to close.
  virtual Status CloseClientConnectionByUserID(int64_t user_id) {
    (void)user_id;
    return Ok();
  }
};

// The stand-ins of a context without the real ones: the login refuses with
// kLoginNotBuilt; the server start reports "E041" with that reason.
inline constexpr const char* kLoginNotBuilt = "Login is not available in this build";
inline constexpr const char* kLanServerNotBuilt = "the LAN server is not available in this build";
std::shared_ptr<LoginWorkflow> UnbuiltLoginWorkflow();
// The real login: controllers::LoginProcess.
std::shared_ptr<LoginWorkflow> ControllersLoginWorkflow();
// The real LAN server: the server object made by main (the program's
// settings and actions) or by a test (its own). Its pushes:
// LinkCompanionPushes over the same object, companion_pushes.h.
std::shared_ptr<LanServer> LinkLanServer(std::shared_ptr<server::LanServer> server);
std::shared_ptr<LanServer> UnbuiltLanServer();

}  // namespace qd::app
