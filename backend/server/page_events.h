// How the LAN server raises page events.
//
// The server never talks to the pages itself: whoever starts it hands it a
// SendEventFn, and every event of the server goes through that one callback.
// The page bridge of the application passes its own event sender; tests pass
// a recorder. The server raises only `serverUpdate`, whose payload is a map of
// texts (ValueMap of strings) with at least "action".
//
// The callback is called from the server's tasks (start, listener and the
// connections' request tasks), possibly several at once, never while a lock
// of the server is held; it must be safe for that and must not block for
// long.
#pragma once

#include <functional>
#include <string>

#include "backend/core/value.h"

namespace qd::server {

using SendEventFn = std::function<void(const std::string& event, const Value& payload)>;

inline constexpr const char* kServerUpdateEvent = "serverUpdate";

// Raises `serverUpdate` with `payload` through `emit` (nothing when empty).
void EmitServerUpdate(const SendEventFn& emit, ValueMap payload);

}  // namespace qd::server
