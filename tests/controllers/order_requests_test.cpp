/*
 * Pins down how the JSON of KOT, quick invoice and bill requests becomes request structs. Each
 * test hands a body to one or more of the decoders and compares the fields, or the exact error
 * text. Absent and null values read as zero or empty, while a value of the wrong kind fails the
 * whole request. The discount type and promotion code are the exception among the whole numbers,
 * as they accept a fraction and drop it.
 */
#include "backend/controllers/order_requests.h"

#include <string>

#include <gtest/gtest.h>

namespace qd::controllers {
namespace {

TEST(OrderRequests, DiscountTypeAndPromotionAreTruncatedTowardZero) {
  struct Case {
    const char* type;
    const char* code;
    int64_t want_type;
    int64_t want_code;
  };
  // The fraction is dropped, neither rounded nor floored: 2.9 gives 2, and -2.7 gives -2 where a
  // floor would give -3. Null counts as 0.
  const Case cases[] = {
      {"2.9", "17.5", 2, 17}, {"-0.5", "-0.5", 0, 0}, {"1", "3", 1, 3}, {"-2.7", "0", -2, 0}, {"null", "null", 0, 0},
  };
  for (const Case& c : cases) {
    // The values go in without quotes, so 2.9 arrives as a JSON number and null as a JSON null.
    const std::string body = std::string(R"({"order_details": {"table_id": 7, "disc_type": )") + c.type +
                             R"(, "disc_code_id": )" + c.code + "}}";
    auto bill = DecodeGenerateInvoiceRequestText(std::string_view(body));
    ASSERT_TRUE(bill.ok()) << body << ": " << bill.error().Text();
    EXPECT_EQ(bill->OrderDetails.DiscType.Value, c.want_type) << body;
    EXPECT_EQ(bill->OrderDetails.DiscCodeID.Value, c.want_code) << body;
    // The quick invoice has a decoder of its own and must cut the same body in the same way.
    auto quick = DecodeSubmitInvoiceRequestText(std::string_view(body));
    ASSERT_TRUE(quick.ok()) << body;
    EXPECT_EQ(quick->OrderDetails.DiscType.Value, c.want_type) << body;
    EXPECT_EQ(quick->OrderDetails.DiscCodeID.Value, c.want_code) << body;
  }
}

TEST(OrderRequests, ReceivedAmountIsTakenAsSentBesideThePaymentLines) {
  auto r = DecodeGenerateInvoiceRequestText(std::string_view(R"({
      "order_details": {"inv_id": 41, "table_id": 7, "disc_val": 12.5, "inv_ncv": 0, "total_rcpt_amount": 300},
      "rcpt_data": [{"acc_id": 1, "amt": 100.5}, {"acc_id": 4, "amt": 150}]})"));
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r->OrderDetails.InvId, 41);
  EXPECT_EQ(r->OrderDetails.TableID, 7);
  EXPECT_DOUBLE_EQ(r->OrderDetails.Discount, 12.5);
  // The payment lines add up to 100.5 + 150 = 250.5, yet 300 stands: decoding does not recompute
  // or check the total against them.
  EXPECT_DOUBLE_EQ(r->OrderDetails.TotalRcptAmount, 300);
  ASSERT_EQ(r->RcptData.size(), 2u);
  EXPECT_EQ(r->RcptData[0].AccId, 1);
  EXPECT_DOUBLE_EQ(r->RcptData[0].Amt, 100.5);
  EXPECT_EQ(r->RcptData[1].AccId, 4);
  EXPECT_DOUBLE_EQ(r->RcptData[1].Amt, 150);
}

TEST(OrderRequests, AKotRequestCarriesItsLinesAndTextsAsSent) {
  auto r = DecodeSubmitKotRequestText(std::string_view(R"({
      "order_details": {"order_id": 5, "table_id": 9, "tab_type": 1, "pre_order_id": "[12, 15]"},
      "cust_details": {"cust_name": "Asha", "cust_mobile": "-", "cust_address": "MG Road", "no_of_persons": 4,
                       "cust_gst_no": "29AB"},
      "kot": [{"item_id": 1, "item_name": "Dal", "item_price": 105, "item_qty": 2, "kit_cat": 3, "kot_ncv": 0,
               "sp_inst": "[\"less oil\"]", "variant_id": 6, "variant_json": "{\"id\":6}",
               "addons_json": "[{\"price\":\"10\"}]"},
              {"item_id": 3, "item_name": "Water", "item_price": 20.5, "item_qty": 1, "kot_ncv": 2}]})"));
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r->OrderDetails.OrderID, 5);
  EXPECT_EQ(r->OrderDetails.TableID, 9);
  EXPECT_EQ(r->OrderDetails.PreOrderId, "[12, 15]") << "stored as received, never parsed";
  EXPECT_EQ(r->CustDetails.Name, "Asha");
  EXPECT_EQ(r->CustDetails.Mobile, "-");
  EXPECT_EQ(r->CustDetails.Address, "MG Road");
  EXPECT_EQ(r->CustDetails.NumPersons, 4);
  EXPECT_EQ(r->CustDetails.GstNo, "29AB");
  ASSERT_EQ(r->KotItems.size(), 2u);
  const models::OrderItem& dal = r->KotItems[0];
  EXPECT_EQ(dal.ItemId, 1);
  EXPECT_EQ(dal.ItemName, "Dal");
  EXPECT_EQ(dal.ItemQty, 2);
  EXPECT_EQ(dal.KitCat, 3);
  // This text, like the variant and addons below, is a string that itself holds JSON. One level of
  // escaping is removed and the inner JSON is kept as text.
  EXPECT_EQ(dal.SpInst, "[\"less oil\"]");
  EXPECT_EQ(dal.VariantID, 6);
  EXPECT_EQ(dal.VariantJsonStr, "{\"id\":6}");
  EXPECT_EQ(dal.AddonsData, "[{\"price\":\"10\"}]");
  // A price may have a fraction, unlike item_qty, where 1.5 is refused.
  EXPECT_DOUBLE_EQ(r->KotItems[1].ItemPrice, 20.5);
  EXPECT_EQ(r->KotItems[1].KotNcv, 2);
}

