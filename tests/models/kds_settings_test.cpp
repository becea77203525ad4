/*
 * Exercises loading and saving the kitchen display switches and their JSON form. GoogleTest builds
 * a new fixture for each test, so no test sees another's rows. One helper reads through the model
 * and the other with plain SQL, so a save is checked both as stored text and as read back.
 * Failures are checked through the returned status and the captured log together.
 */
#include "backend/database/models/kds_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/core/json.h"
#include "tests/support/log_capture.h"
#include "tests/support/store.h"

namespace qd::models {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

class KdsSettings : public ::testing::Test {
 protected:
  // A failed load is recorded without stopping the test, and a default struct stands in for the
  // result.
  KDSSettingStruct Load() {
    auto s = LoadKDSSettings(store_.db());
    EXPECT_TRUE(s.ok()) << s.error().Text();
    return s.ok() ? *s : KDSSettingStruct{};
  }
  // Sorting by name fixes the order, so tests can compare the whole table with ElementsAre and
  // notice an extra row.
  std::vector<std::string> Rows() {
    std::vector<std::string> out;
    auto rows = store_.db().Query("SELECT setting_name, setting_value FROM resto_kds_settings ORDER BY setting_name");
    for (const auto& row : *rows) out.push_back(row[0].as_string() + "=" + row[1].as_string());
    return out;
  }
  test::TestStore store_;
};

MATCHER_P3(Switches, enable, screen, noti, "") {
  return arg.EnableKds == enable && arg.ShowKDSScreen == screen && arg.ShowKDSNoti == noti;
}

TEST_F(KdsSettings, AFreshStoreHasEverySwitchOn) { EXPECT_THAT(Load(), Switches(true, true, true)); }

TEST_F(KdsSettings, StoredValuesFollowTheReadingRule) {
  struct Case {
    const char* stored;
    bool reads;
  } cases[] = {
      {"1", true},      {"t", true},      {"T", true},     {"TRUE", true},  {"true", true}, {"True", true},
      {"0", false},     {"f", false},     {"F", false},    {"FALSE", false}, {"false", false}, {"False", false},
      {"yes", false},   {"", false},      {"tRUE", false}, {" true", false},
  };
  // Clearing the table each round leaves ShowKDSNoti as its sole row, so the other two switches
  // show the default for a missing row, which is on. Text outside the accepted spellings reads as
  // off: "tRUE" and " true" show that case is not folded and spaces are not trimmed.
  for (const Case& c : cases) {
    store_.Exec("DELETE FROM resto_kds_settings");
    store_.Exec("INSERT INTO resto_kds_settings (setting_name, setting_value) VALUES ('ShowKDSNoti', ?)", {c.stored});
    EXPECT_THAT(Load(), Switches(true, true, c.reads)) << '"' << c.stored << '"';
  }
}

TEST_F(KdsSettings, OnlyTheMasterSwitchStoredOff) {
  // An unknown setting name is ignored, and the master switch being off does not pull the other
  // two down.
  store_.Exec("INSERT INTO resto_kds_settings (setting_name, setting_value) VALUES ('EnableKds', 'false'), "
              "('SomethingElse', 'false')");
  EXPECT_THAT(Load(), Switches(false, true, true));
}

TEST_F(KdsSettings, SavedSwitchesReadBackAsSavedAndKeepOneRowEach) {
  ASSERT_TRUE(SaveKDSSettings(store_.db(), {.EnableKds = false, .ShowKDSScreen = true, .ShowKDSNoti = true}).ok());
  EXPECT_THAT(Rows(), ElementsAre("EnableKds=false", "ShowKDSNoti=true", "ShowKDSScreen=true"));
  // The switches are kept as given, even when the master switch is off.
  EXPECT_THAT(Load(), Switches(false, true, true));

  // Equal ids before and after show that a second save updates the rows in place instead of
  // deleting and inserting them.
  auto ids_before = store_.db().Query("SELECT id FROM resto_kds_settings ORDER BY id");
  ASSERT_TRUE(SaveKDSSettings(store_.db(), {.EnableKds = true, .ShowKDSScreen = false, .ShowKDSNoti = true}).ok());
  EXPECT_THAT(Rows(), ElementsAre("EnableKds=true", "ShowKDSNoti=true", "ShowKDSScreen=false"));
  auto ids_after = store_.db().Query("SELECT id FROM resto_kds_settings ORDER BY id");
  ASSERT_EQ(ids_after->size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ((*ids_after).Items[i][0], (*ids_before).Items[i][0]);
  EXPECT_THAT(Load(), Switches(true, false, true));
}

TEST_F(KdsSettings, FailuresAreLoggedAndReturned) {
  // Just the ShowKDSNoti insert fails, so the two rows found afterwards show that the save neither
  // writes in one transaction nor undoes earlier writes.
  store_.FailOn("INSERT ON resto_kds_settings WHEN NEW.setting_name = 'ShowKDSNoti'");
  {
    test::LogCapture log;
    Status s = SaveKDSSettings(store_.db(), {.EnableKds = false, .ShowKDSScreen = false, .ShowKDSNoti = false});
    ASSERT_FALSE(s.ok());
    EXPECT_THAT(s.error().Text(), ::testing::HasSubstr("injected fault"));
    EXPECT_THAT(log.Lines(), ElementsAre(StartsWith("Failed to save KDS setting [ShowKDSNoti]: ")));
  }
  // The writes before the failing one stay.
  EXPECT_THAT(Rows(), ElementsAre("EnableKds=false", "ShowKDSScreen=false"));

  // A NULL value fails the whole load instead of falling back to the default as a missing row
  // does.
  store_.Exec("UPDATE resto_kds_settings SET setting_value = NULL WHERE setting_name = 'EnableKds'");
  {
    test::LogCapture log;
    EXPECT_FALSE(LoadKDSSettings(store_.db()).ok());
    EXPECT_THAT(log.Lines(), ElementsAre(StartsWith("Failed to read KDS setting: ")));
  }
  store_.Exec("DROP TABLE resto_kds_settings");
  test::LogCapture log;
  EXPECT_FALSE(LoadKDSSettings(store_.db()).ok());
  EXPECT_THAT(log.Lines(), ElementsAre(StartsWith("Failed to load KDS settings: ")));
}

TEST_F(KdsSettings, JsonKeys) {
  EXPECT_EQ(record::ToJsonText(KDSSettingStruct{.EnableKds = true, .ShowKDSScreen = false, .ShowKDSNoti = true}),
            R"({"enable_kds":true,"show_kds_screen":false,"show_kds_noti":true})");
  // A key missing from the JSON reads as false, while a row missing from the table reads as on.
  KDSSettingStruct decoded;
  ASSERT_TRUE(record::FromJsonText(R"({"enable_kds":true,"show_kds_noti":true})", decoded).ok());
  EXPECT_THAT(decoded, Switches(true, false, true));
}

}  // namespace
}  // namespace qd::models
