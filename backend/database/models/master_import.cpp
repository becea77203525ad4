/*
 * Replaces the locally stored master data, one kind at a time, with what a pull delivered. A
 * typical import goes through InOneTransaction, where Ensure creates the table, Find with IsMap or
 * IsList locates the payload, Empty clears the old rows and a loop of INSERT OR REPLACE statements
 * refills them. Small converters (AsDecoded, WholeNumber, Text, CodeText, PromoNumber, PromoText)
 * decide how strictly a field is read before it is bound. Errors travel back as Status, and that
 * return is what lets the transaction undo a clear that was already done. The next invoice serial
 * comes from the shared session value LatestLisn.
 */
#include "backend/database/models/master_import.h"

#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "backend/config/session.h"
#include "backend/core/json.h"
#include "backend/core/log.h"
#include "backend/core/strings.h"
#include "backend/core/time.h"
#include "backend/database/models/order_tx.h"
#include "backend/database/schema.h"
#include "backend/utils/conversions.h"

namespace qd::models {
namespace {

using database::Args;
using database::DBExecutor;

// Makes sure the table exists (as the store schema declares it).
Status Ensure(DBExecutor& tx, std::string_view table, std::string_view failure) {
  // Runs ahead of the payload checks in the imports, so that an import that then returns Ok for
  // absent data has still made sure of its table.
  auto r = tx.Exec(database::CreateTableStatement(table));
  if (!r.ok()) return Error::Wrap(failure, r.error());
  return Ok();
}

// Empties a table of the fixed list of the kind being replaced.
Status Empty(DBExecutor& tx, std::string_view table) {
  // A table name cannot be a bound parameter in SQL, so it is formatted into the statement. Pass
  // only literal names from this code, never a name taken from pulled data.
  auto r = tx.Exec(fmt::format("DELETE FROM {}", table));
  // An error returned after this point relies on the surrounding transaction being rolled back;
  // without that the table would stay empty or half filled.
  if (!r.ok()) return Error::Wrap(fmt::format("failed to clear {} table", table), r.error());
  return Ok();
}

// Runs fn on the caller's transaction, or on an order transaction of its own
// when given the store handle.
template <class F>
Status InOneTransaction(DBExecutor& db, F&& fn) {
  // kTxErrors supplies the begin and commit messages shared by the imports that go through here;
  // the companion-app import passes its own messages and so calls WithOrderTx directly.
  return WithOrderTx(db, std::forward<F>(fn), kTxErrors);
}

// The entry `key` of the map, or nullptr when the map lacks it.
const Value* Find(const ValueMap& m, std::string_view key) {
  // The result points into the map, so it is valid only while the map lives unchanged. A key that
  // is present with a null value gives a non-null pointer to a Nil value, which callers can tell
  // from a missing key.
  auto it = m.find(key);
  return it == m.end() ? nullptr : &it->second;
}

// Both checks accept nullptr, so the result of Find can be passed in directly and a missing key
// fails the same way as a value of the wrong kind.
bool IsMap(const Value* v) { return v != nullptr && v->kind() == Kind::Map; }
bool IsList(const Value* v) { return v != nullptr && v->kind() == Kind::List; }

// The object's values under `keys`, as decoded.
Args AsDecoded(const Value& object, std::initializer_list<std::string_view> keys) {
  // The values come out in the order of `keys`, and they are bound by position. The key list at
  // each call must therefore follow the column list of its INSERT; changing one without the other
  // would put values in the wrong columns.
  Args args;
  args.reserve(keys.size());
  for (std::string_view k : keys) args.push_back(object[k]);
  return args;
}

// A validated JSON number as the integer the store keeps.
std::optional<Value> WholeNumber(const Value& v) {
  // Decoded JSON numbers have the kind Double, so this one test refuses texts, booleans, null and
  // missing keys alike. The number 4 passes, the text "4" does not. The empty optional lets the
  // caller choose its own error text.
  if (v.kind() != Kind::Double) return std::nullopt;
  return Value(utils::ToInt(v));
}
// Only the kind is checked, so a text of any content passes, including an empty one.
std::optional<Value> Text(const Value& v) {
  if (!v.is_string()) return std::nullopt;
  return v;
}

// A code the bills print (the SAC code) as the back office's text: a JSON
// number in its plain digits (996331, never "996331.0", which a number
// bound into a TEXT column would become); a text, null or a missing key as
// decoded.
Value CodeText(const Value& v) {
  if (v.kind() != Kind::Double) return v;
  const double d = v.as_double();
  // Only a finite whole number below 2^53 in magnitude takes the integer route: in that range a
  // double holds each whole number exactly and the cast to int64_t cannot overflow. 996331.0
  // equals its truncation and becomes "996331"; 12.5 does not and falls through to FormatFloatG.
  // The isfinite test comes first because infinity also equals its own truncation.
  if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9007199254740992.0) {
    return Value(std::to_string(static_cast<int64_t>(d)));
  }
  return Value(FormatFloatG(d));
}

// ---- promotions -------------------------------------------------------------

// A promotion's number: a JSON number unchanged, a numeric text parsed;
// anything else 0. A text that is no number is an error.
Result<double> PromoNumber(const Value& object, std::string_view key) {
  const Value& v = object[key];
  if (v.kind() == Kind::Double) return v.as_double();
  if (v.is_string()) {
    // A text that does not parse is an error and not 0, so a mistyped amount stops the import and
    // is not stored as a zero discount or limit. The key is part of the message: the text "abc"
    // under `disc_value` is reported as a failure to get disc_value.
    auto d = ParseFloat64(v.as_string());
    if (!d) {
      return Error(fmt::format("failed to get {}: strconv.ParseFloat: parsing {}: invalid syntax", key,
                               Quote(v.as_string())));
    }
    return *d;
  }
  // Reached for null, a missing key, booleans, lists and objects.
  return 0.0;
}

// A promotion's text field.
std::string PromoText(const Value& v) {
  // Nothing is refused here, unlike in Text: whatever the kind, some text results, so a
  // promotion's text fields cannot fail the import.
  switch (v.kind()) {
    case Kind::Nil: return "";
    case Kind::String: return v.as_string();
    case Kind::Bool: return v.as_bool() ? "true" : "false";
    case Kind::Double: return FormatFloatG(v.as_double());
    // Lists and objects end up here and are kept as JSON text, since they could not be bound as
    // they are.
    default: return json::Dump(v);
  }
}

// Turns the `tnc` field into text. Lists and objects go through json::Marshal, which can report a
// failure; that failure is logged and gives an empty text, so the promotion is still imported.
// Other kinds follow the ordinary rule of PromoText.
std::string PromoTnc(const Value& v) {
  if (v.kind() == Kind::Map || v.kind() == Kind::List) {
    auto text = json::Marshal(json::FromValue(v));
    if (!text.ok()) {
      if (v.kind() == Kind::Map) {
        log::Printf("Failed to marshal tnc map: {}", text.error().Text());
      } else {
        log::Printf("Failed to marshal tnc array: {}", text.error().Text());
      }
      return "";
    }
    return *text;
  }
  return PromoText(v);
}

// ---- companion-app versions -------------------------------------------------

constexpr std::string_view kCapVersionTable =
    "CREATE TABLE IF NOT EXISTS cap_version (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    ver_name STRING NOT NULL,\n"
    "    ver_date INTEGER NOT NULL,\n"
    "    ver_code string NOT NULL,\n"
    "    product_id INTEGER NOT NULL,\n"
    "    forced INTEGER NOT NULL DEFAULT 0,\n"
    "    dwn_link TEXT NOT NULL,\n"
    "    ver_msg TEXT NOT NULL,\n"
    "    created_at STRING NOT NULL\n"
    ");";

// The row of one version element, or nothing (with its warning logged).
std::optional<Args> CaptainVersionRow(const Value& item, size_t i, const std::string& now) {
  // The fields are checked one after the other and the first bad one ends the work on this
  // element, so an element with several faults logs only one skip warning. The index in the
  // warnings is the position in the pulled list, counted from 0 and including skipped elements.
  if (item.kind() != Kind::Map) {
    log::Printf("WARNING: Item at index {} is not an object. Skipping.", i);
    return std::nullopt;
  }
  const Value& name = item["ver_name"];
  if (!name.is_string()) {
    log::Printf("WARNING: Missing or invalid 'ver_name' for item at index {}. Skipping.", i);
    return std::nullopt;
  }
  const Value& date = item["ver_date"];
  // The date has to arrive as a text although the column is declared INTEGER. SQLite's column
  // affinity turns a text that looks like a whole number into an integer and keeps any other text
  // as it is.
  if (!date.is_string()) {
    log::Printf("WARNING: Missing or invalid 'ver_date' for item at index {}. Skipping.", i);
    return std::nullopt;
  }
  const Value& code = item["ver_code"];
  if (!code.is_string()) {
    log::Printf("WARNING: Missing or invalid 'ver_code' for item at index {}. Skipping.", i);
    return std::nullopt;
  }
  const Value& product = item["product_id"];
  if (product.kind() != Kind::Double) {
    log::Printf("WARNING: Missing or invalid 'product_id' for item at index {}. Skipping.", i);
    return std::nullopt;
  }
  // A missing or wrongly typed `forced` does not drop the element: the warning is logged and 0,
  // the same value as the column's default, is bound.
  int64_t forced = 0;
  if (const Value& f = item["forced"]; f.kind() == Kind::Double) {
    forced = utils::ToInt(f);
  } else {
    log::Printf("WARNING: Missing or invalid 'forced' for item at index {}. Defaulting to 0.", i);
  }
  const Value& link = item["dwn_link"];
  if (!link.is_string()) {
    log::Printf("WARNING: Missing or invalid 'dwn_link' for item at index {}. Skipping.", i);
    return std::nullopt;
  }
  // The message starts empty and is filled from a text or from the JSON form of a list. In the
  // remaining cases, a failed marshal included, it stays empty and the row is kept, which also
  // satisfies the column's NOT NULL.
  std::string message;
  if (const Value& m = item["ver_msg"]; m.is_string()) {
    message = m.as_string();
  } else if (m.kind() == Kind::List) {
    auto text = json::Marshal(json::FromValue(m));
    if (text.ok()) {
      message = *text;
    } else {
      log::Printf("WARNING: Failed to marshal 'ver_msg' array to JSON for item at index {}.", i);
    }
  } else {
    log::Printf("WARNING: Missing or invalid 'ver_msg' for item at index {}. Defaulting to empty string.", i);
  }
  // The order must match the column list of the cap_version INSERT. The name must also stay first,
  // because the importer reads element 0 as a string when it logs a failed insert.
  return Args{name, date, code, Value(utils::ToInt(product)), Value(forced), link, Value(message), Value(now)};
}

}  // namespace