TEST(OrderRequests, MissingNullAndUnknownKeysLeaveZeroes) {
  // Values are left out in four ways: no keys, null sections, a null field beside a key such as
  // "extra", and a document that is null as a whole.
  const char* bodies[] = {
      R"({})",
      R"({"order_details": null, "cust_details": null, "kot": null, "rcpt_data": null})",
      R"({"order_details": {"tab_type": 1, "inv_tmpl_id": 4, "order_id": null}, "extra": [1, 2]})",
      "null",
  };
  for (const char* body : bodies) {
    auto r = DecodeSubmitInvoiceRequestText(std::string_view(body));
    ASSERT_TRUE(r.ok()) << body << ": " << r.error().Text();
    EXPECT_EQ(r->OrderDetails.OrderID, 0) << body;
    EXPECT_EQ(r->OrderDetails.TableID, 0) << body;
    EXPECT_EQ(r->OrderDetails.PreOrderId, "") << body;
    EXPECT_EQ(r->CustDetails.Name, "") << body;
    EXPECT_EQ(r->CustDetails.NumPersons, 0) << body;
    EXPECT_TRUE(r->KotItems.empty()) << body;
    EXPECT_TRUE(r->RcptData.empty()) << body;
  }
}

TEST(OrderRequests, KeysMatchWithoutRegardToCase) {
  auto r = DecodeSubmitKotRequestText(std::string_view(R"({"Order_Details": {"TABLE_ID": 12}})"));
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r->OrderDetails.TableID, 12);
}

TEST(OrderRequests, ValuesOfTheWrongKindFailTheRequest) {
  struct Case {
    const char* body;
    const char* error;
  };
  // The whole message is compared. It names the struct, the key and the wanted type, and for a
  // fraction also the number sent; when the body itself is of the wrong kind, there is no field to
  // name.
  const Case cases[] = {
      {R"({"order_details": {"table_id": "7"}})",
       "json: cannot unmarshal string into field SubmitKotOrderDetails.table_id of type int"},
      {R"({"order_details": {"table_id": 7.5}})",
       "json: cannot unmarshal number 7.5 into field SubmitKotOrderDetails.table_id of type int"},
      {R"({"kot": [{"item_qty": 1.5}]})",
       "json: cannot unmarshal number 1.5 into field OrderItem.item_qty of type int"},
      {R"({"kot": {"item_id": 1}})",
       "json: cannot unmarshal object into field SubmitKotRequest.kot of type []OrderItem"},
      {R"({"cust_details": {"no_of_persons": "4"}})",
       "json: cannot unmarshal string into field CustomerDetails.no_of_persons of type int"},
      {R"([1])", "json: cannot unmarshal array into value of type SubmitKotRequest"},
  };
  for (const Case& c : cases) {
    auto r = DecodeSubmitKotRequestText(std::string_view(c.body));
    ASSERT_FALSE(r.ok()) << c.body;
    EXPECT_EQ(r.error().Text(), c.error) << c.body;
  }
  // Here the message asks for a float64 and names no field, unlike those above, because the
  // discount type is read as a floating number before it is cut.
  auto bill = DecodeGenerateInvoiceRequestText(std::string_view(R"({"order_details": {"disc_type": "2"}})"));
  ASSERT_FALSE(bill.ok());
  EXPECT_EQ(bill.error().Text(), "json: cannot unmarshal string into value of type float64");
  // 1e30 is far above the largest 64-bit integer, about 9.2e18, so cutting off the fraction cannot
  // make it fit.
  auto huge = DecodeGenerateInvoiceRequestText(std::string_view(R"({"order_details": {"disc_code_id": 1e30}})"));
  ASSERT_FALSE(huge.ok()) << "a number beyond the integer range is refused, not wrapped";
  EXPECT_FALSE(DecodeGenerateInvoiceRequestText(std::string_view("{\"order_details\": ")).ok()) << "not JSON";
}

TEST(OrderRequests, ParsedDocumentsDecodeAsTheirTextDoes) {
  // Uses the fraction again, so that the parsed route is seen to cut 2.2 to 2 as the text route
  // does.
  auto doc = json::Parse(R"({"order_details": {"table_id": 14, "disc_type": 2.2}, "rcpt_data": [{"acc_id": 2}]})");
  ASSERT_TRUE(doc.ok());
  auto r = DecodeGenerateInvoiceRequest(*doc);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r->OrderDetails.TableID, 14);
  EXPECT_EQ(r->OrderDetails.DiscType.Value, 2);
  ASSERT_EQ(r->RcptData.size(), 1u);
  // The payment line was sent without an amount and still counts as a line, with 0.
  EXPECT_DOUBLE_EQ(r->RcptData[0].Amt, 0);
}

}  // namespace
}  // namespace qd::controllers
