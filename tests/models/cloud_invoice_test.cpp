/*
 * Checks the JSON text that CreateInvoiceJSON builds from one invoice record and its KOTs. Invoice
 * fields come first, then a flat "kot" list in which each live line carries its KOT's instance and
 * creation time. The tests cover the complete text, the defaults for empty fields, the two-decimal
 * amounts and the failure on a number JSON can't hold.
 */
#include "backend/database/models/cloud_invoice.h"

#include <cmath>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/core/json.h"
#include "tests/support/log_capture.h"
#include "tests/support/restaurant/order_lines.h"

namespace qd::models {
namespace {

using ::testing::HasSubstr;
using ordertest::Line;

InvoiceMaster BilledInvoice() {
  InvoiceMaster inv;
  inv.Id = 12;
  inv.InvNo = "QD/0041";
  inv.InvSrNo = 41;
  inv.InvTmplId = 2;
  inv.Invoicing = 1;
  inv.InvDate = "2025-03-07 18:05:09";
  inv.OmsDate = "2025-03-07";
  inv.OmsDateId = 88;
  inv.InvType = 1;
  inv.TableId = 7;
  inv.TabLabel = "T7";
  inv.CustName = "Asha";
  inv.CustMobile = "98450";
  inv.NoOfPpl = 3;
  inv.DiscountPercentage = 12.5;
  inv.InvDiscCodeId = 4;
  inv.InvDiscType = 2;
  inv.PromoMeta = R"({"id":4})";
  inv.ItemTotalAmt = 100;
  inv.InvDisc = 12.5;
  inv.InvAmtBfTax = 87.5;
  inv.InvTaxAmt = 4.375;
  inv.InvTotalAmt = 92;
  inv.RoundOff = 0.125;
  inv.RcptAmt = 92;
  inv.Receipt = R"([{"acc_id":1,"amt":92}])";
  inv.InvStatus = 9;
  inv.PymtStatus = 1;
  inv.PymtRcvdById = 3;
  inv.PreOrderId = "";
  inv.CreatedBy = 3;
  inv.CreatedAt = "2025-03-07 17:40:00";
  return inv;
}

// Comparing the raw text pins the key order as well as the values. Stored JSON such as PromoMeta
// goes out as an escaped string, not as a nested object.
TEST(CreateInvoiceJSON, WholeRecordInFieldOrder) {
  TableKot kot1;
  kot1.OrderInstance = 1;
  kot1.CreatedAt = "2025-03-07 17:41:00";
  // The service fields get different values (1, 5, 7, 8), so a mix-up between isd, est, dtd and
  // dlvr_by would show in the text.
  OrderItem tea = Line(101, "Tea", 20, 2);
  tea.ItemDiscType = 2;
  tea.ItemDiscPct = 10;
  tea.ItemDiscAmt = 4;
  tea.SpInst = "less sugar";
  tea.IsDelivered = 1;
  tea.EstServiceTime = 5;
  tea.DeliveredAt = 7;
  tea.DeliveredBy = 8;
  tea.VrntJson = R"({"v":1})";
  tea.AoiJson = R"([{"a":2}])";
  tea.AddonPrice = 5.5;
  kot1.Item = {tea, Line(102, "Cake", 60, 1, 1)};  // the cake was removed
  TableKot kot2;
  kot2.OrderInstance = 2;  // no created_at
  OrderItem bun = Line(103, "Bun", 30, 1);
  // Only the deletion time is set here, not the flag. The line is still sent, so the flag alone
  // decides what is left out.
  bun.SoftDeleteAt = "2025-03-07T17:50:00Z";
  kot2.Item = {bun};

  auto text = CreateInvoiceJSON({kot1, kot2}, BilledInvoice());
  ASSERT_TRUE(text.ok()) << text.error().Text();
  // Both 4.375 and 0.125 are exact in binary, so they are true ties and go to the even digit:
  // "4.38" but "0.12".
  EXPECT_EQ(*text,
            R"({"inv_no":"QD/0041","inv_sr_no":41,"inv_tmpl_id":2,"invoicing":1,"inv_date":"2025-03-07 18:05:09",)"
            R"("oms_date":"2025-03-07","oms_date_id":88,"order_type":1,"tab_id":7,"tab_label":"T7",)"
            R"("cust_name":"Asha","cust_add":"","cust_mobile":"98450","cust_gst_no":"","no_of_ppl":3,"disc":12.5,)"
            R"("disc_code_id":4,"disc_type":2,"promo_meta":"{\"id\":4}","inv_ncv":0,"total_amt":"100.00",)"
            R"("inv_disc":"12.50","inv_status":9,"amt_bf_tax":"87.50","inv_tax_amt":"4.38","rnd_off":"0.12",)"
            R"("inv_amt":"92.00","rcpt_amt":"92.00","rcpt_details":"[{\"acc_id\":1,\"amt\":92}]","pymt_rcvd_by":3,)"
            R"("pymt_status":1,"pre_order_id":"","cr_by":3,"cr_at":"2025-03-07 17:40:00","tot":"","kot":[)"
            R"({"kot_instance":1,"item_id":101,"item_name":"Tea","item_price":20,"item_qty":2,"kot_ncv":0,)"
            R"("item_disc_type":2,"item_disc_pct":10,"item_disc_amt":4,"soft_delete":0,"soft_delete_at":"",)"
            R"("soft_delete_by":"","cr_at":"2025-03-07 17:41:00","isd":1,"est":5,"dtd":7,"dlvr_by":8,)"
            R"("sp_inst":"less sugar","vrnt_json":"{\"v\":1}","aoi_json":"[{\"a\":2}]","addon_price":5.5},)"
            R"({"kot_instance":2,"item_id":103,"item_name":"Bun","item_price":30,"item_qty":1,"kot_ncv":0,)"
            R"("item_disc_type":0,"item_disc_pct":0,"item_disc_amt":0,"soft_delete":0,)"
            R"("soft_delete_at":"2025-03-07T17:50:00Z","soft_delete_by":"","cr_at":"","isd":0,"est":0,"dtd":0,)"
            R"("dlvr_by":0,"sp_inst":"","vrnt_json":"","aoi_json":"","addon_price":0}]})");
}

// A KOT whose lines are all removed and a call without KOTs must both give [], not null or a
// missing key.
TEST(CreateInvoiceJSON, NoLiveLineSendsAnEmptyListAndNullsAsZero) {
  InvoiceMaster inv;  // every nullable field empty
  TableKot kot;
  kot.Item = {Line(1, "Gone", 10, 1, 1)};
  auto text = CreateInvoiceJSON({kot}, inv);
  ASSERT_TRUE(text.ok());
  auto j = json::Parse(*text);
  ASSERT_TRUE(j.ok());
  EXPECT_EQ((*j)["kot"], json::Json::array());
  EXPECT_EQ((*j)["inv_no"], "");
  EXPECT_EQ((*j)["inv_sr_no"], 0);
  EXPECT_EQ((*j)["disc"], 0);
  // Amounts are text even when empty, unlike disc, which stays a number.
  for (const char* key : {"total_amt", "inv_disc", "amt_bf_tax", "inv_tax_amt", "rnd_off", "inv_amt", "rcpt_amt"}) {
    EXPECT_EQ((*j)[key], "0.00") << key;
  }
  auto none = CreateInvoiceJSON({}, inv);
  ASSERT_TRUE(none.ok());
  EXPECT_THAT(*none, HasSubstr(R"("kot":[])"));
}

TEST(CreateInvoiceJSON, AmountsAreTextWithTwoDecimals) {
  struct Case {
    double amount;
    const char* text;
  };
  // 2.675 has no exact double and is stored slightly lower, hence "2.67". Large amounts get no
  // thousands separator.
  for (const Case& c : std::vector<Case>{{0.5, "0.50"}, {-3, "-3.00"}, {2.675, "2.67"}, {1234567.891, "1234567.89"}}) {
    InvoiceMaster inv;
    inv.InvTotalAmt = c.amount;
    auto text = CreateInvoiceJSON({}, inv);
    ASSERT_TRUE(text.ok());
    auto j = json::Parse(*text);
    ASSERT_TRUE(j.ok());
    EXPECT_EQ((*j)["inv_amt"], c.text) << c.amount;
  }
}

TEST(CreateInvoiceJSON, NumberThatIsNotFiniteIsAnError) {
  InvoiceMaster inv;
  // JSON has no NaN. The discount percentage is written as a number, so the value reaches the
  // serialiser and makes the whole call fail.
  inv.DiscountPercentage = std::numeric_limits<double>::quiet_NaN();
  test::LogCapture log;
  auto text = CreateInvoiceJSON({}, inv);
  ASSERT_FALSE(text.ok());
  auto lines = log.Lines();
  // Stops the test before lines[0] is read from an empty list; it also requires that the failure
  // is logged once.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("Error marshalling invoice: "));
}

}  // namespace
}  // namespace qd::models
