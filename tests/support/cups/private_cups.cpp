/*
 * Runs a real cupsd as a child process, steers it with signals, the CUPS command-line tools and
 * libcups, and plays the printers at the far end of its queues with loopback TCP listeners.
 * PrivateCups writes the configuration, points CUPS_SERVER at its socket, then forks cupsd and
 * polls until it accepts a connection. The tools and libcups calls name no server, so they depend
 * on that variable staying set. JobSink and HungPrinter each accept on one thread, which a byte in
 * a pipe ends. JobSink's state passes between that thread and the test under a mutex and two
 * condition variables.
 */
#include "tests/support/cups/private_cups.h"

#include <arpa/inet.h>
#include <cups/cups.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/support/socket_io.h"
#include "tests/support/temp_dir.h"

namespace qd::test {

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

[[noreturn]] void FailErrno(const std::string& what) { Fail(what + ": " + std::strerror(errno)); }

// The full path of a program, looked up in PATH and the system folders
// (lpadmin and cupsd live in sbin, which a plain user's PATH may lack).
std::string FindProgram(const std::string& name) {
  // With PATH=/opt/bin the list searched is /opt/bin:/usr/sbin:/sbin:/usr/bin:/bin, so the
  // caller's own folders win. With PATH unset the list starts with a colon, and the empty first
  // entry is skipped below.
  std::string dirs;
  if (const char* path = std::getenv("PATH")) dirs = path;
  dirs += ":/usr/sbin:/sbin:/usr/bin:/bin";
  std::stringstream in(dirs);
  for (std::string dir; std::getline(in, dir, ':');) {
    if (dir.empty()) continue;
    std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  Fail("program not found: " + name + " (install the CUPS packages: scripts/setup.sh)");
}

// The pointers lead into the strings of `args`, which must outlive the result and stay unchanged
// while it is used. The closing null is what execv takes as the end of the list.
std::vector<char*> ArgvOf(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

// Status 127 can also mean that execv failed in the child. The output holds both streams in the
// order they were written to the one pipe.
struct ToolResult {
  int status = -1;  // exit code, or 128 + signal
  std::string output;
};

// Runs a program from an argument vector with its standard output and error
// captured, killing it at the time limit.
ToolResult RunTool(std::vector<std::string> args, std::chrono::milliseconds limit) {
  // Must come before ArgvOf, which takes pointers into these strings. It also keeps the lookup,
  // which allocates and may throw, out of the forked child.
  args[0] = FindProgram(args[0]);
  std::vector<char*> argv = ArgvOf(args);
  int out[2];
  // Close-on-exec keeps the pipe out of programs started meanwhile by other threads, since a stray
  // write end would hold back the end of file awaited below. The dup2 copies lose the flag, so the
  // tool keeps its output.
  if (::pipe2(out, O_CLOEXEC) != 0) FailErrno("pipe2");
  pid_t pid = ::fork();
  if (pid < 0) FailErrno("fork");
  if (pid == 0) {
    int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ToolResult result;
  const auto deadline = Clock::now() + limit;
  bool timed_out = false;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // The cast drops fractions: 0.6 ms left counts as 0 and ends the wait. A negative value must
    // not reach poll, which would take it as no limit.
    if (left <= 0) {
      timed_out = true;
      break;
    }
    pollfd p{out[0], POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    // After a poll timeout the loop goes round once more, and the check of `left` above marks the
    // run as timed out.
    if (r <= 0) continue;
    char buf[4096];
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // End of file comes once the last holder of the write end has closed it, normally when the
    // tool exits.
    if (n <= 0) break;
    result.output.append(buf, static_cast<size_t>(n));
  }
  ::close(out[0]);
  // Killing comes before waitpid, which would otherwise block for as long as the tool runs. A tool
  // killed here by SIGKILL (9) reports 128 + 9 = 137.
  if (timed_out) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (timed_out) result.output += "\n(timed out)";
  return result;
}

}  // namespace

// ---- JobSink ----------------------------------------------------------------

JobSink::JobSink() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) FailErrno("socket");
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port; getsockname below reads back which one, in network
  // byte order.
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) FailErrno("bind 127.0.0.1");
  if (::listen(listen_fd_, 16) != 0) FailErrno("listen");
  socklen_t len = sizeof addr;
  if (::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) FailErrno("getsockname");
  port_ = ntohs(addr.sin_port);
  // The pipe must exist before the thread starts, as Serve waits on it from its first accept.
  if (::pipe2(wake_, O_CLOEXEC) != 0) FailErrno("pipe2");
  thread_ = std::thread([this] { Serve(); });
}