Status StoreInoviceSettingsinDB(DBExecutor& db, const ValueMap* data) {
  // Stands in for an absent map, so a nullptr takes the same path as a map without
  // `invoice_settings` and ends in that error. It is declared outside the lambda because `d` may
  // refer to it while the transaction runs.
  const ValueMap none;
  const ValueMap& d = data ? *data : none;
  return InOneTransaction(db, [&](DBExecutor& tx) -> Status {
    if (Status s = Ensure(tx, "invoice_settings", "failed to create invoice_settings table"); !s.ok()) return s;
    if (Status s = Ensure(tx, "invoice_templates", "failed to create invoice_templates table"); !s.ok()) return s;

    // Both levels of the settings object are checked before either table is cleared. The template
    // list is checked only after the settings row is written, so a missing list depends on the
    // rollback to bring the old settings back.
    const Value* settings = Find(d, "invoice_settings");
    if (!IsMap(settings)) return Error("invoice_settings data not found or not an object");
    const Value* inv = Find(settings->as_map(), "inv_settings");
    if (!IsMap(inv)) return Error("inv_settings data not found or not an object");
    if (Status s = Empty(tx, "invoice_settings"); !s.ok()) return s;
    if (Status s = Empty(tx, "invoice_templates"); !s.ok()) return s;

    Args settings_row = AsDecoded(*inv, {"id", "def_inv_tmpl", "en_token", "fssi_lic_no", "inv_template",
                                         "resto_gst_no", "resto_gst_type"});
    // Appended last because sac_code is the last column: seven values as decoded plus this one
    // fill the eight placeholders.
    settings_row.push_back(CodeText((*inv)["sac_code"]));
    auto r = tx.Exec(
        "INSERT OR REPLACE INTO invoice_settings (id, def_inv_tmpl, en_token, fssi_lic_no, inv_template, "
        "resto_gst_no, resto_gst_type, sac_code) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        settings_row);
    if (!r.ok()) return Error::Wrap("failed to insert or replace into invoice_settings table", r.error());

    const Value* templates = Find(settings->as_map(), "invoice_templates");
    if (!IsList(templates)) return Error("invoice_templates data not found or not a list");
    // Numbering goes on from this terminal's next serial, not from the
    // back office's start number.
    const Value next_serial(config::LatestLisn.load());
    // One serial was read before the loop, so the templates of one import share the same starting
    // number even if the session value moves on meanwhile.
    const auto& list = templates->as_list();
    for (size_t i = 0; i < list.size(); ++i) {
      if (list[i].kind() != Kind::Map) return Error(fmt::format("invoice template at index {} is not an object", i));
      Args args = AsDecoded(list[i], {"id", "cgst", "igst", "inv_foot_note", "inv_no_len", "inv_prfx", "inv_sufx",
                                      "inv_template", "inv_title", "inv_top_note", "invoicing", "pos_id", "pymt_qrc",
                                      "sgst", "show_tip"});
      // Becomes inv_no_start, the sixteenth column, after the fifteen values taken from the
      // template itself. A start number sent with the template is not looked at.
      args.push_back(next_serial);
      auto t = tx.Exec(
          "INSERT OR REPLACE INTO invoice_templates (id, cgst, igst, inv_foot_note, inv_no_len, inv_prfx, inv_sufx, "
          "inv_template, inv_title, inv_top_note, invoicing, pos_id, pymt_qrc, sgst, show_tip, inv_no_start) "
          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
          args);
      if (!t.ok()) return Error::Wrap("failed to insert or replace into invoice_templates table", t.error());
    }
    return Ok();
  });
}

Status StorePriceTemplatesInDatabase(DBExecutor& db, const ValueMap* data) {
  return InOneTransaction(db, [&](DBExecutor& tx) -> Status {
    if (Status s = Ensure(tx, "price_templates", "failed to create price_templates table"); !s.ok()) return s;
    const Value* templates = data ? Find(*data, "price_templates") : nullptr;
    // Returning before the clear is what keeps the stored rows when the list is missing or of
    // another kind. A list that is present but empty goes on and leaves the table empty.
    if (!IsList(templates)) return Ok();
    if (Status s = Empty(tx, "price_templates"); !s.ok()) return s;
    for (const Value& t : templates->as_list()) {
      // A bad element is passed over here, where most of the other imports give up with an error;
      // the remaining templates are still stored.
      if (t.kind() != Kind::Map) continue;
      auto r = tx.Exec("INSERT OR REPLACE INTO price_templates (id, pt_name) VALUES (?, ?)",
                       {Value(utils::ToInt(t["pt_id"])), Value(utils::ToString(t["price_template"]))});
      if (!r.ok()) return Error::Wrap("failed to insert or replace into price_templates table", r.error());
    }
    return Ok();
  });
}

Status StoreOmsUserInDatabase(DBExecutor& db, const ValueMap* data) {
  // The status is kept so that the success line is printed only once the work, including the
  // commit of an own transaction, has succeeded. When the caller supplied the transaction, the
  // line appears before that caller commits.
  Status s = InOneTransaction(db, [&](DBExecutor& tx) -> Status {
    if (Status s = Ensure(tx, "oms_user", "failed to create oms_user table"); !s.ok()) return s;
    const Value* users = data ? Find(*data, "oms_user") : nullptr;
    if (!IsList(users)) return Error("oms_user data not found or not a list");
    if (Status s = Empty(tx, "oms_user"); !s.ok()) return s;
    const auto& list = users->as_list();
    for (size_t i = 0; i < list.size(); ++i) {
      if (list[i].kind() != Kind::Map) return Error(fmt::format("oms user at index {} is not an object", i));
      auto r = tx.Exec(
          "INSERT OR REPLACE INTO oms_user (user_id, role_name, name, role_id, short_name, user_name) "
          "VALUES (?, ?, ?, ?, ?, ?)",
          AsDecoded(list[i], {"user_id", "role_name", "name", "role_id", "short_name", "user_name"}));
      if (!r.ok()) return Error::Wrap("failed to insert or replace into oms_user table", r.error());
    }
    return Ok();
  });
  if (s.ok()) console::Print("OMS user data successfully stored in database\n");
  return s;
}

Status StoreRcptChannelsInDatabase(DBExecutor& db, const ValueMap* data) {
  return InOneTransaction(db, [&](DBExecutor& tx) -> Status {
    if (Status s = Ensure(tx, "rcpt_channels", "failed to create rcpt_channels table"); !s.ok()) return s;
    const Value* channels = data ? Find(*data, "rcpt_channels") : nullptr;
    // Missing and wrong are reported apart: a map without the key fails here, while a key holding
    // null is found and fails the list check that follows.
    if (channels == nullptr) return Error("rcpt_channels data not found");
    if (!IsList(channels)) return Error("rcpt_channels data is not a list");
    if (Status s = Empty(tx, "rcpt_channels"); !s.ok()) return s;
    const auto& list = channels->as_list();
    for (size_t i = 0; i < list.size(); ++i) {
      if (list[i].kind() != Kind::Map) return Error(fmt::format("rcpt channel at index {} is not an object", i));
      auto r = tx.Exec("INSERT OR REPLACE INTO rcpt_channels (id, is_show, rcpt_ch) VALUES (?, ?, ?)",
                       AsDecoded(list[i], {"id", "is_show", "rcpt_ch"}));
      if (!r.ok()) return Error::Wrap("failed to insert or replace into rcpt_channels table", r.error());
    }
    return Ok();
  });
}

Status StoreKichenCategoryInDatabase(DBExecutor& db, const ValueMap* data) {
  return InOneTransaction(db, [&](DBExecutor& tx) -> Status {
    if (Status s = Ensure(tx, "kitchen_category", "failed to create kitchen_category table"); !s.ok()) return s;
    // The same key name is used on two levels: `item_kitchen_cat` is the list in the pulled map,
    // and within each of its objects it is the category's name.
    const Value* categories = data ? Find(*data, "item_kitchen_cat") : nullptr;
    if (categories == nullptr) return Error("kitchen category data not found");
    if (!IsList(categories)) return Error("kitchen category data is not a list");
    if (Status s = Empty(tx, "kitchen_category"); !s.ok()) return s;
    const auto& list = categories->as_list();
    for (size_t i = 0; i < list.size(); ++i) {
      if (list[i].kind() != Kind::Map) return Error(fmt::format("kitchen category at index {} is not an object", i));
      auto r = tx.Exec("INSERT OR REPLACE INTO kitchen_category (id, kitchen_cat_name) VALUES (?, ?)",
                       AsDecoded(list[i], {"id", "item_kitchen_cat"}));
      if (!r.ok()) return Error::Wrap("failed to insert or replace into kitchen Category table", r.error());
    }
    // Written after the loop so that, if a pulled category also has the id 0, this row wins the
    // clash. It is also written for an empty list, which leaves it as the only row.
    auto other = tx.Exec("INSERT OR REPLACE INTO kitchen_category (id, kitchen_cat_name) VALUES (0, 'Other')");
    if (!other.ok()) return Error::Wrap("failed to insert or replace 'other' category", other.error());
    return Ok();
  });
}

Status StoreRestoProfileInDatabase(DBExecutor& db, const ValueMap* data) {
  return InOneTransaction(db, [&](DBExecutor& tx) -> Status {
    if (Status s = Ensure(tx, "resto_profile", "failed to create resto_profile table"); !s.ok()) return s;
    const Value* profile = data ? Find(*data, "resto_profile") : nullptr;
    if (!IsMap(profile)) return Error("resto_profile data not found");
    // REPLACE alone would leave the old row beside the new one when the profile's id changes;
    // clearing first leaves just the one inserted below.
    if (Status s = Empty(tx, "resto_profile"); !s.ok()) return s;
    auto r = tx.Exec(
        "INSERT OR REPLACE INTO resto_profile (id, resto_type, resto_name, resto_cp_mobile, resto_add, resto_cp, "
        "resto_pin, resto_city) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        AsDecoded(*profile,
                  {"id", "resto_type", "resto_name", "resto_cp_mobile", "resto_add", "resto_cp", "resto_pin", "resto_city"}));
    if (!r.ok()) return Error::Wrap("failed to insert or replace into resto_profile table", r.error());
    return Ok();
  });
}

