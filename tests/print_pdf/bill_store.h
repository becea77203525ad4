// A restaurant store ready to print bills: the restaurant block, the invoice
// settings, this terminal's session row, device and invoice template, two
// payment channels and the invoice printer settings; invoices with KOTs and
// lines can be built in memory or stored. The process-wide session image
// paths and tmp directory point into the test's own folder and are put back
// afterwards.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "backend/config/app_config.h"
#include "backend/config/session.h"
#include "backend/core/value.h"
#include "backend/database/models/invoice.h"
#include "backend/database/models/kot.h"
#include "tests/support/store.h"

namespace qd::test {

// Invoice(), Item() and Kot() build objects in memory and touch no database; Store() writes them
// for code that loads a bill by itself. The paths it sets are process-wide, so two instances alive
// at once would share the tmp directory set last.
class BillStore {
 public:
  BillStore() {
    // The old paths are saved before anything is changed, and the copy differs from them in the
    // tmp directory alone. The directory is created before the new paths are published, so it
    // exists as soon as other code can see it.
    saved_paths_ = config::DataPathsInstance.Get();
    config::DataPaths paths = saved_paths_;
    paths.RestoTMPDir = (store_.dir() / "tmp").string();
    std::filesystem::create_directories(paths.RestoTMPDir);
    config::DataPathsInstance.Set(paths);
    // Bills start without a logo or payment QR; a test that wants one sets the path after
    // construction.
    config::RestoLogoIMGPath.Set("");
    config::UPIQRCIMGPath.Set("");

    store_.Exec(
        "INSERT INTO resto_profile (id, resto_type, resto_name, resto_cp_mobile, resto_add, resto_cp, resto_pin, "
        "resto_city) VALUES (1, 1, 'Spice Route', '9876543210', 'MG Road', 'Ravi', '560001', 'Bengaluru')");
    store_.Exec(
        "INSERT INTO invoice_settings (id, def_inv_tmpl, en_token, fssi_lic_no, inv_template, resto_gst_no, "
        "resto_gst_type, sac_code) VALUES (1, 7, 0, 'FSSAI1234', 'std', '29ABCDE1234F1Z5', 'R', '996331')");
    // The ids of these rows belong together: pos_id 3 is the device's id, the device's
    // def_inv_tmpl_id 7 is the template's id, and Invoice() carries the same 7. Change one and the
    // others must follow. User 5 and 'RAJ' recur in the rows Store() writes.
    store_.Exec(
        "INSERT INTO user_info (session_id, pos_id, resto_id, user_id, short_name, user_name) "
        "VALUES (1, 3, 17, 5, 'RAJ', 'raj')");
    store_.Exec(
        "INSERT INTO pos_devices (def_inv_tmpl_id, en, id, pos_device_id, pos_name) VALUES (7, 1, 3, 'D3', 'Counter')");
    store_.Exec(
        "INSERT INTO invoice_templates (id, cgst, igst, inv_foot_note, inv_no_len, inv_no_start, inv_prfx, inv_sufx, "
        "inv_template, inv_title, inv_top_note, invoicing, pos_id, pymt_qrc, sgst, show_tip) VALUES (7, '2.5', '0', "
        "'Thank you', 4, 1, 'INV-', '', 'std', 'TAX INVOICE', 'Welcome', 1, 3, '', '2.5', 0)");
    store_.Exec("INSERT INTO rcpt_channels (id, is_show, rcpt_ch) VALUES (1, 1, 'Cash'), (3, 1, 'Card')");
    SetPrinter({});
  }
  // The body runs before store_ is destroyed, so the process-wide paths no longer point into its
  // folder by then.
  ~BillStore() {
    config::DataPathsInstance.Set(saved_paths_);
    config::RestoLogoIMGPath.Set("");
    config::UPIQRCIMGPath.Set("");
  }

  database::Pool& db() { return store_.db(); }
  TestStore& store() { return store_; }
  const std::filesystem::path& dir() const { return store_.dir(); }
  // Read from the process-wide setting and not from store_, so it gives the directory the printing
  // code itself sees.
  std::string TmpDir() const { return config::DataPathsInstance.Get().RestoTMPDir; }

