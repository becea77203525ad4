/*
 * Runs the support ticket, web-login, customer order and logout calls against a scripted back
 * office and checks what was sent, what came back and what reached the log. A test first sets the
 * reply for a path on `office`, then makes the call, then reads the recorded request, so the reply
 * must be in place before the call. Table-driven cases set a new reply for the same path on every
 * round. Error texts are mostly compared whole, so rewording one in the API code breaks these
 * tests. Customer order tests also need a store, because the orders returned depend on the
 * invoices in it.
 */
#include "backend/api/account.h"

#include <map>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/core/json.h"
#include "backend/services/http_request.h"
#include "tests/api/cloud_call_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/store.h"

namespace qd::api {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* kTicket = "/api/v4/create_tkt";
constexpr const char* kDeskToken = "/api/v2/gen_desk_login_token";
constexpr const char* kOrders = "/api/v2/get_cust_order_list";
constexpr const char* kLogout = "/api/v2/logout_pos";

// The fields of a multipart/form-data body, by name.
std::map<std::string, std::string> FormFieldsOf(const test::RecordedRequest& req) {
  // Walks from delimiter to delimiter, taking what lies between two of them as one part. A request
  // without a boundary, or a body cut off before its next delimiter, gives only the fields found
  // so far, possibly none.
  std::map<std::string, std::string> out;
  std::string type = req.Header("Content-Type").value_or("");
  auto at = type.find("boundary=");
  if (at == std::string::npos) return out;
  // "boundary=" is 9 characters long. In the body the boundary is preceded by two more dashes,
  // which the header does not show.
  const std::string delimiter = "--" + type.substr(at + 9);
  size_t pos = req.body.find(delimiter);
  while (pos != std::string::npos) {
    size_t start = pos + delimiter.size();
    // The last delimiter is followed by "--" instead of a line break, and no part comes after it.
    if (req.body.compare(start, 2, "--") == 0) break;
    size_t next = req.body.find(delimiter, start);
    if (next == std::string::npos) break;
    // With `start` at 40 and `next` at 100, the part begins at 42 and is 56 long, so it ends at
    // 98: two bytes for the line break on either side.
    std::string part = req.body.substr(start + 2, next - start - 4);  // without the CRLFs around it
    size_t blank = part.find("\r\n\r\n");
    std::string headers = part.substr(0, blank);
    size_t n = headers.find("name=\"");
    // Without a blank line `headers` is the whole part and `blank + 4` would be meaningless, so
    // such a part is skipped, as is one without a name.
    if (blank != std::string::npos && n != std::string::npos) {
      // `name="` is 6 characters: found at 38 with the closing quote at 50, it gives 50 - 38 - 6 =
      // 6 characters, as in "mobile".
      std::string name = headers.substr(n + 6, headers.find('"', n + 6) - n - 6);
      out[name] = part.substr(blank + 4);
    }
    // The delimiter that closed this part also opens the next one.
    pos = next;
  }
  return out;
}

// ---- Support tickets ----------------------------------------------------------

TEST(TicketNumber, FromDataElseFromTheMessage) {
  struct Case {
    const char* name;
    CreateTicketResponse reply;
    std::string want;
  };
  // A filled-in number in the data wins; an empty one counts as absent. In the message the number
  // is the word after the phrase and runs to the next blank, which is why "T-1042." keeps its full
  // stop while "55 thanks" gives "55".
  const Case cases[] = {
      {"data", {1, "created", TicketData{"T-77"}}, "T-77"},
      {"data wins over the message", {1, "ticket no is X-1", TicketData{"T-77"}}, "T-77"},
      {"empty data number", {1, "Your ticket no is  T-1042.", TicketData{""}}, "T-1042."},
      {"message with two blanks and a full stop", {1, "Your ticket no is  T-1042.", std::nullopt}, "T-1042."},
      {"any case, line break as blank", {1, "TICKET NO IS\n55 thanks", std::nullopt}, "55"},
      {"message without the phrase", {1, "Ticket created", std::nullopt}, ""},
      {"phrase without a number", {1, "ticket no is ", std::nullopt}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.reply.TicketNo(), c.want) << c.name;
  EXPECT_EQ(TicketNo(std::nullopt), "");
  EXPECT_EQ(TicketNo(CreateTicketResponse{1, "", TicketData{"9"}}), "9");
}

class SupportTicketTest : public CloudCallTest {
 protected:
  // Sends one fixed ticket, so that a test varies just the extra fields and the timeout. The
  // decoded answer comes back through `reply`, separately from the returned status.
  Status Raise(std::optional<CreateTicketResponse>& reply, const std::map<std::string, std::string>& extra = {},
               std::chrono::milliseconds timeout = kSupportTicketTimeout) {
    return CreateSupportTicket("Asha Rao", "9845012345", "Invoice QD/0041 will not upload",
                               "attempts: [gen_inv 500 twice]", extra, reply, timeout);
  }
};

TEST_F(SupportTicketTest, FormFieldsTokenAndTicketNumber) {
  office.Reply("POST", kTicket, 200, R"({"status":1,"message":"Ticket created","data":{"ticket_no":"T-77"}})");
  std::optional<CreateTicketResponse> reply;
  test::LogCapture log;
  // An extra field with the name of a built-in one replaces it, here the subject given by `Raise`;
  // an unknown name such as "inv_no" is added to the form.
  ASSERT_TRUE(Raise(reply, {{"subject", "Replaced subject"}, {"inv_no", "QD/0041"}}).ok());
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->Status, 1);
  EXPECT_EQ(reply->TicketNo(), "T-77");

  auto req = OnlyRequestTo(kTicket);
  EXPECT_EQ(req.Header("Authorization"), std::string("Bearer ") + kToken);
  EXPECT_THAT(req.Header("Content-Type").value_or(""), StartsWith("multipart/form-data; boundary="));
  // The whole map is compared, so a field that is added, dropped or renamed fails here.
  EXPECT_EQ(FormFieldsOf(req), (std::map<std::string, std::string>{
                                   {"product_id", "8"},
                                   {"issue_cat_id", "100"},
                                   {"name", "Asha Rao"},
                                   {"mobile", "9845012345"},
                                   {"subject", "Replaced subject"},
                                   {"problem_desc", "attempts: [gen_inv 500 twice]"},
                                   {"inv_no", "QD/0041"},
                               }));
  // A ticket's contents and the token stay out of the log.
  for (const char* secret : {"Asha", "9845012345", "attempts", "Replaced", kToken}) {
    EXPECT_THAT(log.Text(), Not(HasSubstr(secret)));
  }
}

TEST_F(SupportTicketTest, RefusedTicketsReturnTheAnswerWithTheError) {
  struct Case {
    const char* name;
    int http;
    std::string body;
    std::string error;
    int64_t status;
  };
  // The error is the answer's own message, or a general text with the HTTP code when that is
  // empty. A missing status reads as 0. The last case shows that success does not depend on the
  // status being exactly 1.
  const Case cases[] = {
      {"server error without a message", 500, R"({"status":0,"message":""})",
       "support ticket request failed (HTTP 500)", 0},
      {"refusal with a message", 200, R"({"status":0,"message":"Mobile number is not registered"})",
       "Mobile number is not registered", 0},
      {"status missing", 200, R"({"message":""})", "support ticket request failed (HTTP 200)", 0},
      {"created despite an odd status", 201, R"({"status":2,"message":"Your ticket no is 88"})", "", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    office.Reply("POST", kTicket, c.http, c.body);
    // A new `reply` for every case, so an answer left from the case before cannot satisfy the
    // checks below.
    std::optional<CreateTicketResponse> reply;
    Status s = Raise(reply);
    EXPECT_EQ(s.ok() ? "" : s.error().Text(), c.error);
    // A refusal still hands over the decoded answer, so the caller can read its status beside the
    // error.
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->Status, c.status);
  }
}

TEST_F(SupportTicketTest, FailuresWithoutADecodedAnswer) {
  // Shared by the steps below, which fail in turn at decoding, sending and building the request.
  // None of them may fill it.
  std::optional<CreateTicketResponse> reply;

  office.Reply("POST", kTicket, 502, "<html>Bad gateway</html>", "text/html");
  Status s = Raise(reply);
  ASSERT_FALSE(s.ok());
  EXPECT_THAT(s.error().Text(), StartsWith("failed to decode support ticket response: "));
  EXPECT_FALSE(reply.has_value());

  // The status must be a number: the text "1" fails the decoding even with HTTP 200.
  office.Reply("POST", kTicket, 200, R"({"status":"1"})");
  s = Raise(reply);
  ASSERT_FALSE(s.ok());
  EXPECT_THAT(s.error().Text(), StartsWith("failed to decode support ticket response: "));

  // The office holds its answer for 2 s and the call gives up after 300 ms, so the timeout is what
  // ends it.
  office.Stall("POST", kTicket, 2s);
  s = Raise(reply, {}, 300ms);
  ASSERT_FALSE(s.ok());
  EXPECT_THAT(s.error().Text(), StartsWith("failed to send support ticket request: "));
  EXPECT_FALSE(reply.has_value());

  // The bracket opens an IPv6 address that is never closed, so the URL cannot be parsed and the
  // request fails before it is sent. This step comes last because it replaces the office's
  // address.
  config::AppConfigInstance.Update([](config::AppConfig c) {
    c.WEBURL = "http://[not an address";
    return c;
  });
  s = Raise(reply);
  ASSERT_FALSE(s.ok());
  EXPECT_THAT(s.error().Text(), StartsWith("failed to create support ticket request: "));
}

// ---- Web-login link -----------------------------------------------------------

class DeskLoginTest : public CloudCallTest {};

TEST_F(DeskLoginTest, LinkCarriesTheEscapedToken) {
  // These two ids make up the request body checked at the end.
  config::UpdateSession([](config::Session& s) {
    s.POSID = 7;
    s.UserID = 3;
  });
  // The second token holds characters with a meaning in a query: a bare "&" would end the
  // parameter and a bare "+" would be read as a blank. The blank itself becomes "+".
  const struct {
    const char* token;
    const char* query;
  } cases[] = {{"abc123XYZ", "abc123XYZ"}, {"a+b/c d=&", "a%2Bb%2Fc+d%3D%26"}};
  for (const auto& c : cases) {
    // The token is pasted into the JSON unescaped, so a new case must not contain quotes or
    // backslashes.
    office.Reply("POST", kDeskToken, 200, std::string(R"({"status":1,"data":{"token":")") + c.token + "\"}}");
    test::LogCapture log;
    auto link = GenerateDeskLoginToken();
    ASSERT_TRUE(link.ok()) << link.error().Text();
    EXPECT_EQ(*link, office.BaseURL() + "/desk-login?token=" + c.query);
    EXPECT_THAT(log.Text(), Not(HasSubstr(c.token)));
  }
  auto reqs = office.RequestsTo(kDeskToken);
  ASSERT_FALSE(reqs.empty());
  EXPECT_EQ(reqs[0].body, R"({"pos_id":7,"user_id":3})");
  EXPECT_EQ(reqs[0].Header("Authorization"), std::string("Bearer ") + kToken);
}

TEST_F(DeskLoginTest, OddAnswersFail) {
  struct Case {
    const char* name;
    int http;
    std::string body;
    std::string error;
  };
  // The true or false ending a message tells whether the value had the right type: an empty token
  // is still a string (true), a number or a missing token is not (false). The server error carries
  // a complete answer, yet the HTTP code alone makes it fail.
  const Case cases[] = {
      {"refused", 200, R"({"status":0,"message":"user blocked"})", "response status is not 1, message: user blocked"},
      {"empty token", 200, R"({"status":1,"data":{"token":""}})",
       "API response 'token' value is not a string or is empty: true"},
      {"token not a text", 200, R"({"status":1,"data":{"token":12345}})",
       "API response 'token' value is not a string or is empty: false"},
      {"token missing", 200, R"({"status":1,"data":{}})",
       "API response 'token' value is not a string or is empty: false"},
      {"data a list", 200, R"({"status":1,"data":["tok"]})",
       "API response 'data' field is not a map or is missing. false"},
      {"data missing", 200, R"({"status":1})", "API response 'data' field is not a map or is missing. false"},
      {"server error", 500, R"({"status":1,"data":{"token":"leaked-one-time-token"}})",
       "failed HTTP Request : http 500: failed to send POST request, status code: 500"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    office.Reply("POST", kDeskToken, c.http, c.body);
    test::LogCapture log;
    auto link = GenerateDeskLoginToken();
    ASSERT_FALSE(link.ok());
    EXPECT_EQ(link.error().Text(), c.error);
    // Even an answer with an odd status never puts its token into the log.
    EXPECT_THAT(log.Text(), Not(HasSubstr("leaked-one-time-token")));
  }
}

// ---- Customer orders ----------------------------------------------------------

class CustomerOrderTest : public CloudCallTest {
 protected:
  test::TestStore store;
};

TEST_F(CustomerOrderTest, OrdersAlreadyOnAnInvoiceAreLeftOut) {
  // The invoice lists one order id as a number and one as text; the reply below has both in the
  // same forms.
  store.Exec("INSERT INTO invoice_master (inv_status, inv_flag, pre_order_id) VALUES (0, 0, '[1234567,\"88\"]')");
  office.Reply("POST", kOrders, 200,
               R"({"status":1,"data":[)"
               R"({"pre_order_id":1234567,"cust":"on an invoice"},)"
               R"({"cust":"no id"},)"
               R"({"pre_order_id":"88","cust":"on an invoice as text"},)"
               R"("not an order",)"
               R"({"pre_order_id":null,"cust":"null id"},)"
               R"({"pre_order_id":555,"cust":"new","items":[{"id":1}]},)"
               R"({"pre_order_id":"1234","cust":"new text id"}]})");
  auto orders = GetCustomerOrder(store.db(), "90");
  ASSERT_TRUE(orders.ok()) << orders.error().Text();
  // Orders without an id, or with null, are kept, while the entry that is not an object is
  // dropped. "1234" stays although it begins the invoiced 1234567: ids match whole, not by a part
  // of their digits.
  std::vector<std::string> custs;
  for (const auto& o : *orders) custs.push_back(o["cust"].as_string());
  EXPECT_EQ(custs, (std::vector<std::string>{"no id", "null id", "new", "new text id"}));
  // The order passes through with its nested items intact; the dump puts the keys in alphabetical
  // order, unlike the reply.
  EXPECT_EQ(json::Dump((*orders)[2]), R"({"cust":"new","items":[{"id":1}],"pre_order_id":555})");

  auto req = OnlyRequestTo(kOrders);
  EXPECT_EQ(req.body, R"({"min":"90","section":"0","status":"0"})");
  EXPECT_EQ(req.Header("Authorization"), std::string("Bearer ") + kToken);
}

TEST_F(CustomerOrderTest, RepliesAndFailures) {
  struct Case {
    const char* name;
    int http;
    std::string body;
    std::string error;  // "" for an empty list
  };
  // Status 0 means no orders, not a failure, and the data sent with it is ignored. A status that
  // is missing or not a number is an error.
  const Case cases[] = {
      {"status 0", 200, R"({"status":0,"data":[{"pre_order_id":1}]})", ""},
      {"status as text", 200, R"({"status":"1","data":[]})", "invalid status format in response"},
      {"status missing", 200, R"({"data":[]})", "invalid status format in response"},
      {"data not a list", 200, R"({"status":1,"data":{"pre_order_id":1}})", "failed to parse response data array"},
      {"server error", 500, R"({"status":0})",
       "failed HTTP Request: http 500: failed to send POST request, status code: 500"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    office.Reply("POST", kOrders, c.http, c.body);
    auto orders = GetCustomerOrder(store.db(), "30");
    if (c.error.empty()) {
      ASSERT_TRUE(orders.ok()) << orders.error().Text();
      EXPECT_TRUE(orders->empty());
    } else {
      ASSERT_FALSE(orders.ok());
      EXPECT_EQ(orders.error().Text(), c.error);
    }
  }
}

TEST_F(CustomerOrderTest, AStoreCheckFailureLeavesTheOrderOut) {
  // Without the table the invoice lookup fails. Order 555 is then left out and logged, since it
  // cannot be shown to be new, and the call still succeeds. The order without an id is kept.
  store.Exec("DROP TABLE invoice_master");
  office.Reply("POST", kOrders, 200, R"({"status":1,"data":[{"pre_order_id":555},{"cust":"no id"}]})");
  test::LogCapture log;
  auto orders = GetCustomerOrder(store.db(), "90");
  ASSERT_TRUE(orders.ok()) << orders.error().Text();
  ASSERT_EQ(orders->size(), 1u);
  EXPECT_EQ((*orders)[0]["cust"].as_string(), "no id");
  EXPECT_THAT(log.Lines(), Contains(StartsWith("DB Check Error for ID 555: ")));
}

// ---- Logout -------------------------------------------------------------------------

class LogoutTest : public CloudCallTest {};

TEST_F(LogoutTest, AnyDecodedAnswerWithStatus200Succeeds) {
  // Status 0 in the body does not make a logout fail, unlike the ticket and web-login calls.
  office.Reply("POST", kLogout, 200, R"({"status":0,"message":"already logged out"})");
  ASSERT_TRUE(Logout(12).ok());
  auto req = OnlyRequestTo(kLogout);
  EXPECT_EQ(req.body, R"({"pos_id":12})");
  EXPECT_EQ(req.Header("Authorization"), std::string("Bearer ") + kToken);
}

TEST_F(LogoutTest, FailedExchangesAreLoggedAndReturned) {
  office.Reply("POST", kLogout, 500, R"({"status":0})");
  test::LogCapture log;
  Status s = Logout(12);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Text(), "failed HTTP Request logout time: http 500: failed to send POST request, status code: 500");
  // The log line and the returned error carry the same cause behind different prefixes.
  EXPECT_THAT(log.Lines(), Contains("Error Logout: http 500: failed to send POST request, status code: 500"));

  // With the office stopped there is no HTTP code to report, so the error says that no response
  // came. No later step can get an answer, hence its place at the end.
  office.Stop();
  s = Logout(12);
  ASSERT_FALSE(s.ok());
  EXPECT_THAT(s.error().Text(), StartsWith("failed HTTP Request logout time: http request failed (no response): "));
}

}  // namespace
}  // namespace qd::api
