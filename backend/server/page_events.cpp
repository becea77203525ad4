/*
 * Moves the payload map into one Value for the page callback.
 */
#include "backend/server/page_events.h"

namespace qd::server {

void EmitServerUpdate(const SendEventFn& emit, ValueMap payload) {
  if (emit) emit(kServerUpdateEvent, Value(std::move(payload)));
}

}  // namespace qd::server
