// The login of a counter user: checked by the cloud back office when it can
// be reached, else against the credentials kept from earlier logins (the
// offline login, models/offline_login.h).
//
// An online login then sets up the restaurant's session: its data
// directories, the offline credential entry, the saved login reply, the
// store, the session row, the payment QR and logo images, the next invoice
// serial and the master data (master_download.h). The session values are
// gathered into one config::Session and published whole, once every value
// they hold is known and before the master-data pulls (which send its
// token); the download then adds the restaurant's name. A login that fails
// before the publish leaves the previous session values as they were.
//
// The password goes only into the login request (sent through the quiet
// form of the transport, so neither body is ever logged), the credential
// entry and the offline check; neither it nor the token is ever logged.
//
// One login at a time is the caller's rule (the login view); the function
// itself is safe from any task, and two logins at once race only in which
// session ends up current.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "backend/api/image_download.h"
#include "backend/core/error.h"
#include "backend/core/value.h"
#include "backend/database/store_handle.h"
#include "backend/helpers/credentials.h"
#include "backend/services/connectivity.h"
#include "backend/utils/device_id.h"

namespace qd::controllers {

// The session map answered to the login view, keyed:
//   resto_id (integer), resto_type (integer), oms_date (text), user_name
//   (text), is_day_close (integer), login_time (local time, RFC 3339 with
//   the fraction of the second and the zone offset), pos_id (integer),
//   api_token (text), pending_invoices (integer: billed, unpaid invoices left
//   in the store), pending_tables (integer: running invoices left in the
//   store), and resto_progress (integer 1, online logins only).
using LoginResult = ValueMap;

struct LoginOutcome {
  int64_t Status = 0;               // 1 logged in, 0 not
  std::optional<LoginResult> Data;  // on success only
  std::string Message;              // "Login successful", the offline login's, a refusal's
  std::optional<Error> Err;         // set on every failure but an offline refusal
};

// The limit of the whole login exchange with the back office, unless the
// caller gives another. A back office that accepts and never answers counts
// as a time-out, which leads to the offline login.
inline constexpr std::chrono::milliseconds kLoginRequestTimeout = std::chrono::seconds(30);

// The limit of a whole login, from the probe to the last master-data pull:
// well inside the minute in which a page call must answer, whatever the
// back office does. The pulls keep the HTTP limit they each have
// (services::kHTTPRequestTimeout, at once); the login request and the two
// images (at once) get what is left of the rest.
inline constexpr std::chrono::milliseconds kLoginLimit = std::chrono::seconds(45);

// What tunes a login; the defaults are production's, a test gives its own.
struct LoginOptions {
  // The login exchange with the back office.
  std::chrono::milliseconds RequestTimeout = kLoginRequestTimeout;
  // The download of the payment QR code and the logo (at once), within what
  // is left of the login's limit.
  std::chrono::milliseconds ImageTimeout = api::kImageDownloadTimeout;
  // The whole login, from the probe to the last master-data pull.
  std::chrono::milliseconds Limit = kLoginLimit;
  // Where the device id sent with the login is read.
  utils::DeviceSettings Device;
  // The cost of the verifier of the offline credential entry.
  helpers::PasswordHashCost HashCost = helpers::InteractivePasswordHashCost();
};

// Logs the user in, waiting at most `options.RequestTimeout` for the back
// office's answer to the login request and at most `options.Limit` for the
// whole login, and opens the restaurant's store into `store`. An image that
// cannot be downloaded in the time left keeps the previous session's file.
// Online when Hasnet of `net` is set or a probe finds the
// internet; the offline login answers instead when there is no internet,
// the request cannot be built, the transport fails, or the back office
// answers with a status other than 200 (a 4xx is logged as a warning naming
// it). When the failure was the back office not answering in time (or no
// time was left to ask it), an offline login that succeeds sets ModeStatus
// of `net` to offline with the internet up (kModeInternetBack) and answers
// the message "The back office did not answer in time: logged in offline
// with this counter's saved login."; one that fails answers "the back
// office did not answer in time, and the offline login failed: MESSAGE"
// with the error "request timed out: CAUSE" unless the offline login gave
// its own. Errors of the online path: "failed to read response body: CAUSE", "failed to unmarshal JSON response:
// CAUSE", "login failed with status: S, message: M" (Message = the reply's
// message), "invalid response format: REPLY" (no `data`), "invalid response
// format: false" (`data` no object, a required member missing or mistyped),
// "failed to create data directory: CAUSE", "failed to store credentials:
// CAUSE", "failed to save response body: CAUSE", "failed to initialize
// database: CAUSE", the count's own error ("error counting pending ...")
// when the orders left in the store cannot be counted (checked before
// anything is written to it), "failed to insert User Info data: CAUSE",
// "failed to update User Info UPI QR: CAUSE", "failed to update User Info
// Resto Logo: CAUSE", "one or more tasks failed during login process", "failed to import
// the master data: CAUSE".
//
// Message of a failure: the reply's message when the back office refused
// the login (a numeric status other than 1); "" for a failed pull; else what
// failed, for the page to show instead of its credentials text: "the disk
// is full" (whichever step found the store full), "the back office answered something that is not a login
// answer" (unreadable, cut short, too long, not JSON, without a numeric
// status or without its data), "the data folder could not be made: CAUSE",
// "the offline login could not be saved: CAUSE", "the login could not be
// saved: CAUSE" (the saved reply, or the key in the configuration folder
// that seals its token), "the store could not be opened: CAUSE", "the store
// could not be written: CAUSE", "the store needs support (nothing in it was
// changed): CAUSE" (the orders left in it cannot be counted), "the master
// data could not be stored: CAUSE".
LoginOutcome LoginProcess(database::StoreHandle& store, services::Connectivity& net, std::string_view user_name,
                          std::string_view password, const LoginOptions& options = {});

}  // namespace qd::controllers
