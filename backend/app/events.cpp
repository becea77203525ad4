/*
 * Turns each payload into JSON text and hands it to the window context, or logs and drops the
 * event when there is none.
 */
#include "backend/app/events.h"

#include "backend/core/json.h"
#include "backend/core/log.h"

namespace qd::app {

void EmitThrough(WindowContext* ctx, std::string_view event, const Value& payload) {
  if (ctx == nullptr) {
    log::Write("Desk context not initialized");
    return;
  }
  ctx->Emit(std::string(event), json::Dump(payload));
}

void EventBus::Emit(std::string_view event, const Value& payload) const {
  // This copy keeps the context alive through the call, even when Detach runs meanwhile.
  std::shared_ptr<WindowContext> sink = sink_.Get();
  EmitThrough(sink.get(), event, payload);
}

}  // namespace qd::app
