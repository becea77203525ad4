/*
 * Checks where a device identifier comes from and how an invoice is shown in the file manager.
 * GetDeviceId is led through its sources in order: the product UUID, the machine id, a file beside
 * the executable, a file in the user's data directory, and at last an identifier that is not kept.
 * A test chooses the source by the files it writes, or by putting a plain file where a folder is
 * needed. The sharing tests build on the same fixture and add small shell scripts, whose recorded
 * arguments show which program was called and with what.
 */
#include "backend/utils/device_id.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/core/strings.h"
#include "tests/support/log_capture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace qd::utils {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;

// Gives the permission bits alone; st is zeroed first, so a path that cannot be looked up gives 0.
unsigned ModeOf(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// Every source and file under one temporary directory.
class DeviceIdTest : public ::testing::Test {
 public:
  // Only bin is created. The two identifier files and home stay missing until a test writes them,
  // so an untouched fixture leads straight to a generated identifier.
  void SetUp() override {
    settings_.ProductUUIDFile = (dir_.path() / "product_uuid").string();
    settings_.MachineIDFile = (dir_.path() / "machine-id").string();
    settings_.ExecutableDir = (dir_.path() / "bin").string();
    settings_.UserDataDir = (dir_.path() / "home" / "qorvel-dide").string();
    settings_.ToolTimeout = 2s;
    fs::create_directories(dir_.path() / "bin");
  }

  // The data folder is not made by the fixture, so finding this file also shows that GetDeviceId
  // created its folder.
  fs::path ExeFile() const { return dir_.path() / "bin" / "data" / "device_id.txt"; }
  fs::path UserFile() const { return dir_.path() / "home" / "qorvel-dide" / "device_id.txt"; }

  test::TempDir dir_;
  DeviceSettings settings_;
};

// Two forms pass, in either letter case: 32 hex digits, or the same with four dashes. Values of
// only zeros or only F have the right form but are still refused. The near misses have an
// underscore for a dash, 34 digits, or a G.
TEST(DeviceIdentifierForm, AcceptsUUIDsAndMachineIdsButNotPlaceholders) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {"4C4C4544-0042-3510-8052-B4C04F4B4E32", true},
      {"4c4c4544-0042-3510-8052-b4c04f4b4e32", true},
      {"0a1b2c3d4e5f60718293a4b5c6d7e8f9", true},  // machine-id form
      {"00000000-0000-0000-0000-000000000000", false},
      {"FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF", false},
      {"ffffffffffffffffffffffffffffffff", false},
      {"00000000000000000000000000000000", false},
      {"Not Settable", false},
      {"", false},
      {"4C4C4544-0042-3510-8052_B4C04F4B4E32", false},
      {"4C4C4544004235108052B4C04F4B4E32ab", false},
      {"4C4C4544-0042-3510-8052-B4C04F4B4E3G", false},
      {"Get-CimInstance : Access denied", false},
  };
  for (const auto& c : cases) EXPECT_EQ(internal::IsDeviceIdentifier(c.text), c.ok) << c.text;
}

// Both sources are present, so the result shows that the product UUID comes first, and the empty
// log that this path warns of nothing.
TEST_F(DeviceIdTest, ProductUUIDIsTakenTrimmedAndNothingIsWritten) {
  test::WriteFile(dir_.path() / "product_uuid", "  4C4C4544-0042-3510-8052-B4C04F4B4E32\n");
  test::WriteFile(dir_.path() / "machine-id", "0a1b2c3d4e5f60718293a4b5c6d7e8f9\n");
  test::LogCapture log;
  EXPECT_EQ(GetDeviceId(settings_), "4C4C4544-0042-3510-8052-B4C04F4B4E32");
  EXPECT_TRUE(log.Lines().empty());
  EXPECT_FALSE(fs::exists(ExeFile()));
  EXPECT_FALSE(fs::exists(UserFile()));
}

TEST_F(DeviceIdTest, PlaceholderOrUnreadableProductUUIDFallsBackToMachineId) {
  for (std::optional<std::string> product : std::initializer_list<std::optional<std::string>>{
           std::nullopt, "", "00000000-0000-0000-0000-000000000000\n", "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF",
           "Not Specified"}) {
    SCOPED_TRACE(product.value_or("<missing>"));
    // Starts the round without the file, so that the nullopt entry stands for a missing one.
    fs::remove(dir_.path() / "product_uuid");
    if (product) test::WriteFile(dir_.path() / "product_uuid", *product);
    test::WriteFile(dir_.path() / "machine-id", "0a1b2c3d4e5f60718293a4b5c6d7e8f9\n");
    test::LogCapture log;
    EXPECT_EQ(GetDeviceId(settings_), "0a1b2c3d4e5f60718293a4b5c6d7e8f9");
    // Compares the whole log: one warning for the product UUID and none for the machine id, which
    // was found.
    EXPECT_EQ(log.Lines(),
              std::vector<std::string>{"WARN: DMI product UUID lookup failed, falling back to the machine id"});
  }
  EXPECT_FALSE(fs::exists(ExeFile()));
}

