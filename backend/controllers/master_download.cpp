#include "backend/controllers/master_download.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "backend/api/master_data_pull.h"
#include "backend/config/session.h"
#include "backend/core/log.h"
#include "backend/core/synchronized.h"
#include "backend/database/current_store.h"
#include "backend/database/models/data_sync_log.h"
#include "backend/database/models/invoice_reports.h"
#include "backend/database/models/local_reset.h"
#include "backend/database/models/master_import.h"
#include "backend/database/models/users.h"
#include "backend/services/connectivity.h"
#include "backend/utils/conversions.h"

namespace qd::controllers {
namespace {

// ---- who pulled the caches --------------------------------------------------

struct CachesOwner {
  int64_t RestoID = 0;
  std::string StorePath;
};

Synchronized<std::optional<CachesOwner>>& Owner() {
  static Synchronized<std::optional<CachesOwner>> owner;
  return owner;
}

// ---- the pulls --------------------------------------------------------------

struct Pull {
  const char* task;
  std::function<Status()> run;
};

const std::vector<Pull>& Pulls() {
  static const std::vector<Pull> pulls = {
      {"cap_version", [] { return api::GetCaptainVersions(); }},
      {"user_settings", [] { return api::GetUsers(); }},
      {"get_pos_devices", [] { return api::Get_pos_devices(); }},
      {"resto_profile", [] { return api::Get_Resto_Profile(); }},
      {"get_login_sync_data",
       [] { return api::Get_Login_Sync_Data("invoice_settings,oms_user,rcpt_channels,kitchen_cat,price_templates"); }},
      {"menu", [] { return api::GETOMSMenuNeo(); }},
      {"tables", [] { return api::GetTables(); }},
      {"promo_disc", [] { return api::Get_promo_disc(); }},
  };
  return pulls;
}

// What the pull tasks share: the wait counter and the failure flag, both
// under one lock.
class PullGroup {
 public:
  explicit PullGroup(int tasks) : remaining_(tasks) {}

  void Done(const char* task, const Status& result) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!result.ok()) {
      failed_ = true;
      log::Printf("Error obtaining {}: {}", task, result.error().Text());
    } else {
      log::Printf("Successfully obtained {}", task);
    }
    if (--remaining_ == 0) all_done_.notify_all();
  }

  // Waits for every task; whether one failed.
  bool Wait() {
    std::unique_lock<std::mutex> lock(mu_);
    all_done_.wait(lock, [this] { return remaining_ == 0; });
    return failed_;
  }

 private:
  std::mutex mu_;
  std::condition_variable all_done_;
  int remaining_;
  bool failed_ = false;
};

// Runs every pull on a task of its own; whether one failed.
bool RunPulls() {
  const std::vector<Pull>& pulls = Pulls();
  PullGroup group(static_cast<int>(pulls.size()));
  std::vector<std::thread> tasks;
  tasks.reserve(pulls.size());
  for (const Pull& pull : pulls) {
    tasks.emplace_back([&group, &pull] {
      Status result = Ok();
      try {
        result = pull.run();
      } catch (const std::exception& e) {
        result = Error(e.what());
      }
      group.Done(pull.task, result);
    });
  }
  const bool failed = group.Wait();
  for (std::thread& t : tasks) t.join();
  return failed;
}

// ---- the import -------------------------------------------------------------

// The caches as this login pulled them, taken once after the pulls ended.
struct Pulled {
  std::shared_ptr<const ValueList> versions = api::CaptainVersionList.Get();
  std::shared_ptr<const ValueList> users = api::UsersList.Get();
  std::shared_ptr<const ValueList> devices = api::PosDevicesList.Get();
  std::shared_ptr<const ValueMap> profile = api::RestoProfileData.Get();
  std::shared_ptr<const ValueMap> sync = api::LoginSyncData.Get();
  std::shared_ptr<const std::vector<utils::OutputMenuCategory>> menu = api::MenuList.Get();
  std::shared_ptr<const ValueMap> tables = api::NewTablesData.Get();
  std::shared_ptr<const ValueList> promos = api::PromoDiscList.Get();
};

void RecordSync(database::Pool& db, std::string_view key) {
  if (Status s = models::RecordCategorySync(db, key); !s.ok()) {
    log::Printf("WARN: failed to record {} sync time: {}", key, s.error().Text());
  }
}

// Logs a failed step; true when the step succeeded.
bool Step(const Status& s, std::string_view failure_context) {
  if (s.ok()) return true;
  log::Printf("{}: {}", failure_context, s.error().Text());
  return false;
}

// The restaurant's name from the pulled profile, "" when it has none.
Result<std::string> RestoNameOf(const ValueMap* profile) {
  if (profile != nullptr) {
    auto it = profile->find("resto_profile");
    if (it != profile->end() && it->second.kind() == Kind::Map) {
      const ValueMap& p = it->second.as_map();
      auto name = p.find("resto_name");
      return name == p.end() ? std::string() : utils::ToString(name->second);
    }
  }
  return Error("resto_profile data not found");
}

