#include "backend/config/send_response.h"

#include "backend/core/json.h"

namespace qd::config {
namespace {

// The answer's JSON form; the written entry's error is returned, the text
// then being cut short.
Status WriteForm(const SendResponse& r, std::string& out) {
  out += r.Success ? R"({"success":true)" : R"({"success":false)";
  if (!r.Data.empty() || r.Written) {
    out += R"(,"data":{)";
    bool first = true;
    auto key = [&](std::string_view k) {
      if (!first) out += ',';
      first = false;
      json::DumpStringTo(out, k);
      out += ':';
    };
    // Keys in ascending byte order, the written one in its place among them.
    bool written_due = r.Written.has_value();
    auto write_entry = [&]() -> Status {
      written_due = false;
      key(r.Written->Key);
      return r.Written->Write(out);
    };
    for (const auto& [k, v] : r.Data) {
      if (written_due && r.Written->Key < k) {
        if (Status s = write_entry(); !s.ok()) return s;
      }
      key(k);
      json::DumpTo(out, json::FromValue(v));
    }
    if (written_due) {
      if (Status s = write_entry(); !s.ok()) return s;
    }
    out += '}';
  }
  if (!r.Message.empty()) {
    out += R"(,"message":)";
    json::DumpStringTo(out, r.Message);
  }
  if (r.Err) out += R"(,"error":{})";
  out += '}';
  return Ok();
}

}  // namespace

void SendResponse::AppendJsonText(std::string& out) const {
  const size_t start = out.size();
  Status written = WriteForm(*this, out);
  if (written.ok()) return;
  out.resize(start);
  SendResponse failed;
  failed.Message = written.error().Text();
  failed.Err = written.error();
  (void)WriteForm(failed, out);
}

std::string SendResponse::ToJsonText() const {
  std::string out;
  AppendJsonText(out);
  return out;
}

}  // namespace qd::config
