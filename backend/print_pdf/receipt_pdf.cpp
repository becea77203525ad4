#include "backend/print_pdf/receipt_pdf.h"

#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "backend/config/labels.h"
#include "backend/config/session.h"
#include "backend/core/json.h"
#include "backend/core/log.h"
#include "backend/core/record.h"
#include "backend/core/strings.h"
#include "backend/core/time.h"
#include "backend/database/models/invoice_lifecycle.h"
#include "backend/database/models/invoice_template.h"
#include "backend/database/models/printer_settings.h"
#include "backend/print_pdf/a5_invoice.h"
#include "backend/print_pdf/bill_data.h"
#include "backend/print_pdf/esepos.h"
#include "backend/print_pdf/pdf_writer.h"
#include "backend/utils/conversions.h"
#include "backend/utils/files.h"
#include "backend/utils/user_dirs.h"

namespace qd::print_pdf {

namespace {

constexpr double kPageWidth = 80;
constexpr double kLeft = 4;
constexpr double kTop = 5;
constexpr double kWidth = 72;  // between the margins
// Below the last line, as much as above the first.
constexpr double kBottom = kTop;
// The page a receipt is measured on: any length does, since it never breaks.
constexpr double kMeasuringLength = 1000;
// The item table: name from the left margin, then quantity, rate, amount.
constexpr double kNameW = 37, kQtyX = 41, kQtyW = 7, kRateW = 14, kAmtW = 14;

// A setting or contact that prints only with at least two characters besides
// surrounding blanks.
bool Meaningful(std::string_view text) { return TrimSpace(text).size() >= 2; }
bool MeaningfulSetting(const std::optional<std::string>& text) { return text && Meaningful(*text); }

// The tax lines of `inv_tax`; none when it is NULL or does not decode.
std::vector<models::InvTax> ReceiptTaxes(const std::optional<std::string>& inv_tax) {
  std::vector<models::InvTax> taxes;
  if (!inv_tax) return taxes;
  auto j = json::Parse(*inv_tax);
  if (!j.ok() || !record::DecodeJson(*j, taxes, "[]models.InvTax").ok()) taxes.clear();
  return taxes;
}

// The receipt lines of `receipt`; none when it does not decode.
std::vector<models::RcptDetail> ReceiptLines(std::string_view receipt) {
  std::vector<models::RcptDetail> lines;
  auto j = json::Parse(receipt);
  if (!j.ok() || !record::DecodeJson(*j, lines, "[]models.RcptDetail").ok()) lines.clear();
  return lines;
}

double TaxRate(const models::InvTax& tax) { return utils::ToFloat(Value(tax.TaxRate)); }

// A picture of the receipt, or nothing (logged) when it cannot be read.
std::optional<PdfImage> ReceiptImage(const std::string& path, std::string_view what) {
  auto image = PdfWriter::LoadImage(path, pdfImgType(path));
  if (!image.ok()) {
    log::Printf("WARN: {} left out of the receipt PDF: {}", what, image.error().Text());
    return std::nullopt;
  }
  return *image;
}

// What a receipt shows besides the invoice and its KOTs, read before it is
// drawn (it is drawn twice).
struct ReceiptInputs {
  BillProfile profile;
  models::InvoiceSettings settings;
  models::InvoiceTemplate tmpl;
  models::PrinterSettings printer;
  std::optional<PdfImage> logo;
  std::optional<PdfImage> qr;  // only when the QR timing shows it
  std::vector<std::string> receipt_lines;  // "Cash : 100.00"
};

// Draws the receipt on one page from its top, with no page break, and leaves
// the position below its last line.
void DrawReceipt(PdfWriter& pdf, const std::vector<models::TableKot>& kots, const models::InvoiceMaster& invoice,
                 const ReceiptInputs& in) {
  pdf.SetMargins(kLeft, kTop, kLeft);
  pdf.SetAutoPageBreak(false, 0);
  pdf.AddPage();
  auto font = [&](const char* style, double pt) { pdf.SetFont(kBuiltinCourier, style, pt); };
  auto dashes = [&](double h) { pdf.Cell(kWidth, h, std::string(40, '-'), "", 1, "C"); };
  auto left_line = [&](const std::string& text) { pdf.Cell(kWidth, 4, text, "", 1, "L"); };
  font("B", 12);

  // Logo.
  if (in.logo) {
    const double y = pdf.GetY();
    const double h = 36.0 * in.logo->PixelHeight() / in.logo->PixelWidth();
    pdf.DrawImage(*in.logo, 22, y, 36, h);
    pdf.SetY(y + h + 2);
  }
  if (invoice.PymtStatus != 0) pdf.Cell(kWidth, 5, ". . .", "", 1, "C");
  if (const std::string note = in.tmpl.InvTopNote.value_or(""); note.size() > 1) {
    font("", 9);
    pdf.MultiCell(kWidth, 4, note, "", "C");
  }

  // The restaurant block and its registrations.
  font("B", 14);
  pdf.MultiCell(kWidth, 6, in.profile.Name, "", "C");
  font("", 9);
  dashes(2);
  pdf.MultiCell(kWidth, 4, in.profile.Address, "", "C");
  pdf.Cell(kWidth, 4, in.profile.City + "-" + in.profile.Pin, "", 1, "C");
  if (Meaningful(in.profile.Mobile)) pdf.Cell(kWidth, 4, "Contact : " + in.profile.Mobile, "", 1, "C");
  dashes(2);
  font("", 8);
  if (MeaningfulSetting(in.settings.SacCode)) left_line("SAC Code : " + *in.settings.SacCode);
  if (MeaningfulSetting(in.settings.FssiLicNo)) left_line("FSSAI Lic No : " + *in.settings.FssiLicNo);
  if (MeaningfulSetting(in.settings.RestoGstNo)) left_line("Gst No : " + *in.settings.RestoGstNo);

  // Title, number, table, date, customer and time.
  font("B", 10);
  const std::string title = invoice.InvNcv != 0 ? config::NcvLabel(invoice.InvNcv) : in.tmpl.InvTitle.value_or("");
  pdf.Cell(kWidth, 8, "--" + title + "--", "", 1, "C");
  font("", 8);
  const WallClock when = ParseBillTime(invoice.CreatedAt).value_or(WallClock{});
  pdf.Cell(24, 4, "Inv No:" + invoice.InvNo.value_or(""), "", 0, "L");
  pdf.Cell(24, 4, invoice.TabLabel, "", 0, "C");
  pdf.Cell(24, 4, fmt::format("{:02}-{:02}-{:04}", when.Day, when.Month, when.Year), "", 1, "R");
  const std::string customer = TrimSpace(invoice.CustName.value_or("")).size() < 2 ? "-" : *invoice.CustName;
  const int hour12 = when.Hour % 12 == 0 ? 12 : when.Hour % 12;
  pdf.Cell(36, 4, "Cust:" + customer, "", 0, "L");
  pdf.Cell(36, 4, fmt::format("{:02}:{:02} {}", hour12, when.Minute, when.Hour < 12 ? "AM" : "PM"), "", 1, "R");
  dashes(2);
  if (in.printer.PrintCaptainName) {
    const std::string captain = invoice.ShortName.empty() ? invoice.InvBy : invoice.ShortName;
    if (!captain.empty()) {
      font("", 8);
      left_line("Captain : " + captain);
    }
  }

  // The item table.
  font("B", 8);
  pdf.Cell(kNameW, 5, "Item", "", 0, "L");
  pdf.Cell(kQtyW, 5, "Qty", "", 0, "C");
  pdf.Cell(kRateW, 5, "Rate", "", 0, "R");
  pdf.Cell(kAmtW, 5, "Amt", "", 1, "R");
  dashes(1);
  font("", 8);
  // A row: the text wrapped in the name column, the numbers beside its first
  // line, and the cursor below whichever reaches lower.
  auto row = [&](const std::string& text, const std::string& qty, double rate, double amount) {
    const double top = pdf.GetY();
    pdf.MultiCell(kNameW, 4, text, "", "L");
    const double below = pdf.GetY();
    pdf.SetXY(kQtyX, top);
    pdf.Cell(kQtyW, 4, qty, "", 0, "C");
    pdf.Cell(kRateW, 4, toMoney(rate), "", 0, "R");
    pdf.Cell(kAmtW, 4, toMoney(amount), "", 1, "R");
    if (below > top + 4) pdf.SetY(below);
  };
  for (const BillLine& line : BillLines(kots, invoice)) {
    const models::OrderItem& item = *line.Item;
    std::string text = fmt::format("{}.{}", line.Serial, TrimSpace(item.ItemName));
    if (std::string variant = VariantName(item.VrntJson); !variant.empty()) text += " (" + variant + ")";
    row(text, std::to_string(item.ItemQty), line.Rate, line.Amount);
    if (auto addons = DecodeAddOns(item.AoiJson)) {
      for (const AddOn& addon : *addons) {
        row(" - " + addon.Name, "1", addon.Price, static_cast<double>(item.ItemQty) * addon.Price);
      }
    }
  }
  dashes(2);

  // Totals.
  auto total_row = [&](const std::string& label, const std::string& amount) {
    pdf.Cell(50, 4, label, "", 0, "R");
    pdf.Cell(22, 4, amount, "", 1, "R");
  };
  const std::vector<models::InvTax> taxes = ReceiptTaxes(invoice.InvTax);
  const bool inclusive = invoice.Invoicing == models::InvoicingTaxInclusive;
  if (invoice.InvNcv == 0) {
    total_row("Total :", toMoney(invoice.ItemTotalAmt.value_or(0)));
    if (invoice.InvDisc.value_or(0) > 0) total_row("Discount :", "-" + toMoney(*invoice.InvDisc));
    if (!inclusive) {
      for (const models::InvTax& tax : taxes) {
        total_row(fmt::format("{} @ {:.1f}% :", tax.Tax, TaxRate(tax)),
                  toMoney(ParseFloat64(tax.TaxAmt.Text).value_or(0)));
      }
    }
    if (auto round_off = SignedRoundOff(invoice)) total_row("Round Off :", SignedMoney(*round_off));
    if (inclusive) dashes(2);
  }
  font("B", 10);
  total_row("GRAND TOTAL :", toMoney(invoice.InvTotalAmt.value_or(0)));
  font("", 8);
  dashes(2);

  // Receipts and, for prices that include their taxes, the tax details.
  if (invoice.InvNcv == 0 && invoice.Receipt && invoice.Receipt->size() > 2) {
    font("B", 8);
    left_line("Receipt Details");
    font("", 8);
    for (const std::string& line : in.receipt_lines) left_line(line);
    dashes(2);
  }
  if (inclusive && invoice.InvNcv == 0 && !taxes.empty()) {
    font("B", 8);
    left_line("Tax Details");
    font("", 8);
    dashes(1);
    for (const models::InvTax& tax : taxes) {
      left_line(fmt::format("{} @ {:.1f}%: {}", tax.Tax, TaxRate(tax), tax.TaxAmt.Text));
    }
    dashes(2);
  }

  // Foot note and payment QR.
  pdf.Ln(2);
  font("", 8);
  pdf.MultiCell(kWidth, 4, in.tmpl.InvFootNote.value_or(""), "", "C");
  if (in.qr) {
    pdf.Ln(2);
    pdf.Cell(kWidth, 4, "Scan to Pay", "", 1, "C");
    const double y = pdf.GetY();
    pdf.DrawImage(*in.qr, 25, y, 30, 30);
    pdf.SetY(y + 32);
  }
}

}  // namespace

std::string ReceiptDownloadsDir() {
  // Without a home directory, a folder of that name in the working directory.
  std::string dir = utils::UserDownloadsDir();
  return dir.empty() ? "Downloads" : dir;
}

std::string SafeReceiptFileNamePart(std::string_view invoice_number) {
  std::string out(invoice_number);
  for (size_t i = 0; i < out.size(); ++i) {
    const auto c = static_cast<unsigned char>(out[i]);
    const bool dot_run = c == '.' && ((i > 0 && invoice_number[i - 1] == '.') ||
                                      (i + 1 < invoice_number.size() && invoice_number[i + 1] == '.'));
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F || dot_run) out[i] = '_';
  }
  return out;
}

