#include "backend/database/models/order_serialisation.h"

#include <cmath>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "backend/config/app_config.h"
#include "backend/config/session.h"
#include "backend/core/log.h"
#include "backend/core/strings.h"
#include "backend/database/models/billing.h"
#include "backend/database/models/invoice_lifecycle.h"
#include "backend/helpers/lisn_state.h"

namespace qd::models {

// ---- One invoice per table, one instance per KOT ---------------------------

namespace {

// The slot of a table that already holds an invoice: its next instance.
Result<KotSlot> NextSlotOfTable(OrderTx& tx, const Table& table) {
  auto instance = UpdateInvoiceLastInstance(tx, table.InvId);
  if (!instance.ok()) return instance.error();
  return KotSlot{table.InvId, std::move(*instance), false, table};
}

}  // namespace

Result<KotSlot> TakeKotSlot(OrderTx& tx, int64_t table_id, int64_t user_id) {
  auto table = GetTableByID(tx, table_id);
  if (!table.ok()) return table.error();
  if (table->TabStatus != TableFree) return NextSlotOfTable(tx, *table);
  auto opening = OpenCounterInvoice(tx, *table, user_id);
  if (!opening.ok()) {
    // The caller gets the failed step's own text ("failed to fetch POS
    // Device: ...", "failed to fetch Invoice Template: ..."); the opening's
    // context goes to the log.
    log::Printf("ERROR: {}", opening.error().Text());
    const Error* step = opening.error().Cause();
    return step != nullptr ? *step : opening.error();
  }
  KotSlot slot{opening->Invoice.Id, std::move(opening->Invoice.Instance), true, *table};
  slot.Placer = std::move(opening->Placer);
  return slot;
}

Result<KotSlot> TakeCaptainKotSlot(OrderTx& tx, int64_t table_id, int64_t user_id) {
  auto table = GetTableByID(tx, table_id);
  if (!table.ok()) return table.error();
  if (table->TabStatus != TableFree) return NextSlotOfTable(tx, *table);
  auto opened = CreateInvoiceforCaptain(tx, user_id, *table);
  if (!opened.ok()) return Error::Wrap(fmt::format("failed to open an invoice for table {}", table_id), opened.error());
  return KotSlot{opened->Id, std::move(opened->Instance), true, *table};
}

// ---- One serial per bill -------------------------------------------------------

namespace {

// What the process knows of one serial file beyond what the file may say:
// whether a serial was handed out for it, and the least serial that may
// still be handed out.
struct SerialMemory {
  bool used = false;
  int64_t next_floor = 0;
};

struct Numbering {
  std::mutex mu;
  std::map<std::string, SerialMemory, std::less<>> files;  // by the restaurant's tmp directory
};

Numbering& TheNumbering() {
  static Numbering n;
  return n;
}

}  // namespace

int64_t AllocateInvoiceSerial(int64_t inv_no_start, int64_t store_floor) {
  Numbering& n = TheNumbering();
  std::lock_guard<std::mutex> lock(n.mu);
  // The restaurant is taken once: its counter, its memory and its file.
  const std::string folder = config::DataPathsInstance.Get().RestoTMPDir;
  SerialMemory& file = n.files[folder];
  auto set_counter = [&](double v) { config::LatestLisn.StoreFor(folder, v); };

  int64_t serial = 0;
  if (inv_no_start > 0 && !file.used && !helpers::IsLisnUsed(helpers::kLisnStateFile)) {
    serial = inv_no_start;
    set_counter(static_cast<double>(inv_no_start + 1));
    log::Printf("getInvNum: seeding first invoice from template InvNoStart: {}", serial);
  } else {
    const double before = config::LatestLisn.LoadFor(folder);
    log::Printf("getInvNum Before LatestLisn: {}", FormatFloatG(before));
    // A counter that is no usable whole number counts as 0.
    const bool usable = std::isfinite(before) && before >= 0 && before < 9e18;
    serial = usable ? static_cast<int64_t>(before) : 0;
    double after = usable ? before + 1 : 1.0;
    // The counter was set back behind a serial already handed out (a seeding
    // from a file that could not be written): go on after that serial.
    if (serial < file.next_floor) {
      serial = file.next_floor;
      after = static_cast<double>(serial + 1);
    }
    set_counter(after);
    log::Printf("getInvNum After LatestLisn: {}", FormatFloatG(after));
  }
  // A serial the store already carries is never given again.
  if (serial < store_floor) {
    serial = store_floor;
    set_counter(static_cast<double>(serial + 1));
    log::Printf("getInvNum: raised to the serial after the store's highest: {}", serial);
  }
  file.used = true;
  file.next_floor = serial + 1;

  // Not reported: the counter in memory stays authoritative.
  if (Status s = helpers::SaveLisnState(helpers::kLisnStateFile, config::LatestLisn.LoadFor(folder)); !s.ok()) {
    log::Printf("WARN: failed to mark lisn as used: {}", s.error().Text());
  }
  return serial;
}

double SeedLatestLisn(double lisn) {
  Numbering& n = TheNumbering();
  std::lock_guard<std::mutex> lock(n.mu);
  const std::string folder = config::DataPathsInstance.Get().RestoTMPDir;
  const SerialMemory& file = n.files[folder];
  if (file.used && lisn < static_cast<double>(file.next_floor)) lisn = static_cast<double>(file.next_floor);
  config::LatestLisn.StoreFor(folder, lisn);
  return lisn;
}

}  // namespace qd::models
