// Print management through the bridge: profiles and settings in the store,
// and the prints against a private CUPS whose raw queues record each job.
#include <gtest/gtest.h>

#include "backend/config/session.h"
#include "backend/print_pdf/pdf_fonts.h"
#include "tests/app/office_methods_fixture.h"
#include "tests/support/cups/private_cups.h"
#include "tests/support/log_capture.h"

namespace qd::app::officetest {
namespace {

// One profile of the page, as JSON.
std::string Profile(const std::string& name, const std::string& printer, const std::string& preset = "epson80",
                    bool enabled = true, bool auto_print = false, const std::string& scope = "all",
                    const std::string& ids = "null") {
  // Doubled braces are literal ones for fmt. The ids go in unquoted, so callers pass JSON such as
  // null or [9]; the names are not escaped, so a quote in one would break the request.
  return fmt::format(R"({{"name":"{}","printer_name":"{}","kot_print_option":1,"font_size":"medium",)"
                     R"("preset_key":"{}","copies":1,"auto_print":{},"enabled":{},"category_scope":"{}",)"
                     R"("category_ids":{}}})",
                     name, printer, preset, auto_print, enabled, scope, ids);
}

std::string Settings(bool setup, const std::string& printer, const std::string& preset) {
  // Unlike Profile, this returns the complete argument list with its brackets, ready for the call.
  // It sends saved_settings as false each time, so a true in an answer can't have come from the
  // page.
  return fmt::format(R"([{{"invoice_setup_enabled":{},"invoice_printer":"{}","inv_preset_key":"{}",)"
                     R"("invoice_copies":2,"print_invoice_enabled":true,"logo_on_invoice":false,"qr_timing":"",)"
                     R"("print_captain_name":true,"saved_settings":false}}])",
                     setup, printer, preset);
}

class PrintManagement : public OfficeMethods {
 protected:
  std::vector<std::string> ProfileNames() {
    std::vector<std::string> out;
    // The parsed answer needs a name: looping directly over a part of the temporary would leave
    // the loop reading an object that is already destroyed. Reading through the bridge shows what
    // was stored, not what the save claimed.
    const json::Json answer = Parsed("GetKotPrinterProfiles");
    for (const auto& p : answer["data"]["profiles"]) out.push_back(p["name"]);
    return out;
  }
};

TEST_F(PrintManagement, ProfilesAreReadAndSavedWhole) {
  json::Json empty = Parsed("GetKotPrinterProfiles");
  EXPECT_EQ(empty["message"], "Successfully Get KOT Printer Profiles");
  // With nothing saved the list is null and not an empty array, and the page gets the limit and
  // the presets all the same.
  EXPECT_EQ(empty["data"]["profiles"], nullptr);
  EXPECT_EQ(empty["data"]["max_profiles"], 5);
  EXPECT_EQ(empty["data"]["kot_auto_print_enabled"], false);
  ASSERT_EQ(empty["data"]["kot_presets"].size(), 6u);
  for (const auto& preset : empty["data"]["kot_presets"]) EXPECT_EQ(preset["pipeline"], "escpos");

  std::string seven;
  // Seven profiles against the limit of five: the save succeeds and keeps P1 to P5, dropping P6
  // and P7 without an error. The parentheses matter, since the comma has to be chosen before the
  // text is joined.
  for (int i = 1; i <= 7; ++i) seven += (i > 1 ? "," : "") + Profile("P" + std::to_string(i), "kitchen");
  json::Json saved = Parsed("SaveKotPrinterProfiles", "[[" + seven + "]]");
  EXPECT_EQ(saved["message"], "Successfully Get KOT Printer Profiles");
  EXPECT_EQ(saved["data"]["profiles"].size(), 5u);
  // Read again from the store, so the cut is shown to be in what was saved and not merely in the
  // answer to the save.
  EXPECT_EQ(ProfileNames(), (std::vector<std::string>{"P1", "P2", "P3", "P4", "P5"}));

  // The profile records keep their field order for the page.
  const std::string answer = Answer("GetKotPrinterProfiles");
  // Searched in the raw text because a parsed json::Json does not keep the order in which the
  // fields were written.
  EXPECT_NE(answer.find(R"({"id":)"), std::string::npos);
  EXPECT_LT(answer.find(R"("auto_print")"), answer.find(R"("category_scope")"));
}

TEST_F(PrintManagement, AnAFivePresetIsNoKitchenPrinter) {
  // A good list is saved first, so the refusal below can be seen to leave it in place: a save
  // replaces the whole list or changes nothing.
  ASSERT_EQ(Parsed("SaveKotPrinterProfiles", "[[" + Profile("Hot", "kitchen") + "]]")["success"], true);
  test::LogCapture log;
  // The whole answer is compared as text, which also pins the order of its keys and the empty
  // error object that marks a logged failure.
  EXPECT_EQ(Answer("SaveKotPrinterProfiles", "[[" + Profile("Cold", "kitchen", "a5plain") + "]]"),
            R"({"success":false,"message":"unknown KOT printer preset for \"Cold\": \"a5plain\"","error":{}})");
  EXPECT_EQ(ProfileNames(), (std::vector<std::string>{"Hot"}));
  EXPECT_NE(log.Text().find("ERROR: SaveKotPrinterProfiles: unknown KOT printer preset"), std::string::npos);

