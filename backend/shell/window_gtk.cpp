/*
 * Runs the GTK window and joins the App to the page in its view. Page calls go from the view's
 * hook to App::Dispatch, and replies and events return through GtkWindowContext, which turns them
 * into scripts run on the main thread. The delete event, the quit pipe and Quit all meet in
 * RequestShutdown, whose function shuts the App down, gives the main loop a short run and ends the
 * process. The Wiring object ties these callbacks together and is never freed.
 */
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "backend/config/app_config.h"
#include "backend/core/json.h"
#include "backend/core/log.h"
#include "backend/shell/page_view.h"
#include "backend/shell/quit_signals.h"
#include "backend/shell/startup.h"
#include "backend/shell/window.h"

namespace qd::shell {
namespace {

// Runs fn on the GTK main thread: at once when called there, else queued.
template <class F>
void OnMainThread(F fn) {
  // The task lives on the heap because it may run after this call has returned; the destroy
  // function deletes it once it has run.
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
    // The event name is quoted as JSON here, but payload_json goes in as it is and must already be
    // valid JSON.
    RunScript("QorvelBridge.emit({\"event\":" + json::Dump(json::Json(event)) + ",\"payload\":" + payload_json + "})");
  }
  // The script is sized once: a reply may be a list as long as what the
  // store keeps, and is not copied more than into its script.
  void Settle(const std::string& reply) {
    constexpr std::string_view head = "QorvelBridge.settle(";
    std::string script;
    // The extra byte is for the closing bracket: the head has 20 characters, so a reply of 100
    // needs 121.
    script.reserve(head.size() + reply.size() + 1);
    script.append(head).append(reply).push_back(')');
    RunScript(std::move(script));
  }

  void ShowWindow() override {
    OnMainThread([w = window_] { gtk_widget_show(GTK_WIDGET(w)); gtk_window_present(w); });
  }
  void UnminimiseWindow() override {
    // The flag is read inside the task, not before it, because only the main thread may touch it.
    OnMainThread([this] {
      if (iconified_) gtk_window_deiconify(window_);
    });
  }
  void SetAlwaysOnTop(bool on) override {
    OnMainThread([w = window_, on] { gtk_window_set_keep_above(w, on); });
  }
  void OpenURL(const std::string& url) override {
    OnMainThread([url] { OpenWithSystem(url); });
  }
  void Quit() override {
    OnMainThread([this] { RequestShutdown(); });
  }

  void SetShutdown(std::function<void()> fn) { shutdown_ = std::move(fn); }
  void RequestShutdown() {
    // The function is taken out before it runs, so a second request, even one that arrives while
    // the shutdown is turning the main loop, does nothing.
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

struct Wiring {
  app::App* app;
  std::shared_ptr<GtkWindowContext> ctx;
  InstanceLock* lock;
};

}  // namespace

Status RunWindow(app::App& app, InstanceLock& lock) {
  if (!gtk_init_check(nullptr, nullptr)) return Error("cannot open the display");

  // Lives as long as the process; the view's hooks reach the context
  // through it, and the context is made before any page loads.
  auto* wiring = new Wiring{&app, nullptr, &lock};
  WebKitWebView* view = NewPageView(PageViewHooks{
      .call =
          [wiring](std::string_view call) {
            // The reply callback holds its own reference to the context, so a late reply still has
            // one to settle through. The pointer is set further down, before the first load can
            // bring a call.
            std::shared_ptr<GtkWindowContext> ctx = wiring->ctx;
            wiring->app->Dispatch(call, [ctx](std::string reply) { ctx->Settle(reply); });
          },
      .open_external = OpenWithSystem,
  });
  GdkRGBA background{27 / 255.0, 38 / 255.0, 54 / 255.0, 1 / 255.0};
  webkit_web_view_set_background_color(view, &background);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  std::string title = "Qorvel Dide - V" + config::AppConfigInstance.Get().APP_VERSION;
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  gtk_window_maximize(GTK_WINDOW(window));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  wiring->ctx = std::make_shared<GtkWindowContext>(GTK_WINDOW(window), view);
  wiring->ctx->SetShutdown([wiring] {
    wiring->app->Shutdown(wiring->ctx);
    // Let the queued scripts (appShutdown among them) reach the page.
    for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    EndProcess(0);
  });

  g_signal_connect(window, "window-state-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* ev, gpointer data) -> gboolean {
                     static_cast<Wiring*>(data)->ctx->SetIconified(ev->new_window_state & GDK_WINDOW_STATE_ICONIFIED);
                     // FALSE lets GTK go on with its own handling of the event.
                     return FALSE;
                   }),
                   wiring);
  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     static_cast<Wiring*>(data)->ctx->RequestShutdown();
                     // TRUE keeps GTK from destroying the window, which the shutdown still needs
                     // for its last scripts.
                     return TRUE;
                   }),
                   wiring);
  // SIGTERM, SIGINT and SIGHUP, taken by the handler on whatever thread.
  g_unix_fd_add(QuitSignalFd(), G_IO_IN, +[](gint, GIOCondition, gpointer data) -> gboolean {
    // The byte has to be read, or the pipe stays readable and this callback fires again on every
    // turn of the loop.
    TakeQuitRequest();
    static_cast<Wiring*>(data)->ctx->RequestShutdown();
    return G_SOURCE_CONTINUE;
  }, wiring);
  // Without a descriptor there is nothing to watch, and the window runs without the raise
  // requests.
  if (lock.fd() >= 0) {
    g_unix_fd_add(lock.fd(), G_IO_IN, +[](gint, GIOCondition, gpointer data) -> gboolean {
      auto* w = static_cast<Wiring*>(data);
      if (w->lock->AcceptRaise()) w->app->OnSecondInstance();
      return G_SOURCE_CONTINUE;
    }, wiring);
  }

  // The context is complete by now, with its window, view and shutdown function, so the App may
  // use it at once.
  app.Startup(wiring->ctx);
  webkit_web_view_load_uri(view, kWindowStartURL);
  gtk_widget_show_all(window);
  gtk_main();
  return Ok();
}

}  // namespace qd::shell
