// KOT print routing against a private CUPS with raw queues: which profiles
// print, how many jobs each makes, what a failing printer does to the
// result, and that no job file is left behind, also when prints of one KOT
// run at the same time.
#include "backend/print_pdf/kot_print.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "backend/print_pdf/esepos.h"
#include "backend/print_pdf/kot_ticket.h"
#include "backend/services/rawprint/spooler.h"
#include "tests/print_pdf/kot_store.h"
#include "tests/support/cups/private_cups.h"
#include "tests/support/log_capture.h"
#include "tests/support/restaurant/kitchen_profile.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace qd::print_pdf {
namespace {

using models::KotPrinterProfile;
using ::testing::AnyOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

KotPrinterProfile Profile(std::string name, std::string printer, bool enabled = true, bool auto_print = true) {
  KotPrinterProfile p = qd::test::KitchenPrinterProfile(auto_print);
  p.Name = std::move(name);
  p.PrinterName = std::move(printer);
  p.Enabled = enabled;
  return p;
}

KotPrinterProfile Scoped(std::string name, std::string printer, std::vector<int64_t> ids) {
  KotPrinterProfile p = Profile(std::move(name), std::move(printer));
  p.CategoryScope = "categories";
  p.CategoryIDs = std::move(ids);
  return p;
}

size_t CountLinesStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
  return static_cast<size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

class KotPrintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cups_ = std::make_unique<test::PrivateCups>();
    cups_->AddRawQueue("kitchen", kitchen_.port());
    cups_->AddRawQueue("bar", bar_.port());
    store_.AddInvoice(41, "T5", 4);
    // Categories 5 and 8 on the KOT, and 3 through a line removed by the
    // current edit.
    kot_ = store_.AddKot({});
    store_.AddLine(kot_, {.name = "Paneer Tikka", .qty = 2, .kit_cat = 5});
    store_.AddLine(kot_, {.name = "Mojito", .kit_cat = 8});
    store_.AddLine(kot_, {.name = "Dal", .kit_cat = 3, .is_edited = -1, .soft_delete = 1});
  }

  void TearDown() override { EXPECT_THAT(JobFiles(), IsEmpty()); }

  // Saves the profiles and returns them as stored, with their ids.
  std::vector<KotPrinterProfile> Save(const std::vector<KotPrinterProfile>& profiles) {
    Status s = models::SaveKotPrinterProfiles(store_.db(), profiles);
    if (!s.ok()) throw std::runtime_error(s.error().Text());
    auto read = models::GetKotPrinterProfiles(store_.db());
    if (!read.ok()) throw std::runtime_error(read.error().Text());
    return *read;
  }

  // The ticket the profile's printer should receive (the ticket's own bytes
  // are proven by the ticket tests).
  std::string Expected(const KotPrinterProfile& p, const std::vector<int64_t>& filter, int64_t cdw = 24,
                       int64_t kot = 0) {
    const std::string file = (dir_.path() / "expected.bin").string();
    Status s = FetchKOTAndGenerateTicket(store_.db(), kot == 0 ? kot_ : kot, -1, p.KOTPrintOption, p.FontSize,
                                         filter, file, p.ColsA, cdw);
    if (!s.ok()) throw std::runtime_error(s.error().Text());
    std::string bytes = test::ReadFile(file);
    std::filesystem::remove(file);
    return bytes;
  }

  // The jobs a queue printed, once `count` have arrived and the queue is idle.
  std::vector<std::string> Printed(const std::string& queue, test::JobSink& sink, size_t count) {
    if (count > 0) sink.WaitForJobs(count);
    EXPECT_TRUE(cups_->WaitUntilIdle(queue)) << queue;
    return sink.Jobs();
  }

  // Job files left in the working directory.
  std::vector<std::string> JobFiles() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
      std::string name = e.path().filename().string();
      if (name.rfind("kot_ticket_", 0) == 0) names.push_back(name);
    }
    return names;
  }

  test::TempDir dir_;
  test::ScopedCwd cwd_{dir_.path()};
  test::KotStore store_;
  test::JobSink kitchen_;
  test::JobSink bar_;
  std::unique_ptr<test::PrivateCups> cups_;
  // The test's print server, as main's.
  std::shared_ptr<rawprint::Spooler> spooler_ = rawprint::NewCupsSpooler();
  int64_t kot_ = 0;
};