  // A wrong type is a different kind of failure: the call is rejected while its argument is read,
  // before the method's own checks of the preset.
  EXPECT_EQ(Rejection("SaveKotPrinterProfiles", R"([[{"name":"X","copies":"2"}]])"),
            "SaveKotPrinterProfiles: argument 1: json: cannot unmarshal string into field KotPrinterProfile.copies of "
            "type int");
}

TEST_F(PrintManagement, AutomaticKotPrintingCountsOnlyEnabledProfiles) {
  // Either flag alone gives false; both are needed. Each round saves a list of one profile, which
  // replaces the one of the round before.
  struct Case {
    bool enabled, auto_print, expected;
  } cases[] = {{false, true, false}, {true, false, false}, {true, true, true}};
  for (const auto& c : cases) {
    Parsed("SaveKotPrinterProfiles", "[[" + Profile("Hot", "kitchen", "epson80", c.enabled, c.auto_print) + "]]");
    // The flags are added to a failure's text as digits, so 10 means enabled without automatic
    // printing.
    EXPECT_EQ(Parsed("GetKotPrinterProfiles")["data"]["kot_auto_print_enabled"], c.expected)
        << c.enabled << c.auto_print;
  }
}

TEST_F(PrintManagement, KitchenCategories) {
  // The first category has the id 0 and no printer. It must still be listed, with its NULL printer
  // turned into an empty text for the page.
  store.Exec("INSERT INTO kitchen_category (id, kitchen_cat_name, printer_name) VALUES (0, 'Other', NULL), (4, 'Tandoor', 'kitchen')");
  EXPECT_EQ(Answer("GetKitchenCategories"),
            R"({"success":true,"data":{"categories":[{"id":0,"kitchen_cat_name":"Other","printer_name":""},)"
            R"({"id":4,"kitchen_cat_name":"Tandoor","printer_name":"kitchen"}]},"message":"Successfully Get Kitchen Categories"})");
}

TEST_F(PrintManagement, InvoiceSettings) {
  // Reading before anything is saved has to work: the page gets a full record with saved_settings
  // false, which tells it that these are not stored values.
  json::Json fresh = Parsed("GetPrinterSettings");
  EXPECT_EQ(fresh["message"], "Successfully Get Printer Settings");
  EXPECT_EQ(fresh["data"]["has_logo"], false);
  EXPECT_EQ(fresh["data"]["has_qr"], false);
  EXPECT_EQ(fresh["data"]["invoice_presets"].size(), 8u);
  EXPECT_EQ(fresh["data"]["printer_settings"]["saved_settings"], false);

  // This refusal is a hint for the user and has no error key. The next one has it, because an
  // unknown preset is a failure of the request itself.
  EXPECT_EQ(Answer("SavePrinterSettings", Settings(true, "", "epson80")),
            R"({"success":false,"message":"Select an invoice printer and printer type before enabling invoice printing"})");
  // Leaving invoice printing disabled does not skip the check of the preset.
  EXPECT_EQ(Answer("SavePrinterSettings", Settings(false, "", "")),
            R"({"success":false,"message":"unknown invoice printer preset: \"\"","error":{}})");
  // Neither refused save may have left a record behind, or the page would take the settings as
  // saved.
  EXPECT_EQ(Parsed("GetPrinterSettings")["data"]["printer_settings"]["saved_settings"], false);

