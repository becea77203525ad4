// The master-data download of an online login, and the decline of the order
// data an earlier session left in the store.
//
// The download runs the eight pulls of the cloud link (api/master_data_pull.h)
// at the same time, one task each, and waits for all of them; when any pull
// failed, nothing is imported and the store keeps its previous master data.
// Otherwise the pulled data is imported in a fixed order on one order
// transaction, committed once: a crash or a failed commit leaves the master
// data of before the login, whole. Each kind replaces the stored one only
// when the answer carries it whole: a failing kind (a bad record, or an
// answer that lacks it) is logged and keeps what was stored, and the other
// kinds go on. Tables and sections are replaced only when the store holds
// no order left from an earlier session; otherwise they stay (the open
// invoices refer to them) and the counts of those orders are reported, so
// that the user can restore or decline them. When those orders cannot be
// counted (a damaged store), nothing is imported at all.
//
// The pull caches are process-wide and outlive the login. They are imported
// only into the store of the login that pulled them: each login forgets who
// pulled the caches when it starts, and the download claims them for its
// restaurant and store once every pull has succeeded. ClearPendingInvoices
// (and any later import) uses the caches only while that claim matches the
// current restaurant and the store it is given; otherwise it takes the
// plain reset, so a cache of one restaurant never reaches another
// restaurant's store.
//
// Thread-safety: the download runs on the login's task and reads the caches
// only after every pull task has ended. The claim is one synchronised value.
#pragma once

#include <cstdint>

#include "backend/core/error.h"
#include "backend/database/db.h"
#include "backend/services/connectivity.h"

namespace qd::controllers {

// Orders left in the store from an earlier session.
struct PendingCounts {
  int64_t PendingInvoices = 0;  // billed, payment not complete
  int64_t PendingTables = 0;    // open (running) invoices
};

// The error of a download whose pulls succeeded and whose import did not
// commit; with PendingCountUnreadable too when the orders left in the store
// could not be counted.
struct MasterImportFailed : ErrorDetail {};
struct PendingCountUnreadable : ErrorDetail {};

// Pulls the eight kinds of master data at once, then imports them into `db`.
// Errors: "one or more tasks failed during login process" when a pull failed
// (the others still ran to their end); "failed to import the master data:
// CAUSE" (MasterImportFailed) when the orders left in the store could not be
// counted ("failed to count the orders left in the store: ...", with
// PendingCountUnreadable), a kind found the store full
// (database::IsDiskFull) or the import's transaction itself failed. In
// every error case nothing was imported. The failures of single kinds are
// only logged. Sets RestoName from the pulled
// restaurant profile.
Result<PendingCounts> DownloadMasterData(database::Pool& db);

// The decline of the left-over orders in `db`. While the app mode of `net`
// is not offline and the current login pulled a menu for this restaurant
// and this store: the order data, tables and sections are emptied (the upload form of
// every billed invoice logged first), then the pulled menu and tables are
// imported, all in one commit (on any error nothing is changed). Otherwise
// the order data is emptied and every table set free.
// Errors: "failed to clear pending data: CAUSE", "failed to store
// menu data in database: CAUSE", "failed to store new tables data in
// database: CAUSE", "failed to reset pending order data: CAUSE".
Status ClearPendingInvoices(database::Pool& db, const services::Connectivity& net);

// Whether the pull caches were filled by the current login for the current
// restaurant and its store `db`.
bool CachesBelongToCurrentLogin(const database::Pool& db);

// A login starts: the caches belong to no one until its pulls succeed.
void ForgetCachesOwner();

// The pulls of the current login (or of a later pull of the same session)
// succeeded: the caches belong to the current restaurant and its store `db`.
void ClaimCachesForCurrentLogin(const database::Pool& db);

}  // namespace qd::controllers
