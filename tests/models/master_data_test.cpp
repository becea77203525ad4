/*
 * Checks the read functions for promotions, price templates, payment channels, POS devices and the
 * restaurant profile. Each test writes rows with plain SQL into the fixture's store, calls a
 * reader on its database and compares rows or JSON text. List readers return rows in a fixed
 * order, while the single-row readers must also tell a missing row or an unreadable column apart
 * from a result. Promotions depend on the date, so most of their tests pass a fixed day.
 */
#include "backend/database/models/master_data.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "backend/core/json.h"
#include "backend/core/time.h"
#include "tests/support/store.h"

namespace qd::models {
namespace {

using namespace std::chrono_literals;

// A Wednesday: weekday 3.
constexpr std::chrono::year_month_day kToday{std::chrono::year{2025}, std::chrono::March, std::chrono::day{5}};

// GoogleTest builds a new fixture object for each test, so rows added or tables dropped in one
// test don't reach another.
class MasterDataTest : public ::testing::Test {
 protected:
  // Dates and excluded days are Value rather than strings so that a case can store NULL with
  // Value() as well as an empty text with Value(""). The remaining columns are constants that the
  // JSON check further down relies on.
  void AddPromo(int id, int status, Value valid_from, Value valid_to, Value excl_days, int promo_type = 1) {
    store_.Exec(
        "INSERT INTO disc_promo_master (id, promo_name, promo_code, disc_mode, disc_value, max_disc_amt, "
        "min_bill_amt, valid_from, valid_to, excl_days, promo_type, short_desc, tnc, promo_img, is_link, status) "
        "VALUES (?, 'P', 'CODE', 1, 10, 100, 0, ?, ?, ?, ?, 'short', 'tnc', 'img', 0, ?)",
        {Value(id), valid_from, valid_to, excl_days, Value(promo_type), Value(status)});
  }
  // Keeps the order of the rows, so callers can check sorting as well as content.
  std::vector<int64_t> Ids(const ValueList& rows) {
    std::vector<int64_t> ids;
    for (const auto& r : rows) ids.push_back(r["id"].as_int());
    return ids;
  }
  test::TestStore store_;
};

TEST_F(MasterDataTest, PromotionsUsableToday) {
  // An excluded day must equal a whole entry between commas: on weekday 3, "1,3,5" hides the
  // promotion, but "13" doesn't, nor does "1, 3", whose second entry starts with a blank. A list
  // naming seven days hides nothing: "0,1,2,3,4,5,6" stays listed, while the six entries
  // "0,1,2,3,4,5" hide it.
  struct Case {
    const char* name;
    int status;
    // Both ends are inclusive and compared by day, so a start of 23:59:59 today already counts. A
    // missing end, NULL or empty, means no end; a missing start hides the promotion. Text that
    // isn't a written date hides it too, even "now" or "2460000", which SQLite's own date
    // functions would accept, the latter as a day in February 2023.
    Value valid_from, valid_to, excl_days;
    bool listed;
  } cases[] = {
      {"from today, no end", 1, Value("2025-03-05"), Value(""), Value(), true},
      {"inactive", 0, Value("2025-03-05"), Value(""), Value(), false},
      {"from tomorrow", 1, Value("2025-03-06"), Value(""), Value(), false},
      {"from today with a time", 1, Value("2025-03-05 23:59:59"), Value(), Value(), true},
      {"from today, T form", 1, Value("2025-03-05T10:00"), Value(), Value(), true},
      {"no start", 1, Value(), Value(), Value(), false},
      {"start not a date", 1, Value("soon"), Value(), Value(), false},
      {"start is a word the store reads as a date", 1, Value("now"), Value(), Value(), false},
      {"start is a day number", 1, Value("2460000"), Value(), Value(), false},
      {"ended yesterday", 1, Value("2025-01-01"), Value("2025-03-04"), Value(), false},
      {"ends today", 1, Value("2025-01-01"), Value("2025-03-05 00:00:00"), Value(), true},
      {"ends next year", 1, Value("2025-01-01"), Value("2026-01-01"), Value(""), true},
      {"end not a date", 1, Value("2025-01-01"), Value("later"), Value(), false},
      {"today excluded", 1, Value("2025-01-01"), Value(), Value("3"), false},
      {"today excluded in a list", 1, Value("2025-01-01"), Value(), Value("1,3,5"), false},
      {"other days excluded", 1, Value("2025-01-01"), Value(), Value("2,4"), true},
      {"13 is not 3", 1, Value("2025-01-01"), Value(), Value("13"), true},
      {"a blank breaks the match", 1, Value("2025-01-01"), Value(), Value("1, 3"), true},
      {"every day listed", 1, Value("2025-01-01"), Value(), Value("0,1,2,3,4,5,6"), true},
      {"six entries naming today", 1, Value("2025-01-01"), Value(), Value("0,1,2,3,4,5"), false},
      {"six commas, blanks and all", 1, Value("2025-01-01"), Value(), Value("1, 3, 4, 5, 6, 0, 2"), true},
  };
  // Ids count up from 1 in case order, so the case at index i has id i + 1. The loop below uses
  // this to find its row.
  int id = 1;
  for (const auto& c : cases) AddPromo(id++, c.status, c.valid_from, c.valid_to, c.excl_days);
  // One query covers all cases, so a promotion that is wrongly listed or dropped shows up under
  // its own case name.
  auto promos = GetActiveCouponsJSON(store_.db(), kToday);
  ASSERT_TRUE(promos.ok()) << promos.error().Text();
  std::vector<int64_t> got = Ids(*promos);
  for (size_t i = 0; i < std::size(cases); ++i) {
    bool listed = std::find(got.begin(), got.end(), static_cast<int64_t>(i + 1)) != got.end();
    EXPECT_EQ(listed, cases[i].listed) << cases[i].name;
  }
}

TEST_F(MasterDataTest, PromotionsComeByTypeWithAllColumns) {
  AddPromo(1, 1, Value("2025-01-01"), Value(), Value(), 3);
  AddPromo(2, 1, Value("2025-01-01"), Value(), Value(), 1);
  AddPromo(3, 1, Value("2025-01-01"), Value(), Value(), 2);
  auto promos = GetActiveCouponsJSON(store_.db(), kToday);
  ASSERT_TRUE(promos.ok());
  // The types are 3, 1 and 2 for ids 1, 2 and 3, so sorting by type gives 2, 3, 1, which neither
  // id nor insertion order would.
  EXPECT_EQ(Ids(*promos), (std::vector<int64_t>{2, 3, 1}));
  EXPECT_EQ(json::Dump((*promos)[0]),
            R"({"disc_mode":1,"disc_value":10,"excl_days":null,"id":2,"is_link":0,"max_disc_amt":100,)"
            R"("min_bill_amt":0,"promo_code":"CODE","promo_img":"img","promo_name":"P","promo_type":1,)"
            R"("short_desc":"short","status":1,"tnc":"tnc","valid_from":"2025-01-01","valid_to":null})");
}

TEST_F(MasterDataTest, PromotionsOfTheComputersToday) {
  AddPromo(1, 1, Value(LocalDateText()), Value(LocalDateText()), Value());
  // The first ten characters are the date without the time. This promotion starts tomorrow and
  // must stay out, while the first one, starting and ending today, is listed.
  AddPromo(2, 1, Value(LocalText(std::chrono::system_clock::now() + 24h).substr(0, 10)), Value(), Value());
  auto promos = GetActiveCouponsJSON(store_.db());
  ASSERT_TRUE(promos.ok());
  EXPECT_EQ(Ids(*promos), (std::vector<int64_t>{1}));
}

TEST_F(MasterDataTest, PromotionQueryFailure) {
  // Dropping the table is a simple way to make the query fail; SQLite's message must follow the
  // function's own prefix.
  store_.Exec("DROP TABLE disc_promo_master");
  auto promos = GetActiveCouponsJSON(store_.db(), kToday);
  ASSERT_FALSE(promos.ok());
  EXPECT_EQ(promos.error().Text(), "failed to query disc_promo_master table: no such table: disc_promo_master");
}

TEST_F(MasterDataTest, PriceTemplatesAndPaymentChannelsInIdOrder) {
  // An empty table is a success with an empty list, which dumps as [] and not as null.
  auto empty = GetPriceTemplatesJSON(store_.db());
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(json::Dump(Value(*empty)), "[]");

  store_.Exec("INSERT INTO price_templates (id, pt_name) VALUES (9, 'Delivery'), (2, 'Dine in'), (5, 'Takeaway')");
  auto templates = GetPriceTemplatesJSON(store_.db());
  ASSERT_TRUE(templates.ok());
  EXPECT_EQ(json::Dump(Value(*templates)),
            R"([{"id":2,"pt_name":"Dine in"},{"id":5,"pt_name":"Takeaway"},{"id":9,"pt_name":"Delivery"}])");

  // Rows go in out of order, as 3, 1, 2, and must come back sorted by id. The channel with is_show
  // 0 is returned as well, so hiding it is left to the caller.
  store_.Exec("INSERT INTO rcpt_channels (id, is_show, rcpt_ch) VALUES (3, 1, 'Card'), (1, 1, 'Cash'), (2, 0, 'UPI')");
  auto channels = GetRcptChannelsJSON(store_.db());
  ASSERT_TRUE(channels.ok());
  EXPECT_EQ(json::Dump(Value(*channels)),
            R"([{"id":1,"is_show":1,"rcpt_ch":"Cash"},{"id":2,"is_show":0,"rcpt_ch":"UPI"},)"
            R"({"id":3,"is_show":1,"rcpt_ch":"Card"}])");

  store_.Exec("DROP TABLE rcpt_channels");
  EXPECT_FALSE(GetRcptChannelsJSON(store_.db()).ok());
}

TEST_F(MasterDataTest, PosDeviceById) {
  store_.Exec("INSERT INTO pos_devices (def_inv_tmpl_id, en, id, pos_device_id, pos_name) "
              "VALUES (4, 1, 3, 'dev-3', 'Counter 1'), (5, 1, 6, NULL, 'Counter 2')");
  auto device = GetPosDevicesById(store_.db(), 3);
  ASSERT_TRUE(device.ok()) << device.error().Text();
  EXPECT_EQ(record::ToJsonText(*device),
            R"({"def_inv_tmpl_id":4,"en":1,"id":3,"pos_device_id":"dev-3","pos_name":"Counter 1"})");

  auto missing = GetPosDevicesById(store_.db(), 7);
  ASSERT_FALSE(missing.ok());
  // A missing device is an error that callers can recognise with IsNoRows, unlike other failures.
  EXPECT_TRUE(IsNoRows(missing.error()));

  auto null_column = GetPosDevicesById(store_.db(), 6);
  ASSERT_FALSE(null_column.ok());
  // The index counts from 0 in the order def_inv_tmpl_id, en, id, pos_device_id, so 3 is the
  // fourth column. Reordering the selected columns would change this text.
  EXPECT_EQ(null_column.error().Text(),
            "sql: Scan error on column index 3, name \"pos_device_id\": converting NULL to string is unsupported");
}

TEST_F(MasterDataTest, PosDeviceReadRunsOutsideTheCallersTransaction) {
  store_.Exec("INSERT INTO pos_devices (def_inv_tmpl_id, en, id, pos_device_id, pos_name) VALUES (4, 1, 3, 'd', 'n')");
  // The update to 8 is still uncommitted when the device is read through the pool instead of tx,
  // so the reader sees 4. Code that has changed a device inside a transaction can't use this
  // function to read its own change. The final check also shows that the read doesn't block or
  // fail while the write transaction is open.
  Status s = database::WithTx(store_.db(), database::TxMode::Immediate, [&](database::Tx& tx) -> Status {
    if (auto r = tx.Exec("UPDATE pos_devices SET def_inv_tmpl_id = 8"); !r.ok()) return r.error();
    auto device = GetPosDevicesById(store_.db(), 3);
    if (!device.ok()) return device.error();
    EXPECT_EQ(device->DefInvTmplId, 4);  // the committed value
    return Ok();
  });
  EXPECT_TRUE(s.ok()) << s.error().Text();
}

TEST_F(MasterDataTest, RestoProfileById) {
  store_.Exec("INSERT INTO resto_profile (id, resto_type, resto_name, resto_cp_mobile, resto_add, resto_cp, "
              "resto_pin, resto_city) VALUES (42, 2, 'Spice Route', '9000000000', NULL, 'Asha', '560001', 'Pune')");
  RestoProfile profile;
  Status s = GetRestoProfileById(store_.db(), 42, profile);
  ASSERT_TRUE(s.ok()) << s.error().Text();
  // A NULL resto_add is allowed and stays null in the JSON, whereas the city left out of the
  // insert would be an empty text; here it was given as the PIN's neighbour 'Pune'.
  EXPECT_EQ(record::ToJsonText(profile),
            R"({"id":42,"resto_type":2,"resto_name":"Spice Route","resto_cp_mobile":"9000000000",)"
            R"("resto_add":null,"resto_cp":"Asha","resto_pin":"560001","resto_city":""})");

  // The same profile object is reused on purpose: it still holds restaurant 42, and a miss must
  // reset it to id 0 and an empty name so that a caller can't go on with old data.
  s = GetRestoProfileById(store_.db(), 43, profile);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Text(), "restaurant with ID 43 not found");
  EXPECT_EQ(profile.Id, 0);
  EXPECT_EQ(profile.RestoName, "");

  // Unlike resto_add, resto_pin can't be NULL, so this read finds its row and still fails. The
  // name set to "stale" must be gone, and the stored 'Spice Route' must not appear either.
  store_.Exec("UPDATE resto_profile SET resto_pin = NULL");
  profile.RestoName = "stale";
  s = GetRestoProfileById(store_.db(), 42, profile);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(profile.RestoName, "");
}

}  // namespace
}  // namespace qd::models