TEST_F(DeviceIdTest, GeneratedIdentifierIsKeptBesideTheExecutable) {
  test::LogCapture log;
  std::string first = GetDeviceId(settings_);
  EXPECT_TRUE(internal::IsDeviceIdentifier(first));
  // 32 hex digits and four dashes: the generated identifier has the UUID form, not the machine-id
  // form.
  EXPECT_EQ(first.size(), 36u);
  EXPECT_EQ(test::ReadFile(ExeFile()), first);
  // Two checks instead of one exact mode: everybody can read and the owner can write, but group
  // and others cannot. 0644 passes, 0664 does not.
  EXPECT_EQ(ModeOf(ExeFile()) & 0644, 0644u);
  EXPECT_EQ(ModeOf(ExeFile()) & 0022, 0u);
  EXPECT_EQ(ModeOf(ExeFile().parent_path()) & 0022, 0u);
  EXPECT_FALSE(fs::exists(UserFile()));
  EXPECT_THAT(log.Lines(), Contains("WARN: machine id lookup also failed, falling back to a locally generated device id"));

  // A new identifier would differ, so equal results show that the stored one is read back.
  EXPECT_EQ(GetDeviceId(settings_), first);
  EXPECT_EQ(GetDeviceId(settings_), first);
}

// The unusable content is replaced in the same file, so a damaged file does not push the
// identifier on to the user's directory.
TEST_F(DeviceIdTest, FallbackFileWithoutAnIdentifierIsReplaced) {
  for (const char* content : {"   \n\t", "not-an-id", ""}) {
    SCOPED_TRACE(content);
    fs::create_directories(ExeFile().parent_path());
    test::WriteFile(ExeFile(), content);
    std::string id = GetDeviceId(settings_);
    EXPECT_TRUE(internal::IsDeviceIdentifier(id));
    EXPECT_EQ(test::ReadFile(ExeFile()), id);
  }
  // A stored identifier is read back trimmed.
  test::WriteFile(ExeFile(), "\n 2f1c7a54-6b1e-4d6e-9a55-0c3a2d1e9b77 \n");
  EXPECT_EQ(GetDeviceId(settings_), "2f1c7a54-6b1e-4d6e-9a55-0c3a2d1e9b77");
}

// The program's folder cannot take the file: the identifier goes to the
// user's data directory and stays the same from one call to the next.
TEST_F(DeviceIdTest, UnwritableProgramFolderKeepsTheIdentifierInTheUserDataDirectory) {
  // A plain file named data keeps the folder from being created, even for root, whom permission
  // bits would not stop.
  test::WriteFile(dir_.path() / "bin" / "data", "a file where the folder should be");
  test::LogCapture log;
  std::string first = GetDeviceId(settings_);
  EXPECT_TRUE(internal::IsDeviceIdentifier(first));
  EXPECT_EQ(test::ReadFile(UserFile()), first);
  bool logged = false;
  // Only the start of the line is compared, which leaves the text after the colon free to vary.
  for (const auto& l : log.Lines()) logged = logged || StartsWith(l, "Error creating fallback device id directory: ");
  EXPECT_TRUE(logged);
  // The program's folder is still blocked here, so the identifier has to come back from the user's
  // file.
  EXPECT_EQ(GetDeviceId(settings_), first);
  EXPECT_EQ(GetDeviceId(settings_), first);
}

TEST_F(DeviceIdTest, NoPlaceToKeepTheIdentifierStillGivesOne) {
  test::WriteFile(dir_.path() / "bin" / "data", "x");
  // Blocks the second place in the same way: with home a plain file, no directory can be made
  // below it.
  test::WriteFile(dir_.path() / "home", "x");
  std::string a = GetDeviceId(settings_);
  std::string b = GetDeviceId(settings_);
  EXPECT_TRUE(internal::IsDeviceIdentifier(a));
  EXPECT_TRUE(internal::IsDeviceIdentifier(b));
  EXPECT_NE(a, b);  // nothing could be stored
}

TEST(DeviceUserDataDir, FollowsXdgDataHomeThenHome) {
  test::ScopedEnv xdg("XDG_DATA_HOME", "/srv/data");
  test::ScopedEnv home("HOME", "/home/cashier");
  EXPECT_EQ(internal::DefaultUserDataDir(), "/srv/data/qorvel-dide");
  {
    // The XDG rules call for absolute paths, so a relative value counts as unset and HOME decides.
    test::ScopedEnv relative("XDG_DATA_HOME", "relative/ignored");
    EXPECT_EQ(internal::DefaultUserDataDir(), "/home/cashier/.local/share/qorvel-dide");
  }
  test::ScopedEnv unset("XDG_DATA_HOME", std::nullopt);
  EXPECT_EQ(internal::DefaultUserDataDir(), "/home/cashier/.local/share/qorvel-dide");
}