  json::Json saved = Parsed("SavePrinterSettings", Settings(true, "counter", "a5pre"));
  EXPECT_EQ(saved["message"], "Successfully Saved Printer Settings");
  // A reference into saved, so that object has to stay alive for the checks below.
  const json::Json& s = saved["data"]["printer_settings"];
  EXPECT_EQ(s["invoice_printer"], "counter");
  EXPECT_EQ(s["inv_pipeline"], "pdf");  // from the preset, not the page
  EXPECT_EQ(s["qr_timing"], "both");
  // Settings sent false; the save itself sets the mark.
  EXPECT_EQ(s["saved_settings"], true);
  EXPECT_EQ(s["invoice_copies"], 2);

  // The test creates no such image files, so the two flags below follow from the paths in the
  // session and are worked out again at each read.
  config::UpdateSession([](config::Session& session) {
    session.RestoLogoIMGPath = "/tmp/logo.png";
    session.UPIQRCIMGPath = "/tmp/qr.png";
  });
  json::Json with_images = Parsed("GetPrinterSettings");
  EXPECT_EQ(with_images["data"]["has_logo"], true);
  EXPECT_EQ(with_images["data"]["has_qr"], true);
}

TEST_F(PrintManagement, TypesThatAreNoPresetPrintNothing) {
  test::LogCapture log;
  // The first type is the one that profiles are also refused for, and the second differs from
  // epson80 only in its capitals, so the names are compared exactly.
  EXPECT_EQ(Answer("TestPrintKotProfile", R"(["kitchen","a5plain"])"), R"({"success":false,"message":"Unknown printer type"})");
  EXPECT_EQ(Answer("TestPrintInvoice", R"(["kitchen","EPSON80"])"), R"({"success":false,"message":"Unknown printer type"})");
  // These refusals are not logged, in contrast to the failures that carry an error object.
  EXPECT_TRUE(log.Lines().empty());
}

// Here the tickets travel the whole way: from the App through a real CUPS queue to a JobSink that
// keeps each job. Refusals that come after the answer are read back from the page's events.
class PrintingOnCups : public PrintManagement {
 protected:
  // The print server the test starts, as the environment names it.
  std::shared_ptr<rawprint::Spooler> Spooler() override { return rawprint::NewCupsSpooler(); }
  void SetUp() override {
    PrintManagement::SetUp();
    cups = std::make_unique<test::PrivateCups>();
    // The queue sends its jobs to the sink's port, so the sink must already be listening. As a
    // member it is built before SetUp runs.
    cups->AddRawQueue("kitchen", kitchen.port());
    // What an invoice's layout reads: the restaurant, its invoice settings
    // and the counter's template (POS 7 of the session row), and a folder
    // for the bill files.
    saved_paths_ = config::DataPathsInstance.Get();
    config::DataPaths paths = saved_paths_;
    // Placed under the store's own directory, and created before the paths are published, so that
    // a print can write there at once.
    paths.RestoTMPDir = (store.dir() / "tmp").string();
    std::filesystem::create_directories(paths.RestoTMPDir);
    config::DataPathsInstance.Set(paths);
    store.Exec("INSERT INTO resto_profile (id, resto_type, resto_name, resto_cp_mobile, resto_add, resto_cp, resto_pin, "
               "resto_city) VALUES (0, 1, 'Spice Route', '9876543210', 'MG Road', 'Ravi', '560001', 'Bengaluru')");
    store.Exec("INSERT INTO invoice_settings (id, def_inv_tmpl, en_token, fssi_lic_no, inv_template, resto_gst_no, "
               "resto_gst_type, sac_code) VALUES (1, 2, 0, 'FSSAI1234', 'std', '29ABCDE1234F1Z5', 'R', '996331')");
    // This row leads from the counter to its layout: device 7 names template 2, and the template
    // inserted next has that id and names position 7 in return.
    store.Exec("INSERT INTO pos_devices (def_inv_tmpl_id, en, id, pos_device_id, pos_name) VALUES (2, 1, 7, 'D7', 'Counter')");
    store.Exec("INSERT INTO invoice_templates (id, cgst, igst, inv_foot_note, inv_no_len, inv_no_start, inv_prfx, "
               "inv_sufx, inv_template, inv_title, inv_top_note, invoicing, pos_id, pymt_qrc, sgst, show_tip) VALUES "
               "(2, '2.5', '0', 'Thank you', 4, 1, 'INV-', '', 'std', 'TAX INVOICE', 'Welcome', 1, 7, '', '2.5', 0)");
  }
  void TearDown() override {
    // The print server is stopped first, while the sink it delivers to and the store still exist.
    cups.reset();
    config::DataPathsInstance.Set(saved_paths_);
    PrintManagement::TearDown();
  }
  // The payloads of the page's print failures, once the prints that follow
  // the answers (on the app's runner) have ended.
  std::vector<json::Json> PrintFailures() {
    // Without this wait a refusal might not have reached the page yet, and an empty list would
    // look like success.
    EXPECT_TRUE(app->context().followUps->WaitIdle(std::chrono::steady_clock::now() + std::chrono::seconds(60)));
    std::vector<json::Json> out;
    for (const std::string& e : window->Events()) {
      // rfind with position 0 tests only the start of the text, so this keeps the events whose
      // name is printFailed.
      if (e.rfind("printFailed ", 0) != 0) continue;
      // The 12 skipped characters are the 11 of printFailed and the space after it; the JSON
      // payload follows. The events are not cleared between calls, so a second call returns the
      // earlier failures too.
      auto p = json::Parse(e.substr(12));
      if (p.ok()) out.push_back(*p);
    }
    return out;
  }
  config::DataPaths saved_paths_;

