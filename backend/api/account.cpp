/*
 * Turns each back-office call into the same sequence: read the configuration, build a body, send
 * it, then check the reply from the outside in (exchange, status, shape of the data) before using
 * it. The ticket call has its own path, with form fields going out and a typed record coming back,
 * while the others send JSON through the shared request service. The order list is also filtered
 * against the local store, one lookup for each order that carries an id. The compiled ticket
 * pattern is the one object kept between calls, and it is read-only.
 */
#include "backend/api/account.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <regex>

#include <fmt/format.h>

#include "backend/api/value_text.h"
#include "backend/config/app_config.h"
#include "backend/config/session.h"
#include "backend/core/json.h"
#include "backend/core/log.h"
#include "backend/database/models/billing.h"
#include "backend/services/http_plain.h"
#include "backend/services/http_request.h"

namespace qd::api {

namespace {

// The customer-order list and the logout carry ids and filters each way:
// their bodies may be logged when an exchange fails.
constexpr services::LogBodies kIdsAndFiltersBodies{.Request = true, .Answer = true};

// Compiled on the first call and shared after that; the language makes the initialisation of a
// local static safe when tasks race for it. Group 1 is the number: "Your Ticket No is AB12 now"
// gives "AB12".
const std::regex& TicketNoPattern() {
  static const std::regex ticketNoPattern(R"(ticket no is\s+(\S+))", std::regex::icase | std::regex::ECMAScript);
  return ticketNoPattern;
}

// A query value as a URL carries it: unreserved characters as they are, a
// blank as "+", every other byte as %XX.
std::string QueryEscape(std::string_view s) {
  std::string out;
  // The bytes are taken as unsigned because isalnum is undefined for negative values, and so that
  // a UTF-8 byte formats as exactly two hex digits. "a b+" becomes "a+b%2B".
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// A pre-order id as the invoices list it: a number in plain decimal digits
// (no exponent, no fraction when whole), a text as it is.
std::string PreOrderIdText(const Value& v) {
  if (v.kind() == Kind::Double) {
    // 400 bytes are enough for any finite double in fixed form, which takes a little over 300
    // characters at the extremes. 12345678 gives "12345678", without an exponent, so the text can
    // match an id in the store.
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v.as_double(), std::chars_format::fixed);
    if (r.ec == std::errc()) return std::string(buf, r.ptr);
  }
  return ValueText(v);
}

}  // namespace

std::string CreateTicketResponse::TicketNo() const {
  if (Data && !Data->TicketNo.empty()) return Data->TicketNo;
  std::smatch m;
  // The match points into Message, so the number is copied out as a string of its own before
  // returning.
  if (std::regex_search(Message, m, TicketNoPattern())) return m[1].str();
  return "";
}

std::string TicketNo(const std::optional<CreateTicketResponse>& reply) { return reply ? reply->TicketNo() : ""; }

Status CreateSupportTicket(std::string_view name, std::string_view mobile, std::string_view subject,
                           std::string_view description, const std::map<std::string, std::string>& extra,
                           std::optional<CreateTicketResponse>& reply, std::chrono::milliseconds timeout) {
  // Cleared first, so that a return before the body decodes cannot leave the caller with the
  // answer of an earlier ticket.
  reply.reset();
  services::FormFields fields{
      {"product_id", "8"},          {"issue_cat_id", "100"},  {"name", std::string(name)},
      {"mobile", std::string(mobile)}, {"subject", std::string(subject)}, {"problem_desc", std::string(description)},
  };
  // A field of the same name is overwritten where it stands, so no name is sent twice because of
  // `extra`: {"product_id", "9"} changes the first field and adds none. New names follow at the
  // end in key order, as the map yields them.
  for (const auto& field : extra) {
    auto same = std::find_if(fields.begin(), fields.end(), [&](const auto& f) { return f.first == field.first; });
    if (same != fields.end()) {
      same->second = field.second;
    } else {
      fields.emplace_back(field.first, field.second);
    }
  }

  const std::string url = config::AppConfigInstance.Get().WEBURL + "/api/v4/create_tkt";
  auto answer = services::PostMultipartForm(url, fields, config::APIToken.Get(), timeout);
  if (!answer.ok()) {
    // The step at which the exchange broke selects the wording. A failure in writing the form goes
    // back unwrapped, one in building the request gets its own prefix, and everything else counts
    // as a failure to send.
    const auto* failure = answer.error().Find<services::PlainRequestFailure>();
    if (failure != nullptr && failure->step == services::PlainRequestFailure::Form) return answer.error();
    if (failure != nullptr && failure->step == services::PlainRequestFailure::Build) {
      return Error::Wrap("failed to create support ticket request", answer.error());
    }
    return Error::Wrap("failed to send support ticket request", answer.error());
  }
  // The exchange can succeed and the reading of the body still fail, so this is a separate check.
  // It shares its prefix with a body that is not valid JSON.
  if (!answer->BodyRead.ok()) return Error::Wrap("failed to decode support ticket response", answer->BodyRead.error());

  CreateTicketResponse decoded;
  Status s = record::FromJsonText(answer->Body, decoded);
  if (!s.ok()) return Error::Wrap("failed to decode support ticket response", s.error());
  // Handed over before Status is judged, so the caller can read the message or a ticket number
  // even when an error follows. The HTTP status has no part in the verdict: a 500 answer whose
  // body has status 1 still returns Ok.
  reply = decoded;
  if (decoded.Status != 0) return Ok();
  if (!decoded.Message.empty()) return Error(decoded.Message);
  return Error(fmt::format("support ticket request failed (HTTP {})", answer->StatusCode));
}

Result<std::string> GenerateDeskLoginToken() {
  // One copy serves both the request and the link, so a configuration change during the exchange
  // cannot mix two sets of addresses.
  const config::AppConfig cfg = config::AppConfigInstance.Get();
  const ValueMap body{{"pos_id", Value(static_cast<int64_t>(config::POSID.load()))},
                      {"user_id", Value(static_cast<int64_t>(config::UserID.load()))}};
  ValueMap reply;
  // The answer holds a one-time login: never logged, not even on an odd status.
  auto sent = services::SendHTTPRequest("POST", cfg.APIBaseURL + "gen_desk_login_token", body, true, reply,
                                        services::LogBodies{.Request = true});
  if (!sent.ok()) return Error("failed HTTP Request : " + sent.error().Text());

  const Value r(std::move(reply));
  if (!IsNumber(r["status"], 1)) return StatusNotOne(r);
  const Value& data = r["data"];
  if (data.kind() != Kind::Map) {
    log::Write("API response 'data' field is not a map or is missing. false");
    return Error("API response 'data' field is not a map or is missing. false");
  }
  const Value& token = data["token"];
  if (!token.is_string() || token.as_string().empty()) {
    std::string text = fmt::format("API response 'token' value is not a string or is empty: {}", token.is_string());
    log::Write(text);
    return Error(text);
  }
  // Escaping keeps the token a single query value: a "+" in it would otherwise be read as a blank
  // and a "&" would end it. "a+b" is sent as "a%2Bb".
  return fmt::format("{}/desk-login?token={}", cfg.WEBURL, QueryEscape(token.as_string()));
}

Result<ValueList> GetCustomerOrder(database::Pool& db, std::string_view minutes) {
  const ValueMap body{{"min", std::string(minutes)}, {"section", "0"}, {"status", "0"}};
  ValueMap reply;
  auto sent = services::SendHTTPRequest("POST", config::AppConfigInstance.Get().APIBaseURL + "get_cust_order_list",
                                        body, true, reply, kIdsAndFiltersBodies);
  if (!sent.ok()) {
    log::Printf("Error in HTTP Request: {}", sent.error().Text());
    return Error("failed HTTP Request: " + sent.error().Text());
  }
  const Value r(std::move(reply));
  // The status must be a number. The text "1" is an error here, while the number 2 passes this
  // check and gives an empty list on the next line.
  if (r["status"].kind() != Kind::Double) return Error("invalid status format in response");
  if (r["status"].as_double() != 1) return ValueList{};
  if (r["data"].kind() != Kind::List) return Error("failed to parse response data array");

  ValueList kept;
  // Elements that are not objects are dropped without a log line. The others are copied unchanged,
  // so callers see the fields as the back office sent them.
  for (const Value& order : r["data"].as_list()) {
    if (order.kind() != Kind::Map) continue;
    const Value& id = order["pre_order_id"];
    if (!id.is_nil()) {
      const std::string text = PreOrderIdText(id);
      auto listed = models::CheckExistPreOrderId(db, text);
      if (!listed.ok()) {
        log::Printf("DB Check Error for ID {}: {}", text, listed.error().Text());
        // An order that could not be checked may already be on an invoice, so it is held back
        // rather than offered twice. The other orders are still examined.
        continue;
      }
      if (*listed) continue;
    }
    kept.push_back(order);
  }
  return kept;
}

Status Logout(int64_t posID) {
  ValueMap reply;
  // The POS id comes from the caller, not from the session value, and the record's description
  // gives it the key "pos_id".
  auto sent = services::SendHTTPRequest("POST", config::AppConfigInstance.Get().APIBaseURL + "logout_pos",
                                        LogoutRequest{posID}, true, reply, kIdsAndFiltersBodies);
  if (!sent.ok()) {
    log::Printf("Error Logout: {}", sent.error().Text());
    return Error("failed HTTP Request logout time: " + sent.error().Text());
  }
  return Ok();
}

}  // namespace qd::api
