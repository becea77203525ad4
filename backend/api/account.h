// Four small calls of the back-office client made for page calls and the
// companion-device server: raising a support ticket, the link that opens
// the web back office already logged in, the recent online customer orders
// not yet on a local invoice, and telling the back office that this POS
// logged out.
//
// All but the support ticket go through services::SendHTTPRequest with the
// bearer token; the ticket is a multipart form of its own, sent with a 20 s
// limit. Nothing here retries. Neither the web-login token nor anything a
// ticket carries is ever written to the log.
//
// No state of their own: each call reads APIBaseURL, WEBURL, APIToken,
// POSID and UserID when it runs. Safe from any number of tasks at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "backend/core/error.h"
#include "backend/core/record.h"
#include "backend/core/value.h"
#include "backend/database/db.h"

namespace qd::api {

struct TicketData {
  std::string TicketNo;
};

// The back office's answer to a support ticket.
struct CreateTicketResponse {
  int64_t Status = 0;  // not 0: the ticket was created
  std::string Message;
  std::optional<TicketData> Data;

  // The ticket number: Data's, else the run of non-blanks after "ticket no
  // is" and blanks in Message (any case), else "".
  std::string TicketNo() const;
};

// The ticket number of an answer, "" when there is no answer.
std::string TicketNo(const std::optional<CreateTicketResponse>& reply);

// The limit of one whole support-ticket exchange unless the call gives another.
inline constexpr std::chrono::milliseconds kSupportTicketTimeout = std::chrono::seconds(20);

// Posts the ticket form (product_id "8", issue_cat_id "100", name, mobile,
// subject, problem_desc, then `extra`, whose entries replace fields of the
// same name) to WEBURL + "/api/v4/create_tkt". `reply` receives the decoded
// answer whenever the body decodes, whatever the HTTP status, also when an
// error is returned; it is empty otherwise. Errors: "failed to write field
// NAME: <cause>", "failed to create support ticket request: <cause>",
// "failed to send support ticket request: <cause>", "failed to decode
// support ticket response: <cause>", and for a Status of 0 the answer's
// Message or, when that is empty, "support ticket request failed (HTTP N)".
Status CreateSupportTicket(std::string_view name, std::string_view mobile, std::string_view subject,
                           std::string_view description, const std::map<std::string, std::string>& extra,
                           std::optional<CreateTicketResponse>& reply,
                           std::chrono::milliseconds timeout = kSupportTicketTimeout);

// The link WEBURL + "/desk-login?token=" + the one-time token (query-escaped)
// from gen_desk_login_token. Errors: "failed HTTP Request : <error>",
// "response status is not 1, message: <message>", "API response 'data'
// field is not a map or is missing. false", "API response 'token' value is
// not a string or is empty: false|true" (false: no text, true: empty).
Result<std::string> GenerateDeskLoginToken();

// The orders of get_cust_order_list over the last `minutes` whose
// pre_order_id no local invoice lists yet, unchanged and in the answer's
// order (an order without pre_order_id is kept; one whose store check fails
// is left out and logged). A reply status other than 1 is an empty list.
// Errors: "failed HTTP Request: <error>", "invalid status format in
// response", "failed to parse response data array".
Result<ValueList> GetCustomerOrder(database::Pool& db, std::string_view minutes);

// The body of the logout call.
struct LogoutRequest {
  int64_t PID = 0;
};

// Posts {"pos_id": posID} to logout_pos. Any 200 answer that decodes is a
// success, whatever its status; otherwise "failed HTTP Request logout time:
// <error>".
Status Logout(int64_t posID);

}  // namespace qd::api

template <>
struct qd::record::Describe<qd::api::TicketData> {
  using T = qd::api::TicketData;
  static constexpr std::string_view name = "TicketData";
  static constexpr auto fields = std::tuple{QD_FIELD(T, TicketNo, "", "ticket_no")};
};

template <>
struct qd::record::Describe<qd::api::CreateTicketResponse> {
  using T = qd::api::CreateTicketResponse;
  static constexpr std::string_view name = "CreateTicketResponse";
  static constexpr auto fields = std::tuple{
      QD_FIELD(T, Status, "", "status"),
      QD_FIELD(T, Message, "", "message"),
      QD_FIELD(T, Data, "", "data"),
  };
};

template <>
struct qd::record::Describe<qd::api::LogoutRequest> {
  using T = qd::api::LogoutRequest;
  static constexpr std::string_view name = "LogoutRequest";
  static constexpr auto fields = std::tuple{QD_FIELD(T, PID, "", "pos_id")};
};
