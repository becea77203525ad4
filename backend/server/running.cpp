#include "backend/server/lan_server.h"

namespace qd::server {

// Apart from the listener, so that the registry and the dispatcher build
// without the network layer (the request fuzzer links only those).
std::atomic<bool> socketServerRunning{false};
Synchronized<ServerSettings> ServerSettingsInstance;

}  // namespace qd::server
