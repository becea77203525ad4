// The kitchen order ticket (KOT) of one stored KOT, as ESC/POS bytes in a
// spool file.
//
// The ticket shows the table, KOT number and waiter, the date, time and
// guests, then every item with its quantity and its changes since the last
// print ("++" new, "**" changed, "XX" removed), variant, add-ons, no-charge
// label and special instructions. Two layouts: print option 1 puts the item
// name first, any other value the quantity first. Three font tiers ("large",
// "medium", anything else the small one) whose widths follow the printer:
// the two big tiers take the preset's double-width column count when there
// is one, otherwise every tier scales from 48 columns.
//
// Every text that comes from the store (item, table, waiter, variant and
// add-on names, instructions) goes through QuoteTicketText, so none can
// carry a printer command or a markup tag: each prints as the characters it
// holds. Every line is written by WriteTicketLine (esepos.h); nothing of the
// ticket goes to standard output. Widths count characters; an instruction wider than the paper is
// wrapped.
//
// The ticket is built whole in memory before the file is opened, so a
// failure before writing leaves any earlier file of that name untouched.
// No shared state: tickets can be built on several threads at once, each
// into a file of its own name.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "backend/core/error.h"
#include "backend/database/db.h"
#include "backend/database/models/invoice.h"
#include "backend/database/models/kot.h"

namespace qd::print_pdf {

// One font tier: the bytes that start item lines and sub-lines, and the
// widths (in characters of the item font) of the two layouts.
struct kotFontSpec {
  std::string head;     // start of every item line (print mode, emphasis off)
  std::string sub;      // start of a normal sub-line
  std::string subBold;  // start of an emphasised sub-line
  int w0 = 0;           // item name first: line width, the quantity ends here
  int w1 = 0;           // item name first: name column (wrap and cut width)
  int w2 = 0;           // item name first: field the quantity is centred in
  int w3 = 0;           // quantity first: name column, marker included
  int w4 = 0;           // quantity first: quantity column
  int w5 = 0;           // divisor of the add-on line capacities
};

// The tier's widths for a printer of `cols` normal columns whose preset has
// `cdw` double-width columns (0: no known preset). "large" and "medium" take
// cdw when it is at least 1; otherwise, and for every other tier, the 48-
// column widths are scaled by cols / 48.
kotFontSpec specForTier(std::string_view tier, int cols, int cdw);

// Builds the ticket of KOT `kotId` and writes it to `outFile` ("kot.bin"
// when empty), created or truncated. `invoiceId` -1 means the KOT's own
// invoice. `categoryIds` keeps only the items of those kitchen categories
// (empty: every item). `colsA` is the printer's column count (48 when 0 or
// less), `colsDoubleWidth` that of its preset (0 when unknown).
// Errors: "failed to fetch KOT: ..." (no file written), "error creating
// file: ...", "error writing to file: ...". An unreadable invoice prints an
// empty table label and 1 guest.
Status FetchKOTAndGenerateTicket(database::DBExecutor& db, int64_t kotId, int64_t invoiceId, int64_t printOption,
                                 std::string_view fontTier, const std::vector<int64_t>& categoryIds,
                                 const std::string& outFile, int64_t colsA, int64_t colsDoubleWidth);

// The same for a KOT already read (from the store or from the back office's
// copy of its bill) and its invoice; none prints an empty table label and 1
// guest. Errors: "error creating file: ...", "error writing to file: ...".
Status GenerateKOTTicket(const models::TableKot& kot, const models::InvoiceMaster* invoice, int64_t printOption,
                         std::string_view fontTier, const std::vector<int64_t>& categoryIds, const std::string& outFile,
                         int64_t colsA, int64_t colsDoubleWidth);

// Appends the date line: "05-Mar" and the emphasised time "14:30" on the
// left, `centre` in the middle, "Pax:<guests>" on the right, then the line
// end. The left field is never narrower than the date and time.
void generateKOTLine(std::string& buf, std::chrono::sys_seconds time, std::string_view centre, int64_t guests,
                     int cols);

// Appends an item line of the name-first layout: the name cut to w1, the
// quantity centred in w2 and ending at w0. No line end.
void itemQTY(std::string& buf, std::string_view name, std::string_view quantity, const kotFontSpec& spec);

// Appends an item line of the quantity-first layout: the quantity in w4, the
// name (wrapped into continuation lines when longer than its room) and the
// marker suffix ending at w4 + w3. No line end after the last line.
void qtyDescriptionSuffixed(std::string& buf, std::string_view quantity, std::string_view name,
                            std::string_view suffix, const kotFontSpec& spec);

// Append a sub-line: `sub` (or `subBold`) and the line with its alignment
// tags expanded ("<b>" stays as written). No line end.
void kotSubFont(std::string& buf, std::string_view line, const kotFontSpec& spec);
void kotSubFontBlack(std::string& buf, std::string_view line, const kotFontSpec& spec);

}  // namespace qd::print_pdf