  // Declared before cups, and so destroyed after it.
  test::JobSink kitchen;
  std::unique_ptr<test::PrivateCups> cups;
};

TEST_F(PrintingOnCups, TestTicketsReachThePrinter) {
  // Four test prints through the three methods that offer them. The checks below find each job by
  // its place, so the order of these calls counts.
  EXPECT_EQ(Answer("TestPrintTicket", R"(["kitchen"])"), R"({"success":true,"message":"Test print sent to kitchen"})");
  EXPECT_EQ(Answer("TestPrintInvoice", R"(["kitchen","epson80"])"), R"({"success":true,"message":"Test print sent to kitchen"})");
  EXPECT_EQ(Answer("TestPrintKotProfile", R"(["kitchen","std58"])"), R"({"success":true,"message":"Test print sent to kitchen"})");
  EXPECT_EQ(Answer("TestPrintInvoice", R"(["kitchen","a5pre"])"), R"({"success":true,"message":"Test print sent to kitchen"})");
  // The answers say that a job was sent, while its arrival at the sink takes a moment; the size is
  // asserted before the jobs are indexed.
  auto jobs = kitchen.WaitForJobs(4);
  ASSERT_EQ(jobs.size(), 4u);
  EXPECT_NE(jobs[0].find("Printer: kitchen"), std::string::npos);
  EXPECT_NE(jobs[2].find("normal"), std::string::npos);  // the KOT font capacities
  EXPECT_EQ(jobs[3].rfind("%PDF", 0), 0u);               // the A5 sample through the PDF path

  test::LogCapture log;
  // A test print reports an unknown queue in its own answer. KOT reprints differ: there the
  // printer's refusal arrives later as an event.
  json::Json unknown = Parsed("TestPrintTicket", R"(["no-such-queue"])");
  EXPECT_EQ(unknown["success"], false);
  EXPECT_TRUE(unknown.contains("error"));
  EXPECT_NE(log.Text().find("ERROR: TestPrintTicket: "), std::string::npos);
  EXPECT_EQ(Answer("TestPrintTicket", R"([""])"), R"({"success":false,"message":"no printer selected","error":{}})");
}

TEST_F(PrintingOnCups, InstalledPrinters) {
  // Both queues may share one sink, since nothing is printed here and only their names are read.
  cups->AddRawQueue("bar", kitchen.port());
  json::Json answer = Parsed("GetInstalledPrinters");
  EXPECT_EQ(answer["message"], "Successfully Got Installed Printers");
  std::vector<std::string> names = answer["data"]["printers"];
  // Sorted because the order in which the server lists its queues is not what is being tested.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"bar", "kitchen"}));
}

