// A fresh restaurant store with the whole schema, in a directory of its own,
// removed after the test, with a store handle of its own (handle()) for the
// App and the LAN server of a test.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "backend/core/value.h"
#include "backend/database/db.h"
#include "backend/database/schema.h"
#include "backend/database/store_handle.h"
#include "tests/support/temp_dir.h"

namespace qd::test {

class TestStore {
 public:
  TestStore() : pool_(database::Pool::Create((dir_.path() / "resto_test.db").string())) {
    if (!database::CreateTable(*pool_).ok()) throw std::runtime_error("schema failed");
    handle_ = std::make_shared<database::StoreHandle>(pool_);
  }

  database::Pool& db() { return *pool_; }
  std::shared_ptr<database::Pool> pool() { return pool_; }
  // The one handle over this store (given whole: never reopened once
  // closed).
  std::shared_ptr<database::StoreHandle> handle() { return handle_; }
  // A logout and a login: the handle opens the same store again, on a new
  // pool, which db() and pool() give from now on.
  void OpenAgain() {
    if (!handle_->Open(pool_->Path()).ok()) throw std::runtime_error("the store did not open again");
    pool_ = handle_->Current();
  }
  const std::filesystem::path& dir() const { return dir_.path(); }

  // Runs a statement that must succeed (fixtures).
  void Exec(std::string_view sql, const database::Args& args = {}) {
    auto r = pool_->Exec(sql, args);
    if (!r.ok()) throw std::runtime_error("fixture statement failed: " + r.error().Text());
  }

  // Inserts one row of the named columns (fixtures); returns its rowid.
  int64_t Insert(std::string_view table, const ValueMap& cols) {
    std::string names, marks;
    database::Args args;
    for (const auto& [k, v] : cols) {
      names += (names.empty() ? "" : ", ") + k;
      marks += marks.empty() ? "?" : ", ?";
      args.push_back(v);
    }
    auto r = pool_->Exec("INSERT INTO " + std::string(table) + " (" + names + ") VALUES (" + marks + ")", args);
    if (!r.ok()) throw std::runtime_error("fixture insert failed: " + r.error().Text());
    return r->LastInsertId;
  }

  // Makes every later statement `what` ("INSERT ON order_items", "UPDATE OF
  // inv_total_amt ON invoice_master", "UPDATE ON tables WHEN NEW.tab_status
  // = 1") fail with "injected fault", until HealStore().
  void FailOn(std::string_view what) {
    Exec("CREATE TRIGGER fault_" + std::to_string(++faults_) + " BEFORE " + std::string(what) +
         " BEGIN SELECT RAISE(ABORT, 'injected fault'); END");
  }
  // Drops every fault FailOn made.
  void HealStore() {
    for (; faults_ > 0; --faults_) Exec("DROP TRIGGER fault_" + std::to_string(faults_));
  }

 private:
  TempDir dir_;
  std::shared_ptr<database::Pool> pool_;
  std::shared_ptr<database::StoreHandle> handle_;
  int faults_ = 0;
};

}  // namespace qd::test
