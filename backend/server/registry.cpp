/*
 * Keeps connected clients findable by session, by user and by product, and ends their sessions.
 * The three maps change together under one exclusive lock, while encoding, logging and closing a
 * queue happen outside it. Ending a session runs in a fixed order: release from the maps, delete
 * the stored row, raise the page event; only the caller whose release succeeds does the rest. A
 * close from the server ends the sessions first, then starts every close and waits for them
 * against one shared deadline.
 */
#include "backend/server/registry.h"

#include <mutex>

#include "backend/core/log.h"
#include "backend/database/models/captain_sessions.h"

namespace qd::server {
namespace {

// Uses find rather than operator[], so a missing key does not create an empty inner map. If key 6
// holds only session 5, erasing 5 drops key 6 as well.
void Erase(std::map<int64_t, std::map<int64_t, ClientPtr>>& index, int64_t key, int64_t sessionID) {
  auto it = index.find(key);
  if (it == index.end()) return;
  it->second.erase(sessionID);
  if (it->second.empty()) index.erase(it);
}

}  // namespace

void LogQueueFull(const Client& client) {
  log::Printf("Client {} ({}) send buffer is full, dropping message. Conn might be slow or broken.",
              client.SessionID.load(), client.RemoteAddress());
}

void ConnectionManager::Add(const ClientPtr& client) {
  const int64_t sid = client->SessionID, uid = client->UserID, pid = client->ProductID;
  size_t total;
  {
    std::unique_lock lock(mu_);
    // A client registered before under this id leaves the inner maps of its
    // own user and product.
    if (auto old = bySession_.find(sid); old != bySession_.end()) {
      // If session 5 moves from user 1 to user 2, byUser_ would otherwise keep the old client
      // under user 1 for good: Take follows only the client that bySession_ holds now.
      Erase(byUser_, old->second->UserID, sid);
      Erase(byProduct_, old->second->ProductID, sid);
    }
    bySession_[sid] = client;
    byUser_[uid][sid] = client;
    byProduct_[pid][sid] = client;
    // Counted under the lock so that the logged total belongs to this change; replacing a client
    // leaves it the same.
    total = bySession_.size();
  }
  log::Printf("Client registered. Session ID: {}, User ID: {}, Product ID: {}. Total clients: {}", sid, uid, pid,
              total);
}

// The caller must hold mu_ exclusively. The inner entries are found through the client's own
// UserID and ProductID, so these must still be the values it was added under.
ClientPtr ConnectionManager::Take(int64_t sessionID) {
  auto it = bySession_.find(sessionID);
  if (it == bySession_.end()) return nullptr;
  // This copy keeps the client alive after the erase, as its ids are still needed below.
  ClientPtr client = it->second;
  bySession_.erase(it);
  Erase(byUser_, client->UserID, sessionID);
  Erase(byProduct_, client->ProductID, sessionID);
  return client;
}

void ConnectionManager::Remove(int64_t sessionID) {
  // The queue is closed after Unregistered has let go of the lock; an unknown id yields nullptr
  // and ends here.
  if (ClientPtr client = Unregistered(sessionID)) client->CloseQueue();
}

void ConnectionManager::Unregister(int64_t sessionID) { (void)Unregistered(sessionID); }

bool ConnectionManager::Release(int64_t sessionID, const Client* holder, bool closeQueue) {
  ClientPtr client;
  size_t total;
  {
    std::unique_lock lock(mu_);
    auto it = bySession_.find(sessionID);
    // The holder check and the Take share one lock, so no Add can put another connection under the
    // id between them.
    if (it == bySession_.end() || it->second.get() != holder) return false;
    client = Take(sessionID);
    total = bySession_.size();
  }
  log::Printf("Client removed. Session ID: {}. Total clients: {}", sessionID, total);
  if (closeQueue) client->CloseQueue();
  return true;
}

void ConnectionManager::SetEvents(SendEventFn emit) {
  std::lock_guard lock(eventsMu_);
  events_ = std::move(emit);
}

SendEventFn ConnectionManager::Events() const {
  std::lock_guard lock(eventsMu_);
  // Returns a copy, so the callback runs without eventsMu_ held; a caller may therefore still use
  // the old callback just after SetEvents replaced it.
  return events_;
}

ClientPtr ConnectionManager::Unregistered(int64_t sessionID) {
  ClientPtr client;
  size_t total;
  {
    std::unique_lock lock(mu_);
    client = Take(sessionID);
    total = bySession_.size();
  }
  if (client) log::Printf("Client removed. Session ID: {}. Total clients: {}", sessionID, total);
  return client;
}

void ConnectionManager::Clear() {
  std::map<int64_t, ClientPtr> gone;
  {
    std::unique_lock lock(mu_);
    // The swap keeps a reference to each client, so clearing the other two maps destroys none of
    // them under the lock.
    gone.swap(bySession_);
    byUser_.clear();
    byProduct_.clear();
  }
  // `gone` is released here, outside the lock.
}

ClientPtr ConnectionManager::GetClient(int64_t sessionID) const {
  std::shared_lock lock(mu_);
  auto it = bySession_.find(sessionID);
  return it == bySession_.end() ? nullptr : it->second;
}

// A snapshot: a session may end before the caller looks its id up, so GetClient can then return
// nullptr.
std::vector<int64_t> ConnectionManager::SessionIDs() const {
  std::shared_lock lock(mu_);
  std::vector<int64_t> ids;
  ids.reserve(bySession_.size());
  for (const auto& [id, _] : bySession_) ids.push_back(id);
  return ids;
}

std::vector<ClientPtr> ConnectionManager::ClientsOfProduct(int64_t productID) const {
  std::shared_lock lock(mu_);
  std::vector<ClientPtr> out;
  // Only a shared lock is held, so the lookup must not insert, as operator[] would for an unknown
  // product.
  if (auto it = byProduct_.find(productID); it != byProduct_.end()) {
    out.reserve(it->second.size());
    for (const auto& [_, c] : it->second) out.push_back(c);
  }
  return out;
}

size_t ConnectionManager::Size() const {
  std::shared_lock lock(mu_);
  return bySession_.size();
}

void ConnectionManager::SendToProduct(int64_t productID, const OutgoingMessage& message, bool once) const {
  auto encoded = EncodeMessage(message);
  if (!encoded.ok()) {
    log::Printf("Error marshaling message for product {}: {}", productID, encoded.error().Text());
    return;
  }
  std::vector<ClientPtr> clients = ClientsOfProduct(productID);
  if (clients.empty()) {
    log::Printf("No clients connected for product ID {}.", productID);
    return;
  }
  log::Printf("Sending message to product {} ({} connections).", productID, clients.size());
  // The queues share this one immutable buffer, which lives until the last holder lets go of it.
  auto bytes = std::make_shared<const std::string>(std::move(*encoded));
  // Queueing never blocks, so a slow client holds up nobody.
  for (const auto& c : clients) {
    if (once) {
      c->QueueOnce(bytes);
    } else {
      c->Queue(bytes);
    }
  }
}

bool ConnectionManager::EndSession(const ClientPtr& holder, int64_t sid, int64_t uid, bool closeQueue,
                                   database::DBExecutor& db) {
  // Release decides who ends the session: when two callers race, one gets true and goes on to the
  // row and the event, the other stops here. Id 0 never reaches the registry.
  if (sid == 0 || !Release(sid, holder.get(), closeQueue)) {
    log::Printf("DEBUG: Session {} of client {} is held by another connection or has ended; it stays as it is.", sid,
                holder->RemoteAddress());
    return false;
  }
  // A failed delete does not stop the end: the client is already unregistered, so the event is
  // still raised and the result is true.
  if (Status s = models::DeleteCaptainSession(db, sid); !s.ok()) {
    log::Printf("Failed to delete DB session {} for disconnected user {}: {}", sid, uid, s.error().Text());
  }
  EmitServerUpdate(Events(), {{"action", Value("8")}, {"user_id", Value(std::to_string(uid))}});
  return true;
}

namespace {

using Clock = std::chrono::steady_clock;

// One close under way. It holds the client itself, since the registry has dropped it by the time
// the wait begins.
struct Closing {
  int64_t sid;
  ClientPtr client;
  std::shared_future<Status> done;
};

}  // namespace

// The sessions end without waiting for a connect of their users that may be
// running: a close from the server must keep its deadline, and a connection
// that took a session over meanwhile only has to connect again.
void ConnectionManager::CloseTogether(const std::vector<std::pair<int64_t, ClientPtr>>& clients,
                                      Clock::time_point deadline, database::DBExecutor& db) {
  OutgoingMessage bye{.MsgID = "", .Pa = std::string(code::kLoggedOut), .Pv = Value(), .Ss = true, .Rat = 0};
  auto reply = EncodeMessage(bye);
  std::vector<Closing> closing;
  closing.reserve(clients.size());
  // Each session ends before its close starts: once the app answers the
  // close, its own connection would end the session on its I/O thread, and
  // the caller (the counter's Disconnect) would answer before the session's
  // row is gone. The close itself closes the queue behind the reply.
  for (const auto& [sid, client] : clients) EndSession(client, sid, client->UserID, false, db);
  for (const auto& [sid, client] : clients) {
    // Should the encoding fail, the close still starts, with an empty text in place of the reply.
    closing.push_back({sid, client, client->StartServerClose(reply.ok() ? *reply : std::string())});
  }
  for (const Closing& c : closing) {
    Status closed = Ok();
    // The deadline is a point in time, not a span per client. If the first client uses it up, the
    // later waits return at once, yet a close that has finished by then still reports its own
    // result.
    if (c.done.wait_until(deadline) == std::future_status::timeout) {
      log::Printf("WriteMessage timeout for client {}, force closing connection", c.client->RemoteAddress());
      closed = Error("write timeout");
    } else {
      closed = c.done.get();
    }
    if (!closed.ok()) {
      log::Printf("Error sending close message to client {} (Session {}): {}", c.client->RemoteAddress(), c.sid,
                  closed.error().Text());
    }
    // Runs whether the close succeeded, failed or timed out, so no connection in the list stays
    // open.
    c.client->CloseNetwork();
  }
}

Status ConnectionManager::CloseClientConnection(int64_t sessionID, std::chrono::milliseconds watchdog,
                                                database::DBExecutor& db) {
  ClientPtr client = GetClient(sessionID);
  if (!client) return Error(fmt::format("client with session ID {} not found", sessionID));
  // The deadline is set before the session ends, so time spent deleting the row counts against the
  // watchdog. A timeout is only logged; the result is still Ok.
  CloseTogether({{sessionID, client}}, Clock::now() + watchdog, db);
  return Ok();
}

Status ConnectionManager::CloseClientConnectionByUserID(int64_t userID, std::chrono::milliseconds watchdog,
                                                        database::DBExecutor& db) {
  auto sid = models::FirstSessionOfUser(db, userID);
  // A row whose session is not registered here gives the "not found" error of
  // CloseClientConnection.
  if (sid.ok()) return CloseClientConnection(*sid, watchdog, db);
  if (IsNoRows(sid.error())) {
    log::Printf("INFO: UserID {} not found in captain_master, no WebSocket connection to close.", userID);
    return Ok();
  }
  return Error::Wrap(fmt::format("failed to query session_id for UserID {} from captain_master", userID),
                     sid.error());
}

void ConnectionManager::CloseAllClientConnections(Clock::time_point deadline, bool serverRunning,
                                                  database::DBExecutor& db) {
  log::Write("Attempting to gracefully close all WebSocket client connections.");
  std::vector<std::pair<int64_t, ClientPtr>> clients;
  // Works from the ids copied at this moment; a client registered later is not closed by this
  // call.
  for (int64_t id : SessionIDs()) {
    ClientPtr client = GetClient(id);
    if (!client) {
      // Gone since the ids were copied: its own connection ended it.
      log::Printf("Error closing client connection {}: client with session ID {} not found", id, id);
      continue;
    }
    log::Printf("Closing connection for Session ID: {}", id);
    clients.emplace_back(id, std::move(client));
  }
  if (!clients.empty()) CloseTogether(clients, deadline, db);
  log::Printf("All WebSocket client connections closure attempt complete. {}", serverRunning);
}

}  // namespace qd::server