TEST(AppExecutableDir, IsTheFolderOfTheRunningProgram) {
  auto dir = GetAppExecutableDir();
  ASSERT_TRUE(dir.ok()) << dir.error().Text();
  // Relies on the test program being named utils_test; renaming the build target means changing
  // this line.
  EXPECT_TRUE(fs::exists(fs::path(*dir) / "utils_test"));
}

// Stand-in programs that write their arguments, one a line, and end with a
// chosen status.
class ShareInvoiceTest : public DeviceIdTest {
 public:
  // The script writes its arguments to "<its path>.args" before it runs extra, so they are on disk
  // even if extra hangs and the script is ended. Each run overwrites the record of the one before.
  fs::path Tool(const std::string& name, int status, const std::string& extra = "") {
    fs::path p = dir_.path() / name;
    test::WriteFile(p, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"\n" + extra +
                           "exit " + std::to_string(status) + "\n");
    fs::permissions(p, fs::perms::owner_all);
    return p;
  }
  void UseTools(const fs::path& bus, const fs::path& open) {
    settings_.FileManagerBusProgram = bus.string();
    settings_.OpenFolderProgram = open.string();
  }
  // No record means the program was not run, which gives an empty list. Trimming drops the final
  // newline, so that Split does not add an empty entry.
  std::vector<std::string> ArgsOf(const fs::path& tool) {
    fs::path f = tool.string() + ".args";
    if (!fs::exists(f)) return {};
    return Split(std::string(TrimSpace(test::ReadFile(f))), "\n");
  }
};

TEST_F(ShareInvoiceTest, FileManagerShowsTheFileGivenAsOneArgument) {
  fs::path bus = Tool("bus", 0), open = Tool("open", 0);
  UseTools(bus, open);
  // The comma and the spaces are there on purpose: dbus-send separates array elements at commas,
  // so a bare one would turn this single file into two. They must arrive as %2C and %20.
  const std::string file = (dir_.path() / "Bills, March" / "inv 12.pdf").string();
  ASSERT_TRUE(ShareInvoiceNative(file, settings_).ok());
  auto args = ArgsOf(bus);
  ASSERT_EQ(args.size(), 9u);
  EXPECT_EQ(args[0], "--session");
  EXPECT_EQ(args[3], "--dest=org.freedesktop.FileManager1");
  EXPECT_EQ(args[6], "org.freedesktop.FileManager1.ShowItems");
  // The temporary directory is put in as it stands, so its path must hold no character that needs
  // escaping.
  EXPECT_EQ(args[7], "array:string:file://" + dir_.path().string() + "/Bills%2C%20March/inv%2012.pdf");
  EXPECT_EQ(args[8], "string:");
  // The folder program is the fallback and must stay unused once the bus call has succeeded.
  EXPECT_TRUE(ArgsOf(open).empty());
}

TEST_F(ShareInvoiceTest, WithoutAFileManagerTheFolderIsOpened) {
  struct Case {
    const char* name;
    // A function, so that the script is written in its own round: two of the cases use the name
    // "bus", and made up front the later would overwrite the earlier.
    std::function<fs::path(ShareInvoiceTest&)> bus;
  };
  const Case cases[] = {
      {"bus call fails", [](ShareInvoiceTest& t) { return t.Tool("bus", 1); }},
      {"bus program missing", [](ShareInvoiceTest& t) { return t.dir_.path() / "no-such-program"; }},
      {"bus call hangs", [](ShareInvoiceTest& t) { return t.Tool("bus", 0, "sleep 30\n"); }},
  };
  // Keeps the hanging case short: the script sleeps 30 s, but the call is given up after half a
  // second and counts as failed.
  settings_.ToolTimeout = 500ms;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path open = Tool("open", 0);
    // Clears the last round's record, which would otherwise let the check below pass without a new
    // call.
    fs::remove(open.string() + ".args");
    UseTools(c.bus(*this), open);
    ASSERT_TRUE(ShareInvoiceNative((dir_.path() / "a b" / "inv.pdf").string(), settings_).ok());
    EXPECT_EQ(ArgsOf(open), std::vector<std::string>{(dir_.path() / "a b").string()});
  }
}

TEST_F(ShareInvoiceTest, TheLastProgramsErrorIsReturned) {
  // The two statuses differ, so "exit status 3" can only come from the second program.
  UseTools(Tool("bus", 1), Tool("open", 3));
  Status s = ShareInvoiceNative("relative/inv.pdf", settings_);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Text(), "exit status 3");
  // A relative path is made absolute, so it can never read as an option.
  EXPECT_EQ(ArgsOf(dir_.path() / "open"), std::vector<std::string>{(fs::current_path() / "relative").string()});

  // A program that cannot be started has no exit status, so its error reads differently from the
  // one above.
  UseTools(Tool("bus", 1), dir_.path() / "missing-open");
  s = ShareInvoiceNative("/tmp/inv.pdf", settings_);
  ASSERT_FALSE(s.ok());
  EXPECT_THAT(s.error().Text(), HasSubstr("could not start"));
}

}  // namespace
}  // namespace qd::utils
