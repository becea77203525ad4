/*
 * Answers page calls about the waiter app users. Each step's failure is logged and returned at
 * once, so later steps run only after the earlier ones succeeded. The reading calls take model
 * structs from the controllers and turn them into page values through the record map. The
 * disconnection works on the companion server alone and never opens the store, while the sync
 * downloads first and touches the table last.
 */
#include "backend/app/captain_methods.h"

#include <string>

#include "backend/api/master_data_pull.h"
#include "backend/app/app_methods.h"
#include "backend/app/events.h"
#include "backend/app/page_answers.h"
#include "backend/controllers/captain_pairing.h"
#include "backend/core/log.h"
#include "backend/database/models/local_reset.h"
#include "backend/database/models/users.h"
#include "backend/database/record_map.h"

namespace qd::app {

config::SendResponse GetCaptainList(AppContext& ctx) {
  auto db = OpenStore(ctx);
  if (!db.ok()) return LoggedFailure("Get Captain List time Error: ", Error::Wrap("Error fetching users", db.error()));
  auto users = controllers::GetCaptainList(**db);
  if (!users.ok()) return LoggedFailure("Get Captain List time Error: ", users.error());
  auto maps = database::StructsToMapArray(*users);
  if (!maps.ok()) return LoggedFailure("Get Captain List to StructsToMapArray time Error: ", maps.error());
  return Succeeded({{"captain_list", std::move(*maps)}}, "SuccessFully Get Capption List");
}

config::SendResponse GetCaptainDetails(AppContext& ctx, int64_t user_id) {
  auto db = OpenStore(ctx);
  if (!db.ok()) {
    return LoggedFailure("ERROR: GetCaptainDetails in GetCaptainDetails: ",
                         Error::Wrap("Error getting user details", db.error()));
  }
  models::CaptainUser user;
  if (Status s = controllers::GetCaptainDetails(**db, *ctx.net, user_id, user); !s.ok()) {
    return LoggedFailure("ERROR: GetCaptainDetails in GetCaptainDetails: ", s.error());
  }
  auto map = database::StructToMap(user);
  // Converted before the server start below, so a failed conversion returns without starting
  // anything.
  if (!map.ok()) return LoggedFailure("ERROR: StructToMap in GetCaptainDetails: ", map.error());
  // The app is about to connect to the address and port just shown.
  StartLanServer(ctx);
  return Succeeded({{"captain", std::move(*map)}}, "SuccessFully Get Capption Details");
}

config::SendResponse DisconnectCaptain(AppContext& ctx, int64_t user_id) {
  // A user with no session is no error here, so the event below goes out for that user too; a
  // session without a live connection fails and raises no event.
  if (Status s = ctx.companions->CloseClientConnectionByUserID(user_id); !s.ok()) {
    return LoggedFailure("ERROR: CloseClientConnectionByUserID in DisconnectCaptain: ", s.error());
  }
  // Both values are texts, as this event's payload requires: user 42 is sent as "42".
  ctx.events->Emit(kEventServerUpdate, ValueMap{{"action", "8"}, {"user_id", std::to_string(user_id)}});
  return Succeeded({}, "SuccessFully Disconnected Captain");
}

config::SendResponse SyncCaptain(AppContext& ctx) {
  log::Write("Starting captain data sync...");
  auto db = OpenStore(ctx);
  if (!db.ok()) return LoggedFailure("failed to store users data in database: ", db.error());
  // The pull returns only a status; the downloaded rows are picked up from api::UsersList on the
  // next line.
  if (Status s = api::GetUsers(); !s.ok()) return LoggedFailure("failed to fetch users api: ", s.error());
  // The shared pointer keeps this list alive until the transaction ends.
  std::shared_ptr<const ValueList> users = api::UsersList.Get();
  // Only a missing list is refused. An empty one goes on to the transaction, where the table is
  // truncated before the refill.
  if (!users) return LoggedFailure("failed to fetch users api: ", Error("users data not found"));

  // Emptied and refilled together: a failed refill keeps the users the
  // store had. The companion apps' sessions (captain_master) stay.
  Status stored = database::WithTx(**db, database::TxMode::Immediate, [&](database::Tx& tx) -> Status {
    if (Status s = models::TruncateTables(tx, {"users"}); !s.ok()) return s;
    return models::StoreUsers(tx, *users);
  });
  if (!stored.ok()) return LoggedFailure("failed to store users data in database: ", stored.error());
  return Succeeded({}, "Captain data synced successfully.");
}

}  // namespace qd::app
