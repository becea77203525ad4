// A restaurant store set up the way a login leaves it, through the store's
// own import and session functions: the counter's session row (user 9
// "CSH", POS device 3, business date 2025-03-07), staff users 8 "WTR" and 9
// "CSH", device 3 with its default invoice template 2 (tax exclusive),
// free dine-in tables 7, 9, 12 and 14, and menu items with taxes:
//   1 "Dal"   SGST 2.5 % and CGST 2.5 %   105
//   2 "Wine"  VAT 5 %                     105
//   3 "Water" no tax                      20
// Orders are then made through the workflows under test.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/config/app_config.h"
#include "backend/config/session.h"
#include "backend/controllers/kot_workflow.h"
#include "backend/controllers/order_requests.h"
#include "backend/core/json.h"
#include "backend/database/models/invoice.h"
#include "backend/database/models/kot.h"
#include "backend/database/models/master_import.h"
#include "backend/database/models/table.h"
#include "backend/database/models/user_info.h"
#include "backend/database/models/users.h"
#include "tests/support/restaurant/order_lines.h"
#include "tests/support/store.h"

namespace qd::controllers::kottest {

inline Value JsonValue(std::string_view text) {
  auto doc = json::Parse(text);
  if (!doc.ok()) throw std::runtime_error("bad fixture JSON: " + std::string(text));
  return json::ToValue(*doc);
}

inline void MustSucceed(const Status& s, const char* what) {
  if (!s.ok()) throw std::runtime_error(std::string(what) + ": " + s.error().Text());
}

// Seeds `db` as described at the top of this file.
inline void SeedRestaurant(database::Pool& db) {
  MustSucceed(models::InsertUserInfoData(db, JsonValue(R"({"can_day_end": 1, "is_day_close": 0,
      "oms_date": "2025-03-07", "oms_date_id": 77, "lisn": 0, "pos_id": 3, "resto_id": 50, "resto_type": 1,
      "short_name": "CSH", "user_id": 9, "user_name": "cashier", "user_role_id": 2, "tat": 0})")
                                                  .as_map()),
              "session row");
  MustSucceed(models::StoreUsers(db, JsonValue(R"([{"id": 8, "short_name": "WTR", "user_name": "waiter"},
                                                  {"id": 9, "short_name": "CSH", "user_name": "cashier"}])")
                                         .as_list()),
              "users");
  ValueList devices =
      JsonValue(R"([{"def_inv_tmpl_id": 2, "en": 1, "id": 3, "pos_device_id": "D3", "pos_name": "Counter"}])")
          .as_list();
  MustSucceed(models::StorePOSDevicesInDatabase(db, &devices), "devices");
  ValueMap settings = JsonValue(R"({"invoice_settings": {
      "inv_settings": {"id": 1, "def_inv_tmpl": 2, "en_token": 0, "fssi_lic_no": "", "inv_template": "classic",
                       "resto_gst_no": "", "resto_gst_type": "R", "sac_code": 0},
      "invoice_templates": [{"id": 2, "cgst": "", "igst": "", "inv_foot_note": "", "inv_no_len": 5,
                             "inv_no_start": 1, "inv_prfx": "INV", "inv_sufx": "", "inv_template": "classic",
                             "inv_title": "Tax Invoice", "inv_top_note": "", "invoicing": 1, "pos_id": 3,
                             "pymt_qrc": "", "sgst": "", "show_tip": 0}]}})")
                          .as_map();
  MustSucceed(models::StoreInoviceSettingsinDB(db, &settings), "invoice settings");
  std::string tables;
  for (int id : {7, 9, 12, 14}) {
    if (!tables.empty()) tables += ",";
    tables += R"({"id": )" + std::to_string(id) + R"(, "tab_label": "T)" + std::to_string(id) +
              R"(", "tab_type": 1, "seating": 4, "section_id": 1, "order_type": 1})";
  }
  ValueMap floor = JsonValue(R"({"tables": [)" + tables + R"(], "tab_sections": [{"id": 1, "section": "Hall",
      "order_type": 1, "tab_type": 1, "pt_id": 0, "disp_order": 1}]})")
                       .as_map();
  MustSucceed(models::StoreNewTablesInDatabase(db, &floor), "tables");
  auto item = [](int64_t id, std::string name, std::string price, std::string tax) {
    utils::OutputMenuItem i;
    i.ID = id;
    i.ItemName = std::move(name);
    i.ItemPrice = std::move(price);
    i.ItemCatID = 1;
    i.Vrnt = "null";
    i.ItemTax = std::move(tax);
    return i;
  };
  std::vector<utils::OutputMenuCategory> menu = {
      {"Main", 1,
       {item(1, "Dal", "105",
             R"([{"tax_id":1,"tax":"SGST","tax_rate":"2.5"},{"tax_id":2,"tax":"CGST","tax_rate":"2.5"}])"),
        item(2, "Wine", "105", R"([{"tax_id":3,"tax":"VAT","tax_rate":"5"}])"), item(3, "Water", "20", "[]")}}};
  MustSucceed(models::StoreMenuInDatabase(db, &menu), "menu");
}

