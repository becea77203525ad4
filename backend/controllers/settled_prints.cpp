/*
 * Deletes the stored records of settled prints, falling back on the pool's in-memory list when a
 * delete fails.
 */
#include "backend/controllers/settled_prints.h"

#include "backend/core/log.h"
#include "backend/database/models/owed_prints.h"

namespace qd::controllers {

void ClearSettledPrint(database::Pool& db, int64_t id) {
  if (Status cleared = models::SettleOwedPrint(db, id); !cleared.ok()) {
    db.Settled().Keep(id);
    log::Printf("ERROR: {} (kept to clear again once the store writes)", cleared.error().Text());
    return;
  }
  // A removal that worked shows the store writes again, so the ids kept from earlier failures are
  // tried now.
  db.Settled().Cleared(id);
  (void)ClearSettledPrints(db);
}

size_t ClearSettledPrints(database::Pool& db) {
  size_t cleared = 0;
  for (int64_t id : db.Settled().Kept()) {
    if (!models::SettleOwedPrint(db, id).ok()) break;
    db.Settled().Cleared(id);
    ++cleared;
  }
  if (cleared > 0) log::Printf("INFO: the records of {} settled print(s) are cleared now", cleared);
  return cleared;
}

}  // namespace qd::controllers
