/*
 * Runs invoices through opening, customer details, deletion and table release, and checks the rows
 * that each step leaves in the store. The fixture supplies seeded tables and helpers: SaveKot on a
 * free table opens an invoice, and TableInvoice, TableRow and Invoice read the result back.
 * Failures are provoked either by changing seed rows with SQL or by FailOn, whose faults stay in
 * force until HealStore. The order of steps inside a test therefore matters, since later steps run
 * on what earlier ones left. Errors are compared by text, because that text tells which step
 * failed.
 */
#include "backend/database/models/invoice_lifecycle.h"

#include <functional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/database/models/table.h"
#include "tests/support/log_capture.h"
#include "tests/support/restaurant/order_fixture.h"

namespace qd::models::ordertest {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class InvoiceLifecycle : public OrderStore {
 protected:
  // Reads the default template anew on each call. A failure is recorded with EXPECT, since ASSERT
  // cannot be used in a function that returns a value, and an empty template is returned instead
  // of dereferencing the error.
  InvoiceTemplate Template() {
    auto t = GetDefaultInvoiceTemplate(db());
    EXPECT_TRUE(t.ok()) << t.error().Text();
    return t.ok() ? *t : InvoiceTemplate{};
  }
};

TEST_F(InvoiceLifecycle, DefaultTemplateOfThisDevice) {
  InvoiceTemplate tmpl = Template();
  EXPECT_EQ(tmpl.Id, 2);
  EXPECT_EQ(tmpl.InvPrfx, "INV");

  // The deletions add up, so the cases also pin the lookup order. With all three tables empty the
  // POS ID error is reported, which means user_info is read before pos_devices, and pos_devices
  // before invoice_templates.
  const struct {
    const char* breakage;
    const char* error;
  } cases[] = {
      {"DELETE FROM invoice_templates", "failed to fetch Invoice Template: "},
      {"DELETE FROM pos_devices", "failed to fetch POS Device: "},
      {"DELETE FROM user_info", "failed to fetch POS ID: "},
  };
  for (const auto& c : cases) {
    store_.Exec(c.breakage);
    auto t = GetDefaultInvoiceTemplate(db());
    ASSERT_FALSE(t.ok()) << c.breakage;
    EXPECT_THAT(t.error().Text(), StartsWith(c.error));
  }
}

// A KOT for a free table that cannot be opened (no POS device, a template
// row that does not read) fails with the failed step's own text; the
// opening's context is in the log only. Nothing is written.
TEST_F(InvoiceLifecycle, KotSlotOfAnUnopenableTableFailsWithTheStepsText) {
  // The second breakage keeps the template row but puts a text into inv_no_len, so the row is
  // found and then fails to decode. Both ways of failing give the same error prefix.
  const struct {
    const char* breakage;
    const char* repair;
    const char* error;
  } cases[] = {
      {"DELETE FROM pos_devices",
       "INSERT INTO pos_devices (id, def_inv_tmpl_id, en, pos_device_id, pos_name) VALUES (3, 2, 1, 'D3', 'Counter')",
       "failed to fetch POS Device: "},
      {"UPDATE invoice_templates SET inv_no_len = 'five'", "UPDATE invoice_templates SET inv_no_len = 5",
       "failed to fetch Invoice Template: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.breakage);
    store_.Exec(c.breakage);
    {
      // No commit is made, and the block ends the transaction before the table and the invoices
      // are read back.
      auto tx = OrderTx::Begin(db());
      ASSERT_TRUE(tx.ok());
      test::LogCapture log;
      auto slot = TakeKotSlot(**tx, 7, 0);
      ASSERT_FALSE(slot.ok());
      EXPECT_THAT(slot.error().Text(), StartsWith(c.error));
      // The log line nests both texts, for example "ERROR: failed to fetch Default Invoice
      // Template: failed to fetch POS Device: ", while the returned error begins at the inner one.
      EXPECT_THAT(log.Lines(), Contains(StartsWith(std::string("ERROR: failed to fetch Default Invoice Template: ") +
                                                   c.error)));
    }
    EXPECT_EQ(TableRow(7).TabStatus, TableFree);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM invoice_master"), 0);
    // The repair must come before the next case: with pos_devices still empty, the device lookup
    // would fail first and the template error would not be reached.
    store_.Exec(c.repair);
  }
  // Repaired, the same table opens.
  EXPECT_GT(SaveKot(7, {Line(3, 20)}), 0);
}

// Opens at the counter and compares the stored row field by field. Expected values such as 77, 9
// and "CSH" come from the fixture's seed data.
TEST_F(InvoiceLifecycle, CounterOpening) {
  auto opened = CreateInvoice(db(), 0, TableRow(12), Template());
  ASSERT_TRUE(opened.ok()) << opened.error().Text();
  // The instance text is invoice id, table id and the number 1, so invoice 5 on table 12 gives
  // "5_12_1".
  EXPECT_EQ(opened->Instance, std::to_string(opened->Id) + "_12_1");
  InvoiceMaster inv = Invoice(opened->Id);
  // At opening InvId repeats the row id. Numbering the bill later replaces it with the serial.
  EXPECT_EQ(inv.InvId, opened->Id);
  EXPECT_EQ(inv.LastInstance, opened->Instance);
  EXPECT_EQ(inv.InvTmplId, 2);
  EXPECT_EQ(inv.Invoicing, 1);
  EXPECT_EQ(inv.OmsDate, "2025-03-07");
  EXPECT_EQ(inv.OmsDateId, 77);
  EXPECT_EQ(inv.TableId, 12);
  EXPECT_EQ(inv.TabLabel, "T12");
  EXPECT_EQ(inv.InvType, 4);
  EXPECT_EQ(inv.NoOfPpl, 1);
  // User 0 is the session's user.
  EXPECT_EQ(inv.UserId, 9);
  EXPECT_EQ(inv.InvById, 9);
  EXPECT_EQ(inv.CreatedBy, 9);
  EXPECT_EQ(inv.ShortName, "CSH");
  EXPECT_EQ(inv.InvBy, "CSH");
  EXPECT_EQ(inv.InvNcv, 0);
  // The counter leaves the discount type unset, while the waiter's opening stores 0.
  EXPECT_FALSE(inv.InvDiscType.has_value());
  EXPECT_EQ(inv.InvStatus, InvoiceRunning);
  EXPECT_EQ(inv.InvDate, inv.CreatedAt);
  // Invoice and table must point at each other: the invoice holds the table id, and the table
  // holds the invoice id and turns to running.
  Table t = TableRow(12);
  EXPECT_EQ(t.TabStatus, TableRunning);
  EXPECT_EQ(t.InvId, opened->Id);

  // An explicit user goes into CreatedBy, but ShortName is still the "CSH" that user 0 got.
  auto by_user = CreateInvoice(db(), 8, TableRow(9), Template());
  ASSERT_TRUE(by_user.ok());
  EXPECT_EQ(Invoice(by_user->Id).CreatedBy, 8);
  EXPECT_EQ(Invoice(by_user->Id).ShortName, "CSH");
}

TEST_F(InvoiceLifecycle, AFailedOpeningFailsAndLeavesNothing) {
  // Both openings, each write failing in turn: the opening fails, and given
  // the store handle no invoice row is left and the table stays free (a
  // waiter's KOT used to land on an invoice that no table held).
  const struct {
    const char* fault;
    const char* error;
    // True when the failing write comes after the insert. The error then carries an
    // InvoiceRowMadeDetail; when the insert itself fails there is no row to name.
    bool row_made;
  } writes[] = {
      {"INSERT ON invoice_master", "Failed to insert invoice: ", false},
      {"UPDATE ON invoice_master", "Failed to update invoice last_instance: ", true},
      {"UPDATE ON tables", "Failed to update table status: ", true},
  };
  const struct {
    const char* who;
    // Gives both openings one signature. The counter's is handed a template, whereas the waiter's
    // looks one up itself.
    std::function<Result<OpenedInvoice>(const Table&)> open;
  } openings[] = {
      {"counter", [&](const Table& t) { return CreateInvoice(db(), 0, t, Template()); }},
      {"waiter", [&](const Table& t) { return CreateInvoiceforCaptain(db(), 8, t); }},
  };
  for (const auto& w : writes) {
    for (const auto& o : openings) {
      SCOPED_TRACE(std::string(o.who) + " with " + w.fault);
      // Heals before setting the next fault. If the insert fault stayed in place, the later writes
      // would not be reached and their errors not seen.
      store_.HealStore();
      FailOn(w.fault);
      test::LogCapture log;
      auto opened = o.open(TableRow(7));
      ASSERT_FALSE(opened.ok());
      EXPECT_THAT(opened.error().Text(), StartsWith(w.error));
      EXPECT_THAT(log.Lines(), Contains(StartsWith(w.error)));
      // The error names the row it made, which the rollback took away.
      const auto* made = opened.error().Find<InvoiceRowMadeDetail>();
      ASSERT_EQ(made != nullptr, w.row_made);
      if (made) {
        EXPECT_EQ(made->Instance, std::to_string(made->Id) + "_7_1");
      }
      EXPECT_EQ(Int("SELECT COUNT(*) FROM invoice_master"), 0);
      EXPECT_EQ(TableRow(7).TabStatus, TableFree);
      EXPECT_EQ(TableRow(7).InvId, -1);
    }
  }
  store_.HealStore();

  // A table the update does not find fails the opening as well.
  Table gone = TableRow(7);
  // Only the copy in memory gets the unknown id, so the insert goes through and the table update
  // then matches no row.
  gone.Id = 4242;
  for (const auto& o : openings) {
    SCOPED_TRACE(o.who);
    auto opened = o.open(gone);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().Text(), "Failed to update table status: table 4242 not found");
    EXPECT_TRUE(IsNoRows(opened.error()));
    EXPECT_EQ(Int("SELECT COUNT(*) FROM invoice_master"), 0);
  }

  // On a caller's transaction the opening writes there, and the caller's
  // rollback takes it all away: the waiter app's KOT path gets the error.
  FailOn("UPDATE ON tables");
  {
    auto tx = OrderTx::Begin(db());
    ASSERT_TRUE(tx.ok());
    // The table comes first here and the user second, the reverse of CreateInvoiceforCaptain. This
    // path also puts the table number in front of the failed step's text, which TakeKotSlot does
    // not.
    auto slot = TakeCaptainKotSlot(**tx, 9, 8);
    ASSERT_FALSE(slot.ok());
    EXPECT_THAT(slot.error().Text(), StartsWith("failed to open an invoice for table 9: Failed to update table status: "));
  }
  EXPECT_EQ(Int("SELECT COUNT(*) FROM invoice_master"), 0);
  EXPECT_EQ(TableRow(9).TabStatus, TableFree);

  // Fetched before user_info is emptied, because the template lookup reads that table too and
  // would fail first.
  InvoiceTemplate tmpl = Template();
  store_.Exec("DELETE FROM user_info");
  // User 0 needs the session's row. The fault on tables is still set, so getting the user error
  // shows that the user is read before the table is updated.
  auto no_session = CreateInvoice(db(), 0, TableRow(9), tmpl);
  ASSERT_FALSE(no_session.ok());
  EXPECT_THAT(no_session.error().Text(), StartsWith("Error getting user infos: "));
}

TEST_F(InvoiceLifecycle, WaiterOpening) {
  auto waiter = CreateInvoiceforCaptain(db(), 8, TableRow(9));
  ASSERT_TRUE(waiter.ok()) << waiter.error().Text();
  const OpenedInvoice& opened = *waiter;
  EXPECT_EQ(opened.Instance, std::to_string(opened.Id) + "_9_1");
  InvoiceMaster inv = Invoice(opened.Id);
  EXPECT_EQ(inv.UserId, 8);
  EXPECT_EQ(inv.InvById, 8);
  EXPECT_EQ(inv.CreatedBy, 8);
  EXPECT_EQ(inv.ShortName, "CSH");
  EXPECT_EQ(inv.InvBy, "CSH");
  EXPECT_EQ(inv.InvDiscType, 0);
  EXPECT_EQ(inv.Invoicing, 1);
  EXPECT_EQ(TableRow(9).InvId, opened.Id);

  // Without a template the invoice opens with template 0 and no tax mode.
  store_.Exec("DELETE FROM pos_devices");
  auto untemplated = CreateInvoiceforCaptain(db(), 8, TableRow(12));
  ASSERT_TRUE(untemplated.ok()) << untemplated.error().Text();
  EXPECT_EQ(Invoice(untemplated->Id).InvTmplId, 0);
  EXPECT_EQ(Invoice(untemplated->Id).Invoicing, 0);
}

TEST_F(InvoiceLifecycle, CustomerDetailsMergeAndOverwrite) {
  SaveKot(7, {Line(3, 20)});
  int64_t id = TableInvoice(7);
  // Without a last argument the call merges, as the next call shows; clearing has to be asked for
  // with EmptyText::Clears.
  ASSERT_TRUE(UpdateCustomerDetails(db(), id, "Asha", "900", "", 4, "GST1").ok());
  // Merge: empty texts and 0 persons keep what is stored; a NULL address
  // becomes an empty text.
  ASSERT_TRUE(UpdateCustomerDetails(db(), id, "", "911", "", 0, "").ok());
  InvoiceMaster inv = Invoice(id);
  EXPECT_EQ(inv.CustName, "Asha");
  EXPECT_EQ(inv.CustMobile, "911");
  EXPECT_EQ(inv.CustAdd, "");
  EXPECT_EQ(inv.NoOfPpl, 4);
  EXPECT_EQ(inv.CustGstNo, "GST1");

  // The form's rule: empty texts clear; 0 persons still keeps the number.
  ASSERT_TRUE(UpdateCustomerDetails(db(), id, "", "922", "Main St", 0, "", EmptyText::Clears).ok());
  inv = Invoice(id);
  EXPECT_EQ(inv.CustName, "");
  EXPECT_EQ(inv.CustMobile, "922");
  EXPECT_EQ(inv.CustAdd, "Main St");
  EXPECT_EQ(inv.CustGstNo, "");
  EXPECT_EQ(inv.NoOfPpl, 4);

  // Both modes must report an unknown invoice instead of succeeding with nothing updated.
  for (EmptyText empty : {EmptyText::KeepsStored, EmptyText::Clears}) {
    Status s = UpdateCustomerDetails(db(), 4242, "X", "1", "A", 2, "G", empty);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().Text(), "invoice with ID 4242 not found");
    EXPECT_TRUE(IsNoRows(s.error()));
  }
}

