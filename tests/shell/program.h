// The program started as a child, as a person or a test would: the page
// host in a working directory of the test's, its address read from what it
// prints, its signals and exit status in the test's hands.
//
// The program is the build's own qorvel-dide, or the one QD_PROGRAM names in
// the environment: the smoke test runs the release program this way.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

namespace qd::shell {

inline std::string ProgramPath() {
  const char* named = std::getenv("QD_PROGRAM");
  return named != nullptr && *named != '\0' ? named : QD_PROGRAM;
}

class Program {
 public:
  // Starts `PROGRAM --ui-host 127.0.0.1:0 --headless` in `dir` and reads
  // the address it prints; its standard error goes to the file `err` when
  // one is named. `env` adds to the test's environment or replaces a
  // variable of it ("NAME=value").
  explicit Program(const std::filesystem::path& dir, const std::filesystem::path& err = {},
                   const std::vector<std::string>& env = {}) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::string dir_text = dir.string();
    std::string err_text = err.string();
    const std::string program = ProgramPath();
    // Made before the fork: until it execs, the child of a threaded test may
    // make only async-signal-safe calls.
    std::vector<std::string> vars = env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string var = *e;
      const std::string name = var.substr(0, var.find('=') + 1);
      bool replaced = false;
      for (const std::string& v : env) replaced = replaced || v.rfind(name, 0) == 0;
      if (!replaced) vars.push_back(var);
    }
    std::vector<char*> envp;
    for (std::string& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    const char* argv[] = {program.c_str(), "--ui-host", "127.0.0.1:0", "--headless", nullptr};
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      if (!err_text.empty()) {
        int fd = ::open(err_text.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0) ::_exit(127);
        ::dup2(fd, STDERR_FILENO);
      }
      if (::chdir(dir_text.c_str()) != 0) ::_exit(127);
      ::execve(program.c_str(), const_cast<char* const*>(argv), envp.data());
      ::_exit(127);
    }
    ::close(out[1]);
    out_ = ::fdopen(out[0], "r");
    char line[512];
    while (std::fgets(line, sizeof line, out_) != nullptr) {
      std::cmatch m;
      if (std::regex_search(line, m, std::regex(R"(UI host: (http://127\.0\.0\.1:(\d+)/index\.html\?bt=([0-9a-f]{32})#login))"))) {
        url = m[1];
        port = static_cast<uint16_t>(std::stoi(m[2]));
        token = m[3];
        break;
      }
    }
  }
  ~Program() {
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_) std::fclose(out_);
  }
  // To the process, or to one of its threads.
  void Signal(int sig, pid_t thread = 0) {
    if (thread == 0) {
      ::kill(pid_, sig);
    } else {
      ::syscall(SYS_tgkill, pid_, thread, sig);
    }
  }
  pid_t Pid() const { return pid_; }
  // The newest thread that is not the main one.
  pid_t OtherThread() const {
    pid_t other = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/task")) {
      pid_t tid = static_cast<pid_t>(std::stol(e.path().filename().string()));
      if (tid != pid_ && tid > other) other = tid;
    }
    return other;
  }
  // The exit status, or -1 when it is still running after the limit.
  int Wait(std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        waited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

  std::string url, token;
  uint16_t port = 0;

 private:
  pid_t pid_ = -1;
  bool waited_ = false;
  std::FILE* out_ = nullptr;
};

// The day's log lines without their date and time.
inline std::vector<std::string> LogLines(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir / "logs")) {
    std::ifstream in(e.path());
    std::string line;
    while (std::getline(in, line)) out.push_back(line.size() >= 20 ? line.substr(20) : line);
  }
  return out;
}

// A port free at the moment of asking.
inline uint16_t FreePort() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

// The position of the first line that begins with `prefix`, or -1.
inline long IndexOf(const std::vector<std::string>& lines, const std::string& prefix) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind(prefix, 0) == 0) return static_cast<long>(i);
  }
  return -1;
}

}  // namespace qd::shell
