// The LAN server behind App's two seams: its start and stop for the pages,
// and its broadcasts for the pushes after a page call changed something.
#include "backend/app/companion_pushes.h"
#include "backend/app/seams.h"
#include "backend/server/broadcasts.h"
#include "backend/server/lan_server.h"

namespace qd::app {
namespace {

class ServerLink final : public LanServer, public CompanionPushes {
 public:
  bool Running() override { return server::socketServerRunning.load(); }
  void MarkRunning() override { server::socketServerRunning = true; }
  void StartWebSocketServer(SendEventFn send) override { server::StartWebSocketServer(std::move(send)); }
  void StopWebSocketServer(std::chrono::steady_clock::time_point deadline) override {
    server::StopWebSocketServer(deadline);
  }
  void NotifyCaptainsOfTableUpdate() override { server::NotifyCaptainsOfTableUpdate(); }
  void NotifyCaptainsOfCustomerOrderUpdate(int64_t count) override {
    server::NotifyCaptainsOfCustomerOrderUpdate(count);
  }
  void NotifyCaptainsOfKitchenItemUpdate() override { server::NotifyCaptainsOfKitchenItemUpdate(); }
  void NotifyCaptainsOfLogoutUpdate() override { server::NotifyCaptainsOfLogoutUpdate(); }
};

}  // namespace

std::shared_ptr<LanServer> LinkLanServer() { return std::make_shared<ServerLink>(); }
std::shared_ptr<CompanionPushes> LinkCompanionPushes() { return std::make_shared<ServerLink>(); }

}  // namespace qd::app
