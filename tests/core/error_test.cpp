/*
 * Checks that wrapping an error puts each prefix before the inner text and keeps the inner detail
 * reachable, and that a result or status holds either success or an error.
 */
#include "backend/core/error.h"

#include <gtest/gtest.h>

namespace qd {
namespace {

struct StatusDetail : ErrorDetail {
  explicit StatusDetail(int s) : status(s) {}
  int status = 0;
};

TEST(Error, WrapKeepsTextAndCause) {
  Error inner = Error::WithDetail("bad gateway", StatusDetail(502));
  Error outer = Error::Wrap("failed to upload", Error::Wrap("request failed", inner));
  EXPECT_EQ(outer.Text(), "failed to upload: request failed: bad gateway");
  ASSERT_NE(outer.Find<StatusDetail>(), nullptr);
  EXPECT_EQ(outer.Find<StatusDetail>()->status, 502);
  EXPECT_FALSE(outer.Is<NoRowsDetail>());
}

TEST(Error, NoRowsIsFoundThroughWrapsButNotByText) {
  Error wrapped = Error::Wrap("failed to fetch table", ErrNoRows());
  EXPECT_TRUE(IsNoRows(wrapped));
  // The same words without the cause do not count: the check looks for the detail in the chain, so
  // an error rebuilt from its text loses it.
  EXPECT_FALSE(IsNoRows(Error(ErrNoRows().Text())));
}

TEST(Result, HoldsValueOrError) {
  Result<int> good = 7;
  Result<int> bad = Error("nope");
  EXPECT_TRUE(good.ok());
  EXPECT_EQ(*good, 7);
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Text(), "nope");
  EXPECT_EQ(bad.value_or(3), 3);
  Status s = Ok();
  EXPECT_TRUE(s.ok());
  Status f = Error("x");
  EXPECT_EQ(f.error().Text(), "x");
}

}  // namespace
}  // namespace qd
