/*
 * Builds the web view for the embedded pages and keeps it on them. NewPageView assembles it from a
 * bare view, whose scheme requests ServeScheme answers, plus the page call handler, the navigation
 * policy and the removal of the drop target. DecidePolicy and CreateWindow both lead to HandOff,
 * which gives an address to open_external or logs a refusal. The state the signal handlers need
 * sits on the heap through KeptWith and is freed with the view. IsAppPage is the one test of a
 * page's address, for loads and page calls alike.
 */
#include "backend/shell/page_view.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "backend/app/app.h"
#include "backend/core/log.h"
#include "backend/core/strings.h"
#include "backend/shell/embedded_files.h"

namespace qd::shell {
namespace {

// Files are looked up without the leading slash: "/a/b.css" becomes "a/b.css", while "/" or an
// empty path becomes "index.html".
void ServeScheme(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";
  const EmbeddedFile* file = FindEmbeddedFile(path);
  if (file == nullptr) {
    // WebKit does not take ownership of the error, so it is freed here after the request is
    // finished.
    GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page file %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  // The stream reads the embedded bytes in place, with no copy and no destroy function, so they
  // must stay valid until WebKit has read them.
  GInputStream* stream = g_memory_input_stream_new_from_data(file->bytes.data(), static_cast<gssize>(file->bytes.size()), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(file->bytes.size()));
  std::string mime(file->mime);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  soup_message_headers_append(headers, "Content-Security-Policy", PageContentSecurityPolicy().c_str());
  // The response takes ownership of the headers, so only the response and the stream are released
  // below.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// Keeps a hook alive as long as the view it was connected to.
template <class Fn>
Fn* KeptWith(WebKitWebView* view, Fn fn) {
  // The weak reference deletes the copy when the view is disposed. Callers only borrow the
  // returned pointer and must not delete it.
  auto* kept = new Fn(std::move(fn));
  g_object_weak_ref(G_OBJECT(view), +[](gpointer data, GObject*) { delete static_cast<Fn*>(data); }, kept);
  return kept;
}

// Addresses a link may hand to the system: the opener's http and https, and
// the dialler's and mail program's schemes.
bool HandedToSystem(std::string_view url) {
  // Seven characters cover the longer prefix, "mailto:". Lowering this copy lets "TEL:123" match
  // while url itself stays unchanged.
  std::string lower(url.substr(0, 7));
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (StartsWith(lower, "tel:") || StartsWith(lower, "mailto:")) {
    for (char c : url) {
      // A control character anywhere refuses the address: a line feed is 0x0A, below 0x20. A space
      // is 0x20 and passes.
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    }
    return true;
  }
  return app::IsOpenableURL(url, /*downloads_dir=*/"");
}

using OpenFn = std::function<void(const std::string& url)>;

// A link the page followed to an address for the system goes there; any
// other address that is not one of the pages is refused.
void HandOff(const OpenFn& open_external, const std::string& uri, bool followed) {
  if (followed && HandedToSystem(uri)) {
    open_external(uri);
  } else {
    log::Printf("WARN: the window refused to load {}", app::URLForLog(uri));
  }
}

// Every path returns TRUE, which tells WebKit that the decision was made here and stops its
// default handling. A response is judged by its address alone; a navigation must also stay in this
// view.
gboolean DecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  const OpenFn& open_external = *static_cast<OpenFn*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    WebKitURIRequest* request = webkit_response_policy_decision_get_request(WEBKIT_RESPONSE_POLICY_DECISION(decision));
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (uri != nullptr && IsAppPage(uri)) {
      webkit_policy_decision_use(decision);
    } else {
      log::Printf("WARN: the window refused to show {}", app::URLForLog(uri ? uri : ""));
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  // A missing request or address becomes an empty string, which is not an app page and so is not
  // loaded.
  const std::string uri = request && webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : "";
  const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  if (IsAppPage(uri) && !new_window) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // The load is dropped before the hand-off, so an address given to the system never also opens in
  // the view.
  webkit_policy_decision_ignore(decision);
  // Only a click or a new window counts as followed. An https address that a script assigns to the
  // location has another navigation type and is refused with a log line.
  const bool followed = new_window || webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  HandOff(open_external, uri, followed);
  return TRUE;
}

// window.open: the view makes no window; the address goes as a followed link.
GtkWidget* CreateWindow(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  HandOff(*static_cast<OpenFn*>(data), uri ? uri : "", /*followed=*/true);
  return nullptr;
}

}  // namespace

bool IsAppPage(std::string_view uri) { return StartsWith(uri, kAppPagesPrefix); }

WebKitWebView* NewBarePageView() {
  WebKitWebContext* web = webkit_web_context_new_ephemeral();
  // The scheme belongs to this context, so it is registered before a view made from the context
  // can load a page.
  webkit_web_context_register_uri_scheme(web, "qorvel", ServeScheme, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  webkit_security_manager_register_uri_scheme_as_secure(security, "qorvel");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "qorvel");

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content, nullptr));
  // The view holds its own references.
  g_object_unref(content);
  g_object_unref(web);
  return view;
}

void ConnectPageCalls(WebKitWebView* view, std::function<void(std::string_view call)> call) {
  struct Wired {
    WebKitWebView* view;
    std::function<void(std::string_view)> call;
  };
  // Wired may hold a plain pointer to the view because it is itself deleted when that view is
  // disposed.
  Wired* wired = KeptWith(view, Wired{view, std::move(call)});
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  g_signal_connect(content, "script-message-received::qorvel",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
                     auto* w = static_cast<Wired*>(data);
                     // The message names no sender; the view's document is
                     // the only one that can have sent it, as no other loads.
                     const char* uri = webkit_web_view_get_uri(w->view);
                     if (uri == nullptr || !IsAppPage(uri)) {
                       log::Printf("WARN: the window refused a page call from {}", app::URLForLog(uri ? uri : "no page"));
                       return;
                     }
                     char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
                     // The text is freed right after the call, so the receiver must copy what it
                     // needs later. A null text arrives as an empty call.
                     w->call(text ? std::string_view(text) : std::string_view());
                     g_free(text);
                   }),
                   wired);
  // Registered after the signal is connected, so that no message can arrive before there is a
  // handler for it.
  webkit_user_content_manager_register_script_message_handler(content, "qorvel");
}

void ConnectNavigationPolicy(WebKitWebView* view, std::function<void(const std::string& url)> open_external) {
  // Both signals share this one copy of the function.
  OpenFn* kept = KeptWith(view, OpenFn(std::move(open_external)));
  g_signal_connect(view, "decide-policy", G_CALLBACK(DecidePolicy), kept);
  g_signal_connect(view, "create", G_CALLBACK(CreateWindow), kept);
}

void RefuseDrops(WebKitWebView* view) { gtk_drag_dest_unset(GTK_WIDGET(view)); }

// All the wiring is in place before the caller gets the view, so its first load already passes the
// policy.
WebKitWebView* NewPageView(PageViewHooks hooks) {
  WebKitWebView* view = NewBarePageView();
  ConnectPageCalls(view, std::move(hooks.call));
  ConnectNavigationPolicy(view, std::move(hooks.open_external));
  RefuseDrops(view);
  return view;
}

void OpenWithSystem(const std::string& url) {
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) {
    log::Printf("ERROR: could not open {}: {}", app::URLForLog(url), err ? err->message : "unknown error");
    g_clear_error(&err);
  }
}

}  // namespace qd::shell
