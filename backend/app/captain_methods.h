// The captain device screens: the staff users with the connection state of
// their waiter app, one user's pairing details (which also starts the LAN
// server the app is to connect to), the server-side disconnection of a
// user's app, and a fresh download of the staff users.
//
// The pairing details carry the Wi-Fi key; nothing here logs them. The
// users are replaced in one transaction, and only after the back office
// answered them: a refused or failed pull leaves every waiter's login in
// place. Safe from any number of page-call tasks.
#pragma once

#include <cstdint>

#include "backend/app/app_context.h"
#include "backend/config/send_response.h"

namespace qd::app {

config::SendResponse GetCaptainList(AppContext& ctx);
config::SendResponse GetCaptainDetails(AppContext& ctx, int64_t user_id);
config::SendResponse DisconnectCaptain(AppContext& ctx, int64_t user_id);
config::SendResponse SyncCaptain(AppContext& ctx);

}  // namespace qd::app
