// The connect of the companion apps (action 1): the product and user checks,
// the app-version answer, the user's session row, and the full or short
// answer.
//
// Refusals answer "0" with one fixed text and leave the connection's client
// unchanged. A success fills the client's SessionID, UserID and ProductID;
// the dispatcher then registers it (and ends a session the connection held
// before, dispatcher.h).
//
// The session step (read the user's row, then create or refresh it) is one
// step per user: the dispatcher runs the connects of one user one at a time
// (with the ends of that user's sessions, registry.h), so two at once never
// both find no row and create two. Connects of different users run in
// parallel.
//
// The connect is unauthenticated as the apps speak it: a claimed user id and
// device id. The Origin check and the product gate of the server are its
// guards.
//
// Thread-safety: called from any number of connection tasks at once.
#pragma once

#include <cstdint>

#include "backend/server/dispatcher.h"

namespace qd::server {

// `aa` of a staff user: which companion apps the user may use; any other
// value allows both.
enum UserAppAccess : int64_t {
  AppAccessCaptainOnly = 1,  // the waiter app only
  AppAccessKitchenOnly = 2,  // the kitchen display only
};

// Reads "pid", "ui", "imei", "di" and "v" of the request. Success: "1" with
// ss true and the full answer {"as", "bd", "fl": 1, "kit_cat", "menu",
// "sections", "tables", "v"} for a new session or a device back after
// models::kCaptainSessionFresh or more, otherwise "1" with ss false and the
// short answer {"as" without "uqr", "fl": 0}.
OutgoingMessage handleAction1Connect(const ActionRequest& r);

}  // namespace qd::server
