/*
 * Refreshes the store's master data from the back office and reports row counts and last sync
 * times. A kind is pulled into a process-wide cache, imported from it into the store and then
 * stamped with its sync time; its outcome becomes a small map for the page. SyncMasterData runs
 * the kinds side by side and gathers their maps, so one that fails leaves the others standing.
 * Kinds that share a cache must stay in one task, and the tables are replaced only while no order
 * is open.
 */
#include "backend/app/sync_centre_methods.h"

#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "backend/api/master_data_pull.h"
#include "backend/app/page_answers.h"
#include "backend/controllers/master_download.h"
#include "backend/core/log.h"
#include "backend/database/models/data_sync_log.h"
#include "backend/database/models/invoice_reports.h"
#include "backend/database/models/local_reset.h"
#include "backend/database/models/master_import.h"
#include "backend/database/models/users.h"
#include "backend/services/connectivity.h"

namespace qd::app {
namespace {

namespace keys = models::SyncCategoryKeys;

constexpr const char* kNoInternet = "No internet connection — can't sync with the server right now.";
constexpr const char* kOrdersOpen = "Skipped — running or pending-payment orders exist. Free all tables first.";
constexpr const char* kCheckFailed = "Server error checking for active orders.";

ValueMap Synced() { return ValueMap{{"synced", true}}; }
ValueMap NotSynced(std::string reason) { return ValueMap{{"synced", false}, {"reason", std::move(reason)}}; }
// `skipped` is true when the open-order check stopped the sync, also when that check itself
// failed; with false, an unsynced result means the pull or the import failed.
ValueMap WithSkipped(ValueMap result, bool skipped) {
  result["skipped"] = skipped;
  return result;
}

// A failed stamp is only logged: the data is already imported, so the kind still counts as synced.
void Record(database::Pool& db, std::string_view key) {
  if (Status s = models::RecordCategorySync(db, key); !s.ok()) {
    log::Printf("WARN: SyncMasterData failed to record {} sync time: {}", key, s.error().Text());
  }
}

// The open orders that keep the tables from being replaced: an error, or
// the refusal text when there are some, or nothing.
std::optional<std::string> OrdersInTheWay(database::DBExecutor& db) {
  // Taking the executor interface lets the same check run on the pool before the pull and on the
  // transaction after it. A count that fails blocks the replacement just as an open order does.
  models::PendingInvoiceData pending;
  if (Status s = models::CountLocalPendingData(db, pending); !s.ok()) {
    log::Printf("ERROR: SyncMasterData CountLocalPendingData: {}", s.error().Text());
    return kCheckFailed;
  }
  // Either count is enough: no running invoice but one pending collection still refuses.
  if (pending.PendingCollectionCount > 0 || pending.RunningInvoicesCount > 0) return kOrdersOpen;
  return std::nullopt;
}

ValueMap SyncTablesSections(database::Pool& db) {
  // Nothing is pulled while orders are open; the check is made again in the
  // transaction that replaces the tables.
  if (auto refused = OrdersInTheWay(db)) return WithSkipped(NotSynced(*refused), true);
  if (Status s = api::GetTables(); !s.ok()) {
    log::Printf("ERROR: SyncMasterData api.GetTables: {}", s.error().Text());
    return WithSkipped(NotSynced(s.error().Text()), false);
  }
  // The shared pointer keeps this map alive through the import, even if another pull replaces the
  // cache meanwhile.
  std::shared_ptr<const ValueMap> pulled = api::NewTablesData.Get();

  std::optional<std::string> refused;
  // Immediate takes the write lock at the start, so no order can be opened between the check
  // inside and the replacement. An order opened during the pull is caught here.
  Status replaced = database::WithTx(db, database::TxMode::Immediate, [&](database::Tx& tx) -> Status {
    refused = OrdersInTheWay(tx);
    if (refused) return Error(*refused);
    // Clearing and storing share the transaction: if storing fails, the old tables come back
    // instead of leaving none.
    if (Status s = models::ClearTablesData(tx); !s.ok()) return s;
    return models::StoreNewTablesInDatabase(tx, pulled.get());
  });
  // Must come before the general failure check: a refusal also makes `replaced` an error, and
  // would otherwise be logged as a store failure and answered with `skipped` false.
  if (refused) return WithSkipped(NotSynced(*refused), true);
  if (!replaced.ok()) {
    log::Printf("ERROR: SyncMasterData StoreNewTablesInDatabase: {}", replaced.error().Text());
    return WithSkipped(NotSynced(replaced.error().Text()), false);
  }
  Record(db, keys::TablesSections);
  return WithSkipped(Synced(), false);
}

// The common shape of the other kinds: pull, import what the pull cached,
// stamp the kind.
ValueMap PullAndImport(database::Pool& db, std::string_view key, const std::function<Status()>& pull,
                       std::string_view pull_name, const std::function<Status()>& import,
                       std::string_view import_name) {
  // A failed pull returns before the import, so the store keeps the rows it had and the kind keeps
  // its earlier sync time.
  if (Status s = pull(); !s.ok()) {
    log::Printf("ERROR: SyncMasterData {}: {}", pull_name, s.error().Text());
    return NotSynced(s.error().Text());
  }
  if (Status s = import(); !s.ok()) {
    log::Printf("ERROR: SyncMasterData {}: {}", import_name, s.error().Text());
    return NotSynced(s.error().Text());
  }
  Record(db, key);
  return Synced();
}

ValueMap SyncMenu(database::Pool& db) {
  // The import is a lambda so that the cache is read after the pull has filled it, not when the
  // arguments are built. The pointer Get returns lives until the call ends, which keeps the raw
  // pointer valid.
  ValueMap result = PullAndImport(
      db, keys::Menu, api::GETOMSMenuNeo, "api.GETOMSMenuNeo",
      [&] { return models::StoreMenuInDatabase(db, api::MenuList.Get().get()); }, "StoreMenuInDatabase");
  if (!result["synced"].as_bool()) return result;
  // The price templates follow the menu; their failure leaves the menu
  // synced.
  if (Status s = api::Get_Login_Sync_Data("price_templates"); !s.ok()) {
    log::Printf("WARN: SyncMasterData failed to fetch price templates: {}", s.error().Text());
  } else if (Status st = models::StorePriceTemplatesInDatabase(db, api::LoginSyncData.Get().get()); !st.ok()) {
    log::Printf("WARN: SyncMasterData failed to store price templates: {}", st.error().Text());
  }
  return result;
}

Status StoreUsersCache(database::Pool& db) {
  std::shared_ptr<const ValueList> users = api::UsersList.Get();
  // A cache never filled is turned into an error here because StoreUsers gets the list itself, not
  // a pointer that could be null.
  if (!users) return Error("users data not found");
  return models::StoreUsers(db, *users);
}

}  // namespace

ValueMap dataSyncCounts(AppContext& ctx) {
  static constexpr std::pair<const char*, const char*> kCounts[] = {
      {"sections", "table_section"}, {"tables", "tables"},
      {"categories", "item_category"}, {"items", "items"},
      {"promos", "disc_promo_master"}, {"price_templates", "price_templates"},
      {"users_total", "users"},        {"rcpt_channels_total", "rcpt_channels"},
  };
  // May be null when no store is open; each count then becomes an error.
  std::shared_ptr<database::Pool> db = ctx.store->Current();
  ValueMap counts;
  for (const auto& [key, table] : kCounts) {
    Result<int64_t> n = db ? models::countTableRows(*db, table) : Result<int64_t>(Error(kStoreNotOpen));
    // A failed count shows as 0, like an empty table, so the page finds every key whatever
    // happens.
    counts[key] = Value(static_cast<long long>(n.ok() ? *n : 0));
  }
  return counts;
}

config::SendResponse GetDataSyncCenterStatus(AppContext& ctx) {
  models::DataSyncTimes times;
  auto db = OpenStore(ctx);
  Status read = db.ok() ? models::GetDataSyncTimes(**db, times) : Status(db.error());
  // The times are a side detail: without them the page still gets the counts and the online state
  // as a success.
  if (!read.ok()) log::Printf("WARN: GetDataSyncCenterStatus failed to load last sync times: {}", read.error().Text());

  ValueMap data = dataSyncCounts(ctx);
  data["is_online"] = ctx.net->Online();
  data["last_synced"] = ValueMap{
      {std::string(keys::TablesSections), times.TablesSections}, {std::string(keys::Menu), times.Menu},
      {std::string(keys::Promo), times.Promo},                   {std::string(keys::Users), times.Users},
      {std::string(keys::RcptChannels), times.RcptChannels},
  };
  return Succeeded(std::move(data), "");
}

config::SendResponse SyncMasterData(AppContext& ctx, bool tables_sections, bool menu, bool promo, bool users, bool rcpt_channels) {
  if (!ctx.net->Hasnet.load()) return Refused(kNoInternet);
  auto db = OpenStore(ctx);
  if (!db.ok()) return LoggedFailure("ERROR: SyncMasterData: ", db.error());
  // The tasks below share this reference; `db` outlives them because every future is waited for
  // before the method ends.
  database::Pool& store = **db;

  // The kinds are pulled at once, so a back office that never answers costs
  // the sync the HTTP limit of the longest kind's pulls, not of all of them
  // together. The receipt channels and the menu's price templates both come
  // through the one cache of the login sync data: they take turns.
  using Synced = std::vector<std::pair<std::string_view, ValueMap>>;
  auto menu_and_channels = [&] {
    Synced done;
    // The menu and its price templates are finished before the channels' pull refills the shared
    // cache. A failed menu does not stop the channels.
    if (menu) done.emplace_back(keys::Menu, SyncMenu(store));
    if (rcpt_channels) {
      done.emplace_back(keys::RcptChannels,
                        PullAndImport(
                            store, keys::RcptChannels, [] { return api::Get_Login_Sync_Data("rcpt_channels"); },
                            "api.Get_Login_Sync_Data(rcpt_channels)",
                            [&] { return models::StoreRcptChannelsInDatabase(store, api::LoginSyncData.Get().get()); },
                            "StoreRcptChannelsInDatabase"));
    }
    return done;
  };
  // A kind not asked for gives an empty list and so adds no key to the answer. Within this method
  // Synced is the list type, not the function above.
  auto tables = [&] { return tables_sections ? Synced{{keys::TablesSections, SyncTablesSections(store)}} : Synced{}; };
  auto promos = [&] {
    if (!promo) return Synced{};
    return Synced{{keys::Promo, PullAndImport(
                                    store, keys::Promo, api::Get_promo_disc, "api.Get_promo_disc",
                                    [&] { return models::StorePromoDiscInDatabase(store, api::PromoDiscList.Get().get()); },
                                    "StorePromoDiscInDatabase")}};
  };
  auto staff = [&] {
    if (!users) return Synced{};
    return Synced{{keys::Users, PullAndImport(
                                    store, keys::Users, api::GetUsers, "api.GetUsers",
                                    [&] { return StoreUsersCache(store); }, "StoreUsers")}};
  };
  // Declared after the store and the flags the tasks refer to: futures of std::async wait in their
  // destructors, so on an early exit too the tasks end first.
  std::vector<std::future<Synced>> running;
  for (std::function<Synced()> kind : {std::function<Synced()>(tables), std::function<Synced()>(menu_and_channels),
                                       std::function<Synced()>(promos), std::function<Synced()>(staff)}) {
    try {
      running.push_back(std::async(std::launch::async, kind));
    } catch (const std::system_error& e) {
      log::Printf("WARN: SyncMasterData pulls a kind after the others: {}", e.what());
      // std::async throws when no thread can be started. A deferred kind runs on this thread at
      // its get() below: if only the fourth fails to start, three run side by side and it follows
      // when its turn comes.
      running.push_back(std::async(std::launch::deferred, kind));
    }
  }
  ValueMap data;
  // Each kind ends within its pulls' HTTP limits, so these waits do too.
  for (auto& kind : running) {
    for (auto& [key, result] : kind.get()) data[std::string(key)] = std::move(result);
  }

  // The decline of left-over orders imports the menu and the tables from
  // the caches only when they belong to this session; once this sync pulled
  // both, they do.
  auto pulled = [&](std::string_view key) {
    // A kind that was not asked for has no entry and counts as not pulled.
    auto it = data.find(key);
    return it != data.end() && it->second["synced"].as_bool();
  };
  // Both are needed: with the menu synced but the tables skipped for an open order, the caches are
  // not claimed.
  if (pulled(keys::TablesSections) && pulled(keys::Menu)) controllers::ClaimCachesForCurrentLogin(store);

  // Counted after every task has ended, so the numbers include the new rows. Counts and results
  // share one map: a count key equal to a kind's key would replace that kind's result.
  for (auto& [key, count] : dataSyncCounts(ctx)) data[key] = std::move(count);
  // Success says that the sync ran, not that each kind was synced; that is in each kind's own
  // `synced`.
  return Succeeded(std::move(data), "Sync completed");
}

}  // namespace qd::app