TEST_F(PrintingOnCups, KotReprints) {
  // The overrides undo what makes the order a finished bill, leaving a KOT of a table still being
  // served.
  const int64_t inv = BilledOn(11, 2, {{"inv_status", 0}, {"inv_flag", 0}, {"pymt_status", 0}, {"inv_no", ""}});
  const int64_t kot = Int("SELECT id FROM table_kot WHERE inv_id = ?", {inv});
  // Hot takes every category, while Bar is limited to category 9, which no line of this KOT has.
  ASSERT_EQ(Parsed("SaveKotPrinterProfiles",
                   "[[" + Profile("Hot", "kitchen") + "," + Profile("Bar", "kitchen", "epson80", true, false, "categories", "[9]") +
                       "]]")["success"],
            true);
  auto profiles = Parsed("GetKotPrinterProfiles")["data"]["profiles"];
  // The store gives the ids when the list is saved, so they are read back and not assumed.
  const int64_t hot = profiles[0]["id"], bar = profiles[1]["id"];

  // A profile of 0 asks for every profile. One without a matching line is passed over silently in
  // that case, so one job comes out of two profiles.
  EXPECT_EQ(Answer("PrintKot", fmt::format("[{},0]", kot)), R"({"success":true,"message":"Successfully Print Kot"})");
  EXPECT_EQ(kitchen.WaitForJobs(1).size(), 1u);  // the bar profile has no item of it
  EXPECT_EQ(Answer("PrintKot", fmt::format("[{},{}]", kot, hot)), R"({"success":true,"message":"Successfully Print Kot"})");
  // The sink counts from the start of the test: one job from the first print and one from this.
  EXPECT_EQ(kitchen.WaitForJobs(2).size(), 2u);

  // Asked for by name, a profile with nothing to print is an error, because the user would
  // otherwise wait for a ticket that doesn't come.
  EXPECT_EQ(Answer("PrintKot", fmt::format("[{},{}]", kot, bar)),
            R"({"success":false,"message":"profile \"Bar\" has no matching items on this KOT","error":{}})");
  EXPECT_EQ(Answer("PrintKot", fmt::format("[{},99]", kot)),
            R"({"success":false,"message":"printer profile 99 not found","error":{}})");

  // A printer that takes nothing is not a print: the answer came first, the
  // refusal follows it as the page's print failure.
  cups->RejectJobs("kitchen");
  EXPECT_EQ(Answer("PrintKot", fmt::format("[{},{}]", kot, hot)), R"({"success":true,"message":"Successfully Print Kot"})");
  const std::vector<json::Json> lost = PrintFailures();
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost[0]["kind"], "kot");
  EXPECT_EQ(lost[0]["id"], kot);
  EXPECT_EQ(lost[0]["profile"], "Hot");
  EXPECT_EQ(lost[0]["printer"], "kitchen");
}

// Every profile at once: the refusal of each profile's printer, the first's
// as much as any other's, reaches the page, and the profiles whose printer
// took the ticket print it.
TEST_F(PrintingOnCups, AReprintOnEveryProfileTellsEachRefusal) {
  // A sink of its own, so the ticket that was accepted can be counted apart from the kitchen's.
  test::JobSink bar;
  cups->AddRawQueue("bar", bar.port());
  const int64_t inv = BilledOn(11, 2, {{"inv_status", 0}, {"inv_flag", 0}, {"pymt_status", 0}, {"inv_no", ""}});
  const int64_t kot = Int("SELECT id FROM table_kot WHERE inv_id = ?", {inv});
  // Two of the three profiles share the kitchen queue, with the accepting one between them: a run
  // that stopped at the first refusal would miss both Bar's ticket and Cold's failure.
  ASSERT_EQ(Parsed("SaveKotPrinterProfiles", "[[" + Profile("Hot", "kitchen") + "," + Profile("Bar", "bar") + "," +
                                                 Profile("Cold", "kitchen") + "]]")["success"],
            true);
  cups->RejectJobs("kitchen");
  EXPECT_EQ(Answer("PrintKot", fmt::format("[{},0]", kot)), R"({"success":true,"message":"Successfully Print Kot"})");
  std::vector<std::string> refused;
  for (const json::Json& f : PrintFailures()) refused.push_back(f["profile"].get<std::string>() + " " + f["printer"].get<std::string>());
  // The two refusals may arrive in either order.
  std::sort(refused.begin(), refused.end());
  EXPECT_EQ(refused, (std::vector<std::string>{"Cold kitchen", "Hot kitchen"}));
  EXPECT_EQ(bar.WaitForJobs(1).size(), 1u);
}

