/*
 * Turns one invoice and its KOTs into a single string of ESC/POS bytes and, on request, spools
 * that string to disk. The builder gathers its inputs first, and among those reads only a failed
 * restaurant profile stops it. After that it appends to one LineWriter buffer from the top of the
 * paper to the cut, so the order of statements is the order of print. Lines written through the
 * writer start with an alignment tag, and direct appends to w.buf() land in the same buffer
 * between them. GenerateInvoice touches the spool file only once the whole layout has succeeded.
 */
#include "backend/print_pdf/invoice_escpos.h"

#include <fmt/format.h>

#include "backend/config/labels.h"
#include "backend/config/session.h"
#include "backend/core/log.h"
#include "backend/core/record.h"
#include "backend/core/strings.h"
#include "backend/database/models/invoice_lifecycle.h"
#include "backend/database/models/invoice_template.h"
#include "backend/database/models/printer_settings.h"
#include "backend/print_pdf/bill_data.h"
#include "backend/print_pdf/esepos.h"
#include "backend/print_pdf/raster.h"
#include "backend/utils/conversions.h"
#include "backend/utils/files.h"

namespace qd::print_pdf {

namespace {

// The plain string overload is needed: a std::string converts equally well to a string_view and to
// an optional, so without it such calls would be ambiguous. An absent optional is quoted as empty
// text.
std::string Quoted(std::string_view text) { return QuoteTicketText(text); }
std::string Quoted(const std::string& text) { return QuoteTicketText(text); }
std::string Quoted(const std::optional<std::string>& text) { return QuoteTicketText(text.value_or("")); }

// A setting that prints only when it holds more than one character besides
// surrounding blanks.
bool Meaningful(std::string_view text) { return TrimSpace(text).size() > 1; }

// Rates print with one decimal: 5 becomes "5.0" and 2.5 stays "2.5".
std::string TaxRateText(const models::InvTax& tax) { return fmt::format("{:.1f}", utils::ToFloat(Value(tax.TaxRate))); }

}  // namespace

Result<std::string> BuildInvoiceEscPos(database::Pool& db, const std::vector<models::TableKot>& kots, bool pending,
                                       const models::InvoiceMaster& invoice) {
  console::Printf("Start Print Invoice 80 COl {}\n", invoice.PymtStatus);

  auto profile = ReadBillProfile(db);
  // Later lines dereference profile without another test, so this return has to stay ahead of
  // them.
  if (!profile.ok()) return profile.error();

  models::InvoiceSettings settings;
  if (auto s = models::GetInvoiceSettings(db); s.ok()) {
    settings = *s;
  } else {
    console::Printf("error in fetching invoice settings: {}\n", s.error().Text());
  }
  // Starts from the fallback rather than a blank struct, because a bill needs usable printer
  // values even when the read below fails.
  models::PrinterSettings printer = FallbackBillPrinterSettings();
  if (auto p = models::LoadPrinterSettings(db); p.ok()) {
    printer = *p;
  } else {
    console::Printf("error in fetching printer settings: {}\n", p.error().Text());
  }
  models::InvoiceTemplate tmpl;
  if (auto t = models::GetDefaultInvoiceTemplate(db); t.ok()) {
    tmpl = *t;
  } else {
    console::Printf("failed to fetch Default Invoice Template: {}\n", t.error().Text());
  }
  const std::string logo = config::RestoLogoIMGPath.Get();
  const std::string qr = config::UPIQRCIMGPath.Get();

  // Values below 1 count as unset: 0 columns becomes 48, while 42 stays 42. Columns govern the
  // text rows and dots go to the image calls, so the two should describe the same paper; the
  // defaults come to 576 / 48 = 12 dots a column.
  const int cols = printer.InvColsA < 1 ? 48 : static_cast<int>(printer.InvColsA);
  const int dots = printer.InvDots < 1 ? 576 : static_cast<int>(printer.InvDots);
  LineWriter w(cols);

  initPrinter(w.buf());
  w.buf().append(kLineEnd);
  if (printer.LogoOnInvoice && !logo.empty()) {
    printESCImage(w.buf(), logo, 1, dots);
    w.buf().append(kLineEnd);
  }
  if (invoice.PymtStatus != 0) w.Wide("[C]. . .");
  const std::string top_note = Quoted(tmpl.InvTopNote);
  // The length is taken after quoting and without trimming, so a note of one character is left out
  // together with its line.
  if (top_note.size() > 1) w.Normal("[C]" + top_note);
  w.Wide("[C]" + Quoted(profile->Name));
  w.Rule();
  w.Normal("[C]" + Quoted(profile->Address));
  w.Normal("[C]" + Quoted(profile->City) + "-" + Quoted(profile->Pin));
  // A lone filler such as "-" trims to one character and drops the whole line, label included.
  if (Meaningful(profile->Mobile)) w.Normal("[C]Contact : " + Quoted(profile->Mobile));
  w.Rule();
  if (settings.SacCode && Meaningful(*settings.SacCode)) w.Normal("[L]SAC Code : " + Quoted(settings.SacCode));
  if (settings.FssiLicNo && Meaningful(*settings.FssiLicNo)) {
    w.Normal("[L]FSSAI Lic No : " + Quoted(settings.FssiLicNo));
  }
  if (settings.RestoGstNo && Meaningful(*settings.RestoGstNo)) w.Normal("[L]Gst No : " + Quoted(settings.RestoGstNo));

  std::string title;
  // The first match wins: a pending bill with a nonzero InvNcv is still titled "PENDING BILL". The
  // totals further down test InvNcv alone, so that same bill shows only its grand total.
  if (pending) {
    title = "PENDING BILL";
  } else if (invoice.InvNcv != 0) {
    title = config::NcvLabel(invoice.InvNcv);
  } else {
    title = Quoted(tmpl.InvTitle);
  }
  invCenteredTitleWithDashes(w.buf(), title, cols);
  w.buf().append(kLineEnd);

  WallClock when;
  if (auto t = ParseBillTime(invoice.CreatedAt)) {
    when = *t;
  } else {
    // A time that does not parse is logged and does not stop the bill; the date and time below
    // then come from the default WallClock.
    console::Printf("failed to parse created_at before centeredTitleWithDashes: parsing time {}\n",
                    Quote(invoice.CreatedAt));
  }
  const std::string left = pending ? "Bill Preview" : "Inv No." + Quoted(invoice.InvNo);
  invNewlineLCR(w.buf(), left, Quoted(invoice.TabLabel),
                fmt::format("{:02}-{:02}-{:04}", when.Day, when.Month, when.Year), cols);
  w.buf().append(kLineEnd);
  // Maps 24 hours to 12: 0 gives 12 AM, 12 gives 12 PM and 13 gives 01 PM.
  const int hour12 = when.Hour % 12 == 0 ? 12 : when.Hour % 12;
  const std::string time = fmt::format("{:02}:{:02} {}", hour12, when.Minute, when.Hour < 12 ? "AM" : "PM");
  // A name shorter than two characters after trimming becomes "-", because the row must print
  // anyway: it also carries the time.
  const std::string customer =
      TrimSpace(invoice.CustName.value_or("")).size() < 2 ? std::string("-") : Quoted(invoice.CustName);
  invNewlineLR(w.buf(), customer, time, cols);
  w.buf().append(kLineEnd);
  if (invoice.CustMobile && Meaningful(*invoice.CustMobile)) w.Normal("[L]" + Quoted(invoice.CustMobile));
  if (invoice.CustGstNo && Meaningful(*invoice.CustGstNo)) w.Normal("[L]Gst No : " + Quoted(invoice.CustGstNo));
  if (printer.PrintCaptainName) {
    const std::string captain = Quoted(invoice.ShortName.empty() ? invoice.InvBy : invoice.ShortName);
    if (!captain.empty()) w.Normal("[L]Captain : " + captain);
  }

  w.Rule();
  w.Item("Item", "Qty", "Rate", "Amount");
  w.Rule();
  for (const BillLine& line : BillLines(kots, invoice)) {
    const models::OrderItem& item = *line.Item;
    std::string label = std::to_string(line.Serial) + ". " + Quoted(TrimSpace(item.ItemName));
    if (std::string variant = Quoted(VariantName(item.VrntJson)); !variant.empty()) label += " (" + variant + ")";
    w.Item(label, std::to_string(item.ItemQty), toMoney(line.Rate), toMoney(line.Amount));
    // Each add-on gets its own row under its item. The quantity column counts it per item, while
    // the amount covers all of them: 3 items with an add-on of 20 show 1, 20 and 60. If no list
    // can be decoded, the item row stands alone.
    if (auto addons = DecodeAddOns(item.AoiJson)) {
      for (const AddOn& addon : *addons) {
        w.Item("   - " + Quoted(addon.Name), "1", toMoney(addon.Price),
               toMoney(static_cast<double>(item.ItemQty) * addon.Price));
      }
    }
  }
  w.Rule();

  // Decoded once for two places that exclude each other: the lines above the grand total when tax
  // is exclusive, the block near the end when it is inclusive.
  const std::vector<models::InvTax> taxes = DecodeInvoiceTaxes(invoice.InvTax);
  // An absent, zero or negative discount prints nothing. A percentage discount shows both figures,
  // for example 10 percent and the 50 it took off; other types show the amount only.
  auto discount_line = [&] {
    if (!invoice.InvDisc || *invoice.InvDisc <= 0) return;
    if (invoice.InvDiscType && *invoice.InvDiscType == models::DiscountPercent) {
      w.Normal("[R]Discount(" + toMoney(invoice.DiscountPercentage.value_or(0)) + ")% : -" + toMoney(*invoice.InvDisc));
    } else {
      w.Normal("[R]Discount : -" + toMoney(*invoice.InvDisc));
    }
  };
  auto round_off_line = [&] {
    if (auto round_off = SignedRoundOff(invoice)) w.Normal("[R]Round Off : " + SignedMoney(*round_off));
  };
  const bool inclusive = invoice.Invoicing == models::InvoicingTaxInclusive;
  console::Print(std::string(27, '=') + "\n");
  console::Print(inclusive ? "========For Inclusive\n" : "========For Exclusive\n");
  // A nonzero InvNcv skips the whole breakdown. The total here and the grand total below are read
  // from the invoice, not summed from the rows above, so a change to the item rows does not alter
  // them.
  if (invoice.InvNcv == 0) {
    w.Normal("[R]Total : " + toMoney(invoice.ItemTotalAmt.value_or(0)));
    if (!inclusive) w.Rule();
    discount_line();
    if (!inclusive) {
      for (const models::InvTax& tax : taxes) {
        w.Normal("[R]" + Quoted(tax.Tax) + " @ " + TaxRateText(tax) + "% : " + " " + Quoted(tax.TaxAmt.Text));
      }
    }
    round_off_line();
    w.Rule();
  }
  w.Wide("[R]Grand Total : " + toMoney(invoice.InvTotalAmt.value_or(0)));
  w.Rule();

  // More than two characters rules out an empty string and an empty "[]", which would otherwise
  // print a heading with nothing under it.
  if (invoice.InvNcv == 0 && invoice.Receipt && invoice.Receipt->size() > 2) {
    std::vector<models::RcptDetail> receipts;
    auto j = json::Parse(*invoice.Receipt);
    // Parse and decode failures are folded into one Status so that both leave by the same return.
    // Unlike the settings reads, this ends the bill, and the bytes laid out so far are dropped.
    Status decoded = j.ok() ? record::DecodeJson(*j, receipts, "[]models.RcptDetail") : Status(j.error());
    if (!decoded.ok()) {
      console::Printf("Failed to unmarshal receipt: {}\n", decoded.error().Text());
      return decoded.error();
    }
    w.Normal("[L]Receipt Details");
    w.Wide("[L]--------");
    for (const models::RcptDetail& r : receipts) {
      auto channel = ReadChannelName(db, r.AccId);
      if (!channel.ok()) {
        console::Printf("Error fetching payment method: {}\n", channel.error().Text());
        // A channel name that cannot be read costs only its own line; the remaining receipts still
        // print.
        continue;
      }
      w.Normal("[L]" + Quoted(*channel) + " - " + toMoney(r.Amt));
    }
    w.Rule();
  }

  if (inclusive && invoice.InvNcv == 0) {
    w.Normal("[L]Tax Details");
    w.Wide("[L]--------");
    for (const models::InvTax& tax : taxes) {
      w.Normal("[L]" + Quoted(tax.Tax) + " @ " + TaxRateText(tax) + "%: " + " " + Quoted(tax.TaxAmt.Text));
    }
    w.Rule();
  }

  w.Normal("[C]" + Quoted(tmpl.InvFootNote));
  // Caption and image stand or fall together, so "Scan to Pay" never appears without a configured
  // image path.
  if (!qr.empty() && QrTimingAllows(printer.QrTiming, invoice.PymtStatus)) {
    w.Normal("[C]Scan to Pay");
    printESCImage(w.buf(), qr, 1, dots);
    w.buf().append(kLineEnd);
  }
  w.buf().append(kCutSequence);
  // buf() gives a reference, so without the move the whole bill would be copied. The writer must
  // not be used after this.
  return std::move(w.buf());
}

Status GenerateInvoice(database::Pool& db, const std::vector<models::TableKot>& kots, bool pending,
                       const models::InvoiceMaster& invoice) {
  // The layout is finished in memory before the file is opened, so a failed layout leaves the
  // spool file alone.
  auto bytes = BuildInvoiceEscPos(db, kots, pending, invoice);
  if (!bytes.ok()) return bytes.error();

  // Bills carry customer details: readable by this user only.
  utils::AtomicFileWriter file(kInvoiceSpoolFile, 0600);
  if (Status s = file.Open(); !s.ok()) {
    console::Printf("Error creating file: {}\n", s.error().Text());
    return s;
  }
  Status s = file.Write(*bytes);
  // Commit runs only after a full write; a failure of either step reaches the caller through the
  // same Status.
  if (s.ok()) s = file.Commit();
  if (!s.ok()) {
    console::Printf("Error writing to file: {}\n", s.error().Text());
    return s;
  }
  console::Print("Invoice saved to invoice.bin\n");
  return Ok();
}

}  // namespace qd::print_pdf