  // The invoice printer settings rows, replacing all earlier ones; the
  // defaults are an ESC/POS printer on 80 mm paper, set up, automatic
  // printing on with one copy.
  struct Printer {
    // Flags and numbers are texts too, since the table keeps each setting as a name and a text
    // value.
    std::string setup = "true";
    std::string printer = "billing";
    std::string preset = "epson80";
    std::string copies = "1";
    std::string auto_print = "true";
    std::string logo = "true";
    // With "pending" the A5 tests expect no QR on a paid invoice, which is what Invoice() builds.
    std::string qr = "both";
    std::string captain = "true";
  };
  // Nothing carries over from an earlier call: after one with captain "false", SetPrinter({})
  // brings the captain's name back along with the other defaults. The delete covers the whole
  // table, so settings a test inserted under other names go as well.
  void SetPrinter(const Printer& p) {
    store_.Exec("DELETE FROM resto_printer_settings");
    // SavedSettings is fixed at "true" and has no field in Printer.
    const std::map<std::string, std::string> rows = {{"InvoiceSetupEnabled", p.setup},
                                                     {"SelectedInvoicePrinter", p.printer},
                                                     {"InvPresetKey", p.preset},
                                                     {"InvoiceCopies", p.copies},
                                                     {"isPrintInvoiceClicked", p.auto_print},
                                                     {"LogoOnInvoice", p.logo},
                                                     {"QrTiming", p.qr},
                                                     {"PrintCaptainName", p.captain},
                                                     {"SavedSettings", "true"}};
    for (const auto& [name, value] : rows) {
      store_.Exec("INSERT INTO resto_printer_settings (setting_name, setting_value) VALUES (?, ?)",
                  {Value(name), Value(value)});
    }
  }

  // A plain paid tax-exclusive invoice; tests change what they need.
  static models::InvoiceMaster Invoice() {
    // Amounts, discount and tax are not set here, so a test that checks totals fills them in to
    // agree with each other, such as 500 before tax plus two taxes of 12.50 for a total of 525.
    models::InvoiceMaster inv;
    inv.Id = 42;
    inv.InvFlag = 9;
    inv.InvStatus = 9;
    inv.InvTmplId = 7;
    inv.Invoicing = 1;
    inv.InvId = 42;
    inv.InvNo = "INV-0042";
    inv.TableId = 5;
    inv.TabLabel = "T5";
    // The seconds let a test see them dropped: the A5 bill prints this as "07-03-2025 18:05".
    inv.InvDate = "2025-03-07 18:05:09";
    inv.CreatedAt = "2025-03-07 18:05:09";
    inv.CustName = "Asha";
    inv.NoOfPpl = 2;
    inv.ShortName = "RAJ";
    inv.InvBy = "RAJ";
    inv.PymtStatus = 1;
    return inv;
  }

  // The price is for one unit: Item("Tea", 3, 15) prints a rate of 15.00. Variant, add-ons,
  // no-charge and deletion marks are set on the result by the tests that need them.
  static models::OrderItem Item(std::string name, int64_t qty, double price) {
    models::OrderItem item;
    item.ItemName = std::move(name);
    item.ItemQty = qty;
    item.ItemPrice = price;
    return item;
  }
  // A soft_delete of 1 makes a deleted KOT, whose lines the A5 bill must leave out.
  static models::TableKot Kot(std::vector<models::OrderItem> items, int64_t soft_delete = 0) {
    models::TableKot kot;
    kot.Item = std::move(items);
    kot.SoftDelete = soft_delete;
    return kot;
  }

