#include "backend/app/app_context.h"

#include "backend/config/app_config.h"

namespace qd::app {

Result<std::shared_ptr<database::Pool>> OpenStore(AppContext& ctx) {
  if (std::shared_ptr<database::Pool> db = ctx.store->Current()) return db;
  return Error(kStoreNotOpen);
}

Result<std::shared_ptr<database::Pool>> OpenStoreOnDemand(AppContext& ctx) {
  return ctx.store->OpenOnDemand(config::DBconfigInstance.Get().DbPath);
}

void RunAfterCommit(AppContext& ctx, controllers::AfterCommit after, std::shared_ptr<database::Pool> store) {
  ctx.followUps->Post(std::move(after), std::move(store));
}

}  // namespace qd::app
