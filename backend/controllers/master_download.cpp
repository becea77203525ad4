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
#include "backend/database/models/data_sync_log.h"
#include "backend/database/models/invoice_reports.h"
#include "backend/database/models/local_reset.h"
#include "backend/database/models/master_import.h"
#include "backend/database/models/order_tx.h"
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

// The import runs on one order transaction, so that a crash (or a failed
// commit) leaves the master data as it was before the login, whole, or the
// new data, whole. Each kind is replaced behind a savepoint of its own: a
// kind that fails (a bad record, or an answer that lacks the kind) is
// logged and rolled back to what was stored, and the other kinds go on.
//
// Replaces one kind; whether it was stored. Error: the store is full, or
// the savepoint itself failed; the whole import is then given up.
Result<bool> ReplaceKind(models::OrderTx& tx, std::string_view failure_context,
                         const std::function<Status(database::DBExecutor&)>& store) {
  if (auto r = tx.Exec("SAVEPOINT master_kind"); !r.ok()) return r.error();
  Status stored = store(tx);
  if (stored.ok()) {
    if (auto r = tx.Exec("RELEASE master_kind"); !r.ok()) return r.error();
    return true;
  }
  log::Printf("{}: {}", failure_context, stored.error().Text());
  if (database::IsDiskFull(stored.error())) return stored.error();
  // A failure that took the transaction with it is the import's failure.
  if (!tx.Exec("ROLLBACK TO master_kind").ok()) return stored.error();
  if (auto r = tx.Exec("RELEASE master_kind"); !r.ok()) return r.error();
  log::Write("The stored data of that kind is kept.");
  return false;
}

// Tables and sections are replaced only while no order refers to them; the
// count is read on the import's transaction, so no KOT can open an invoice
// between the count and the replacement.
Result<bool> ImportTablesUnlessPending(models::OrderTx& tx, const models::PendingInvoiceData& pending,
                                       const ValueMap* tables) {
  if (pending.PendingCollectionCount > 0 || pending.RunningInvoicesCount > 0) {
    log::Printf("Pending data found ({} billed unpaid, {} running): the new tables are not stored.",
                pending.PendingCollectionCount, pending.RunningInvoicesCount);
    return false;
  }
  return ReplaceKind(tx, "failed to store new tables data in database", [&](database::DBExecutor& db) -> Status {
    if (Status s = models::ClearTablesData(db); !s.ok()) return s;
    return models::StoreNewTablesInDatabase(db, tables);
  });
}

// The kinds stored, by their sync keys, once the import committed.
using SyncKeys = std::vector<std::string_view>;

Status ImportAll(models::OrderTx& tx, const Pulled& p, PendingCounts& counted, SyncKeys& synced) {
  // A count that cannot be read is no proof that no order is left: the
  // import stops before it changes anything.
  models::PendingInvoiceData pending;
  if (Status s = models::CountLocalPendingData(tx, pending); !s.ok()) {
    return Error::WrapWithDetail("failed to count the orders left in the store", s.error(), PendingCountUnreadable{});
  }
  counted = {pending.PendingCollectionCount, pending.RunningInvoicesCount};

  const ValueMap* sync = p.sync.get();
  struct KindStep {
    const char* failure_context;
    std::function<Status(database::DBExecutor&)> store;
    std::string_view sync_key;  // "" when the kind has none
  };
  const KindStep before_tables[] = {
      {"failed to store data in database", [&](auto& db) { return models::StoreInoviceSettingsinDB(db, sync); }, ""},
      {"failed to store price templates in database",
       [&](auto& db) { return models::StorePriceTemplatesInDatabase(db, sync); }, ""},
      {"failed to store data in database", [&](auto& db) { return models::StoreOmsUserInDatabase(db, sync); }, ""},
      {"failed to store kitchen Category data in database",
       [&](auto& db) { return models::StoreKichenCategoryInDatabase(db, sync); }, ""},
      {"failed to store data in database", [&](auto& db) { return models::StoreRcptChannelsInDatabase(db, sync); },
       models::SyncCategoryKeys::RcptChannels},
      {"failed to store promo_disc data in database",
       [&](auto& db) { return models::StorePromoDiscInDatabase(db, p.promos.get()); }, models::SyncCategoryKeys::Promo},
      {"failed to store menu data in database", [&](auto& db) { return models::StoreMenuInDatabase(db, p.menu.get()); },
       models::SyncCategoryKeys::Menu},
  };
  const KindStep after_tables[] = {
      {"failed to store pos_devices data in database",
       [&](auto& db) { return models::StorePOSDevicesInDatabase(db, p.devices.get()); }, ""},
      {"failed to store resto profile data in database",
       [&](auto& db) { return models::StoreRestoProfileInDatabase(db, p.profile.get()); }, ""},
      {"failed to store cap_version data in database",
       [&](auto& db) { return models::StoreCaptainVersionInDatabase(db, p.versions.get()); }, ""},
  };
  auto run = [&](const KindStep& kind) -> Status {
    auto stored = ReplaceKind(tx, kind.failure_context, kind.store);
    if (!stored.ok()) return stored.error();
    if (*stored && !kind.sync_key.empty()) synced.push_back(kind.sync_key);
    return Ok();
  };
  for (const KindStep& kind : before_tables) {
    if (Status s = run(kind); !s.ok()) return s;
  }
  auto tables = ImportTablesUnlessPending(tx, pending, p.tables.get());
  if (!tables.ok()) return tables.error();
  if (*tables) synced.push_back(models::SyncCategoryKeys::TablesSections);
  for (const KindStep& kind : after_tables) {
    if (Status s = run(kind); !s.ok()) return s;
  }
  // The users replace those of the last login, and the companion apps'
  // sessions go with them.
  return run({"failed to store users data in database",
              [&](database::DBExecutor& db) -> Status {
                if (!p.users) return Error("users data not found");
                if (Status s = models::TruncateTables(db, {"users", "captain_master"}); !s.ok()) return s;
                return models::StoreUsers(db, *p.users);
              },
              models::SyncCategoryKeys::Users});
}

