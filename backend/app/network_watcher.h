// The network watcher and the route test.
//
// The watcher is one background task: every interval (10 s in production)
// it does nothing until a user has logged in (`loggedIn`); then it probes the
// internet, keeps Hasnet, ModeStatus and the two alert flags, and raises
// netLost, netRestored and netStatus through the live App (dropped while
// there is none). It never brings the app back to mode 0: going online again
// is the user's choice (UpdateAppMode).
//
// Thread-safety: the flags are atomics shared with the page calls; RunCycle
// may run beside page calls that write the same values. Start and Stop from
// one thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace qd::app {

// Set by a successful QorvelLogin, cleared when a login attempt starts.
extern std::atomic<bool> loggedIn;
// netRestored was raised since the internet came back.
extern std::atomic<bool> netRestoredAlerted;

// True when the system has a route towards the outbound address of the
// connectivity settings (a UDP socket is connected; nothing is sent). Says
// nothing about whether the internet answers.
bool isNetworkConnected();

class NetworkWatcher {
 public:
  explicit NetworkWatcher(std::chrono::milliseconds interval = std::chrono::seconds(10));
  ~NetworkWatcher();  // stops the task
  NetworkWatcher(const NetworkWatcher&) = delete;
  NetworkWatcher& operator=(const NetworkWatcher&) = delete;

  void Start();
  void Stop();

  // One cycle after its sleep: nothing before a login, else probe, update
  // the state and raise the events.
  static void RunCycle();

 private:
  void Loop();

  std::chrono::milliseconds interval_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace qd::app
