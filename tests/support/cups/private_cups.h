// A private CUPS server for tests, and raw TCP "printers" that record what
// they receive.
//
// PrivateCups starts its own cupsd in the foreground, with its ServerRoot,
// spool, cache, state, logs and listening socket under a fresh folder in
// /tmp, and points CUPS_SERVER (and libcups' cached server of the calling
// thread) at that socket; it listens on nothing else. Queues are raw queues
// whose device is socket://127.0.0.1:PORT, so a JobSink on that port receives
// the exact bytes of every job. The destructor stops cupsd, waits for it,
// restores CUPS_SERVER and removes the folder; should the test process die
// first, cupsd is killed with it. Hang stops cupsd without ending it, the way
// a print server hangs.
//
// JobSink listens on 127.0.0.1 on a free port and saves each connection,
// read to its end, as one job, with the time it ended (the ticket whole on
// its printer); it may hold a connection unread until the test releases it.
//
// HungPrinter is a printer that is on behind a network box and prints
// nothing: it takes each connection on 127.0.0.1 and never reads from it, so
// the print server's backend sends what fits the socket and waits.
//
// Failures to set up throw std::runtime_error with cupsd's error log. One
// PrivateCups per test; JobSink and HungPrinter are safe to read from any
// thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qd::test {

class JobSink {
 public:
  JobSink();
  ~JobSink();
  JobSink(const JobSink&) = delete;
  JobSink& operator=(const JobSink&) = delete;

  int port() const { return port_; }

  // The jobs received so far, in arrival order.
  std::vector<std::string> Jobs() const;

  struct Arrival {
    std::string bytes;
    std::chrono::steady_clock::time_point at;  // when its connection ended
  };
  // The same, each with its time.
  std::vector<Arrival> Arrivals() const;

  // Waits until at least `count` jobs have arrived or the timeout passed;
  // returns the jobs received by then.
  std::vector<std::string> WaitForJobs(size_t count,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

  // From Hold to Release, the printer takes the connection and reads
  // nothing (busy, or out of paper): the print server's job stays
  // processing. WaitHolding: whether a connection came and is held.
  void Hold();
  void Release();
  bool WaitHolding(std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

 private:
  void Serve();
  void ReadJob(int fd);

  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};  // a byte written to wake_[1] stops Serve
  int port_ = 0;
  mutable std::mutex mu_;
  mutable std::condition_variable arrived_;
  mutable std::condition_variable released_;  // held_, holding_ or stopping_ changed
  bool held_ = false;
  bool holding_ = false;
  bool stopping_ = false;
  std::vector<std::string> jobs_;
  std::vector<std::chrono::steady_clock::time_point> times_;  // of jobs_
  std::thread thread_;
};

class HungPrinter {
 public:
  HungPrinter();
  ~HungPrinter();
  HungPrinter(const HungPrinter&) = delete;
  HungPrinter& operator=(const HungPrinter&) = delete;

  int port() const { return port_; }
  // The connections taken so far.
  size_t Connections() const;

 private:
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  mutable std::mutex mu_;
  std::vector<int> taken_;
  std::thread thread_;
};

class PrivateCups {
 public:
  PrivateCups();
  ~PrivateCups();
  PrivateCups(const PrivateCups&) = delete;
  PrivateCups& operator=(const PrivateCups&) = delete;

  const std::string& socket_path() const { return socket_; }

  // Adds an enabled raw queue that prints to 127.0.0.1:port.
  void AddRawQueue(const std::string& name, int port);
  // Stops (pauses) the queue: it keeps accepting jobs but prints none.
  void StopQueue(const std::string& name);
  // Cancels every job of the queue that has not finished.
  void CancelJobs(const std::string& name);
  // Makes the queue refuse new jobs.
  void RejectJobs(const std::string& name);
  void RemoveQueue(const std::string& name);

  // Stops cupsd (SIGSTOP), as a print server that hangs: connections still
  // open and requests are still taken in, and nothing is answered until
  // Resume (the destructor resumes it first).
  void Hang();
  void Resume();

  // Ends cupsd as a restart of the print server does (SIGTERM), keeping its
  // folder, queues and jobs; StartAgain starts it on them and returns once
  // it listens. Meanwhile its socket takes no connection.
  void EndServer();
  void StartAgain();

  // The number of jobs of the queue that have not finished.
  int ActiveJobs(const std::string& name) const;
  // The number of jobs the queue has ever had, finished, cancelled or not.
  int AllJobs(const std::string& name) const;
  // Waits until the queue has no unfinished job; false at the timeout.
  bool WaitUntilIdle(const std::string& name, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  // Waits until the queue is sending a job to its printer (one is
  // processing); false at the timeout.
  bool WaitUntilPrinting(const std::string& name, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

  std::string ErrorLog() const;

 private:
  void WriteConfig() const;
  void Launch();
  void WaitReady();
  void Stop();
  // Runs a CUPS command-line tool; throws with its output when it fails.
  void Tool(const std::vector<std::string>& argv) const;

  std::filesystem::path dir_;
  std::string socket_;
  pid_t pid_ = -1;
  std::optional<std::string> old_server_;
};

}  // namespace qd::test
