// The limits and options of one LAN server, fixed when the server object is
// made (LanServer, lan_server.h) and read by its listener, its connections
// and its dispatcher.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "backend/controllers/after_commit.h"
#include "backend/services/rawprint/spooler.h"

namespace qd::server {

struct ServerSettings {
  // Values of the `Origin` header that may open a connection, compared
  // exactly. A handshake without `Origin` is always accepted.
  std::vector<std::string> AllowedOrigins{};
  std::chrono::milliseconds PingInterval{22500};
  // Limit of one frame write; a write still not done then closes the
  // connection.
  std::chrono::milliseconds WriteDeadline{10000};
  // How long a task outside the connection waits for a write it asked for.
  std::chrono::milliseconds WriteWatchdog{11000};
  // How long a stop without a deadline of its caller may take in all.
  std::chrono::milliseconds StopWait{10000};
  // How long a connection may take to send its HTTP request and upgrade.
  std::chrono::milliseconds UpgradeDeadline{15000};
  // After a push of one kind that follows the apps' writes, how long the
  // next of that kind is held back (follow_up_pushes.h).
  std::chrono::milliseconds FollowUpPushWindow{100};
  // How many connections may be open at a time.
  size_t MaxConnections = 512;
  // The pool for slow steps (a back office's answer, a printer): its
  // threads, and the steps that may wait for one; one more is refused.
  size_t SlowThreads = 16;
  size_t SlowQueue = 1024;
  // The log has every request's and reply's body, not only its action, ids
  // and size. Off unless this is set or QD_LAN_LOG_BODIES=1 is in the
  // environment when the server object is made: the bodies carry customers'
  // names, mobiles and GST numbers.
  bool LogBodies = false;
  // What the prints that follow the apps' writes go through (when the
  // server makes its own runner).
  std::shared_ptr<rawprint::Spooler> Spooler = rawprint::NewCupsSpooler();
  // The runner of what follows the apps' writes: the store's one, shared
  // with the counter (main's), so that a KOT saved at the counter and edited
  // from an app keeps one order between its tickets; its owner waits for it
  // at the end. None: the server makes one of its own on Spooler, raising
  // its print failures through the events callback of Start, and waits for
  // it when it stops.
  std::shared_ptr<controllers::FollowUpRunner> FollowUps = nullptr;
};

}  // namespace qd::server
