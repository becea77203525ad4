#include "backend/app/kitchen_methods.h"

#include "backend/app/companions.h"
#include "backend/app/page_answers.h"
#include "backend/core/log.h"
#include "backend/core/record.h"
#include "backend/database/models/kitchen_items.h"
#include "backend/database/models/user_info.h"

namespace qd::app {
namespace {

// A list of kitchen records in their field order; an empty one is null.
template <class T>
Value Records(const std::vector<T>& list) {
  return Value::Json(record::EncodeJson(list));
}

}  // namespace

config::SendResponse SaveKDSSettings(AppContext& ctx, const models::KDSSettingStruct& settings) {
  auto db = OpenStore(ctx);
  Status saved = db.ok() ? database::WithTx(**db, database::TxMode::Immediate,
                                            [&](database::Tx& tx) { return models::SaveKDSSettings(tx, settings); })
                         : Status(db.error());
  if (!saved.ok()) return LoggedFailure("ERROR: SaveKDSSettings in SaveKDSSettings: ", saved.error());
  // Nobody is told: the next billing reads the switches from the store.
  return Succeeded({{"kds_settings", Value::Json(record::EncodeJson(settings))}}, "Successfully Saved KDS Settings");
}

config::SendResponse PendingKitchenKotItems(AppContext& ctx) {
  auto db = OpenStore(ctx);
  if (!db.ok()) return LoggedFailure("ERROR: GetKitchenPendingKots err in PendingKitchenKotItems:", db.error());
  // Three reads without a transaction: a change between them may show in
  // one list only.
  auto pending = models::GetKitchenPendingKots(**db);
  if (!pending.ok()) return LoggedFailure("ERROR: GetKitchenPendingKots err in PendingKitchenKotItems:", pending.error());
  auto active = models::GetActiveItemsKotWise(**db);
  if (!active.ok()) return LoggedFailure("ERROR: GetActiveItemsKotWise err in PendingKitchenKotItems:", active.error());
  // The delivered lines of the pending KOTs only: the panel draws the
  // pending ones, and every delivered line of every bill kept would grow
  // with the days the uploads fail.
  auto delivered = models::GetDeliveredItemsOfPendingKots(**db);
  if (!delivered.ok()) {
    return LoggedFailure("ERROR: GetKitchenDeliveredItems err in PendingKitchenKotItems:", delivered.error());
  }
  return Succeeded({{"pending_kots", Records(*pending)},
                    {"active_items", Records(*active)},
                    {"delivered_items", Records(*delivered)}},
                   "");
}

config::SendResponse UpdateDeliveryItemStatus(AppContext& ctx, const std::vector<int64_t>& item_ids, int64_t delivered) {
  auto db = OpenStore(ctx);
  Result<models::User> user = db.ok() ? models::GetUserInfo(**db) : Result<models::User>(db.error());
  if (!user.ok()) {
    log::Printf("Error fetching user info UpdateDeliveryItemStatus: {}", user.error().Text());
    return Failed("Error fetching user info: " + user.error().Text(), user.error());
  }
  // Each line is its own write: the lines written before a failing one stay.
  if (Status s = models::UpdateKitchenItemStatus(**db, item_ids, delivered, user->UserId); !s.ok()) {
    log::Printf("Error updating kitchen item status UpdateDeliveryItemStatus: {}", s.error().Text());
    return Failed("Error updating kitchen item status: " + s.error().Text(), s.error());
  }
  ctx.companions->NotifyCaptainsOfKitchenItemUpdate();
  return Succeeded({}, "Successfully updated kitchen item status");
}

}  // namespace qd::app
