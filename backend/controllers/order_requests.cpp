/*
 * Turns the JSON of the order requests into typed records. The Text decoders parse first and then
 * join the path of the ones given a parsed value, so both forms end in the same record decoding
 * and return the first error met. TruncatedNumber supplies its own conversion for fields that may
 * arrive with a fraction.
 */
#include "backend/controllers/order_requests.h"

#include <cmath>
#include <cstdint>

namespace qd::controllers {
namespace {

template <class R>
Result<R> Decode(const json::Json& j) {
  R request;
  if (Status s = record::FromJson(j, request); !s.ok()) return s.error();
  return request;
}

template <class R>
Result<R> DecodeText(std::string_view text) {
  auto j = json::Parse(text);
  if (!j.ok()) return j.error();
  return Decode<R>(*j);
}

}  // namespace

// A null returns before Value is touched, so a fresh record keeps its 0. 2.9 passes both integer
// branches, is cut to 2.0 and stored as 2.
Status TruncatedNumber::FromJson(const json::Json& j) {
  if (j.is_null()) return Ok();
  if (!j.is_number()) {
    return Error("json: cannot unmarshal " + std::string(json::TypeName(j)) + " into value of type float64");
  }
  const Error out_of_range("json: number " + json::Dump(j) + " out of range");
  // Tested before the signed case because an unsigned number also counts as an integer there,
  // where 2^63 would slip past the range check.
  if (j.is_number_unsigned()) {
    const uint64_t u = j.get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) return out_of_range;
    Value = static_cast<int64_t>(u);
    return Ok();
  }
  if (j.is_number_integer()) {
    Value = j.get<int64_t>();
    return Ok();
  }
  // The range is checked before the cast, since casting a double outside int64_t is undefined.
  const double whole = std::trunc(j.get<double>());
  // -2^63 converts exactly; 2^63 is already beyond the range.
  if (!(whole >= -9223372036854775808.0 && whole < 9223372036854775808.0)) return out_of_range;
  Value = static_cast<int64_t>(whole);
  return Ok();
}

Result<SubmitKotRequest> DecodeSubmitKotRequest(const json::Json& j) { return Decode<SubmitKotRequest>(j); }
Result<SubmitKotRequest> DecodeSubmitKotRequestText(std::string_view text) {
  return DecodeText<SubmitKotRequest>(text);
}

Result<GenerateInvoiceRequest> DecodeGenerateInvoiceRequest(const json::Json& j) {
  return Decode<GenerateInvoiceRequest>(j);
}
Result<GenerateInvoiceRequest> DecodeGenerateInvoiceRequestText(std::string_view text) {
  return DecodeText<GenerateInvoiceRequest>(text);
}

Result<SubmitInvoiceRequest> DecodeSubmitInvoiceRequest(const json::Json& j) { return Decode<SubmitInvoiceRequest>(j); }
Result<SubmitInvoiceRequest> DecodeSubmitInvoiceRequestText(std::string_view text) {
  return DecodeText<SubmitInvoiceRequest>(text);
}

}  // namespace qd::controllers