// The thread may be waiting in two ways, and each needs its own signal: stopping_ frees a held
// connection from its condition variable, and the byte ends a wait in poll or accept. The
// descriptors are closed only after the join, when the thread no longer uses them.
JobSink::~JobSink() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  released_.notify_all();
  char stop = 1;
  (void)!::write(wake_[1], &stop, 1);
  thread_.join();
  ::close(listen_fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

// Takes one connection at a time: while ReadJob holds or reads one, later ones wait in the listen
// backlog. ReadJob polls the wake pipe without reading it, so the stop byte is still there for the
// next accept.
void JobSink::Serve() {
  for (int fd; (fd = AcceptUntilWoken(listen_fd_, wake_[0])) >= 0;) ReadJob(fd);
}

// Takes effect on the next connection ReadJob starts; one already being read runs on to its end.
void JobSink::Hold() {
  std::lock_guard<std::mutex> lock(mu_);
  held_ = true;
}

void JobSink::Release() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    held_ = false;
  }
  released_.notify_all();
}

// Shares released_ with the hold itself: ReadJob notifies it as soon as it has set holding_. False
// means the timeout passed with no connection held.
bool JobSink::WaitHolding(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  return released_.wait_for(lock, timeout, [&] { return holding_; });
}

void JobSink::ReadJob(int fd) {
  {
    std::unique_lock<std::mutex> lock(mu_);
    holding_ = held_;
    released_.notify_all();
    // Waiting gives up the mutex, so Release, WaitHolding and the destructor can get in. With
    // held_ false it returns at once.
    released_.wait(lock, [&] { return !held_ || stopping_; });
    holding_ = false;
  }
  std::string job;
  for (;;) {
    pollfd p[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (p[1].revents != 0) break;  // stopping: drop the partial job
    char buf[8192];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // A read error ends the job just as end of file does, keeping the bytes read so far. A
    // connection that sent nothing is saved as an empty job, so it too counts in WaitForJobs.
    if (n <= 0) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        // Both vectors grow under one lock, so a reader finds jobs_[i] and times_[i] belonging
        // together.
        jobs_.push_back(std::move(job));
        times_.push_back(Clock::now());
      }
      arrived_.notify_all();
      break;
    }
    job.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
}

std::vector<std::string> JobSink::Jobs() const {
  std::lock_guard<std::mutex> lock(mu_);
  return jobs_;
}

std::vector<JobSink::Arrival> JobSink::Arrivals() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<Arrival> out;
  out.reserve(jobs_.size());
  for (size_t i = 0; i < jobs_.size(); ++i) out.push_back({jobs_[i], times_[i]});
  return out;
}

// A timeout is no error here: the result may hold fewer than `count` jobs, or more, so the caller
// checks its size.
std::vector<std::string> JobSink::WaitForJobs(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  arrived_.wait_for(lock, timeout, [&] { return jobs_.size() >= count; });
  return jobs_;
}

// ---- HungPrinter ------------------------------------------------------------

HungPrinter::HungPrinter() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) FailErrno("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) FailErrno("bind 127.0.0.1");
  if (::listen(listen_fd_, 64) != 0) FailErrno("listen");
  socklen_t len = sizeof addr;
  if (::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) FailErrno("getsockname");
  port_ = ntohs(addr.sin_port);
  if (::pipe2(wake_, O_CLOEXEC) != 0) FailErrno("pipe2");
  thread_ = std::thread([this] {
    for (int fd; (fd = AcceptUntilWoken(listen_fd_, wake_[0])) >= 0;) {
      std::lock_guard lock(mu_);
      // Keeping the descriptor open is what makes the printer hang; closing it would end the
      // connection and let the backend fail at once.
      taken_.push_back(fd);
    }
  });
}

