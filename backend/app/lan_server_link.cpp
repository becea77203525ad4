// The LAN server behind App's two seams: its start and stop for the pages,
// and its broadcasts for the pushes after a page call changed something.
// Every call goes to the one server object the link holds.
#include "backend/app/companion_pushes.h"
#include "backend/app/seams.h"
#include "backend/server/lan_server.h"

namespace qd::app {
namespace {

class ServerLink final : public LanServer, public CompanionPushes {
 public:
  explicit ServerLink(std::shared_ptr<server::LanServer> server) : server_(std::move(server)) {}

  bool Running() override { return server_->Running(); }
  void MarkRunning() override { server_->MarkRunning(); }
  void StartWebSocketServer(SendEventFn send) override { server_->Start(std::move(send)); }
  void StopWebSocketServer(std::chrono::steady_clock::time_point deadline) override { server_->Stop(deadline); }
  Status CloseClientConnectionByUserID(int64_t user_id) override {
    return server_->CloseClientConnectionByUserID(user_id);
  }
  void NotifyCaptainsOfTableUpdate() override { server_->NotifyCaptainsOfTableUpdate(); }
  void NotifyCaptainsOfCustomerOrderUpdate(int64_t count) override {
    server_->NotifyCaptainsOfCustomerOrderUpdate(count);
  }
  void NotifyCaptainsOfKitchenItemUpdate() override { server_->NotifyCaptainsOfKitchenItemUpdate(); }
  void NotifyCaptainsOfLogoutUpdate() override { server_->NotifyCaptainsOfLogoutUpdate(); }

 private:
  std::shared_ptr<server::LanServer> server_;
};

}  // namespace

std::shared_ptr<LanServer> LinkLanServer(std::shared_ptr<server::LanServer> server) {
  return std::make_shared<ServerLink>(std::move(server));
}

std::shared_ptr<CompanionPushes> LinkCompanionPushes(std::shared_ptr<server::LanServer> server) {
  return std::make_shared<ServerLink>(std::move(server));
}

}  // namespace qd::app
