// The process-wide values of the logged-in session: which restaurant, user
// and terminal the process works for, the cloud session token, the business
// date, the table turnaround limit, the next invoice serial number and the
// local paths of the downloaded payment QR and logo images.
//
// Written by the logins and the login page call, read from every concurrent
// task. Each value is independently safe for concurrent use: integers are
// atomics, texts are replaced whole. The token lives only in memory.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "backend/core/synchronized.h"

namespace qd::config {

extern std::atomic<int64_t> RestoID;
extern std::atomic<int64_t> UserID;
extern Synchronized<std::string> UserName;
extern Synchronized<std::string> ShortName;
extern Synchronized<std::string> OmsDate;
extern std::atomic<int64_t> IsDayClose;
extern std::atomic<int64_t> POSID;
extern Synchronized<std::string> APIToken;
extern std::atomic<int64_t> RestoType;  // 1 dine-in, 2 quick service
extern Synchronized<std::string> RestoName;
extern Synchronized<std::string> UPIQRCIMGPath;
extern Synchronized<std::string> RestoLogoIMGPath;
// The next invoice serial number, a whole number kept in a double. Advanced
// only under the invoice numbering lock.
extern std::atomic<double> LatestLisn;
extern std::atomic<int64_t> TATMinutes;  // 0 switches the turnaround flag off
// `Base_Dir` of pos.ini, set at start-up: the root of the downloaded images.
extern Synchronized<std::string> BaseDir;

// Back to the values before any login (for tests and a fresh process).
void ResetSessionForTest();

}  // namespace qd::config
