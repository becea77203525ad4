// The answer shapes of the page methods that answer a SendResponse:
// success with data and a message; a failed step (message = the error's
// text, the error attached); a failed step with a fixed text of its own; a
// refusal by a rule (only the message); success with a list as long as
// what the store keeps, written as the store reads it.
//
// Thread-safety: all of it may be used from any page-call task.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "backend/config/send_response.h"
#include "backend/core/error.h"
#include "backend/core/log.h"
#include "backend/core/record.h"
#include "backend/core/value.h"

namespace qd::app {

config::SendResponse Succeeded(ValueMap data, std::string message = {});
config::SendResponse Failed(const Error& err);
config::SendResponse Failed(std::string message, const Error& err);
config::SendResponse Refused(std::string message);
// Logs `log_prefix` followed by the error's text, and answers Failed(err).
config::SendResponse LoggedFailure(std::string_view log_prefix, const Error& err);

// What a row-by-row read of the store hands each record to.
template <class R>
using EachRecord = std::function<Status(const R&)>;

// Success whose data holds, beside `data`, the list `key` of every record
// `read` hands over, each written into the answer's text in its JSON form as
// the store reads its row, none kept (config::WrittenEntry). The read runs
// when the answer is written; a failed read is logged after `log_prefix` and
// the answer is then Failed with its error.
template <class R>
config::SendResponse SucceededAsRead(ValueMap data, std::string key, std::string log_prefix,
                                     std::function<Status(const EachRecord<R>&)> read) {
  config::SendResponse r = Succeeded(std::move(data));
  r.Written = config::WrittenEntry{
      std::move(key), [read = std::move(read), log_prefix = std::move(log_prefix)](std::string& out) -> Status {
        out += '[';
        bool first = true;
        Status s = read([&](const R& record) {
          if (!first) out += ',';
          first = false;
          record::AppendJsonText(out, record);
          return Ok();
        });
        if (!s.ok()) {
          log::Printf("{}{}", log_prefix, s.error().Text());
          return s;
        }
        out += ']';
        return Ok();
      }};
  return r;
}

// A count as the answers' data carries it.
inline Value Count(int64_t n) { return Value(static_cast<long long>(n)); }

}  // namespace qd::app
