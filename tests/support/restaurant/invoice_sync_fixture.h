// Uploads against the stand-in back office: a store with the counter's
// session row (POS 7), the client pointed at the stand-in, the app online
// (the fixture's connectivity state, `net`),
// and a `gen_inv` route that by default accepts every invoice it is sent
// (back-office id 5000 + the invoice's local id). The route records every
// invoice number it is sent, single or batch; a test replaces the answer
// with Answer() or a fixed reply.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/config/app_config.h"
#include "backend/config/session.h"
#include "backend/core/json.h"
#include "backend/core/strings.h"
#include "backend/core/value.h"
#include "backend/database/models/invoice_sync.h"
#include "backend/database/models/table.h"
#include "backend/services/connectivity.h"
#include "backend/services/http_request.h"
#include "tests/support/backoffice/backoffice_standin.h"
#include "tests/support/loopback_net.h"
#include "tests/support/store.h"

namespace qd::controllers::synctest {

inline constexpr const char* kGenInv = "/api/v2/gen_inv";

// The invoice numbers of one upload request, in the order sent.
inline std::vector<std::string> SentNumbers(const test::RecordedRequest& request) {
  std::vector<std::string> out;
  auto body = request.JsonBody();
  if (!body.ok() || !body->contains("inv") || !(*body)["inv"].is_string()) return out;
  auto list = json::Parse((*body)["inv"].get<std::string>());
  if (!list.ok() || !list->is_array()) return out;
  for (const auto& inv : *list) out.push_back(Split(inv.value("x", std::string()), "~").front());
  return out;
}

// An answer element.
inline std::string Element(std::string_view inv_no, bool sync, int64_t online_id, std::string_view error = "") {
  json::Json e = {{"inv_no", inv_no}, {"inv_id", online_id}, {"sync", sync}, {"error", error}};
  return e.dump();
}
inline std::string Answer(const std::vector<std::string>& elements, int status = 1) {
  return "{\"status\":" + std::to_string(status) + ",\"message\":\"ok\",\"data\":[" + Join(elements, ",") + "]}";
}

class UploadTest : public ::testing::Test {
 public:  // fault tables arrange the office through the fixture
  using Responder = std::function<test::StandInReply(const std::vector<std::string>& sent)>;

  void SetUp() override {
    ASSERT_TRUE(services::InitHTTPClient().ok());
    saved_config_ = config::AppConfigInstance.Get();
    config::AppConfig cfg = saved_config_;
    cfg.APIBaseURL = office.URL("/api/v2/");
    config::AppConfigInstance.Set(cfg);
    config::APIToken.Set("tok-sync");
    SetOnline(true, services::kModeOnline);

    SeatCounter(store);
    AcceptEverything();
  }
  void TearDown() override {
    office.Stop();  // no handler runs once the fixture goes
    config::AppConfigInstance.Set(saved_config_);
    config::ResetSessionForTest();
  }

  void SetOnline(bool hasnet, int64_t mode) {
    net->Hasnet = hasnet;
    net->ModeStatus = mode;
  }

  // The route answers through `respond`, recording what it is sent.
  void Respond(Responder respond) {
    office.Heal("POST", kGenInv);
    office.Handle("POST", kGenInv, [this, respond](const test::RecordedRequest& r) {
      std::vector<std::string> sent = SentNumbers(r);
      {
        std::lock_guard lock(mu_);
        for (const std::string& no : sent) ++sent_[no];
      }
      return respond(sent);
    });
  }
  // Accepts each invoice sent, as 5000 + its local id.
  void AcceptEverything() {
    Respond([this](const std::vector<std::string>& sent) {
      std::vector<std::string> elements;
      for (const std::string& no : sent) elements.push_back(Element(no, true, 5000 + LocalIdOf(no)));
      return test::JsonReply(200, Answer(elements));
    });
  }
  // A fixed reply, whatever is sent (still recorded).
  void ReplyAlways(int status, std::string body) {
    Respond([status, body](const std::vector<std::string>&) { return test::JsonReply(status, body); });
  }

  // How often each number went up, over every request so far.
  std::map<std::string, int> SentCounts() {
    std::lock_guard lock(mu_);
    return sent_;
  }
  int TimesSent(const std::string& inv_no) {
    std::lock_guard lock(mu_);
    auto it = sent_.find(inv_no);
    return it == sent_.end() ? 0 : it->second;
  }

