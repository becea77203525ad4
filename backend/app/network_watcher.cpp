/*
 * Keeps the shared connectivity state in step with a periodic probe. Start gives Loop its own
 * thread, which sleeps on the condition variable and runs one cycle after each full interval. Stop
 * sets the flag under the mutex, wakes the sleeper and joins.
 */
#include "backend/app/network_watcher.h"

#include "backend/core/log.h"
#include "backend/services/connectivity.h"

namespace qd::app {

NetworkWatcher::NetworkWatcher(std::shared_ptr<SessionFlags> session, std::shared_ptr<services::Connectivity> net,
                               std::shared_ptr<Env> env, SendEventFn send, std::chrono::milliseconds interval)
    : session_(std::move(session)),
      net_(std::move(net)),
      env_(std::move(env)),
      send_(std::move(send)),
      interval_(interval) {}

NetworkWatcher::NetworkWatcher(const AppContext& ctx, std::chrono::milliseconds interval)
    : NetworkWatcher(ctx.session, ctx.net, ctx.env,
                     [events = ctx.events](const std::string& event, const Value& payload) { events->Emit(event, payload); },
                     interval) {}

void NetworkWatcher::RunCycle() {
  if (!session_->loggedIn.load()) return;
  const bool up = env_->InternetAvailable();
  services::Connectivity& net = *net_;
  net.Hasnet.store(up);
  if (up) {
    net.netLostAlerted.store(false);
    int64_t offline = services::kModeOffline;
    // Only the offline mode moves to internet-back, so an online counter is left alone. The flag,
    // cleared by a failed probe, lets one netRestored out per outage.
    if (net.ModeStatus.compare_exchange_strong(offline, services::kModeInternetBack) &&
        !net.netRestoredAlerted.exchange(true)) {
      send_(std::string(kEventNetRestored), nullptr);
    }
    return;
  }
  net.netRestoredAlerted.store(false);
  const int64_t was = net.ModeStatus.exchange(services::kModeOffline);
  // The exchange returned the mode before this probe: online means a fresh loss and raises
  // netLost, while a later failed probe finds offline and sends only netStatus.
  if (was != services::kModeOnline) {
    send_(std::string(kEventNetStatus), ValueMap{{"app_mode", 2}});
    return;
  }
  if (!net.netLostAlerted.exchange(true)) send_(std::string(kEventNetLost), nullptr);
  console::Print("Network: Internet connection lost\n");
}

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
    // The mutex is free during the probe, so Stop can set the flag meanwhile; its join still waits
    // for the cycle to finish.
    lock.unlock();
    RunCycle();
    lock.lock();
  }
}

}  // namespace qd::app
