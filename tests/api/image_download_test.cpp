#include "backend/api/image_download.h"

#include <filesystem>
#include <string>
#include <string_view>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/api/cloud_call_fixture.h"
#include "tests/support/temp_dir.h"

namespace qd::api {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::StartsWith;

// Not a real PNG: the bytes are stored as they come, whatever they hold.
const std::string kQrBytes = std::string("\x89PNG\r\n\x1a\n\0qr", 11);
// GIF content, yet the test expects it under a name ending in .png: the stored name follows from
// the restaurant and the kind of image, not from the bytes or the content type.
const std::string kLogoBytes = "GIF89a-logo";

// Restaurant 57 with its tmp directory below a BaseDir of its own.
class ImageDownloadTest : public CloudCallTest {
 protected:
  // The base SetUp has to run first, since it saves the data paths that its TearDown restores.
  // RestoTMPDir is relative and is joined to BaseDir, and RestoID supplies the file prefix, as in
  // 57_upi_qrc.png.
  void SetUp() override {
    CloudCallTest::SetUp();
    config::DataPaths paths;
    paths.RestoTMPDir = "data/57/tmp";
    config::DataPathsInstance.Set(paths);
    config::RestoID = 57;
    config::BaseDir.Set(base_.path().string());
  }
  fs::path TmpDir() const { return base_.path() / "data" / "57" / "tmp"; }

