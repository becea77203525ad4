// Printers for the tests of what the order and billing steps print, on top
// of a store fixture `Base` (a billing test's): a private CUPS server with
// the raw queues "billing" (the invoice printer) and "kitchen" (a KOT
// profile's printer), each feeding a job sink, the embedded PDF fonts, a
// restaurant profile, and the working directory in the store's folder
// (where bill and ticket files are written).
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "backend/database/models/kot_printer_profiles.h"
#include "backend/print_pdf/pdf_fonts.h"
#include "tests/support/cups/private_cups.h"
#include "tests/support/restaurant/kitchen_profile.h"
#include "tests/support/restaurant/billing_fixture.h"
#include "tests/support/temp_dir.h"

namespace qd::controllers::billtest {

template <class Base>
class WithPrinters : public Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    this->store_.Exec(
        "INSERT INTO resto_profile (id, resto_type, resto_name, resto_cp_mobile, resto_add, resto_cp, resto_pin, "
        "resto_city) VALUES (1, 1, 'Spice Route', '9876543210', 'MG Road', 'Ravi', '560001', 'Bengaluru')");
    cwd_ = std::make_unique<test::ScopedCwd>(this->store_.dir());  // bill and ticket files land here
    cups_ = std::make_unique<test::PrivateCups>();
    cups_->AddRawQueue("billing", bills_.port());
    cups_->AddRawQueue("kitchen", kitchen_.port());
  }
  void TearDown() override {
    cups_.reset();
    cwd_.reset();
    Base::TearDown();
  }

  // The invoice printer: ESC/POS on "billing", one copy, printing
  // automatically when `auto_print`.
  void InvoicePrinter(bool auto_print) {
    this->store_.Exec("DELETE FROM resto_printer_settings");
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"InvoiceSetupEnabled", "true"}, {"SelectedInvoicePrinter", "billing"}, {"InvPresetKey", "epson80"},
        {"InvoiceCopies", "1"},          {"isPrintInvoiceClicked", auto_print ? "true" : "false"},
        {"LogoOnInvoice", "false"},      {"QrTiming", "none"},                 {"SavedSettings", "true"}};
    for (const auto& [name, value] : rows) {
      this->store_.Exec("INSERT INTO resto_printer_settings (setting_name, setting_value) VALUES (?, ?)", {name, value});
    }
  }
  // One KOT profile on "kitchen".
  void KitchenProfile(bool auto_print) {
    ASSERT_TRUE(models::SaveKotPrinterProfiles(this->db(), {qd::test::KitchenPrinterProfile(auto_print)}).ok());
  }
  // The jobs of a sink once `count` arrived, or after a short wait when none
  // is expected.
  static size_t JobsOf(const test::JobSink& sink, size_t count) {
    if (count == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      return sink.Jobs().size();
    }
    return sink.WaitForJobs(count).size();
  }

  test::JobSink bills_;
  test::JobSink kitchen_;
  std::unique_ptr<test::PrivateCups> cups_;
  std::unique_ptr<test::ScopedCwd> cwd_;
};

}  // namespace qd::controllers::billtest