// Tables and sections are replaced only while no order refers to them.
PendingCounts ImportTablesUnlessPending(database::Pool& db, const ValueMap* tables) {
  models::PendingInvoiceData pending;
  (void)models::CountLocalPendingData(db, pending);  // a failed count reads as what it counted, else 0
  if (pending.PendingCollectionCount > 0 || pending.RunningInvoicesCount > 0) {
    log::Printf("Pending data found ({} billed unpaid, {} running): the new tables are not stored.",
                pending.PendingCollectionCount, pending.RunningInvoicesCount);
    return {pending.PendingCollectionCount, pending.RunningInvoicesCount};
  }
  Status stored = models::ClearTablesData(db);
  if (stored.ok()) stored = models::StoreNewTablesInDatabase(db, tables);
  if (Step(stored, "failed to store new tables data in database")) {
    RecordSync(db, models::SyncCategoryKeys::TablesSections);
  }
  return {};
}

PendingCounts Import(database::Pool& db, const Pulled& p) {
  (void)models::ClearPreCheckForPendingData(db);
  Step(models::StoreInoviceSettingsinDB(db, p.sync.get()), "failed to store data in database");
  Step(models::StorePriceTemplatesInDatabase(db, p.sync.get()), "failed to store price templates in database");
  Step(models::StoreOmsUserInDatabase(db, p.sync.get()), "failed to store data in database");
  Step(models::StoreKichenCategoryInDatabase(db, p.sync.get()), "failed to store kitchen Category data in database");
  if (Step(models::StoreRcptChannelsInDatabase(db, p.sync.get()), "failed to store data in database")) {
    RecordSync(db, models::SyncCategoryKeys::RcptChannels);
  }
  if (Step(models::StorePromoDiscInDatabase(db, p.promos.get()), "failed to store promo_disc data in database")) {
    RecordSync(db, models::SyncCategoryKeys::Promo);
  }
  // Always: the clearing above emptied the items and categories.
  if (Step(models::StoreMenuInDatabase(db, p.menu.get()), "failed to store menu data in database")) {
    RecordSync(db, models::SyncCategoryKeys::Menu);
  }
  const PendingCounts pending = ImportTablesUnlessPending(db, p.tables.get());
  Step(models::StorePOSDevicesInDatabase(db, p.devices.get()), "failed to store pos_devices data in database");
  Step(models::StoreRestoProfileInDatabase(db, p.profile.get()), "failed to store resto profile data in database");
  Step(models::StoreCaptainVersionInDatabase(db, p.versions.get()), "failed to store cap_version data in database");

  auto name = RestoNameOf(p.profile.get());
  Step(name.ok() ? Ok() : Status(name.error()), "failed to resto_profile data not found");
  config::RestoName.Set(name.value_or(""));

  Status users = p.users ? models::StoreUsers(db, *p.users) : Status(Error("users data not found"));
  if (Step(users, "failed to store users data in database")) RecordSync(db, models::SyncCategoryKeys::Users);
  return pending;
}

bool CachesBelongTo(const database::Pool& db) {
  std::optional<CachesOwner> owner = Owner().Get();
  return owner && owner->RestoID == config::RestoID.load() && owner->StorePath == db.Path();
}

}  // namespace

bool CachesBelongToCurrentLogin() {
  auto db = database::DB();
  return db && CachesBelongTo(*db);
}

void ForgetCachesOwner() { Owner().Set(std::nullopt); }

void ClaimCachesForCurrentLogin() {
  auto db = database::DB();
  Owner().Set(db ? std::optional<CachesOwner>(CachesOwner{config::RestoID.load(), db->Path()}) : std::nullopt);
}

Result<PendingCounts> DownloadMasterData(database::Pool& db) {
  // Nothing pulled for an earlier login (perhaps of another restaurant) may
  // be imported into this store.
  ForgetCachesOwner();
  api::ClearMasterDataCaches();
  if (RunPulls()) {
    log::Write("ERROR: one or more tasks failed during login process");
    return Error("one or more tasks failed during login process");
  }
  Owner().Set(CachesOwner{config::RestoID.load(), db.Path()});
  return Import(db, Pulled{});
}

Status ClearPendingInvoices(database::Pool& db) {
  auto menu = api::MenuList.Get();
  if (services::ModeStatus.load() != services::kModeOffline && menu && CachesBelongTo(db)) {
    // A decline that did not happen must not be reported as done.
    if (Status s = models::ClearPostCheckForPendingData(db); !s.ok()) {
      return Error::Wrap("failed to clear pending data", s.error());
    }
    if (Status s = models::StoreMenuInDatabase(db, menu.get()); !s.ok()) {
      return Error::Wrap("failed to store menu data in database", s.error());
    }
    if (Status s = models::StoreNewTablesInDatabase(db, api::NewTablesData.Get().get()); !s.ok()) {
      return Error::Wrap("failed to store new tables data in database", s.error());
    }
    return Ok();
  }
  if (Status s = models::ResetPendingOrderData(db); !s.ok()) {
    return Error::Wrap("failed to reset pending order data", s.error());
  }
  return Ok();
}

}  // namespace qd::controllers
