/*
 * Builds the reload and status pushes for the companion apps. Each notifier fixes a product, a
 * code and a payload and hands them to Push, which makes the message, sends it through the
 * registry and then logs it; nothing here keeps state of its own.
 */
#include "backend/server/broadcasts.h"

#include "backend/core/log.h"
#include "backend/server/protocol.h"
#include "backend/server/registry.h"

namespace qd::server {
namespace {

void Push(const ConnectionManager& registry, int64_t product, std::string_view pa, Value pv, std::string_view logLine, Repeat repeat = Repeat::Always) {
  // MsgID and Rat stay at "" and 0: the dispatcher sets them on answers to gated requests, and a
  // push answers no request.
  OutgoingMessage m{.MsgID = "", .Pa = std::string(pa), .Pv = std::move(pv), .Ss = true, .Rat = 0};
  registry.SendToProduct(product, m, repeat == Repeat::UnlessWaiting);
  // Logged whatever came of the send, so the line is no proof that an app received the push.
  log::Printf("{} {}", logLine, PrintedForm(m));
}

}  // namespace

void NotifyCaptainsOfTableUpdate(const ConnectionManager& registry, Repeat repeat) {
  Push(registry, kProductCaptain, code::kTableUpdate, Value(), "Broadcasted table status update to all Captain apps.", repeat);
}

void NotifyCaptainsOfCustomerOrderUpdate(const ConnectionManager& registry, int64_t count) {
  log::Write("Preparing to notify Captain apps of Customer Order update...");
  Push(registry, kProductCaptain, code::kCustomerOrders, Value(ValueMap{{"count_co", Value(count)}}),
       "Broadcasted Customer Order update to all Captain apps.");
}

void NotifyCaptainsOfKitchenItemUpdate(const ConnectionManager& registry, Repeat repeat) {
  Push(registry, kProductKitchen, code::kKitchenUpdate,
       Value(ValueMap{{"message", Value("Kot Updated. please Refresh")}, {"status", Value(true)}}),
       "Broadcasted kitchen pending items update to all Kitchen apps. ", repeat);
}

void NotifyCaptainsOfLogoutUpdate(const ConnectionManager& registry) {
  Push(registry, kProductCaptain, code::kLoggedOut,
       Value(ValueMap{{"message", Value("POS Dide logged out successfully")}, {"status", Value(true)}}),
       "Broadcasted logout update to all Captain apps. ");
}

}  // namespace qd::server
