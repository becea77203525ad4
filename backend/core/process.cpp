/*
 * Starts a child through posix_spawnp with redirected standard streams, drains its output from a
 * pipe and then polls for its exit, all against one steady-clock deadline. The helpers build the
 * environment and pointer arrays, close the pipe ends on every return path and turn a wait status
 * into one number. Order matters: the parent drops its write end before reading, and the child is
 * reaped only after the pipe has ended or the time is up.
 */
#include "backend/core/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <thread>

#include <fmt/format.h>

extern char** environ;

namespace qd::process {
namespace {

using Clock = std::chrono::steady_clock;

// Owns one descriptor, so an early return from Run leaks neither pipe end. Copying is barred
// because two owners would close the same number twice.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

std::string_view EnvName(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// The inherited environment with the overrides applied.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& overrides) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    // An inherited entry with an overridden name is dropped, so the child cannot find the old
    // value first: the override LC_ALL=C removes an inherited LC_ALL=de_DE.
    for (const auto& o : overrides) replaced = replaced || EnvName(o) == EnvName(entry);
    if (!replaced) env.emplace_back(entry);
  }
  env.insert(env.end(), overrides.begin(), overrides.end());
  return env;
}

// The pointers lead into `texts`, which must stay alive and unchanged until the spawn; the final
// null marks the end of the array.
std::vector<char*> CArray(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

int RemainingMs(Clock::time_point deadline) {
  // Rounded up, so 0.3 ms left gives 1 and zero means the deadline has really passed.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

int ExitCode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

void KillAndReap(pid_t pid) {
  ::kill(-pid, SIGKILL);  // the whole group: whatever the program started too
  int status = 0;
  // A signal can interrupt the wait; giving up then would leave a zombie.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

Result<Output> Run(const std::vector<std::string>& argv, const Options& options) {
  if (argv.empty() || argv[0].empty()) return Error("no program to run");
  const std::string& program = argv[0];
  auto start_error = [&](int err) { return Error(fmt::format("could not start {}: {}", program, std::strerror(err))); };

  int fds[2];
  // Close-on-exec keeps both ends out of programs that other threads start meanwhile; the copy
  // that dup2 makes as standard output does stay open in the child.
  if (::pipe2(fds, O_CLOEXEC) != 0) return start_error(errno);
  Fd read_end(fds[0]);
  Fd write_end(fds[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (options.capture_output) {
    posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // Zero makes the child the leader of a new group whose id equals its pid, which is what lets
  // KillAndReap signal -pid.
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  // Ignored signals stay ignored across exec; the program gets the defaults.
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGCHLD}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&attr, &defaults);

  std::vector<std::string> args = argv;
  std::vector<std::string> env = ChildEnvironment(options.env);
  std::vector<char*> c_args = CArray(args);
  std::vector<char*> c_env = CArray(env);

  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, c_args.data(), c_env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawnp returns the error number itself, so errno is not consulted here.
  if (rc != 0) return start_error(rc);
  // While the parent held a write end, read would never report end of output. Without capture the
  // child's copy closes at exec, so the read loop ends almost at once.
  write_end.reset();

  const Clock::time_point deadline = Clock::now() + options.timeout;
  auto timed_out = [&] {
    KillAndReap(pid);
    return Error(fmt::format("{} timed out after {} ms", program, options.timeout.count()));
  };

  Output result;
  char buf[4096];
  for (;;) {
    int wait_ms = RemainingMs(deadline);
    if (wait_ms == 0) return timed_out();
    pollfd p{read_end.get(), POLLIN, 0};
    int n = ::poll(&p, 1, wait_ms);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    if (n == 0) continue;  // the deadline check above ends the wait
    ssize_t got = ::read(read_end.get(), buf, sizeof buf);
    if (got > 0) {
      result.out.append(buf, static_cast<size_t>(got));
    } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
      break;  // end of output
    }
  }

  // Output closed; the program may still be finishing.
  for (;;) {
    int status = 0;
    // Waiting without blocking keeps the deadline in force for a program that closes its output
    // but runs on.
    pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) {
      result.exit_code = ExitCode(status);
      return result;
    }
    if (w < 0 && errno != EINTR) return Error(fmt::format("could not wait for {}: {}", program, std::strerror(errno)));
    if (RemainingMs(deadline) == 0) return timed_out();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace qd::process
