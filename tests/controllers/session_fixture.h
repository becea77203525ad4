// A counter computer and its back office for the session workflows: each
// test runs in a fresh working directory (data/ below it) with its own
// data-protection key, the cheapest password hashing, and a stand-in back
// office that serves one restaurant's login and all eight master-data pulls.
// The connectivity probes go to the stand-in too. The logins open the store
// into the fixture's handle and read its connectivity state; every
// process-wide value the workflows change is put back afterwards.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "backend/api/image_download.h"
#include "backend/api/master_data_pull.h"
#include "backend/config/app_config.h"
#include "backend/config/session.h"
#include "backend/controllers/login.h"
#include "backend/controllers/master_download.h"
#include "backend/core/json.h"
#include "backend/database/store_handle.h"
#include "backend/database/db.h"
#include "backend/database/models/order_serialisation.h"
#include "backend/helpers/credentials.h"
#include "backend/helpers/data_protection.h"
#include "backend/services/connectivity.h"
#include "backend/services/http_request.h"
#include "backend/utils/device_id.h"
#include "tests/support/backoffice/backoffice_standin.h"
#include "tests/support/backoffice/restaurant_office.h"
#include "tests/support/temp_dir.h"

namespace qd::controllers {

using namespace std::chrono_literals;

inline bool Contains(const std::string& text, std::string_view needle) {
  return text.find(needle) != std::string::npos;
}

using test::FakeRestaurant;

class SessionWorkflowTest : public ::testing::Test {
 public:  // the tables of cases arrange through the fixture
  static constexpr const char* kApi = "/api/v2/";

  SessionWorkflowTest() : cwd_(dir_.path()) {}

  void SetUp() override {
    ASSERT_TRUE(services::InitHTTPClient().ok());
    ASSERT_TRUE(helpers::InitDataProtection().ok());
    helpers::SetDataProtectionKeyPath((dir_.path() / "key" / "data_protection.key").string());
    std::filesystem::create_directories("data");
    test::WriteFile(dir_.path() / "product_uuid", "4c4c4544-0042-3510-8052-b4c04f4e3132\n");

    config::AppConfig app = saved_app_;
    app.APIBaseURL = office.URL(kApi);
    app.WEBURL = office.BaseURL();
    config::AppConfigInstance.Set(app);
    config::BaseDir.Set("");

    config::ResetSessionForTest();
    config::LatestLisn = 0;
    net.Hasnet = true;
    net.ModeStatus = services::kModeOnline;
    api::ClearMasterDataCaches();
    ForgetCachesOwner();

    office.Reply("HEAD", "/probe", 204, "");
    office.Reply("GET", "/img/qr.png", 200, "qr-image-bytes", "image/png");
    office.Reply("GET", "/img/logo.png", 200, "logo-image-bytes", "image/png");
    Serve(restaurant);
  }

  void TearDown() override {
    store_->Close();
    api::ClearMasterDataCaches();
    ForgetCachesOwner();
    helpers::SetDataProtectionKeyPath("");
    config::AppConfigInstance.Set(saved_app_);
    config::DBconfigInstance.Set(saved_db_);
    config::DataPathsInstance.Set(saved_paths_);
    config::ResetSessionForTest();
    config::LatestLisn = 0;
  }

  static std::string Path(std::string_view endpoint) { return std::string(kApi) + std::string(endpoint); }

  // The `data` of the login reply for `r`.
  static std::string LoginData(const FakeRestaurant& r) { return test::RestaurantLoginData(r); }

  // Registers the login and the eight pulls for `r`, which becomes
  // `restaurant` (whose user Login() logs in); a pull made to fail with
  // FailPull answers 500.
  void Serve(const FakeRestaurant& r) {
    restaurant = r;
    auto failing = failing_;
    test::ServeRestaurant(office, r, [failing](const std::string& task) { return failing->Has(task); });
  }

  // Makes the pull of that task answer 500 (or behave again).
  void FailPull(const std::string& task, bool fail = true) { failing_->Set(task, fail); }

  // The back office cannot be reached: no probe answers and Hasnet is off.
  void GoOffline() {
    net.Hasnet = false;
    office.Reply("HEAD", "/probe", 503, "");
  }
  void GoOnline() {
    net.Hasnet = true;
    office.Reply("HEAD", "/probe", 204, "");
  }

  LoginOutcome Login(const std::string& user, const std::string& password) {
    testing::internal::CaptureStdout();  // the store's and the imports' console lines
    LoginOutcome out = LoginProcess(*store_, net, user, password, TestLoginOptions());
    testing::internal::GetCapturedStdout();
    return out;
  }
  LoginOutcome Login() { return Login(restaurant.user, restaurant.password); }

