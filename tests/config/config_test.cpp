/*
 * Checks the config layer's plain values and the exact JSON it writes. The decoding and response
 * tests run tables of cases and compare whole strings, so a change in rounding or key order fails
 * them. The preset, label and default tests read shared tables and instances without changing
 * them, so the defaults hold only while nothing earlier in the process has set them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "backend/config/app_config.h"
#include "backend/config/custom_string_float.h"
#include "backend/config/labels.h"
#include "backend/config/printer_presets.h"
#include "backend/config/send_response.h"
#include "backend/config/session.h"

namespace qd::config {
namespace {

// Numbers and numeric texts come out with two decimals, rounded from the binary value: 0.125 is an
// exact tie and goes to the even 0.12, while 2.675 is stored slightly below itself and gives 2.67.
// Other texts, an empty one and null succeed but keep the earlier value; a boolean, object or
// array is an error and keeps it too.
TEST(CustomStringFloat, DecodesNumbersAndNumericTexts) {
  struct Case {
    const char* json;
    const char* before;
    const char* after;
    bool ok;
  } cases[] = {
      {"12", "", "12.00", true},
      {"\"12.5\"", "", "12.50", true},
      {"\"0.125\"", "", "0.12", true},
      {"\"5\"", "", "5.00", true},
      {"2.675", "", "2.67", true},
      {"\"abc\"", "7.00", "7.00", true},
      {"\"\"", "7.00", "7.00", true},
      {"null", "7.00", "7.00", true},
      {"true", "7.00", "7.00", false},
      {"{}", "7.00", "7.00", false},
      {"[1]", "7.00", "7.00", false},
  };
  for (const auto& c : cases) {
    CustomStringFloat f{c.before};
    Status s = f.FromJson(json::Json::parse(c.json));
    EXPECT_EQ(s.ok(), c.ok) << c.json;
    if (!c.ok) {
      EXPECT_EQ(s.error().Text(), "invalid CustomStringFloat format");
    }
    EXPECT_EQ(f.Text, c.after) << c.json;
  }
  EXPECT_EQ(json::Dump(CustomStringFloat{"3.00"}.ToJson()), "\"3.00\"");
}

TEST(Presets, KotPresetsAreTheEscposRowsInOrder) {
  // Stops here on a wrong size, because the checks below index up to 7.
  ASSERT_EQ(InvoicePrinterPresets().size(), 8u);
  std::vector<std::string> keys;
  for (const auto& p : KotPrinterPresets()) keys.push_back(p.Key);
  EXPECT_EQ(keys, (std::vector<std::string>{"epson80", "tvs80", "compact80", "hd80", "std58", "wide58"}));
  EXPECT_EQ(InvoicePrinterPresets()[0].Label, "Epson Compatible \xe2\x80\x94 80mm (48 col)");
  EXPECT_EQ(InvoicePrinterPresets()[4].ColsDoubleWidth, 17);
  EXPECT_TRUE(InvoicePrinterPresets()[7].Preprinted);
  EXPECT_EQ(json::Dump(record::ToJson(InvoicePrinterPresets()[6])),
            R"j({"key":"a5plain","label":"A5 Plain Paper (PDF)","paper":"A5","cols_a":0,"cols_b":0,"dots":0,)j"
            R"j("pipeline":"pdf","preprinted":false,"cols_double_width":0})j");
}

TEST(SendResponse, LeavesOutEmptyParts) {
  SendResponse r;
  r.Message = "failed";
  EXPECT_EQ(r.ToJsonText(), R"({"success":false,"message":"failed"})");
  // The error is written as an empty object; its text reaches a caller through GetError, not
  // through this JSON.
  r.Err = Error("boom");
  EXPECT_EQ(r.ToJsonText(), R"({"success":false,"message":"failed","error":{}})");
  EXPECT_EQ(r.GetError(), "boom");
  SendResponse ok{true, ValueMap{{"kot_id", 5}}, "", std::nullopt, std::nullopt};
  EXPECT_EQ(ok.ToJsonText(), R"({"success":true,"data":{"kot_id":5}})");
  EXPECT_EQ(SendResponse{}.GetError(), "");
}

// A written entry takes its key's place among the others; when it fails,
// the answer is the failure and nothing it wrote is left.
TEST(SendResponse, AWrittenEntryIsWrittenInItsPlaceOrFailsTheAnswer) {
  // Writes an unclosed array before it fails, so the failing case has partial output that must be
  // taken back.
  auto list = [](std::string key, bool fails) {
    return WrittenEntry{std::move(key), [fails](std::string& out) -> Status {
                          out += "[1,2";
                          if (fails) return Error("the store went away");
                          out += "]";
                          return Ok();
                        }};
  };
  // Keys come out in sorted order with the written entry among them: "n" falls between "max" and
  // "z". In the failing row the success flag, data and message set by the caller all give way to
  // the failure.
  const struct {
    const char* key;
    ValueMap data;
    bool fails;
    const char* form;
  } cases[] = {
      {"rows", {}, false, R"({"success":true,"data":{"rows":[1,2]},"message":"m"})"},
      {"rows", {{"max", 2}}, false, R"({"success":true,"data":{"max":2,"rows":[1,2]},"message":"m"})"},
      {"a", {{"max", 2}, {"z", "x"}}, false, R"({"success":true,"data":{"a":[1,2],"max":2,"z":"x"},"message":"m"})"},
      {"n", {{"max", 2}, {"z", "x"}}, false, R"({"success":true,"data":{"max":2,"n":[1,2],"z":"x"},"message":"m"})"},
      {"rows", {{"max", 2}}, true, R"({"success":false,"message":"the store went away","error":{}})"},
  };
  for (const auto& c : cases) {
    SendResponse r{true, c.data, "m", std::nullopt, list(c.key, c.fails)};
    // Text already in the buffer must survive: a failure takes back what the response wrote, but
    // not the prefix.
    std::string out = "prefix:";
    r.AppendJsonText(out);
    EXPECT_EQ(out, std::string("prefix:") + c.form) << c.key;
    EXPECT_EQ(r.ToJsonText(), c.form) << "written again, the same";
  }
}

TEST(Labels, NoChargeCodes) {
  EXPECT_EQ(NcvLabel(0), "");
  EXPECT_EQ(NcvLabel(1), "NO Charge");
  EXPECT_EQ(NcvLabel(2), "Complimentary");
  EXPECT_EQ(NcvLabel(3), "Void");
  EXPECT_EQ(NcvLabel(4), "");
}

TEST(Defaults, BeforeAnyLogin) {
  EXPECT_EQ(DBconfigInstance.Get().DbPath, "data/resto/database/resto.db");
  EXPECT_EQ(DataPathsInstance.Get().RestoTMPDir, "data/resto/tmp");
  AppConfig c = AppConfigInstance.Get();
  EXPECT_EQ(c.Port, 50510);
  EXPECT_EQ(c.APP_VERSION, "2.0.0.0");
  EXPECT_EQ(c.APIBaseURL.substr(0, 8), "https://");
  EXPECT_EQ(c.APIBaseURL.substr(c.APIBaseURL.size() - 8), "/api/v2/");
  EXPECT_NE(c.WEBURL.back(), '/');
  EXPECT_EQ(RestoType.load(), 1);
  EXPECT_EQ(RestoID.load(), 0);
  EXPECT_EQ(LatestLisn.load(), 0.0);
  EXPECT_EQ(APIToken.Get(), "");
  EXPECT_EQ(TATMinutes.load(), 0);
}

// About names the day the program was built: a real calendar day, written
// as year-month-day, and no later than today.
TEST(Defaults, TheBuildTimeIsTheDayOfTheBuild) {
  // A named copy, because the match results point into this string and would dangle after a
  // temporary.
  const std::string built = AppConfigInstance.Get().APP_BUILDTIME;
  std::smatch m;
  ASSERT_TRUE(std::regex_match(built, m, std::regex(R"((\d{4})-(\d{2})-(\d{2}))"))) << built;
  using namespace std::chrono;
  // The day type is spelled out in full since the variable being declared already has the name day
  // here and hides it.
  const year_month_day day{year{std::stoi(m[1])}, month{static_cast<unsigned>(std::stoi(m[2]))},
                           std::chrono::day{static_cast<unsigned>(std::stoi(m[3]))}};
  // The pattern alone would let 2025-02-31 through; ok() rejects it.
  EXPECT_TRUE(day.ok()) << built;
  // A day ahead of the clock's, for a build in a zone east of it.
  EXPECT_LE(sys_days{day}, floor<days>(system_clock::now()) + days{1}) << built;
}

}  // namespace
}  // namespace qd::config
