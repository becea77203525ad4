/*
 * Keeps the session snapshot and the serial counters in function-local statics, created on first
 * use and shared by the whole process. Publishing swaps a pointer in the cell, so a reader that
 * already holds the old snapshot keeps it unchanged. The counters sit apart under their own mutex,
 * so publishing a session leaves them alone.
 */
#include "backend/config/session.h"

#include <map>
#include <mutex>

#include "backend/config/app_config.h"

namespace qd::config {

namespace detail {
Synchronized<std::shared_ptr<const Session>>& SessionCell() {
  // Starts with a default session, so that readers can dereference the pointer before any login.
  static Synchronized<std::shared_ptr<const Session>> cell{std::make_shared<const Session>()};
  return cell;
}
}  // namespace detail

std::shared_ptr<const Session> CurrentSession() { return detail::SessionCell().Get(); }

void PublishSession(Session session) {
  detail::SessionCell().Set(std::make_shared<const Session>(std::move(session)));
}

namespace {

struct SerialCounters {
  std::mutex mu;
  std::map<std::string, double, std::less<>> by_folder;  // a missing folder reads 0
};

SerialCounters& TheSerialCounters() {
  static SerialCounters counters;
  return counters;
}

}  // namespace

double SerialCounter::LoadFor(std::string_view folder) const {
  SerialCounters& c = TheSerialCounters();
  std::lock_guard<std::mutex> lock(c.mu);
  auto it = c.by_folder.find(folder);
  return it == c.by_folder.end() ? 0.0 : it->second;
}

void SerialCounter::StoreFor(std::string_view folder, double value) const {
  SerialCounters& c = TheSerialCounters();
  std::lock_guard<std::mutex> lock(c.mu);
  auto it = c.by_folder.find(folder);
  if (it == c.by_folder.end()) {
    c.by_folder.emplace(std::string(folder), value);
  } else {
    it->second = value;
  }
}

// The folder is looked up at the time of the call, so a load and a later store may reach different
// counters if the paths change between them.
double SerialCounter::load() const { return LoadFor(DataPathsInstance.Get().RestoTMPDir); }

void SerialCounter::store(double value) const { StoreFor(DataPathsInstance.Get().RestoTMPDir, value); }

Synchronized<std::string> BaseDir;

void ResetSessionForTest() {
  PublishSession(Session{});
  {
    SerialCounters& c = TheSerialCounters();
    std::lock_guard<std::mutex> lock(c.mu);
    c.by_folder.clear();
  }
  BaseDir.Set("");
}

}  // namespace qd::config
