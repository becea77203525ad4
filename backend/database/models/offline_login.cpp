#include "backend/database/models/offline_login.h"

#include <fmt/format.h>

#include "backend/config/app_config.h"
#include "backend/config/session.h"
#include "backend/core/log.h"
#include "backend/core/strings.h"
#include "backend/core/time.h"
#include "backend/database/db.h"
#include "backend/database/models/invoice_reports.h"
#include "backend/database/models/login_serial.h"
#include "backend/helpers/credentials.h"
#include "backend/helpers/data_dirs.h"
#include "backend/helpers/lisn_state.h"
#include "backend/helpers/saved_login.h"
#include "backend/utils/conversions.h"

namespace qd::models {
namespace {

OfflineLoginResult Failure(std::string message, std::optional<Error> err) {
  OfflineLoginResult r;
  r.Message = std::move(message);
  r.Err = std::move(err);
  return r;
}

// A failure whose message and error are the same text.
OfflineLoginResult Failure(const std::string& text) { return Failure(text, Error(text)); }

// The session values the saved reply gives, read and checked before any of
// them is published.
struct SavedSession {
  int64_t RestoType = 0;
  int64_t IsDayClose = 0;
  std::string OmsDate;
  std::string UserName;
  int64_t RestoID = 0;
  int64_t POSID = 0;
  std::string Token;
  std::optional<double> Lisn;  // none when the reply has no `lisn`
  int64_t TAT = 0;
};

// Reads the saved reply's keys in their fixed order; the first missing or
// mistyped key ends the read with the page's message.
std::optional<OfflineLoginResult> ReadSavedSession(const ValueMap& saved, SavedSession& out) {
  auto get = [&](std::string_view key) -> const Value* {
    auto it = saved.find(key);
    return it == saved.end() ? nullptr : &it->second;
  };
  auto missing = [](std::string_view key) { return Failure(fmt::format("key '{}' not found in login response", key)); };
  auto mistyped = [](std::string_view key, std::string_view expected, const Value& v) {
    return Failure(fmt::format("Invalid type for '{}': expected {}, got {}", key, expected, KindName(v.kind())),
                   Error("type error"));
  };

  const Value* v = get("resto_type");
  if (!v) return missing("resto_type");
  out.RestoType = utils::ToInt(*v);

  v = get("is_day_close");
  if (!v) return missing("is_day_close");
  if (v->kind() != Kind::Double) return mistyped("is_day_close", "float64", *v);
  out.IsDayClose = utils::ToInt(*v);
  if (out.IsDayClose != 0) {
    v = get("oms_date");
    if (!v) return missing("oms_date");
    if (!v->is_string()) return mistyped("oms_date", "string", *v);
    out.OmsDate = v->as_string();
  } else {
    // An open business day goes on under today's date.
    out.OmsDate = IndiaDateText();
  }

  v = get("user_name");
  if (!v) return missing("user_name");
  if (!v->is_string()) return mistyped("user_name", "string", *v);
  out.UserName = v->as_string();

  v = get("resto_id");
  if (!v) return missing("resto_id");
  if (v->kind() != Kind::Double) return mistyped("resto_id", "float64", *v);
  out.RestoID = utils::ToInt(*v);

  v = get("pos_id");
  if (!v) return missing("pos_id");
  out.POSID = utils::ToInt(*v);

  v = get("token");
  if (!v) return missing("token");
  out.Token = utils::ToString(*v);

  // As at the online login, a reply without `lisn` leaves the serial to the
  // state file and one without `tat` switches the turnaround flag off.
  const Value* lisn = get("lisn");
  v = get("tat");
  out.TAT = v ? utils::ToInt(*v) : 0;

  if (lisn) {
    if (lisn->kind() != Kind::Double) return mistyped("lisn", "float64", *lisn);
    out.Lisn = lisn->as_double();
  }
  return std::nullopt;
}

}  // namespace

OfflineLoginResult CheckLocalCredentials(database::StoreHandle& store, std::string_view userName,
                                         std::string_view password, const helpers::PasswordHashCost& cost) {
  helpers::CredentialLookup lookup = helpers::FindLocalCredentials(userName, password, cost);
  if (!lookup.Match) return Failure(lookup.Message, lookup.Err);
  const helpers::CredentialRecord& entry = *lookup.Match;

  auto id = ParseInt64(entry.RestoID);
  if (!id) {
    std::string cause = fmt::format("strconv.Atoi: parsing {}: invalid syntax", Quote(entry.RestoID));
    log::Printf("Error converting stored restoId '{}' to int: {}", entry.RestoID, cause);
    return Failure("Invalid Resto ID format in local file: " + cause, Error(cause));
  }
  config::UpdateSession([&](config::Session& s) {
    s.RestoID = *id;
    s.UserName = entry.UserName;
  });

  auto dirs = helpers::CreateDataDirectoryByResto(std::to_string(*id));
  if (!dirs.ok()) {
    log::Printf("Error creating data directory for RestoID {}: {}", *id, dirs.error().Text());
    return Failure("Failed to create data directory: " + dirs.error().Text(),
                   Error("failed to create data directory: " + dirs.error().Text()));
  }

  auto saved = helpers::GetLocalSavedLoginResponse(helpers::kResponseBodyFile);
  if (!saved.ok()) {
    log::Printf("Error getting local saved login response from {}/{}: {}", config::DataPathsInstance.Get().RestoTMPDir,
                helpers::kResponseBodyFile, saved.error().Text());
    return Failure("Error getting saved Login Response: " + saved.error().Text(), saved.error());
  }

  SavedSession session;
  if (auto failed = ReadSavedSession(*saved, session)) return std::move(*failed);

  // The saved reply is that of the latest online login of this restaurant,
  // whoever it was: its token must never serve another user.
  if (session.UserName != entry.UserName || session.RestoID != *id) {
    log::Write("Error: saved login reply belongs to another user or restaurant; offline login refused.");
    return Failure("Saved login data belongs to another user. Please log in online.",
                   Error("saved login reply belongs to another user or restaurant"));
  }

  // Published whole: no reader ever sees this restaurant's POS id with
  // another's token.
  config::UpdateSession([&](config::Session& s) {
    s.RestoType = session.RestoType;
    s.IsDayClose = session.IsDayClose;
    s.OmsDate = session.OmsDate;
    s.UserName = session.UserName;
    s.RestoID = session.RestoID;
    s.POSID = session.POSID;
    s.APIToken = session.Token;
    s.TATMinutes = session.TAT;
  });

  if (Status s = store.Open(config::DBconfigInstance.Get().DbPath); !s.ok()) {
    return Failure(LoginFailureMessage(kStoreNotOpened, s.error()), Error::Wrap("failed to initialize database", s.error()));
  }

  PendingInvoiceData pending;
  if (auto db = store.Current()) {
    // Seeded once the store is open: it has the last word on used serials.
    SeedLoginSerial(session.Lisn, *db);
    if (Status s = CountLocalPendingData(*db, pending); !s.ok()) {
      log::Printf("ERROR: the orders left in the store cannot be counted: {}", s.error().Text());
      return Failure(LoginFailureMessage(kStoreNeedsSupport, s.error()), s.error());
    }
  }
  if (pending.PendingCollectionCount != 0 || pending.RunningInvoicesCount != 0) {
    log::Write("Pending data found, skipping menu and new tables storage.");
  }

  OfflineLoginResult r;
  r.Code = 1;
  r.Message = "Local credentials valid and login data loaded.";
  const auto now = config::CurrentSession();  // one snapshot for the whole answer
  r.Session = ValueMap{
      {"resto_id", Value(now->RestoID)},
      {"resto_type", Value(now->RestoType)},
      {"oms_date", Value(now->OmsDate)},
      {"user_name", Value(now->UserName)},
      {"is_day_close", Value(now->IsDayClose)},
      {"login_time", Value::TimePoint(LocalNowRFC3339())},
      {"pos_id", Value(now->POSID)},
      {"api_token", Value(now->APIToken)},
      {"pending_invoices", Value(pending.PendingCollectionCount)},
      {"pending_tables", Value(pending.RunningInvoicesCount)},
  };
  return r;
}

std::string LoginFailureMessage(std::string_view what, const Error& cause) {
  if (database::IsDiskFull(cause)) return "the disk is full";
  return fmt::format("{}: {}", what, cause.Text());
}

}  // namespace qd::models