TEST_F(InvoiceLifecycle, DeleteInvoiceTakesAllItsKotsAndLines) {
  // Four order lines in all: three on table 7 over two KOTs and one on table 9. After the delete
  // just the one on table 9 may remain.
  SaveKot(7, {Line(3, 20), Line(1, 105)});
  SaveKot(7, {Line(2, 50)});
  SaveKot(9, {Line(3, 20)});
  int64_t id = TableInvoice(7), other = TableInvoice(9);
  // Marks the second KOT as soft-deleted, to show that the delete takes hidden KOTs along with the
  // visible ones.
  store_.Exec("UPDATE table_kot SET soft_delete = 1 WHERE inv_id = ? AND order_instance = 2", {id});
  ASSERT_TRUE(DeleteInvoice(db(), id).ok());
  EXPECT_EQ(Int("SELECT COUNT(*) FROM invoice_master WHERE id = ?", {id}), 0);
  EXPECT_EQ(Int("SELECT COUNT(*) FROM table_kot WHERE inv_id = ?", {id}), 0);
  EXPECT_EQ(Int("SELECT COUNT(*) FROM order_items"), 1);
  EXPECT_EQ(Int("SELECT COUNT(*) FROM table_kot WHERE inv_id = ?", {other}), 1);
  EXPECT_EQ(TableInvoice(7), id);  // the table is the caller's
  // Deleting an unknown id succeeds, so a repeated delete is no error.
  EXPECT_TRUE(DeleteInvoice(db(), 4242).ok());

  // Blocks the delete of the invoice row itself. The order line must still be there afterwards,
  // which holds because all the deletes share one transaction.
  FailOn("DELETE ON invoice_master");
  Status s = DeleteInvoice(db(), other);
  ASSERT_FALSE(s.ok());
  EXPECT_THAT(s.error().Text(), StartsWith("failed to hard delete invoice " + std::to_string(other) + ": "));
  EXPECT_EQ(Int("SELECT COUNT(*) FROM order_items"), 1);  // rolled back
}

