// The network watcher.
//
// The watcher is one background task: every interval (10 s in production)
// it does nothing until a user has logged in (the session's `loggedIn`);
// then it probes the internet, keeps Hasnet, ModeStatus and the two alert
// flags of its connectivity state (App's), and raises netLost, netRestored and netStatus through the
// SendEventFn it was given (App's page events: dropped, with their log
// line, while no window is attached). It never brings the app back to mode
// 0: going online again is the user's choice (UpdateAppMode).
//
// Thread-safety: the flags are atomics shared with the page calls; RunCycle
// may run beside page calls that write the same values. Start and Stop from
// one thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "backend/app/app_context.h"
#include "backend/app/events.h"
#include "backend/services/connectivity.h"

namespace qd::app {

class NetworkWatcher {
 public:
  NetworkWatcher(std::shared_ptr<SessionFlags> session, std::shared_ptr<services::Connectivity> net,
                 std::shared_ptr<Env> env, SendEventFn send,
                 std::chrono::milliseconds interval = std::chrono::seconds(10));
  // The watcher of an App's context, raising its events as page events.
  explicit NetworkWatcher(const AppContext& ctx, std::chrono::milliseconds interval = std::chrono::seconds(10));
  ~NetworkWatcher();  // stops the task
  NetworkWatcher(const NetworkWatcher&) = delete;
  NetworkWatcher& operator=(const NetworkWatcher&) = delete;

  void Start();
  void Stop();

  // One cycle after its sleep: nothing before a login, else probe, update
  // the state and raise the events.
  void RunCycle();

 private:
  void Loop();

  std::shared_ptr<SessionFlags> session_;
  std::shared_ptr<services::Connectivity> net_;
  std::shared_ptr<Env> env_;
  SendEventFn send_;
  std::chrono::milliseconds interval_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace qd::app
