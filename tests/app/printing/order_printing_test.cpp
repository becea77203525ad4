// What the order and invoice page methods print, through a private CUPS
// server: the KOT as the page's print mode and the KOT profile's automatic
// printing say, the bill likewise, and a reprint asked for by hand.
#include <gmock/gmock.h>

#include "tests/app/order_fixture.h"
#include "tests/controllers/billing_print_fixture.h"

namespace qd::app {
namespace {

using ::testing::HasSubstr;

using OrderPrinting = controllers::billtest::WithPrinters<OrderMethods>;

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

}  // namespace
}  // namespace qd::app