  test::TempDir base_;
};

TEST_F(ImageDownloadTest, ImagesAreCachedPerRestaurantAndFetchedOnce) {
  office.Reply("GET", "/img/qr", 200, kQrBytes, "image/png");
  office.Reply("GET", "/img/logo", 200, kLogoBytes, "image/gif");

  auto qr = DownloadUPIQRCImage(office.URL("/img/qr"));
  ASSERT_TRUE(qr.ok()) << qr.error().Text();
  EXPECT_EQ(qr->FileName, "57_upi_qrc.png");
  EXPECT_EQ(qr->FullPath, (TmpDir() / "57_upi_qrc.png").string());
  // kQrBytes has a zero byte at index 8, so equality also shows that the image is not cut off
  // there or changed as text.
  EXPECT_EQ(test::ReadFile(qr->FullPath), kQrBytes);

  auto logo = DownloadRestoLogoImage(office.URL("/img/logo"));
  ASSERT_TRUE(logo.ok()) << logo.error().Text();
  EXPECT_EQ(logo->FileName, "57_resto_logo.png");
  EXPECT_EQ(test::ReadFile(logo->FullPath), kLogoBytes);

  // A plain GET: no header of ours, no token.
  auto req = OnlyRequestTo("/img/qr");
  EXPECT_EQ(req.method, "GET");
  EXPECT_FALSE(req.Header("Authorization").has_value());
  EXPECT_FALSE(req.Header("Content-Type").has_value());

  // A later login uses the files, even when the reply names new addresses.
  office.Stop();
  // The office has stopped and this address differs from the first one, so success can only come
  // from the file already stored.
  auto again = DownloadUPIQRCImage("http://127.0.0.1:9/new-qr");
  ASSERT_TRUE(again.ok()) << again.error().Text();
  EXPECT_EQ(again->FullPath, qr->FullPath);
  auto logo_again = DownloadRestoLogoImage("http://127.0.0.1:9/new-logo");
  ASSERT_TRUE(logo_again.ok()) << logo_again.error().Text();
  EXPECT_EQ(test::ReadFile(logo_again->FullPath), kLogoBytes);
}

TEST_F(ImageDownloadTest, FailedDownloadsLeaveNoFile) {
  // A way to make the office fail, with the start of the error it must cause. Transport failures
  // are matched by prefix because the rest of their text depends on the network layer.
  struct Case {
    const char* name;
    std::function<void(test::BackOfficeStandIn&)> arrange;
    std::string error_start;
  };
  const Case cases[] = {
      {"not found", [](auto& o) { o.Reply("GET", "/img/qr", 404, "missing", "text/plain"); },
       "image request returned status 404"},
      {"redirect is not followed", [](auto& o) { o.Reply("GET", "/img/qr", 302, "", "text/plain"); },
       "image request returned status 302"},
      {"empty image", [](auto& o) { o.Reply("GET", "/img/qr", 200, "", "image/png"); }, "downloaded image is empty"},
      {"server never answers", [](auto& o) { o.Stall("GET", "/img/qr", 60s); }, "failed to download image: "},
      {"connection dropped", [](auto& o) { o.Drop("GET", "/img/qr"); }, "failed to download image: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one route, so a stall or drop set in the previous round has to be cleared
    // before the next is arranged.
    office.Heal("GET", "/img/qr");
    c.arrange(office);
    const size_t answered = office.AnswersTo("/img/qr");
    // The limit of 300 ms is far below the 60 s stall, so the stalled case must end by the time
    // limit and not by an answer.
    auto r = DownloadUPIQRCImage(office.URL("/img/qr"), std::nullopt, 300ms);
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error().Text(), StartsWith(c.error_start));
    // is_empty throws if the directory does not exist, so this also requires that the failed call
    // created the tmp directory.
    EXPECT_TRUE(fs::is_empty(TmpDir()));
    if (std::string_view(c.name) == "server never answers") {
      // An unchanged count means the office had still not answered when the call returned, so the
      // call really gave up early.
      EXPECT_EQ(office.AnswersTo("/img/qr"), answered) << "the download waited for the stalled answer";
    }
  }
  // Nothing was cached, so the next login tries again.
  office.Heal("GET", "/img/qr");
  office.Reply("GET", "/img/qr", 200, kQrBytes, "image/png");
  auto r = DownloadUPIQRCImage(office.URL("/img/qr"));
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(test::ReadFile(r->FullPath), kQrBytes);
}

TEST_F(ImageDownloadTest, PathProblems) {
  // Without data paths there is nowhere to put an image.
  config::DataPaths none;
  none.RestoTMPDir = "";
  config::DataPathsInstance.Set(none);
  auto r = DownloadUPIQRCImage(office.URL("/img/qr"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "data directory paths are not configured");

  config::DataPaths paths;
  paths.RestoTMPDir = "data/57/tmp";
  config::DataPathsInstance.Set(paths);
  fs::create_directories(base_.path() / "data");
  // With a plain file in place of the folder, looking up the image fails with "not a directory".
  // That differs from a missing file, which would lead to a download; here the call must stop
  // without sending a request.
  test::WriteFile(base_.path() / "data" / "57", "a file where a folder belongs");
  r = DownloadUPIQRCImage(office.URL("/img/qr"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "failed to stat image path " + (TmpDir() / "57_upi_qrc.png").string() + ": stat " +
                                  (TmpDir() / "57_upi_qrc.png").string() + ": not a directory");
  EXPECT_EQ(office.RequestCount(), 0u);

  // The blocking file has to go before the download can create data/57/tmp.
  fs::remove(base_.path() / "data" / "57");
  config::BaseDir.Set("");  // relative to the working directory
  // An empty BaseDir leaves the path relative, so the working directory is moved to the temporary
  // one while the call runs. FullPath then stays relative, and reading through the absolute
  // TmpDir() shows where the file really landed.
  test::ScopedCwd cwd(base_.path());
  office.Reply("GET", "/img/logo", 200, kLogoBytes, "image/gif");
  auto logo = DownloadRestoLogoImage(office.URL("/img/logo"));
  ASSERT_TRUE(logo.ok()) << logo.error().Text();
  EXPECT_EQ(logo->FullPath, "data/57/tmp/57_resto_logo.png");
  EXPECT_EQ(test::ReadFile(TmpDir() / "57_resto_logo.png"), kLogoBytes);
}

}  // namespace
}  // namespace qd::api
