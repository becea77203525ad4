// The invoice reads, the customer-details correction and the dashboard
// summary through the bridge.
#include <set>

#include "backend/database/models/master_import.h"
#include "tests/app/dash_fixture.h"

namespace qd::app {
namespace {

using InvoiceReads = DashMethods;

TEST_F(InvoiceReads, AnInvoiceReadAnswersItsRowAndLiveKotsWithEveryLine) {
  // Both orders go to table 7 and land on one invoice, so its id is kept from the first call only.
  const int64_t inv = Kot(7);
  Kot(7);
  // A deleted KOT is not the order any more; a removed line still is.
  store_.Exec("UPDATE table_kot SET soft_delete = 1 WHERE id = (SELECT MIN(id) FROM table_kot)");
  store_.Exec("UPDATE order_items SET soft_delete = 1");

  // Reading by table and reading by invoice id must give the same answer, so both go through the
  // same checks.
  for (auto [method, args] : {std::pair{"GetInvoiceByTableId", std::string("[7]")},
                              std::pair{"GetInvoiceByInvId", fmt::format("[{}]", inv)}}) {
    SCOPED_TRACE(method);
    Reply r = Call(method, args);
    ASSERT_TRUE(r.Success()) << r.raw;
    EXPECT_EQ(r.Message(), "Successfully Get Invoice");
    EXPECT_FALSE(r.Has("error"));
    const json::Json& d = r.Data();
    // Exactly two keys are allowed: the invoice row and its KOT list.
    EXPECT_EQ(d.size(), 2u) << d;
    EXPECT_EQ(d["invoice_details"]["id"], inv);
    EXPECT_EQ(d["invoice_details"]["table_id"], 7);
    EXPECT_TRUE(d["invoice_details"]["inv_no"].is_null()) << "a NULL column stays null";
    ASSERT_EQ(d["kot_instance"].size(), 1u) << d["kot_instance"];
    const json::Json& kot = d["kot_instance"][0];
    // The id joins invoice, table and a KOT number: invoice 5 would give 5_7_2. The ending 2 shows
    // that the second KOT survived and was not renumbered.
    EXPECT_EQ(kot["kot_instance_id"], fmt::format("{}_7_2", inv));
    ASSERT_EQ(kot["item"].size(), 1u);
    EXPECT_EQ(kot["item"][0]["item_id"], 1);
    EXPECT_EQ(kot["item"][0]["soft_delete"], 1);
  }
}

TEST_F(InvoiceReads, AnInvoiceThatIsNotThereFailsWithTheStoresText) {
  const struct {
    const char* method;
    const char* args;
  } cases[] = {
      {"GetInvoiceByTableId", "[7]"},  // a free table holds no invoice
      {"GetInvoiceByTableId", "[99]"},
      {"GetInvoiceByInvId", "[4242]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + c.args);
    // An unknown table, a free table and an unknown invoice id all give the same failure, carried
    // in a reply the bridge itself accepts.
    Reply r = Call(c.method, c.args);
    ASSERT_TRUE(r.ok) << r.raw;
    EXPECT_FALSE(r.Success());
    EXPECT_EQ(r.Message(), NoRowsText());
    EXPECT_TRUE(r.Has("error"));
    EXPECT_FALSE(r.Has("data"));
  }
}

TEST_F(InvoiceReads, TheInvoiceListFiltersByPaymentAndReceiptChannel) {
  const int64_t unpaid = Billed(7, "INV00001", 0, "[]", models::TablePendingCollection);
  const int64_t paid_cash = Billed(9, "INV00002", 1, R"([{"acc_id": 1, "amt": 110.25}])", models::TableFree);
  // The payment is split over two channels, 10 + 100.25 = 110.25, so this invoice has to turn up
  // under channel 1 as well as channel 3.
  const int64_t paid_card = Billed(12, "INV00003", 1, R"([{"acc_id": 1, "amt": 10}, {"acc_id": 3, "amt": 100.25}])",
                                   models::TableFree);
  Kot(14);  // running: never listed

  // The first argument picks unpaid (0), paid (1) or both (2). The second is a receipt channel,
  // where 0 means no narrowing; channel 8 took no payment, so its list is empty.
  const struct {
    const char* args;
    std::set<int64_t> ids;
  } cases[] = {
      {"[0, 0]", {unpaid}},
      {"[1, 0]", {paid_cash, paid_card}},
      {"[1, 3]", {paid_card}},
      {"[1, 1]", {paid_cash, paid_card}},
      {"[1, 8]", {}},
      {"[2, 0]", {unpaid, paid_cash, paid_card}},
      {"[0, 3]", {unpaid}},  // the channel narrows only the paid list
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    Reply r = Call("GetInvoiceList", c.args);
    ASSERT_TRUE(r.Success()) << r.raw;
    EXPECT_FALSE(r.Has("message"));
    // Ids are gathered into a set because the order of the list is not part of what is expected
    // here.
    std::set<int64_t> ids;
    for (const json::Json& inv : r.Data()["invoices"]) ids.insert(inv["id"].get<int64_t>());
    EXPECT_EQ(ids, c.ids);
  }
  // The invoice's own JSON form: absent amounts as 0, not null.
  Reply all = Call("GetInvoiceList", "[0, 0]");
  // The unpaid filter matches a single invoice, so index 0 is certain to be INV00001.
  const json::Json& first = all.Data()["invoices"][0];
  EXPECT_EQ(first["inv_no"], "INV00001");
  // The number of fields is pinned, so a field added to or dropped from the invoice's JSON form
  // has to be reflected here.
  EXPECT_EQ(first.size(), 53u);
}

TEST_F(InvoiceReads, CustomerDetailsAreWrittenAsGivenAndAnEmptyTextClears) {
  const int64_t inv = Kot(7);
  // Each column starts with an old value, so a replaced, a cleared and a kept column can be told
  // apart afterwards.
  store_.Exec("UPDATE invoice_master SET cust_name = 'Old', cust_mobile = '98', cust_add = 'Road', "
              "no_of_ppl = 4, cust_gst_no = 'G1' WHERE id = ?",
              {inv});
  Reply r = Call("UpdateCustomerDetailsOnly", fmt::format(R"([{}, "Asha", "", "Lane 2", 0, "G2"])", inv));
  EXPECT_TRUE(r.Success()) << r.raw;
  EXPECT_EQ(r.Message(), "Customer details updated successfully");
  EXPECT_FALSE(r.Has("data"));
  EXPECT_FALSE(r.Has("error"));
  models::InvoiceMaster stored = *models::GetInvoiceByID(db(), inv);
  EXPECT_EQ(stored.CustName, "Asha");
  // The fallback text separates a stored empty string from NULL: clearing writes an empty text.
  EXPECT_EQ(stored.CustMobile.value_or("<null>"), "");
  EXPECT_EQ(stored.CustAdd, "Lane 2");
  EXPECT_EQ(stored.NoOfPpl, 4) << "persons 0 keeps the stored number";
  EXPECT_EQ(stored.CustGstNo, "G2");
  // One successful correction sends one table push. The count is still 1 after the failed call
  // below, so a failure tells nobody.
  EXPECT_EQ(pushes_->table.load(), 1);

  Reply missing = Call("UpdateCustomerDetailsOnly", R"([4242, "A", "", "", 2, ""])");
  EXPECT_FALSE(missing.Success());
  EXPECT_EQ(missing.Message(), "invoice with ID 4242 not found");
  EXPECT_TRUE(missing.Has("error"));
  EXPECT_EQ(pushes_->table.load(), 1);
}

TEST_F(InvoiceReads, TheDashboardSummaryOfAnEmptyStoreIsZeroWithNoReceiptList) {
  Reply r = Call("GetDashReports");
  ASSERT_TRUE(r.Success()) << r.raw;
  EXPECT_EQ(r.Message(), "SuccessFully Fetch Invoice Summary");
  // The bytes as the page gets them: the record's fields in their order.
  EXPECT_EQ(r.raw,
            R"({"id":1,"ok":true,"result":{"success":true,"data":{"rcpt":null,"summary":{"TotalInvoices":0,)"
            R"("TotalSalesAmount":0,"TotalPendingAmount":0,"TotalCollectedAmount":0}},)"
            R"("message":"SuccessFully Fetch Invoice Summary"}})");
}

TEST_F(InvoiceReads, TheDashboardSummaryTotalsBilledInvoicesAndTheirChannels) {
  ValueMap channels = controllers::kottest::JsonValue(
                          R"({"rcpt_channels": [{"id": 1, "is_show": 1, "rcpt_ch": "Cash"},
                                                {"id": 3, "is_show": 1, "rcpt_ch": "Card"}]})")
                          .as_map();
  // The channels are stored first because the summary is expected to report amounts under their
  // names, while the payments carry only ids.
  ASSERT_TRUE(models::StoreRcptChannelsInDatabase(db(), &channels).ok());
  Billed(7, "INV00001", 0, "[]", models::TablePendingCollection);
  Billed(9, "INV00002", 1, R"([{"acc_id": 1, "amt": 10}, {"acc_id": 3, "amt": 100.25}])", models::TableFree);

  Reply r = Call("GetDashReports");
  ASSERT_TRUE(r.Success()) << r.raw;
  const json::Json& s = r.Data()["summary"];
  EXPECT_EQ(s["TotalInvoices"], 2);
  // Each invoice comes to 110.25, so two make 220.5. The paid one was collected as 10 + 100.25 and
  // the unpaid one is pending, which puts 110.25 on each side.
  EXPECT_DOUBLE_EQ(s["TotalSalesAmount"].get<double>(), 220.5);
  EXPECT_DOUBLE_EQ(s["TotalCollectedAmount"].get<double>(), 110.25);
  EXPECT_DOUBLE_EQ(s["TotalPendingAmount"].get<double>(), 110.25);
  std::map<std::string, double> by_name;
  // Keyed by name, so the order of the channels does not matter. A channel missing from the reply
  // would read as 0 below and fail the comparison.
  for (const json::Json& c : r.Data()["rcpt"]) by_name[c["name"].get<std::string>()] = c["amount"].get<double>();
  EXPECT_DOUBLE_EQ(by_name["Cash"], 10);
  EXPECT_DOUBLE_EQ(by_name["Card"], 100.25);
}

}  // namespace
}  // namespace qd::app
