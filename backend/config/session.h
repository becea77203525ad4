// The process-wide values of the logged-in session: which restaurant, user
// and terminal the process works for, the cloud session token, the business
// date, the table turnaround limit, the next invoice serial number and the
// local paths of the downloaded payment QR and logo images.
//
// The session is one immutable snapshot (Session), published whole by a
// login (PublishSession) and taken once per call by its readers
// (CurrentSession), so a reader can never see one restaurant's POS id with
// another restaurant's token. The named values below are views of the
// current snapshot: reading one reads the snapshot, writing one publishes a
// copy with that field changed (for the page calls that change a single
// value, such as the business date). A task that reads several values
// together takes CurrentSession() once instead.
//
// Thread-safety: every function and view may be used from any thread. The
// token lives only in memory.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "backend/core/synchronized.h"

namespace qd::config {

struct Session {
  int64_t RestoID = 0;
  int64_t UserID = 0;
  std::string UserName;
  std::string ShortName;
  std::string OmsDate;
  int64_t IsDayClose = 0;
  int64_t POSID = 0;
  std::string APIToken;
  int64_t RestoType = 1;  // 1 dine-in, 2 quick service
  std::string RestoName;
  std::string UPIQRCIMGPath;
  std::string RestoLogoIMGPath;
  int64_t TATMinutes = 0;  // 0 switches the turnaround flag off
};

// The current snapshot; never null.
std::shared_ptr<const Session> CurrentSession();
// Replaces the whole session at once.
void PublishSession(Session session);
// Publishes f(copy of the current session) in one step: concurrent updates
// never lose each other's fields.
template <class F>
void UpdateSession(F&& f);

namespace detail {
Synchronized<std::shared_ptr<const Session>>& SessionCell();
}  // namespace detail

template <class F>
void UpdateSession(F&& f) {
  detail::SessionCell().Update([&](const std::shared_ptr<const Session>& old) {
    Session next = *old;
    f(next);
    return std::shared_ptr<const Session>(std::make_shared<const Session>(std::move(next)));
  });
}

// A view of one field of the current session, with the reading and writing
// forms of an atomic (integers) or of a Synchronized value (texts).
template <class T, T Session::*Field>
class SessionValue {
 public:
  T load() const { return (*CurrentSession()).*Field; }
  T Get() const { return load(); }
  operator T() const { return load(); }
  void store(T value) const {
    UpdateSession([&](Session& s) { s.*Field = std::move(value); });
  }
  void Set(T value) const { store(std::move(value)); }
  const SessionValue& operator=(T value) const {
    store(std::move(value));
    return *this;
  }
};

inline constexpr SessionValue<int64_t, &Session::RestoID> RestoID{};
inline constexpr SessionValue<int64_t, &Session::UserID> UserID{};
inline constexpr SessionValue<std::string, &Session::UserName> UserName{};
inline constexpr SessionValue<std::string, &Session::ShortName> ShortName{};
inline constexpr SessionValue<std::string, &Session::OmsDate> OmsDate{};
inline constexpr SessionValue<int64_t, &Session::IsDayClose> IsDayClose{};
inline constexpr SessionValue<int64_t, &Session::POSID> POSID{};
inline constexpr SessionValue<std::string, &Session::APIToken> APIToken{};
inline constexpr SessionValue<int64_t, &Session::RestoType> RestoType{};
inline constexpr SessionValue<std::string, &Session::RestoName> RestoName{};
inline constexpr SessionValue<std::string, &Session::UPIQRCIMGPath> UPIQRCIMGPath{};
inline constexpr SessionValue<std::string, &Session::RestoLogoIMGPath> RestoLogoIMGPath{};
inline constexpr SessionValue<int64_t, &Session::TATMinutes> TATMinutes{};

// The next invoice serial number of the current restaurant, a whole number
// kept in a double. The serial memory belongs to the restaurant's store it
// numbers: there is one counter per restaurant serial file (keyed by its
// folder, DataPathsInstance's RestoTMPDir), so a switch of restaurant can
// never carry one store's serial into another's numbering. Reads and writes
// are atomic; the numbering's read-advance-write runs under the invoice
// numbering lock.
class SerialCounter {
 public:
  double load() const;
  void store(double value) const;
  // The counter of the named serial file folder (a numbering takes the
  // folder once and keeps to it).
  double LoadFor(std::string_view folder) const;
  void StoreFor(std::string_view folder, double value) const;
  operator double() const { return load(); }
  const SerialCounter& operator=(double value) const {
    store(value);
    return *this;
  }
};
inline constexpr SerialCounter LatestLisn{};
// `Base_Dir` of pos.ini, set at start-up: the root of the downloaded images.
extern Synchronized<std::string> BaseDir;

// Back to the values before any login, every restaurant's serial counter
// at 0 (for tests and a fresh process).
void ResetSessionForTest();

}  // namespace qd::config
