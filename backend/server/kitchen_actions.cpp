#include "backend/server/kitchen_actions.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "backend/controllers/after_commit.h"
#include "backend/core/log.h"
#include "backend/core/record.h"
#include "backend/core/strings.h"
#include "backend/database/models/captain_sessions.h"
#include "backend/database/models/kitchen_items.h"
#include "backend/database/models/order_tx.h"
#include "backend/server/waiter_actions.h"

namespace qd::server {
namespace {

constexpr std::string_view kPendingItemsNotActive = "Error fetching Pending Items: You are not active at POS, Login Again";
constexpr std::string_view kDeliveryFailed = "Error updating kitchen item status";

OutgoingMessage Failed(std::string_view text) { return Reply(std::string(code::kFailed), Value(text), false); }

// Sets last_sync to the request time; a failure is only logged.
void Stamp(const ActionRequest& r) { StampLastSync(r.db, r.msg.Cv.Sid, r.time); }

// A value in the log's field-by-field form: records as "{Name:value ...}",
// lists as "[a b]".
template <class T>
void PrintFields(std::string& out, const T& v) {
  if constexpr (record::Described<T>) {
    out += "{";
    bool first = true;
    record::ForEachField<T>([&](const auto& f) {
      if (!first) out += " ";
      first = false;
      out += std::string(f.name) + ":";
      PrintFields(out, v.*(f.member));
    });
    out += "}";
  } else if constexpr (record::IsVector<T>::value) {
    out += "[";
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) out += " ";
      PrintFields(out, v[i]);
    }
    out += "]";
  } else if constexpr (std::is_same_v<T, std::string>) {
    out += v;
  } else {
    out += fmt::format("{}", v);
  }
}
template <class T>
std::string Fields(const T& v) {
  std::string out;
  PrintFields(out, v);
  return out;
}

// The shape of 52, 53 and 54: check, read, log, stamp, answer the list
// under `key`.
template <class Read>
OutgoingMessage ListAction(const ActionRequest& r, std::string_view action, std::string_view what, std::string_view key,
                           std::string_view failure, Read read) {
  if (!models::CheckSessionID(r.db, r.msg.Cv.Sid)) return SessionRefused();
  auto items = read(r.db);
  if (!items.ok()) {
    log::Printf("Error fetching {}: {}", what, items.error().Text());
    return Refused(failure);
  }
  if (r.log_bodies) {
    log::Printf("{}: {}", what, Fields(*items));
  } else {
    log::Printf("{}: {} listed", what, items->size());
  }
  Stamp(r);
  return Reply(std::string(action), Value(ValueMap{{std::string(key), Value::Json(record::EncodeJson(*items))}}),
               true);
}

// The number of ids in a ","-joined list.
size_t IdCount(const std::string& ids) {
  return ids.empty() ? 0 : static_cast<size_t>(std::count(ids.begin(), ids.end(), ',')) + 1;
}

OutgoingMessage DeliveryAnswer(bool ok, std::string_view message) {
  return Reply("55", Value(ValueMap{{"message", Value(message)}, {"status", Value(ok)}}), true);
}

}  // namespace

OutgoingMessage handleAction51GetKitchenPendingItems(const ActionRequest& r) {
  if (!models::CheckSessionID(r.db, r.msg.Cv.Sid)) {
    log::Write(kPendingItemsNotActive);
    return SessionRefused();
  }
  auto pending = models::GetKitchenPendingItems(r.db, r.msg.Cv.Lst);
  if (!pending.ok()) {
    log::Printf("Error fetching Pending Items: Return GetKitchenPendingItems: {}", pending.error().Text());
    return Refused("Server error fetching pending kitchen items.");
  }
  if (r.log_bodies) {
    log::Printf("Pending Items: {}", Fields(*pending));
  } else {
    log::Printf("Pending Items: {} pending, {} edited, {} deleted", pending->PendingItems.size(),
                IdCount(pending->EditedItems), IdCount(pending->DeletedItems));
  }
  Stamp(r);
  return Reply("51", Value::Json(record::ToJson(*pending)), true);
}