Status StoreMenuInDatabase(DBExecutor& db, const std::vector<utils::OutputMenuCategory>* menu) {
  return InOneTransaction(db, [&](DBExecutor& tx) -> Status {
    if (Status s = Ensure(tx, "item_category", "failed to create item_category table"); !s.ok()) return s;
    if (Status s = Ensure(tx, "items", "failed to create items table"); !s.ok()) return s;
    // An absent menu stops before the clears and keeps the stored one, whereas an empty vector
    // continues and removes the categories and items.
    if (menu == nullptr) return Ok();
    if (Status s = Empty(tx, "item_category"); !s.ok()) return s;
    if (Status s = Empty(tx, "items"); !s.ok()) return s;
    for (const auto& category : *menu) {
      auto c = tx.Exec("INSERT OR REPLACE INTO item_category (id, category_name) VALUES (?, ?)",
                       {Value(category.ItemCatID), Value(category.CategoryName)});
      if (!c.ok()) return Error::Wrap("failed to insert item_category", c.error());
      // Items are written with the id of the category they are nested in, so the nesting decides
      // where an item belongs.
      for (const auto& item : category.Items) {
        // tax_ids, the fourteenth column, is a literal in the statement, so seventeen bound values
        // fill eighteen columns. Keep that gap in mind when adding a column: thirteen values come
        // before it and four after.
        auto r = tx.Exec(
            "INSERT OR REPLACE INTO items (id, item_cat_id, is_nonveg, item_name, item_price, kitchen_cat_id, "
            "menu_type, sp_inst, vrnt, aoi, price_tmpl, is_fsi, item_tax, tax_ids, tax_tmpl_id, tax_tmpl_mast_id, "
            "delivery_time, is_na) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, '', ?, ?, ?, ?)",
            {Value(item.ID), Value(category.ItemCatID), Value(item.IsNonVeg), Value(item.ItemName),
             Value(item.ItemPrice), Value(item.KitchenCatID), Value(item.MenuType), Value(item.SpInst),
             Value(item.Vrnt), Value(item.Aoi), Value(item.PriceTmpl), Value(item.IsFsi), Value(item.ItemTax),
             Value(item.TaxTmplID), Value(item.TaxTmplMastID), Value(item.DeliveryTime), Value(item.IsNotAvailable)});
        if (!r.ok()) return Error::Wrap("failed to insert items table", r.error());
      }
    }
    return Ok();
  });
}

