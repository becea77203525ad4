// The companion apps (the waiters' app, the kitchen display) as App reaches
// them: the LAN server that serves them, started and stopped for the pages,
// and the pushes that tell them to reload after the point of sale changed
// tables, KOTs, kitchen items, customer orders or the session.
//
// Wiring: App's context holds one (AppContext::companions); main puts there
// LinkLanServer over the program's one server object (server::LanServer).
// The defaults here are a build without the server: the pushes send
// nothing, no connection is open, and a start reports "E041" with
// kLanServerNotBuilt, so the page methods work in such a build and in tests
// that stand in only for what they watch.
//
// Thread-safety: every method may be called from any page-call task at any
// time; the pushes never block on a companion app.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "backend/app/events.h"
#include "backend/core/error.h"

namespace qd::server {
class LanServer;
}

namespace qd::app {

inline constexpr const char* kLanServerNotBuilt = "the LAN server is not available in this build";

class Companions {
 public:
  virtual ~Companions() = default;

  // Whether a start was made and not yet undone (a stop, a failed bind).
  virtual bool Running() { return false; }
  // Starts the server and returns without waiting for it to listen: the
  // bind runs on the server's own threads. The pages hear of it through
  // `send`: "SKT200" as the start is made (or "E041" when the machine has no
  // address to serve on), then "E041" should the bind fail (the port taken),
  // once the server is down again so that another start makes a new one. A
  // start while it runs only logs.
  virtual void StartWebSocketServer(SendEventFn send);
  // Closes every companion connection and stops the listener, then waits
  // until the connection tasks and the steps still running after their
  // replies have ended or the deadline has passed. The prints and uploads
  // that follow the apps' orders are on the store's runner, App's too
  // (AppContext::followUps): they go on after the stop, and App's shutdown
  // waits for them.
  virtual void StopWebSocketServer(std::chrono::steady_clock::time_point deadline) { (void)deadline; }
  // Closes the connection of the user's waiter app from the server side
  // (the reply "8", a close frame, its session ended). No session of the
  // user is no error; a session with no live connection is the error
  // "client with session ID %d not found".
  virtual Status CloseClientConnectionByUserID(int64_t user_id) {
    (void)user_id;
    return Ok();
  }

  // The waiter apps reload the floor plan.
  virtual void NotifyCaptainsOfTableUpdate() {}
  // The waiter apps learn the number of new online customer orders.
  virtual void NotifyCaptainsOfCustomerOrderUpdate(int64_t count) { (void)count; }
  // The kitchen display apps reload their pending items.
  virtual void NotifyCaptainsOfKitchenItemUpdate() {}
  // The waiter apps learn that the point of sale logged out.
  virtual void NotifyCaptainsOfLogoutUpdate() {}
};

// A build without the server.
std::shared_ptr<Companions> NoCompanions();
// The LAN server object made by main (the program's settings and actions)
// or by a test (its own); lan_server_link.cpp.
std::shared_ptr<Companions> LinkLanServer(std::shared_ptr<server::LanServer> server);

}  // namespace qd::app
