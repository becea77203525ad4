#include "backend/config/session.h"

namespace qd::config {

namespace detail {
Synchronized<std::shared_ptr<const Session>>& SessionCell() {
  static Synchronized<std::shared_ptr<const Session>> cell{std::make_shared<const Session>()};
  return cell;
}
}  // namespace detail

std::shared_ptr<const Session> CurrentSession() { return detail::SessionCell().Get(); }

void PublishSession(Session session) {
  detail::SessionCell().Set(std::make_shared<const Session>(std::move(session)));
}

std::atomic<double> LatestLisn{0};
Synchronized<std::string> BaseDir;

void ResetSessionForTest() {
  PublishSession(Session{});
  LatestLisn = 0;
  BaseDir.Set("");
}

}  // namespace qd::config
