#include "backend/server/dispatcher.h"

namespace qd::server {

// Every action the server answers, by number; the keep-alive (90) is the
// dispatcher's own. An action missing here is answered as unknown.
ActionTable DefaultActions() {
  ActionTable table;
  return table;
}

}  // namespace qd::server
