// The pushes that tell the companion apps (the waiters' app, the kitchen
// display) to reload after the point of sale changed tables, KOTs, kitchen
// items, customer orders or the session. They are sent by the LAN server;
// App's methods reach them only through this interface, so the methods work
// (sending nothing) in a build or a test without the server.
//
// Wiring: App's context holds the pushes (AppContext::pushes); main puts
// there LinkCompanionPushes, whose methods call the broadcasts of the same
// names of the LAN server object App's LanServer seam runs. Without it the pushes do nothing.
//
// Thread-safety: every method may be called from any page-call task at any
// time and must never block on a companion app.
#pragma once

#include <cstdint>
#include <memory>

namespace qd::server {
class LanServer;
}

namespace qd::app {

class CompanionPushes {
 public:
  virtual ~CompanionPushes() = default;
  // The waiter apps reload the floor plan.
  virtual void NotifyCaptainsOfTableUpdate() {}
  // The waiter apps learn the number of new online customer orders.
  virtual void NotifyCaptainsOfCustomerOrderUpdate(int64_t count) { (void)count; }
  // The kitchen display apps reload their pending items.
  virtual void NotifyCaptainsOfKitchenItemUpdate() {}
  // The waiter apps learn that the point of sale logged out.
  virtual void NotifyCaptainsOfLogoutUpdate() {}
};

// Pushes that send nothing.
std::shared_ptr<CompanionPushes> NoCompanionPushes();
// The broadcasts of the LAN server object (lan_server_link.cpp).
std::shared_ptr<CompanionPushes> LinkCompanionPushes(std::shared_ptr<server::LanServer> server);

}  // namespace qd::app
