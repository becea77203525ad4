// A store holding KOTs to print: invoices, KOTs and item lines written row by
// row, so that a test controls every field the tickets read (edit and
// delete marks, times, JSON texts).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "backend/core/value.h"
#include "tests/support/store.h"

namespace qd::test {

// One item line; the defaults are an ordinary, unchanged line.
struct KotLine {
  std::string name = "";
  int64_t qty = 1;
  int64_t kit_cat = 1;
  int64_t is_edited = 0;
  int64_t soft_delete = 0;
  int64_t kot_ncv = 0;
  std::string vrnt_json = "";
  std::string aoi_json = "";
  std::string sp_inst = "";
};

// One KOT row; the defaults are a fresh KOT, the first of its order.
struct KotRow {
  int64_t inv_id = 41;
  std::string instance = "41_5_1";
  std::string short_name = "RAJ";
  Value created_at = "2025-03-05 14:30:09";
  int64_t is_edited = 0;
  Value updated_at = Value();
  int64_t soft_delete = 0;
  Value soft_delete_at = Value();
};

class KotStore {
 public:
  // An invoice whose plain columns all hold values.
  int64_t AddInvoice(int64_t id, const std::string& tab_label, int64_t guests, int64_t inv_type = 1) {
    return Insert(
        "INSERT INTO invoice_master (id, inv_flag, inv_tmpl_id, invoicing, inv_id, last_instance, table_id, "
        "tab_label, inv_date, user_id, no_of_ppl, inv_ncv, inv_status, pymt_status, updated, inv_type, "
        "order_closed, inv_by_id, short_name, inv_by, created_by, created_at, soft_delete) "
        "VALUES (?, 0, 1, 1, 0, '41_5_1', 5, ?, '2025-03-05 14:00:00', 3, ?, 0, 0, 0, 0, ?, 0, 3, 'RAJ', 'RAJ', 3, "
        "'2025-03-05 14:00:00', 0)",
        {Value(id), Value(tab_label), Value(guests), Value(inv_type)});
  }

  int64_t AddKot(const KotRow& k) {
    std::string number = k.instance.substr(k.instance.rfind('_') + 1);
    return Insert(
        "INSERT INTO table_kot (order_instance, order_date, kot_instance_id, item, inv_id, kot_ncv, is_edited, "
        "short_name, created_at, created_by, updated_at, soft_delete, soft_delete_at) "
        "VALUES (?, '', ?, '', ?, 0, ?, ?, ?, 3, ?, ?, ?)",
        {Value(static_cast<int64_t>(std::stoll(number))), Value(k.instance), Value(k.inv_id), Value(k.is_edited),
         Value(k.short_name), k.created_at, k.updated_at, Value(k.soft_delete), k.soft_delete_at});
  }

  int64_t AddLine(int64_t kot_id, const KotLine& l) {
    return Insert(
        "INSERT INTO order_items (kot_id, item_id, item_name, item_price, item_qty, sp_inst, vrnt_json, aoi_json, "
        "addon_price, kit_cat, kot_ncv, is_edited, soft_delete, created_at, created_by, updated_at) "
        "VALUES (?, 1, ?, 100, ?, ?, ?, ?, 0, ?, ?, ?, ?, '2025-03-05 14:30:09', 3, '2025-03-05 14:30:09')",
        {Value(kot_id), Value(l.name), Value(l.qty), Value(l.sp_inst), Value(l.vrnt_json), Value(l.aoi_json),
         Value(l.kit_cat), Value(l.kot_ncv), Value(l.is_edited), Value(l.soft_delete)});
  }

  TestStore& store() { return store_; }
  database::Pool& db() { return store_.db(); }

 private:
  int64_t Insert(std::string_view sql, const database::Args& args) {
    auto r = store_.db().Exec(sql, args);
    if (!r.ok()) throw std::runtime_error("fixture insert failed: " + r.error().Text());
    return r->LastInsertId;
  }

  TestStore store_;
};

}  // namespace qd::test