namespace {

// Refills tables completely before it looks at tab_sections. A bad or missing section list
// therefore fails when the tables are already replaced, and both kinds stay consistent only
// because they share one transaction.
Status StoreTables(DBExecutor& tx, const ValueMap* data) {
  const ValueMap none;
  const ValueMap& d = data ? *data : none;
  if (Status s = Ensure(tx, "tables", "failed to create tables StoreNewTablesInDatabase"); !s.ok()) return s;
  const Value* tables = Find(d, "tables");
  if (!IsList(tables)) return Error("tables data not found or not a list");
  if (Status s = Empty(tx, "tables"); !s.ok()) return s;
  for (const Value& t : tables->as_list()) {
    if (t.kind() != Kind::Map) return Error("unexpected data format");
    // Each field is converted before the insert and the first one that fails ends the whole
    // import. The optionals may be dereferenced in the statement because each was tested right
    // after its conversion.
    auto id = WholeNumber(t["id"]);
    if (!id) return Error("failed to parse id as float64");
    auto label = Text(t["tab_label"]);
    if (!label) return Error("failed to parse tab_label as string");
    auto type = WholeNumber(t["tab_type"]);
    if (!type) return Error("failed to parse tab_type as float64");
    auto seating = WholeNumber(t["seating"]);
    if (!seating) return Error("failed to parse seating as int");
    auto section = WholeNumber(t["section_id"]);
    if (!section) return Error("failed to parse section_id as int");
    auto order_type = WholeNumber(t["order_type"]);
    if (!order_type) return Error("failed to parse order_type as int");
    // Every imported table is free and holds no invoice (inv_id and oiid
    // take their defaults).
    auto r = tx.Exec(
        "INSERT OR REPLACE INTO tables (id, tab_label, tab_type, tab_status, seating, section_id, order_type) "
        "VALUES (?, ?, ?, 1, ?, ?, ?)",
        {*id, *label, *type, *seating, *section, *order_type});
    if (!r.ok()) return Error::Wrap("failed to insert data into tables table", r.error());
  }

  const Value* sections = Find(d, "tab_sections");
  // Sections are mandatory: a pull with tables but no section list is an error, and so the new
  // tables are not kept either.
  if (!IsList(sections)) return Error("tab_sections data not found or not a list");
  if (Status s = Ensure(tx, "table_section", "failed to create table_section table"); !s.ok()) return s;
  if (Status s = Empty(tx, "table_section"); !s.ok()) return s;
  for (const Value& s : sections->as_list()) {
    if (s.kind() != Kind::Map) return Error("unexpected data format");
    // The error texts for the sections end in "as number" where those for tables say "as float64"
    // or "as int". That wording is what tells a bad `order_type` of a section from one of a table.
    auto id = WholeNumber(s["id"]);
    if (!id) return Error("failed to parse id as number");
    auto name = Text(s["section"]);
    if (!name) return Error("failed to parse section as string");
    auto order_type = WholeNumber(s["order_type"]);
    if (!order_type) return Error("failed to parse order_type as number");
    auto type = WholeNumber(s["tab_type"]);
    if (!type) return Error("failed to parse tab_type as number");
    auto pt = WholeNumber(s["pt_id"]);
    if (!pt) return Error("failed to parse pt_id as number");
    auto order = WholeNumber(s["disp_order"]);
    if (!order) return Error("failed to parse disp_order as number");
    // The values are bound in column order, with order_type ahead of tab_type as in the checks
    // above; `order` is the display position and goes last.
    auto r = tx.Exec(
        "INSERT OR REPLACE INTO table_section (id, section, order_type, tab_type, pt_id, disp_order) "
        "VALUES (?, ?, ?, ?, ?, ?)",
        {*id, *name, *order_type, *type, *pt, *order});
    if (!r.ok()) return Error::Wrap("failed to insert data into table_section", r.error());
  }
  return Ok();
}

}  // namespace

