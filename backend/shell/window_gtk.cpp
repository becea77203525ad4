#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <memory>
#include <string>

#include "backend/config/app_config.h"
#include "backend/core/json.h"
#include "backend/core/log.h"
#include "backend/shell/embedded_files.h"
#include "backend/shell/startup.h"
#include "backend/shell/window.h"

namespace qd::shell {
namespace {

// Runs fn on the GTK main thread: at once when called there, else queued.
template <class F>
void OnMainThread(F fn) {
  auto* task = new F(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<F*>(data))();
        return G_SOURCE_REMOVE;
      },
      task, [](gpointer data) { delete static_cast<F*>(data); });
}

class GtkWindowContext final : public app::WindowContext {
 public:
  GtkWindowContext(GtkWindow* window, WebKitWebView* view) : window_(window), view_(view) {}

  void Emit(const std::string& event, const std::string& payload_json) override {
    RunScript("QorvelBridge.emit({\"event\":" + json::Dump(json::Json(event)) + ",\"payload\":" + payload_json + "})");
  }
  void Settle(const std::string& reply) { RunScript("QorvelBridge.settle(" + reply + ")"); }

  void ShowWindow() override {
    OnMainThread([w = window_] { gtk_widget_show(GTK_WIDGET(w)); gtk_window_present(w); });
  }
  void UnminimiseWindow() override {
    OnMainThread([this] {
      if (iconified_) gtk_window_deiconify(window_);
    });
  }
  void SetAlwaysOnTop(bool on) override {
    OnMainThread([w = window_, on] { gtk_window_set_keep_above(w, on); });
  }
  void OpenURL(const std::string& url) override {
    OnMainThread([url] {
      GError* err = nullptr;
      if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) {
        log::Printf("ERROR: could not open {}: {}", url, err ? err->message : "unknown error");
        g_clear_error(&err);
      }
    });
  }
  void Quit() override {
    OnMainThread([this] { RequestShutdown(); });
  }

  void SetShutdown(std::function<void()> fn) { shutdown_ = std::move(fn); }
  void RequestShutdown() {
    if (shutdown_) std::exchange(shutdown_, nullptr)();
  }
  void SetIconified(bool on) { iconified_ = on; }

 private:
  void RunScript(std::string script) {
    OnMainThread([view = view_, script = std::move(script)] {
      webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    });
  }

  GtkWindow* window_;
  WebKitWebView* view_;
  bool iconified_ = false;  // main thread only
  std::function<void()> shutdown_;
};

void ServeScheme(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";
  const EmbeddedFile* file = FindEmbeddedFile(path);
  if (file == nullptr) {
    GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page file %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(file->bytes.data(), static_cast<gssize>(file->bytes.size()), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(file->bytes.size()));
  std::string mime(file->mime);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  soup_message_headers_append(headers, "Content-Security-Policy", PageContentSecurityPolicy().c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

struct Wiring {
  app::App* app;
  std::shared_ptr<GtkWindowContext> ctx;
  InstanceLock* lock;
};

}  // namespace

Status RunWindow(app::App& app, InstanceLock& lock) {
  if (!gtk_init_check(nullptr, nullptr)) return Error("cannot open the display");

  WebKitWebContext* web = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(web, "qorvel", ServeScheme, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  webkit_security_manager_register_uri_scheme_as_secure(security, "qorvel");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "qorvel");

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitWebView* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content, nullptr));
  GdkRGBA background{27 / 255.0, 38 / 255.0, 54 / 255.0, 1 / 255.0};
  webkit_web_view_set_background_color(view, &background);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  std::string title = "Qorvel Dide - V" + config::AppConfigInstance.Get().APP_VERSION;
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  gtk_window_maximize(GTK_WINDOW(window));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  auto* wiring = new Wiring{&app, std::make_shared<GtkWindowContext>(GTK_WINDOW(window), view), &lock};
  wiring->ctx->SetShutdown([wiring] {
    wiring->app->Shutdown(wiring->ctx);
    // Let the queued scripts (appShutdown among them) reach the page.
    for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    EndProcess(0);
  });

  g_signal_connect(content, "script-message-received::qorvel",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
                     auto* w = static_cast<Wiring*>(data);
                     char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
                     std::shared_ptr<GtkWindowContext> ctx = w->ctx;
                     w->app->Dispatch(text ? std::string_view(text) : std::string_view(),
                                      [ctx](std::string reply) { ctx->Settle(reply); });
                     g_free(text);
                   }),
                   wiring);
  webkit_user_content_manager_register_script_message_handler(content, "qorvel");

  g_signal_connect(window, "window-state-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* ev, gpointer data) -> gboolean {
                     static_cast<Wiring*>(data)->ctx->SetIconified(ev->new_window_state & GDK_WINDOW_STATE_ICONIFIED);
                     return FALSE;
                   }),
                   wiring);
  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     static_cast<Wiring*>(data)->ctx->RequestShutdown();
                     return TRUE;
                   }),
                   wiring);
  for (int sig : {SIGTERM, SIGINT}) {
    g_unix_signal_add(sig, +[](gpointer data) -> gboolean {
      static_cast<Wiring*>(data)->ctx->RequestShutdown();
      return G_SOURCE_REMOVE;
    }, wiring);
  }
  if (lock.fd() >= 0) {
    g_unix_fd_add(lock.fd(), G_IO_IN, +[](gint, GIOCondition, gpointer data) -> gboolean {
      auto* w = static_cast<Wiring*>(data);
      if (w->lock->AcceptRaise()) w->app->OnSecondInstance();
      return G_SOURCE_CONTINUE;
    }, wiring);
  }

  app.Startup(wiring->ctx);
  webkit_web_view_load_uri(view, kWindowStartURL);
  gtk_widget_show_all(window);
  gtk_main();
  return Ok();
}

}  // namespace qd::shell
