// The single-instance lock of the window: an abstract Unix socket named
// after the program's fixed identifier and the user id. The first launch
// binds it and listens; a later launch finds it taken, sends one line
// ("raise") and ends, and the running instance brings its window to the
// front. The kernel releases the name when the process ends, however it
// ends, so a crash never leaves a stale lock.
//
// Thread-safety: one owner thread.
#pragma once

#include <functional>
#include <string>

namespace qd::shell {

inline constexpr const char* kInstanceId = "74777d72-9d46-4acd-acd4-16e98ecf04e3";

class InstanceLock {
 public:
  // `name` defaults to the program's identifier; tests give their own.
  explicit InstanceLock(std::string name = kInstanceId);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // True when this process now holds the lock. False when another instance
  // holds it: that instance has been asked to raise its window.
  bool Acquire();
  // The listening socket while the lock is held (for the main loop), else -1.
  int fd() const { return fd_; }
  // Accepts one waiting launch and answers whether it asked to raise.
  bool AcceptRaise();

 private:
  std::string name_;
  int fd_ = -1;
};

}  // namespace qd::shell