// The claims about how long a KOT's prints took: run alone, after the
// other suites, with the slack factor (tests/support/wait.h).
class KotPrintTiming : public KotPrintTest {};

TEST_F(KotPrintTest, BothFlagsOffReadsAndPrintsNothing) {
  Save({Profile("Kitchen", "kitchen")});
  store_.store().Exec("DROP TABLE kot_printer_profiles");  // any read would fail
  {
    test::LogCapture log;
    ASSERT_TRUE(PrintKOT(*spooler_, store_.db(), kot_, false, false).ok());
    EXPECT_THAT(log.Lines(), ElementsAre("Start Print KOT checkSettingPrint: false | forcePrint : false"));
  }
  Status s = PrintKOT(*spooler_, store_.db(), kot_, false, true);
  ASSERT_FALSE(s.ok());
  EXPECT_THAT(s.error().Text(), StartsWith("error loading KOT printer profiles: failed to migrate legacy printer "
                                           "settings: "));
  EXPECT_THAT(Printed("kitchen", kitchen_, 0), IsEmpty());
}

TEST_F(KotPrintTest, FlagsDecideWhichEnabledProfilesPrint) {
  auto profiles = Save({Profile("Auto", "kitchen"), Profile("Manual", "bar", true, false),
                        Profile("Off", "kitchen", false, true)});
  const std::string ticket = Expected(profiles[0], {});

  test::LogCapture log;
  // Forced: every enabled profile, automatic or not.
  ASSERT_TRUE(PrintKOT(*spooler_, store_.db(), kot_, true, false).ok());
  EXPECT_THAT(Printed("kitchen", kitchen_, 1), ElementsAre(ticket));
  EXPECT_THAT(Printed("bar", bar_, 1), ElementsAre(ticket));
  EXPECT_THAT(log.Lines(), Contains("DEBUG PrintKOT: skipping profile \"Off\" — enabled=false forcePrint=true "
                                    "autoPrint=true"));
  EXPECT_THAT(log.Lines(), Contains("DEBUG PrintKOT: kotId=" + std::to_string(kot_) +
                                    " presentCategories(kit_cat ids actually on this KOT)=map[3:true 5:true 8:true] "
                                    "profilesLoaded=3"));

  // Automatic: only the enabled profiles that print automatically.
  ASSERT_TRUE(PrintKOT(*spooler_, store_.db(), kot_, false, true).ok());
  EXPECT_THAT(Printed("kitchen", kitchen_, 2), ElementsAre(ticket, ticket));
  EXPECT_THAT(Printed("bar", bar_, 0), ElementsAre(ticket));
  EXPECT_THAT(log.Lines(), Contains("DEBUG PrintKOT: skipping profile \"Manual\" — enabled=true forcePrint=false "
                                    "autoPrint=false"));
  EXPECT_THAT(log.Lines(), Not(Contains(StartsWith("WARN:"))));
}