Result<PendingCounts> Import(database::Pool& db, const Pulled& p) {
  PendingCounts pending;
  SyncKeys synced;
  Status imported = models::WithOrderTx(db, [&](models::OrderTx& tx) { return ImportAll(tx, p, pending, synced); });
  if (!imported.ok()) {
    log::Printf("ERROR: the master data was not imported, the store keeps what it had: {}", imported.error().Text());
    return Error::WrapWithDetail("failed to import the master data", imported.error(), MasterImportFailed{});
  }
  for (std::string_view key : synced) RecordSync(db, key);

  auto name = RestoNameOf(p.profile.get());
  if (!name.ok()) log::Printf("failed to resto_profile data not found: {}", name.error().Text());
  config::RestoName.Set(name.value_or(""));
  return pending;
}

}  // namespace

bool CachesBelongToCurrentLogin(const database::Pool& db) {
  std::optional<CachesOwner> owner = Owner().Get();
  return owner && owner->RestoID == config::RestoID.load() && owner->StorePath == db.Path();
}

void ForgetCachesOwner() { Owner().Set(std::nullopt); }

void ClaimCachesForCurrentLogin(const database::Pool& db) {
  Owner().Set(CachesOwner{config::RestoID.load(), db.Path()});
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
  ClaimCachesForCurrentLogin(db);
  return Import(db, Pulled{});
}

Status ClearPendingInvoices(database::Pool& db, const services::Connectivity& net) {
  auto menu = api::MenuList.Get();
  if (net.ModeStatus.load() != services::kModeOffline && menu && CachesBelongToCurrentLogin(db)) {
    // One commit: a crash or a failure midway leaves the orders, tables and
    // menu as they were, never a store without tables. A decline that did
    // not happen must not be reported as done.
    auto tables = api::NewTablesData.Get();
    return models::WithOrderTx(db, [&](models::OrderTx& tx) -> Status {
      if (Status s = models::ClearPostCheckForPendingData(tx); !s.ok()) {
        return Error::Wrap("failed to clear pending data", s.error());
      }
      if (Status s = models::StoreMenuInDatabase(tx, menu.get()); !s.ok()) {
        return Error::Wrap("failed to store menu data in database", s.error());
      }
      if (Status s = models::StoreNewTablesInDatabase(tx, tables.get()); !s.ok()) {
        return Error::Wrap("failed to store new tables data in database", s.error());
      }
      return Ok();
    });
  }
  if (Status s = models::ResetPendingOrderData(db); !s.ok()) {
    return Error::Wrap("failed to reset pending order data", s.error());
  }
  return Ok();
}

}  // namespace qd::controllers
