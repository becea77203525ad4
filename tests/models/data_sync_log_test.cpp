/*
 * Checks the log that keeps one last-sync time per category key. RecordCategorySync inserts or
 * refreshes a key's row, and GetDataSyncTimes reads the rows into a struct with one text field per
 * known key, turning stored times into UTC.
 */
#include "backend/database/models/data_sync_log.h"

#include <regex>

#include <gtest/gtest.h>

#include "tests/support/store.h"

namespace qd::models {
namespace {

class DataSyncLog : public ::testing::Test {
 protected:
  // A failed read marks the test as failed but still returns the struct.
  DataSyncTimes Times() {
    DataSyncTimes t;
    Status s = GetDataSyncTimes(store_.db(), t);
    EXPECT_TRUE(s.ok()) << s.error().Text();
    return t;
  }
  test::TestStore store_;
};

TEST_F(DataSyncLog, AnEmptyLogGivesFiveEmptyTimes) {
  DataSyncTimes t = Times();
  EXPECT_EQ(t.TablesSections, "");
  EXPECT_EQ(t.Menu, "");
  EXPECT_EQ(t.Promo, "");
  EXPECT_EQ(t.Users, "");
  EXPECT_EQ(t.RcptChannels, "");
}

TEST_F(DataSyncLog, AStampIsTheStoresUtcTimeReadBackInRfc3339) {
  ASSERT_TRUE(RecordCategorySync(store_.db(), SyncCategoryKeys::Menu).ok());
  DataSyncTimes t = Times();
  EXPECT_TRUE(std::regex_match(t.Menu, std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z)"))) << t.Menu;
  EXPECT_EQ(t.Users, "");

  // Stamping again keeps one row with the later time.
  store_.Exec("UPDATE data_sync_log SET last_synced_at = '2020-01-01 00:00:00'");
  // The row was set back to 2020 first, because two stamps within the same second would look
  // alike.
  ASSERT_TRUE(RecordCategorySync(store_.db(), SyncCategoryKeys::Menu).ok());
  auto rows = store_.db().Query("SELECT sync_key, last_synced_at > '2020-01-01 00:00:00' FROM data_sync_log");
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->Items[0][1], Value::Fixed(Kind::Int64, 1));
}

TEST_F(DataSyncLog, EachKeyFillsItsOwnFieldAndOtherKeysAreIgnored) {
  // The offset is applied, so 19:35:09+05:30 becomes 14:05:09Z, and fractions of a second are
  // dropped. NULL reads as empty, but text that is no time gives the year 1 value.
  store_.Exec(
      "INSERT INTO data_sync_log (sync_key, last_synced_at) VALUES "
      "('tables_sections', '2025-03-07 14:05:09'), ('menu', '2025-03-07 19:35:09+05:30'), "
      "('promo', '2025-03-07T14:05:09.250Z'), ('users', NULL), ('rcpt_channels', 'not a time'), "
      "('kitchen_cat', '2025-03-07 14:05:09')");
  // Recording accepts a key that has no field in the struct.
  ASSERT_TRUE(RecordCategorySync(store_.db(), "kitchen_cat").ok());
  DataSyncTimes t = Times();
  EXPECT_EQ(t.TablesSections, "2025-03-07T14:05:09Z");
  EXPECT_EQ(t.Menu, "2025-03-07T14:05:09Z");
  EXPECT_EQ(t.Promo, "2025-03-07T14:05:09Z");
  EXPECT_EQ(t.Users, "");
  EXPECT_EQ(t.RcptChannels, "0001-01-01T00:00:00Z");
}

TEST_F(DataSyncLog, FailuresAreReported) {
  store_.Exec("DROP TABLE data_sync_log");
  Status s = RecordCategorySync(store_.db(), "menu");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Text(), "failed to record menu sync time: no such table: data_sync_log");

  DataSyncTimes t;
  // A failed load must not leave old values behind, so the struct is cleared even when the query
  // fails.
  t.Menu = "stale";
  s = GetDataSyncTimes(store_.db(), t);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Text(), "failed to load data sync log: no such table: data_sync_log");
  EXPECT_EQ(t.Menu, "");
}

}  // namespace
}  // namespace qd::models