OutgoingMessage handleAction52GetKitchenDeliveredItems(const ActionRequest& r) {
  return ListAction(r, "52", "Delivered Items", "delivered_items", "Server error fetching delivered kitchen items.",
                    [](database::DBExecutor& db) { return models::GetKitchenDeliveredItems(db); });
}

OutgoingMessage handleAction53GetKitchenDeletedItems(const ActionRequest& r) {
  return ListAction(r, "53", "Deleted Items", "deleted_items", "Server error fetching deleted kitchen items.",
                    [](database::DBExecutor& db) { return models::GetKitchenDeletedItems(db); });
}

OutgoingMessage handleAction54GetActiveItemsKotWise(const ActionRequest& r) {
  return ListAction(r, "54", "Active KOT Items", "active_kots", "Server error fetching active KOT items.",
                    [](database::DBExecutor& db) { return models::GetActiveItemsKotWise(db); });
}

OutgoingMessage handleAction55UpdateKitchenItemStatus(const ActionRequest& r) {
  if (!models::CheckSessionID(r.db, r.msg.Cv.Sid)) return SessionRefused();
  const std::string& text = r.msg.Cv.KotIDs;
  // Each check notes its problem; the last one noted is the answer.
  std::string problem;
  const std::vector<std::string> parts = text.empty() ? std::vector<std::string>{} : Split(text, ",");
  if (parts.empty()) {
    log::Write("No KOT Item IDs provided for update");
    problem = "No KOT Item IDs provided for update";
  }
  std::vector<int64_t> ids;
  for (const std::string& part : parts) {
    auto id = ParseInt64(part);
    if (!id) {
      log::Printf("Invalid KOT Item ID format '{}': {}", part,
                  fmt::format("parsing \"{}\": not a decimal integer", part));
      problem = "KOT Item IDs contain invalid format.";
      break;
    }
    ids.push_back(*id);
  }
  // The marks, last_sync and the message id commit together: a resend after
  // a failed commit marks the lines once. A line that cannot be marked does
  // not hold up the others (the answer names the failure).
  const OutgoingMessage failed = Failed(kDeliveryFailed);
  return CommitAction(r, failed, failed, [&](models::OrderTx& tx) {
    if (problem.empty()) {
      // The deliverer is the app's own user, who marked the lines
      // (acting_user.h), as its connect set it.
      if (Status s = models::UpdateKitchenItemStatus(tx, ids, r.msg.Cv.Isd, r.client->UserID); !s.ok()) {
        log::Printf("Error updating kitchen item status: {}", s.error().Text());
        problem = kDeliveryFailed;
      }
    }
    if (!problem.empty()) return DeliveryAnswer(false, problem);
    return DeliveryAnswer(true, "Successfully Updated Delivery Status");
  });
}

OutgoingMessage handleAction56ReprintKitchenKOT(const ActionRequest& r) {
  if (!models::CheckSessionID(r.db, r.msg.Cv.Sid)) return SessionRefused();
  const int64_t kot = r.msg.Cv.KotID;
  // last_sync and the message id commit together; the KOT prints only once
  // they have (a resend after a failed commit prints it once). The answer is
  // the same whatever the printer does: it need not wait.
  const OutgoingMessage failed = Failed(kServerFailed);
  OutgoingMessage reply = CommitAction(r, failed, failed, [](models::OrderTx&) {
    return Reply("56", Value(ValueMap{{"message", Value("Successfully printed KOT")}, {"status", Value(true)}}), true);
  });
  if (!reply.Ss) {
    log::Printf("Error reprinting KOT {}: the request could not be recorded", kot);
    return reply;
  }
  r.AfterCommit(controllers::LayOutKotTicketsForReprint(*database::PoolOf(r.db), kot, true, false,
                                                        fmt::format("Error reprinting KOT {}: ", kot)));
  return reply;
}

}  // namespace qd::server
