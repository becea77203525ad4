/*
 * Serializes described records, a list of them and a ready JSON document through StructToJson, and
 * compares the exact text. Amount is a local record whose Describe specialization supplies its
 * JSON keys, so the tests can cover doubles and a field type with its own JSON form. Numbers that
 * JSON can't hold must turn into an error that keeps its cause.
 */
#include "backend/utils/struct_json.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "backend/config/app_config.h"
#include "backend/config/custom_string_float.h"

namespace qd::utils {
namespace {

struct Amount {
  std::string Label;
  double Value = 0;
  config::CustomStringFloat Tax;
};

}  // namespace
}  // namespace qd::utils

// The specialization has to sit outside qd::utils, in a scope that encloses qd::record, and before
// the first call that serializes an Amount. That is why the namespaces close above and reopen
// below.
template <>
struct qd::record::Describe<qd::utils::Amount> {
  using T = qd::utils::Amount;
  static constexpr std::string_view name = "Amount";
  // The order here is the key order in the output, and the last argument is the key: Tax is
  // written as "tax_amt".
  static constexpr auto fields = std::tuple{
      QD_FIELD(T, Label, "", "label"),
      QD_FIELD(T, Value, "", "value"),
      QD_FIELD(T, Tax, "", "tax_amt"),
  };
};

namespace qd::utils {
namespace {

TEST(StructToJson, CompactWithTheRecordsKeysInFieldOrder) {
  // Three fields are set; the other values in the expected text are the config's defaults.
  config::AppConfig c;
  c.WEBURL = "https://web.example";
  c.APIBaseURL = "https://api.example/api/v2/";
  c.APP_BUILDTIME = "2026-08-11";
  auto got = StructToJson(c);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got,
            R"({"env":"development","port":50510,"databaseUrl":"Sql","debug":true,"web_url":"https://web.example",)"
            R"("apiBaseUrl":"https://api.example/api/v2/","productId":"4","appVersion":"2.0.0.0",)"
            R"("buildTime":"2026-08-11"})");

  // Fields with their own JSON form use it; lists of records are lists.
  std::vector<Amount> list{{"Tea", 12, {"0.60"}}, {"caf\xC3\xA9 \xFF", 2.5, {"0.12"}}};
  // The lone byte FF is not valid UTF-8 and comes out as the replacement character EF BF BD, while
  // the valid C3 A9 passes unchanged. The double 12 prints without a fraction, and the tax stays a
  // quoted string.
  auto many = StructToJson(list);
  ASSERT_TRUE(many.ok());
  EXPECT_EQ(*many, "[{\"label\":\"Tea\",\"value\":12,\"tax_amt\":\"0.60\"},"
                   "{\"label\":\"caf\xC3\xA9 \xEF\xBF\xBD\",\"value\":2.5,\"tax_amt\":\"0.12\"}]");
}

TEST(StructToJson, NonFiniteNumberIsTheEncodingError) {
  Amount a{"x", std::numeric_limits<double>::infinity(), {}};
  auto got = StructToJson(a);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Text(), "failed to marshal struct to JSON: json: unsupported value: NaN or Inf");
  ASSERT_NE(got.error().Cause(), nullptr);
  EXPECT_EQ(got.error().Cause()->Text(), "json: unsupported value: NaN or Inf");

  // The same check holds for a value nested inside a document that is already JSON.
  json::Json doc = {{"n", std::nan("")}};
  EXPECT_FALSE(StructToJson(doc).ok());
}

}  // namespace
}  // namespace qd::utils
