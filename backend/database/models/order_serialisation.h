// The read-then-write steps of orders that must never interleave, kept in
// one place so that the counter screens, the waiter app and the workflows
// all get the same guarantees:
//
//  - one invoice per table: the free-table check and the opening of its
//    invoice run in one order transaction (TakeKotSlot);
//  - one instance per KOT: reading and advancing an invoice's
//    `last_instance` runs in one order transaction (TakeKotSlot, and the
//    moves, which run on an OrderTx);
//  - one serial per bill: every change of the serial counter LatestLisn,
//    the numbering's and the login's alike, runs under one numbering lock
//    (AllocateInvoiceSerial, SeedLatestLisn).
//
// An order transaction (OrderTx, order_tx.h) holds every one of them.
//
// Thread-safety: every function may be called from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "backend/core/error.h"
#include "backend/database/models/order_tx.h"
#include "backend/database/models/table.h"
#include "backend/database/models/user_info.h"

namespace qd::models {

// The invoice and instance under which a new KOT of a table is stored.
struct KotSlot {
  int64_t InvId = 0;
  std::string Instance;  // "<invoice id>_<table id>_<KOT number>"
  bool Opened = false;   // a new invoice was opened on the table
  Table TableBefore;     // the table as it was read, before the opening
  // The user the KOT is stamped with, when the opening already read it
  // (InsertTableKOT's `placer`).
  std::optional<User> Placer = std::nullopt;
};

// Takes the slot of a new KOT on the table, for the counter: a free table
// (status 1) gets a new invoice from the device's default template
// (OpenCounterInvoice with `user_id`, 0 = the session's user), and the slot
// is its first instance; any other table advances the instance of the
// invoice it holds (UpdateInvoiceLastInstance). The caller stores the KOT
// under the slot (with the slot's Placer) on the same transaction and
// commits. Errors: GetTableByID's, GetDefaultInvoiceTemplate's ("failed to
// fetch POS ID: ...", "failed to fetch POS Device: ...", "failed to fetch
// Invoice Template: ..."), CreateInvoice's and UpdateInvoiceLastInstance's,
// unchanged (a reserved table, holding no invoice, fails at the instance);
// a failed opening is also logged with its context
// ("ERROR: failed to fetch Default Invoice Template: ...").
Result<KotSlot> TakeKotSlot(OrderTx& tx, int64_t table_id, int64_t user_id);

// The same for the waiter app: a free table is opened with
// CreateInvoiceforCaptain for the waiter `user_id`. A failed opening fails
// with "failed to open an invoice for table <id>: ..." (its error wrapped).
Result<KotSlot> TakeCaptainKotSlot(OrderTx& tx, int64_t table_id, int64_t user_id);

// Hands out the next invoice serial, under the numbering lock: while the
// serial file of the current restaurant does not say `lisn_used` and no
// serial of that file was handed out by this process, a template start
// `inv_no_start` > 0 is the serial; otherwise the whole part of LatestLisn
// is. LatestLisn then stands one above the serial, and the file holds it as
// `lisn` with `lisn_used` true. A serial once handed out by this process is
// never handed out again for the same file, even when the file cannot be
// written (the counter is never allowed to fall back behind it), and never
// below `store_floor`, the serial after the highest one the store still holds
// (which also covers a restart after the file could not be written). Never
// fails; a failed save of the file is logged and the counter in memory stays
// authoritative.
int64_t AllocateInvoiceSerial(int64_t inv_no_start, int64_t store_floor = 0);

// The login's seeding of LatestLisn, under the numbering lock. A value below
// a serial this process has already handed out for the current restaurant's
// serial file is raised to the next serial after it. Returns the value set.
double SeedLatestLisn(double lisn);

}  // namespace qd::models
