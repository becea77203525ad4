// The page-callable methods: each bound once, by name, from its function.
#pragma once

#include "backend/app/app_context.h"
#include "backend/app/bridge.h"

namespace qd::app {

// Binds every page method into `registry`; the methods that take the context
// get `ctx`, which must outlive the registry.
void BindPageMethods(BridgeRegistry& registry, AppContext& ctx);

}  // namespace qd::app
