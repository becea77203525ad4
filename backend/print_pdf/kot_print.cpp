#include "backend/print_pdf/kot_print.h"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "backend/api/online_invoice.h"
#include "backend/config/printer_presets.h"
#include "backend/core/log.h"
#include "backend/core/strings.h"
#include "backend/database/models/invoice.h"
#include "backend/database/models/kitchen_category.h"
#include "backend/database/models/kot.h"
#include "backend/print_pdf/kot_ticket.h"
#include "backend/print_pdf/ticket_text.h"
#include "backend/utils/files.h"

namespace qd::print_pdf {

namespace {

// Holds a spool file name for one print: a second print of the same KOT on
// the same profile waits until the first has sent its copies and removed
// the file.
class SpoolFileTurn {
 public:
  explicit SpoolFileTurn(std::string name) : name_(std::move(name)) {
    std::unique_lock<std::mutex> lock(Mu());
    Freed().wait(lock, [&] { return !Busy().contains(name_); });
    Busy().insert(name_);
  }
  ~SpoolFileTurn() {
    {
      std::lock_guard<std::mutex> lock(Mu());
      Busy().erase(name_);
    }
    Freed().notify_all();
  }
  SpoolFileTurn(const SpoolFileTurn&) = delete;
  SpoolFileTurn& operator=(const SpoolFileTurn&) = delete;

 private:
  static std::mutex& Mu() {
    static std::mutex mu;
    return mu;
  }
  static std::condition_variable& Freed() {
    static std::condition_variable cv;
    return cv;
  }
  // Guarded by Mu().
  static std::set<std::string>& Busy() {
    static std::set<std::string> busy;
    return busy;
  }

  std::string name_;
};

// Removes the file when the print ends, however it ends (unlink: never a
// directory that happens to have the name).
class RemoveOnExit {
 public:
  explicit RemoveOnExit(std::string path) : path_(std::move(path)) {}
  ~RemoveOnExit() { ::unlink(path_.c_str()); }
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;