Status StoreNewTablesInDatabase(DBExecutor& db, const ValueMap* data) {
  return InOneTransaction(db, [&](DBExecutor& tx) -> Status { return StoreTables(tx, data); });
}

Status StoreCaptainVersionInDatabase(DBExecutor& db, const ValueList* versions) {
  if (versions == nullptr || versions->empty()) {
    log::Write("INFO: No Captain version data provided to store. Skipping.");
    // Only a null pointer ends here. An empty list is logged as well but carries on, so that the
    // clear below removes the versions stored before.
    if (versions == nullptr) return Ok();
  }

  // Unlike the other imports, this one logs its own failures.
  const std::string now = IndiaNowText();
  bool logged = false;  // the failing insert logs its own line
  // Called directly, without InOneTransaction, to give begin and commit failures messages that
  // name cap_version.
  Status s = WithOrderTx(
      db,
      [&](DBExecutor& tx) -> Status {
        // This table is created from the statement kept in this file, not from
        // CreateTableStatement, so Ensure does not fit.
        if (auto r = tx.Exec(kCapVersionTable); !r.ok()) return Error::Wrap("failed to create cap_version table", r.error());
        // The new list replaces the versions of the last import.
        if (auto r = tx.Exec("DELETE FROM cap_version"); !r.ok()) {
          return Error::Wrap("failed to clear cap_version table", r.error());
        }
        for (size_t i = 0; i < versions->size(); ++i) {
          auto row = CaptainVersionRow((*versions)[i], i, now);
          if (!row) continue;
          // No id is given, so SQLite assigns one. With AUTOINCREMENT the ids of deleted rows are
          // not used again: after a first import of three rows with the ids 1 to 3, the next
          // import starts at 4.
          auto r = tx.Exec(
              "INSERT INTO cap_version (ver_name, ver_date, ver_code, product_id, forced, dwn_link, ver_msg, "
              "created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
              *row);
          if (!r.ok()) {
            log::Printf("ERROR: Failed to insert/replace Captain version for '{}' (index {}): {}",
                        (*row)[0].as_string(), i, r.error().Text());
            // Set before the return so that the check after the transaction does not log the same
            // failure a second time; the line logged here is the more precise one, with name and
            // index.
            logged = true;
            return Error::Wrap("failed to insert Captain version", r.error());
          }
        }
        return Ok();
      },
      TxErrors{.begin = "failed to begin transaction for cap_version",
               .commit = "failed to commit transaction for cap_version"});
  // Also reached when begin or commit fails, which the lambda cannot log itself. The success line
  // further down is written only after this check.
  if (!s.ok()) {
    if (!logged) log::Write("ERROR: " + s.error().Text());
    return s;
  }
  log::Write("Captain version data inserted/updated successfully into 'cap_version' table.");
  return Ok();
}

