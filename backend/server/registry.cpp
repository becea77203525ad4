#include "backend/server/registry.h"

#include <mutex>

#include "backend/core/log.h"
#include "backend/database/models/captain_sessions.h"
#include "backend/server/lan_server.h"
#include "backend/server/store.h"

namespace qd::server {
namespace {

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
      Erase(byUser_, old->second->UserID, sid);
      Erase(byProduct_, old->second->ProductID, sid);
    }
    bySession_[sid] = client;
    byUser_[uid][sid] = client;
    byProduct_[pid][sid] = client;
    total = bySession_.size();
  }
  log::Printf("Client registered. Session ID: {}, User ID: {}, Product ID: {}. Total clients: {}", sid, uid, pid,
              total);
}

ClientPtr ConnectionManager::Take(int64_t sessionID) {
  auto it = bySession_.find(sessionID);
  if (it == bySession_.end()) return nullptr;
  ClientPtr client = it->second;
  bySession_.erase(it);
  Erase(byUser_, client->UserID, sessionID);
  Erase(byProduct_, client->ProductID, sessionID);
  return client;
}

void ConnectionManager::Remove(int64_t sessionID) {
  if (ClientPtr client = Unregistered(sessionID)) client->CloseQueue();
}

void ConnectionManager::Unregister(int64_t sessionID) { (void)Unregistered(sessionID); }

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

ClientPtr ConnectionManager::GetClient(int64_t sessionID) const {
  std::shared_lock lock(mu_);
  auto it = bySession_.find(sessionID);
  return it == bySession_.end() ? nullptr : it->second;
}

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

void ConnectionManager::SendToProduct(int64_t productID, const OutgoingMessage& message) const {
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
  auto bytes = std::make_shared<const std::string>(std::move(*encoded));
  // Queueing never blocks, so a slow client holds up nobody.
  for (const auto& c : clients) c->Queue(bytes);
}

ConnectionManager& Connections() {
  static ConnectionManager* manager = new ConnectionManager();  // lives as long as the process
  return *manager;
}

Status CloseClientConnection(int64_t sessionID) {
  ClientPtr client = Connections().GetClient(sessionID);
  if (!client) return Error(fmt::format("client with session ID {} not found", sessionID));

  OutgoingMessage bye{.MsgID = "", .Pa = std::string(code::kLoggedOut), .Pv = Value(), .Ss = true, .Rat = 0};
  auto reply = EncodeMessage(bye);
  Status closed = client->CloseFromServer(reply.ok() ? *reply : std::string());
  if (!closed.ok()) {
    log::Printf("Error sending close message to client {} (Session {}): {}", client->RemoteAddress(), sessionID,
                closed.error().Text());
  }
  Connections().Remove(sessionID);
  auto db = CurrentStore();
  if (Status s = models::DeleteCaptainSession(*db, sessionID); !s.ok()) {
    log::Printf("Failed to delete DB session {} for disconnected user {}: {}", sessionID, client->UserID.load(),
                s.error().Text());
  }
  client->CloseNetwork();
  return Ok();
}

Status CloseClientConnectionByUserID(int64_t userID) {
  auto db = CurrentStore();
  auto sid = models::FirstSessionOfUser(*db, userID);
  if (sid.ok()) return CloseClientConnection(*sid);
  if (IsNoRows(sid.error())) {
    log::Printf("INFO: UserID {} not found in captain_master, no WebSocket connection to close.", userID);
    return Ok();
  }
  return Error::Wrap(fmt::format("failed to query session_id for UserID {} from captain_master", userID),
                     sid.error());
}

void CloseAllClientConnections() {
  log::Write("Attempting to gracefully close all WebSocket client connections.");
  for (int64_t id : Connections().SessionIDs()) {
    log::Printf("Closing connection for Session ID: {}", id);
    if (Status s = CloseClientConnection(id); !s.ok()) {
      log::Printf("Error closing client connection {}: {}", id, s.error().Text());
    }
  }
  log::Printf("All WebSocket client connections closure attempt complete. {}", socketServerRunning.load());
}

}  // namespace qd::server
