#include "backend/app/app_context.h"

#include <mutex>

#include "backend/config/app_config.h"
#include "backend/core/synchronized.h"
#include "backend/database/current_store.h"
#include "backend/services/connectivity.h"

namespace qd::app {
namespace {

class LoginOpenedStore final : public StoreHandle {
 public:
  std::shared_ptr<database::Pool> Current() override { return database::DB(); }
  Result<std::shared_ptr<database::Pool>> OpenOnDemand() override {
    if (std::shared_ptr<database::Pool> db = database::DB()) return db;
    // Several dashboard calls arrive at once; the first opens the store and
    // the others find it open.
    std::lock_guard<std::mutex> lock(opening_);
    if (std::shared_ptr<database::Pool> db = database::DB()) return db;
    if (Status s = database::InitDB(config::DBconfigInstance.Get().DbPath); !s.ok()) return s.error();
    if (std::shared_ptr<database::Pool> db = database::DB()) return db;
    return Error(kStoreNotOpen);
  }
  void Close() override {
    if (database::DB()) database::CloseDB();
  }

 private:
  std::mutex opening_;
};

class GivenStore final : public StoreHandle {
 public:
  explicit GivenStore(std::shared_ptr<database::Pool> pool) : pool_(std::move(pool)) {}
  std::shared_ptr<database::Pool> Current() override { return pool_.Get(); }
  Result<std::shared_ptr<database::Pool>> OpenOnDemand() override {
    if (std::shared_ptr<database::Pool> db = pool_.Get()) return db;
    return Error(kStoreNotOpen);
  }
  void Close() override { pool_.Set(nullptr); }

 private:
  Synchronized<std::shared_ptr<database::Pool>> pool_;
};

}  // namespace

bool isNetworkConnected() { return services::GetOutboundIP().ok(); }

bool Env::HasNetworkRoute() { return isNetworkConnected(); }
bool Env::InternetAvailable() { return services::IsInternetAvailable(); }

std::shared_ptr<StoreHandle> LoginStore() { return std::make_shared<LoginOpenedStore>(); }
std::shared_ptr<StoreHandle> OneStore(std::shared_ptr<database::Pool> pool) {
  return std::make_shared<GivenStore>(std::move(pool));
}

std::shared_ptr<CompanionPushes> NoCompanionPushes() { return std::make_shared<CompanionPushes>(); }

Result<std::shared_ptr<database::Pool>> OpenStore(AppContext& ctx) {
  if (std::shared_ptr<database::Pool> db = ctx.store->Current()) return db;
  return Error(kStoreNotOpen);
}

Result<std::shared_ptr<database::Pool>> OpenStoreOnDemand(AppContext& ctx) { return ctx.store->OpenOnDemand(); }

void RunAfterCommit(AppContext& ctx, controllers::AfterCommit after, std::shared_ptr<database::Pool> store) {
  ctx.followUps->Post(std::move(after), std::move(store));
}

}  // namespace qd::app
