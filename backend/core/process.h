// Runs an external program and waits for it, within a time limit.
//
// The program is started from an argument vector, never through a shell, so
// no argument is ever interpreted (a network name with ";" or spaces stays one
// argument). The first element names the program and is looked up in PATH
// when it has no "/". Standard input reads nothing, standard output is
// captured whole, standard error is discarded. The program runs in a process
// group of its own; when the time limit passes, the whole group is killed and
// reaped, so nothing it started outlives the call.
//
// Safe to call from any number of threads at once.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "backend/core/error.h"

namespace qd::process {

struct Options {
  std::chrono::milliseconds timeout{10000};
  // "NAME=value" entries set for the program on top of the inherited
  // environment (LC_ALL=C, so that a tool's output is not translated).
  std::vector<std::string> env;
  // False sends standard output to /dev/null and waits only for the program
  // to end: for a launcher whose children would otherwise keep the captured
  // stream open long after it has exited.
  bool capture_output = true;
};

struct Output {
  std::string out;    // everything the program wrote to standard output
  int exit_code = 0;  // its exit status; 128 + the signal number when a signal ended it
};

// The program's output and exit status once it has ended by itself. Errors:
// an empty argument vector, a program that cannot be started ("could not
// start %s: %s"), and a program still running at the limit ("%s timed out
// after %d ms"), which is killed first.
Result<Output> Run(const std::vector<std::string>& argv, const Options& options = {});

}  // namespace qd::process