HungPrinter::~HungPrinter() {
  char stop = 1;
  (void)!::write(wake_[1], &stop, 1);
  // Once the thread has ended nothing adds to taken_, so the loop below needs no lock.
  thread_.join();
  for (int fd : taken_) ::close(fd);
  ::close(listen_fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

size_t HungPrinter::Connections() const {
  std::lock_guard lock(mu_);
  return taken_.size();
}

// ---- PrivateCups ------------------------------------------------------------

PrivateCups::PrivateCups() {
  // A short path under /tmp: the socket path must fit sockaddr_un, and the
  // folder must be reachable by the lp user that runs the backends.
  char tmpl[] = "/tmp/qd-cups-XXXXXX";
  // Fills in the X's of `tmpl` in place, so the path is read from it only afterwards. The folder
  // starts with mode 0700, which chmod then widens.
  if (::mkdtemp(tmpl) == nullptr) FailErrno("mkdtemp");
  dir_ = tmpl;
  ::chmod(tmpl, 0755);
  // The path comes to 29 characters, well within the 108 bytes of sun_path on Linux.
  socket_ = (dir_ / "cups.sock").string();
  for (const char* sub : {"etc", "spool", "spool/tmp", "cache", "state", "log"}) {
    std::filesystem::create_directories(dir_ / sub);
  }
  WriteConfig();

  // Saved before it is overwritten. An empty old_server_ records that the variable was unset, so
  // Stop removes it instead of setting it.
  if (const char* old = std::getenv("CUPS_SERVER")) old_server_ = old;
  ::setenv("CUPS_SERVER", socket_.c_str(), 1);
  cupsSetServer(nullptr);  // forget a server this thread's libcups cached
  // A constructor that throws gets no destructor call, so the child, the environment and the
  // folder are put right here before the error goes on.
  try {
    Launch();
  } catch (...) {
    Stop();
    throw;
  }
}

// Used by the constructor and StartAgain. The kernel sends the parent-death signal when the thread
// that forked ends, so call this on a thread that outlives the server.
void PrivateCups::Launch() {
  // Arguments and paths are built before the fork: other threads may hold the allocator's lock at
  // that moment, so the child keeps to plain system calls. "-f" keeps cupsd in the foreground, so
  // pid_ stays the server's own.
  std::vector<std::string> args = {FindProgram("cupsd"),
                                   "-f",
                                   "-c",
                                   (dir_ / "etc/cupsd.conf").string(),
                                   "-s",
                                   (dir_ / "etc/cups-files.conf").string()};
  std::vector<char*> argv = ArgvOf(args);
  const std::string out_path = (dir_ / "log/cupsd.out").string();
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ < 0) FailErrno("fork");
  if (pid_ == 0) {
    // Dies with the test process, so a crashed test leaves no cupsd behind.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before prctl took effect, and then no signal would come; a changed
    // parent pid shows that case.
    if (::getppid() != parent) ::_exit(1);
    int null = ::open("/dev/null", O_RDONLY);
    int log = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(null, 0);
    ::dup2(log, 1);
    ::dup2(log, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  WaitReady();
}

PrivateCups::~PrivateCups() { Stop(); }

void PrivateCups::StartAgain() {
  if (pid_ > 0) return;
  Launch();
}

void PrivateCups::Hang() {
  // The check matters here and in Resume: pid_ is -1 while no server runs, and kill(-1, ...) would
  // signal every process the user may signal.
  if (pid_ > 0) ::kill(pid_, SIGSTOP);
}

void PrivateCups::Resume() {
  if (pid_ > 0) ::kill(pid_, SIGCONT);
}

void PrivateCups::Stop() {
  // cupsd must be gone before its folder is removed, as it still writes there while shutting down.
  EndServer();
  if (old_server_) {
    ::setenv("CUPS_SERVER", old_server_->c_str(), 1);
  } else {
    ::unsetenv("CUPS_SERVER");
  }
  cupsSetServer(nullptr);
  std::error_code ec;
  // The error_code form does not throw on a failed removal, which matters as the destructor runs
  // this.
  std::filesystem::remove_all(dir_, ec);
}

void PrivateCups::EndServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGCONT);  // a stopped cupsd would take its SIGTERM only once resumed
    ::kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    int status = 0;
    // WNOHANG gives 0 while cupsd still runs, so this polls every 10 ms and turns to SIGKILL after
    // 10 seconds.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The child is reaped and its pid may be reused, so it must not be signalled again. This also
    // lets StartAgain launch.
    pid_ = -1;
  }
}

void PrivateCups::WriteConfig() const {
  const std::string d = dir_.string();
  std::ofstream conf(dir_ / "etc/cupsd.conf");
  // The policy asks for no login, so lpadmin and the other tools run without a password prompt.
  conf << "Listen " << socket_ << "\n"
       << "LogLevel info\n"
          "Browsing No\n"
          "WebInterface No\n"
          "DefaultAuthType None\n"
          "<Location />\n"
          "  Order allow,deny\n"
          "  Allow all\n"
          "</Location>\n"
          "<Policy default>\n"
          "  <Limit All>\n"
          "    Order deny,allow\n"
          "  </Limit>\n"
          "</Policy>\n";

  std::ofstream files(dir_ / "etc/cups-files.conf");
  if (::geteuid() == 0) {
    // cupsd refuses to run its backends as root.
    files << "User lp\nGroup lp\nSystemGroup root\n";
  } else if (const group* g = ::getgrgid(::getgid())) {
    // cupsd is given the group by name; if the gid has no entry, the line is left out.
    files << "SystemGroup " << g->gr_name << "\n";
  }
  files << "ServerRoot " << d << "/etc\n"
        << "RequestRoot " << d << "/spool\n"
        << "TempDir " << d << "/spool/tmp\n"
        << "CacheDir " << d << "/cache\n"
        << "StateDir " << d << "/state\n"
        << "ErrorLog " << d << "/log/error_log\n"
        << "AccessLog " << d << "/log/access_log\n"
        << "PageLog " << d << "/log/page_log\n"
        << "Printcap " << d << "/state/printcap\n"
        << "FileDevice No\n";
  if (!conf || !files) Fail("cannot write the cupsd configuration in " + d);
}

