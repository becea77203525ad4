// The dashboards' start data: everything a dashboard needs after login in
// one answer (GetPOSInitData), the table list it redraws from (GetTables),
// the sections (GetSections) and the kitchen display switches
// (GetKDSSettings). None of them writes; the first three open the store at
// its configured path when no login has opened it yet.
//
// Thread-safety: page calls of these run at the same time as each other and
// as every other call; they only read.
#pragma once

#include "backend/app/app_context.h"
#include "backend/config/send_response.h"

namespace qd::app {

config::SendResponse GetPOSInitData(AppContext& ctx);
config::SendResponse GetTables(AppContext& ctx);
config::SendResponse GetSections(AppContext& ctx);
config::SendResponse GetKDSSettings(AppContext& ctx);

}  // namespace qd::app