 private:
  std::string path_;
};

// "map[3:true 5:true]" for a set, as the log lines print it (a list:
// IdList).
std::string IdSet(const std::set<int64_t>& ids) {
  std::vector<std::string> pairs;
  for (int64_t id : ids) pairs.push_back(fmt::format("{}:true", id));
  return fmt::format("map[{}]", fmt::join(pairs, " "));
}

}  // namespace

Result<std::vector<models::KotPrinterProfile>> LoadKotPrinterProfiles(database::Pool& db) {
  auto profiles = models::GetKotPrinterProfiles(db);
  if (!profiles.ok()) return Error("error loading KOT printer profiles: " + profiles.error().Text());
  return profiles;
}

Result<std::set<int64_t>> kotPresentCategories(database::DBExecutor& db, int64_t kotId) {
  auto kot = models::GetKotsByKotId(db, kotId);
  if (!kot.ok()) return Error("error fetching KOT for print: " + kot.error().Text());
  std::set<int64_t> present;
  for (const models::OrderItem& item : kot->Item) {
    present.insert(item.KitCat);
    log::Printf("DEBUG kotPresentCategories: kotId={} item={} kit_cat={}", kotId, Quote(item.ItemName), item.KitCat);
  }
  return present;
}

namespace {

// The KOT as its tickets and the page name it: its number on the order, its
// table and its order's bill, once numbered.
struct KotName {
  std::string number;
  std::string table;
  std::string bill;
};

KotName NameOf(database::DBExecutor& db, int64_t kotId) {
  KotName name;
  auto kot = models::GetKotsByKotId(db, kotId);
  if (!kot.ok()) return name;
  std::vector<std::string> parts = Split(kot->KotInstanceId, "_");
  name.number = parts.size() >= 3 ? parts[2] : std::to_string(kot->OrderInstance);
  if (auto invoice = models::GetInvoiceByID(db, kot->InvId); invoice.ok()) {
    name.table = invoice->TabLabel;
    name.bill = invoice->InvNo.value_or("");
  }
  return name;
}

PrintSubject SubjectOf(int64_t kotId, const KotName& name, const models::KotPrinterProfile& profile) {
  return PrintSubject{PrintKind::Kot, kotId, name.number, name.table, profile.Name, profile.PrinterName, name.bill};
}

// Writes a KOT's ticket into `file` for a profile: the item categories it
// keeps (empty: all) and its preset's double-width columns.
using WriteTicket = std::function<Status(const std::vector<int64_t>& categories, const std::string& file,
                                         int64_t calibration)>;

// The profile's ticket of the KOT, laid out by `write`; nothing when the KOT
// is outside the profile's scope. The spool file lives only while the
// ticket is written and read back: the job carries the bytes.
Result<std::optional<PrintJob>> TicketOf(int64_t kotId, const std::set<int64_t>& presentCategories,
                                         const models::KotPrinterProfile& profile, PrintSubject subject,
                                         const WriteTicket& write) {
  const std::string name = Quote(profile.Name);
  std::vector<int64_t> filter;
  if (profile.CategoryScope == "categories") {
    const bool overlap = std::any_of(profile.CategoryIDs.begin(), profile.CategoryIDs.end(),
                                     [&](int64_t id) { return presentCategories.contains(id); });
    log::Printf(
        "DEBUG printKOTOneProfile: profile {} is category-scoped, categoryIds={} vs presentCategories={} -> "
        "overlap={}",
        name, IdList(profile.CategoryIDs), IdSet(presentCategories), overlap);
    if (!overlap) {
      log::Printf("DEBUG printKOTOneProfile: profile {} SKIPPED — none of its selected categories are on this KOT",
                  name);
      return std::optional<PrintJob>();
    }
    filter = profile.CategoryIDs;
  }

  const std::string file = fmt::format("kot_ticket_{}_{}.bin", kotId, profile.Id);
  SpoolFileTurn turn(file);
  RemoveOnExit cleanup(file);
  log::Printf(
      "DEBUG printKOTOneProfile: profile {} generating ticket -> printer={} file={} categoryFilter={} copies={}", name,
      Quote(profile.PrinterName), file, IdList(filter), profile.Copies);

  // A preset key that names no KOT preset has no calibration: the ticket
  // scales from the profile's columns.
  auto preset = config::KotPresetByKey(profile.PresetKey);
  const int64_t calibration = preset ? preset->ColsDoubleWidth : 0;
  Status built = write(filter, file, calibration);
  if (!built.ok()) return Error::Wrap(fmt::format("failed to generate KOT ticket for profile {}", name), built.error());
  auto bytes = utils::ReadWholeFile(file);
  if (!bytes.ok()) {
    return Error::Wrap(fmt::format("failed to generate KOT ticket for profile {}", name),
                       Error(fmt::format("failed to read print file {}: {}", file, bytes.error().Text())));
  }
  PrintJob job;
  job.Subject = std::move(subject);
  job.Document = file;
  job.Bytes = std::move(*bytes);
  job.Copies = profile.Copies;
  return std::optional<PrintJob>(std::move(job));
}

// The profile's ticket of the KOT as the store holds it.
Result<std::optional<PrintJob>> TicketFor(database::DBExecutor& db, int64_t kotId,
                                          const std::set<int64_t>& presentCategories,
                                          const models::KotPrinterProfile& profile, const KotName& kotName) {
  return TicketOf(kotId, presentCategories, profile, SubjectOf(kotId, kotName, profile),
                  [&](const std::vector<int64_t>& categories, const std::string& file, int64_t calibration) {
                    return FetchKOTAndGenerateTicket(db, kotId, -1, profile.KOTPrintOption, profile.FontSize,
                                                     categories, file, profile.ColsA, calibration);
                  });
}

Result<std::optional<PrintJob>> TicketFor(database::DBExecutor& db, int64_t kotId,
                                          const std::set<int64_t>& presentCategories,
                                          const models::KotPrinterProfile& profile) {
  return TicketFor(db, kotId, presentCategories, profile, NameOf(db, kotId));
}

// Runs `read` on one read snapshot of the store: a deferred transaction that
// only reads, so it never waits for a writer and no writer waits for it.
template <class T, class F>
Result<T> OnOneSnapshot(database::Pool& db, F&& read) {
  auto tx = db.Begin(database::TxMode::Deferred);
  if (!tx.ok()) return tx.error();
  return read(static_cast<database::DBExecutor&>(**tx));
}

}  // namespace

Result<bool> printKOTOneProfile(rawprint::Spooler& spooler, database::Pool& db, int64_t kotId,
                                const std::set<int64_t>& presentCategories, const models::KotPrinterProfile& profile) {
  auto ticket = TicketFor(db, kotId, presentCategories, profile);
  if (!ticket.ok()) return ticket.error();
  if (!*ticket) return false;
  (void)SendJob(spooler, **ticket);
  return true;
}

Result<KotPrint> PrepareKOT(database::DBExecutor& order, const std::vector<models::KotPrinterProfile>& profiles,
                            int64_t kotId, bool forcePrint, bool printIfEnabled) {
  log::Printf("Start Print KOT checkSettingPrint: {} | forcePrint : {}", printIfEnabled, forcePrint);
  KotPrint print;
  if (!forcePrint && !printIfEnabled) return print;

  auto present = kotPresentCategories(order, kotId);
  if (!present.ok()) return present.error();
  log::Printf("DEBUG PrintKOT: kotId={} presentCategories(kit_cat ids actually on this KOT)={} profilesLoaded={}",
              kotId, IdSet(*present), profiles.size());

  const KotName name = NameOf(order, kotId);
  bool matched = false;
  bool by_hand = false;  // an enabled profile prints only when asked
  for (const models::KotPrinterProfile& p : profiles) {
    by_hand = by_hand || (p.Enabled && !p.AutoPrint);
    const std::string quoted = Quote(p.Name);
    log::Printf("DEBUG PrintKOT: evaluating profile id={} name={} enabled={} autoPrint={} scope={} categoryIds={}",
                p.Id, quoted, p.Enabled, p.AutoPrint, Quote(p.CategoryScope), IdList(p.CategoryIDs));
    if (!(p.Enabled && (forcePrint || p.AutoPrint))) {
      log::Printf("DEBUG PrintKOT: skipping profile {} — enabled={} forcePrint={} autoPrint={}", quoted, p.Enabled,
                  forcePrint, p.AutoPrint);
      continue;
    }
    auto ticket = TicketFor(order, kotId, *present, p, name);
    if (!ticket.ok()) {
      log::Printf("ERROR: {}", ticket.error().Text());
      print.Failed.push_back(PrintFailure{SubjectOf(kotId, name, p), ticket.error().Text()});
      continue;
    }
    log::Printf("DEBUG PrintKOT: profile {} printed={}", quoted, ticket->has_value());
    if (!*ticket) continue;
    matched = true;
    print.Jobs.push_back(std::move(**ticket));
  }
  if (!matched) {
    log::Write("WARN: PrintKOT — no enabled KOT printer profile matched this ticket, nothing printed");
    // The kitchen gets no ticket although one was wanted: forced, or printed
    // automatically with no profile left for the cashier to print from by
    // hand. Told once for the KOT, as a refused print is.
    if (print.Failed.empty() && (forcePrint || !by_hand)) {
      print.Failed.push_back(
          PrintFailure{{PrintKind::Kot, kotId, name.number, name.table, "", "", name.bill}, kNoKotPrinter});
    }
  }
  return print;
}

Result<KotPrint> PrepareKOT(database::Pool& db, int64_t kotId, bool forcePrint, bool printIfEnabled) {
  if (!forcePrint && !printIfEnabled) return PrepareKOT(db, {}, kotId, forcePrint, printIfEnabled);
  auto profiles = LoadKotPrinterProfiles(db);
  if (!profiles.ok()) return profiles.error();
  return OnOneSnapshot<KotPrint>(db, [&](database::DBExecutor& snapshot) {
    return PrepareKOT(snapshot, *profiles, kotId, forcePrint, printIfEnabled);
  });
}

Status PrintKOT(rawprint::Spooler& spooler, database::Pool& db, int64_t kotId, bool forcePrint, bool printIfEnabled) {
  auto print = PrepareKOT(db, kotId, forcePrint, printIfEnabled);
  if (!print.ok()) return print.error();
  for (const PrintJob& job : print->Jobs) (void)SendJob(spooler, job);
  return Ok();
}

Result<KotPrint> PrepareKOTToProfile(database::Pool& db, int64_t kotId, int64_t profileId) {
  if (profileId == 0) return PrepareKOT(db, kotId, /*forcePrint=*/true, /*printIfEnabled=*/true);

  auto profiles = LoadKotPrinterProfiles(db);
  if (!profiles.ok()) return profiles.error();
  auto it = std::find_if(profiles->begin(), profiles->end(),
                         [&](const models::KotPrinterProfile& p) { return p.Id == profileId; });
  if (it == profiles->end()) return Error(fmt::format("printer profile {} not found", profileId));
  return OnOneSnapshot<KotPrint>(db, [&](database::DBExecutor& snapshot) -> Result<KotPrint> {
    auto present = kotPresentCategories(snapshot, kotId);
    if (!present.ok()) return present.error();
    auto ticket = TicketFor(snapshot, kotId, *present, *it);
    if (!ticket.ok()) return ticket.error();
    if (!*ticket) return Error(fmt::format("profile {} has no matching items on this KOT", Quote(it->Name)));
    KotPrint print;
    print.Jobs.push_back(std::move(**ticket));
    return print;
  });
}

Result<KotPrint> PrepareOnlineKOTToProfile(database::Pool& db, int64_t onlineInvId, int64_t kotNumber,
                                           int64_t profileId) {
  auto profiles = LoadKotPrinterProfiles(db);
  if (!profiles.ok()) return profiles.error();
  std::vector<models::KotPrinterProfile> chosen;
  for (const models::KotPrinterProfile& p : *profiles) {
    if (profileId == 0 ? p.Enabled : p.Id == profileId) chosen.push_back(p);
  }
  if (profileId != 0 && chosen.empty()) return Error(fmt::format("printer profile {} not found", profileId));

  models::InvoiceMaster invoice;
  auto kots = api::FetchAndMapOnlineInvoice(onlineInvId, invoice);
  if (!kots.ok()) return Error("error fetching online invoice details: " + kots.error().Text());
  auto kot = std::find_if(kots->begin(), kots->end(),
                          [&](const models::TableKot& k) { return k.OrderInstance == kotNumber; });
  if (kot == kots->end()) {
    return Error(fmt::format("KOT {} is not on invoice {}", kotNumber, Quote(invoice.InvNo.value_or(""))));
  }
  // The back office's lines name no kitchen category: the menu's decides
  // which profiles print them, as it did for the KOT's first ticket.
  std::set<int64_t> present;
  for (models::OrderItem& item : kot->Item) {
    auto category = models::GetItemKitchenCategory(db, item.ItemId);
    if (!category.ok()) return Error("error reading the kitchen category of an item: " + category.error().Text());
    item.KitCat = *category;
    present.insert(item.KitCat);
  }

  const KotName name{std::to_string(kotNumber), invoice.TabLabel, invoice.InvNo.value_or("")};
  KotPrint print;
  for (const models::KotPrinterProfile& p : chosen) {
    auto ticket = TicketOf(kot->Id, present, p, SubjectOf(kot->Id, name, p),
                           [&](const std::vector<int64_t>& categories, const std::string& file, int64_t calibration) {
                             return GenerateKOTTicket(*kot, &invoice, p.KOTPrintOption, p.FontSize, categories, file,
                                                      p.ColsA, calibration);
                           });
    if (!ticket.ok()) {
      if (profileId != 0) return ticket.error();
      log::Printf("ERROR: {}", ticket.error().Text());
      print.Failed.push_back(PrintFailure{SubjectOf(kot->Id, name, p), ticket.error().Text()});
      continue;
    }
    if (!*ticket) {
      if (profileId != 0) return Error(fmt::format("profile {} has no matching items on this KOT", Quote(p.Name)));
      continue;
    }
    print.Jobs.push_back(std::move(**ticket));
  }
  if (print.Jobs.empty() && print.Failed.empty()) {
    print.Failed.push_back(
        PrintFailure{{PrintKind::Kot, kot->Id, name.number, name.table, "", "", name.bill}, kNoKotPrinter});
  }
  return print;
}

Status PrintKOTToProfile(rawprint::Spooler& spooler, database::Pool& db, int64_t kotId, int64_t profileId) {
  auto print = PrepareKOTToProfile(db, kotId, profileId);
  if (!print.ok()) return print.error();
  std::vector<PrintFailure> failed;
  for (const PrintJob& job : print->Jobs) {
    if (std::optional<PrintFailure> f = SendJob(spooler, job)) failed.push_back(std::move(*f));
  }
  // A profile asked for by name answers its printer's refusal: a printer
  // that took no copy must not read as printed. Every profile at once only
  // logs them.
  if (profileId == 0 || failed.empty()) return Ok();
  const PrintSubject& s = failed.front().Subject;
  return Error(fmt::format("failed to print KOT on profile {} ({}): {}", Quote(s.Profile), s.Printer,
                           failed.front().Error));
}

}  // namespace qd::print_pdf