void PrivateCups::WaitReady() {
  const auto deadline = Clock::now() + std::chrono::seconds(15);
  for (;;) {
    int status = 0;
    // Checked before each connection attempt, so a cupsd that dies at start is reported at once
    // with its log. waitpid has reaped it, so pid_ is cleared to keep Stop from signalling it.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      Fail("cupsd exited at start:\n" + ErrorLog());
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copying one byte less than the field leaves the zero from addr{} as the terminator.
    std::strncpy(addr.sun_path, socket_.c_str(), sizeof addr.sun_path - 1);
    bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (up) return;
    if (Clock::now() > deadline) Fail("cupsd did not start listening:\n" + ErrorLog());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void PrivateCups::Tool(const std::vector<std::string>& argv) const {
  ToolResult r = RunTool(argv, std::chrono::seconds(30));
  if (r.status != 0) {
    std::string cmd;
    for (const auto& a : argv) cmd += a + " ";
    Fail(cmd + "failed (" + std::to_string(r.status) + "): " + r.output + "\n" + ErrorLog());
  }
}

void PrivateCups::AddRawQueue(const std::string& name, int port) {
  const std::string uri = "socket://127.0.0.1:" + std::to_string(port);
  // "-m raw" is deprecated; should a CUPS release refuse it, a queue without
  // a model is raw as well.
  ToolResult r = RunTool({"lpadmin", "-p", name, "-E", "-v", uri, "-m", "raw"}, std::chrono::seconds(30));
  if (r.status == 0) return;
  Tool({"lpadmin", "-p", name, "-E", "-v", uri});
}

void PrivateCups::StopQueue(const std::string& name) { Tool({"cupsdisable", name}); }

void PrivateCups::CancelJobs(const std::string& name) { Tool({"cancel", "-a", name}); }

void PrivateCups::RejectJobs(const std::string& name) { Tool({"cupsreject", name}); }

void PrivateCups::RemoveQueue(const std::string& name) { Tool({"lpadmin", "-x", name}); }

int PrivateCups::ActiveJobs(const std::string& name) const {
  cups_job_t* jobs = nullptr;
  // The 0 asks for the jobs of all users, not just the caller's. A failed query gives -1, which is
  // passed on.
  int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, name.c_str(), 0, CUPS_WHICHJOBS_ACTIVE);
  cupsFreeJobs(n, jobs);
  return n;
}

int PrivateCups::AllJobs(const std::string& name) const {
  cups_job_t* jobs = nullptr;
  int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, name.c_str(), 0, CUPS_WHICHJOBS_ALL);
  cupsFreeJobs(n, jobs);
  return n;
}

bool PrivateCups::WaitUntilIdle(const std::string& name, std::chrono::milliseconds timeout) const {
  const auto deadline = Clock::now() + timeout;
  // A failed query (-1) counts as not idle, so an unreachable server leads to the timeout and not
  // to a false success.
  while (ActiveJobs(name) != 0) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

bool PrivateCups::WaitUntilPrinting(const std::string& name, std::chrono::milliseconds timeout) const {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    cups_job_t* jobs = nullptr;
    int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, name.c_str(), 0, CUPS_WHICHJOBS_ACTIVE);
    bool printing = false;
    // The states are read before cupsFreeJobs releases the array. With -1 or 0 jobs the loop does
    // not run, and the wait goes on.
    for (int i = 0; i < n; ++i) printing = printing || jobs[i].state == IPP_JSTATE_PROCESSING;
    cupsFreeJobs(n, jobs);
    if (printing) return true;
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Joins cupsd's own log to its captured standard output and error, where messages from before the
// log is opened end up. Launch truncates the second file at each start.
std::string PrivateCups::ErrorLog() const { return ReadFile(dir_ / "log/error_log") + ReadFile(dir_ / "log/cupsd.out"); }

}  // namespace qd::test
