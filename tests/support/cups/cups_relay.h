// A relay between the print clients of a test and its private cupsd, to
// make the real server slow or hang at a chosen moment of an exchange.
//
// CupsRelay listens on a Unix socket of its own and joins each connection
// to the server's socket, passing the bytes both ways unchanged. A test
// points CUPS_SERVER at socket_path() (Use, for the calling thread). Two
// knobs:
// - DelayBodies: the body of each answer reaches the client that much after
//   its headers, the way a busy cupsd sends them apart;
// - OnRequestBytes: a hook that runs once, on the relay's thread, just
//   before the bytes a client sends that hold the nth appearance of a marker
//   on their connection are passed on (a test hangs cupsd there, so that
//   those bytes wait in its socket as it resumes them).
// A connection's end on one side ends it on the other. The destructor
// closes every connection and joins the relay's threads.
//
// Knobs may be turned from any thread while the relay runs.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qd::test {

class CupsRelay {
 public:
  // Relays to the server listening on `server_socket`; throws
  // std::runtime_error when it cannot listen.
  explicit CupsRelay(std::string server_socket);
  ~CupsRelay();
  CupsRelay(const CupsRelay&) = delete;
  CupsRelay& operator=(const CupsRelay&) = delete;

  const std::string& socket_path() const { return socket_; }
  // Points CUPS_SERVER, and libcups' server of the calling thread, at the
  // relay, until the relay ends: then at the server again.
  void Use();

  void DelayBodies(std::chrono::milliseconds delay);
  void OnRequestBytes(std::string marker, std::function<void()> hook, int nth = 1);

 private:
  void Accept();
  void Relay(int client);
  // The hook to run before passing on a connection's bytes so far,
  // `bytes`, if they hold the marker's nth appearance (then it is taken, so
  // it runs once).
  std::function<void()> HookFor(const std::string& bytes);
  std::chrono::milliseconds Delay();

  std::string server_;
  std::filesystem::path dir_;
  std::string socket_;
  bool used_ = false;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};  // a byte written to wake_[1] ends every thread
  std::mutex mu_;
  std::chrono::milliseconds delay_{0};
  std::string marker_;
  int nth_ = 1;
  std::function<void()> hook_;
  std::vector<std::thread> threads_;  // guarded by mu_ once Accept runs
  std::thread acceptor_;
};

}  // namespace qd::test
