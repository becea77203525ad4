// Record arguments of page methods: the decoder a record kind is read with
// (the record's own JSON form: unknown keys ignored, a missing key leaves
// the field's zero value, a wrongly typed one is refused), and the decoded
// arguments taken back out.
#pragma once

#include <any>
#include <string>
#include <vector>

#include "backend/app/bridge.h"
#include "backend/core/record.h"

namespace qd::app {

// Registers the decoder of R under R's record name.
template <record::Described R>
void DecodeRecordArgs(BridgeRegistry& registry) {
  registry.SetRecordDecoder(std::string(record::Describe<R>::name), [](const json::Json& j) -> Result<std::any> {
    R r;
    if (Status s = record::FromJson(j, r); !s.ok()) return s.error();
    return std::any(std::move(r));
  });
}

template <class R>
const R& RecordArg(const Args& args, size_t i) {
  return std::any_cast<const R&>(args.at(i));
}

template <class R>
std::vector<R> RecordListArg(const Args& args, size_t i) {
  std::vector<R> out;
  for (const std::any& r : std::any_cast<const std::vector<std::any>&>(args.at(i))) out.push_back(std::any_cast<const R&>(r));
  return out;
}

}  // namespace qd::app
