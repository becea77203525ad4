// Online invoice details and the table correction against the stand-in back
// office: the request, the strict decoding, the mapping onto the store's
// records, and every failure.
#include "backend/api/online_invoice.h"

#include <gtest/gtest.h>

#include "backend/config/app_config.h"
#include "backend/config/session.h"
#include "backend/services/http_request.h"
#include "tests/api/cloud_call_fixture.h"
#include "tests/support/backoffice/backoffice_standin.h"
#include "tests/support/log_capture.h"

namespace qd::api {
namespace {

constexpr const char* kDetailsPath = "/api/v2/get_inv_details";
constexpr const char* kTablePath = "/api/v2/update_inv_table";

class OnlineInvoiceTest : public CloudCallTest {};

// An answer as the back office sends it, for invoice 77.
std::string DetailsReply(const std::string& header_overrides = "", const std::string& top = "") {
  // The text of header_overrides lands right behind the last inv_details member, so it must start
  // with a comma. An override repeats a key that is already there, and the tests count on the
  // later one winning: with ,"inv_by":"" the earlier "RAJ" no longer counts. Amounts and
  // quantities are texts while ids and flags are numbers, and the second line's "x" and "oops" are
  // there to be unreadable as numbers. The second KOT has neither a time nor lines, for the
  // fallbacks.
  return R"({"status":1,"message":"ok","data":{"inv_details":{"id":77,"inv_sr_no":12,"inv_tmpl_id":7,)"
         R"("invoicing":1,"inv_no":"INV-0012","cust_name":"Asha","cust_add":"","cust_mobile":"9000000001",)"
         R"("cust_gst_no":"","order_type":1,"tab_label":"T5","no_of_ppl":3,"oms_date":"2025-03-01",)"
         R"("inv_date":"2025-03-01 20:15:44","total_amt":"1000","disc_type":0,"disc_code_id":0,)"
         R"("discount_percentage":"","promo_meta":"{}","inv_disc":"0.00","amt_bf_tax":"1000.00",)"
         R"("inv_tax":"[{\"tax\":\"CGST\",\"tax_amt\":\"90.00\",\"tax_id\":1,\"tax_rate\":\"9.00\"}]",)"
         R"("inv_tax_amt":"180.00","round_off":"","inv_amt":"1180.00","pymt_status":1,)"
         R"("rcpt_details":"[{\"acc_id\":1,\"amt\":1180}]","rcpt_amt":"1180.00","inv_ncv":0,"inv_status":9,)"
         R"("tot":0,"token_no":0,"apc":"1000","inv_by":"RAJ","pymt_rcvd_by":null)" +
         header_overrides +
         R"(},"inv_by":"TOP","pymt_rcvd_by":"MEENA","rcpt_details":[{"acc_id":1}],"order_details":[)"
         R"({"kot_instance":1,"kot_by":"RAJ","kot_time":"19:05","kots":[)"
         R"({"id":501,"item_id":11,"item_name":"Paneer Tikka","qty":"2.5","price":"250.00","sp_inst":"less oil",)"
         R"("user_id":0,"created_at":"2025-03-01 19:05:10","kot_ncv":0,"item_disc_type":2,"item_disc":"10",)"
         R"("item_disc_amt":"50.00","item_tax":"[]","item_tax_amt":"0","token_no":0,)"
         R"("vrnt_json":"{\"name\":\"Large\"}","aoi_json":"[]"},)"
         R"({"id":502,"item_id":12,"item_name":"Naan","qty":"x","price":"oops","sp_inst":"","user_id":8,)"
         R"("created_at":"","kot_ncv":2,"item_disc_type":0,"item_disc":"","item_disc_amt":"","item_tax":"",)"
         R"("item_tax_amt":"","token_no":0,"vrnt_json":"","aoi_json":""}]},)"
         R"({"kot_instance":2,"kot_by":"MEENA","kot_time":"","kots":[]}])" +
         top + "}}";
}

TEST_F(OnlineInvoiceTest, FetchesAndMapsAnOnlineInvoice) {
  office.Reply("POST", kDetailsPath, 200, DetailsReply());
  models::InvoiceMaster inv;
  inv.Id = 5;  // cleared first
  inv.TabLabel = "stale";
  // The KOTs come back as the result while the invoice is filled through the reference, so both
  // have to be checked.
  auto kots = FetchAndMapOnlineInvoice(77, inv);
  ASSERT_TRUE(kots.ok()) << kots.error().Text();

  auto requests = office.RequestsTo(kDetailsPath);
  // An ASSERT, because the next lines index requests[0], which must not be touched when nothing
  // arrived.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, R"({"inv_id":77})");
  EXPECT_EQ(requests[0].Header("Authorization").value_or(""), "Bearer " + std::string(kToken));

  EXPECT_EQ(inv.Id, 77);
  // The one id in the reply goes into both Id and InvId.
  EXPECT_EQ(inv.InvId, 77);
  EXPECT_EQ(inv.InvSrNo, 12);
  EXPECT_EQ(inv.InvTmplId, 7);
  EXPECT_EQ(inv.Invoicing, 1);
  EXPECT_EQ(inv.InvNo, "INV-0012");
  EXPECT_EQ(inv.TabLabel, "T5");
  EXPECT_EQ(inv.InvDate, "2025-03-01 20:15:44");
  // The header has no creation time, so the invoice's date and time serve for both fields.
  EXPECT_EQ(inv.CreatedAt, "2025-03-01 20:15:44");
  EXPECT_EQ(inv.OmsDate, "2025-03-01");
  EXPECT_EQ(inv.CustName, "Asha");
  // An empty customer text is stored as no value, not as an empty string.
  EXPECT_EQ(inv.CustAdd, std::nullopt);
  EXPECT_EQ(inv.CustMobile, "9000000001");
  EXPECT_EQ(inv.CustGstNo, std::nullopt);
  EXPECT_EQ(inv.NoOfPpl, 3);
  EXPECT_EQ(inv.InvStatus, 9);
  EXPECT_EQ(inv.PymtStatus, 1);
  // A discount code or type of 0 means none and becomes no value, whereas inv_disc "0.00" is a
  // readable amount and stays 0.0.
  EXPECT_EQ(inv.InvDiscCodeId, std::nullopt);
  EXPECT_EQ(inv.InvDiscType, std::nullopt);
  EXPECT_EQ(inv.DiscountPercentage, std::nullopt);
  EXPECT_EQ(inv.InvDisc, 0.0);
  EXPECT_EQ(inv.InvAmtBfTax, 1000.0);
  // The tax list arrives as JSON inside a string. Decoding the reply takes away one level of
  // escaping and the inner text is kept as it is, not parsed into records.
  EXPECT_EQ(inv.InvTax, R"([{"tax":"CGST","tax_amt":"90.00","tax_id":1,"tax_rate":"9.00"}])");
  EXPECT_EQ(inv.InvTaxAmt, 180.0);
  EXPECT_EQ(inv.ItemTotalAmt, 1000.0);
  EXPECT_EQ(inv.InvTotalAmt, 1180.0);
  // Empty amount text gives no value rather than 0, so an amount that was not sent can be told
  // from a real zero.
  EXPECT_EQ(inv.RoundOff, std::nullopt);
  // The header's own text is used, not the list of the same name at the top level, which has no
  // amt.
  EXPECT_EQ(inv.Receipt, R"([{"acc_id":1,"amt":1180}])");
  EXPECT_EQ(inv.RcptAmt, 1180.0);
  // Both levels name a biller and the header's "RAJ" wins over "TOP". For the receiver the header
  // has null, so the top level's "MEENA" is taken.
  EXPECT_EQ(inv.InvBy, "RAJ");
  EXPECT_EQ(inv.PymtRcvdBy, "MEENA");
  EXPECT_EQ(inv.ShortName, "");
  // An empty promo object, "{}", counts as no promo.
  EXPECT_EQ(inv.PromoMeta, std::nullopt);
  // The reply names the table only by its label, so the id keeps its default.
  EXPECT_EQ(inv.TableId, 0);

  ASSERT_EQ(kots->size(), 2u);
  const models::TableKot& k1 = (*kots)[0];
  // A KOT has no id in the reply, so one is formed from the invoice id and the instance: 77 * 1000
  // + 1 = 77001, and 77002 for the second.
  EXPECT_EQ(k1.Id, 77001);
  EXPECT_EQ(k1.OrderInstance, 1);
  // The KOT's "19:05" replaces the time in the invoice's date and gets seconds of 00.
  EXPECT_EQ(k1.OrderDate, "2025-03-01 19:05:00");
  EXPECT_EQ(k1.KotInstanceId, "77-1");
  EXPECT_EQ(k1.InvId, 77);
  EXPECT_EQ(k1.ShortName, "RAJ");
  EXPECT_EQ(k1.CreatedAt, "2025-03-01 19:05:00");
  EXPECT_EQ(k1.CreatedBy, 8);  // the first line with a user
  EXPECT_EQ(k1.SoftDelete.value_or(0), 0);
  ASSERT_EQ(k1.Item.size(), 2u);
  const models::OrderItem& a = k1.Item[0];
  EXPECT_EQ(a.Id, 501);
  // A line's KotId repeats the line's own id, not the 77001 of the KOT that holds it.
  EXPECT_EQ(a.KotId, 501);
  EXPECT_EQ(a.ItemId, 11);
  EXPECT_EQ(a.ItemName, "Paneer Tikka");
  EXPECT_EQ(a.ItemQty, 3);  // 2.5 rounds away from zero
  EXPECT_EQ(a.ItemPrice, 250.0);
  EXPECT_EQ(a.ItemDiscType, 2);
  EXPECT_EQ(a.ItemDiscPct, 10.0);
  EXPECT_EQ(a.ItemDiscAmt, 50.0);
  EXPECT_EQ(a.SpInst, "less oil");
  EXPECT_EQ(a.VrntJson, R"({"name":"Large"})");
  EXPECT_EQ(a.AoiJson, "[]");
  EXPECT_EQ(a.CreatedAt, "2025-03-01 19:05:10");
  // The user found for the KOT is not written back to a line that has none.
  EXPECT_EQ(a.CreatedBy, 0);
  const models::OrderItem& b = k1.Item[1];
  // Number text that can't be read becomes 0 and the line is kept; only a wrong JSON type fails
  // the whole reply.
  EXPECT_EQ(b.ItemQty, 0);
  EXPECT_EQ(b.ItemPrice, 0.0);
  EXPECT_EQ(b.KotNcv, 2);
  // A line without a time gets no value; it does not borrow the KOT's.
  EXPECT_EQ(b.CreatedAt, std::nullopt);
  EXPECT_EQ(b.CreatedBy, 8);
  const models::TableKot& k2 = (*kots)[1];
  EXPECT_EQ(k2.Id, 77002);
  EXPECT_EQ(k2.KotInstanceId, "77-2");
  EXPECT_EQ(k2.OrderDate, "2025-03-01 20:15:44");  // no KOT time: the invoice's date and time
  EXPECT_EQ(k2.CreatedBy, 0);
  EXPECT_TRUE(k2.Item.empty());
}

TEST_F(OnlineInvoiceTest, WhoBilledFallsBackToTheTopLevelName) {
  // The override empties the header's name, and an empty name must fall through to the top level
  // just as a null one does.
  office.Reply("POST", kDetailsPath, 200, DetailsReply(R"(,"inv_by":"")"));
  auto details = GetOnlineInvoiceDetails(77);
  ASSERT_TRUE(details.ok()) << details.error().Text();
  EXPECT_EQ(MapOnlineInvoiceToLocal(*details).Invoice.InvBy, "TOP");

  // A header with nothing but an id still decodes: absent fields are no error and map to no value,
  // and absent order_details to no KOTs.
  office.Reply("POST", kDetailsPath, 200,
                R"({"status":1,"data":{"inv_details":{"id":3},"inv_by":null,"pymt_rcvd_by":""}})");
  details = GetOnlineInvoiceDetails(3);
  ASSERT_TRUE(details.ok()) << details.error().Text();
  MappedInvoice m = MapOnlineInvoiceToLocal(*details);
  // With no name at either level InvBy is an empty text, while PymtRcvdBy is no value.
  EXPECT_EQ(m.Invoice.InvBy, "");
  EXPECT_EQ(m.Invoice.PymtRcvdBy, std::nullopt);
  EXPECT_EQ(m.Invoice.InvNo, std::nullopt);
  EXPECT_EQ(m.Invoice.InvTotalAmt, std::nullopt);
  EXPECT_TRUE(m.TableKots.empty());
}

TEST_F(OnlineInvoiceTest, FailuresLeaveTheInvoiceEmpty) {
  // Only the start of the error and of the log line is compared, since what follows comes from the
  // decoder or the transport.
  struct Case {
    const char* what;
    int status;
    std::string body;
    std::string error_prefix;
    std::string log_prefix;
  } cases[] = {
      {"refused by the api", 200, R"({"status":2,"message":"invoice not found","data":{}})",
       "api failed: invoice not found", "ERROR: API get_inv_details invId=77 failed: invoice not found (status=2)"},
      {"an amount sent as a number", 200, DetailsReply(R"(,"amt_bf_tax":1000)"),
       "http request failed: ", "ERROR: HTTP get_inv_details invId=77: "},
      {"a quantity sent as a number", 200,
       R"({"status":1,"data":{"inv_details":{"id":77},"order_details":[{"kot_instance":1,"kots":[{"qty":2}]}]}})",
       "http request failed: ", "ERROR: HTTP get_inv_details invId=77: "},
      {"not JSON", 200, "<html>oops</html>", "http request failed: ", "ERROR: HTTP get_inv_details invId=77: "},
      {"server error", 500, R"({"status":1})", "http request failed: http 500",
       "ERROR: HTTP get_inv_details invId=77: "},
  };
  for (const auto& c : cases) {
    office.Reply("POST", kDetailsPath, c.status, c.body);
    // Filled afresh in each round, so that a failure is seen to clear what the caller had in it.
    models::InvoiceMaster inv;
    inv.Id = 9;
    inv.CustName = "left over";
    // Made anew for each case, so lines.back() can't be a line left by the case before.
    test::LogCapture log;
    auto kots = FetchAndMapOnlineInvoice(77, inv);
    ASSERT_FALSE(kots.ok()) << c.what;
    // rfind with position 0 looks only at the start of the text, so a result of 0 means "starts
    // with".
    EXPECT_EQ(kots.error().Text().rfind(c.error_prefix, 0), 0u) << c.what << ": " << kots.error().Text();
    EXPECT_EQ(inv.Id, 0) << c.what;
    EXPECT_EQ(inv.CustName, std::nullopt) << c.what;
    auto lines = log.Lines();
    ASSERT_FALSE(lines.empty()) << c.what;
    EXPECT_EQ(lines.back().rfind(c.log_prefix, 0), 0u) << c.what << ": " << lines.back();
    // The bearer token goes out with the request but must not show up in any log line.
    for (const auto& l : lines) EXPECT_EQ(l.find(kToken), std::string::npos);
  }

  // Has to come last, as the cases above need the office to answer.
  office.Stop();  // no answer at all
  models::InvoiceMaster inv;
  auto kots = FetchAndMapOnlineInvoice(77, inv);
  ASSERT_FALSE(kots.ok());
  // The prefix appears twice because the transport's own text, "http request failed (no
  // response)", is wrapped once more by the caller.
  EXPECT_EQ(kots.error().Text().rfind("http request failed: http request failed (no response)", 0), 0u)
      << kots.error().Text();
}

TEST_F(OnlineInvoiceTest, TableCorrection) {
  office.Reply("POST", kTablePath, 200,
                R"({"status":1,"message":"done","data":{"inv_no":"INV-0012","table_id":9,"tab_label":"T9"}})");
  Status s = UpdateInvoiceTableOnline(77, "INV-0012", 0, 9, "T5", "T9", 8);
  ASSERT_TRUE(s.ok()) << s.error().Text();
  auto requests = office.RequestsTo(kTablePath);
  ASSERT_EQ(requests.size(), 1u);
  // Compared as exact text, so the alphabetical key order counts too. The old table id of 0 is
  // sent, not left out.
  EXPECT_EQ(requests[0].body,
            R"({"inv_id":77,"inv_no":"INV-0012","new_table_id":9,"new_table_label":"T9","old_table_id":0,)"
            R"("old_table_label":"T5","updated_by":8})");
  EXPECT_EQ(requests[0].Header("Authorization").value_or(""), "Bearer " + std::string(kToken));

  // Unlike the details call, a status of 2 is a success here. For a status of 0 the message is
  // reported if it has text, otherwise error.msg; a status sent as a string fails the decoding.
  struct Case {
    int status;
    std::string body;
    std::string error;  // "" for success; a trailing "*" compares a prefix
  } cases[] = {
      {200, R"({"status":2})", ""},
      {200, R"({"status":0,"message":"table busy","error":{"msg":"other"}})", "update_inv_table api error: table busy"},
      {200, R"({"status":0,"message":"","error":{"msg":"invoice locked"}})",
       "update_inv_table api error: invoice locked"},
      {200, R"({"status":"0"})", "failed HTTP request update_inv_table: *"},
      {404, R"({"status":1})", "failed HTTP request update_inv_table: http 404*"},
  };
  for (const auto& c : cases) {
    office.Reply("POST", kTablePath, c.status, c.body);
    s = UpdateInvoiceTableOnline(0, "INV-0013", 4, 9, "T4", "T9", 8);
    if (c.error.empty()) {
      EXPECT_TRUE(s.ok()) << c.body << ": " << s.error().Text();
    } else if (c.error.back() == '*') {
      ASSERT_FALSE(s.ok()) << c.body;
      // Cuts off the "*" marker before comparing, so "http 404*" matches any error that goes on
      // after 404.
      EXPECT_EQ(s.error().Text().rfind(c.error.substr(0, c.error.size() - 1), 0), 0u) << s.error().Text();
    } else {
      ASSERT_FALSE(s.ok()) << c.body;
      EXPECT_EQ(s.error().Text(), c.error);
    }
  }
}

TEST(OnlineInvoiceTexts, NumbersQuantitiesAndTimes) {
  struct Num {
    std::string text;
    std::optional<double> want;
  } nums[] = {{"1180.00", 1180.0},   {"1000", 1000.0},        {"-2.5", -2.5},          {"1e3", 1000.0},
              {"", std::nullopt},    {"abc", std::nullopt},   {"12abc", std::nullopt}, {"NaN", std::nullopt},
              {"inf", std::nullopt}, {"1e999", std::nullopt}, {" 5", std::nullopt}};
  // The whole text must be one finite number: "12abc" and " 5" are refused although a plain strtod
  // would read 12 and 5, and "1e999" is refused because it overflows a double.
  for (const auto& n : nums) EXPECT_EQ(nf64(n.text), n.want) << n.text;

  // Halves round away from zero on both sides, so "-2.5" gives -3. Unreadable text gives 0, and
  // "1e30", too large for the type, is held at INT64_MAX.
  struct Qty {
    std::string text;
    int64_t want;
  } qtys[] = {{"2.5", 3}, {"-2.5", -3}, {"2.49", 2}, {"7", 7}, {"", 0}, {"two", 0}, {"1e30", INT64_MAX}};
  for (const auto& q : qtys) EXPECT_EQ(parseQtyInt(q.text), q.want) << q.text;

  // The time is joined only to a date that exists in the calendar. With "2025-02-30" or another
  // layout the first text comes back unchanged and the time is dropped; with no date at all the
  // time stands alone.
  struct Time {
    std::string date_time, time, want;
  } times[] = {
      {"2025-03-01 20:15:44", "19:05", "2025-03-01 19:05:00"},
      {"2025-03-01 20:15:44", "", "2025-03-01 20:15:44"},
      {"", "19:05", "19:05"},
      {"01/03/2025 20:15", "19:05", "01/03/2025 20:15"},
      {"2025-02-30 20:15:44", "19:05", "2025-02-30 20:15:44"},
  };
  for (const auto& t : times) EXPECT_EQ(combineDateAndTime(t.date_time, t.time), t.want) << t.date_time;
}

}  // namespace
}  // namespace qd::api
