/*
 * Holds the store's SQL as constant text and runs it in steps that bring a new or older file to
 * the current shape. CreateTable first takes the steps that must succeed (tables, indexes, the
 * owed prints table), then those whose failure is ignored (added columns, retired indexes, a
 * dropped table). No schema version is recorded: each statement is written so that running it on a
 * current file changes nothing. CreateTableStatement cuts one table's text out of the same batch,
 * so a table made on its own has the same definition as one made at opening.
 */
#include "backend/database/schema.h"

#include <string>

namespace qd::database {
namespace {

// Every column has exactly its declared type, the unusual ones included
// (STRING, string, Text, DATETIME, a column with no type): SQLite derives each
// column's affinity from it, and stored files depend on that.
constexpr std::string_view kCreateBatch = R"SQL(
CREATE TABLE IF NOT EXISTS cap_version (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    ver_name STRING,
    ver_date INTEGER,
    ver_code string,
    product_id INTEGER,
    forced INTEGER,
    dwn_link TEXT,
    ver_msg TEXT,
    created_at STRING
);
CREATE TABLE IF NOT EXISTS captain_master (
    session_id INTEGER PRIMARY KEY AUTOINCREMENT,
    user_id INTEGER,
    pid INTEGER,
    last_login string,
    last_sync string,
    imei TEXT,
    device_info TEXT
);
CREATE TABLE IF NOT EXISTS invoice_master (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    inv_flag INTEGER DEFAULT 0,
    inv_tmpl_id INTEGER,
    invoicing INTEGER,
    inv_sr_no INTEGER,
    inv_id INTEGER,
    inv_no TEXT,
    oms_date TEXT,
    oms_date_id INTEGER,
    last_instance TEXT,
    table_id INTEGER,
    tab_label TEXT,
    inv_date TEXT,
    user_id INTEGER,
    cust_name TEXT,
    cust_add TEXT,
    cust_mobile TEXT,
    no_of_ppl INTEGER DEFAULT 1,
    cust_gst_no TEXT,
    inv_ncv INTEGER DEFAULT 0,
    inv_disc_code_id INTEGER,
    inv_disc_type INTEGER,
    discount_percentage REAL,
    promo_meta TEXT,
    inv_disc REAL,
    inv_amt_bf_tax REAL,
    inv_tax TEXT,
    inv_tax_amt REAL,
    item_total_amt REAL,
    inv_total_amt REAL,
    round_off REAL,
    inv_status INTEGER DEFAULT 0,
    pymt_status INTEGER DEFAULT 0,
    updated INTEGER DEFAULT 0,
    inv_type INTEGER,
    receipt TEXT,
    rcpt_amt REAL,
    cust_cat_id INTEGER,
    order_closed INTEGER DEFAULT 0,
    order_closed_by INTEGER,
    inv_by_id INTEGER,
    pymt_rcvd_by_id INTEGER,
    short_name TEXT,
    inv_by TEXT,
    pymt_rcvd_by TEXT,
    pre_order_id TEXT DEFAULT NULL,
    created_by INTEGER,
    updated_by INTEGER,
    updated_at TEXT,
    created_at TEXT,
    soft_delete INTEGER DEFAULT 0,
    soft_delete_at DATETIME,
    soft_delete_by INTEGER
);
CREATE TABLE IF NOT EXISTS invoice_sync_status (
    inv_no TEXT PRIMARY KEY,
    table_id INTEGER,
    tab_label TEXT,
    amount REAL,
    trigger_source TEXT,
    status TEXT,
    attempt_count INTEGER DEFAULT 0,
    last_error TEXT,
    last_error_code TEXT,
    last_attempted_at DATETIME,
    attempts_json TEXT,
    online_inv_id INTEGER,
    support_ticket_no TEXT,
    support_sent_at DATETIME,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE IF NOT EXISTS invoice_settings (
    id INTEGER PRIMARY KEY,
    def_inv_tmpl INTEGER,
    en_token INTEGER,
    fssi_lic_no TEXT,
    inv_template TEXT,
    resto_gst_no TEXT,
    resto_gst_type TEXT,
    sac_code TEXT
);
CREATE TABLE IF NOT EXISTS invoice_templates (
    id INTEGER PRIMARY KEY,
    cgst TEXT,
    igst TEXT,
    inv_foot_note TEXT,
    inv_no_len INTEGER,
    inv_no_start INTEGER,
    inv_prfx TEXT,
    inv_sufx TEXT,
    inv_template TEXT,
    inv_title TEXT,
    inv_top_note TEXT,
    invoicing INTEGER,
    pos_id INTEGER,
    pymt_qrc TEXT,
    sgst TEXT,
    show_tip INTEGER
);
CREATE TABLE IF NOT EXISTS kitchen_category (
    id INTEGER PRIMARY KEY,
    kitchen_cat_name Text,
    printer_name TEXT
);
CREATE TABLE IF NOT EXISTS price_templates (
    id INTEGER PRIMARY KEY,
    pt_name TEXT
);
CREATE TABLE IF NOT EXISTS item_category (
    id INTEGER PRIMARY KEY,
    category_name TEXT UNIQUE
);
CREATE TABLE IF NOT EXISTS items (
    id INTEGER PRIMARY KEY,
    item_cat_id INTEGER,
    is_nonveg INTEGER,
    item_name TEXT,
    item_price REAL,
    kitchen_cat_id INTEGER,
    menu_type INTEGER,
    sp_inst TEXT,
    vrnt TEXT,
    aoi TEXT,
    price_tmpl TEXT,
    is_fsi INTEGER,
    item_tax TEXT,
    tax_ids TEXT,
    tax_tmpl_id INTEGER,
    tax_tmpl_mast_id INTEGER,
    delivery_time INTEGER,
    is_na INTEGER DEFAULT 0
);
CREATE TABLE IF NOT EXISTS oms_user (
    user_id INTEGER PRIMARY KEY,
    role_name TEXT,
    name TEXT,
    role_id INTEGER,
    short_name TEXT,
    user_name TEXT
);
CREATE TABLE IF NOT EXISTS pos_devices (
    def_inv_tmpl_id INTEGER,
    en INTEGER,
    id INTEGER PRIMARY KEY,
    pos_device_id TEXT,
    pos_name TEXT
);
CREATE TABLE IF NOT EXISTS rcpt_channels (
    id INTEGER PRIMARY KEY,
    is_show INTEGER,
    rcpt_ch TEXT
);
CREATE TABLE IF NOT EXISTS resto_printer_settings (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    setting_name TEXT UNIQUE,
    setting_value TEXT
);
CREATE TABLE IF NOT EXISTS resto_kds_settings (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    setting_name TEXT UNIQUE,
    setting_value TEXT
);
CREATE TABLE IF NOT EXISTS data_sync_log (
    sync_key TEXT PRIMARY KEY,
    last_synced_at DATETIME
);
CREATE TABLE IF NOT EXISTS kot_printer_profiles (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT,
    printer_name TEXT,
    kot_print_option INTEGER DEFAULT 1,
    font_size TEXT DEFAULT 'medium',
    printer_type TEXT DEFAULT 'esc_80',
    copies INTEGER DEFAULT 1,
    auto_print INTEGER DEFAULT 1,
    enabled INTEGER DEFAULT 1,
    category_scope TEXT DEFAULT 'all',
    category_ids TEXT DEFAULT '',
    sort_order INTEGER DEFAULT 0,
    preset_key TEXT DEFAULT 'epson80',
    cols_a INTEGER DEFAULT 48,
    cols_b INTEGER DEFAULT 64,
    dots INTEGER DEFAULT 576
);
CREATE TABLE IF NOT EXISTS resto_profile (
    id INTEGER PRIMARY KEY,
    resto_type INTEGER,
    resto_name TEXT,
    resto_cp_mobile TEXT,
    resto_add TEXT,
    resto_cp TEXT,
    resto_pin TEXT,
    resto_city
);
CREATE TABLE IF NOT EXISTS table_kot (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    order_instance INTEGER,
    order_date TEXT,
    kot_instance_id TEXT,
    item TEXT,
    inv_id INTEGER NOT NULL,
    kot_ncv INTEGER,
    is_edited INTEGER DEFAULT 0,
    edited_by INTEGER,
    short_name TEXT,
    created_at TEXT,
    created_by INTEGER,
    updated_at TEXT,
    updated_by INTEGER,
    soft_delete INTEGER DEFAULT 0,
    soft_delete_by INTEGER,
    soft_delete_at TEXT,
    FOREIGN KEY (inv_id) REFERENCES invoice_master(id)
);
CREATE TABLE IF NOT EXISTS order_items (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    kot_id INTEGER,
    item_id INTEGER,
    item_name TEXT,
    item_price REAL,
    item_qty INTEGER,
    sp_inst TEXT,
    vrnt_json TEXT,
    aoi_json TEXT,
    addon_price REAL,
    kit_cat INTEGER,
    kot_ncv INTEGER DEFAULT 0,
    item_disc_amt INTEGER DEFAULT 0,
    item_disc_pct INTEGER DEFAULT 0,
    item_disc_type INTEGER DEFAULT 0,
    is_edited INTEGER DEFAULT 0,
    soft_delete INTEGER DEFAULT 0,
    soft_delete_at DATETIME NULL,
    soft_delete_by INT NULL,
    edited_by INTEGER NULL,
    created_at DATETIME NULL,
    created_by INTEGER,
    updated_at DATETIME NULL,
    updated_by INTEGER NULL,
    isd INTEGER DEFAULT 0,
    est INTEGER DEFAULT 0,
    dtd INTEGER DEFAULT NULL,
    dlvr_by INTEGER NULL,
    FOREIGN KEY (kot_id) REFERENCES table_kot(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS table_section (
    id INTEGER PRIMARY KEY,
    section TEXT,
    order_type INTEGER,
    tab_type INTEGER,
    pt_id INTEGER,
    disp_order INTEGER
);
CREATE TABLE IF NOT EXISTS tables (
    id INTEGER PRIMARY KEY,
    tab_label TEXT,
    tab_type INTEGER,
    tab_status INTEGER,
    seating INTEGER,
    section_id INTEGER,
    order_type INTEGER,
    inv_id INTEGER DEFAULT -1,
    oiid INTEGER DEFAULT 0
);
CREATE TABLE IF NOT EXISTS user_info (
    session_id INTEGER UNIQUE,
    can_day_end INTEGER,
    resto_type INTEGER,
    is_day_close INTEGER,
    oms_date STRING,
    oms_date_id INTEGER,
    lisn INTEGER,
    notification TEXT,
    pin TEXT,
    pos_id INTEGER,
    resto_id INTEGER,
    short_name TEXT,
    token TEXT,
    user_id INTEGER PRIMARY KEY,
    user_name TEXT,
    user_role_id INTEGER,
    tat INTEGER,
    upi_qrc TEXT,
    resto_logo TEXT
);
CREATE TABLE IF NOT EXISTS users (
    id INTEGER PRIMARY KEY,
    role_id INTEGER,
    role_name TEXT,
    notification TEXT,
    user_name TEXT,
    name TEXT,
    short_name TEXT,
    email TEXT,
    mobile TEXT,
    IMEI TEXT,
    status INTEGER,
    aa INTEGER,
    app_gf TEXT,
    device_lock INTEGER,
    user_time_out INTEGER,
    can_day_end INTEGER,
    is_cdb INTEGER
);
CREATE TABLE IF NOT EXISTS disc_promo_master (
    id INTEGER PRIMARY KEY,
    promo_name TEXT,
    promo_code TEXT,
    disc_mode INTEGER,
    disc_value REAL,
    max_disc_amt REAL,
    min_bill_amt REAL,
    valid_from TEXT,
    valid_to TEXT,
    excl_days TEXT,
    promo_type INTEGER,
    short_desc TEXT,
    tnc TEXT,
    promo_img TEXT,
    is_link INTEGER,
    status INTEGER
);
CREATE TABLE IF NOT EXISTS ws_msg_dedupe (
    msg_id TEXT PRIMARY KEY,
    received_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS idx_ws_msg_dedupe_received_at ON ws_msg_dedupe(received_at);
CREATE INDEX IF NOT EXISTS idx_table_kot_inv_id ON table_kot(inv_id);
CREATE INDEX IF NOT EXISTS idx_order_items_kot_id ON order_items(kot_id);
CREATE INDEX IF NOT EXISTS idx_invoice_master_inv_sr_no ON invoice_master(inv_sr_no);
-- The reads of what a screen shows, so that their cost follows what is
-- shown rather than every bill and line a store keeps when uploads fail or
-- no Day End runs; a store made before them gets them at its next open.
CREATE INDEX IF NOT EXISTS idx_invoice_master_inv_no ON invoice_master(inv_no);
-- A count of billed invoices by payment and table reads this index alone.
CREATE INDEX IF NOT EXISTS idx_invoice_master_state_table ON invoice_master(inv_status, inv_flag, pymt_status, table_id);
-- The dashboard's sums and receipt totals read these alone, bill by bill in
-- the order of the bills (id), as a walk over the bills themselves did.
CREATE INDEX IF NOT EXISTS idx_invoice_master_billed_amounts ON invoice_master(inv_flag, soft_delete, id, inv_total_amt, rcpt_amt);
CREATE INDEX IF NOT EXISTS idx_invoice_master_receipts ON invoice_master(inv_ncv, id, pymt_status, receipt);
CREATE INDEX IF NOT EXISTS idx_invoice_master_pre_order_id ON invoice_master(pre_order_id);
CREATE INDEX IF NOT EXISTS idx_invoice_sync_status_status ON invoice_sync_status(status, last_attempted_at);
CREATE INDEX IF NOT EXISTS idx_invoice_sync_status_attempted ON invoice_sync_status(last_attempted_at);
CREATE INDEX IF NOT EXISTS idx_order_items_isd ON order_items(isd);
-- The kitchen display's poll for what changed: only the lines edited, and
-- only those removed, by their change time; a delivery stamps a line but
-- enters neither.
CREATE INDEX IF NOT EXISTS idx_order_items_edited_at ON order_items(updated_at) WHERE is_edited > 0;
CREATE INDEX IF NOT EXISTS idx_order_items_removed_at ON order_items(updated_at) WHERE soft_delete > 0;
CREATE INDEX IF NOT EXISTS idx_items_item_cat_id ON items(item_cat_id);
)SQL";

// The prints the order writes owe (models/owed_prints.h): a table of this
// program's own beside the restaurant's, written in the same transaction as
// the order rows, so that a print acknowledged and lost at a stop or a crash
// is still on record at the next start, with the print server's jobs of it
// (server_jobs), so that the next start can ask the server which printed.
constexpr std::string_view kOwedPrints = R"SQL(
CREATE TABLE IF NOT EXISTS owed_prints (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    run TEXT NOT NULL,
    kind TEXT NOT NULL,
    subject_id INTEGER NOT NULL,
    number TEXT NOT NULL DEFAULT '',
    tab_label TEXT NOT NULL DEFAULT '',
    profile TEXT NOT NULL DEFAULT '',
    printer TEXT NOT NULL DEFAULT '',
    owed_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    bill TEXT NOT NULL DEFAULT '',
    server_jobs TEXT NOT NULL DEFAULT ''
);
)SQL";

// Indexes an earlier version made that others have replaced.
constexpr std::string_view kRetiredIndexes[] = {"idx_invoice_master_state", "idx_order_items_updated_at"};

// For files made by earlier versions; on a current file each fails with
// "duplicate column" and changes nothing.
constexpr std::string_view kColumnAdditions[] = {
    "ALTER TABLE user_info ADD COLUMN resto_logo TEXT",
    "ALTER TABLE invoice_sync_status ADD COLUMN online_inv_id INTEGER",
    "ALTER TABLE invoice_sync_status ADD COLUMN support_ticket_no TEXT",
    "ALTER TABLE invoice_sync_status ADD COLUMN support_sent_at DATETIME",
    "ALTER TABLE users ADD COLUMN is_cdb INTEGER",
    "ALTER TABLE kot_printer_profiles ADD COLUMN preset_key TEXT DEFAULT 'epson80'",
    "ALTER TABLE kot_printer_profiles ADD COLUMN cols_a INTEGER DEFAULT 48",
    "ALTER TABLE kot_printer_profiles ADD COLUMN cols_b INTEGER DEFAULT 64",
    "ALTER TABLE kot_printer_profiles ADD COLUMN dots INTEGER DEFAULT 576",
    "ALTER TABLE owed_prints ADD COLUMN bill TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE owed_prints ADD COLUMN server_jobs TEXT NOT NULL DEFAULT ''",
};

}  // namespace

// The view is of a constant, so it stays valid for the whole run. Its text holds the batch's index
// statements as well as the tables, but not the index on pre-order lists, which CreateTable builds
// separately.
std::string_view SchemaCreateBatch() { return kCreateBatch; }

// Works by plain text search in the batch, so the name has to be spelled exactly as it is there:
// "items" is found, "Items" is not, although SQLite itself would treat both as one table.
std::string_view CreateTableStatement(std::string_view table) {
  // The words before the name and the " (" after it make the match cover the whole name. Without
  // the bracket, "user" would find the statement of user_info; without the words in front,
  // "category" could match inside item_category.
  std::string head = "CREATE TABLE IF NOT EXISTS " + std::string(table) + " (";
  size_t start = kCreateBatch.find(head);
  // The empty view is the only sign of an unknown name; no error is raised, so a caller has to
  // test for it. A name known only to kOwedPrints ends here too.
  if (start == std::string_view::npos) return {};
  // The first ");" after the start closes the statement, because no column or key line in the
  // batch contains that pair. The foreign key of table_kot ends in "(id)" followed by a line
  // break, so the search passes over it. A default value or SQL comment containing ");" inside a
  // table would cut its statement short.
  size_t end = kCreateBatch.find(");", start);
  // Without this test, npos + 2 would wrap round to 1, and taking a larger start from it would
  // give a huge length, so substr would return the whole rest of the batch.
  if (end == std::string_view::npos) return {};
  // The 2 takes in the closing ");" itself: with start 100 and end 250 the length is 152. The
  // result points into the batch and is followed by more SQL, not by a null character, so it must
  // be read by its length and not as a C string.
  return kCreateBatch.substr(start, end + 2 - start);
}

// Opens no transaction of its own, so a failure can leave the earlier steps done. Running it again
// is the way to finish, since the statements skip what already exists.
Status CreateTable(DBExecutor& db) {
  // A table that is already in the file keeps the columns it has, whatever the batch says. The
  // batch's indexes may therefore not name a column that comes from kColumnAdditions: those run
  // later, so on an older file the index would fail for want of the column and end the opening
  // here.
  auto created = db.Exec(kCreateBatch);
  if (!created.ok()) return Error::Wrap("failed to create table", created.error());
  // The condition is joined in as text because an index definition takes no bound parameters.
  // Traced: '[12]' strips to 12, equals its rebuilt form and has no comma, so it stays out;
  // '[12,15]' also equals its rebuilt form, but instr finds the comma at 3, so it goes in; '[ 12
  // ]' differs from '[12]' and goes in; NULL and empty text stay out. A file that has an index of
  // this name keeps its old condition, so a changed one needs a new name or a drop first.
  created = db.Exec("CREATE INDEX IF NOT EXISTS idx_invoice_master_pre_order_lists ON invoice_master(pre_order_id) "
                    "WHERE " +
                    std::string(kPreOrderListsBeyondOneId));
  if (!created.ok()) return Error::Wrap("failed to create table", created.error());
  // On a file without this table, it is created with bill and server_jobs, and the two additions
  // for them below then fail as duplicates. On a file with the older table this does nothing, and
  // the additions supply both.
  auto owed = db.Exec(kOwedPrints);
  if (!owed.ok()) return Error::Wrap("failed to create table", owed.error());
  // SQLite has no "if not exists" for added columns, so failing is the usual outcome. Each
  // addition is its own call, so a file that has cols_a but lacks dots still gets dots. A new
  // column goes to the table's end: online_inv_id comes before created_at in a new file but after
  // it in an upgraded one, so rows must be read by column name, not position.
  for (std::string_view add : kColumnAdditions) (void)db.Exec(add);
  // Drops match the whole name, so idx_invoice_master_state goes while
  // idx_invoice_master_state_table stays. A name listed here must not also be created above, or
  // each opening would build the index and drop it again.
  for (std::string_view index : kRetiredIndexes) (void)db.Exec("DROP INDEX IF EXISTS " + std::string(index));
  (void)db.Exec("DROP TABLE IF EXISTS data_sync_status");
  // Ok means that the tables, the indexes and owed_prints are there. It does not tell whether an
  // addition or a drop went through; those are tried again at the next opening.
  return Ok();
}

}  // namespace qd::database
