// The table-status methods through the bridge: each answer's shape, the
// refusals with their texts, the table afterwards and whether the waiter
// apps were told.
#include <optional>

#include "tests/app/dash_fixture.h"

namespace qd::app {
namespace {

using TableMethods = DashMethods;

// How table 7 stands before the call.
enum class Before { Free, Running, Closed, Reserved };

// One row gives the state of table 7, the call with its arguments as JSON text, and everything
// expected afterwards. A refused call must leave status_after equal to the state before and told
// false.
struct StatusCase {
  const char* name;
  Before before;
  const char* method;
  const char* args;
  bool success;
  const char* message;
  int64_t status_after;
  bool told;  // the waiter apps were told
};

TEST_F(TableMethods, StatusChangesAnswerAndLeaveTheTableAsTheRulesSay) {
  // The requested status is checked before the state of the table: asking for 5 on a running table
  // gets the text about allowed values, not the one about free tables.
  const StatusCase cases[] = {
      {"reserve a free table", Before::Free, "ReserverdTable", "[7, 4]", true, "Successfully Reserved Table", 4, true},
      {"reserve a running table", Before::Running, "ReserverdTable", "[7, 4]", false, "Only a free table can be reserved", 2, false},
      {"reserve a closed table", Before::Closed, "ReserverdTable", "[7, 4]", false, "Only a free table can be reserved", 3, false},
      {"free a reserved table", Before::Reserved, "ReserverdTable", "[7, 1]", true, "Successfully Freed Table", 1, true},
      {"status 2 by reserving", Before::Free, "ReserverdTable", "[7, 2]", false, "Invalid table status. Allowed values: 1 (Free), 4 (Reserved)", 1, false},
      {"status 5 by reserving", Before::Running, "ReserverdTable", "[7, 5]", false, "Invalid table status. Allowed values: 1 (Free), 4 (Reserved)", 2, false},
      {"close a running table", Before::Running, "ClosedTable", "[7]", true, "Successfully Closed Table.", 3, true},
      {"close a closed table", Before::Closed, "ClosedTable", "[7]", false, "Table is not Running.", 3, false},
      {"close a free table", Before::Free, "ClosedTable", "[7]", false, "Table is not Running.", 1, false},
      {"reopen a closed table", Before::Closed, "ChangeRunningTable", "[7]", true,
       "Successfully Closed Table to Running Table", 2, true},
      {"reopen a running table", Before::Running, "ChangeRunningTable", "[7]", false, "Table is not Closed", 2, false},
      {"reopen a reserved table", Before::Reserved, "ChangeRunningTable", "[7]", false, "Table is not Closed", 4, false},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share table 7, so each starts by undoing what the last one left: free, with no
    // invoice.
    SetTable(7, models::TableFree, -1);
    // Stays -1 for a free or reserved table, which holds no invoice, so the check on InvId below
    // works for every starting state.
    int64_t inv = -1;
    if (c.before == Before::Running || c.before == Before::Closed) inv = Kot(7);
    // The closed table keeps the invoice of its KOT, so reopening it has an order to come back to.
    if (c.before == Before::Closed) SetTable(7, models::TableClosed, inv);
    if (c.before == Before::Reserved) SetTable(7, models::TableReserved, -1);
    // Reset after the setup, so only pushes from the call under test are counted.
    pushes_->table = 0;

    Reply r = Call(c.method, c.args);
    // The bridge call succeeds even when a rule refuses the change; the refusal is in the answer's
    // success field.
    ASSERT_TRUE(r.ok) << r.raw;
    EXPECT_EQ(r.Success(), c.success) << r.raw;
    EXPECT_EQ(r.Message(), c.message);
    EXPECT_FALSE(r.Has("data")) << r.raw;
    EXPECT_FALSE(r.Has("error")) << r.raw;  // refusals by rule carry no error
    models::Table after = TableRow(7);
    EXPECT_EQ(after.TabStatus, c.status_after);
    // Only freeing lets go of the invoice.
    EXPECT_EQ(after.InvId, c.status_after == models::TableFree ? -1 : inv);
    EXPECT_EQ(pushes_->table.load(), c.told ? 1 : 0);
  }
}

TEST_F(TableMethods, AnUnknownTableFailsWithTheStoresTextAndChangesNothing) {
  // These four may put words around the store's text, so it is searched for; ReserverdTable
  // answers with that text alone and is compared whole.
  for (const char* method : {"ClosedTable", "ChangeRunningTable", "HealStaleTable", "FreeTable"}) {
    SCOPED_TRACE(method);
    Reply r = Call(method, "[99]");
    ASSERT_TRUE(r.ok) << r.raw;
    EXPECT_FALSE(r.Success());
    // Unlike a refusal by rule, a failed lookup carries an error.
    EXPECT_TRUE(r.Has("error")) << r.raw;
    EXPECT_NE(r.Message().find(NoRowsText()), std::string::npos) << r.Message();
  }
  Reply reserve = Call("ReserverdTable", "[99, 4]");
  EXPECT_FALSE(reserve.Success());
  EXPECT_EQ(reserve.Message(), NoRowsText());
  EXPECT_EQ(pushes_->table.load(), 0);
}

TEST_F(TableMethods, ATextWhereTheHeadHasAnIntegerNeverReachesTheMethod) {
  // As an integer, 4 would be accepted and reserve the table. Only the quotes make the bridge
  // reject the call, and it counts arguments from 1, hence argument 2 in the text.
  Reply r = Call("ReserverdTable", R"([7, "4"])");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "ReserverdTable: argument 2: expected integer, got string");
  EXPECT_EQ(TableRow(7).TabStatus, models::TableFree);
  EXPECT_EQ(pushes_->table.load(), 0);
}

TEST_F(TableMethods, HealStaleTableFreesOnlyATableWhoseInvoiceIsGone) {
  struct Case {
    const char* name;
    int64_t status;
    std::optional<int64_t> inv_id;  // none: a live invoice of a KOT
    bool freed;
  };
  // What counts is whether the invoice can be found, not the table's status: a running table with
  // invoice 0 is freed, while one pending collection with a live invoice stays.
  const Case cases[] = {
      {"its invoice still exists", models::TablePendingCollection, std::nullopt, false},
      {"pending collection after the batch upload", models::TablePendingCollection, -1, true},
      {"no invoice recorded at all", models::TableRunning, 0, true},
      {"the invoice it names was removed", models::TablePendingCollection, 4242, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetTable(9, models::TableFree, -1);
    // Only the first case creates an invoice. The other ids are written to the table with no
    // invoice behind them, 4242 included.
    const int64_t inv = c.inv_id ? *c.inv_id : Kot(9);
    // Set after Kot, which leaves the table running; the case's own status has to win.
    SetTable(9, c.status, inv);
    pushes_->table = 0;

    Reply r = Call("HealStaleTable", "[9]");
    EXPECT_EQ(r.Success(), c.freed) << r.raw;
    // An invoice that still exists is an ordinary answer, so even the refusal carries no error.
    EXPECT_FALSE(r.Has("error")) << r.raw;
    EXPECT_EQ(r.Message(), c.freed ? "Table freed — its invoice had already synced" : "invoice still exists locally, not stale");
    models::Table after = TableRow(9);
    EXPECT_EQ(after.TabStatus, c.freed ? models::TableFree : c.status);
    EXPECT_EQ(after.InvId, c.freed ? -1 : inv);
    EXPECT_EQ(after.OIID, 0);
    EXPECT_EQ(pushes_->table.load(), c.freed ? 1 : 0);
  }
}

TEST_F(TableMethods, FreeTableFreesABilledTableButNotOneStillTakingOrders) {
  app_.context().net->Hasnet = false;  // offline: the bill stays for a later upload
  const int64_t billed = Billed(12, "INV00012", 0, "[]", models::TablePendingCollection);
  Reply r = Call("FreeTable", "[12]");
  EXPECT_TRUE(r.Success()) << r.raw;
  EXPECT_EQ(r.Message(), "Successfully Free Table");
  EXPECT_FALSE(r.Has("data"));
  EXPECT_FALSE(r.Has("error"));
  EXPECT_EQ(TableRow(12).TabStatus, models::TableFree);
  EXPECT_EQ(TableRow(12).InvId, -1);
  // Freeing lets go of the table only; the bill itself must stay in the store to be uploaded
  // later.
  EXPECT_TRUE(models::GetInvoiceByID(db(), billed).ok());
  EXPECT_EQ(pushes_->table.load(), 1);

  const int64_t running = Kot(14);
  Reply refused = Call("FreeTable", "[14]");
  EXPECT_FALSE(refused.Success());
  // This refusal does carry an error, unlike those of the reserve, close and reopen methods.
  EXPECT_TRUE(refused.Has("error"));
  EXPECT_EQ(refused.Message(),
            fmt::format("table 14 holds the running invoice {}: bill it before freeing the table", running));
  EXPECT_EQ(TableRow(14).TabStatus, models::TableRunning);
  // The counter isn't reset between the two calls, so still 1 means the refused one told nobody.
  EXPECT_EQ(pushes_->table.load(), 1);
}

TEST_F(TableMethods, AReservationCannotOrphanARunningInvoice) {
  // Reserving a running table, then freeing the reservation, would leave the
  // order without a table; the reservation is refused instead.
  const int64_t inv = Kot(7);
  EXPECT_FALSE(Call("ReserverdTable", "[7, 4]").Success());
  // The status alone wouldn't be enough: the link to the invoice is what keeps the order reachable
  // from its table.
  EXPECT_EQ(TableRow(7).InvId, inv);
  EXPECT_EQ(TableRow(7).TabStatus, models::TableRunning);
}

}  // namespace
}  // namespace qd::app
