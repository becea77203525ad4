/*
 * Answers a companion app's connect. The checks run from the product over the user and the user's
 * app access to the app version, and only then does SessionStep touch the user's session row, so a
 * request turned away earlier leaves no new row behind. The flag that SessionStep returns decides
 * between the full answer, built by FullAnswer from the database, and the short one with the
 * settings alone. Both helpers return either their result or a refusal, which the handler passes
 * straight on. The client's ids are written last.
 */
#include "backend/server/connect_actions.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "backend/config/session.h"
#include "backend/core/log.h"
#include "backend/core/record.h"
#include "backend/database/models/captain_sessions.h"
#include "backend/database/models/captain_versions.h"
#include "backend/database/models/invoice_lifecycle.h"
#include "backend/database/models/kitchen_items.h"
#include "backend/database/models/master_data.h"
#include "backend/database/models/users.h"
#include "backend/server/waiter_snapshots.h"
#include "backend/utils/image_base64.h"

namespace qd::server {
namespace {

constexpr std::string_view kNoUser = "The User ID doesn't exist in the users master table.";

// A refusal the log marks as a warning.
OutgoingMessage Warn(std::string_view text) {
  log::Printf("WARNING INFO: {}", text);
  return Refused(text);
}

// A list as the apps get it: null when empty.
template <class T>
Value ListOrNull(const std::vector<T>& items) {
  return Value::Json(record::EncodeJson(items));
}

// Full selects the answer: true sends the menu, the tables and the rest, false the settings alone.
// A new row sets it to true; a returning device gets the value the status check gave.
struct Session {
  int64_t ID = 0;
  bool Full = true;
};

// The user's session row found or made, or the refusal.
std::variant<Session, OutgoingMessage> SessionStep(const ActionRequest& r) {
  const IncomingMessage& m = r.msg;
  auto status = models::CheckCaptainConnectionStatus(r.db, m.Ui, m.Imei);
  if (!status.ok()) {
    log::Printf("Error checking captain connection status: {}", status.error().Text());
    return Refused("Server error during connection check.");
  }
  switch (status->State) {
    case models::CaptainConnectionState::None: {
      auto id = models::InsertCaptainSession(r.db, m.Ui, m.Pid, m.Imei, m.Di, r.time);
      if (!id.ok()) {
        log::Printf("Failed to insert new session for user {}: {}", m.Ui, id.error().Text());
        return Refused("Server error creating new session.");
      }
      // An id of 0 is refused because 0 on the client means not connected: Dispatch would then
      // turn down every later action of this app.
      if (*id == 0) {
        log::Printf("Failed to retrieve last insert id for user {}: {}", m.Ui, "no id returned");
        return Refused("Server error retrieving new session ID.");
      }
      log::Printf("User {} connected for the first time (IMEI: {}). New session Id {} created.", m.Ui, m.Imei, *id);
      return Session{*id, true};
    }
    case models::CaptainConnectionState::SameDevice: {
      const int64_t sid = status->SessionID;
      if (Status s = models::RefreshCaptainSession(r.db, sid, r.time, m.Di); !s.ok()) {
        log::Printf("Failed to update last_sync/device_info for existing session {}: {}", sid, s.error().Text());
        return Refused("Server error updating existing session.");
      }
      log::Printf("User {} re-connected from same device (IMEI: {}). Session {} updated.", m.Ui, m.Imei, sid);
      // The row keeps its id, so a device that connects again on the same connection, say with
      // session 7, has 7 before and after, and the dispatcher ends nothing.
      return Session{sid, status->Full};
    }
    case models::CaptainConnectionState::OtherDevice:
      break;
  }
  log::Printf("User {} already connected from a different device (IMEI: {}). Blocking new login from {}.", m.Ui,
              status->Imei, m.Imei);
  return Refused("User already connected from another device. Please disconnect it first or contact admin.");
}

// The payment QR image as a data URI, or "" when there is none to send.
std::string PaymentQr() {
  const std::string path = config::UPIQRCIMGPath;
  if (path.empty()) {
    log::Write("UPI QR Code image path is not configured.");
    return "";
  }
  auto uri = utils::ImageToBase64(path, true);
  if (!uri.ok()) {
    log::Printf("Error converting UPI QR code image to Base64: {} {}", path, uri.error().Text());
    return "";
  }
  return *uri;
}

// The waiter app's billing data for a user who may bill from it.
Value BillingData(const ActionRequest& r) {
  // Starts from a default-constructed template, so that a failed read still sends an object with
  // the template's fields. A failure here or in the channel list is logged and the connect goes
  // on.
  Value tmpl = Value::Json(record::ToJson(models::InvoiceTemplate{}));
  if (auto t = models::GetDefaultInvoiceTemplate(r.db); t.ok()) {
    tmpl = Value::Json(record::ToJson(*t));
  } else {
    log::Printf("Error fetching default invoice template for captain billing: {}", t.error().Text());
  }
  Value channels;
  database::Pool* pool = database::PoolOf(r.db);
  // PoolOf can give null; turning that into an error sends it down the same logged path as a
  // failed read instead of dereferencing it.
  auto list = pool ? models::GetRcptChannelsJSON(*pool) : Result<ValueList>(Error("sql: database is closed"));
  if (list.ok()) {
    channels = Value(std::move(*list));
  } else {
    log::Printf("Error fetching receipt channels for captain billing: {}", list.error().Text());
  }
  return Value(ValueMap{{"inv_tmp", std::move(tmpl)}, {"rcpt_channels", std::move(channels)}});
}

// The full answer's data of the product, or the refusal.
std::variant<ValueMap, OutgoingMessage> FullAnswer(const ActionRequest& r, const models::CaptainUser& user,
                                                   ValueMap settings) {
  // A failed read of categories, sections, tables or menu refuses the whole connect, unlike the
  // billing data and the QR image, whose failures are only logged.
  ValueMap pv{{"fl", Value(1)}};
  auto tablesFailed = [](const Error& e) {
    log::Printf("Error fetching tables from database: {}", e.Text());
    return Refused("Server error fetching tables.");
  };
  if (r.msg.Pid == kProductKitchen) {
    auto categories = FetchKitchenCategoryFromDB(r.db);
    if (!categories.ok()) {
      log::Printf("Error fetching Kitchen Category from database: {}", categories.error().Text());
      return Refused("Server error fetching kitchen categories.");
    }
    auto tables = models::GetTablesFromDB(r.db);
    if (!tables.ok()) return tablesFailed(tables.error());
    pv["kit_cat"] = ListOrNull(*categories);
    pv["tables"] = ListOrNull(*tables);
    // The parts meant for the other app are still sent, here as an empty list and an empty value,
    // so the answer has the same keys for both products.
    pv["sections"] = Value(ValueList{});
    pv["bd"] = Value();
  } else {
    auto sections = FetchSectionsFromDB(r.db);
    if (!sections.ok()) {
      log::Printf("Error fetching sections from database: {}", sections.error().Text());
      return Refused("Server error fetching sections.");
    }
    auto tables = FetchTablesFromDB(r.db);
    if (!tables.ok()) return tablesFailed(tables.error());
    pv["sections"] = ListOrNull(*sections);
    pv["tables"] = ListOrNull(*tables);
    pv["kit_cat"] = Value(ValueList{});
    pv["bd"] = user.IsCdb == 1 ? BillingData(r) : Value();
  }
  auto menu = FetchMenuFromDB(r.db);
  if (!menu.ok()) {
    log::Printf("Error fetching menu from database: {}", menu.error().Text());
    return Refused("Server error fetching menu.");
  }
  log::Printf("Fetched menu items count: {}", menu->size());
  pv["menu"] = ListOrNull(*menu);
  settings["uqr"] = Value(PaymentQr());
  pv["as"] = Value(std::move(settings));
  return pv;
}

}  // namespace

OutgoingMessage handleAction1Connect(const ActionRequest& r) {
  const IncomingMessage& m = r.msg;
  if (m.Pid != kProductCaptain && m.Pid != kProductKitchen) return Warn("Unauthorized Device access.");

  database::Pool* pool = database::PoolOf(r.db);
  models::CaptainUser user;
  Status read = Ok();
  // The order matters: a null pool stops the chain before it is dereferenced, and read is assigned
  // only after CheckUserExists said yes. So read.ok() inside the branch means no pool or no such
  // user, and only a failed read has an error to log; the app gets the same text each time.
  if (!pool || !models::CheckUserExists(*pool, m.Ui) || !(read = models::GetUserById(*pool, m.Ui, user)).ok()) {
    if (read.ok()) {
      log::Printf("WARNING INFO: N{}", kNoUser);
    } else {
      log::Printf("WARNING INFO: N{} {}", kNoUser, read.error().Text());
    }
    return Refused(kNoUser);
  }
  // With Aa 2 a waiter app is refused here while a kitchen app passes both tests; with Aa 0
  // neither test matches and either app goes on.
  if (m.Pid == kProductCaptain && user.Aa == AppAccessKitchenOnly) {
    return Warn("The user does not have access of Captain App.");
  }
  if (m.Pid == kProductKitchen && user.Aa == AppAccessCaptainOnly) {
    return Warn("The user does not have access of Kitchen App.");
  }

  // The apps' own test builds carry these versions and skip the catalogue.
  models::VersionCheckResponse version;
  version.Message = "This versions available for this Testing.";
  if (m.V != "6.0.0.0" && m.V != "7.0.0.0") {
    // Only an error refuses. What the check says about the version is not judged here but passed
    // on as "v", and only in a full answer.
    auto checked = models::CheckCaptainVersion(r.db, m.V, m.Pid);
    if (!checked.ok()) {
      log::Printf("Error Captain App Version Check time: {}", checked.error().Text());
      return Refused("Server error Captain App Version.");
    }
    version = std::move(*checked);
  }

  auto step = SessionStep(r);
  if (auto* refusal = std::get_if<OutgoingMessage>(&step)) return std::move(*refusal);
  const Session session = std::get<Session>(step);

  const auto current = config::CurrentSession();
  ValueMap settings{{"is_cdb", Value(user.IsCdb)},
                    {"ri", Value(current->RestoID)},
                    {"rn", Value(current->RestoName)},
                    {"sid", Value(session.ID)},
                    {"tat", Value(current->TATMinutes)}};
  OutgoingMessage reply;
  if (session.Full) {
    auto full = FullAnswer(r, user, std::move(settings));
    if (auto* refusal = std::get_if<OutgoingMessage>(&full)) return std::move(*refusal);
    ValueMap pv = std::move(std::get<ValueMap>(full));
    pv["v"] = Value::Json(record::ToJson(version));
    reply = Reply("1", Value(std::move(pv)), true);
  } else {
    reply = Reply("1", Value(ValueMap{{"as", Value(std::move(settings))}, {"fl", Value(0)}}), false);
  }
  // Written only now that nothing can refuse any more, since an earlier write would let a refused
  // connect change the session the connection still holds. The dispatcher compares the id from
  // before the call with this one: on a move from session 7 to 9 it ends 7, then registers the
  // client.
  r.client->SessionID = session.ID;
  r.client->UserID = m.Ui;
  r.client->ProductID = m.Pid;
  return reply;
}

}  // namespace qd::server
