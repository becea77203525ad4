#include "backend/database/models/invoice_numbering.h"

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/helpers/lisn_state.h"
#include "backend/database/models/order_serialisation.h"
#include "tests/support/log_capture.h"
#include "tests/support/restaurant/order_fixture.h"

namespace qd::models::ordertest {
namespace {

using ::testing::Contains;
using ::testing::StartsWith;

class InvoiceNumbering : public OrderStore {
 protected:
  int64_t OpenInvoice(int64_t table_id) {
    SaveKot(table_id, {Line(3, 20)});
    return TableInvoice(table_id);
  }
  std::string StateFile() { return qd::test::ReadFile(tmp_dir_ / "lisn_state.json"); }
};

TEST_F(InvoiceNumbering, NumberText) {
  const struct {
    const char* prefix;
    const char* suffix;
    int64_t len;
    int64_t serial;
    const char* text;
  } cases[] = {
      {"INV", nullptr, 5, 42, "INV00042"},
      {"INV", nullptr, 4, 123456, "INV123456"},  // never cut
      {"INV", nullptr, 0, 42, "INV42"},
      {nullptr, nullptr, 3, 7, "007"},
      {"A/", "/25", 4, 12, "A/0012/25"},
  };
  for (const auto& c : cases) {
    InvoiceTemplate tmpl;
    if (c.prefix) tmpl.InvPrfx = c.prefix;
    if (c.suffix) tmpl.InvSufx = c.suffix;
    tmpl.InvNoLen = c.len;
    EXPECT_EQ(FormatInvoiceNumber(tmpl, c.serial), c.text);
  }
}

TEST_F(InvoiceNumbering, NumbersTheBillFromTheCounter) {
  int64_t id = OpenInvoice(7);
  config::LatestLisn = 42;
  test::LogCapture log;
  ASSERT_TRUE(UpdateInvoiceNum(db(), id).ok());
  InvoiceMaster inv = Invoice(id);
  EXPECT_EQ(inv.InvNo, "INV00042");
  EXPECT_EQ(inv.InvSrNo, 42);
  EXPECT_EQ(inv.InvId, 42);
  EXPECT_EQ(inv.InvDate, inv.CreatedAt);
  EXPECT_EQ(config::LatestLisn.load(), 43);
  EXPECT_EQ(helpers::LisnTokenFromFile(helpers::kLisnStateFile).value_or(-1), 43);
  EXPECT_TRUE(helpers::IsLisnUsed(helpers::kLisnStateFile));
  EXPECT_THAT(log.Lines(), Contains("getInvNum Before LatestLisn: 42"));
  EXPECT_THAT(log.Lines(), Contains("getInvNum After LatestLisn: 43"));
  EXPECT_THAT(log.Lines(), Contains("Invoice no and serial number: INV00042 42"));

  // Each call takes a new serial.
  ASSERT_TRUE(UpdateInvoiceNum(db(), id).ok());
  EXPECT_EQ(Invoice(id).InvNo, "INV00043");
}

TEST_F(InvoiceNumbering, TemplateStartSeedsTheFirstBillOnly) {
  store_.Exec("UPDATE invoice_templates SET inv_no_start = 1001");
  config::LatestLisn = 5;
  int64_t first = OpenInvoice(7), second = OpenInvoice(9);
  ASSERT_TRUE(UpdateInvoiceNum(db(), first).ok());
  EXPECT_EQ(Invoice(first).InvSrNo, 1001);
  EXPECT_EQ(config::LatestLisn.load(), 1002);
  EXPECT_TRUE(helpers::IsLisnUsed(helpers::kLisnStateFile));
  ASSERT_TRUE(UpdateInvoiceNum(db(), second).ok());
  EXPECT_EQ(Invoice(second).InvSrNo, 1002);
}

TEST_F(InvoiceNumbering, AnUnwritableStateFileNeverGivesASerialTwice) {
  store_.Exec("UPDATE invoice_templates SET inv_no_start = 1001");
  std::filesystem::remove_all(tmp_dir_);  // the file can be neither read nor written
  int64_t first = OpenInvoice(7), second = OpenInvoice(9);
  test::LogCapture log;
  ASSERT_TRUE(UpdateInvoiceNum(db(), first).ok());
  EXPECT_THAT(log.Lines(), Contains(StartsWith("WARN: failed to mark lisn as used: ")));
  ASSERT_TRUE(UpdateInvoiceNum(db(), second).ok());
  EXPECT_EQ(Invoice(first).InvSrNo, 1001);
  EXPECT_EQ(Invoice(second).InvSrNo, 1002);

  // A login seeding from the stale file cannot set the counter back either.
  EXPECT_EQ(SeedLatestLisn(1001), 1003);
  EXPECT_EQ(config::LatestLisn.load(), 1003);
  EXPECT_EQ(SeedLatestLisn(2000), 2000);
}

TEST_F(InvoiceNumbering, SerialsTheStoreHoldsAreNeverGivenAgain) {
  // As after a restart whose serial file had fallen behind the bills.
  int64_t earlier = OpenInvoice(7), next = OpenInvoice(9);
  store_.Exec("UPDATE invoice_master SET inv_sr_no = 57, inv_no = 'INV00057' WHERE id = ?", {earlier});
  config::LatestLisn = 12;
  ASSERT_TRUE(UpdateInvoiceNum(db(), next).ok());
  EXPECT_EQ(Invoice(next).InvSrNo, 58);
  EXPECT_EQ(config::LatestLisn.load(), 59);
}

// The serial memory belongs to the restaurant it numbers: after a switch to
// another restaurant (its own serial folder), neither its counter nor the
// memory of serials handed out comes from the first one, and back on the
// first, its numbering goes on where it stood.
TEST_F(InvoiceNumbering, EachRestaurantKeepsItsOwnSerials) {
  test::LogCapture quiet;
  const config::DataPaths first = config::DataPathsInstance.Get();
  config::LatestLisn = 500;
  EXPECT_EQ(AllocateInvoiceSerial(0), 500);
  EXPECT_EQ(AllocateInvoiceSerial(0), 501);

  const std::filesystem::path other_dir = store_.dir() / "other_tmp";
  std::filesystem::create_directories(other_dir);
  config::DataPaths other = first;
  other.RestoTMPDir = other_dir.string();
  config::DataPathsInstance.Set(other);
  EXPECT_EQ(config::LatestLisn.load(), 0);
  EXPECT_EQ(SeedLatestLisn(7), 7);  // not raised to the other restaurant's serials
  EXPECT_EQ(AllocateInvoiceSerial(0), 7);
  EXPECT_EQ(helpers::LisnTokenFromFile(helpers::kLisnStateFile).value_or(-1), 8);

  config::DataPathsInstance.Set(first);
  EXPECT_EQ(config::LatestLisn.load(), 502);
  EXPECT_EQ(SeedLatestLisn(3), 502);  // a stale seed never reuses this restaurant's serials
  EXPECT_EQ(AllocateInvoiceSerial(0), 502);
  EXPECT_EQ(helpers::LisnTokenFromFile(helpers::kLisnStateFile).value_or(-1), 503);
}

TEST_F(InvoiceNumbering, FailuresBeforeAndAfterTheSerial) {
  int64_t id = OpenInvoice(7);
  config::LatestLisn = 42;
  store_.Exec("DELETE FROM invoice_templates");
  Status no_template = UpdateInvoiceNum(db(), id);
  ASSERT_FALSE(no_template.ok());
  EXPECT_THAT(no_template.error().Text(), StartsWith("failed to fetch Invoice Template: "));
  EXPECT_EQ(config::LatestLisn.load(), 42);  // no serial taken

  store_.Exec(
      "INSERT INTO invoice_templates (id, cgst, igst, inv_no_len, inv_no_start, inv_template, invoicing, pos_id, "
      "sgst, show_tip) VALUES (2, '', '', 5, 0, 'classic', 1, 3, '', 0)");
  FailOn("UPDATE OF inv_no ON invoice_master");
  Status write = UpdateInvoiceNum(db(), id);
  ASSERT_FALSE(write.ok());
  EXPECT_THAT(write.error().Text(), StartsWith("failed to update invoice_master: "));
  EXPECT_FALSE(Invoice(id).InvNo.has_value());
  EXPECT_EQ(config::LatestLisn.load(), 43);  // the serial is used up
}

}  // namespace
}  // namespace qd::models::ordertest
