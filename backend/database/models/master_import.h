// The import of pulled master data into the store: invoice settings and
// templates, price templates, back-office users, receipt channels, kitchen
// categories, the restaurant profile, the menu, tables and sections,
// companion-app versions, POS devices and promotions. (Staff users are
// stored by StoreUsers in users.h.)
//
// Each function takes the value a pull left in its cloud cache; nullptr is
// an absent cache. A value handed over replaces its kind whole: the kind's
// tables are emptied and refilled in one transaction, so a bad record (or
// any failure) leaves the previous data of that kind in place, and records
// the back office withdrew (a promotion, a table) stop being usable. An
// absent value changes nothing (see each function). Given the store handle,
// a function runs on an order transaction of its own (models/order_tx.h);
// given a transaction, it runs on it and begins none, so that a caller can
// replace several kinds in one commit (the login's import).
//
// Values are taken in three ways:
//  - as decoded: bound unchanged (a JSON number as a double, a boolean as
//    1/0, null or a missing key as NULL) and left to the column's affinity
//    (the number 5 in a TEXT column is stored as "5.0"); an object or a list
//    cannot be bound and fails the statement; a code the bills print
//    (`sac_code`) is the exception: a number is stored as its digits;
//  - validated: a JSON number (stored as an integer, fraction dropped) or a
//    text, as each function states; anything else is refused;
//  - loosely, through ToInt/ToString or the promotion rules.
//
// The functions never read a cache and never change the values handed to
// them; only the companion-version import logs its own errors. Safe to call
// from concurrent tasks: imports of the same kind run one after the other.
#pragma once

#include <vector>

#include "backend/core/error.h"
#include "backend/core/value.h"
#include "backend/database/db.h"
#include "backend/utils/menu_transform.h"

namespace qd::models {

// `invoice_settings` (the object `inv_settings` of `invoice_settings`; a
// numeric `sac_code` as its digits, 996331 as "996331") and
// `invoice_templates` (its list `invoice_templates`; `inv_no_start` is the
// session's LatestLisn, whatever the reply holds). Errors: "failed to create
// invoice_settings table: ...", "failed to create invoice_templates table:
// ...", "invoice_settings data not found or not an object", "inv_settings
// data not found or not an object", "invoice_templates data not found or not
// a list", "invoice template at index I is not an object", "failed to insert
// or replace into invoice_settings table: ...", "failed to insert or replace
// into invoice_templates table: ...".
Status StoreInoviceSettingsinDB(database::DBExecutor& db, const ValueMap* data);

// `price_templates` from the list `price_templates` (`id` = ToInt of `pt_id`,
// `pt_name` = ToString of `price_template`; elements that are no object are
// skipped). No list there: nothing changes and no error. Errors: "failed to
// create price_templates table: ...", "failed to insert or replace into
// price_templates table: ...".
Status StorePriceTemplatesInDatabase(database::DBExecutor& db, const ValueMap* data);

// `oms_user` from the list `oms_user`; prints "OMS user data successfully
// stored in database" on the console. Errors: "failed to create oms_user
// table: ...", "oms_user data not found or not a list", "oms user at index I
// is not an object", "failed to insert or replace into oms_user table: ...".
Status StoreOmsUserInDatabase(database::DBExecutor& db, const ValueMap* data);

// `rcpt_channels` from the list `rcpt_channels`. Errors: "failed to create
// rcpt_channels table: ...", "rcpt_channels data not found", "rcpt_channels
// data is not a list", "rcpt channel at index I is not an object", "failed
// to insert or replace into rcpt_channels table: ...".
Status StoreRcptChannelsInDatabase(database::DBExecutor& db, const ValueMap* data);

// `kitchen_category` from the list `item_kitchen_cat` (`kitchen_cat_name`
// from each object's own `item_kitchen_cat`), always followed by the row 0
// "Other". Errors: "failed to create kitchen_category table: ...", "kitchen
// category data not found", "kitchen category data is not a list", "kitchen
// category at index I is not an object", "failed to insert or replace into
// kitchen Category table: ...", "failed to insert or replace 'other'
// category: ...".
Status StoreKichenCategoryInDatabase(database::DBExecutor& db, const ValueMap* data);

// `resto_profile` from the object `resto_profile`. Errors: "failed to create
// resto_profile table: ...", "resto_profile data not found", "failed to
// insert or replace into resto_profile table: ...".
Status StoreRestoProfileInDatabase(database::DBExecutor& db, const ValueMap* data);

// `item_category` and `items`; each item under its category's id, whatever
// its own `item_cat_id`. A category name sent twice keeps the later id.
// Absent: nothing changes. Errors: "failed to create item_category table:
// ...", "failed to create items table: ...", "failed to insert
// item_category: ...", "failed to insert items table: ...".
Status StoreMenuInDatabase(database::DBExecutor& db, const std::vector<utils::OutputMenuCategory>* menu);

// `tables` (each one free, holding no invoice) from the list `tables`, then
// `table_section` from the list `tab_sections`, each element validated.
// Errors: "failed to create tables StoreNewTablesInDatabase: ...", "failed
// to create table_section table: ...", "tables data not found or not a
// list", "tab_sections data not found or not a list", "unexpected data
// format", "failed to parse id as float64", "failed to parse tab_label as
// string", "failed to parse tab_type as float64", "failed to parse seating
// as int", "failed to parse section_id as int", "failed to parse order_type
// as int", "failed to parse id as number", "failed to parse section as
// string", "failed to parse order_type as number", "failed to parse tab_type
// as number", "failed to parse pt_id as number", "failed to parse disp_order
// as number", "failed to insert data into tables table: ...", "failed to
// insert data into table_section: ...".
Status StoreNewTablesInDatabase(database::DBExecutor& db, const ValueMap* data);

// `cap_version`; elements with a missing or wrongly typed field are skipped
// with a warning (a bad `forced` counts as 0, a bad `ver_msg` as ""; a list
// `ver_msg` is stored as its JSON text). Absent or empty: logs "INFO: No
// Captain version data provided to store. Skipping." (an empty list still
// empties the table). Errors (each logged): "failed to create cap_version
// table: ...", "failed to begin transaction for cap_version: ...", "failed
// to insert Captain version: ...", "failed to commit transaction for
// cap_version: ...".
Status StoreCaptainVersionInDatabase(database::DBExecutor& db, const ValueList* versions);

// `pos_devices`, each element validated. Errors: "no pos devices in
// database" (absent), "failed to create pos_devices table: ...", "pos device
// entry at index I is not an object", "failed to assert def_inv_tmpl_id as
// float64", "failed to assert en as float64", "failed to assert id as
// float64", "failed to assert pos_device_id as string", "failed to assert
// pos_name as string", "failed to insert device into pos_devices table:
// ...".
Status StorePOSDevicesInDatabase(database::DBExecutor& db, const ValueList* devices);

// `disc_promo_master`. Numbers: a JSON number, or a text read as a decimal
// number; missing, null or another kind gives 0. Texts: missing or null
// gives "", a boolean true/false, a number in its shortest form, an object
// or list (also `tnc`) its JSON text. Absent or empty: logs "promo_disc: No
// data in promo disc to store." (an empty list still empties the table).
// Errors: "failed to create promo_disc table: ...", "promotion entry at
// index I is not an object", "failed to get FIELD: strconv.ParseFloat:
// parsing \"TEXT\": invalid syntax", "failed to insert promo ID N into
// disc_promo_master table: ...".
Status StorePromoDiscInDatabase(database::DBExecutor& db, const ValueList* promos);

}  // namespace qd::models
