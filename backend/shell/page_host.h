// The loopback page host: the embedded page set and the bridge over HTTP on
// 127.0.0.1 only, for tests, for a browser, and for a run without a display.
//
//   GET  /<path>            an embedded file (Cache-Control: no-store, the pages' CSP)
//   POST /__bridge/call     one call of the wire form, answered with its reply
//                           when the method returns (no time-out)
//   GET  /__bridge/events   a WebSocket of event frames; the first channel to
//                           connect runs App's Startup with this host's context
//   GET  /__bridge/opened   the addresses __openURL was asked to open (tests)
//
// Every /__bridge/ request needs the run's token (header X-Bridge-Token, or
// the query parameter `bt` for the WebSocket, which a browser cannot give
// headers), a Host of exactly "127.0.0.1:PORT" (no DNS rebinding) and an
// Origin that is absent or the host's own; anything else gets 403 and a log
// line. The token is 128 random bits, new for every run.
//
// There is no window: the window operations are logged no-ops, and
// __openURL only logs "OPEN_URL <url>" and records the address.
//
// Thread-safety: one thread accepts, one thread serves each connection, each
// call runs on the task App::Dispatch gives it. Events may be emitted from
// any thread. Stop (or the destructor) closes every connection and waits for
// their threads.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "backend/app/app.h"
#include "backend/core/error.h"

namespace qd::shell {

class PageHost {
 public:
  explicit PageHost(app::App& app);
  ~PageHost();
  PageHost(const PageHost&) = delete;
  PageHost& operator=(const PageHost&) = delete;

  // Listens on 127.0.0.1:port (0 picks a free one) and starts serving.
  Status Start(uint16_t port);
  void Stop();

  uint16_t Port() const;
  const std::string& Token() const;
  // "http://127.0.0.1:P/index.html?bt=TOKEN#login"
  std::string URL() const;

  // The context App's Startup receives: events go to every open channel.
  std::shared_ptr<app::WindowContext> Context() const;
  // What __quit asks for (the host's owner runs Shutdown).
  void OnQuit(std::function<void()> quit);
  std::vector<std::string> Opened() const;
  // Waits until every channel has written the events queued so far and every
  // bridge call under way has written its reply, or the limit passes (before
  // the process ends, so the last events and the quit call's reply arrive).
  void Drain(std::chrono::milliseconds limit);

  struct Hub;

 private:
  void AcceptLoop();
  void Serve(int fd);

  app::App& app_;
  std::shared_ptr<Hub> hub_;
  std::thread acceptor_;
};

}  // namespace qd::shell
