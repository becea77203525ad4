// The prints the order writes owe (`owed_prints`): one row per laid-out
// print job (a KOT's ticket for one printer profile, or a bill), written in
// the write's own transaction and removed once the job is on its printer or
// the cashier has been told it is not (or, when the store cannot remove it
// then, once it writes again: controllers/owed_prints.h). So a process that ends with prints
// acknowledged and not yet settled (killed, or stopped before its printer
// answered) leaves them on record, and the next one tells the cashier each.
//
// Each row carries the run of the process that wrote it (ThisRun): a row of
// this run is a print still on its way, one of another run was lost when that
// run ended, unless the print server has it: the row also keeps the server's
// job of each copy the server took whole (server_jobs), so that the next
// start can ask the server what became of them. owed_at is the store's own
// UTC timestamp.
//
// Each function is one statement; all are safe to call from concurrent tasks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "backend/core/error.h"
#include "backend/database/db.h"

namespace qd::models {

inline constexpr const char* kOwedKot = "kot";
inline constexpr const char* kOwedBill = "bill";

// A job the print server took for an owed print, on the print's printer:
// the server's id and the job's own uuid (rawprint::ServerJob).
struct OwedServerJob {
  int Id = 0;
  std::string Uuid;
  bool operator==(const OwedServerJob&) const = default;
};

struct OwedPrint {
  int64_t Id = 0;
  std::string Run;       // the process run that owes it
  std::string Kind;      // kOwedKot or kOwedBill
  int64_t SubjectId = 0;  // the KOT's or the invoice's id
  std::string Number;    // the KOT's number on its order, the bill's number
  std::string TabLabel;  // the table's label
  std::string Profile;   // the KOT printer profile's name (KOTs only)
  std::string Printer;   // the queue
  std::string OwedAt;
  std::string Bill;      // the number of the order's bill, "" while it has none
  // The print server's jobs of its copies, in the order it took them; none
  // when the server never took one (or the program could not note it).
  std::vector<OwedServerJob> ServerJobs;
};

// This process's run: a random id made at its first use, the same for the
// whole life of the process.
const std::string& ThisRun();

// Records `print` as owed by this run (its Id, Run and OwedAt are not read);
// the new row's id. Error: "failed to record an owed print: CAUSE".
Result<int64_t> RecordOwedPrint(database::DBExecutor& db, const OwedPrint& print);

// Removes the record (one that is gone already is no error). Error: "failed
// to clear an owed print: CAUSE".
Status SettleOwedPrint(database::DBExecutor& db, int64_t id);

// Notes on the record that the print server has taken a copy of it as
// `job` (a record that is gone already is no error). Error: "failed to note
// the print server's job of an owed print: CAUSE".
Status NoteOwedServerJob(database::DBExecutor& db, int64_t id, const OwedServerJob& job);

// Makes the record of run `from` this run's, so that it is the caller's
// alone to follow and tell (another caller finds it taken, and it is no
// earlier run's any more); whether it was still `from`'s. Error: "failed to
// take up an owed print: CAUSE".
Result<bool> AdoptOwedPrint(database::DBExecutor& db, int64_t id, const std::string& from);

// Every print owed by an earlier run, in the order they were owed.
Result<std::vector<OwedPrint>> OwedPrintsOfEarlierRuns(database::DBExecutor& db);

// Every print on record, in the order they were owed (for tests and checks).
Result<std::vector<OwedPrint>> OwedPrints(database::DBExecutor& db);

}  // namespace qd::models