TEST_F(KotPrintTest, CategoryScopeSelectsProfilesAndItems) {
  auto profiles = Save({Scoped("Grill", "kitchen", {3, 5}), Scoped("Nothing chosen", "kitchen", {}),
                        [] {
                          auto p = Profile("Everything", "bar");
                          p.CategoryScope = "ALL";  // any scope but "categories" prints every item
                          p.CategoryIDs = {8};
                          return p;
                        }()});
  test::LogCapture log;
  ASSERT_TRUE(PrintKOT(*spooler_, store_.db(), kot_, false, true).ok());

  auto grill = Printed("kitchen", kitchen_, 1);
  ASSERT_THAT(grill, ElementsAre(Expected(profiles[0], {3, 5})));
  EXPECT_THAT(grill[0], HasSubstr("PANEER TIKKA"));
  EXPECT_THAT(grill[0], HasSubstr("XX DAL"));  // a removed line still reaches its kitchen
  EXPECT_THAT(grill[0], Not(HasSubstr("MOJITO")));
  EXPECT_THAT(Printed("bar", bar_, 1), ElementsAre(Expected(profiles[2], {})));
  EXPECT_THAT(log.Lines(), Contains("DEBUG printKOTOneProfile: profile \"Nothing chosen\" SKIPPED — none of its "
                                    "selected categories are on this KOT"));
  EXPECT_THAT(log.Lines(),
              Contains("DEBUG printKOTOneProfile: profile \"Grill\" is category-scoped, categoryIds=[3 5] vs "
                       "presentCategories=map[3:true 5:true 8:true] -> overlap=true"));

  // A KOT of the bar alone: the grill profile does not match it.
  int64_t drinks = store_.AddKot({.instance = "41_5_2"});
  store_.AddLine(drinks, {.name = "Lime Soda", .kit_cat = 8});
  ASSERT_TRUE(PrintKOT(*spooler_, store_.db(), drinks, true, true).ok());
  EXPECT_THAT(Printed("kitchen", kitchen_, 0).size(), 1u);
  Status s = PrintKOTToProfile(*spooler_, store_.db(), drinks, profiles[0].Id);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Text(), "profile \"Grill\" has no matching items on this KOT");

  // With no profile matching at all, the log says so.
  Save({Scoped("Grill", "kitchen", {3, 5})});
  test::LogCapture quiet;
  ASSERT_TRUE(PrintKOT(*spooler_, store_.db(), drinks, true, true).ok());
  EXPECT_THAT(quiet.Lines(), Contains("WARN: PrintKOT — no enabled KOT printer profile matched this ticket, "
                                      "nothing printed"));
  EXPECT_THAT(Printed("kitchen", kitchen_, 0).size(), 1u);
}

// A KOT that no profile prints although printing was wanted is one failure
// naming the KOT and its table, so the cashier is told as of a refused
// print; not when printing was not wanted, or is left to the cashier.
TEST_F(KotPrintTest, AKotNoPrinterIsSetUpForIsOneFailureWhenPrintingWasWanted) {
  struct Case {
    const char* what;
    std::vector<KotPrinterProfile> profiles;
    bool force, automatic;
    bool told;
  } cases[] = {
      {"no profile at all", {}, false, true, true},
      {"every profile off, forced", {Profile("Off", "kitchen", false, true)}, true, true, true},
      {"a scope that takes none of the KOT", {Scoped("Grill", "kitchen", {4})}, false, true, true},
      {"a profile printed by hand only", {Profile("Manual", "bar", true, false)}, false, true, false},
      {"printing not asked for", {}, false, false, false},
      {"a profile prints it", {Profile("Kitchen", "kitchen")}, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Save(c.profiles);
    auto print = PrepareKOT(store_.db(), kot_, c.force, c.automatic);
    ASSERT_TRUE(print.ok()) << print.error().Text();
    if (!c.told) {
      EXPECT_THAT(print->Failed, IsEmpty());
      continue;
    }
    EXPECT_THAT(print->Jobs, IsEmpty());
    ASSERT_EQ(print->Failed.size(), 1u);
    const PrintSubject& s = print->Failed[0].Subject;
    EXPECT_EQ(s.Kind, PrintKind::Kot);
    EXPECT_EQ(s.Id, kot_);
    EXPECT_EQ(s.Number, "1");
    EXPECT_EQ(s.Table, "T5");
    EXPECT_EQ(print->Failed[0].Error, kNoKotPrinter);
  }
}

TEST_F(KotPrintTest, EveryCopyIsAJobOfItsOwn) {
  auto three = Profile("Three", "kitchen");
  three.Copies = 3;
  auto none = Profile("None", "bar");
  none.Copies = 0;
  auto profiles = Save({three, none});

  test::LogCapture log;
  ASSERT_TRUE(PrintKOT(*spooler_, store_.db(), kot_, false, true).ok());
  const std::string ticket = Expected(profiles[0], {});
  EXPECT_THAT(Printed("kitchen", kitchen_, 3), ElementsAre(ticket, ticket, ticket));
  EXPECT_THAT(Printed("bar", bar_, 0), IsEmpty());
  // No copies is still a match: no warning.
  EXPECT_THAT(log.Lines(), Contains("DEBUG PrintKOT: profile \"None\" printed=true"));
  EXPECT_THAT(log.Lines(), Not(Contains(StartsWith("WARN:"))));
  EXPECT_EQ(CountLinesStartingWith(log.Lines(), "DEBUG printKOTOneProfile: profile \"Three\" copy "), 3u);
  EXPECT_THAT(log.Lines(), Contains("DEBUG printKOTOneProfile: profile \"Three\" copy 3/3 sent to printer "
                                    "\"kitchen\""));
}

// The automatic print only logs a refusal (the KOT is saved either way); the
// reprint someone asked for on one profile reports it.
TEST_F(KotPrintTest, APrinterThatRefusesTheJobIsLoggedForEveryCopyAndFailsTheAskedReprint) {
  test::JobSink stopped_sink, closed_sink;
  cups_->AddRawQueue("stopped", stopped_sink.port());
  cups_->StopQueue("stopped");
  cups_->AddRawQueue("closed", closed_sink.port());
  cups_->RejectJobs("closed");
  struct Case {
    std::string printer;
    std::string error;
  } cases[] = {
      {"no-such-queue", "Couldn't find printer: printerName"},
      {"stopped", "printer stopped is stopped"},
      {"closed", "printer closed is not accepting jobs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.printer);
    auto p = Profile("Line", c.printer);
    p.Copies = 2;
    auto profiles = Save({p});
    const std::string error = "ERROR: failed to print KOT on profile \"Line\" (" + c.printer + "): " + c.error;

    test::LogCapture log;
    ASSERT_TRUE(PrintKOT(*spooler_, store_.db(), kot_, false, true).ok());
    Status reprint = PrintKOTToProfile(*spooler_, store_.db(), kot_, profiles[0].Id);
    ASSERT_FALSE(reprint.ok());
    EXPECT_EQ(reprint.error().Text(), "failed to print KOT on profile \"Line\" (" + c.printer + "): " + c.error);
    auto lines = log.Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), error), 4);
    EXPECT_EQ(CountLinesStartingWith(lines, "DEBUG printKOTOneProfile: profile \"Line\" copy "), 0u);
    EXPECT_THAT(JobFiles(), IsEmpty());
  }
  EXPECT_THAT(stopped_sink.Jobs(), IsEmpty());
  EXPECT_THAT(closed_sink.Jobs(), IsEmpty());
  EXPECT_THAT(Printed("kitchen", kitchen_, 0), IsEmpty());
}

