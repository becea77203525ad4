// The limits and options of one LAN server, fixed when the server object is
// made (LanServer, lan_server.h) and read by its listener, its connections
// and its dispatcher.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace qd::server {

struct ServerSettings {
  // Values of the `Origin` header that may open a connection, compared
  // exactly. A handshake without `Origin` is always accepted.
  std::vector<std::string> AllowedOrigins{};
  // How often an idle connection is pinged; one that leaves two pings in a
  // row unanswered is closed at the time of the third.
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
};

}  // namespace qd::server
