// Bills on the restaurant of kot_fixture.h, with uploads going to the
// stand-in back office. Its `gen_inv` route accepts every invoice it is sent
// (back-office id 5000 + the local id) and records the numbers and triggers;
// the internet probe asks the stand-in too and finds no internet unless a
// test says otherwise. Tests start offline (the fixture's connectivity
// state, net_); Online() switches uploads on.
// The restaurant has no kitchen display unless a test switches it on.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "backend/config/app_config.h"
#include "backend/controllers/after_commit.h"
#include "backend/controllers/billing_workflow.h"
#include "backend/config/session.h"
#include "backend/core/json.h"
#include "backend/database/models/invoice_sync.h"
#include "backend/database/models/kds_settings.h"
#include "backend/services/connectivity.h"
#include "backend/services/http_request.h"
#include "backend/services/rawprint/spooler.h"
#include "tests/support/backoffice/backoffice_standin.h"
#include "tests/support/backoffice/office_link.h"
#include "tests/support/restaurant/invoice_sync_fixture.h"
#include "tests/support/restaurant/kot_fixture.h"

namespace qd::controllers::billtest {

using kottest::Line;
using synctest::SentNumbers;

// A bill (or a payment) with what follows its commit (its print, through the
// test's print server, and its upload) run at once, before it returns, as
// for a caller without a runner.
template <class T>
Result<T> Followed(Result<Committed<T>> done) {
  if (!done.ok()) return done.error();
  RunHere(*rawprint::NewCupsSpooler(), std::move(done->After), nullptr);
  return std::move(done->Value);
}
// A payment's, which carries nothing besides.
inline Status Followed(Result<Committed<std::monostate>> done) {
  if (!done.ok()) return done.error();
  RunHere(*rawprint::NewCupsSpooler(), std::move(done->After), nullptr);
  return Ok();
}

class BillingTest : public kottest::KotStore {
 protected:
  void SetUp() override {
    KotStore::SetUp();
    ASSERT_TRUE(services::InitHTTPClient().ok());
    link_.emplace(office_, "tok-bill");
    Offline();
    // No kitchen display unless a test says otherwise: a bill marks its
    // lines delivered and goes on.
    KitchenDisplay(false, false);
    office_.Handle("POST", synctest::kGenInv, [this](const test::RecordedRequest& r) {
      std::vector<std::string> elements;
      for (const std::string& no : SentNumbers(r)) {
        {
          std::lock_guard lock(mu_);
          ++sent_[no];
        }
        elements.push_back(synctest::Element(no, true, OnlineIdOf(no)));
      }
      return test::JsonReply(200, synctest::Answer(elements));
    });
  }
  void TearDown() override {
    office_.Stop();
    link_.reset();
    KotStore::TearDown();
  }

  void Online() {
    net_->Hasnet = true;
    net_->ModeStatus = services::kModeOnline;
  }
  void Offline() {
    net_->Hasnet = false;
    net_->ModeStatus = services::kModeOffline;
  }

  // The kitchen display's switches (both on stops a bill on undelivered
  // lines).
  void KitchenDisplay(bool on, bool billing_notices) {
    ASSERT_TRUE(
        models::SaveKDSSettings(db(), {.EnableKds = on, .ShowKDSScreen = on, .ShowKDSNoti = billing_notices}).ok());
  }

  // The back office's id of an accepted bill: 5000 + its serial.
  static int64_t OnlineIdOf(const std::string& inv_no) {
    return inv_no.rfind("INV", 0) == 0 ? 5000 + std::stoll(inv_no.substr(3)) : 0;
  }
  std::string NumberOf(int64_t inv_id) {
    auto inv = models::GetInvoiceByID(db(), inv_id);
    return inv.ok() ? inv->InvNo.value_or("") : "";
  }
  int TimesSent(const std::string& inv_no) {
    std::lock_guard lock(mu_);
    return sent_.contains(inv_no) ? sent_[inv_no] : 0;
  }
  std::map<std::string, int> SentCounts() {
    std::lock_guard lock(mu_);
    return sent_;
  }
  size_t Uploads() { return office_.RequestsTo(synctest::kGenInv).size(); }
  models::InvoiceSyncStatus Journal(const std::string& inv_no) {
    auto row = models::GetInvoiceSyncStatusByInvNo(db(), inv_no);
    return row.ok() ? row->value_or(models::InvoiceSyncStatus{}) : models::InvoiceSyncStatus{};
  }

  // The request that bills `table_id`, with one payment line of `received`
  // (none when `received` is negative).
  static GenerateInvoiceRequest BillRequest(int64_t table_id, double received) {
    GenerateInvoiceRequest r;
    r.OrderDetails.TableID = table_id;
    r.OrderDetails.TotalRcptAmount = received < 0 ? 0 : received;
    if (received >= 0) r.RcptData = {{1, received}};
    return r;
  }
  // A running table `table_id` with one KOT worth `total` (Water at 20, no
  // tax: `total` must be a multiple of 20). Returns its invoice.
  int64_t RunningTable(int64_t table_id, int64_t total) {
    Submit(table_id, {Line(3, 20, total / 20)});
    return TableRow(table_id).InvId;
  }
  bool InvoiceExists(int64_t inv_id) { return Int("SELECT COUNT(*) FROM invoice_master WHERE id = ?", {inv_id}) == 1; }
  std::string Text(std::string_view sql, const database::Args& args = {}) {
    auto row = db().QueryRow(sql, args);
    if (!row.ok() || (*row)[0].is_nil()) return "<null>";
    return (*row)[0].as_string();
  }

  test::BackOfficeStandIn office_;
  std::shared_ptr<services::Connectivity> net_ = std::make_shared<services::Connectivity>(test::ProbingAt(office_));

 private:
  std::optional<test::OfficeLink> link_;
  std::mutex mu_;
  std::map<std::string, int> sent_;
};

}  // namespace qd::controllers::billtest