TEST_F(KotPrintTest, PrintToOneProfileOrToAll) {
  auto profiles = Save({Profile("Auto", "kitchen"), Profile("Manual", "bar", true, false),
                        Profile("Off", "kitchen", false, false)});
  const std::string ticket = Expected(profiles[0], {});

  // 0: every enabled profile, automatic or not.
  ASSERT_TRUE(PrintKOTToProfile(*spooler_, store_.db(), kot_, 0).ok());
  EXPECT_THAT(Printed("kitchen", kitchen_, 1), ElementsAre(ticket));
  EXPECT_THAT(Printed("bar", bar_, 1), ElementsAre(ticket));

  // One profile is printed on whatever its switches say.
  ASSERT_TRUE(PrintKOTToProfile(*spooler_, store_.db(), kot_, profiles[2].Id).ok());
  EXPECT_THAT(Printed("kitchen", kitchen_, 2), ElementsAre(ticket, ticket));

  Status missing = PrintKOTToProfile(*spooler_, store_.db(), kot_, 999);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Text(), "printer profile 999 not found");

  Status no_kot = PrintKOTToProfile(*spooler_, store_.db(), 4242, profiles[0].Id);
  ASSERT_FALSE(no_kot.ok());
  EXPECT_THAT(no_kot.error().Text(), StartsWith("error fetching KOT for print: failed to scan table_kot: "));
  Status no_kot_all = PrintKOT(*spooler_, store_.db(), 4242, true, true);
  ASSERT_FALSE(no_kot_all.ok());
  EXPECT_EQ(no_kot_all.error().Text(), no_kot.error().Text());
}

