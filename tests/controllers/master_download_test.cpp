/*
 * Logs restaurants in against a fake back office and reads the store back to see what a master
 * data download left. A test usually logs in with one set of data, then serves a changed set and
 * logs in again or declines, so an item or table name tells which answer it came from: Lime and T1
 * belong to the first, Mango and T9 to the second. Orders planted between the two steps decide
 * whether the tables may be replaced. The last tests call ClearPendingInvoices, which removes
 * left-over orders and, by mode, replaces the tables or frees them.
 */
#include "backend/controllers/master_download.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "backend/core/strings.h"
#include "tests/controllers/session_fixture.h"
#include "tests/support/log_capture.h"

namespace qd::controllers {
namespace {

using Strings = std::vector<std::string>;

class MasterDownloadTest : public SessionWorkflowTest {
 protected:
  // The same restaurant after the back office changed its menu and tables.
  FakeRestaurant Changed() const {
    // Works on a copy, so the fixture's own data stays as it was. The id and the credentials are
    // kept, so a login with the result comes back to the same store.
    FakeRestaurant r = restaurant;
    r.menu_item = "Mango";
    r.table = "T9";
    return r;
  }
};

// Endpoint of each pull task and how many requests a download sends there.
struct PullEndpoint {
  const char* task;
  const char* path;
  // Counted by path, not by task: resto_profile and get_login_sync_data share one path, so both
  // rows say 2. The eight tasks thus make eight requests over seven paths.
  size_t requests;
};
const PullEndpoint kPulls[] = {
    {"cap_version", "get_cap_version_neo", 1},
    {"user_settings", "get_users", 1},
    {"get_pos_devices", "get_pos_devices", 1},
    {"resto_profile", "get_login_sync_data", 2},
    {"get_login_sync_data", "get_login_sync_data", 2},
    {"menu", "get_oms_menu_pos", 1},
    {"tables", "get_pos_tables_new", 1},
    {"promo_disc", "get_disc_promo_list", 1},
};

TEST_F(MasterDownloadTest, APullFailingOnItsOwnFailsTheLoginAndImportsNothing) {
  LogInOnline(restaurant);
  for (const PullEndpoint& pull : kPulls) {
    SCOPED_TRACE(pull.task);
    // The new data is on offer in each round, so a partial import would show as Mango or T9 in the
    // rows read below.
    Serve(Changed());
    FailPull(pull.task);
    // Without this the requests of the first login and of earlier rounds would add to the counts
    // checked below.
    office.ClearRequests();
    test::LogCapture log;

    LoginOutcome out = Login();

    EXPECT_EQ(out.Status, 0);
    EXPECT_FALSE(out.Data);
    EXPECT_EQ(out.Message, "");
    ASSERT_TRUE(out.Err);
    EXPECT_EQ(out.Err->Text(), "one or more tasks failed during login process");
    const std::string text = log.Text();
    EXPECT_TRUE(Contains(text, std::string("Error obtaining ") + pull.task + ": ")) << text;
    EXPECT_TRUE(Contains(text, "ERROR: one or more tasks failed during login process\n")) << text;
    for (const PullEndpoint& other : kPulls) {
      EXPECT_EQ(office.RequestsTo(Path(other.path)).size(), other.requests) << "every pull still ran: " << other.path;
      // Comparing the pointers is enough here: both come from kPulls, where each row has a task
      // name of its own.
      if (other.task != pull.task) {
        EXPECT_TRUE(Contains(text, std::string("Successfully obtained ") + other.task + "\n")) << other.task;
      }
    }
    EXPECT_EQ(Rows("SELECT item_name FROM items"), Strings{R"("Lime")"}) << "the store keeps its master data";
    EXPECT_EQ(Rows("SELECT tab_label FROM tables"), Strings{R"("T1")"});
    EXPECT_FALSE(CachesClaimed());
    // Lifts the failure before the next round. Otherwise two pulls would fail there, and this
    // task's "Successfully obtained" line would be missing.
    FailPull(pull.task, false);
  }
}

// Every pull reaches the back office before any of them is answered: one at
// a time, the second would come only once the first's stall had passed.
TEST_F(MasterDownloadTest, ThePullsRunAtTheSameTime) {
  for (const PullEndpoint& pull : kPulls) {
    // A stall is set for a method and a path together, so the two pulls sent as GET have to be
    // told apart from the POST ones.
    office.Stall(
        std::string(pull.path) == "get_pos_devices" || std::string(pull.path) == "get_disc_promo_list" ? "GET" : "POST",
        Path(pull.path), 3s);
  }
  const LoginOutcome out = LoginProcess(*store_, net, restaurant.user, restaurant.password, TestLoginOptions());
  EXPECT_EQ(out.Status, 1) << (out.Err ? out.Err->Text() : out.Message);
  // The login's own answers are the baseline. If pos_login was answered once, every pull must have
  // arrived with one answer given; pulls run in turn would show 1, 2, 3 and so on.
  const size_t login_answers = office.RequestsTo(Path("pos_login")).size();
  size_t pulls = 0;
  for (const test::RecordedRequest& r : office.Requests()) {
    if (r.path == Path("pos_login")) continue;
    ++pulls;
    EXPECT_EQ(r.answers_before, login_answers) << r.path << " came once another pull was answered";
  }
  // Guards the loop above, which would pass without checking anything if no pull had been
  // recorded.
  EXPECT_EQ(pulls, 8u);
}

TEST_F(MasterDownloadTest, WithoutLeftOverOrdersTheTablesAreReplacedAllFree) {
  LogInOnline(restaurant);
  Exec("UPDATE tables SET tab_status = 3, inv_id = 77");  // closed, though no order is left
  // Backdates every kind, so that the comparison with this same time further down picks out just
  // those the second login stamped.
  Exec("UPDATE data_sync_log SET last_synced_at = '2000-01-01 00:00:00'");
  LogInOnline(Changed());

  // Rows gives one text for each row, with columns split by a bar and texts in quotes. Status 1
  // with invoice -1 is a free table, so the 3 and 77 set above are gone.
  EXPECT_EQ(Rows("SELECT tab_label, tab_status, inv_id FROM tables"), Strings{R"("T9"|1|-1)"});
  EXPECT_EQ(Rows("SELECT section FROM table_section"), Strings{R"("Hall")"});
  EXPECT_EQ(Rows("SELECT item_name FROM items"), Strings{R"("Mango")"});
  EXPECT_EQ(Rows("SELECT sync_key FROM data_sync_log WHERE last_synced_at > '2000-01-01 00:00:00' ORDER BY sync_key"),
            (Strings{R"("menu")", R"("promo")", R"("rcpt_channels")", R"("tables_sections")", R"("users")"}));
  // From here on the values are the same in both logins. A single row shows that the second import
  // replaced the first one's rows and did not add to them.
  EXPECT_EQ(Rows("SELECT user_name, short_name FROM users"), Strings{R"("ravi"|"RV")"});
  EXPECT_EQ(Rows("SELECT pos_name FROM pos_devices"), Strings{R"("Counter")"});
  EXPECT_EQ(Rows("SELECT resto_name FROM resto_profile"), Strings{R"("Spice")"});
  EXPECT_EQ(Rows("SELECT rcpt_ch FROM rcpt_channels"), Strings{R"("Cash")"});
  EXPECT_EQ(Rows("SELECT inv_prfx FROM invoice_templates"), Strings{R"("INV")"});
  EXPECT_EQ(config::RestoName.Get(), "Spice");
  EXPECT_TRUE(CachesClaimed());
}

TEST_F(MasterDownloadTest, LeftOverOrdersKeepTheTablesAndAreCounted) {
  struct Case {
    const char* name;
    bool billed;
    int64_t pending_invoices;
    int64_t pending_tables;
  };
  // The one order left over is counted on one side: a billed one as a pending invoice, a running
  // one as a pending table.
  const Case cases[] = {{"billed, unpaid", true, 1, 0}, {"running", false, 0, 1}};
  const FakeRestaurant first = restaurant;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogInOnline(first);
    ASSERT_EQ(Rows("SELECT tab_label FROM tables"), Strings{R"("T1")"});
    Exec("DELETE FROM invoice_master");  // what the case before left
    // Frees the table the earlier case's order had taken. Both statements come after the login, so
    // the order made next is the one left over when the changed data arrives.
    Exec("UPDATE tables SET tab_status = 1, inv_id = -1");
    if (c.billed) {
      BilledUnpaidInvoice(1);
    } else {
      OpenInvoice(1);
    }
    // Started after the set-up login, so the message looked for at the end must come from the
    // second one.
    test::LogCapture log;
    Serve(Changed());
    LoginOutcome out = Login();
    ASSERT_EQ(out.Status, 1) << (out.Err ? out.Err->Text() : out.Message);
    EXPECT_EQ(out.Data->at("pending_invoices"), Value(c.pending_invoices));
    EXPECT_EQ(out.Data->at("pending_tables"), Value(c.pending_tables));
    EXPECT_EQ(Rows("SELECT tab_label FROM tables"), Strings{R"("T1")"}) << "the open orders refer to them";
    EXPECT_EQ(Rows("SELECT item_name FROM items"), Strings{R"("Mango")"}) << "the menu is replaced all the same";
    EXPECT_TRUE(Contains(log.Text(), "the new tables are not stored")) << log.Text();
  }
}

TEST_F(MasterDownloadTest, AFailingImportStepIsLoggedAndSkipped) {
  FakeRestaurant r = restaurant;
  // The channels are the one value changed, so the other import steps have good data and must
  // still store it.
  r.rcpt_channels = "";
  test::LogCapture log;
  LogInOnline(r);
  EXPECT_TRUE(Contains(log.Text(), "failed to store data in database: rcpt_channels data not found\n")) << log.Text();
  // A kind that failed gets no sync entry, so the log does not show it as up to date.
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM data_sync_log WHERE sync_key = 'rcpt_channels'"), Strings{"0"});
  EXPECT_EQ(Rows("SELECT item_name FROM items"), Strings{R"("Lime")"}) << "the steps after it ran";
  EXPECT_EQ(Rows("SELECT user_name FROM users"), Strings{R"("ravi")"});
}

// An answer that lacks a kind says nothing about it: the kind stays as
// stored, so that KOTs and bills still find their template and channels.
TEST_F(MasterDownloadTest, AKindTheAnswerLacksKeepsWhatWasStored) {
  LogInOnline(restaurant);
  FakeRestaurant lacking = Changed();
  // Empties just this answer. The menu comes from another pull and still carries Mango, which
  // shows that the import itself went ahead.
  lacking.sync_data = "{}";
  test::LogCapture log;
  LogInOnline(lacking);

  EXPECT_EQ(Rows("SELECT inv_prfx FROM invoice_templates"), Strings{R"("INV")"});
  EXPECT_EQ(Rows("SELECT resto_gst_no FROM invoice_settings"), Strings{R"("GST")"});
  EXPECT_EQ(Rows("SELECT rcpt_ch FROM rcpt_channels"), Strings{R"("Cash")"});
  EXPECT_EQ(Rows("SELECT item_name FROM items"), Strings{R"("Mango")"}) << "what the answer carried is replaced";
  const std::string text = log.Text();
  EXPECT_TRUE(Contains(text, "failed to store data in database: invoice_settings data not found or not an object\n"))
      << text;
  EXPECT_TRUE(Contains(text, "failed to store data in database: rcpt_channels data not found\n")) << text;
  // A KOT still opens its invoice from the device's default template.
  EXPECT_GT(OpenInvoice(1), 0);
}

// ---- the decline -------------------------------------------------------------------

TEST_F(MasterDownloadTest, DeclineOnlineReplacesTablesAndMenuWithThePulledOnes) {
  LogInOnline(restaurant);
  const int64_t billed = BilledUnpaidInvoice(1);
  LogInOnline(Changed());  // keeps T1 for the left-over invoice
  ASSERT_EQ(Rows("SELECT tab_label FROM tables"), Strings{R"("T1")"});

  test::LogCapture log;
  Status s = ClearPendingInvoices(*store_->Current(), net);
  ASSERT_TRUE(s.ok()) << s.error().Text();
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM invoice_master"), Strings{"0"});
  // T9 was pulled at the second login but held back by the invoice. With the invoice removed, the
  // decline can put it in place of T1.
  EXPECT_EQ(Rows("SELECT tab_label, tab_status FROM tables"), Strings{R"("T9"|1)"});
  EXPECT_EQ(Rows("SELECT item_name FROM items"), Strings{R"("Mango")"});
  // What never reached the back office is in the log.
  EXPECT_TRUE(Contains(log.Text(), "DEBUG: Decline in Json Records: ")) << log.Text();
  // The number is padded to five digits: an id of 1 is looked for as INV00001.
  EXPECT_TRUE(Contains(log.Text(), fmt::format("INV{:05}", billed))) << log.Text();
}

TEST_F(MasterDownloadTest, DeclineOfflineFreesTheTablesAndKeepsThem) {
  LogInOnline(restaurant);
  const int64_t billed = BilledUnpaidInvoice(1);
  // Switches the mode after an online login, so the decline must go by the mode at the time it
  // runs.
  net.ModeStatus = services::kModeOffline;

  test::LogCapture log;
  Status s = ClearPendingInvoices(*store_->Current(), net);
  ASSERT_TRUE(s.ok()) << s.error().Text();
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM invoice_master"), Strings{"0"});
  // The same table stays, set back to free: status 1 and no invoice.
  EXPECT_EQ(Rows("SELECT tab_label, tab_status, inv_id FROM tables"), Strings{R"("T1"|1|-1)"});
  EXPECT_EQ(Rows("SELECT section FROM table_section"), Strings{R"("Hall")"});
  EXPECT_EQ(Rows("SELECT item_name FROM items"), Strings{R"("Lime")"});
  EXPECT_TRUE(Contains(log.Text(), fmt::format("INV{:05}", billed))) << log.Text();
}

TEST_F(MasterDownloadTest, ACacheOfOneRestaurantNeverReachesAnothersStore) {
  const FakeRestaurant a = restaurant;  // 12
  // Restaurant 15 logged in online once, so it can log in offline later.
  FakeRestaurant b;
  // Differs from restaurant 12 in id, credentials, menu item and table, so a row that crossed over
  // between the stores would be recognised.
  b.id = 15;
  b.name = "Bela";
  b.user = "bela";
  b.password = "pw-bela-secret";
  b.token = "tok-bela-secret";
  b.menu_item = "Chai";
  b.table = "B1";
  LogInOnline(b);
  // Then restaurant 12, online: the caches now hold its menu and tables.
  LogInOnline(a);
  ASSERT_EQ(store_->Current()->Path(), "data/12/database/resto_12.db");
  ASSERT_TRUE(CachesClaimed());

  // Restaurant 15 again, offline, with an order left in its store.
  GoOffline();
  LoginOutcome out = Login(b.user, b.password);
  ASSERT_EQ(out.Status, 1) << out.Message;
  ASSERT_EQ(config::RestoID.load(), 15);
  BilledUnpaidInvoice(1);
  // The caches were claimed after restaurant 12's login and no longer are after this one, so the
  // decline below must not draw on them.
  EXPECT_FALSE(CachesClaimed());

  net.ModeStatus = services::kModeOnline;  // the internet is back
  Status s = ClearPendingInvoices(*store_->Current(), net);
  ASSERT_TRUE(s.ok()) << s.error().Text();
  EXPECT_EQ(store_->Current()->Path(), "data/15/database/resto_15.db");
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM invoice_master"), Strings{"0"});
  // T1 here, or Lime in the next check, would mean that restaurant 12's data had been written into
  // this store.
  EXPECT_EQ(Rows("SELECT tab_label, tab_status FROM tables"), Strings{R"("B1"|1)"});
  EXPECT_EQ(Rows("SELECT item_name FROM items"), Strings{R"("Chai")"});
}

// The decline works on the store it is given, whatever the store handle
// holds meanwhile (here: none).
TEST_F(MasterDownloadTest, DeclineWorksOnTheStoreItIsGiven) {
  LogInOnline(restaurant);
  BilledUnpaidInvoice(1);
  // This shared pointer keeps the pool alive once the handle has let go of it.
  std::shared_ptr<database::Pool> db = store_->Current();
  store_->Close();
  Status s = ClearPendingInvoices(*db, net);
  ASSERT_TRUE(s.ok()) << s.error().Text();
  // Asks the pool directly, since the handle has no store to read from by now.
  auto left = db->QueryRow("SELECT COUNT(*) FROM invoice_master");
  ASSERT_TRUE(left.ok());
  EXPECT_EQ((*left)[0].as_int(), 0);
}

}  // namespace
}  // namespace qd::controllers
