/*
 * Answers a login and the data pulls after it with JSON built from a FakeRestaurant.
 * ServeRestaurant prepares the texts up front and gives the office one handler per route; the
 * handlers hold copies, so the struct may go away afterwards. Each pull asks `fails` about its
 * task name, then sends its text or a 500. By default the ids agree across answers: the login's
 * pos_id 3 is the one device, whose invoice template 2 is in the sync data.
 */
#include "tests/support/backoffice/restaurant_office.h"

#include <fmt/format.h>

#include <utility>

namespace qd::test {
namespace {

std::string Api(std::string_view endpoint) { return "/api/v2/" + std::string(endpoint); }

}  // namespace

std::string RestaurantLoginData(const FakeRestaurant& r) {
  std::string optional;
  // A pos_id of "3" becomes `, "pos_id": 3`: the value goes in unquoted and must itself be JSON.
  // The empty key marks extra_data, whose text already holds whole members and needs only the
  // comma.
  for (auto [key, value] : {std::pair{"pos_id", r.pos_id}, {"tat", r.tat}, {"lisn", r.lisn}, {"", r.extra_data}}) {
    if (value.empty()) continue;
    optional += *key ? fmt::format(R"(, "{}": {})", key, value) : ", " + value;
  }
  return fmt::format(
      R"({{"oms_date": "2025-03-07", "user_id": 9, "user_name": "{}", "resto_id": {}, "is_day_close": 1,
          "token": "{}", "resto_type": 1, "short_name": "AN", "can_day_end": 1, "oms_date_id": 5,
          "user_role_id": 1, "pin": "4321"{}}})",
      r.user, r.id, r.token, optional);
}

