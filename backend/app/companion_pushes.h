// The pushes that tell the companion apps (the waiters' app, the kitchen
// display) to reload after the point of sale changed tables, KOTs, kitchen
// items, customer orders or the session. They are sent by the LAN server;
// App's methods reach them only through this interface, so the methods work
// (sending nothing) in a build or a test without the server.
//
// Wiring: main installs, once before the first page call, an implementation
// whose four methods call the LAN server's broadcasts of the same names.
// Until then the installed pushes do nothing.
//
// Thread-safety: every method may be called from any page-call task at any
// time and must never block on a companion app. SetCompanionPushes may be
// called at any time; a caller sees the old or the new pushes, never a mix.
#pragma once

#include <cstdint>
#include <memory>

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

// The pushes in use; never null (the do-nothing pushes until one is set).
std::shared_ptr<CompanionPushes> Pushes();
// Installs `pushes`; nullptr puts the do-nothing pushes back.
void SetCompanionPushes(std::shared_ptr<CompanionPushes> pushes);

}  // namespace qd::app
