// Sharing a local invoice as a receipt PDF through the bridge.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "backend/database/models/master_import.h"
#include "backend/print_pdf/receipt_pdf.h"
#include "backend/utils/base64.h"
#include "tests/app/dash_fixture.h"
#include "tests/support/temp_dir.h"

namespace qd::app {
namespace {

// These tests run ShareInvoice against a store that also holds a restaurant profile. Where a
// receipt is expected, they follow the path in the reply to the file on disk.
class ShareInvoiceMethod : public DashMethods {
 protected:
  void SetUp() override {
    DashMethods::SetUp();
    ValueMap profile =
        controllers::kottest::JsonValue(R"({"resto_profile": {"id": 50, "resto_name": "Spice", "resto_type": 1,
            "resto_cp_mobile": "98", "resto_add": "Road 1", "resto_cp": "Anil", "resto_pin": "400001",
            "resto_city": "Pune"}})")
            .as_map();
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without the
    // profile.
    ASSERT_TRUE(models::StoreRestoProfileInDatabase(db(), &profile).ok());
  }
};

TEST_F(ShareInvoiceMethod, TheReceiptLandsInDownloadsUnderASafeNameAndTravelsInBase64) {
  // The invoice number holds slashes and a parent-folder step. Used as it stands in a file name,
  // it would point outside the folder.
  const int64_t inv = Billed(7, "INV/../00001", 1, R"([{"acc_id": 1, "amt": 110.25}])", models::TableFree);
  Reply r = Call("ShareInvoice", fmt::format("[{}, false]", inv));
  ASSERT_TRUE(r.Success()) << r.raw;
  EXPECT_EQ(r.Message(), "Invoice PDF generated successfully in Downloads folder");
  EXPECT_FALSE(r.Has("error"));
  const std::string path = r.Data()["pdf_path"].get<std::string>();
  const std::string name = r.Data()["pdf_name"].get<std::string>();
  // The name has to be the last part of the path and the downloads folder its direct parent, so
  // the slashes made no subfolder.
  EXPECT_EQ(std::filesystem::path(path).filename().string(), name);
  EXPECT_EQ(std::filesystem::path(path).parent_path(), downloads_.path());
  // Searching backwards from position 0 can only match at the start, which makes this a prefix
  // check. The first slash of the number has become an underscore.
  EXPECT_EQ(name.rfind("Invoice-INV_", 0), 0u) << name;
  EXPECT_EQ(name.find(".."), std::string::npos) << name;
  // Binary mode keeps line endings untranslated; otherwise the bytes could differ from those
  // encoded in the reply.
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes.rfind("%PDF", 0), 0u);
  EXPECT_EQ(r.Data()["pdf_base64"], utils::Base64Encode(bytes));
  // Nothing but the receipt is left behind (no temporary file).
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(downloads_.path()), {}), 1);
}

TEST_F(ShareInvoiceMethod, AnInvoiceWhoseKotsWereAllDeletedStillGivesAReceipt) {
  const int64_t inv = Billed(9, "INV00002", 1, "[]", models::TableFree);
  // With no WHERE clause this deletes each KOT in the store, so the invoice row is left without a
  // live order.
  store_.Exec("UPDATE table_kot SET soft_delete = 1");
  Reply r = Call("ShareInvoice", fmt::format("[{}, false]", inv));
  EXPECT_TRUE(r.Success()) << r.raw;
  EXPECT_TRUE(std::filesystem::exists(r.Data()["pdf_path"].get<std::string>()));
}

TEST_F(ShareInvoiceMethod, ALocalInvoiceThatIsNotThereFailsWithTheStoresText) {
  Reply r = Call("ShareInvoice", "[4242, false]");
  // The bridge's ok and the method's Success are separate: a missing invoice is an ordinary answer
  // that reports failure, not a rejected call.
  ASSERT_TRUE(r.ok) << r.raw;
  EXPECT_FALSE(r.Success());
  EXPECT_EQ(r.Message(), NoRowsText());
  EXPECT_TRUE(r.Has("error"));
  EXPECT_FALSE(r.Has("data"));
}

TEST_F(ShareInvoiceMethod, AReceiptThatCannotBeSavedIsReportedAsSuch) {
  const int64_t inv = Billed(12, "INV00003", 1, "[]", models::TableFree);
  // A file where the folder would be made.
  test::WriteFile(downloads_.path() / "taken", "");
  AppContext ctx = Context();
  // A folder cannot be created beneath a regular file, so saving fails whatever the user's
  // permissions are. The path is set before the App is built, and the call goes to that App.
  ctx.downloadsDir = (downloads_.path() / "taken" / "deeper").string();
  App app(ctx);
  Reply r = CallMethod(app, "ShareInvoice", fmt::format("[{}, false]", inv));
  ASSERT_TRUE(r.ok) << r.raw;
  EXPECT_FALSE(r.Success());
  EXPECT_EQ(r.Message(), "Failed to generate PDF");
  EXPECT_TRUE(r.Has("error"));
}

}  // namespace
}  // namespace qd::app
