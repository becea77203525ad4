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

// The pushes installed for App's methods: they reach the server while its
// link lives (App holds it) and do nothing afterwards, so that the
// process-wide installation never keeps the server, and its threads, alive
// until the program's exit handlers run.
class PushesWhileLinked final : public CompanionPushes {
 public:
  explicit PushesWhileLinked(const std::shared_ptr<ServerLink>& link) : link_(link) {}

  void NotifyCaptainsOfTableUpdate() override {
    if (auto link = link_.lock()) link->NotifyCaptainsOfTableUpdate();
  }
  void NotifyCaptainsOfCustomerOrderUpdate(int64_t count) override {
    if (auto link = link_.lock()) link->NotifyCaptainsOfCustomerOrderUpdate(count);
  }
  void NotifyCaptainsOfKitchenItemUpdate() override {
    if (auto link = link_.lock()) link->NotifyCaptainsOfKitchenItemUpdate();
  }
  void NotifyCaptainsOfLogoutUpdate() override {
    if (auto link = link_.lock()) link->NotifyCaptainsOfLogoutUpdate();
  }

 private:
  std::weak_ptr<ServerLink> link_;
};

}  // namespace

std::shared_ptr<LanServer> LinkLanServer(std::shared_ptr<server::LanServer> server) {
  auto link = std::make_shared<ServerLink>(std::move(server));
  SetCompanionPushes(std::make_shared<PushesWhileLinked>(link));
  return link;
}

std::shared_ptr<LanServer> LinkLanServer() { return LinkLanServer(std::make_shared<server::LanServer>()); }

}  // namespace qd::app
