/*
 * Turns signals and the program's own quit requests into single bytes on one non-blocking pipe.
 * Put writes them, from OnSignal or RequestQuit, and TakeQuitRequest reads them back, directly or
 * through WaitQuitRequest. InstallQuitSignals must come first: until then Put drops its request.
 */
#include "backend/shell/quit_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fmt/format.h>

#include "backend/core/log.h"

namespace qd::shell {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Set once by InstallQuitSignals, before the handler can run.
int pipe_read = -1;
// A value of 0 or more also marks the pipe as installed.
int pipe_write = -1;

void Put(unsigned char request) {
  if (pipe_write < 0) return;
  // A full pipe already holds a request: this one adds nothing.
  ssize_t ignored = ::write(pipe_write, &request, 1);
  (void)ignored;
}

void OnSignal(int sig) {
  // The write may change errno, which the interrupted code could be about to read.
  const int saved = errno;
  Put(static_cast<unsigned char>(sig));
  errno = saved;
}

}  // namespace

Status InstallQuitSignals() {
  if (pipe_write >= 0) return Ok();
  int fds[2];
  // Non-blocking ends keep the handler from hanging on a full pipe and let TakeQuitRequest return
  // -1 on an empty one.
  if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return Error(fmt::format("quit pipe: {}", std::strerror(errno)));
  pipe_read = fds[0];
  pipe_write = fds[1];
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : kSignals) {
    if (::sigaction(sig, &sa, nullptr) != 0) {
      return Error(fmt::format("cannot take {}: {}", QuitRequestName(sig), std::strerror(errno)));
    }
  }
  // A mask inherited from the parent must not keep them from the handler.
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kSignals) sigaddset(&set, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  return Ok();
}

int QuitSignalFd() { return pipe_read; }

void RequestQuit() { Put(0); }

int TakeQuitRequest() {
  unsigned char request = 0;
  if (pipe_read < 0 || ::read(pipe_read, &request, 1) != 1) return -1;
  if (request != 0) log::Printf("INFO: {} received, shutting down", QuitRequestName(request));
  return request;
}

int WaitQuitRequest() {
  for (;;) {
    pollfd p{pipe_read, POLLIN, 0};
    // SA_RESTART does not restart poll, so a signal can end it with EINTR; the loop then looks for
    // the byte.
    if (::poll(&p, 1, -1) < 0 && errno != EINTR) return 0;  // cannot wait: treat as asked
    if (int request = TakeQuitRequest(); request >= 0) return request;
  }
}

std::string QuitRequestName(int request) {
  switch (request) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    case 0: return "a quit request";
  }
  return fmt::format("signal {}", request);
}

}  // namespace qd::shell