// The events of `name` the page got, in order, once the prints that follow
// the answers have ended.
std::vector<std::string> EventsOf(RecordingContext& window, const std::string& name) {
  std::vector<std::string> out;
  for (const std::string& e : window.Events()) {
    // The space belongs to the comparison, so that a name which merely begins with the one asked
    // for is not counted.
    if (e.rfind(name + " ", 0) == 0) out.push_back(e);
  }
  return out;
}

// A KOT whose bill went up to the back office is gone from the store with
// its bill: its reprint is laid out from the back office's copy, its lines
// in the kitchen categories of this computer's menu, on the one profile
// asked for; the page hears when each reprint has ended, after its failure
// when it did not print, and a KOT's failure names its order's bill.
TEST_F(PrintingOnCups, AKotOfABillThatLeftThisComputerReprintsFromTheBackOfficesCopy) {
  // The back office's copy carries no kitchen category. These rows supply it by item id: 1 goes to
  // category 4 and 2 to category 9, even though the second item has another name in the copy.
  store.Exec("INSERT INTO items (id, item_name, kitchen_cat_id) VALUES (1, 'Masala Dosa', 4), (2, 'Lassi', 9)");
  office.Reply("POST", "/api/v2/get_inv_details", 200,
               R"({"status":1,"data":{"inv_details":{"id":77,"inv_no":"INV-0077","tab_label":"C1","invoicing":1,)"
               R"("inv_date":"2025-03-01 20:15:44","apc":"90","inv_amt":"90.00","pymt_status":1,"inv_by":"RAJ"},)"
               R"("order_details":[{"kot_instance":1,"kot_by":"RAJ","kot_time":"19:05","kots":[)"
               R"({"id":5,"item_id":1,"item_name":"Masala Dosa","qty":"2","price":"45.00"},)"
               R"({"id":6,"item_id":2,"item_name":"Sweet Lassi","qty":"1","price":"40.00"}]}]}})");
  test::JobSink bar;
  cups->AddRawQueue("bar", bar.port());
  // Hot and Bar each match one line of the KOT, and Tea's category 7 matches none, which gives the
  // refusal further down.
  ASSERT_EQ(Parsed("SaveKotPrinterProfiles", "[[" + Profile("Hot", "kitchen", "epson80", true, false, "categories", "[4]") +
                                                 "," + Profile("Bar", "bar", "epson80", true, false, "categories", "[9]") +
                                                 "," + Profile("Tea", "bar", "epson80", true, false, "categories", "[7]") + "]]")["success"],
            true);
  auto profiles = Parsed("GetKotPrinterProfiles")["data"]["profiles"];
  const int64_t hot = profiles[0]["id"], tea = profiles[2]["id"];

  // The arguments are the back office's invoice id, the number of the KOT on that invoice and the
  // profile.
  EXPECT_EQ(Answer("PrintOnlineKot", fmt::format("[77,1,{}]", hot)), R"({"success":true,"message":"Successfully Print Kot"})");
  const auto jobs = kitchen.WaitForJobs(1);
  ASSERT_EQ(jobs.size(), 1u);
  // The ticket prints item names in capitals, so the search text is in capitals too.
  EXPECT_NE(jobs[0].find("MASALA DOSA"), std::string::npos) << jobs[0];
  EXPECT_EQ(jobs[0].find("LASSI"), std::string::npos) << "the bar's line is not the kitchen's";
  EXPECT_NE(jobs[0].find("C1"), std::string::npos);
  // PrintFailures also waits for the printing to end, so it has to run before the events are read
  // in the next check.
  EXPECT_TRUE(PrintFailures().empty());
  // The KOT has no row here, so the event's id is made from the invoice and the KOT: 77 and 1
  // appear as 77001.
  EXPECT_EQ(EventsOf(*window, "reprintEnded"),
            (std::vector<std::string>{R"(reprintEnded {"bill":"INV-0077","id":77001,"kind":"kot","number":"1","printer":"kitchen","profile":"Hot","table":"C1"})"}));
  EXPECT_TRUE(bar.Jobs().empty()) << "one profile asked for, one printer";

  // These three refusals are known before anything is printed, so they stay in the answer and add
  // no event to the list checked later.
  EXPECT_EQ(Answer("PrintOnlineKot", fmt::format("[77,1,{}]", tea)),
            R"({"success":false,"message":"profile \"Tea\" has no matching items on this KOT","error":{}})");
  EXPECT_EQ(Answer("PrintOnlineKot", fmt::format("[77,3,{}]", hot)),
            R"({"success":false,"message":"KOT 3 is not on invoice \"INV-0077\"","error":{}})");
  EXPECT_EQ(Answer("PrintOnlineKot", "[77,1,99]"), R"({"success":false,"message":"printer profile 99 not found","error":{}})");

  // A printer that takes nothing: its failure comes before the reprint's end.
  cups->RejectJobs("kitchen");
  EXPECT_EQ(Answer("PrintOnlineKot", fmt::format("[77,1,{}]", hot)), R"({"success":true,"message":"Successfully Print Kot"})");
  ASSERT_EQ(PrintFailures().size(), 1u);
  std::vector<std::string> told;
  for (const std::string& e : window->Events()) {
    if (e.find(R"("id":77001)") != std::string::npos) told.push_back(e.substr(0, e.find(' ')));
  }
  // The first entry is the successful reprint from the start, as the window keeps the events of
  // the whole test. The other two show the failure ahead of the end.
  EXPECT_EQ(told, (std::vector<std::string>{"reprintEnded", "printFailed", "reprintEnded"}));

  // A KOT still here names its order's bill when it does not print.
  const int64_t inv = BilledOn(11, 1);
  const int64_t kot = Int("SELECT id FROM table_kot WHERE inv_id = ?", {inv});
  // Puts the KOT's lines into category 4, because Hot takes only that one and would otherwise have
  // nothing to print.
  store.Exec("UPDATE order_items SET kit_cat = 4 WHERE kot_id = ?", {kot});
  EXPECT_EQ(Answer("PrintKot", fmt::format("[{},{}]", kot, hot)), R"({"success":true,"message":"Successfully Print Kot"})");
  const std::vector<json::Json> lost = PrintFailures();
  // The earlier failure of the back office's KOT is still in the list, so this one is the second
  // entry.
  ASSERT_EQ(lost.size(), 2u);
  EXPECT_EQ(lost[1]["id"], kot);
  EXPECT_EQ(lost[1]["bill"], NumberOf(inv));
}

