// The window's view with pages of other origins around it: only the
// program's own pages load in it, only they reach the page calls, links
// leave through the system's handler, and nothing can be dropped onto it.
// A real WebKitGTK view under Xvfb, wired as the window wires it.
#include "backend/shell/page_view.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "backend/core/json.h"
#include "tests/support/backoffice/backoffice_standin.h"
#include "tests/support/log_capture.h"

// What the libraries under the view keep until the process ends (font
// caches, the JavaScript engine of the window's side) is no leak of ours.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libjavascriptcoregtk-4.1.so\n";
}

namespace qd::shell {
namespace {

// Xvfb on a display of its own for this test program, ended with it.
class Xvfb {
 public:
  Xvfb() {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 3);  // -displayfd writes the display's number there
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
      ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    std::string number;
    char c;
    pollfd p{out[0], POLLIN, 0};
    while (::poll(&p, 1, 30000) > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    ::close(out[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~Xvfb() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// Runs the main loop until `done` holds or the limit passes.
bool RunUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool Logged(const test::LogCapture& log, const std::string& line) {
  auto lines = log.Lines();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class PageViewTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
#if defined(__SANITIZE_THREAD__)
    return;  // see SetUp
#endif
    xvfb_ = new Xvfb();
    if (xvfb_->display().empty()) return;
    ::setenv("DISPLAY", xvfb_->display().c_str(), 1);
    ::setenv("GDK_BACKEND", "x11", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    gtk_ = gtk_init_check(nullptr, nullptr);
  }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
  }

  void SetUp() override {
#if defined(__SANITIZE_THREAD__)
    // WebKit's own threads are not instrumented: their locking looks like
    // races to ThreadSanitizer. The other builds run these tests.
    GTEST_SKIP() << "WebKit under ThreadSanitizer";
#endif
    if (!gtk_) GTEST_SKIP() << "no X display: Xvfb is missing or did not start";
    window_ = gtk_offscreen_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window_), 800, 600);
  }
  void TearDown() override {
    if (window_) gtk_widget_destroy(window_);
  }

  // Shows `view` in the test's window.
  void Show(WebKitWebView* view) {
    view_ = view;
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view));
    gtk_widget_show_all(window_);
  }
  std::string ShownURI() const {
    const char* uri = webkit_web_view_get_uri(view_);
    return uri ? uri : "";
  }
  bool LoadAndWait(const std::string& uri) {
    webkit_web_view_load_uri(view_, uri.c_str());
    return RunUntil([&] { return !webkit_web_view_is_loading(view_) && ShownURI() == uri; });
  }
  void Run(const std::string& script) {
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  static Xvfb* xvfb_;
  static bool gtk_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::vector<std::string> calls_;
  std::vector<std::string> opened_;
};

Xvfb* PageViewTest::xvfb_ = nullptr;
bool PageViewTest::gtk_ = false;

TEST_F(PageViewTest, OnlyTheProgramsOwnPagesLoad) {
  test::BackOfficeStandIn foreign;
  foreign.Reply("GET", "/page", 200, "<html><body>another origin</body></html>");
  Show(NewPageView(PageViewHooks{
      .call = [this](std::string_view call) { calls_.emplace_back(call); },
      .open_external = [this](const std::string& url) { opened_.push_back(url); },
  }));
  EXPECT_EQ(gtk_drag_dest_get_target_list(GTK_WIDGET(view_)), nullptr) << "drops still reach the view";

  webkit_settings_set_javascript_can_open_windows_automatically(webkit_web_view_get_settings(view_), TRUE);
  const std::string start = "qorvel://app/index.html#login";
  ASSERT_TRUE(LoadAndWait(start));
  // The page's own calls reach the hook (the bridge asks for the web
  // address as it loads).
  ASSERT_TRUE(RunUntil([&] { return !calls_.empty(); }));
  EXPECT_NE(calls_.front().find(R"("method":"__webURL")"), std::string::npos) << calls_.front();

  const std::string page = foreign.URL("/page");
  auto click = [](const std::string& href) {
    return "(() => { const a = document.createElement('a'); a.href = " + json::Dump(json::Json(href)) +
           "; document.body.appendChild(a); a.click(); a.remove(); })()";
  };
  // Where nothing is to be opened and the engine itself refuses (no line
  // of ours), a call link clicked after the case marks that the case has
  // had its turn.
  const std::string mark = "tel:+910000000000";
  struct Case {
    std::string name, script, opened;
    std::string refusal;  // our log line, where the engine does not refuse first
  } cases[] = {
      {"a link to a web address", click("https://web.example.test/desk-login?token=abc"),
       "https://web.example.test/desk-login?token=abc", ""},
      {"a call link", click("tel:+919876543210"), "tel:+919876543210", ""},
      {"a mail link", click("mailto:support@example.test?subject=Help"), "mailto:support@example.test?subject=Help", ""},
      // A page may open windows only on a click of the cashier's; the
      // test's script stands for that click (javascript-can-open-windows).
      {"a new window", "window.open('https://web.example.test/report')", "https://web.example.test/report", ""},
      {"a script sending the view away", "location.href = " + json::Dump(json::Json(page)), "",
       "WARN: the window refused to load " + page},
      {"a link to a local file", click("file:///etc/passwd"), "", ""},
      {"a link to a data page", click("data:text/html,<p>x</p>"), "", ""},
  };
  for (const Case& c : cases) {
    test::LogCapture log;
    const size_t before = opened_.size();
    Run(c.script);
    if (!c.refusal.empty()) {
      EXPECT_TRUE(RunUntil([&] { return Logged(log, c.refusal); })) << c.name;
      EXPECT_EQ(opened_.size(), before) << c.name;
    } else {
      if (c.opened.empty()) Run(click(mark));
      ASSERT_TRUE(RunUntil([&] { return opened_.size() > before; })) << c.name;
      EXPECT_EQ(opened_.size(), before + 1) << c.name;
      EXPECT_EQ(opened_.back(), c.opened.empty() ? mark : c.opened) << c.name;
    }
    EXPECT_EQ(ShownURI(), start) << c.name;
  }
  // Nor does the host's own load of another origin get through.
  {
    test::LogCapture log;
    webkit_web_view_load_uri(view_, page.c_str());
    EXPECT_TRUE(RunUntil([&] { return Logged(log, "WARN: the window refused to load " + page); }));
  }
  EXPECT_EQ(ShownURI(), start);
  EXPECT_TRUE(foreign.RequestsTo("/page").empty());
}

TEST_F(PageViewTest, OnlyTheProgramsOwnPagesReachThePageCalls) {
  // The message handler on its own, without the navigation policy, so that
  // a foreign document can be put into the view.
  WebKitWebView* view = NewBarePageView();
  ConnectPageCalls(view, [this](std::string_view call) { calls_.emplace_back(call); });
  Show(view);
  {
    test::LogCapture log;
    webkit_web_view_load_html(view_,
                              "<script>window.webkit.messageHandlers.qorvel.postMessage("
                              "'{\"id\":1,\"method\":\"GetTables\",\"args\":[]}')</script>",
                              "http://foreign.example.test/");
    EXPECT_TRUE(RunUntil([&] { return Logged(log, "WARN: the window refused a page call from http://foreign.example.test/"); }));
  }
  EXPECT_TRUE(calls_.empty());
  // The same view with the program's page: its calls go through.
  ASSERT_TRUE(LoadAndWait("qorvel://app/index.html#login"));
  EXPECT_TRUE(RunUntil([&] { return !calls_.empty(); }));
}

}  // namespace
}  // namespace qd::shell
