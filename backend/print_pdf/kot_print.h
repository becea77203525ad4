// KOT print routing: which KOT printer profiles print a KOT, one ticket per
// profile, sent the profile's number of times as raw jobs.
//
// A profile prints a KOT when it is eligible (PrintKOT: enabled, and forced
// or printing automatically) and the KOT falls within its scope: a profile
// scoped to "categories" prints only when one of its kitchen categories is
// on the KOT (removed items count), and then only those items; any other
// scope prints every item.
//
// The ticket of a profile is written to "kot_ticket_<KOT id>_<profile
// id>.bin" in the working directory and removed once that profile's copies
// are sent, on every path. Failures of single profiles and printers are
// logged, not returned: a saved KOT stays saved whatever happens here.
//
// Thread-safety: callable from any number of threads at once. Prints of
// different KOTs or profiles use different files; two prints of the same
// KOT on the same profile take turns on its file, so neither overwrites or
// removes it while the other prints it. Printing finishes before the call
// returns.
#pragma once

#include <cstdint>
#include <set>

#include "backend/core/error.h"
#include "backend/database/db.h"
#include "backend/database/models/kot_printer_profiles.h"

namespace qd::print_pdf {

// Prints the KOT on every enabled profile that is forced (`forcePrint`) or
// prints automatically, within its scope. Both flags false: nothing is read
// or printed. Errors: "error loading KOT printer profiles: <text>", "error
// fetching KOT for print: <text>"; nothing else.
Status PrintKOT(database::Pool& db, int64_t kotId, bool forcePrint, bool printIfEnabled);

// Profile id 0: PrintKOT forced, on every enabled profile. Another id: the
// KOT on that profile alone, whatever its switches say. Errors: as PrintKOT,
// "printer profile <id> not found", "profile \"name\" has no matching items
// on this KOT", "failed to generate KOT ticket for profile \"name\": ...",
// and "failed to print KOT on profile \"name\" (printer): <cause>" when the
// printer took none of the copies (each refusal is also logged).
Status PrintKOTToProfile(database::Pool& db, int64_t kotId, int64_t profileId);

// Builds and sends the profile's copies of the ticket. True when the KOT was
// within the profile's scope and its ticket was built (not that a printer
// printed it). Errors: "failed to generate KOT ticket for profile ...".
Result<bool> printKOTOneProfile(database::Pool& db, int64_t kotId, const std::set<int64_t>& presentCategories,
                                const models::KotPrinterProfile& profile);

// The kitchen categories of every item of the KOT, removed ones included.
// Errors: "error fetching KOT for print: <text>".
Result<std::set<int64_t>> kotPresentCategories(database::DBExecutor& db, int64_t kotId);

}  // namespace qd::print_pdf
