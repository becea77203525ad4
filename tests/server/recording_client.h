// A stand-in connection that keeps what is queued for it, for tests that
// drive the dispatcher or the registry without sockets.
#pragma once

#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "backend/server/client.h"

namespace qd::server::test {

class RecordingClient : public Client {
 public:
  const std::string& RemoteAddress() const override { return address_; }
  bool Queue(std::shared_ptr<const std::string> message) override {
    std::lock_guard lock(mu_);
    queued_.push_back(*message);
    return true;
  }
  void CloseQueue() override {}
  std::shared_future<Status> StartServerClose(std::string) override {
    std::promise<Status> p;
    p.set_value(Ok());
    return p.get_future().share();
  }
  void CloseNetwork() override {}
  std::vector<std::string> Queued() {
    std::lock_guard lock(mu_);
    return queued_;
  }

 private:
  std::string address_ = "127.0.0.1:40000";
  std::mutex mu_;
  std::vector<std::string> queued_;
};

}  // namespace qd::server::test
