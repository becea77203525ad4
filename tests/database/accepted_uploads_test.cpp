#include "backend/database/accepted_uploads.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/log_capture.h"

namespace qd::database {
namespace {

AcceptedUpload Accepted(std::string inv_no, bool journaled = false) {
  return {.InvNo = std::move(inv_no), .TableID = 4, .TabLabel = "T4", .Amount = 105, .Trigger = "generate",
          .OnlineInvID = 5001, .HTTPStatus = 200, .Journaled = journaled};
}

std::vector<std::string> Numbers(const std::vector<AcceptedUpload>& list) {
  std::vector<std::string> out;
  for (const AcceptedUpload& a : list) out.push_back(a.InvNo);
  return out;
}

// Past its bound the memory forgets a recorded acceptance first (the journal
// still stops its resend), and an unrecorded one only when none is recorded.
TEST(AcceptedUploads, StaysBoundedAndForgetsRecordedAcceptancesFirst) {
  AcceptedUploads kept(3);
  kept.Note(Accepted("A"));
  kept.Note(Accepted("B"));
  kept.Note(Accepted("C"));
  kept.MarkJournaled("B");
  kept.Note(Accepted("D"));
  EXPECT_EQ(kept.size(), 3u);
  EXPECT_FALSE(kept.Find("B"));
  EXPECT_EQ(Numbers(kept.Unjournaled()), (std::vector<std::string>{"A", "C", "D"}));

  test::LogCapture log;
  kept.Note(Accepted("E"));
  EXPECT_EQ(kept.size(), 3u);
  EXPECT_FALSE(kept.Find("A"));
  EXPECT_NE(log.Text().find("forgetting the oldest, A"), std::string::npos) << log.Text();

  // A number accepted again replaces its entry instead of taking a place.
  AcceptedUpload again = Accepted("C");
  again.OnlineInvID = 7007;
  kept.Note(again);
  EXPECT_EQ(kept.size(), 3u);
  ASSERT_TRUE(kept.Find("C"));
  EXPECT_EQ(kept.Find("C")->OnlineInvID, 7007);
  EXPECT_EQ(Numbers(kept.Unjournaled()), (std::vector<std::string>{"D", "E", "C"}));
}

}  // namespace
}  // namespace qd::database