TEST_F(KotPrintTest, APresetKeyWithoutKotPresetScalesFromTheProfileColumns) {
  store_.store().Exec(
      "INSERT INTO kot_printer_profiles (name, printer_name, font_size, preset_key, cols_a, sort_order) "
      "VALUES ('Custom', 'kitchen', 'large', 'custom', 44, 0)");
  auto profiles = models::GetKotPrinterProfiles(store_.db());
  ASSERT_TRUE(profiles.ok());
  ASSERT_TRUE(PrintKOT(*spooler_, store_.db(), kot_, false, true).ok());
  auto jobs = Printed("kitchen", kitchen_, 1);
  ASSERT_THAT(jobs, ElementsAre(Expected((*profiles)[0], {}, /*cdw=*/0)));
  // "large" scaled to 44 columns: the item line is 22 wide.
  EXPECT_THAT(jobs[0], HasSubstr(std::string("\x1B\x21\x30\x1B\x45\x00", 6) + "PANEER TIKKA" + std::string(7, ' ') +
                                 " 2 " + std::string(kLineEnd)));
}

TEST_F(KotPrintTest, ATicketThatCannotBeWrittenPrintsNothingAndLeavesTheNameAlone) {
  auto profiles = Save({Profile("Kitchen", "kitchen"), Profile("Bar", "bar")});
  // A directory in the way of the kitchen's job file.
  const std::string blocked = fmt::format("kot_ticket_{}_{}.bin", kot_, profiles[0].Id);
  std::filesystem::create_directory(dir_.path() / blocked);
  const std::string error = "failed to generate KOT ticket for profile \"Kitchen\": error creating file: open " +
                            blocked + ": Is a directory";

  Status s = PrintKOTToProfile(*spooler_, store_.db(), kot_, profiles[0].Id);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Text(), error);

  test::LogCapture log;
  ASSERT_TRUE(PrintKOT(*spooler_, store_.db(), kot_, false, true).ok());  // the other profile still prints
  EXPECT_THAT(log.Lines(), Contains("ERROR: " + error));
  EXPECT_THAT(Printed("bar", bar_, 1), ElementsAre(Expected(profiles[1], {})));
  EXPECT_THAT(Printed("kitchen", kitchen_, 0), IsEmpty());
  EXPECT_TRUE(std::filesystem::is_directory(dir_.path() / blocked));  // not ours to remove
  std::filesystem::remove(dir_.path() / blocked);
}

// A print server that hangs (cupsd stopped) costs a KOT one deadline, not
// one per profile or copy: its profiles go to their printers' lanes at once,
// each job with the KOT's one deadline, and a copy that ran out of time ends
// its profile's job (the profile behind it on the same printer is withdrawn
// by the same deadline). Each failure names the KOT, its table, the profile
// and the printer.
TEST_F(KotPrintTiming, AHungPrintServerCostsTheProfilesOfAKotOneDeadlineTogether) {
  auto kitchen = Profile("Kitchen", "kitchen");
  kitchen.Copies = 2;
  Save({kitchen, Profile("Bar", "bar"), Profile("Pass", "kitchen")});
  constexpr auto kDeadline = std::chrono::seconds(2);

  auto print = PrepareKOT(store_.db(), kot_, false, true);
  ASSERT_TRUE(print.ok()) << print.error().Text();
  ASSERT_EQ(print->Jobs.size(), 3u);
  EXPECT_THAT(JobFiles(), IsEmpty());  // laid out: the jobs carry the tickets

  cups_->Hang();
  std::mutex mu;
  std::map<std::string, PrintFailure> failed;  // by profile
  const auto start = std::chrono::steady_clock::now();
  {
    PrintLanes lanes(rawprint::NewCupsSpooler(), {}, [&](const PrintFailure& f) {
      std::lock_guard lock(mu);
      failed.emplace(f.Subject.Profile, f);
    });
    for (PrintJob& job : print->Jobs) {
      job.Deadline = start + kDeadline;
      EXPECT_FALSE(lanes.Send(std::move(job)).has_value());
    }
    EXPECT_TRUE(lanes.WaitIdle(start + std::chrono::seconds(60)));
  }
  const auto took = std::chrono::steady_clock::now() - start;
  cups_->Resume();

  // One after another they would take four deadlines (two kitchen copies).
  EXPECT_TRUE(test::TookAtMost(took, 2 * kDeadline, "the KOT's prints"));
  std::lock_guard lock(mu);
  ASSERT_EQ(failed.size(), 3u);
  const std::pair<const char*, const char*> want[] = {{"Kitchen", "kitchen"}, {"Bar", "bar"}, {"Pass", "kitchen"}};
  for (const auto& [profile, printer] : want) {
    SCOPED_TRACE(profile);
    ASSERT_TRUE(failed.count(profile));
    const PrintSubject& s = failed.at(profile).Subject;
    EXPECT_EQ(s.Kind, PrintKind::Kot);
    EXPECT_EQ(s.Id, kot_);
    EXPECT_EQ(s.Number, "1");
    EXPECT_EQ(s.Table, "T5");
    EXPECT_EQ(s.Printer, printer);
    // Told when the server did not answer, or withdrawn unsent once the
    // ticket before it on its printer had used up the deadline.
    EXPECT_THAT(failed.at(profile).Error,
                AnyOf(HasSubstr("the print server is not answering"), HasSubstr("withdrawn: ")));
  }
  EXPECT_THAT(Printed("kitchen", kitchen_, 0), IsEmpty());
}

