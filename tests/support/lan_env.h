// What a test or benchmark of the LAN server sets up: the server on an
// ephemeral loopback port (its connectivity state from LoopbackRoute), and a
// stand-in connect (action 1) that keeps to the real one's contract (a
// captain_master row, the connection's session, user and product set, the
// reply "1" with "sid").
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

#include "backend/config/app_config.h"
#include "backend/server/dispatcher.h"
#include "backend/server/lan_server.h"
#include "backend/services/connectivity.h"
#include "tests/support/loopback_net.h"

namespace qd::test {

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