Status StorePOSDevicesInDatabase(DBExecutor& db, const ValueList* devices) {
  // Refused before a transaction is begun, so an absent list neither creates nor clears the table.
  // An empty list is accepted and empties it.
  if (devices == nullptr) return Error("no pos devices in database");
  return InOneTransaction(db, [&](DBExecutor& tx) -> Status {
    if (Status s = Ensure(tx, "pos_devices", "failed to create pos_devices table"); !s.ok()) return s;
    if (Status s = Empty(tx, "pos_devices"); !s.ok()) return s;
    for (size_t i = 0; i < devices->size(); ++i) {
      const Value& d = (*devices)[i];
      if (d.kind() != Kind::Map) return Error(fmt::format("pos device entry at index {} is not an object", i));
      // All five fields are required, and one bad device rejects the entire list. The previous
      // devices then remain through the rollback.
      auto tmpl = WholeNumber(d["def_inv_tmpl_id"]);
      if (!tmpl) return Error("failed to assert def_inv_tmpl_id as float64");
      auto en = WholeNumber(d["en"]);
      if (!en) return Error("failed to assert en as float64");
      auto id = WholeNumber(d["id"]);
      if (!id) return Error("failed to assert id as float64");
      auto device_id = Text(d["pos_device_id"]);
      if (!device_id) return Error("failed to assert pos_device_id as string");
      auto name = Text(d["pos_name"]);
      if (!name) return Error("failed to assert pos_name as string");
      auto r = tx.Exec(
          "INSERT OR REPLACE INTO pos_devices (def_inv_tmpl_id, en, id, pos_device_id, pos_name) "
          "VALUES (?, ?, ?, ?, ?)",
          {*tmpl, *en, *id, *device_id, *name});
      if (!r.ok()) return Error::Wrap("failed to insert device into pos_devices table", r.error());
    }
    return Ok();
  });
}

