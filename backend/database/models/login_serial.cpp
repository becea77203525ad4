/*
 * Takes the largest of the candidate serials, lifts it above what the store holds and hands the
 * result to SeedLatestLisn.
 */
#include "backend/database/models/login_serial.h"

#include "backend/config/session.h"
#include "backend/core/log.h"
#include "backend/database/db.h"
#include "backend/database/models/order_serialisation.h"
#include "backend/database/record_map.h"
#include "backend/helpers/lisn_state.h"

namespace qd::models {

Result<int64_t> HighestInvoiceSerial(database::DBExecutor& db) {
  // MAX over an empty table yields NULL; COALESCE makes it 0 so that the scan into an integer
  // works.
  auto row = db.QueryRow("SELECT COALESCE(MAX(inv_sr_no), 0) FROM invoice_master");
  if (!row.ok()) return row.error();
  int64_t highest = 0;
  if (Status s = database::Scan(*row, highest); !s.ok()) return s.error();
  return highest;
}

double SeedLoginSerial(std::optional<double> saved_lisn, database::DBExecutor& store) {
  // Saved 41, state file 40 and store highest 45 give 42, then 42, then 46.
  double next = saved_lisn ? *saved_lisn + 1 : 0;
  if (auto state = helpers::LisnTokenFromFile(helpers::kLisnStateFile); state.ok() && *state > next) next = *state;
  // Written as a negation so that NaN also falls back to the current counter.
  if (!(next > 0)) next = config::LatestLisn.load();

  auto highest = HighestInvoiceSerial(store);
  if (!highest.ok()) {
    log::Printf("WARN: could not read the highest invoice serial: {}", highest.error().Text());
  } else if (*highest > 0 && next < static_cast<double>(*highest + 1)) {
    next = static_cast<double>(*highest + 1);
  }
  return SeedLatestLisn(next);
}

}  // namespace qd::models