ReceiptPdf GenerateThermalReceiptPDF(database::Pool& db, const std::vector<models::TableKot>& kots,
                                     const models::InvoiceMaster& invoice, const std::string& dir) {
  ReceiptInputs in;
  auto profile = ReadBillProfile(db);
  if (!profile.ok()) {
    // The store's own error, without the bill layouts' "failed to query".
    const Error& cause = profile.error().Cause() ? *profile.error().Cause() : profile.error();
    return {"", Error::Wrap("error fetching resto profile", cause)};
  }
  in.profile = std::move(*profile);
  auto settings = models::GetInvoiceSettings(db);
  if (!settings.ok()) return {"", Error::Wrap("error fetching invoice settings", settings.error())};
  in.settings = std::move(*settings);
  auto tmpl = models::GetDefaultInvoiceTemplate(db);
  if (!tmpl.ok()) return {"", Error::Wrap("error fetching default invoice template", tmpl.error())};
  in.tmpl = std::move(*tmpl);
  in.printer = FallbackBillPrinterSettings();
  if (auto p = models::LoadPrinterSettings(db); p.ok()) {
    in.printer = *p;
  } else {
    log::Printf("error fetching printer settings: {}", p.error().Text());
  }
  if (std::string path = config::RestoLogoIMGPath.Get(); in.printer.LogoOnInvoice && !path.empty()) {
    log::Printf("RestoLogoIMGPath: {}", path);
    in.logo = ReceiptImage(path, "logo");
  }
  if (std::string path = config::UPIQRCIMGPath.Get();
      !path.empty() && QrTimingAllows(in.printer.QrTiming, invoice.PymtStatus)) {
    log::Printf("UPIQRCIMGPath: {}", path);
    in.qr = ReceiptImage(path, "payment QR");
  }
  if (invoice.InvNcv == 0 && invoice.Receipt && invoice.Receipt->size() > 2) {
    for (const models::RcptDetail& r : ReceiptLines(*invoice.Receipt)) {
      in.receipt_lines.push_back(ReadChannelName(db, r.AccId).value_or("") + " : " + toMoney(r.Amt));
    }
  }

  // The page is as long as what it holds: the receipt is drawn once to
  // measure it, then on a page of its own length.
  PdfWriter measured(Orientation::Portrait, PageSize{kPageWidth, kMeasuringLength});
  DrawReceipt(measured, kots, invoice, in);
  PdfWriter pdf(Orientation::Portrait, PageSize{kPageWidth, measured.GetY() + kBottom});
  DrawReceipt(pdf, kots, invoice, in);

  const LocalTimeParts today = LocalNow();
  const std::string name =
      fmt::format("Invoice-{}-{:04}{:02}{:02}.pdf", SafeReceiptFileNamePart(invoice.InvNo.value_or("")), today.year,
                  today.month, today.day);
  std::error_code ec;
  std::filesystem::path path = std::filesystem::path(dir) / name;
  if (auto absolute = std::filesystem::absolute(path, ec); !ec) path = absolute;
  // A new account, or one whose folder was removed or never made by the
  // desktop: the folder is made rather than the share refused.
  if (Status made = utils::MakeDirectories(dir); !made.ok()) return {path.string(), made.error()};
  return {path.string(), pdf.Output(path.string())};
}

}  // namespace qd::print_pdf