// The server's thread calls `fails` at each pull, so whatever it refers to must outlive the routes
// and bear use from that thread while the test runs.
void ServeRestaurant(BackOfficeStandIn& office, const FakeRestaurant& r,
                     std::function<bool(const std::string& task)> fails) {
  // Calling an empty std::function throws, so it is replaced before any handler copies it.
  if (!fails) fails = [](const std::string&) { return false; };
  const std::string data = RestaurantLoginData(r);
  office.Handle("POST", Api("pos_login"), [r, data](const RecordedRequest& req) {
    auto body = req.JsonBody();
    // A body that does not parse is refused like a wrong password: HTTP 200 with status 0 in the
    // JSON. `fails` has no say here.
    const bool ok = body.ok() && body->value("user_name", "") == r.user && body->value("password", "") == r.password;
    if (!ok) return JsonReply(200, R"({"status": 0, "message": "Invalid credentials"})");
    return JsonReply(200, R"({"status": 1, "message": "ok", "data": )" + data + "}");
  });
  // `fails` is asked afresh per request, so a pull can fail once and succeed on a retry. Task
  // names may differ from endpoints: get_oms_menu_pos asks about "menu".
  auto answer = [fails](const std::string& task, std::string body) {
    return [fails, task, body](const RecordedRequest&) {
      if (fails(task)) return JsonReply(500, R"({"status": 0, "message": "down"})");
      return JsonReply(200, body);
    };
  };
  office.Handle("POST", Api("get_cap_version_neo"), answer("cap_version", R"({"status": 1, "data": []})"));
  office.Handle("POST", Api("get_users"), answer("user_settings", R"({"status": 1, "data": [
                    {"id": 7, "role_id": 2, "role_name": "Captain", "user_name": "ravi", "name": "Ravi",
                     "short_name": "RV", "email": "r@x", "mobile": "98", "status": 1, "aa": 1, "app_gf": "",
                     "device_lock": 0, "user_time_out": 0, "can_day_end": 0, "can_do_billing": 1}]})"));
  office.Handle("GET", Api("get_pos_devices"), answer("get_pos_devices", R"({"status": 1, "data": [
                    {"def_inv_tmpl_id": 2, "en": 1, "id": 3, "pos_device_id": "D3", "pos_name": "Counter"}]})"));
  // Every member the import stores, as the back office sends them: the
  // profile read after a login takes all but the address as required.
  const std::string profile = fmt::format(
      R"({{"status": 1, "data": {{"resto_profile": {{"id": {}, "resto_type": 1, "resto_name": "{}",
          "resto_cp_mobile": "9876543210", "resto_add": "MG Road", "resto_cp": "Anil", "resto_pin": "560001",
          "resto_city": "Bengaluru"}}}}}})",
      r.id, r.name);
  // A given sync_data replaces the whole object, and rcpt_channels then has no effect. Otherwise
  // the channels bring their own trailing comma, valid because invoice_settings follows.
  const std::string sync = !r.sync_data.empty() ? R"({"status": 1, "data": )" + r.sync_data + "}" :
                           R"({"status": 1, "data": {)" +
                           (r.rcpt_channels.empty() ? "" : R"("rcpt_channels": )" + r.rcpt_channels + ",") + R"(
      "invoice_settings": {"inv_settings": {"id": 1, "def_inv_tmpl": 2, "en_token": 0, "fssi_lic_no": "F1",
                                            "inv_template": "classic", "resto_gst_no": "GST", "resto_gst_type": "R",
                                            "sac_code": 996331},
                           "invoice_templates": [{"id": 2, "cgst": "2.5", "igst": "0", "inv_foot_note": "",
                                                  "inv_no_len": 5, "inv_no_start": 1, "inv_prfx": "INV",
                                                  "inv_sufx": "", "inv_template": "classic", "inv_title": "Tax Invoice",
                                                  "inv_top_note": "", "invoicing": 1, "pos_id": 3, "pymt_qrc": "",
                                                  "sgst": "2.5", "show_tip": 0}]},
      "oms_user": [], "item_kitchen_cat": [], "price_templates": []}})";
  office.Handle("POST", Api("get_login_sync_data"), [fails, profile, sync](const RecordedRequest& req) {
    auto body = req.JsonBody();
    // Two pulls share this endpoint and differ in sync_req; another value, or a body that does not
    // parse, gets the sync data.
    const bool for_profile = body.ok() && body->value("sync_req", "") == "resto_profile";
    if (fails(for_profile ? "resto_profile" : "get_login_sync_data")) {
      return JsonReply(500, R"({"status": 0, "message": "down"})");
    }
    return JsonReply(200, for_profile ? profile : sync);
  });
  std::string items;
  for (int i = 0; i < r.menu_items; ++i) {
    // With menu_items 3 this gives ids 11, 12 and 13 named Lime, Lime 2 and Lime 3; 0 leaves the
    // category empty.
    const std::string name = i == 0 ? r.menu_item : fmt::format("{} {}", r.menu_item, i + 1);
    items += fmt::format(R"({}{{"x": "{}~{}~40~0~5~1~1~0~0~0~5~0"}})", i ? "," : "", 11 + i, name);
  }
  office.Handle("POST", Api("get_oms_menu_pos"),
                answer("menu", fmt::format(R"({{"status": 1, "data": [{{"cn": "Drinks", "ic_id": 5,
                    "items": [{}]}}]}})",
                                           items)));
  // The table's section_id refers to the one section listed below, so the two ids must change
  // together.
  office.Handle("POST", Api("get_pos_tables_new"),
                answer("tables", fmt::format(R"({{"status": 1, "data": {{
                    "tables": [{{"id": 1, "tab_label": "{}", "tab_type": 1, "seating": 4, "section_id": 1,
                                 "order_type": 1}}],
                    "tab_sections": [{{"id": 1, "section": "Hall", "order_type": 1, "tab_type": 1, "pt_id": 0,
                                       "disp_order": 1}}]}}}})",
                                             r.table)));
  office.Handle("GET", Api("get_disc_promo_list"), answer("promo_disc", R"({"status": 1, "data": []})"));
}

}  // namespace qd::test
