#include "backend/config/session.h"

namespace qd::config {

std::atomic<int64_t> RestoID{0};
std::atomic<int64_t> UserID{0};
Synchronized<std::string> UserName;
Synchronized<std::string> ShortName;
Synchronized<std::string> OmsDate;
std::atomic<int64_t> IsDayClose{0};
std::atomic<int64_t> POSID{0};
Synchronized<std::string> APIToken;
std::atomic<int64_t> RestoType{1};
Synchronized<std::string> RestoName;
Synchronized<std::string> UPIQRCIMGPath;
Synchronized<std::string> RestoLogoIMGPath;
std::atomic<double> LatestLisn{0};
std::atomic<int64_t> TATMinutes{0};
Synchronized<std::string> BaseDir;

void ResetSessionForTest() {
  RestoID = 0;
  UserID = 0;
  UserName.Set("");
  ShortName.Set("");
  OmsDate.Set("");
  IsDayClose = 0;
  POSID = 0;
  APIToken.Set("");
  RestoType = 1;
  RestoName.Set("");
  UPIQRCIMGPath.Set("");
  RestoLogoIMGPath.Set("");
  LatestLisn = 0;
  TATMinutes = 0;
  BaseDir.Set("");
}

}  // namespace qd::config