TEST_F(PrintingOnCups, PendingBillNeedsItsSettingsAndInvoice) {
  test::LogCapture log;
  // At this point neither the printer settings nor an invoice 42 are stored, so the failure is in
  // the answer itself and no job leaves.
  json::Json answer = Parsed("PrintPendingBill", "[42]");
  EXPECT_EQ(answer["success"], false);
  EXPECT_TRUE(answer.contains("error"));
  EXPECT_NE(log.Text().find("ERROR: PrintPendingBill: "), std::string::npos);
  EXPECT_TRUE(kitchen.Jobs().empty());

  const int64_t inv = BilledOn(13, 5, {{"pymt_status", 0}});
  store.Exec("UPDATE table_kot SET created_by = 3, updated_at = created_at");
  // The invoice printer has to be named like the queue, or the bill would not reach the sink.
  ASSERT_EQ(Parsed("SavePrinterSettings", Settings(true, "kitchen", "epson80"))["success"], true);
  EXPECT_EQ(Answer("PrintPendingBill", fmt::format("[{}]", inv)),
            R"({"success":true,"message":"Successfully printed pending bill"})");
  EXPECT_EQ(kitchen.WaitForJobs(1).size(), 1u);

  // The printer's refusal follows the answer as the page's print failure.
  cups->RejectJobs("kitchen");
  EXPECT_EQ(Answer("PrintPendingBill", fmt::format("[{}]", inv)),
            R"({"success":true,"message":"Successfully printed pending bill"})");
  const std::vector<json::Json> lost = PrintFailures();
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost[0]["kind"], "bill");
  EXPECT_EQ(lost[0]["id"], inv);
  EXPECT_EQ(lost[0]["printer"], "kitchen");
  // Only the start of the text is compared, since the rest is the print server's own wording.
  EXPECT_EQ(lost[0]["error"].get<std::string>().rfind("error while printing pending bill: ", 0), 0u) << lost[0].dump();
}

}  // namespace
}  // namespace qd::app::officetest
