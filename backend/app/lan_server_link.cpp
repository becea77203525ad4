// The LAN server behind App's companions: its start and stop for the pages,
// and its broadcasts for the pushes after a page call changed something.
// Every call goes to the one server object the link holds.
#include "backend/app/companions.h"
#include "backend/server/lan_server.h"

namespace qd::app {
namespace {

class ServerLink final : public Companions {
 public:
  explicit ServerLink(std::shared_ptr<server::LanServer> server) : server_(std::move(server)) {}

  bool Running() override { return server_->Running(); }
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

void Companions::StartWebSocketServer(SendEventFn send) {
  if (send) {
    send(std::string(kEventServerUpdate), ValueMap{{"action", "E041"}, {"status", "0"}, {"error", kLanServerNotBuilt}});
  }
}

std::shared_ptr<Companions> NoCompanions() { return std::make_shared<Companions>(); }

std::shared_ptr<Companions> LinkLanServer(std::shared_ptr<server::LanServer> server) {
  return std::make_shared<ServerLink>(std::move(server));
}

}  // namespace qd::app
