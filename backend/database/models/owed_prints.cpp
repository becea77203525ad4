/*
 * Keeps the table of prints still owed and tells this process's rows from those of other runs by
 * the run id. A print is recorded under the current run, may gather print server jobs while it is
 * on its way, and is deleted once settled. After a restart the rows of other runs are listed, and
 * a caller adopts one before following it up.
 */
#include "backend/database/models/owed_prints.h"

#include <fmt/format.h>

#include "backend/utils/uuid.h"

namespace qd::models {
namespace {

// Read takes the cells by position, r[0] to r[10], so a change in this order has to be made there
// too.
constexpr std::string_view kColumns =
    "id, run, kind, subject_id, number, tab_label, profile, printer, owed_at, bill, server_jobs";

std::string Text(const Value& v) { return v.is_string() ? v.as_string() : std::string(); }

// server_jobs: "ID UUID" for each job, joined by ";" (a uuid holds
// neither); an entry that does not read is left out.
std::string JobText(const OwedServerJob& job) { return fmt::format("{} {}", job.Id, job.Uuid); }

// Skips bad entries instead of failing the whole row: "12 ab;x;7" gives {12, "ab"} and {7, ""},
// since "x" is no number and "7" has no uuid.
std::vector<OwedServerJob> Jobs(const std::string& text) {
  std::vector<OwedServerJob> jobs;
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find(';', from);
    if (end == std::string::npos) end = text.size();
    const std::string entry = text.substr(from, end - from);
    from = end + 1;
    const size_t space = entry.find(' ');
    const std::string id = entry.substr(0, space);
    // Nine digits at most keep std::stoi within int; a longer number could make it throw.
    if (id.empty() || id.size() > 9 || id.find_first_not_of("0123456789") != std::string::npos) continue;
    jobs.push_back({std::stoi(id), space == std::string::npos ? "" : entry.substr(space + 1)});
  }
  return jobs;
}

std::vector<OwedPrint> Read(const database::Rows& rows) {
  std::vector<OwedPrint> out;
  out.reserve(rows.size());
  for (const auto& r : rows) {
    OwedPrint p;
    p.Id = r[0].is_signed_int() ? r[0].as_int() : 0;
    p.Run = Text(r[1]);
    p.Kind = Text(r[2]);
    p.SubjectId = r[3].is_signed_int() ? r[3].as_int() : 0;
    p.Number = Text(r[4]);
    p.TabLabel = Text(r[5]);
    p.Profile = Text(r[6]);
    p.Printer = Text(r[7]);
    p.OwedAt = Text(r[8]);
    p.Bill = Text(r[9]);
    p.ServerJobs = Jobs(Text(r[10]));
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace

const std::string& ThisRun() {
  // A function-local static is initialised once even when several threads make the first call
  // together.
  static const std::string run = utils::NewUUID();
  return run;
}

Result<int64_t> RecordOwedPrint(database::DBExecutor& db, const OwedPrint& print) {
  auto r = db.Exec(
      "INSERT INTO owed_prints (run, kind, subject_id, number, tab_label, profile, printer, bill) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
      {Value(ThisRun()), Value(print.Kind), Value(print.SubjectId), Value(print.Number), Value(print.TabLabel),
       Value(print.Profile), Value(print.Printer), Value(print.Bill)});
  if (!r.ok()) return Error::Wrap("failed to record an owed print", r.error());
  return r->LastInsertId;
}

Status SettleOwedPrint(database::DBExecutor& db, int64_t id) {
  auto r = db.Exec("DELETE FROM owed_prints WHERE id = ?", {Value(id)});
  if (!r.ok()) return Error::Wrap("failed to clear an owed print", r.error());
  return Ok();
}

Status NoteOwedServerJob(database::DBExecutor& db, int64_t id, const OwedServerJob& job) {
  const std::string text = JobText(job);
  // Appending inside one UPDATE keeps two concurrent notes from overwriting each other. The text
  // is bound twice, once per CASE branch: "5 u1" on an empty list, then "5 u1;6 u2".
  auto r = db.Exec(
      "UPDATE owed_prints SET server_jobs = CASE server_jobs WHEN '' THEN ? ELSE server_jobs || ';' || ? END "
      "WHERE id = ?",
      {Value(text), Value(text), Value(id)});
  if (!r.ok()) return Error::Wrap("failed to note the print server's job of an owed print", r.error());
  return Ok();
}

Result<bool> AdoptOwedPrint(database::DBExecutor& db, int64_t id, const std::string& from) {
  // The test on run makes this a claim: of two callers with the same `from`, the second matches no
  // row and gets false. `from` must be another run's id, as this run's own would match every time.
  auto r = db.Exec("UPDATE owed_prints SET run = ? WHERE id = ? AND run = ?",
                   {Value(ThisRun()), Value(id), Value(from)});
  if (!r.ok()) return Error::Wrap("failed to take up an owed print", r.error());
  return r->RowsAffected == 1;
}

Result<std::vector<OwedPrint>> OwedPrintsOfEarlierRuns(database::DBExecutor& db) {
  auto rows = db.Query(fmt::format("SELECT {} FROM owed_prints WHERE run != ? ORDER BY id", kColumns),
                       {Value(ThisRun())});
  if (!rows.ok()) return Error::Wrap("failed to read the prints owed before this start", rows.error());
  return Read(*rows);
}

Result<std::vector<OwedPrint>> OwedPrints(database::DBExecutor& db) {
  auto rows = db.Query(fmt::format("SELECT {} FROM owed_prints ORDER BY id", kColumns));
  if (!rows.ok()) return rows.error();
  return Read(*rows);
}

}  // namespace qd::models