  // Stores the invoice (its id as given) with its KOTs and lines.
  void Store(const models::InvoiceMaster& inv, const std::vector<models::TableKot>& kots) {
    // An empty optional becomes NULL, not 0 or an empty text, so code reading the row meets the
    // same absent values as in the in-memory invoice.
    auto opt = [](const auto& o) { return o ? Value(*o) : Value(); };
    // Values are bound by position, so they must keep the order of the columns. Columns with a
    // literal, such as last_instance, user_id and updated, take no value from the list; turning
    // one into a parameter means adding its value at the matching place.
    store_.Exec(
        "INSERT INTO invoice_master (id, inv_flag, inv_tmpl_id, invoicing, inv_sr_no, inv_id, inv_no, last_instance, "
        "table_id, tab_label, inv_date, user_id, cust_name, cust_mobile, cust_gst_no, no_of_ppl, inv_ncv, "
        "inv_disc_type, discount_percentage, inv_disc, inv_amt_bf_tax, inv_tax, item_total_amt, inv_total_amt, "
        "round_off, inv_status, pymt_status, updated, inv_type, receipt, order_closed, inv_by_id, short_name, "
        "inv_by, created_by, created_at, soft_delete) VALUES (?, ?, ?, ?, ?, ?, ?, '', ?, ?, ?, 5, ?, ?, ?, ?, ?, "
        "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, 1, ?, 0, 5, ?, ?, 5, ?, 0)",
        {Value(inv.Id),
         Value(inv.InvFlag),
         Value(inv.InvTmplId),
         Value(inv.Invoicing),
         opt(inv.InvSrNo),
         Value(inv.InvId),
         opt(inv.InvNo),
         Value(inv.TableId),
         Value(inv.TabLabel),
         Value(inv.InvDate),
         opt(inv.CustName),
         opt(inv.CustMobile),
         opt(inv.CustGstNo),
         Value(inv.NoOfPpl),
         Value(inv.InvNcv),
         opt(inv.InvDiscType),
         opt(inv.DiscountPercentage),
         opt(inv.InvDisc),
         opt(inv.InvAmtBfTax),
         opt(inv.InvTax),
         opt(inv.ItemTotalAmt),
         opt(inv.InvTotalAmt),
         opt(inv.RoundOff),
         Value(inv.InvStatus),
         Value(inv.PymtStatus),
         opt(inv.Receipt),
         Value(inv.ShortName),
         Value(inv.InvBy),
         Value(inv.CreatedAt)});
    // Numbers the KOTs from 1: the second KOT of invoice 42 gets order_instance 2 and
    // kot_instance_id "42_5_2". The 5 is fixed and does not follow inv.TableId.
    int64_t n = 0;
    for (const models::TableKot& kot : kots) {
      ++n;
      // Goes through the pool itself because the lines below need the new row's id from the
      // result.
      auto kot_id = store_.db().Exec(
          "INSERT INTO table_kot (order_instance, order_date, kot_instance_id, inv_id, kot_ncv, short_name, "
          "created_at, created_by, soft_delete) VALUES (?, '2025-03-07 17:00:00', ?, ?, 0, 'RAJ', "
          "'2025-03-07 17:00:00', 5, ?)",
          {Value(n), Value(std::to_string(inv.Id) + "_5_" + std::to_string(n)), Value(inv.Id),
           Value(kot.SoftDelete.value_or(0))});
      // Without that id the lines would have no KOT to belong to, so the exception ends the test
      // here.
      if (!kot_id.ok()) throw std::runtime_error(kot_id.error().Text());
      // Deleted lines are stored too, with their mark, so leaving them out is up to the code that
      // reads them. The no-charge mark is kept per line, while the KOT's own is 0. The addon_price
      // stays 0 even when AoiJson lists prices.
      for (const models::OrderItem& item : kot.Item) {
        store_.Exec(
            "INSERT INTO order_items (kot_id, item_id, item_name, item_price, item_qty, sp_inst, vrnt_json, aoi_json, "
            "addon_price, "
            "kit_cat, kot_ncv, soft_delete, created_by) VALUES (?, 1, ?, ?, ?, ?, ?, ?, 0, 1, ?, ?, 5)",
            {Value(kot_id->LastInsertId), Value(item.ItemName), Value(item.ItemPrice), Value(item.ItemQty),
             Value(item.SpInst), Value(item.VrntJson), Value(item.AoiJson), Value(item.KotNcv),
             Value(item.SoftDelete)});
      }
    }
  }

 private:
  TestStore store_;
  config::DataPaths saved_paths_;
};

}  // namespace qd::test
