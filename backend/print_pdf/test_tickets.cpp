#include "backend/print_pdf/test_tickets.h"

#include <cctype>
#include <mutex>

#include <fmt/format.h>

#include "backend/config/session.h"
#include "backend/core/time.h"
#include "backend/database/models/invoice.h"
#include "backend/print_pdf/a5_invoice.h"
#include "backend/print_pdf/esepos.h"
#include "backend/print_pdf/invoice_print.h"
#include "backend/print_pdf/kot_ticket.h"
#include "backend/print_pdf/raster.h"
#include "backend/print_pdf/system_printers.h"
#include "backend/print_pdf/thermal_print.h"
#include "backend/utils/files.h"

namespace qd::print_pdf {

namespace {

constexpr const char* kNoPrinter = "no printer selected";
constexpr int kRulerWidth = 48;

// Held from writing a ticket file to sending it.
std::mutex& TestTicketFilesLock() {
  static std::mutex mu;
  return mu;
}

// 1234567890 repeated over 48 positions.
std::string ColumnRuler() {
  std::string ruler;
  for (int i = 1; i <= kRulerWidth; ++i) ruler.push_back(static_cast<char>('0' + i % 10));
  return ruler;
}

// "05-03-2025 14:30:09", India Standard Time: the time every ticket of the
// restaurant prints in (its KOTs and bills print the India times the store
// holds), whatever the machine's zone.
std::string TestTime() {
  const std::string t = IndiaNowText();  // "2025-03-05 14:30:09"
  return t.substr(8, 2) + "-" + t.substr(5, 2) + "-" + t.substr(0, 4) + t.substr(10);
}

class TicketWriter : public LineWriter {
 public:
  // 24 wide dashes: the full line on 48-column paper, whatever the preset.
  void DashRule() { Rule(24); }

  // The title, the printer and the time between two dash rules.
  void Head(const std::string& printer) {
    initPrinter(buf());
    Wide("[C]TEST PRINT");
    DashRule();
    Normal("[L]Printer: " + QuoteTicketText(printer));
    Normal("[L]Time: " + TestTime());
    DashRule();
  }
};

// Writes the ticket whole and sends it as one raw job.
Status WriteAndSend(rawprint::Spooler& spooler, const std::string& printer, const char* file,
                    const std::string& bytes) {
  std::lock_guard<std::mutex> lock(TestTicketFilesLock());
  utils::AtomicFileWriter out(file, 0666);
  if (Status s = out.Open(); !s.ok()) return Error::Wrap("error creating test ticket file", s.error());
  Status s = out.Write(bytes);
  if (s.ok()) s = out.Commit();
  if (!s.ok()) return Error::Wrap("error writing test ticket file", s.error());
  return printWindowsThermal(spooler, printer, file);
}

}  // namespace

std::string calibrationRulerDecades() {
  std::string ruler;
  for (int i = 1; i <= kRulerWidth; ++i) ruler.push_back(i % 10 == 0 ? static_cast<char>('0' + (i / 10) % 10) : ' ');
  return ruler;
}

std::vector<std::string> kotFontCapacityLines(int64_t cols_a, int64_t cols_double_width) {
  const int cols = cols_a <= 0 ? 48 : static_cast<int>(cols_a);
  std::vector<std::string> lines = {"FONT SIZE - ITEM NAME CHARS", "(before wrapping to next line)",
                                    "Size     Kot P1 / Kot P2"};
  for (const char* tier : {"normal", "medium", "large"}) {
    const kotFontSpec spec = specForTier(tier, cols, static_cast<int>(cols_double_width));
    lines.push_back(fmt::format("{:<8} {} / {}", tier, spec.w1, spec.w3));
  }
  return lines;
}

Status PrintTestTicket(rawprint::Spooler& spooler, const std::string& printerName) {
  if (printerName.empty()) return Error(kNoPrinter);
  TicketWriter t;
  t.Head(printerName);
  t.Normal("[C]Qorvel Dide Print Management");
  t.buf().append(kCutSequence);
  return WriteAndSend(spooler, printerName, kTestTicketFile, t.buf());
}

Status TestPrintInvoiceESCPOS(rawprint::Spooler& spooler, const std::string& printerName, int64_t dots,
                              int64_t cols_a, int64_t cols_double_width, bool withLogo, bool withKotFonts) {
  if (printerName.empty()) return Error(kNoPrinter);
  const int paper_dots = dots <= 0 ? 576 : static_cast<int>(dots);
  TicketWriter t;
  t.Head(printerName);

  t.Normal("[L]CALIBRATION RULER - last visible");
  t.Normal("[L]number = your printer's columns");
  t.Normal("[L]" + ColumnRuler());
  t.Normal("[L]" + calibrationRulerDecades());

  if (withKotFonts) {
    for (std::string tier : {"medium", "large"}) {
      std::string upper = tier;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      t.DashRule();
      t.Normal("[L]" + upper + " FONT RULER - last visible");
      t.Normal("[L]number = printer's " + tier + "-font columns");
      // The tier's own print mode, exactly as the KOT item lines start.
      const std::string head = specForTier(tier, 48, 0).head;
      for (const std::string& ruler : {ColumnRuler(), calibrationRulerDecades()}) {
        t.buf().append("\x1B\x61\x00", 3);
        t.buf().append(head);
        t.buf().append(ruler);
        t.buf().append(kLineEnd);
      }
    }
  }

  t.DashRule();
  t.Normal("[L]DOT-WIDTH BAR - should touch");
  t.Normal("[L]right edge; gap marks center");
  printDotWidthTestBar(t.buf(), paper_dots);

  if (std::string logo = config::RestoLogoIMGPath.Get(); withLogo && !logo.empty()) {
    t.Normal("[L]LOGO - should be centered");
    printESCImage(t.buf(), logo, 1, paper_dots);
    t.buf().append(kLineEnd);
  }

  if (withKotFonts) {
    t.DashRule();
    for (const std::string& line : kotFontCapacityLines(cols_a, cols_double_width)) t.Normal("[L]" + line);
  }
  t.buf().append(kCutSequence);
  return WriteAndSend(spooler, printerName, kCalibrationTicketFile, t.buf());
}

Status TestPrintInvoicePDF(rawprint::Spooler& spooler, database::Pool& db, const std::string& printerName,
                           bool preprinted, const PdfFonts& fonts) {
  if (printerName.empty()) return Error(kNoPrinter);
  models::InvoiceMaster sample;
  sample.InvNo = "TEST";
  sample.TabLabel = "TEST";
  sample.Invoicing = 1;
  sample.NoOfPpl = 1;
  sample.ItemTotalAmt = 0;
  sample.InvTotalAmt = 0;
  sample.CreatedAt = IndiaNowText();  // as the store writes a bill's time

  // The sample is laid out into the bills' own file; the job is sent from
  // the bytes read back, after the lock.
  Result<BillFile> bill = Error("no bill laid out");
  {
    std::lock_guard<std::mutex> lock(BillFilesLock());
    auto path = GenerateInvoicePdf(db, {}, preprinted, sample, fonts);
    if (!path.ok()) return Error::Wrap("failed to generate test invoice PDF", path.error());
    bill = ReadBillFile(*path);
  }
  if (!bill.ok()) return Error::Wrap("printer command failed", bill.error());
  return PrintPdfBytes(spooler, bill->Document, bill->Bytes, printerName);
}

}  // namespace qd::print_pdf
