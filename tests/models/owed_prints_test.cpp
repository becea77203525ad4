#include "backend/database/models/owed_prints.h"

#include <gtest/gtest.h>

#include "tests/support/store.h"

namespace qd::models {
namespace {

OwedPrint Owed(std::string kind, int64_t id, std::string number, std::string table, std::string profile,
               std::string printer) {
  OwedPrint p;
  p.Kind = std::move(kind);
  p.SubjectId = id;
  p.Number = std::move(number);
  p.TabLabel = std::move(table);
  p.Profile = std::move(profile);
  p.Printer = std::move(printer);
  return p;
}

OwedPrint Kot(int64_t id, std::string printer) { return Owed(kOwedKot, id, "1", "T1", "Hot", std::move(printer)); }

// A print of this run is one on its way, never one of the earlier runs; a
// record of another run is, with what it names, in the order owed; a
// settled one is gone.
TEST(OwedPrints, RecordedSettledAndToldByRun) {
  test::TestStore store;
  auto first = RecordOwedPrint(store.db(), Kot(7, "Kitchen"));
  auto second = RecordOwedPrint(store.db(), Kot(7, "Bar"));
  auto bill = RecordOwedPrint(store.db(), Owed(kOwedBill, 3, "INV0001", "T2", "", "Counter"));
  ASSERT_TRUE(first.ok() && second.ok() && bill.ok());
  EXPECT_LT(*first, *second);

  auto mine = OwedPrintsOfEarlierRuns(store.db());
  ASSERT_TRUE(mine.ok()) << mine.error().Text();
  EXPECT_TRUE(mine->empty());

  ASSERT_TRUE(SettleOwedPrint(store.db(), *second).ok());
  ASSERT_TRUE(SettleOwedPrint(store.db(), *second).ok()) << "settled twice";
  store.Exec("UPDATE owed_prints SET run = 'an earlier run'");
  auto earlier = OwedPrintsOfEarlierRuns(store.db());
  ASSERT_TRUE(earlier.ok());
  ASSERT_EQ(earlier->size(), 2u);
  const OwedPrint& k = (*earlier)[0];
  EXPECT_EQ(k.Id, *first);
  EXPECT_EQ(k.Run, "an earlier run");
  EXPECT_EQ(k.Kind, "kot");
  EXPECT_EQ(k.SubjectId, 7);
  EXPECT_EQ(k.Number, "1");
  EXPECT_EQ(k.TabLabel, "T1");
  EXPECT_EQ(k.Profile, "Hot");
  EXPECT_EQ(k.Printer, "Kitchen");
  EXPECT_FALSE(k.OwedAt.empty());
  const OwedPrint& b = (*earlier)[1];
  EXPECT_EQ(b.Kind, "bill");
  EXPECT_EQ(b.Number, "INV0001");
  EXPECT_EQ(b.Profile, "");

  auto later = RecordOwedPrint(store.db(), Kot(8, "Kitchen"));
  ASSERT_TRUE(later.ok());
  auto all = OwedPrints(store.db());
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[2].Run, ThisRun());
  EXPECT_EQ(OwedPrintsOfEarlierRuns(store.db())->size(), 2u);
}

// The print server's jobs noted on a record read back in the order noted;
// a record that is gone takes no note.
TEST(OwedPrints, ThePrintServersJobsAreNotedInOrder) {
  test::TestStore store;
  auto kot = RecordOwedPrint(store.db(), Kot(7, "Kitchen"));
  ASSERT_TRUE(kot.ok());
  EXPECT_TRUE((*OwedPrints(store.db()))[0].ServerJobs.empty());
  ASSERT_TRUE(NoteOwedServerJob(store.db(), *kot, {12, "urn:uuid:a"}).ok());
  ASSERT_TRUE(NoteOwedServerJob(store.db(), *kot, {13, "urn:uuid:b"}).ok());
  EXPECT_EQ((*OwedPrints(store.db()))[0].ServerJobs,
            (std::vector<OwedServerJob>{{12, "urn:uuid:a"}, {13, "urn:uuid:b"}}));
  ASSERT_TRUE(SettleOwedPrint(store.db(), *kot).ok());
  EXPECT_TRUE(NoteOwedServerJob(store.db(), *kot, {14, "urn:uuid:c"}).ok());
  EXPECT_TRUE(OwedPrints(store.db())->empty());
}

// A record of an earlier run taken up becomes this run's: no longer an
// earlier run's, and not to be taken up twice.
TEST(OwedPrints, AnEarlierRunsRecordIsTakenUpOnce) {
  test::TestStore store;
  auto kot = RecordOwedPrint(store.db(), Kot(7, "Kitchen"));
  ASSERT_TRUE(kot.ok());
  EXPECT_FALSE(*AdoptOwedPrint(store.db(), *kot, "an earlier run")) << "still this run's";
  store.Exec("UPDATE owed_prints SET run = 'an earlier run'");
  auto first = AdoptOwedPrint(store.db(), *kot, "an earlier run");
  ASSERT_TRUE(first.ok()) << first.error().Text();
  EXPECT_TRUE(*first);
  EXPECT_FALSE(*AdoptOwedPrint(store.db(), *kot, "an earlier run"));
  EXPECT_TRUE(OwedPrintsOfEarlierRuns(store.db())->empty());
  EXPECT_EQ((*OwedPrints(store.db()))[0].Run, ThisRun());
}

}  // namespace
}  // namespace qd::models
