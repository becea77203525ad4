// What the order and invoice page methods print, through a private CUPS
// server: the KOT as the page's print mode and the KOT profile's automatic
// printing say, the bill likewise, and a reprint asked for by hand.
#include <gmock/gmock.h>

#include <chrono>
#include <map>
#include <set>

#include "backend/services/rawprint/spooler.h"
#include "tests/app/app_fixture.h"
#include "tests/app/order_fixture.h"
#include "tests/support/restaurant/billing_print_fixture.h"

namespace qd::app {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

// The page methods printing on the private CUPS server of WithPrinters.
class OrderMethodsOnCups : public OrderMethods {
 protected:
  std::shared_ptr<rawprint::Spooler> Spooler() override { return rawprint::NewCupsSpooler(); }
};
using OrderPrinting = controllers::billtest::WithPrinters<OrderMethodsOnCups>;

TEST_F(OrderPrinting, KotsPrintAsThePrintModeAndTheProfileSay) {
  struct Case {
    const char* what;
    bool auto_print;  // the KOT profile prints on its own
    int64_t mode;
    size_t jobs;
  } cases[] = {
      {"save and print, profile manual", false, 1, 1},
      {"save, profile manual", false, 0, 0},
      {"save without printing, profile manual", false, 2, 0},
      {"save, profile automatic", true, 0, 1},
      {"save without printing, profile automatic", true, 2, 0},
  };
  size_t total = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KitchenProfile(c.auto_print);
    const int64_t kot = PageKot(7, 1, c.mode);
    total += c.jobs;
    EXPECT_EQ(JobsOf(kitchen_, total), total);

    // The edit prints under the same rule.
    Reply edited = Call("EditKot", fmt::format("[{}, {}, {}]", kot, LinesJson(kot), c.mode));
    ASSERT_TRUE(edited.Success()) << edited.raw;
    total += c.jobs;
    EXPECT_EQ(JobsOf(kitchen_, total), total);
  }
  EXPECT_THAT(kitchen_.Jobs().front(), HasSubstr("WATER"));

  // A deleted KOT's ticket goes where profiles print on their own.
  KitchenProfile(true);
  const int64_t kot = PageKot(9, 1, 2);
  ASSERT_TRUE(Call("DeleteKot", fmt::format("[{}, {}]", TableRow(9).InvId, kot)).Success());
  EXPECT_EQ(JobsOf(kitchen_, total + 1), total + 1);
  EXPECT_EQ(JobsOf(bills_, 0), 0u);
}

TEST_F(OrderPrinting, BillsPrintAsThePrintModeSaysAndAReprintAlways) {
  struct Case {
    const char* what;
    bool auto_print;  // the invoice printer prints every bill on its own
    int64_t mode;
    size_t jobs;
  } cases[] = {
      {"bill and print, printing manual", false, 1, 1},
      {"bill, printing manual", false, 0, 0},
      {"bill, printing automatic", true, 0, 1},
      {"bill without printing, printing automatic", true, 2, 0},
  };
  const int64_t tables[] = {7, 9, 12, 14};
  int next = 0;
  size_t total = 0;
  int64_t last = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InvoicePrinter(c.auto_print);
    const int64_t table = tables[next++];
    PageKot(table, 2);
    last = TableRow(table).InvId;
    Reply bill = Call("GenerateInvoice", fmt::format("[{}, 0, {}]", BillJson(table, 40), c.mode));
    ASSERT_TRUE(bill.Success()) << bill.raw;
    total += c.jobs;
    EXPECT_EQ(JobsOf(bills_, total), total);
  }

  // Printing off: a reprint by hand still prints.
  InvoicePrinter(false);
  Reply reprint = Call("PrintInvoice", fmt::format("[{}, false]", last));
  ASSERT_TRUE(reprint.Success()) << reprint.raw;
  EXPECT_EQ(reprint.Message(), "Successfully Print Invoice");
  ASSERT_EQ(JobsOf(bills_, total + 1), total + 1);
  EXPECT_THAT(bills_.Jobs().back(), HasSubstr(NumberOf(last)));

  Reply unknown = Call("PrintInvoice", "[4242, false]");
  EXPECT_FALSE(unknown.Success());
  EXPECT_TRUE(unknown.Has("error"));
  EXPECT_EQ(JobsOf(bills_, 0), total + 1);
}

