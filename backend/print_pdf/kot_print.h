// KOT print routing: which KOT printer profiles print a KOT, one ticket per
// profile, sent the profile's number of times as raw jobs.
//
// A profile prints a KOT when it is eligible (PrintKOT: enabled, and forced
// or printing automatically) and the KOT falls within its scope: a profile
// scoped to "categories" prints only when one of its kitchen categories is
// on the KOT (removed items count), and then only those items; any other
// scope prints every item.
//
// The ticket of a profile is laid out through "kot_ticket_<KOT id>_<profile
// id>.bin" in the working directory, read back and the file removed before
// anything is sent: the job carries the ticket's bytes (print_jobs.h), so a
// print that waits on its printer holds no file and shows the KOT as it was
// when the ticket was made. A write's tickets are made inside its own
// transaction (PrepareKOT on its executor): they show what it commits. Failures of single profiles and printers are
// logged, not returned: a saved KOT stays saved whatever happens here.
//
// PrintKOT and PrintKOTToProfile print the profiles of one KOT one after
// another on the calling thread, each copy with the spooler's deadline; a
// write's tickets go on the runner's printer lanes instead
// (controllers/after_commit.h), which wait for no printer.
//
// Thread-safety: callable from any number of threads at once. Tickets of
// different KOTs or profiles use different files; two tickets of the same
// KOT on the same profile take turns on its file, so neither overwrites or
// removes it while the other lays it out. Printing finishes before
// PrintKOT and PrintKOTToProfile return.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "backend/core/error.h"
#include "backend/database/db.h"
#include "backend/database/models/kot_printer_profiles.h"
#include "backend/print_pdf/print_jobs.h"

namespace qd::print_pdf {

// The tickets of one KOT, laid out.
struct KotPrint {
  std::vector<PrintJob> Jobs;        // one for each profile that prints the KOT
  // The profiles whose ticket could not be made; or the KOT itself, once,
  // when no profile prints it although printing was wanted (kNoKotPrinter).
  std::vector<PrintFailure> Failed;
};

// The KOT printer profiles as a print reads them (models::GetKotPrinterProfiles,
// whose migrations may write on the pool: never while the caller holds an
// order transaction). Error: "error loading KOT printer profiles: <text>".
Result<std::vector<models::KotPrinterProfile>> LoadKotPrinterProfiles(database::Pool& db);

// The tickets PrintKOT would send, sending none: one for every enabled
// profile of `profiles` that is forced (`forcePrint`) or prints
// automatically, within its scope. Both flags false: nothing is read. Every
// ticket is laid out from what `order` holds, so a write that passes its own
// open transaction gets tickets of exactly the state it commits, whatever
// another write commits meanwhile. Error: "error fetching KOT for print:
// <text>"; nothing else (a ticket that cannot be made is logged and in
// Failed). A KOT that no profile prints although printing was wanted
// (forced, or automatic while no enabled profile is left to print it by
// hand: no KOT printer is set up for it) is one failure in Failed, naming
// the KOT and its table, with the error kNoKotPrinter.
inline constexpr const char* kNoKotPrinter = "no KOT printer is set up for it: set one up in Print Management";
Result<KotPrint> PrepareKOT(database::DBExecutor& order, const std::vector<models::KotPrinterProfile>& profiles,
                            int64_t kotId, bool forcePrint, bool printIfEnabled);
// The same for a print that follows no write of its own (a reprint): the
// profiles loaded, then every ticket laid out from one read snapshot of the
// store, so no profile's ticket shows another version of the KOT than the
// others. Errors: also "error loading KOT printer profiles: <text>" and the
// store's error of the read transaction's begin.
Result<KotPrint> PrepareKOT(database::Pool& db, int64_t kotId, bool forcePrint, bool printIfEnabled);

// PrepareKOT, then the tickets sent one after another on the calling
// thread. Errors: PrepareKOT's only.
Status PrintKOT(rawprint::Spooler& spooler, database::Pool& db, int64_t kotId, bool forcePrint, bool printIfEnabled);

// The tickets PrintKOTToProfile would send, sending none: profile id 0,
// PrepareKOT forced; another id, the one ticket of that profile. Errors:
// PrintKOTToProfile's but the printer's refusal.
Result<KotPrint> PrepareKOTToProfile(database::Pool& db, int64_t kotId, int64_t profileId);

// The same for a KOT whose bill has gone to the back office and left this
// computer: KOT `kotNumber` (its number on the order) of the back office's
// copy of invoice `onlineInvId`, its lines in the kitchen categories the
// menu gives their items. Profile id 0: every enabled profile with items of
// it (no profile with any: the failure that no KOT printer is set up);
// another id, the one ticket of that profile. Errors: "printer profile <id>
// not found", "error fetching online invoice details: ...", "KOT <n> is not
// on invoice \"<number>\"", and those of PrepareKOTToProfile.
Result<KotPrint> PrepareOnlineKOTToProfile(database::Pool& db, int64_t onlineInvId, int64_t kotNumber,
                                           int64_t profileId);

// Profile id 0: PrintKOT forced, on every enabled profile. Another id: the
// KOT on that profile alone, whatever its switches say. Errors: as PrintKOT,
// "printer profile <id> not found", "profile \"name\" has no matching items
// on this KOT", "failed to generate KOT ticket for profile \"name\": ...",
// and "failed to print KOT on profile \"name\" (printer): <cause>" when the
// printer took none of the copies (each refusal is also logged).
Status PrintKOTToProfile(rawprint::Spooler& spooler, database::Pool& db, int64_t kotId, int64_t profileId);

// Builds and sends the profile's copies of the ticket on the calling thread.
// True when the KOT was within the profile's scope and its ticket was built
// (not that a printer printed it). Errors: "failed to generate KOT ticket
// for profile ...".
Result<bool> printKOTOneProfile(rawprint::Spooler& spooler, database::Pool& db, int64_t kotId,
                                const std::set<int64_t>& presentCategories, const models::KotPrinterProfile& profile);

// The kitchen categories of every item of the KOT, removed ones included.
// Errors: "error fetching KOT for print: <text>".
Result<std::set<int64_t>> kotPresentCategories(database::DBExecutor& db, int64_t kotId);

}  // namespace qd::print_pdf