  // The logins' options: the device id from the fixture's file, the
  // cheapest hashing, short waits.
  LoginOptions TestLoginOptions() const {
    LoginOptions o;
    o.RequestTimeout = login_timeout;
    o.ImageTimeout = image_timeout;
    o.Limit = login_limit;
    o.Device.ProductUUIDFile = (dir_.path() / "product_uuid").string();
    o.HashCost = helpers::MinimumPasswordHashCost();
    return o;
  }

  // An online login of `r` that must succeed.
  void LogInOnline(const FakeRestaurant& r) {
    Serve(r);
    LoginOutcome out = Login();
    ASSERT_EQ(out.Status, 1) << out.Message << (out.Err ? out.Err->Text() : "");
  }

  // The rows of a query on the store the login opened, each row's cells
  // joined by "|".
  std::vector<std::string> Rows(const std::string& sql) {
    std::vector<std::string> out;
    auto db = store_->Current();
    if (!db) return {"<no store>"};
    auto rows = db->Query(sql);
    if (!rows.ok()) return {"<error> " + rows.error().Text()};
    for (const auto& row : *rows) {
      std::string line;
      for (size_t i = 0; i < row.size(); ++i) {
        if (i) line += "|";
        line += json::Dump(row[i]);
      }
      out.push_back(line);
    }
    return out;
  }
  // Whether the pull caches belong to the current login and the store it
  // opened.
  bool CachesClaimed() {
    auto db = store_->Current();
    return db && CachesBelongToCurrentLogin(*db);
  }
  // Opens an invoice on the table as a first KOT would; its id.
  int64_t OpenInvoice(int64_t table_id) {
    auto db = store_->Current();
    EXPECT_TRUE(db);
    if (!db) return 0;
    auto tx = models::OrderTx::Begin(*db);
    EXPECT_TRUE(tx.ok()) << tx.error().Text();
    if (!tx.ok()) return 0;
    auto slot = models::TakeKotSlot(**tx, table_id, 0);
    EXPECT_TRUE(slot.ok()) << slot.error().Text();
    if (!slot.ok()) return 0;
    Status s = (*tx)->Commit();
    EXPECT_TRUE(s.ok()) << s.error().Text();
    return slot->InvId;
  }
  // The same, billed with its payment open.
  int64_t BilledUnpaidInvoice(int64_t table_id) {
    const int64_t id = OpenInvoice(table_id);
    Exec(
        fmt::format("UPDATE invoice_master SET inv_status = 9, inv_flag = 9, pymt_status = 0, inv_no = 'INV{:05}' "
                    "WHERE id = {}",
                    id, id));
    Exec(fmt::format("UPDATE tables SET tab_status = 5 WHERE id = {}", table_id));
    return id;
  }

  void Exec(const std::string& sql) {
    auto db = store_->Current();
    ASSERT_TRUE(db);
    auto r = db->Exec(sql);
    ASSERT_TRUE(r.ok()) << r.error().Text();
  }

  test::TempDir dir_;
  test::BackOfficeStandIn office;
  // The store handle the logins open the store into, as main's, and the
  // connectivity state they read, probing the stand-in.
  std::shared_ptr<database::StoreHandle> store_ = std::make_shared<database::StoreHandle>();
  services::Connectivity net{Probes()};
  FakeRestaurant restaurant;
  // How long Login() waits for the login request's answer.
  std::chrono::milliseconds login_timeout = std::chrono::seconds(2);
  std::chrono::milliseconds login_limit = kLoginLimit;  // of the whole login
  std::chrono::milliseconds image_timeout = std::chrono::seconds(2);

 private:
  services::ConnectivitySettings Probes() const {
    services::ConnectivitySettings probes;
    probes.ProbeURLs = {office.URL("/probe")};
    probes.ProbeTimeout = 500ms;
    probes.OutboundAddress = "127.0.0.1";
    probes.NmcliProgram = (dir_.path() / "nmcli").string();  // none: no Wi-Fi
    probes.ToolTimeout = 2000ms;
    return probes;
  }

  // The task names whose pull fails, shared with the stand-in's handlers.
  class FailingPulls {
   public:
    bool Has(const std::string& task) {
      std::lock_guard<std::mutex> lock(mu_);
      return tasks_.count(task) != 0;
    }
    void Set(const std::string& task, bool fail) {
      std::lock_guard<std::mutex> lock(mu_);
      if (fail) {
        tasks_.insert(task);
      } else {
        tasks_.erase(task);
      }
    }

   private:
    std::mutex mu_;
    std::set<std::string> tasks_;
  };

  test::ScopedCwd cwd_;
  std::shared_ptr<FailingPulls> failing_ = std::make_shared<FailingPulls>();
  config::AppConfig saved_app_ = config::AppConfigInstance.Get();
  config::DBConfig saved_db_ = config::DBconfigInstance.Get();
  config::DataPaths saved_paths_ = config::DataPathsInstance.Get();
};

}  // namespace qd::controllers