// A print server that hangs (cupsd stopped) holds no answer: a KOT saved,
// edited, reprinted and deleted, a bill, a quick bill, a pending bill and a
// bill's reprint each answer well within the print deadline, and every
// print that then ran out of time reaches the page as an event that names
// the KOT or bill, its table and its printer.
TEST_F(OrderPrinting, AHungPrintServerHoldsNoAnswerAndEachLostPrintIsToldToThePage) {
  KitchenProfile(true);
  InvoicePrinter(true);
  constexpr auto kDeadline = 4s;
  // The counter under test: the fixture's store, a spooler with a short
  // deadline.
  App app(WithPrinting(
      AppContext{.companions = pushes_, .store = store_.handle(), .net = net_, .env = SystemEnvOf(*net_)},
      rawprint::NewCupsSpooler({.Deadline = kDeadline})));
  auto page = std::make_shared<RecordingContext>();
  app.Startup(page);
  app_->Startup(std::make_shared<RecordingContext>());
  // Saved and billed while the server still answers, without printing.
  const int64_t later_deleted = PageKot(12, 1, 2);
  PageKot(14, 1, 2);
  const int64_t reprinted = TableRow(14).InvId;
  ASSERT_TRUE(Call("GenerateInvoice", fmt::format("[{}, 0, 2]", BillJson(14, 20))).Success());

  cups_->Hang();
  // Each answer as it comes, without waiting for what follows it: a write's
  // print is still on record as owed (it leaves the record once printed or
  // told lost, at the earliest at the deadline after the answer), a
  // reprint's (not on record) not yet told lost.
  auto answered = [&](std::string_view method, const std::string& args) {
    Reply r = CallMethod(app, method, args);
    EXPECT_TRUE(r.Success()) << method << ": " << r.raw;
    return r;
  };
  auto owed = [&](const char* kind, int64_t id) {
    return Int("SELECT count(*) FROM owed_prints WHERE kind = ? AND subject_id = ?", {kind, id}) > 0;
  };
  auto untold = [&](const std::string& kind, int64_t id) {
    for (const std::string& e : page->Events()) {
      if (e.rfind("printFailed ", 0) != 0) continue;
      auto p = json::Parse(e.substr(12));
      if (p.ok() && (*p)["kind"] == kind && (*p)["id"] == id) return false;
    }
    return true;
  };
  const int64_t kot = answered("SubmitKot", fmt::format("[{}, 0]", KotJson(7))).Data()["kot_id"].get<int64_t>();
  EXPECT_TRUE(owed("kot", kot)) << "SubmitKot";
  answered("EditKot", fmt::format("[{}, {}, 0]", kot, LinesJson(kot)));
  EXPECT_TRUE(owed("kot", kot)) << "EditKot";
  const int64_t bill = TableRow(7).InvId;
  answered("GenerateInvoice", fmt::format("[{}, 0, 0]", BillJson(7, 20)));
  EXPECT_TRUE(owed("bill", bill)) << "GenerateInvoice";
  const int64_t quick = answered("SubmitInvoice", R"([{"order_details":{"table_id":9,"total_rcpt_amount":20},)"
                                                  R"("kot":[{"item_id":3,"item_name":"Water","item_price":20,)"
                                                  R"("item_qty":1}],"rcpt_data":[{"acc_id":1,"amt":20}]}, 0])")
                            .Data()["invoice_id"]
                            .get<int64_t>();
  EXPECT_TRUE(owed("bill", quick)) << "SubmitInvoice";
  const int64_t pending = TableRow(12).InvId;
  answered("PrintKot", fmt::format("[{}, 0]", later_deleted));
  EXPECT_TRUE(untold("kot", later_deleted)) << "PrintKot";
  answered("PrintPendingBill", fmt::format("[{}]", pending));
  EXPECT_TRUE(untold("bill", pending)) << "PrintPendingBill";
  answered("DeleteKot", fmt::format("[{}, {}]", pending, later_deleted));
  EXPECT_TRUE(owed("kot", later_deleted)) << "DeleteKot";
  answered("PrintInvoice", fmt::format("[{}, false]", reprinted));
  EXPECT_TRUE(untold("bill", reprinted)) << "PrintInvoice";

  ASSERT_TRUE(app.context().followUps->WaitIdle(std::chrono::steady_clock::now() + 10 * kDeadline));
  cups_->Resume();
  // What the page was told: kind, id and printer of each print lost.
  std::multiset<std::string> lost;
  std::map<std::string, json::Json> payloads;
  for (const std::string& e : page->Events()) {
    if (e.rfind("printFailed ", 0) != 0) continue;
    auto p = json::Parse(e.substr(12));
    ASSERT_TRUE(p.ok()) << e;
    const std::string key = fmt::format("{} {} {}", (*p)["kind"].get<std::string>(), (*p)["id"].get<int64_t>(),
                                        (*p)["printer"].get<std::string>());
    lost.insert(key);
    payloads[key] = *p;
    // The cashier's words: which printer and what happened, never the server's socket.
    EXPECT_THAT((*p)["error"].get<std::string>(), HasSubstr("the print server is not answering")) << e;
    EXPECT_THAT((*p)["error"].get<std::string>(), Not(HasSubstr("cups.sock"))) << e;
  }
  const int64_t quick_kot = Int("SELECT id FROM table_kot WHERE inv_id = ?", {quick});
  EXPECT_EQ(lost, (std::multiset<std::string>{
                      fmt::format("kot {} kitchen", kot),            // saved
                      fmt::format("kot {} kitchen", kot),            // edited
                      fmt::format("bill {} billing", bill),          // billed
                      fmt::format("kot {} kitchen", quick_kot),      // the quick bill's KOT
                      fmt::format("bill {} billing", quick),         // and its bill
                      fmt::format("kot {} kitchen", later_deleted),  // reprinted on every profile
                      fmt::format("bill {} billing", pending),       // its pending bill
                      fmt::format("kot {} kitchen", later_deleted),  // cancelled
                      fmt::format("bill {} billing", reprinted),     // reprinted
                  }));
  const json::Json& saved = payloads[fmt::format("kot {} kitchen", kot)];
  EXPECT_EQ(saved["table"], "T7");
  EXPECT_EQ(saved["profile"], "Kitchen");
  EXPECT_EQ(saved["number"], "1");
  EXPECT_EQ(payloads[fmt::format("bill {} billing", bill)]["number"], NumberOf(bill));
}

}  // namespace
}  // namespace qd::app
