#include "backend/app/network_watcher.h"

#include "backend/app/app.h"
#include "backend/core/log.h"
#include "backend/services/connectivity.h"

namespace qd::app {

std::atomic<bool> loggedIn{false};
std::atomic<bool> netRestoredAlerted{false};

bool isNetworkConnected() { return services::GetOutboundIP().ok(); }

namespace {

void Raise(std::string_view event, const Value& payload) {
  App* app = CurrentApp();
  if (app == nullptr) {
    log::Write("Desk context not initialized");
    return;
  }
  app->SendToFrontend(event, payload);
}

}  // namespace

void NetworkWatcher::RunCycle() {
  if (!loggedIn.load()) return;
  const bool up = services::IsInternetAvailable();
  services::Hasnet.store(up);
  if (up) {
    services::netLostAlerted.store(false);
    int64_t offline = services::kModeOffline;
    if (services::ModeStatus.compare_exchange_strong(offline, services::kModeInternetBack) &&
        !netRestoredAlerted.exchange(true)) {
      Raise(kEventNetRestored, nullptr);
    }
    return;
  }
  netRestoredAlerted.store(false);
  const int64_t was = services::ModeStatus.exchange(services::kModeOffline);
  if (was != services::kModeOnline) {
    Raise(kEventNetStatus, ValueMap{{"app_mode", 2}});
    return;
  }
  if (!services::netLostAlerted.exchange(true)) Raise(kEventNetLost, nullptr);
  console::Print("Network: Internet connection lost\n");
}

NetworkWatcher::NetworkWatcher(std::chrono::milliseconds interval) : interval_(interval) {}

NetworkWatcher::~NetworkWatcher() { Stop(); }

void NetworkWatcher::Start() {
  std::lock_guard<std::mutex> lock(mu_);
  if (thread_.joinable()) return;
  stop_ = false;
  thread_ = std::thread([this] { Loop(); });
}

void NetworkWatcher::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void NetworkWatcher::Loop() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!wake_.wait_for(lock, interval_, [&] { return stop_; })) {
    lock.unlock();
    RunCycle();
    lock.lock();
  }
}

}  // namespace qd::app
