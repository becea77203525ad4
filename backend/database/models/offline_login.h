// The offline login: when the back office cannot be reached, a user name and
// password are checked against the local credential list
// (helpers/credentials.h), the session is restored from the restaurant's
// saved login reply (helpers/saved_login.h), the restaurant's store is opened
// and the same kind of session map as the online login's is returned.
//
// The offline login never runs under another user's identity or token: when
// the saved reply belongs to another user (its `user_name`) or another
// restaurant (its `resto_id`) than the matched credential entry, the login is
// refused before any value of the saved reply becomes a session value.
//
// Session values (config/session.h) set on the way stay set after a later
// failure and are overwritten by the next login. Safe to call from any
// thread; two logins at once race only in which session ends up current.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "backend/core/error.h"
#include "backend/core/value.h"
#include "backend/database/store_handle.h"
#include "backend/helpers/credentials.h"

namespace qd::models {

// The outcome, as the login workflow answers the page with it.
struct OfflineLoginResult {
  int64_t Code = 0;          // 1 success, 0 failure
  ValueMap Session;          // the session map; empty on failure
  std::string Message;       // for the page
  std::optional<Error> Err;  // set on most failures (not for wrong credentials)
};

// Runs the whole offline login, in this order, stopping at the first failure:
//  1. the credential check (its messages: "Local credential file not found.",
//     "Failed to open local credential file: ...", "Failed to read local
//     credential file: ...", "Credentials not found or not valid in local
//     file." without Err);
//  2. the entry's restaurant id ("Invalid Resto ID format in local file:
//     ..."); RestoID and UserName from the entry;
//  3. the restaurant's data directories ("Failed to create data directory:
//     ...", Err "failed to create data directory: ...");
//  4. the saved reply ("Error getting saved Login Response: ..."; a token
//     that cannot be unprotected fails here);
//  5. its keys, in the order resto_type, is_day_close, oms_date (only when
//     is_day_close is not 0; otherwise OmsDate is today's date in India),
//     user_name, resto_id, pos_id, token, lisn, tat: "key 'K' not found in
//     login response" (message and Err; `lisn` and `tat` may be missing:
//     no serial from the reply, no turnaround limit), "Invalid type for 'K': expected float64, got T" / "expected string,
//     got T" (Err "type error");
//  6. the owner of the saved reply: "Saved login data belongs to another
//     user. Please log in online." (Err "saved login reply belongs to
//     another user or restaurant");
//  7. the session values RestoType, IsDayClose, OmsDate, UserName, RestoID,
//     POSID, APIToken, TATMinutes;
//  8. the store at the restaurant's path, opened into `store` (Err "failed
//     to initialize database: ...", message
//     LoginFailureMessage(kStoreNotOpened, ...)),
//     then LatestLisn as every login seeds it (login_serial.h);
//  9. the pending counts: a count that cannot be read fails the login (a
//     damaged store; message LoginFailureMessage(kStoreNeedsSupport, ...),
//     Err the count's error), so that no screen works on it as if no order
//     were left.
// Success: Code 1, Message "Local credentials valid and login data loaded.",
// Session with resto_id, resto_type, oms_date, user_name, is_day_close,
// login_time (local time, RFC 3339 with the fraction of the second), pos_id, api_token, pending_invoices
// (billed, payment open) and pending_tables (running invoices).
// `cost` is that of the verifier a plain entry is rewritten to.
OfflineLoginResult CheckLocalCredentials(database::StoreHandle& store, std::string_view userName,
                                         std::string_view password,
                                         const helpers::PasswordHashCost& cost = helpers::InteractivePasswordHashCost());

// What a login (the online one too) tells the cashier when a step on this
// computer fails it: "the disk is full" when the store could not grow, else
// "WHAT: CAUSE".
std::string LoginFailureMessage(std::string_view what, const Error& cause);
inline constexpr std::string_view kStoreNotOpened = "the store could not be opened";
inline constexpr std::string_view kStoreNeedsSupport = "the store needs support (nothing in it was changed)";

}  // namespace qd::models