// A line of a request, as the order screen sends it: "item <id>" at a price.
using models::ordertest::Line;

inline SubmitKotRequest KotRequest(int64_t table_id, std::vector<models::OrderItem> lines) {
  SubmitKotRequest r;
  r.OrderDetails.TableID = table_id;
  r.KotItems = std::move(lines);
  return r;
}

class KotStore : public ::testing::Test {
 protected:
  void SetUp() override {
    config::ResetSessionForTest();
    config::UserID = 9;
    config::ShortName.Set("CSH");
    const std::filesystem::path tmp = store_.dir() / "tmp";
    std::filesystem::create_directories(tmp);
    config::DataPaths paths;
    paths.RestoTMPDir = tmp.string();
    config::DataPathsInstance.Set(paths);
    SeedRestaurant(db());
  }
  void TearDown() override { config::ResetSessionForTest(); }

  database::Pool& db() { return store_.db(); }

  // Saves a KOT through the workflow; the test fails when it does not.
  int64_t Submit(int64_t table_id, std::vector<models::OrderItem> lines) {
    SubmitKotRequest r = KotRequest(table_id, std::move(lines));
    auto id = SubmitKot(db(), r);
    EXPECT_TRUE(id.ok()) << id.error().Text();
    return id.ok() ? id->Value : 0;
  }

  models::Table TableRow(int64_t id) {
    auto t = models::GetTableByID(db(), id);
    EXPECT_TRUE(t.ok()) << t.error().Text();
    return t.ok() ? *t : models::Table{};
  }
  models::InvoiceMaster Invoice(int64_t id) {
    auto inv = models::GetInvoiceByID(db(), id);
    EXPECT_TRUE(inv.ok()) << inv.error().Text();
    return inv.ok() ? *inv : models::InvoiceMaster{};
  }
  std::vector<models::OrderItem> Lines(int64_t kot_id) {
    auto lines = models::GetOrderItemsByKotId(db(), kot_id);
    EXPECT_TRUE(lines.ok()) << lines.error().Text();
    return lines.ok() ? *lines : std::vector<models::OrderItem>{};
  }
  models::TableKot Kot(int64_t kot_id) {
    auto kot = models::GetKotsByKotId(db(), kot_id);
    EXPECT_TRUE(kot.ok()) << kot.error().Text();
    return kot.ok() ? *kot : models::TableKot{};
  }

  // The single integer a query gives (-999 when it gives none).
  int64_t Int(std::string_view sql, const database::Args& args = {}) {
    auto row = db().QueryRow(sql, args);
    if (!row.ok() || (*row)[0].is_nil()) return -999;
    return (*row)[0].as_int();
  }

  // Makes every statement of `what` ("INSERT ON order_items") fail from now on.
  void FailOn(std::string_view what) { store_.FailOn(what); }

  qd::test::TestStore store_;
};

}  // namespace qd::controllers::kottest