TEST_F(InvoiceLifecycle, ReleaseAfterAcceptedUpload) {
  SaveKot(7, {Line(3, 20)});
  int64_t id = TableInvoice(7);
  // Only pending collections: a running table is not touched.
  ASSERT_TRUE(PendingCollectionOnlineOrderByInvId(db(), id, 5012, true).ok());
  EXPECT_EQ(Int("SELECT tab_status FROM tables WHERE id = 7"), TableRunning);
  EXPECT_EQ(TableInvoice(7), id);

  store_.Exec("UPDATE tables SET tab_status = 5 WHERE id = 7");
  // With the flag true a table pending collection keeps its status but gives up its invoice and
  // records the online id, 5012.
  ASSERT_TRUE(PendingCollectionOnlineOrderByInvId(db(), id, 5012, true).ok());
  EXPECT_EQ(Int("SELECT tab_status FROM tables WHERE id = 7"), TablePendingCollection);
  EXPECT_EQ(TableInvoice(7), -1);
  EXPECT_EQ(Int("SELECT oiid FROM tables WHERE id = 7"), 5012);

  // The table's inv_id is already -1 here, so the table is found through the invoice's own row.
  // With the flag false the table is freed as well.
  ASSERT_TRUE(PendingCollectionOnlineOrderByInvId(db(), id, 5013, false).ok());
  EXPECT_EQ(Int("SELECT tab_status FROM tables WHERE id = 7"), TableFree);
  EXPECT_EQ(Int("SELECT oiid FROM tables WHERE id = 7"), 5013);

  auto missing = PendingCollectionOnlineOrderByInvId(db(), 4242, 1, false);
  ASSERT_FALSE(missing.ok());
  EXPECT_THAT(missing.error().Text(), StartsWith("failed to scan Table ID: "));
  EXPECT_TRUE(IsNoRows(missing.error()));
}

TEST_F(InvoiceLifecycle, ReleaseLeavesATableThatStartedANewOrder) {
  SaveKot(7, {Line(3, 20)});
  int64_t billed = TableInvoice(7);
  // The bill was paid and the table freed; a new guest sat down meanwhile.
  store_.Exec("UPDATE tables SET tab_status = 1, inv_id = -1 WHERE id = 7");
  SaveKot(7, {Line(1, 105)});
  int64_t next = TableInvoice(7);
  ASSERT_NE(next, billed);
  // Neither mode may touch the table now. A table holding no invoice (-1) can still be released by
  // an older one, but a table holding a different invoice cannot.
  for (bool pending_only : {false, true}) {
    ASSERT_TRUE(PendingCollectionOnlineOrderByInvId(db(), billed, 5012, pending_only).ok());
    EXPECT_EQ(TableInvoice(7), next);
    EXPECT_EQ(Int("SELECT tab_status FROM tables WHERE id = 7"), TableRunning);
    EXPECT_EQ(Int("SELECT oiid FROM tables WHERE id = 7"), 0);
  }
}

}  // namespace
}  // namespace qd::models::ordertest
