// The registry of connected companion apps of one LAN server, and the
// server-side closing of their connections.
//
// Each server's state (server_state.h) owns one ConnectionManager, which
// holds every client that has connected successfully to that server, by
// session id, by user and by product. A client is in all three maps or in
// none, under the same session id; inner maps are dropped when their last
// client leaves. Two servers in one process have two registries: a client
// of one is never seen, pushed to or closed by the other.
//
// A session ends in one way wherever it ends (EndSession): the app's logout,
// a connect that moves its connection to another session, the end of its
// connection, a close from the server. Only the connection that holds the
// session in the registry ends it: when the same device has connected again
// on a new connection before its old one dropped, the new connection holds
// the session, and the old one's clean-up leaves it alone.
//
// Thread-safety: every member may be called from any task. Add and Remove
// take the lock exclusively, the readers share it; no store access, network
// write or page event happens while it is held (a broadcast copies the
// clients, releases the lock, then queues).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "backend/core/error.h"
#include "backend/database/db.h"
#include "backend/server/client.h"
#include "backend/server/page_events.h"
#include "backend/server/keyed_gate.h"
#include "backend/server/protocol.h"

namespace qd::server {

class ConnectionManager {
 public:
  // Registers the client under its SessionID, UserID and ProductID, replacing
  // a client registered before under the same session id (that one stays
  // connected but gets no more broadcasts).
  void Add(const ClientPtr& client);

  // Unregisters whichever client is held under the id and closes its queue
  // (its connection then ends). An unknown id changes nothing.
  void Remove(int64_t sessionID);
  // Unregisters without closing the queue: an app that logged out keeps its
  // connection and may connect again on it.
  void Unregister(int64_t sessionID);
  // Unregisters the client under the id only when it is `holder` (closing
  // its queue when `closeQueue`); whether it was.
  bool Release(int64_t sessionID, const Client* holder, bool closeQueue);

  // Forgets every client without a word to it (their connections are gone:
  // the end of the server object).
  void Clear();

  ClientPtr GetClient(int64_t sessionID) const;
  // The session ids of every registered client, in ascending order.
  std::vector<int64_t> SessionIDs() const;
  // The clients of one product (a copy).
  std::vector<ClientPtr> ClientsOfProduct(int64_t productID) const;
  size_t Size() const;

  // Encodes the message once and queues the same bytes to every client of
  // the product, never waiting; a client whose queue is full misses it.
  // With `once`, a client that has the same bytes waiting (queued with
  // `once`, not yet written) is not given them again (Client::QueueOnce).
  void SendToProduct(int64_t productID, const OutgoingMessage& message, bool once = false) const;

  // Where the page events of the server's sessions go: the running server's
  // callback (none while stopped).
  void SetEvents(SendEventFn emit);
  SendEventFn Events() const;

  // One change of a user's session at a time: a connect of the user, and the
  // end of a session of that user, enter the user's id here (with a
  // deadline).
  KeyedGate<int64_t>& UserSessionGate() { return userSessionGate_; }

  // Ends session `sessionID` of user `userID` when `holder` holds it here:
  // unregisters it (closing its queue when `closeQueue`), deletes the
  // session's captain_master row (a failure is logged as "Failed to delete
  // DB session %d for disconnected user %d: %v") and raises `serverUpdate`
  // {"action": "8", "user_id"} through Events(). Otherwise (another
  // connection holds it, or it has ended) nothing changes. Whether it ended
  // the session. The caller holds the user's turn in UserSessionGate when
  // another connection of the user may be connecting.
  bool EndSession(const ClientPtr& holder, int64_t sessionID, int64_t userID, bool closeQueue,
                  database::DBExecutor& db);

  // Closes one session from the server side: the session ends (EndSession:
  // unregistered, its row deleted from `db`, `serverUpdate` "8"), then the
  // reply "8" and a close frame (1000, "Manual server-side close"), and once
  // the closing handshake is done, or after `watchdog`, the connection
  // closes. Error "client with session ID %d not found" when it is not
  // registered (its row, if any, stays); the close frame's error is logged.
  Status CloseClientConnection(int64_t sessionID, std::chrono::milliseconds watchdog, database::DBExecutor& db);

  // Closes the session of the user's first captain_master row in `db`; no
  // row is no error (logged).
  Status CloseClientConnectionByUserID(int64_t userID, std::chrono::milliseconds watchdog, database::DBExecutor& db);

  // Closes every registered connection as CloseClientConnection does, all at
  // once: every close is started, then they are waited for together until
  // `deadline`; a close not done by then is cut (its connection closed at
  // once). So a stop with apps that never answer takes the deadline, not the
  // deadline once per app. `serverRunning`, the server's running flag, is
  // only logged.
  void CloseAllClientConnections(std::chrono::steady_clock::time_point deadline, bool serverRunning,
                                 database::DBExecutor& db);

 private:
  // Takes the client out of the maps (under the lock); nullptr if none.
  ClientPtr Take(int64_t sessionID);
  // Take, under the lock, and the log line; the client taken.
  ClientPtr Unregistered(int64_t sessionID);
  // Ends the sessions, starts the closes, waits for them until `deadline`
  // and closes the connections.
  void CloseTogether(const std::vector<std::pair<int64_t, ClientPtr>>& clients,
                     std::chrono::steady_clock::time_point deadline, database::DBExecutor& db);

  mutable std::shared_mutex mu_;
  std::map<int64_t, ClientPtr> bySession_;
  std::map<int64_t, std::map<int64_t, ClientPtr>> byUser_;
  std::map<int64_t, std::map<int64_t, ClientPtr>> byProduct_;

  mutable std::mutex eventsMu_;
  SendEventFn events_;

  KeyedGate<int64_t> userSessionGate_;
};

}  // namespace qd::server
