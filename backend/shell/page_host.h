// The loopback page host: the embedded page set and the bridge over HTTP on
// 127.0.0.1 only, for tests, for a browser, and for a run without a display.
//
//   GET  /<path>            an embedded file (Cache-Control: no-store, the pages' CSP)
//   POST /__bridge/call     one call of the wire form, answered with its reply
//                           when the method returns
//   GET  /__bridge/events   a WebSocket of event frames; the first channel to
//                           connect runs App's Startup with this host's context
//   GET  /__bridge/opened   the addresses __openURL was asked to open (tests)
//   GET  /__bridge/downloads/<path>
//                           the file of the download folder (ServeDownloads)
//                           at the file address "file://<path>", for the
//                           browser's new tab: a receipt PDF the pages open
//
// Every /__bridge/ request needs the run's token (header X-Bridge-Token, or
// the query parameter `bt` for the WebSocket and the downloads, which a
// browser cannot give headers), a Host of exactly "127.0.0.1:PORT" (no DNS
// rebinding) and an Origin that is absent or the host's own; anything else
// gets 403 and a log line. These are checked on the request's headers,
// before any of its body is read. The token is 128 random bits, new for
// every run.
//
// Bounds (Limits): at most `max_connections` connections at once; at the cap
// the oldest connection that has not shown the token yet is closed for the
// new one, and only when every open one has shown it is one more answered
// 503 and closed (idle connections of another local process cannot shut the
// page out); a request's headers, and a call's body, must arrive within
// `request_deadline` of the connection or of the previous reply (an idle
// connection is closed then); a call's body is at most `max_call_bytes`
// (413 past it); a reply must be taken within `write_deadline`; an event
// channel that falls `max_channel_frames` behind is closed (the page opens a
// new one). Accept errors (out of descriptors) are retried after a growing
// pause instead of at once.
//
// One page drives the counter at a time: a page's bridge names its page (a
// random id of its own) on its event channel (`page=`) and its calls
// (header X-Bridge-Page). Only the driving page's calls are served (another
// page's get 409) and only its channels get App's events. A page that opens
// while another drives gets the frame {"event":"__otherPage"} and may take
// the counter over by sending "take over" on its channel: the page that drove
// then gets "__takenOver" and the new one "__admitted". When the driving
// page's last channel closes, the page that opened last drives and gets
// "__admitted". Requests that name no page (tests, tools) are served and
// their channels get the events, whichever page drives.
//
// There is no window: the window operations are logged no-ops, and
// __openURL only logs "OPEN_URL <url>" (without the address's query) and
// records the address; the page's bridge then opens it in a new tab of the
// browser showing the pages (a file address through /__bridge/downloads/).
// A download is only a regular file that app::FileInDownloads admits (no
// ".." nor link leads out of the folder), at most kMaxDownloadBytes; a file
// of a type the browser could run as a page is sent to be saved, not shown.
//
// Thread-safety: one thread runs every connection (one io_context, one
// session per connection); each call runs on App's call pool and its reply
// is posted back to that thread. Events may be emitted from any thread, also
// after Stop (they are dropped then). Stop (or the destructor) closes every
// connection; a call still running then is answered into the void.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backend/app/app.h"
#include "backend/core/error.h"

namespace qd::shell {

class PageHost {
 public:
  struct Limits {
    size_t max_connections = 256;
    std::chrono::milliseconds request_deadline{15000};
    std::chrono::milliseconds write_deadline{15000};
    // The largest page call (a KOT of a few hundred lines) is far below.
    size_t max_call_bytes = 1024 * 1024;
    size_t max_channel_frames = 1024;
  };

  explicit PageHost(app::App& app) : PageHost(app, Limits{}) {}
  PageHost(app::App& app, Limits limits);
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
  // The folder /__bridge/downloads/ serves from (none until set: every
  // download is then not found).
  void ServeDownloads(std::string folder);
  // The largest file it sends (a receipt is some kB).
  static constexpr uint64_t kMaxDownloadBytes = 32 * 1024 * 1024;
  std::vector<std::string> Opened() const;
  // Waits until every channel has written the events queued so far and every
  // bridge call under way has written its reply, or the limit passes (before
  // the process ends, so the last events and the quit call's reply arrive).
  // True once all is written; false when the limit passed first or the host
  // had stopped.
  bool Drain(std::chrono::milliseconds limit);
  // Connections open now (tests and the benchmark).
  size_t Connections() const;

  struct Hub;

 private:
  app::App& app_;
  std::shared_ptr<Hub> hub_;
};

}  // namespace qd::shell