Status StorePromoDiscInDatabase(DBExecutor& db, const ValueList* promos) {
  return InOneTransaction(db, [&](DBExecutor& tx) -> Status {
    if (Status s = Ensure(tx, "disc_promo_master", "failed to create promo_disc table"); !s.ok()) return s;
    if (promos == nullptr || promos->empty()) {
      log::Write("promo_disc: No data in promo disc to store.");
      // As with the companion-app versions, only an absent list stops here; an empty one goes on
      // to the clear.
      if (promos == nullptr) return Ok();
    }
    // Withdrawn promotions must stop being usable: the list replaces them all.
    if (Status s = Empty(tx, "disc_promo_master"); !s.ok()) return s;
    for (size_t i = 0; i < promos->size(); ++i) {
      const Value& p = (*promos)[i];
      if (p.kind() != Kind::Map) return Error(fmt::format("promotion entry at index {} is not an object", i));
      // Filled in the order of kNumberKeys, and the insert below picks the values by position: 0
      // id, 1 disc_mode, 2 disc_value, 3 max_disc_amt, 4 min_bill_amt, 5 promo_type, 6 is_link, 7
      // status. A new key needs the array size, the loop bound and these positions changed
      // together.
      double numbers[8];
      constexpr std::string_view kNumberKeys[] = {"id",           "disc_mode",  "disc_value", "max_disc_amt",
                                                  "min_bill_amt", "promo_type", "is_link",    "status"};
      for (size_t k = 0; k < 8; ++k) {
        auto n = PromoNumber(p, kNumberKeys[k]);
        // An unreadable number in one promotion aborts the whole import, so no partial list of
        // promotions is committed by an own transaction.
        if (!n.ok()) return n.error();
        numbers[k] = *n;
      }
      // Converted apart from the insert because the error message needs it too. Positions 1, 5, 6
      // and 7 are also made integers, while the three amounts at 2, 3 and 4 stay doubles, so a
      // `disc_value` of "12.5" is bound as 12.5.
      const int64_t id = utils::ToInt(Value(numbers[0]));
      auto r = tx.Exec(
          "INSERT OR REPLACE INTO disc_promo_master (id, promo_name, promo_code, disc_mode, disc_value, max_disc_amt, "
          "min_bill_amt, valid_from, valid_to, excl_days, promo_type, short_desc, tnc, promo_img, is_link, status) "
          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
          {Value(id), Value(PromoText(p["promo_name"])), Value(PromoText(p["promo_code"])),
           Value(utils::ToInt(Value(numbers[1]))), Value(numbers[2]), Value(numbers[3]), Value(numbers[4]),
           Value(PromoText(p["valid_from"])), Value(PromoText(p["valid_to"])), Value(PromoText(p["excl_days"])),
           Value(utils::ToInt(Value(numbers[5]))), Value(PromoText(p["short_desc"])), Value(PromoTnc(p["tnc"])),
           Value(PromoText(p["promo_img"])), Value(utils::ToInt(Value(numbers[6]))),
           Value(utils::ToInt(Value(numbers[7])))});
      if (!r.ok()) {
        return Error::Wrap(fmt::format("failed to insert promo ID {} into disc_promo_master table", id), r.error());
      }
    }
    return Ok();
  });
}

}  // namespace qd::models
