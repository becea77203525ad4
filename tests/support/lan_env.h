// What a test or benchmark of the LAN server sets up: the server on an
// ephemeral loopback port (its connectivity state from LoopbackRoute), the
// runner of its follow-ups on a recording spooler, and a
// stand-in connect (action 1) that keeps to the real one's contract (a
// captain_master row, the connection's session, user and product set, the
// reply "1" with "sid").
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include "backend/config/app_config.h"
#include "backend/controllers/after_commit.h"
#include "backend/server/dispatcher.h"
#include "backend/server/lan_server.h"
#include "backend/services/connectivity.h"
#include "tests/support/loopback_net.h"
#include "tests/support/recording_spooler.h"

namespace qd::test {

// The store's runner of what follows the orders' commits, as main makes it
// beside the store for the counter and the LAN server: printing through
// `spooler` (recorded unless a test gives one), raising its page events
// through `emit`.
inline std::shared_ptr<controllers::FollowUpRunner> TestRunner(
    controllers::EventFn emit, std::shared_ptr<rawprint::Spooler> spooler = std::make_shared<RecordingSpooler>()) {
  return std::make_shared<controllers::FollowUpRunner>(
      "the test's counter and LAN server", controllers::FollowUpRunner::Options{.Spooler = std::move(spooler)},
      std::move(emit));
}

// Port 0: the system picks one.
inline void UseLoopbackLanServer() {
  auto app = config::AppConfigInstance.Get();
  app.Port = 0;
  config::AppConfigInstance.Set(app);
}

// The server's port once its listener is bound; 0 when it is not within 5 s.
inline uint16_t WaitForListeningPort(const server::LanServer& lan) {
  for (int i = 0; i < 500 && lan.Port() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return lan.Port();
}

inline server::OutgoingMessage StandInConnect(const server::ActionRequest& r) {
  using server::Reply;
  if (r.msg.Pid != server::kProductCaptain && r.msg.Pid != server::kProductKitchen) {
    return Reply("0", Value("Unauthorized Device access."), false);
  }
  auto ins = r.db.Exec(
      "INSERT INTO captain_master (user_id, pid, last_login, last_sync, imei, device_info) VALUES (?, ?, ?, ?, ?, ?)",
      {Value(r.msg.Ui), Value(r.msg.Pid), Value(r.time), Value(r.time), Value(r.msg.Imei), Value(r.msg.Di)});
  if (!ins.ok()) return Reply("0", Value("Server error creating new session."), false);
  r.client->SessionID = ins->LastInsertId;
  r.client->UserID = r.msg.Ui;
  r.client->ProductID = r.msg.Pid;
  return Reply("1", Value(ValueMap{{"fl", Value(1)}, {"sid", Value(ins->LastInsertId)}}), true);
}

}  // namespace qd::test
