#include "backend/app/seams.h"

#include <atomic>

namespace qd::app {
namespace {

class NoLogin final : public LoginWorkflow {
 public:
  LoginOutcome LoginProcess(database::StoreHandle&, const services::Connectivity&, const std::string&,
                            const std::string&) override {
    LoginOutcome out;
    out.message = kLoginNotBuilt;
    out.err = Error(kLoginNotBuilt);
    return out;
  }
};

class NoLanServer final : public LanServer {
 public:
  bool Running() override { return running_.load(); }
  void MarkRunning() override { running_.store(true); }
  void StartWebSocketServer(SendEventFn send) override {
    running_.store(false);
    if (send) send(std::string(kEventServerUpdate), ValueMap{{"action", "E041"}, {"status", "0"}, {"error", kLanServerNotBuilt}});
  }
  void NotifyCaptainsOfLogoutUpdate() override {}
  void NotifyCaptainsOfTableUpdate() override {}
  void StopWebSocketServer(std::chrono::steady_clock::time_point) override { running_.store(false); }

 private:
  std::atomic<bool> running_{false};
};

}  // namespace

std::shared_ptr<LoginWorkflow> UnbuiltLoginWorkflow() { return std::make_shared<NoLogin>(); }
std::shared_ptr<LanServer> UnbuiltLanServer() { return std::make_shared<NoLanServer>(); }

}  // namespace qd::app