// Passes jobs on to CUPS. The first job of each ticket file is held until a
// job of another print of the same file arrives: that print can lay out its
// ticket only if the first one's turn on the file ended before its send.
// (Whether the file exists during a send tells nothing: another print's
// turn may hold it right then.)
class OverlapCheckingSpooler : public rawprint::Spooler {
 public:
  explicit OverlapCheckingSpooler(std::shared_ptr<rawprint::Spooler> next) : next_(std::move(next)) {}

  Status PrintRaw(const std::string& printer, const std::string& document, std::string_view data) override {
    {
      std::unique_lock<std::mutex> lock(mu_);
      const int arrived = ++arrivals_[document];
      arrived_.notify_all();
      if (arrived == 1) {
        if (arrived_.wait_for(lock, std::chrono::seconds(10), [&] { return arrivals_[document] > 1; })) {
          overlapped_.insert(document);
        }
      }
    }
    return next_->PrintRaw(printer, document, data);
  }

  bool overlapped(const std::string& document) {
    std::lock_guard<std::mutex> lock(mu_);
    return overlapped_.contains(document);
  }

 private:
  std::shared_ptr<rawprint::Spooler> next_;
  std::mutex mu_;
  std::condition_variable arrived_;
  std::map<std::string, int> arrivals_;  // guarded by mu_
  std::set<std::string> overlapped_;     // guarded by mu_
};

// Tickets of one KOT on one profile laid out at the same time take turns on
// its file; the jobs carry the bytes, so no job holds the file while it
// waits on its printer.
TEST_F(KotPrintTest, PrintsOfOneKotOnOneProfileTakeTurnsOnItsFile) {
  auto kitchen = Profile("Kitchen", "kitchen");
  kitchen.Copies = 2;
  auto bar = Profile("Bar", "bar");
  bar.Copies = 2;
  auto profiles = Save({kitchen, bar});
  const std::string ticket = Expected(profiles[0], {});

  auto checker = std::make_shared<OverlapCheckingSpooler>(rawprint::NewCupsSpooler());

  // Automatic prints and reprints of the same KOT, all at once.
  std::atomic<int> failures{0};
  std::vector<std::thread> prints;
  for (int i = 0; i < 4; ++i) {
    prints.emplace_back([&, i] {
      Status s = i % 2 == 0 ? PrintKOT(*checker, store_.db(), kot_, false, true)
                            : PrintKOTToProfile(*checker, store_.db(), kot_, profiles[0].Id);
      if (!s.ok()) ++failures;
    });
  }
  for (auto& t : prints) t.join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_TRUE(checker->overlapped(fmt::format("kot_ticket_{}_{}.bin", kot_, profiles[0].Id)));
  auto kitchen_jobs = Printed("kitchen", kitchen_, 8);
  ASSERT_EQ(kitchen_jobs.size(), 8u);
  for (const auto& job : kitchen_jobs) EXPECT_TRUE(job == ticket);
  auto bar_jobs = Printed("bar", bar_, 4);
  ASSERT_EQ(bar_jobs.size(), 4u);
  for (const auto& job : bar_jobs) EXPECT_TRUE(job == ticket);
}

}  // namespace
}  // namespace qd::print_pdf
