// The login workflow as App calls it, built in the controllers' layer. App
// reaches it only through this interface (held in its context,
// app_context.h), so tests can stand in for it and a build without it
// answers a clear failure. (The LAN server's seam is companions.h.)
//
// Wiring: ControllersLoginWorkflow (login_workflow.cpp) runs
// controllers::LoginProcess and converts its result; main puts it in App's
// context.
//
// Thread-safety: LoginProcess may be called from any page-call task;
// implementations must be safe for that.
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
  virtual LoginOutcome LoginProcess(database::StoreHandle& store, services::Connectivity& net,
                                    const std::string& user_name, const std::string& password) = 0;
};

// The stand-in of a context without the real one: the login refuses with
// kLoginNotBuilt.
inline constexpr const char* kLoginNotBuilt = "Login is not available in this build";
std::shared_ptr<LoginWorkflow> UnbuiltLoginWorkflow();
// The real login: controllers::LoginProcess.
std::shared_ptr<LoginWorkflow> ControllersLoginWorkflow();

}  // namespace qd::app
