/*
 * Stores invoices in a test store and checks how they are read back: one by id, a filtered list,
 * the id for a number, and the JSON and map forms of a record. AddInvoice supplies a readable
 * invoice, and a test overrides the columns it is about. NULL in a nullable column comes through
 * as an absent value, while NULL in a plain column such as tab_label or inv_by fails the read,
 * with short_name as an exception.
 */
#include "backend/database/models/invoice.h"

#include <algorithm>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/database/record_map.h"
#include "tests/support/collect.h"
#include "tests/support/store.h"

namespace qd::models {
namespace {

using ::testing::HasSubstr;

// Inserts an invoice whose plain columns hold ordinary values and whose
// nullable columns are NULL, with `set` overriding any column.
int64_t AddInvoice(test::TestStore& store, const ValueMap& set = {}) {
  ValueMap cols{{"inv_flag", 0},      {"inv_tmpl_id", 1},  {"invoicing", 1},       {"inv_id", 0},
                {"last_instance", "1_7_1"}, {"table_id", 7}, {"tab_label", "T7"}, {"inv_date", "2025-03-07 18:05:09"},
                {"user_id", 3},       {"no_of_ppl", 2},    {"inv_ncv", 0},         {"inv_status", 0},
                {"pymt_status", 0},   {"updated", 0},      {"inv_type", 1},        {"order_closed", 0},
                {"inv_by_id", 3},     {"short_name", "AB"}, {"inv_by", "AB"},      {"created_by", 3},
                {"created_at", "2025-03-07 18:05:09"}, {"soft_delete", 0}};
  // An override replaces a default or adds a column not listed above; Value() makes the column
  // NULL.
  for (const auto& [k, v] : set) cols[k] = v;
  std::string names, marks;
  database::Args args;
  for (const auto& [k, v] : cols) {
    // Name, placeholder and value are added in the same pass, so their positions agree whatever
    // order the map has. Column names go into the SQL text and must be real ones; the values are
    // bound.
    names += (names.empty() ? "" : ", ") + k;
    marks += marks.empty() ? "?" : ", ?";
    args.push_back(v);
  }
  auto r = store.db().Exec("INSERT INTO invoice_master (" + names + ") VALUES (" + marks + ")", args);
  if (!r.ok()) throw std::runtime_error(r.error().Text());
  return r->LastInsertId;
}

TEST(InvoiceJson, NullableFieldsFirstAndAbsentValuesAsZeroOrEmpty) {
  test::TestStore store;
  int64_t id = AddInvoice(store, {{"short_name", Value()}});
  auto inv = GetInvoiceByID(store.db(), id);
  ASSERT_TRUE(inv.ok()) << inv.error().Text();
  // A NULL short name is read as two dashes, where a NULL tab_label would make the read fail.
  EXPECT_EQ(inv->ShortName, "--");
  EXPECT_EQ(json::Dump(ToJson(*inv)),
            R"({"inv_sr_no":0,"inv_no":"","oms_date":"","oms_date_id":0,"cust_name":"","cust_add":"",)"
            R"("cust_mobile":"","cust_gst_no":"","inv_disc_code_id":0,"inv_disc_type":0,"discount_percentage":0,)"
            R"("promo_meta":"","inv_disc":0,"inv_amt_bf_tax":0,"inv_tax":"","inv_tax_amt":0,"item_total_amt":0,)"
            R"("inv_total_amt":0,"round_off":0,"receipt":"","rcpt_amt":0,"cust_cat_id":0,"order_closed_by":0,)"
            R"("pymt_rcvd_by_id":0,"pymt_rcvd_by":"","updated_by":0,"updated_at":"","soft_delete_at":"",)"
            R"("soft_delete_by":0,"id":1,"inv_flag":0,"inv_tmpl_id":1,"invoicing":1,"inv_id":0,)"
            R"("last_instance":"1_7_1","table_id":7,"tab_label":"T7","inv_date":"2025-03-07 18:05:09","user_id":3,)"
            R"("no_of_ppl":2,"inv_ncv":0,"inv_status":0,"pymt_status":0,"updated":0,"inv_type":1,"order_closed":0,)"
            R"("inv_by_id":3,"short_name":"--","inv_by":"AB","pre_order_id":"","created_by":3,)"
            R"("created_at":"2025-03-07 18:05:09","soft_delete":0})");
  EXPECT_EQ(ToJson(*inv).size(), 53u);
  // The same form whichever way it is written: as the record's text (how a
  // long list is written), or as the generic encoder's value.
  EXPECT_EQ(record::ToJsonText(*inv), json::Dump(ToJson(*inv)));
  EXPECT_EQ(json::Dump(record::ToJson(*inv)), json::Dump(ToJson(*inv)));

  // The map form for the pages keeps the nulls.
  auto m = database::StructToMap(*inv);
  ASSERT_TRUE(m.ok());
  // The JSON form above writes an absent promo_meta as an empty string; the map keeps it nil, with
  // the same 53 fields.
  EXPECT_EQ(m->size(), 53u);
  EXPECT_TRUE((*m)["promo_meta"].is_nil());
  EXPECT_TRUE((*m)["pre_order_id"].is_nil());
}

TEST(InvoiceJson, StoredValuesAndJsonTextsAreWrittenAsText) {
  test::TestStore store;
  const std::string promo = R"({"id":4,"promo_name":"Happy Hour","promo_code":"HH","disc_mode":2,"disc_value":10,)"
                            R"("max_disc_amt":0,"min_bill_amt":0})";
  int64_t id = AddInvoice(store, {{"promo_meta", promo},
                                  {"pre_order_id", R"(["77",78])"},
                                  {"discount_percentage", 12.5},
                                  {"inv_total_amt", 450.0},
                                  {"inv_sr_no", 41},
                                  {"cust_name", ""},
                                  {"soft_delete_at", "2025-03-07 18:05:09"}});
  auto inv = GetInvoiceByID(store.db(), id);
  ASSERT_TRUE(inv.ok()) << inv.error().Text();
  json::OrderedJson j = ToJson(*inv);
  // The stored JSON stays a string inside the record's JSON; it is not unfolded into an object or
  // array.
  EXPECT_EQ(j["promo_meta"], promo);
  EXPECT_EQ(j["pre_order_id"], R"(["77",78])");
  EXPECT_EQ(j["cust_name"], "");
  EXPECT_EQ(j["inv_sr_no"], 41);
  // Rewritten with T and Z, whereas inv_date keeps its stored text with a space in the previous
  // test.
  EXPECT_EQ(j["soft_delete_at"], "2025-03-07T18:05:09Z");  // a DATETIME column
  std::string text = json::Dump(j);
  // A fraction is kept, and a whole double such as 450.0 is written without a decimal point.
  EXPECT_THAT(text, HasSubstr(R"("discount_percentage":12.5,)"));
  EXPECT_THAT(text, HasSubstr(R"("inv_total_amt":450,)"));

  // Encoding through the generic record writer, alone or in a list, finds the
  // same form.
  EXPECT_EQ(record::ToJsonText(*inv), text);
  EXPECT_EQ(json::Dump(record::EncodeJson(std::vector<InvoiceMaster>{*inv})), "[" + text + "]");
}

TEST(GetInvoiceByID, MissingRowNullPlainColumnAndTransactionView) {
  test::TestStore store;
  auto none = GetInvoiceByID(store.db(), 99);
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(IsNoRows(none.error()));

  int64_t bad = AddInvoice(store, {{"tab_label", Value()}});
  auto null_plain = GetInvoiceByID(store.db(), bad);
  ASSERT_FALSE(null_plain.ok());
  EXPECT_THAT(null_plain.error().Text(), HasSubstr("\"tab_label\": converting NULL to string is unsupported"));

  // Immediate takes SQLite's write lock at once. The insert below stays uncommitted, so it is
  // visible through the transaction and not through the store: the reader sees what the executor
  // it is given sees.
  auto tx = store.db().Begin(database::TxMode::Immediate);
  ASSERT_TRUE(tx.ok());
  auto ins = (*tx)->Exec(
      "INSERT INTO invoice_master (id, inv_flag, inv_tmpl_id, invoicing, inv_id, last_instance, table_id, tab_label, "
      "inv_date, user_id, no_of_ppl, inv_ncv, inv_status, pymt_status, updated, inv_type, order_closed, inv_by_id, "
      "short_name, inv_by, created_by, created_at, soft_delete) "
      "VALUES (50, 0, 1, 2, 50, '50_4_1', 4, 'T4', 'd', 1, 1, 0, 0, 0, 0, 1, 0, 1, 'X', 'X', 1, 'd', 0)");
  ASSERT_TRUE(ins.ok()) << ins.error().Text();
  auto inside = GetInvoiceByID(**tx, 50);
  ASSERT_TRUE(inside.ok()) << inside.error().Text();
  EXPECT_EQ(inside->Invoicing, 2);
  EXPECT_TRUE(IsNoRows(GetInvoiceByID(store.db(), 50).error()));
}

TEST(ListedInvoices, FiltersByPaymentAndReceiptChannel) {
  test::TestStore store;
  auto add = [&](int64_t status, int64_t paid, Value receipt, int64_t flag = 9) {
    return AddInvoice(store, {{"inv_status", status}, {"inv_flag", flag}, {"pymt_status", paid}, {"receipt", receipt}});
  };
  // Has status 0, so it appears in no expected set below.
  const int64_t running = add(0, 0, Value(), 0);
  const int64_t unpaid = add(9, 0, Value());
  const int64_t unpaid_ch3 = add(9, 0, R"([{"acc_id":3,"amt":10}])");
  const int64_t paid_1_and_3 = add(9, 1, R"([{"acc_id":1,"amt":100},{"acc_id":3,"amt":50}])");
  // The receipts from here on include NULL, an empty text, broken JSON, the JSON word null and an
  // acc_id stored as text. The broken JSON and the text acc_id fail to decode; the other three
  // simply name no channel.
  const int64_t paid_null = add(9, 1, Value());
  const int64_t paid_empty = add(9, 1, "");
  const int64_t paid_garbage = add(9, 1, "not json");
  const int64_t paid_null_text = add(9, 1, "null");
  const int64_t paid_1 = add(9, 1, R"([{"acc_id":1,"amt":150}])");
  const int64_t paid_text_id = add(9, 1, R"([{"acc_id":"3","amt":1}])");
  // Flag 0 with status 9 is still listed: the status decides, not the flag.
  const int64_t paid_ch3_flag0 = add(9, 1, R"([{"acc_id":3,"amt":5}])", 0);
  (void)running;

  const std::set<int64_t> all_paid{paid_1_and_3, paid_null, paid_empty, paid_garbage,
                                   paid_null_text, paid_1, paid_text_id, paid_ch3_flag0};
  std::set<int64_t> all_billed = all_paid;
  all_billed.insert({unpaid, unpaid_ch3});

  // Filter 0 lists the unpaid and 1 the paid; 2 and -1 list both. The channel counts with filter 1
  // when above 0: 3 then picks receipts with an entry for acc_id 3. Filter 0 with channel 3 still
  // returns an invoice that has no receipt. printed is 2 where receipts are decoded, for the
  // broken JSON and the text acc_id.
  struct Case {
    int64_t filter, channel;
    std::set<int64_t> want;
    int printed;  // receipts that failed to decode
  } cases[] = {
      {0, 3, {unpaid, unpaid_ch3}, 0},
      {1, 0, all_paid, 0},
      {1, -1, all_paid, 0},
      {1, 3, {paid_1_and_3, paid_ch3_flag0}, 2},
      {1, 1, {paid_1_and_3, paid_1}, 2},
      {2, 3, all_billed, 0},
      {-1, 0, all_billed, 0},
  };
  for (const Case& c : cases) {
    // Decoding errors go to standard output, so the output is captured for each case and fetched
    // before any check can leave the loop.
    testing::internal::CaptureStdout();
    auto list = test::Collect<InvoiceMaster>([&](const auto& each) { return GetInvoiceList(store.db(), c.filter, c.channel, each); });
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(list.ok()) << list.error().Text();
    std::set<int64_t> got;
    for (const auto& inv : *list) got.insert(inv.Id);
    EXPECT_EQ(got, c.want) << "filter " << c.filter << " channel " << c.channel;
    size_t printed = 0;
    // find moves p to the next hit and ++p steps past its start, so the same message is not
    // counted twice.
    for (size_t p = 0; (p = out.find("Error unmarshalling receipt JSON: ", p)) != std::string::npos; ++p) ++printed;
    EXPECT_EQ(printed, static_cast<size_t>(c.printed)) << out;
  }
}

TEST(ListedInvoices, ARowThatCannotBeReadFailsTheCall) {
  test::TestStore store;
  AddInvoice(store, {{"inv_status", 9}});
  // One unreadable row fails the whole list, unlike an undecodable receipt, which is reported and
  // passed over.
  AddInvoice(store, {{"inv_status", 9}, {"inv_by", Value()}});
  auto list = test::Collect<InvoiceMaster>([&](const auto& each) { return GetInvoiceList(store.db(), 2, 0, each); });
  ASSERT_FALSE(list.ok());
  EXPECT_THAT(list.error().Text(), HasSubstr("\"inv_by\": converting NULL to string is unsupported"));
}

TEST(GetInvoiceIDByInvNo, ExactMatchOnly) {
  test::TestStore store;
  // This invoice has a NULL number; the lookup of an empty string below must not find it.
  AddInvoice(store);
  int64_t id = AddInvoice(store, {{"inv_no", "INV-0042"}});
  auto found = GetInvoiceIDByInvNo(store.db(), "INV-0042");
  ASSERT_TRUE(found.ok()) << found.error().Text();
  EXPECT_EQ(*found, id);
  // A difference in case, a missing last digit and a trailing space each count as no match.
  for (const char* other : {"inv-0042", "INV-004", "INV-0042 ", ""}) {
    auto none = GetInvoiceIDByInvNo(store.db(), other);
    ASSERT_FALSE(none.ok()) << other;
    EXPECT_TRUE(IsNoRows(none.error())) << other;
  }
}

}  // namespace
}  // namespace qd::models
