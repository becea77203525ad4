/*
 * Draws one invoice as an A5 PDF, measured in millimetres, and returns the path of the saved file.
 * Data and images are loaded first; then the page head and foot are registered as callbacks, which
 * must happen before the first page is added. Item rows flow down the page, and the totals follow
 * as one block whose height is worked out in advance so that it is not split. Before saving, the
 * foot callback is exchanged so that the last page ends differently from the others.
 */
#include "backend/print_pdf/a5_invoice.h"

#include <algorithm>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "backend/config/app_config.h"
#include "backend/config/session.h"
#include "backend/core/log.h"
#include "backend/core/strings.h"
#include "backend/database/models/invoice_lifecycle.h"
#include "backend/database/models/invoice_template.h"
#include "backend/database/models/printer_settings.h"
#include "backend/print_pdf/bill_data.h"
#include "backend/print_pdf/pdf_fonts.h"
#include "backend/print_pdf/pdf_writer.h"
#include "backend/utils/content_type.h"
#include "backend/utils/files.h"

namespace qd::print_pdf {

namespace {

constexpr const char* kFamily = "TimesNewRoman";
constexpr double kLeft = 5;
constexpr double kRight = 143;    // right edge of the content
// Must stay kRight minus kLeft (143 - 5); the column widths below add up to it as well.
constexpr double kContent = 138;  // content width

// The font sizes of the layout: n × 500 / 661 points.
double Pt(int n) { return n * 500.0 / 661.0; }
// The height of one line of size n, in millimetres.
double LineMM(int n) { return Pt(n) * 25.4 / 72.0; }

std::string Money(double v) { return fmt::format("{:.2f}", v); }

bool Listed(std::string_view json_text) { return !json_text.empty() && json_text != "[]" && json_text != "null"; }

// The tax rate as a number; 0 (logged) when it is not one.
double TaxRate(const models::InvTax& tax) {
  auto rate = ParseFloat64(tax.TaxRate);
  if (!rate) {
    log::Printf("Error parsing tax rate '{}': strconv.ParseFloat: parsing {}: invalid syntax", tax.TaxRate,
                Quote(tax.TaxRate));
    return 0;
  }
  return *rate;
}

// Unlike TaxRate, an amount that does not parse counts as 0 without a log line.
double TaxAmount(const models::InvTax& tax) { return ParseFloat64(tax.TaxAmt.Text).value_or(0); }

// A time of 5 March 2024, 14:07 prints as "05-03-2024 14:07"; a text that does not parse is
// printed as it stands.
std::string InvoiceDate(std::string_view inv_date) {
  auto t = ParseBillTime(inv_date);
  if (!t) return std::string(inv_date);
  return fmt::format("{:02}-{:02}-{:04} {:02}:{:02}", t->Day, t->Month, t->Year, t->Hour, t->Minute);
}

// An image of the bill, or nothing (logged) when it cannot be read.
std::optional<PdfImage> BillImage(const std::string& path, std::string_view what) {
  auto image = PdfWriter::LoadImage(path, pdfImgType(path));
  if (!image.ok()) {
    log::Printf("WARN: {} left out of the invoice PDF: {}", what, image.error().Text());
    return std::nullopt;
  }
  return *image;
}

}  // namespace

// Judges the image by its content, so a PNG named .jpg still gives "PNG". An unreadable file and
// any other type both give an empty string.
std::string pdfImgType(const std::string& path) {
  auto data = utils::ReadWholeFile(path);
  if (!data.ok()) return "";
  const std::string type = utils::DetectContentType(*data);
  if (type == "image/gif") return "GIF";
  if (type == "image/png") return "PNG";
  if (type == "image/jpeg") return "JPG";
  return "";
}

Result<std::string> GenerateInvoicePdf(database::Pool& db, const std::vector<models::TableKot>& kots, bool preprinted,
                                       const models::InvoiceMaster& invoice, const PdfFonts& fonts) {
  auto profile = ReadBillProfile(db);
  if (!profile.ok()) return profile.error();
  auto settings = models::GetInvoiceSettings(db);
  if (!settings.ok()) return Error::Wrap("error in fetching invoice settings", settings.error());

  PdfWriter pdf(Orientation::Portrait, kPageA5);
  pdf.AddFontFromBytes(kFamily, "", fonts.Regular);
  pdf.AddFontFromBytes(kFamily, "I", fonts.Italic);
  pdf.AddFontFromBytes(kFamily, "B", fonts.Bold);
  pdf.AddFontFromBytes(kFamily, "BI", fonts.BoldItalic);
  pdf.SetMargins(kLeft, 10, 5);

  auto tmpl = models::GetDefaultInvoiceTemplate(db);
  if (!tmpl.ok()) return Error::Wrap("failed to fetch Default Invoice Template", tmpl.error());
  // Printer settings are optional here: when they cannot be loaded, the fallback is used and the
  // invoice is still made. The profile, invoice settings and template end the call with an error
  // instead.
  models::PrinterSettings printer = FallbackBillPrinterSettings();
  if (auto p = models::LoadPrinterSettings(db); p.ok()) {
    printer = *p;
  } else {
    log::Printf("error fetching printer settings: {}", p.error().Text());
  }

  std::optional<PdfImage> logo;
  if (!preprinted && printer.LogoOnInvoice) {
    if (std::string path = config::RestoLogoIMGPath.Get(); !path.empty()) logo = BillImage(path, "logo");
  }
  std::optional<PdfImage> qr;
  if (!preprinted && QrTimingAllows(printer.QrTiming, invoice.PymtStatus)) {
    if (std::string path = config::UPIQRCIMGPath.Get(); !path.empty()) qr = BillImage(path, "payment QR");
  }

  auto font = [&](const char* style, int n) { pdf.SetFont(kFamily, style, Pt(n)); };
  auto line_across = [&] { pdf.Line(kLeft, pdf.GetY(), kRight, pdf.GetY()); };
  // A text whose cell ends at the right edge, on the current line.
  auto right_to_edge = [&](const std::string& text, double h) {
    // The width is measured in the font set at that moment, so the font must be chosen before the
    // call. The cell starts at 141 - tw and is tw + 2 wide, which puts its end at 143.
    const double tw = pdf.GetStringWidth(text);
    pdf.SetX(kRight - 2 - tw);
    pdf.Cell(tw + 2, h, text, "", 1, "R");
  };

  const std::string address = profile->Address + " - " + profile->City + " - " + profile->Pin;
  const std::string date = InvoiceDate(invoice.InvDate);
  // Runs for each new page, including breaks in the middle of the item rows. It holds references
  // to the locals above, so they must live until the PDF is written.
  pdf.SetHeaderFunc([&] {
    // A page can break inside a grey variant or add-on line.
    pdf.SetTextColor(0, 0, 0);
    if (preprinted) {
      // Leaves 26 mm blank where the other branch draws the logo, name and address.
      pdf.Ln(26);
      line_across();
    } else {
      if (pdf.PageNo() == 1) {
        double next = 7;
        if (logo) {
          // Keeps the logo's proportions at a width of 30 mm: 600 × 300 pixels become 30 × 15 mm,
          // and the text then starts at 5 + 15 + 2 = 22 mm.
          const double h = logo->PixelHeight() * 30.0 / logo->PixelWidth();
          pdf.DrawImage(*logo, (148 - 30) / 2.0, 5, 30, h);
          next = 5 + h + 2;
        }
        pdf.SetY(next);
        font("", 13);
        pdf.Cell(kContent, LineMM(13), tmpl->InvTopNote.value_or(""), "", 1, "C");
      } else {
        pdf.SetY(6);
        font("", 16);
        pdf.Cell(kContent, LineMM(16), "Continued...", "", 1, "C");
      }
      pdf.Ln(1);
      line_across();
      pdf.Ln(1);
      font("", 14);
      pdf.Cell(kContent, LineMM(14), "Mob: " + profile->Mobile, "", 1, "R");
      pdf.Ln(1);
      font("B", 24);
      pdf.Cell(kContent, LineMM(24), profile->Name, "", 1, "C");
      font("", 13);
      pdf.Cell(kContent, LineMM(13), address, "", 1, "C");
      pdf.Ln(1);
      line_across();
    }
    pdf.Ln(1);
    font("U", 16);
    pdf.Cell(kContent, LineMM(16), tmpl->InvTitle.value_or(""), "", 1, "C");

    font("", 16);
    const double l = LineMM(16);
    // The cell is wide but does not end the line; right_to_edge then sets its own X and writes the
    // date on the same line.
    pdf.Cell(kRight, l + 3, "Invoice No: " + invoice.InvNo.value_or(""), "", 0, "L");
    right_to_edge("Date: " + date, l + 3);
    pdf.Cell(kRight, l, "Name: " + invoice.CustName.value_or(""), "", 0, "L");
    right_to_edge("Table: " + invoice.TabLabel, l);
    pdf.Ln(2);
    line_across();
    // The widths 7, 92, 7, 14 and 18 are repeated in the item rows; change both together or the
    // columns no longer line up.
    pdf.Cell(7, l + 2, "Sr", "", 0, "L");
    pdf.Cell(92, l + 2, "Item Name", "", 0, "L");
    pdf.Cell(7, l + 2, "Qty", "", 0, "R");
    pdf.Cell(14, l + 2, "Rate", "", 0, "R");
    pdf.Cell(18, l + 2, "Amount", "", 0, "R");
    pdf.Ln(l + 2);
    line_across();
  });
  pdf.SetFooterFunc([&] {
    pdf.SetY(210 - 20);
    font("", 16);
    pdf.SetTextColor(0, 0, 0);
    pdf.Cell(kContent, 10, "Continue...", "", 1, "C");
  });
  pdf.AddPage();
  font("", 14);
  // Read after the head is drawn, so it already includes the logo's height.
  const double w_top = pdf.GetY();  // where the item rows begin
  const double row = LineMM(14) + 2;
  const double small = LineMM(14) - 1;

  // A count in nominal lines, not a measured height: an item counts two, and its variant, add-ons
  // and instructions one each. An item with a variant and add-ons therefore counts four.
  int line_count = 0;
  for (const BillLine& line : BillLines(kots, invoice)) {
    const models::OrderItem& item = *line.Item;
    line_count += 2;
    if (!item.VrntJson.empty() && item.VrntJson != "null") ++line_count;
    if (Listed(item.AoiJson)) ++line_count;
    if (Listed(item.SpInst)) ++line_count;

    font("B", 14);
    pdf.SetTextColor(0, 0, 0);
    pdf.Cell(7, row, std::to_string(line.Serial), "", 0, "L");
    pdf.Cell(92, row, item.ItemName, "", 0, "L");
    pdf.Cell(7, row, std::to_string(item.ItemQty), "", 0, "R");
    pdf.Cell(14, row, Money(line.Rate), "", 0, "R");
    pdf.Cell(18, row, Money(line.Amount), "", 0, "R");
    pdf.Ln(row);

    font("I", 11);
    pdf.SetTextColor(120, 120, 120);
    if (std::string variant = VariantName(item.VrntJson); !variant.empty()) {
      pdf.SetX(12);
      pdf.Cell(92, small, "    - Variant: " + variant, "", 1, "L");
    }
    if (auto addons = DecodeAddOns(item.AoiJson); addons && !addons->empty()) {
      std::string names;
      for (const AddOn& a : *addons) names += (names.empty() ? "" : ", ") + a.Name;
      pdf.SetX(12);
      // A long list of add-ons may wrap over several lines, which line_count does not see; the
      // measured check before the totals covers that.
      pdf.MultiCell(92, small, "    + Addons: " + names, "", "L");
    }
    pdf.SetTextColor(0, 0, 0);
    font("", 14);
    pdf.Ln(1);
  }

  // The place of the totals: a fixed line budget below the head.
  const bool inclusive = invoice.Invoicing == models::InvoicingTaxInclusive;
  // Each optional row in the totals table takes one line from the item area: with a discount and a
  // round-off, 17 becomes 15.
  int budget = preprinted ? 13 : 17;
  if (invoice.InvDisc.value_or(0) > 0) --budget;
  const std::optional<double> round_off = SignedRoundOff(invoice);
  if (round_off) --budget;
  const int capacity = (inclusive ? 20 : 23) - (preprinted ? 4 : 0);
  // With a budget of 17 and a capacity of 23, 18 lines start a new page for the totals. 30 lines
  // do not, since 30 % 23 = 7 fits under the budget, while 41 lines leave 18 and do.
  if (line_count > budget && (line_count <= capacity || line_count % capacity > budget)) pdf.AddPage();

  const std::vector<models::InvTax> taxes = DecodeInvoiceTaxes(invoice.InvTax);
  // "Grand Total" must be added last: the drawing loop leaves out the final row, which is then
  // drawn on its own in larger type.
  std::vector<std::pair<std::string, std::string>> rows;
  rows.emplace_back("Total Amount", Money(invoice.ItemTotalAmt.value_or(0)));
  if (invoice.InvDisc.value_or(0) > 0) rows.emplace_back("Discount", Money(*invoice.InvDisc));
  // Exclusive taxes are rows of the table; for any other invoicing they are listed under "Tax
  // Details" below it.
  if (invoice.Invoicing == models::InvoicingTaxExclusive) {
    rows.emplace_back("Total Before TAX", Money(invoice.InvAmtBfTax.value_or(0)));
    for (const models::InvTax& tax : taxes) {
      rows.emplace_back(fmt::format("{} @ {:.1f}%", tax.Tax, TaxRate(tax)), Money(TaxAmount(tax)));
    }
  }
  if (round_off) rows.emplace_back("Round off", SignedMoney(*round_off));
  rows.emplace_back("Grand Total", Money(invoice.InvTotalAmt.value_or(0)));

  // The table, with the tax details and the captain line below it, stays
  // whole and below the last item row.
  std::string captain;
  if (printer.PrintCaptainName) captain = invoice.ShortName.empty() ? invoice.InvBy : invoice.ShortName;
  // These heights must match the steps drawn below. An exclusive invoice with two taxes and no
  // discount or round-off has five rows: 4 × 7 + 6.5 = 34.5 mm. With inclusive tax it has two rows
  // and three tax lines: 13.5 + 19.5 = 33 mm, plus 6 for a captain.
  double block_h = static_cast<double>(rows.size() - 1) * 7 + 6.5;
  if (invoice.Invoicing != models::InvoicingTaxExclusive) block_h += 6.5 * static_cast<double>(taxes.size() + 1);
  if (!preprinted && !captain.empty()) block_h += 6;
  const double fixed = w_top + budget * row;
  const double bottom = pdf.PageBreakTrigger();
  // Prefers the fixed place, slides up when the block would pass the bottom, but never above the
  // last item row. Say bottom is 190 and the block 34.5: a fixed place of 160 becomes 155.5. If
  // the rows already end at 158, the block would reach 192.5 and moves to a new page.
  double start = std::max(pdf.GetY(), std::min(fixed, bottom - block_h));
  if (start + block_h > bottom) {
    pdf.AddPage();
    start = std::max(pdf.GetY(), std::min(fixed, bottom - block_h));
  }
  pdf.SetY(start);

  const std::string left_texts[] = {"GST No.: " + settings->RestoGstNo.value_or(""),
                                    "Fssai Lic No.: " + settings->FssiLicNo.value_or(""),
                                    "SAC code: " + settings->SacCode.value_or("")};
  font("", 14);
  for (size_t i = 0; i + 1 < rows.size(); ++i) {
    line_across();
    // The registration texts are paired with the table rows by index; from the fourth row on the
    // left cell is empty.
    pdf.Cell(62, 6.5, i < std::size(left_texts) ? left_texts[i] : "", "R", 0, "L");
    pdf.Cell(44, 6.5, rows[i].first, "R", 0, "R");
    pdf.Cell(32, 6.5, rows[i].second, "", 0, "R");
    pdf.Ln(7);
  }
  line_across();
  pdf.Cell(62, 6.5, "", "R", 0, "L");
  pdf.Cell(44, 6.5, "Grand Total", "R", 0, "R");
  font("B", 16);
  pdf.Cell(32, 6.5, rows.back().second, "", 0, "R");
  pdf.Ln(6.5);
  line_across();

  if (invoice.Invoicing != models::InvoicingTaxExclusive) {
    font("U", 15);
    pdf.Cell(62, 6.5, "Tax Details", "", 0, "L");
    pdf.Ln(6.5);
    font("", 15);
    for (const models::InvTax& tax : taxes) {
      pdf.Cell(62, 6.5, fmt::format("{} @ {:.2f}% - {:.2f}", tax.Tax, TaxRate(tax), TaxAmount(tax)), "", 0, "L");
      pdf.Ln(6.5);
    }
    line_across();
  }

  if (!preprinted) {
    if (!captain.empty()) {
      font("", 13);
      pdf.Cell(kContent, 6, "Captain : " + captain, "", 1, "L");
    }
    if (qr) {
      // The caption and the code stay together on one page.
      constexpr double kQr = 25;
      // The code is not part of block_h, so it needs its own check: 2 + 6 + 25 = 33 mm must be
      // left, or it goes to a new page.
      if (pdf.GetY() + 2 + 6 + kQr > bottom) pdf.AddPage();
      pdf.Ln(2);
      font("", 13);
      pdf.Cell(kContent, 6, "Scan to Pay", "", 1, "C");
      pdf.DrawImage(*qr, (148 - kQr) / 2, pdf.GetY(), kQr, kQr);
      pdf.Ln(kQr + 2);
    }
  }
  pdf.Ln(3);

  // The last page ends with the foot note instead of "Continue...".
  if (preprinted) {
    // The exchange must come after the last possible AddPage and before Output, because a page's
    // foot is drawn only when that page is finished.
    pdf.SetFooterFunc(nullptr);
  } else {
    const std::string foot_note = tmpl->InvFootNote.value_or("");
    // foot_note is captured by value because it ends with this block, before Output runs the
    // callback; pdf and font live until the function returns.
    pdf.SetFooterFunc([&pdf, &font, foot_note] {
      font("B", 16);
      pdf.Cell(kContent, LineMM(14), foot_note, "", 1, "C");
    });
  }

  // The file name is fixed, so successive invoices share one path; a caller must be done with the
  // file before the next one is made.
  const std::string path =
      (std::filesystem::path(config::DataPathsInstance.Get().RestoTMPDir) / kInvoicePdfFile).string();
  if (Status s = pdf.Output(path); !s.ok()) return Error::Wrap("faild create pdf file", s.error());
  return path;
}

}  // namespace qd::print_pdf
