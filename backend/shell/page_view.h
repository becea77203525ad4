// The web view of the counter's pages, wired the one way the window uses it
// (and the tests build it):
//
//  - an ephemeral storage context with the custom scheme "qorvel" serving the
//    embedded page set (registered secure and CORS-enabled), every file with
//    the pages' Content-Security-Policy;
//  - a navigation policy: only documents under "qorvel://app/" load in the
//    view. A link the page follows (a click, or a new window) to an address
//    the opener admits (http, https) or to tel: or mailto: is handed to
//    `open_external` and never loaded; every other load is refused with a
//    log line. The view opens no windows;
//  - page calls: the script message handler "qorvel" passes a message to
//    `call` only while the view shows a document under "qorvel://app/";
//  - no drag-and-drop onto the view, so a dropped file or link cannot
//    navigate it.
//
// GTK main thread only, like all of GTK; the hooks run there too.
#pragma once

#include <functional>
#include <string>
#include <string_view>

typedef struct _WebKitWebView WebKitWebView;

namespace qd::shell {

// The documents of the program's own pages.
inline constexpr std::string_view kAppPagesPrefix = "qorvel://app/";
bool IsAppPage(std::string_view uri);

struct PageViewHooks {
  // A page call of the wire form, from the program's own page.
  std::function<void(std::string_view call)> call;
  // An address for the system's handler (browser, dialler, mail).
  std::function<void(const std::string& url)> open_external;
};

// A new view (floating reference, as gtk widgets are) with the wiring above.
// `hooks` lives as long as the view.
WebKitWebView* NewPageView(PageViewHooks hooks);

// The pieces of that wiring, each on its own, for the tests that need a view
// without one of them.
WebKitWebView* NewBarePageView();
void ConnectPageCalls(WebKitWebView* view, std::function<void(std::string_view call)> call);
void ConnectNavigationPolicy(WebKitWebView* view, std::function<void(const std::string& url)> open_external);
void RefuseDrops(WebKitWebView* view);

// Hands `url` to the system's handler for its scheme; logs (without the
// address's query) when that fails.
void OpenWithSystem(const std::string& url);

}  // namespace qd::shell
