// The browser tests' reach into the page, in a test build only: build.mjs
// --test-hooks (CMake passes it when the tests are built) puts this module
// into the page set as assets/js/test_hooks.js and loads it after bridge.js,
// before the pages' own modules. The program a restaurant runs carries
// none of it.
//
//   window.qdPageState      the page state's groups (page_state.js), for a
//                           test to read and set
//   window.qdPendingCalls() how many bridge calls still wait for their
//                           reply (a test moves the page's clock on only
//                           when none does)
//   window.qdCloudDeadline(ms)
//                           every later request of the page that has a
//                           deadline (the calls of the back office) waits
//                           `ms` for its answer instead, so that a test sees
//                           a silent back office's time-out without waiting
//                           out the real one
import { pageState } from "./page_state.js";

window.qdPageState = pageState;

// Every call a page makes goes through one of these: the modules look them
// up on QorvelBridge at each call.
let waiting = 0;
const settled = () => {
  waiting -= 1;
};
for (const name of ["call", "log", "openURL", "webBaseURL", "quit"]) {
  const own = QorvelBridge[name];
  QorvelBridge[name] = (...args) => {
    waiting += 1;
    const reply = own(...args);
    reply.then(settled, settled);
    return reply;
  };
}
window.qdPendingCalls = () => waiting;

let cloudDeadline = 0;
$.ajaxPrefilter((options) => {
  if (cloudDeadline > 0 && options.timeout > 0) options.timeout = cloudDeadline;
});
window.qdCloudDeadline = (ms) => {
  cloudDeadline = ms;
};
