// A restaurant store set up for orders: the counter's session row (user 9
// "CSH", business date 2025-03-07 with id 77, POS device 3), that device
// with its default invoice template 2 (tax exclusive, INV + 5 digits), a
// waiter (user 8 "WTR"), free tables 7, 9 and 12, and menu items with
// taxes:
//   1 "Dal"     SGST 2.5 % (tax 1) and CGST 2.5 % (tax 2)
//   2 "Wine"    VAT 5 % (tax 3)
//   3 "Water"   no tax
//   4 "Lassi"   "sgst" 2.5 % (tax 4), lower case
// The restaurant's tmp directory (serial file) is a directory of the test.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/config/app_config.h"
#include "backend/config/session.h"
#include "backend/database/models/invoice.h"
#include "backend/database/models/kot.h"
#include "backend/database/models/order_serialisation.h"
#include "backend/database/models/table.h"
#include "tests/support/restaurant/order_lines.h"
#include "tests/support/store.h"

namespace qd::models::ordertest {

class OrderStore : public ::testing::Test {
 protected:
  void SetUp() override {
    config::ResetSessionForTest();
    config::Session session;
    session.UserID = 9;
    session.ShortName = "CSH";
    config::PublishSession(session);
    tmp_dir_ = store_.dir() / "tmp";
    std::filesystem::create_directories(tmp_dir_);
    config::DataPaths paths;
    paths.RestoTMPDir = tmp_dir_.string();
    config::DataPathsInstance.Set(paths);

    store_.Exec(
        "INSERT INTO user_info (session_id, can_day_end, resto_type, is_day_close, oms_date, oms_date_id, lisn, "
        "pos_id, resto_id, short_name, user_id, user_name, user_role_id, tat) "
        "VALUES (1, 1, 1, 0, '2025-03-07', 77, 0, 3, 50, 'CSH', 9, 'cashier', 2, 0)");
    store_.Exec("INSERT INTO users (id, short_name) VALUES (8, 'WTR'), (9, 'CSH')");
    store_.Exec(
        "INSERT INTO pos_devices (id, def_inv_tmpl_id, en, pos_device_id, pos_name) VALUES (3, 2, 1, 'D3', 'Counter')");
    store_.Exec(
        "INSERT INTO invoice_templates (id, cgst, igst, inv_no_len, inv_no_start, inv_prfx, inv_sufx, inv_template, "
        "invoicing, pos_id, sgst, show_tip) VALUES (2, '', '', 5, 0, 'INV', NULL, 'classic', 1, 3, '', 0)");
    store_.Exec(
        "INSERT INTO tables (id, tab_label, tab_type, tab_status, section_id, inv_id, oiid) VALUES "
        "(7, 'T7', 1, 1, 1, -1, 0), (9, 'T9', 1, 1, 1, -1, 0), (12, 'T12', 4, 1, 1, -1, 0)");
    store_.Exec(
        "INSERT INTO items (id, item_name, item_price, item_tax) VALUES "
        "(1, 'Dal', 105, '[{\"tax_id\":1,\"tax\":\"SGST\",\"tax_rate\":\"2.5\"},"
        "{\"tax_id\":2,\"tax\":\"CGST\",\"tax_rate\":\"2.5\"}]'), "
        "(2, 'Wine', 105, '[{\"tax_id\":3,\"tax\":\"VAT\",\"tax_rate\":\"5\"}]'), "
        "(3, 'Water', 20, '[]'), "
        "(4, 'Lassi', 60, '[{\"tax_id\":4,\"tax\":\"sgst\",\"tax_rate\":\"2.5\"}]')");
  }

  database::Pool& db() { return store_.db(); }

  // Saves a KOT on the table as the counter does, in one order transaction.
  // Returns the KOT id.
  int64_t SaveKot(int64_t table_id, const std::vector<OrderItem>& lines, int64_t kot_ncv = 0) {
    auto tx = OrderTx::Begin(db());
    EXPECT_TRUE(tx.ok()) << tx.error().Text();
    if (!tx.ok()) return 0;
    auto slot = TakeKotSlot(**tx, table_id, 0);
    EXPECT_TRUE(slot.ok()) << slot.error().Text();
    if (!slot.ok()) return 0;
    auto kot = InsertTableKOT(**tx, lines, slot->InvId, slot->Instance, kot_ncv, 0, slot->Placer);
    EXPECT_TRUE(kot.ok()) << kot.error().Text();
    Status s = (*tx)->Commit();
    EXPECT_TRUE(s.ok()) << s.error().Text();
    return kot.ok() ? *kot : 0;
  }

  int64_t TableInvoice(int64_t table_id) { return Int("SELECT inv_id FROM tables WHERE id = ?", {table_id}); }

  Table TableRow(int64_t id) {
    auto t = GetTableByID(db(), id);
    EXPECT_TRUE(t.ok());
    return t.ok() ? *t : Table{};
  }

  InvoiceMaster Invoice(int64_t id) {
    auto inv = GetInvoiceByID(db(), id);
    EXPECT_TRUE(inv.ok()) << inv.error().Text();
    return inv.ok() ? *inv : InvoiceMaster{};
  }

  // The single integer a query gives (-999 when it gives none).
  int64_t Int(std::string_view sql, const database::Args& args = {}) {
    auto row = db().QueryRow(sql, args);
    if (!row.ok() || (*row)[0].is_nil()) return -999;
    return (*row)[0].as_int();
  }
  std::string Text(std::string_view sql, const database::Args& args = {}) {
    auto row = db().QueryRow(sql, args);
    if (!row.ok()) return "<" + row.error().Text() + ">";
    if ((*row)[0].is_nil()) return "<null>";
    return (*row)[0].as_string();
  }

  // Makes every statement of `what` ("INSERT ON invoice_master", "UPDATE OF
  // inv_total_amt ON invoice_master") fail from now on.
  void FailOn(std::string_view what) { store_.FailOn(what); }

  qd::test::TestStore store_;
  std::filesystem::path tmp_dir_;
};

}  // namespace qd::models::ordertest
