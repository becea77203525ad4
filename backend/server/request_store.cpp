#include "backend/server/request_store.h"

namespace qd::server {
namespace {

class ClosedStore final : public database::DBExecutor {
 public:
  Result<database::ExecResult> Exec(std::string_view, const database::Args&) override { return Closed(); }
  Result<database::Rows> Query(std::string_view, const database::Args&) override { return Closed(); }

 private:
  static Error Closed() { return Error("sql: database is closed"); }
};

}  // namespace

std::shared_ptr<database::DBExecutor> RequestStore(const database::StoreHandle& store) {
  if (auto pool = store.Current()) return pool;
  // Built once, on first need, and shared by later callers, which is fine as it holds no state.
  static const auto closed = std::make_shared<ClosedStore>();
  return closed;
}

}  // namespace qd::server
