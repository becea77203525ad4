// The registry of connected companion apps, and the server-side closing of
// their connections.
//
// One process-wide ConnectionManager (Connections()) holds every client that
// has connected successfully, by session id, by user and by product. A
// client is in all three maps or in none, under the same session id; inner
// maps are dropped when their last client leaves.
//
// Thread-safety: every member may be called from any task. Add and Remove
// take the lock exclusively, the readers share it; no store access, network
// write or page event happens while it is held (a broadcast copies the
// clients, releases the lock, then queues).
#pragma once

#include <cstdint>
#include <map>
#include <shared_mutex>
#include <string>
#include <vector>

#include "backend/core/error.h"
#include "backend/server/client.h"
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

  ClientPtr GetClient(int64_t sessionID) const;
  // The session ids of every registered client, in ascending order.
  std::vector<int64_t> SessionIDs() const;
  // The clients of one product (a copy).
  std::vector<ClientPtr> ClientsOfProduct(int64_t productID) const;
  size_t Size() const;

  // Encodes the message once and queues the same bytes to every client of
  // the product, never waiting; a client whose queue is full misses it.
  void SendToProduct(int64_t productID, const OutgoingMessage& message) const;

 private:
  // Takes the client out of the maps (under the lock); nullptr if none.
  ClientPtr Take(int64_t sessionID);
  // Take, under the lock, and the log line; the client taken.
  ClientPtr Unregistered(int64_t sessionID);

  mutable std::shared_mutex mu_;
  std::map<int64_t, ClientPtr> bySession_;
  std::map<int64_t, std::map<int64_t, ClientPtr>> byUser_;
  std::map<int64_t, std::map<int64_t, ClientPtr>> byProduct_;
};

// The process-wide registry; created empty, never replaced.
ConnectionManager& Connections();

// Closes one session from the server side: the reply "8" and a close frame
// (1000, "Manual server-side close"), unregistering, deleting its
// captain_master row, closing the connection. Error "client with session ID
// %d not found" when it is not registered (its row, if any, stays).
Status CloseClientConnection(int64_t sessionID);

// Closes the session of the user's first captain_master row; no row is no
// error (logged).
Status CloseClientConnectionByUserID(int64_t userID);

// Closes every registered connection, one after the other.
void CloseAllClientConnections();

}  // namespace qd::server
