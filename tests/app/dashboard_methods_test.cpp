// The dashboards' start data through the bridge.
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "backend/config/app_config.h"
#include "backend/database/models/kds_settings.h"
#include "backend/database/models/kot_printer_profiles.h"
#include "tests/app/dash_fixture.h"
#include "tests/support/temp_dir.h"

namespace qd::app {
namespace {

using DashboardStart = DashMethods;

// Builds a profile in which only the name and the two switches vary; the printer, preset and
// copies are fixed because no case here depends on them.
models::KotPrinterProfile Profile(std::string name, bool enabled, bool auto_print) {
  models::KotPrinterProfile p;
  p.Name = std::move(name);
  p.PrinterName = "kitchen";
  p.PresetKey = "epson80";
  p.Copies = 1;
  p.Enabled = enabled;
  p.AutoPrint = auto_print;
  return p;
}

TEST_F(DashboardStart, StartDataAnswersTheTwelveKeysWithoutASecret) {
  Reply r = Call("GetPOSInitData");
  ASSERT_TRUE(r.Success()) << r.raw;
  EXPECT_FALSE(r.Has("message"));
  EXPECT_FALSE(r.Has("error"));
  // Collecting the keys in a set makes their order irrelevant, while the comparison still fails on
  // a missing key and on an extra one. A key added to the start data has to be added here too.
  std::set<std::string> keys;
  for (const auto& [k, v] : r.Data().items()) keys.insert(k);
  EXPECT_EQ(keys, (std::set<std::string>{"defaultInvoiceTemplate", "invoiceSettings", "invoiceTemplates",
                                         "kotAutoPrintEnabled", "menus", "printerNames", "priceTemplates",
                                         "promoCodes", "receiptChannels", "restoPrinterSettings", "sections",
                                         "userInfo"}));
  const json::Json& d = r.Data();
  EXPECT_EQ(d["sections"][0]["section"], "Hall");
  EXPECT_EQ(d["invoiceTemplates"][0]["inv_prfx"], "INV");
  // Asserted, not just expected, because the lines below index element 0.
  ASSERT_EQ(d["userInfo"].size(), 1u);
  EXPECT_EQ(d["userInfo"][0]["user_id"], 9);
  // The keys themselves must be absent; an empty token or pin would fail here as well.
  EXPECT_FALSE(d["userInfo"][0].contains("token"));
  EXPECT_FALSE(d["userInfo"][0].contains("pin"));
  EXPECT_EQ(d["menus"].size(), 1u);
  EXPECT_TRUE(d["restoPrinterSettings"].contains("invoice_setup_enabled"));
  // Printers may be missing on this machine: the dashboard starts all the same.
  EXPECT_TRUE(d["printerNames"].is_null() || d["printerNames"].is_array());
  // The template travels as JSON text, absent texts as empty ones.
  ASSERT_TRUE(d["defaultInvoiceTemplate"].is_string());
  // The template is a JSON string inside the JSON reply, so it needs a second parse before its
  // fields can be read. Its id 2 is the template that the seeded device 3 points to.
  auto tmpl = json::Parse(d["defaultInvoiceTemplate"].get<std::string>());
  ASSERT_TRUE(tmpl.ok());
  EXPECT_EQ((*tmpl)["id"], 2);
  EXPECT_EQ((*tmpl)["inv_title"], "Tax Invoice");
  EXPECT_EQ((*tmpl)["pymt_qrc"], "");
}

TEST_F(DashboardStart, KitchenAutoPrintIsOnOnlyWhenAnEnabledProfilePrintsByItself) {
  const struct {
    const char* name;
    std::vector<models::KotPrinterProfile> profiles;
    bool on;
  } cases[] = {
      {"no profile", {}, false},
      {"enabled, not printing by itself", {Profile("Hot", true, false)}, false},
      {"printing by itself, disabled", {Profile("Hot", false, true)}, false},
      {"one disabled, one enabled, both automatic", {Profile("Hot", false, true), Profile("Bar", true, true)}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases run against one store, so the profiles of the case before must go first. For the
    // empty case this delete is the whole setup, and the save is skipped.
    store_.Exec("DELETE FROM kot_printer_profiles");
    if (!c.profiles.empty()) {
      ASSERT_TRUE(models::SaveKotPrinterProfiles(db(), c.profiles).ok());
    }
    Reply r = Call("GetPOSInitData");
    ASSERT_TRUE(r.Success()) << r.raw;
    // The switch needs a profile that is both enabled and automatic. In the last case Hot
    // (disabled, automatic) does not count, but Bar (enabled, automatic) does, so the answer is
    // true.
    EXPECT_EQ(r.Data()["kotAutoPrintEnabled"], c.on);
  }
}

TEST_F(DashboardStart, ARestaurantWithoutADefaultTemplateCannotStartADashboard) {
  // The default template is found through the device row, so removing the devices makes that
  // lookup fail while the rest of the store stays intact.
  store_.Exec("DELETE FROM pos_devices");
  Reply r = Call("GetPOSInitData");
  // Two levels of success: ok says that the bridge ran the method, Success() what the method
  // itself answered. A failed lookup is an answer, so ok stays true.
  ASSERT_TRUE(r.ok) << r.raw;
  EXPECT_FALSE(r.Success());
  // rfind with position 0 tests for a prefix. What follows the colon is the underlying error's
  // text and is left open.
  EXPECT_EQ(r.Message().rfind("failed to fetch POS Device: ", 0), 0u) << r.Message();
  EXPECT_TRUE(r.Has("error"));
  EXPECT_FALSE(r.Has("data"));
}

TEST_F(DashboardStart, TablesSectionsAndKitchenSwitches) {
  // Gives table 9 an open invoice, so the list below holds one occupied table among the seeded 7,
  // 9, 12 and 14.
  const int64_t inv = Kot(9);
  Reply tables = Call("GetTables");
  ASSERT_TRUE(tables.Success()) << tables.raw;
  EXPECT_FALSE(tables.Has("message"));
  const json::Json& list = tables.Data()["tables"];
  ASSERT_EQ(list.size(), 4u);
  for (const json::Json& t : list) {
    // The keys must be there on idle tables too, not only on the one with an invoice.
    for (const char* key : {"id", "tab_label", "tab_type", "tab_status", "seating", "section_id", "order_type",
                            "inv_id", "oiid", "invoice_created_at", "inv_total_amt", "inv_flag", "tat"}) {
      EXPECT_TRUE(t.contains(key)) << key << " in " << t;
    }
    // Picked by id, so the test does not depend on the order of the list.
    if (t["id"] == 9) {
      EXPECT_EQ(t["inv_id"], inv);
      EXPECT_EQ(t["tab_status"], 2);
    }
  }

  Reply sections = Call("GetSections");
  ASSERT_TRUE(sections.Success()) << sections.raw;
  EXPECT_EQ(sections.Data()["sections"].size(), 1u);

  Reply kds = Call("GetKDSSettings");
  // Compared as raw text, which also fixes the order of the keys. The test has saved no switches
  // yet, and all three read true.
  EXPECT_EQ(kds.raw, R"({"id":1,"ok":true,"result":{"success":true,"data":{"kds_settings":{"enable_kds":true,)"
                     R"("show_kds_screen":true,"show_kds_noti":true}},"message":"Successfully Get KDS Settings"}})");
  // Only the second switch is turned off; the next call must show it, so the answer has to follow
  // the store and not an earlier reply.
  ASSERT_TRUE(models::SaveKDSSettings(db(), {true, false, true}).ok());
  EXPECT_EQ(Call("GetKDSSettings").Data()["kds_settings"]["show_kds_screen"], false);
}

// Before any login the store is not open yet: App's handle is empty, as
// main's is.
class DashboardBeforeLogin : public ::testing::Test {
 protected:
  void SetUp() override { config::ResetSessionForTest(); }
  void TearDown() override {
    // The configuration is shared by the whole process; without this, later tests would open a
    // store in a temporary directory that is gone.
    config::DBconfigInstance.Set(saved_);
    config::ResetSessionForTest();
  }
  // Changes only the path and keeps every other setting of the saved configuration.
  void UseStoreAt(const std::string& path) {
    config::DBConfig c = saved_;
    c.DbPath = path;
    config::DBconfigInstance.Set(c);
  }
  Reply Call(std::string_view method, std::string_view args = "[]") { return CallMethod(app_, method, args); }

  // Taken while the fixture is constructed, before a test can call UseStoreAt. The order of the
  // members matters below too: app_ is built from store_, and is destroyed before store_ and dir_.
  config::DBConfig saved_ = config::DBconfigInstance.Get();
  test::TempDir dir_;
  std::shared_ptr<database::StoreHandle> store_ = std::make_shared<database::StoreHandle>();
  App app_{TestContext(store_)};
};

TEST_F(DashboardBeforeLogin, TheFirstCallsOpenTheStoreAtItsConfiguredPathOnce) {
  const std::string path = (dir_.path() / "resto_12.db").string();
  UseStoreAt(path);
  // A dashboard fires its calls at once.
  std::vector<Reply> replies(6);
  std::vector<std::thread> calls;
  for (size_t i = 0; i < replies.size(); ++i) {
    // i is captured by value because the loop goes on changing it. Each thread writes only its own
    // slot of a vector that no longer grows, so no lock is needed; slots 0, 2 and 4 ask for
    // tables, 1, 3 and 5 for sections.
    calls.emplace_back([&, i] { replies[i] = Call(i % 2 ? "GetSections" : "GetTables"); });
  }
  // The replies may be read only after every thread has been joined.
  for (auto& t : calls) t.join();
  for (const Reply& r : replies) {
    EXPECT_TRUE(r.Success()) << r.raw;
    // A fresh store: empty lists, still under their keys.
    EXPECT_TRUE(r.Data().contains("tables") || r.Data().contains("sections")) << r.raw;
  }
  ASSERT_TRUE(store_->Current());
  EXPECT_EQ(store_->Current()->Path(), path);
}

TEST_F(DashboardBeforeLogin, AStoreThatCannotBeOpenedIsReportedAsSuch) {
  // A regular file stands where the path needs a directory, so "a-file/resto.db" cannot be
  // created, whatever rights the test runs with.
  const std::filesystem::path file = dir_.path() / "a-file";
  std::ofstream(file) << "x";
  UseStoreAt((file / "resto.db").string());
  for (const char* method : {"GetTables", "GetSections"}) {
    SCOPED_TRACE(method);
    Reply r = Call(method);
    ASSERT_TRUE(r.ok) << r.raw;
    EXPECT_FALSE(r.Success());
    EXPECT_EQ(r.Message(), "Failed to initialize database");
    EXPECT_TRUE(r.Has("error"));
  }
  Reply start = Call("GetPOSInitData");
  EXPECT_FALSE(start.Success());
  EXPECT_TRUE(start.Has("error"));
  // The start data must say something about the failure, but its wording is not fixed here as it
  // is for the two calls above.
  EXPECT_FALSE(start.Message().empty());
}

TEST_F(DashboardBeforeLogin, KitchenSwitchesAndTableChangesNeedALogin) {
  // Only the first pair is spelled out: it gives the list its element type, and the braced ones
  // convert to it.
  for (auto [method, args] : {std::pair{"GetKDSSettings", "[]"}, {"ClosedTable", "[7]"}, {"GetDashReports", "[]"},
                              {"GetInvoiceList", "[2, 0]"}, {"PrintInvoice", "[1, false]"}}) {
    SCOPED_TRACE(method);
    Reply r = Call(method, args);
    ASSERT_TRUE(r.ok) << r.raw;
    EXPECT_FALSE(r.Success());
    EXPECT_EQ(r.Message(), "the store is not open: log in first");
    EXPECT_TRUE(r.Has("error"));
  }
  // Being refused must not open the store as a side effect, unlike GetTables and GetSections,
  // which open it on first use.
  EXPECT_FALSE(store_->Current()) << "only the start data opens the store";
}

}  // namespace
}  // namespace qd::app
