// The kitchen screen methods through the bridge: the display switches, the
// kitchen delivery panel and deliveries marked from the counter.
#include <gtest/gtest.h>

#include "tests/app/office_methods_fixture.h"
#include "tests/support/log_capture.h"

namespace qd::app::officetest {
namespace {

class KitchenScreens : public OfficeMethods {
 protected:
  void SetUp() override {
    OfficeMethods::SetUp();
    store.Exec("INSERT INTO items (id, item_cat_id, item_name, item_price, kitchen_cat_id, delivery_time) "
               "VALUES (1, 1, 'Dal', 100, 1, 10)");
  }

  std::string Switches() {
    std::string out;
    for (const auto& r : *store.db().Query("SELECT setting_name, setting_value FROM resto_kds_settings ORDER BY setting_name")) {
      out += r[0].as_string() + "=" + r[1].as_string() + " ";
    }
    return out;
  }
  // A running table's invoice with one line waiting in the kitchen; the
  // line's id.
  int64_t WaitingLine(int64_t table_id) {
    const int64_t inv = BilledOn(table_id, 2, {{"inv_status", 0}, {"inv_flag", 0}, {"pymt_status", 0}, {"inv_no", ""}});
    store.Exec("UPDATE order_items SET created_at = '2025-03-07 17:41:00' WHERE kot_id IN "
               "(SELECT id FROM table_kot WHERE inv_id = ?)",
               {inv});
    return Int("SELECT o.id FROM order_items o JOIN table_kot k ON k.id = o.kot_id WHERE k.inv_id = ?", {inv});
  }
};

TEST_F(KitchenScreens, SwitchesAreStoredAsReceived) {
  EXPECT_EQ(Answer("SaveKDSSettings", R"([{"enable_kds":false,"show_kds_screen":true,"show_kds_noti":true}])"),
            R"({"success":true,"data":{"kds_settings":{"enable_kds":false,"show_kds_screen":true,"show_kds_noti":true}},)"
            R"("message":"Successfully Saved KDS Settings"})");
  EXPECT_EQ(Switches(), "EnableKds=false ShowKDSNoti=true ShowKDSScreen=true ");

  // A key the page left out is off.
  EXPECT_EQ(Answer("SaveKDSSettings", R"([{"enable_kds":true}])"),
            R"({"success":true,"data":{"kds_settings":{"enable_kds":true,"show_kds_screen":false,"show_kds_noti":false}},)"
            R"("message":"Successfully Saved KDS Settings"})");
  EXPECT_EQ(Switches(), "EnableKds=true ShowKDSNoti=false ShowKDSScreen=false ");
  EXPECT_TRUE(companions->Seen().empty());  // nobody is told

  EXPECT_EQ(Rejection("SaveKDSSettings", R"([{"enable_kds":"yes"}])"),
            "SaveKDSSettings: argument 1: json: cannot unmarshal string into field KDSSettingStruct.enable_kds of type bool");
}

TEST_F(KitchenScreens, AFailedSaveChangesNoSwitch) {
  ASSERT_EQ(Parsed("SaveKDSSettings", R"([{"enable_kds":true,"show_kds_screen":true,"show_kds_noti":true}])")["success"], true);
  // The third switch's write fails after the first two were written.
  FailOn("UPDATE ON resto_kds_settings WHEN NEW.setting_name = 'ShowKDSNoti'");
  test::LogCapture log;
  EXPECT_EQ(Answer("SaveKDSSettings", R"([{"enable_kds":false,"show_kds_screen":false,"show_kds_noti":false}])"),
            R"({"success":false,"message":"injected fault","error":{}})");
  EXPECT_EQ(Switches(), "EnableKds=true ShowKDSNoti=true ShowKDSScreen=true ");
  EXPECT_NE(log.Text().find("ERROR: SaveKDSSettings in SaveKDSSettings: injected fault"), std::string::npos);
}

TEST_F(KitchenScreens, DeliveryPanelLists) {
  EXPECT_EQ(Answer("PendingKitchenKotItems"),
            R"({"success":true,"data":{"active_items":null,"delivered_items":null,"pending_kots":null}})");
  const int64_t line = WaitingLine(11);
  json::Json data = Parsed("PendingKitchenKotItems")["data"];
  ASSERT_EQ(data["pending_kots"].size(), 1u);
  ASSERT_EQ(data["active_items"].size(), 1u);
  EXPECT_EQ(data["delivered_items"], nullptr);

  // A second line of the same KOT still waits once the first is served.
  store.Exec("INSERT INTO order_items (kot_id, item_id, item_name, item_qty, sp_inst, vrnt_json, aoi_json, created_at, "
             "created_by) SELECT kot_id, item_id, item_name, 1, sp_inst, vrnt_json, aoi_json, created_at, created_by "
             "FROM order_items WHERE id = ?",
             {line});
  ASSERT_EQ(Parsed("UpdateDeliveryItemStatus", fmt::format("[[{}],1]", line))["success"], true);
  data = Parsed("PendingKitchenKotItems")["data"];
  ASSERT_EQ(data["pending_kots"].size(), 1u);
  ASSERT_EQ(data["active_items"].size(), 1u);
  ASSERT_EQ(data["delivered_items"].size(), 1u);
  EXPECT_EQ(data["delivered_items"][0]["kot_id"], line);

  // Served whole, the KOT leaves the panel: its lines are not sent on.
  const int64_t second = data["pending_kots"][0]["kot_item_id"].get<int64_t>();
  ASSERT_EQ(Parsed("UpdateDeliveryItemStatus", fmt::format("[[{}],1]", second))["success"], true);
  EXPECT_EQ(Answer("PendingKitchenKotItems"),
            R"({"success":true,"data":{"active_items":null,"delivered_items":null,"pending_kots":null}})");
}

TEST_F(KitchenScreens, DeliveriesFromTheCounter) {
  const int64_t line = WaitingLine(11);
  EXPECT_EQ(Answer("UpdateDeliveryItemStatus", fmt::format("[[{}],1]", line)),
            R"({"success":true,"message":"Successfully updated kitchen item status"})");
  EXPECT_NE(Int("SELECT isd FROM order_items WHERE id = ?", {line}), 0);
  EXPECT_EQ(Int("SELECT dlvr_by FROM order_items WHERE id = ?", {line}), 3);  // the user at the counter
  EXPECT_EQ(companions->Seen(), (std::vector<std::string>{"kitchen"}));

  // Back to pending.
  EXPECT_EQ(Parsed("UpdateDeliveryItemStatus", fmt::format("[[{}],0]", line))["success"], true);
  EXPECT_EQ(Int("SELECT isd FROM order_items WHERE id = ?", {line}), 0);

  // Nothing to mark still succeeds and tells the kitchen.
  EXPECT_EQ(Parsed("UpdateDeliveryItemStatus", "[[],1]")["success"], true);
  EXPECT_EQ(companions->Seen().size(), 3u);

  // An unknown line fails the call, the known one is written, nobody is told.
  EXPECT_EQ(Answer("UpdateDeliveryItemStatus", fmt::format("[[{},999],1]", line)),
            R"({"success":false,"message":"Error updating kitchen item status: some KOT items could not be updated","error":{}})");
  EXPECT_NE(Int("SELECT isd FROM order_items WHERE id = ?", {line}), 0);
  EXPECT_EQ(companions->Seen().size(), 3u);
}

TEST_F(KitchenScreens, DeliveriesNeedTheCounterUser) {
  const int64_t line = WaitingLine(11);
  store.Exec("DELETE FROM user_info");
  json::Json answer = Parsed("UpdateDeliveryItemStatus", fmt::format("[[{}],1]", line));
  EXPECT_EQ(answer["success"], false);
  EXPECT_EQ(answer["message"].get<std::string>().rfind("Error fetching user info: ", 0), 0u) << answer.dump();
  EXPECT_EQ(Int("SELECT isd FROM order_items WHERE id = ?", {line}), 0);
  EXPECT_TRUE(companions->Seen().empty());
}

}  // namespace
}  // namespace qd::app::officetest
