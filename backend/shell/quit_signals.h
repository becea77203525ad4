// The signals that end the program through its one normal shutdown:
// SIGTERM, SIGINT and SIGHUP.
//
// Their handler only writes the signal's number to a pipe that the quit
// thread (the page host's main thread, the window's main loop) reads. A
// handler runs on whichever thread the kernel picks, so this holds even for
// threads that libraries start before main with every signal unblocked, where
// a blocked mask and sigwait do not. The program's own quit requests
// (__quit) go through the same pipe, so the shutdown starts in one place.
//
// The pipe is process-wide by nature (a signal handler can reach nothing
// else). Install once, early in main; everything else is safe from any
// thread, and RequestQuit and the handler from a signal handler too.
#pragma once

#include <string>

#include "backend/core/error.h"

namespace qd::shell {

// Makes the pipe and installs the handler for the quit signals.
Status InstallQuitSignals();

// The read end of the pipe: readable once a quit was asked for.
int QuitSignalFd();

// Asks for the normal shutdown without a signal (the page's __quit).
void RequestQuit();

// Takes one request from the pipe without waiting: the signal's number, 0
// for RequestQuit, or -1 when none is waiting. A signal is logged
// ("INFO: SIGTERM received, shutting down").
int TakeQuitRequest();

// Waits until a quit is asked for; answers as TakeQuitRequest.
int WaitQuitRequest();

// "SIGTERM", "SIGINT", "SIGHUP", or "a quit request" for 0.
std::string QuitRequestName(int request);

}  // namespace qd::shell