  // A table and a billed invoice on it with one KOT of one line (total
  // `total`). Returns the invoice id. `set` overrides invoice columns. Each
  // takes the fixture's store, or `in` (another store of the process).
  int64_t AddTable(int64_t id, int64_t status, int64_t inv_id) { return AddTable(store, id, status, inv_id); }
  static int64_t AddTable(test::TestStore& in, int64_t id, int64_t status, int64_t inv_id) {
    in.Exec("INSERT OR REPLACE INTO tables (id, tab_label, tab_type, tab_status, section_id, inv_id, oiid) "
            "VALUES (?, ?, 1, ?, 1, ?, 0)",
            {id, "T" + std::to_string(id), status, inv_id});
    return id;
  }
  int64_t AddInvoice(int64_t table_id, const ValueMap& set = {}) { return AddInvoice(store, table_id, set); }
  static int64_t AddInvoice(test::TestStore& in, int64_t table_id, const ValueMap& set = {}) {
    ValueMap cols{{"inv_flag", 9},          {"inv_tmpl_id", 2},   {"invoicing", 1},       {"inv_id", 0},
                  {"inv_sr_no", 41},        {"last_instance", "x"}, {"table_id", table_id},
                  {"tab_label", "T" + std::to_string(table_id)}, {"inv_date", "2025-03-07 18:05:09"},
                  {"oms_date_id", 88},      {"user_id", 3},       {"no_of_ppl", 2},       {"inv_ncv", 0},
                  {"inv_status", 9},        {"pymt_status", 1},   {"updated", 0},         {"inv_type", 1},
                  {"order_closed", 0},      {"inv_by_id", 3},     {"short_name", "AB"},   {"inv_by", "AB"},
                  {"created_by", 3},        {"created_at", "2025-03-07 17:40:00"},      {"soft_delete", 0},
                  {"pymt_rcvd_by_id", 3},   {"item_total_amt", 100.0}, {"inv_total_amt", 105.0},
                  {"rcpt_amt", 105.0},      {"receipt", R"([{"acc_id":1,"amt":105}])"}};
    for (const auto& [k, v] : set) cols[k] = v;
    const int64_t id = in.Insert("invoice_master", cols);
    if (!set.contains("inv_no")) in.Exec("UPDATE invoice_master SET inv_no = ? WHERE id = ?", {NumberOf(id), id});
    const int64_t kot = in.Insert("table_kot", {{"order_instance", 1},
                                                {"order_date", "2025-03-07"},
                                                {"kot_instance_id", std::to_string(id) + "_1"},
                                                {"inv_id", id},
                                                {"kot_ncv", 0},
                                                {"short_name", "AB"},
                                                {"created_at", "2025-03-07 17:41:00"},
                                                {"soft_delete", 0}});
    in.Insert("order_items",
              {{"kot_id", kot},      {"item_id", 1},        {"item_name", "Dal"}, {"item_price", 100.0},
               {"item_qty", 1},      {"sp_inst", ""},       {"vrnt_json", ""},    {"aoi_json", "[]"},
               {"addon_price", 0.0}, {"kit_cat", 1},        {"kot_ncv", 0},       {"item_disc_amt", 0},
               {"item_disc_pct", 0}, {"item_disc_type", 0}, {"is_edited", 0},     {"soft_delete", 0},
               {"created_by", 3},    {"isd", 0},            {"est", 0}});
    return id;
  }
  // A table in `status` holding a new billed invoice; returns the invoice.
  int64_t BilledOn(int64_t table_id, int64_t status, const ValueMap& set = {}) {
    return BilledOn(store, table_id, status, set);
  }
  static int64_t BilledOn(test::TestStore& in, int64_t table_id, int64_t status, const ValueMap& set = {}) {
    AddTable(in, table_id, status, -1);
    const int64_t inv = AddInvoice(in, table_id, set);
    if (status != 1) in.Exec("UPDATE tables SET inv_id = ? WHERE id = ?", {inv, table_id});
    return inv;
  }
  // A store of the counter's session row (POS 7), like the fixture's.
  static void SeatCounter(test::TestStore& in) {
    in.Exec("INSERT INTO user_info (session_id, user_id, pos_id, short_name) VALUES (1, 3, 7, 'AB')");
  }

  static std::string NumberOf(int64_t inv_id) { return "QD/" + std::to_string(1000 + inv_id); }
  static int64_t LocalIdOf(const std::string& inv_no) {
    return inv_no.rfind("QD/", 0) == 0 ? std::stoll(inv_no.substr(3)) - 1000 : 0;
  }

  bool Kept(int64_t inv_id) {
    return Int("SELECT COUNT(*) FROM invoice_master WHERE id = ?", {inv_id}) == 1 &&
           Int("SELECT COUNT(*) FROM table_kot WHERE inv_id = ?", {inv_id}) == 1;
  }
  bool Gone(int64_t inv_id) {
    return Int("SELECT COUNT(*) FROM invoice_master WHERE id = ?", {inv_id}) == 0 &&
           Int("SELECT COUNT(*) FROM table_kot WHERE inv_id = ?", {inv_id}) == 0;
  }
  // tab_status, inv_id and oiid.
  std::vector<int64_t> TableState(int64_t table_id) {
    auto row = store.db().QueryRow("SELECT tab_status, inv_id, oiid FROM tables WHERE id = ?", {table_id});
    if (!row.ok()) throw std::runtime_error(row.error().Text());
    return {(*row)[0].as_int(), (*row)[1].as_int(), (*row)[2].as_int()};
  }
  // The journal row of the invoice (empty status when there is none).
  models::InvoiceSyncStatus Journal(int64_t inv_id) { return JournalOf(NumberOf(inv_id)); }
  models::InvoiceSyncStatus JournalOf(const std::string& inv_no) {
    auto row = models::GetInvoiceSyncStatusByInvNo(store.db(), inv_no);
    if (!row.ok()) throw std::runtime_error(row.error().Text());
    return row->value_or(models::InvoiceSyncStatus{});
  }

  int64_t Int(std::string_view sql, const database::Args& args = {}) {
    auto row = store.db().QueryRow(sql, args);
    if (!row.ok()) throw std::runtime_error(row.error().Text());
    return (*row)[0].as_int();
  }
  // Every later statement `what` ("UPDATE ON tables") fails, until HealStore().
  void FailOn(std::string_view what) { store.FailOn(what); }
  void HealStore() { store.HealStore(); }

  test::BackOfficeStandIn office;
  test::TestStore store;
  std::shared_ptr<services::Connectivity> net = std::make_shared<services::Connectivity>(test::LoopbackRoute());

 private:
  config::AppConfig saved_config_;
  std::mutex mu_;
  std::map<std::string, int> sent_;
};

}  // namespace qd::controllers::synctest
