// One restaurant's back office on a stand-in: its login and the eight
// master-data pulls that follow it, as the real back office answers them.
// The session workflows' tests and the program's smoke test log in against
// it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "tests/support/backoffice/backoffice_standin.h"

namespace qd::test {

// What the stand-in serves for one restaurant.
struct FakeRestaurant {
  int64_t id = 12;
  std::string name = "Spice";
  std::string user = "anil";
  std::string password = "pw-7f3a-secret";
  std::string token = "tok-91c2-secret";
  std::string menu_item = "Lime";  // the first item of the menu: id 11, price 40
  int menu_items = 1;              // how many: the others are named "Lime 2", "Lime 3", ...
  std::string table = "T1";        // the one table, id 1
  // Members of the login reply's `data` as JSON text; "" leaves one out.
  std::string pos_id = "3";
  std::string tat = "30";
  std::string lisn = "41";
  std::string extra_data;  // more members, as JSON text
  // The receipt channels of the login sync data; "" leaves them out.
  std::string rcpt_channels = R"([{"id": 1, "is_show": 1, "rcpt_ch": "Cash"}])";
  // The whole `data` of the login sync answer as JSON text, in place of the
  // usual one; "" keeps the usual.
  std::string sync_data;
};

// The `data` of the login reply for `r`.
std::string RestaurantLoginData(const FakeRestaurant& r);

// Registers the login ("/api/v2/pos_login", which accepts only r's user and
// password) and the pulls of `r` on `office`. A pull whose task name
// `fails` answers true for (the login sync's "get_login_sync_data" and
// "resto_profile", "menu", "tables", ...) answers 500.
void ServeRestaurant(BackOfficeStandIn& office, const FakeRestaurant& r,
                     std::function<bool(const std::string& task)> fails = {});

}  // namespace qd::test
