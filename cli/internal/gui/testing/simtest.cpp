/*
 * Starts an agent program as a child process for each test and connects the test's App to it
 * through a socket in a new temporary directory. SetUp spawns the process, dials until it answers,
 * loads the state and builds the shell, so a test body starts with the window ready. TearDown goes
 * the other way: pages and connection first, then the process, then its directory. The remaining
 * helpers read, or paint to PNG, what the window shows at the moment of the call.
 */
#include "gui/testing/simtest.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include "agent/rpc.h"
#include "gui/app/actions.h"
#include "gui/app/app.h"
#include "lumvane/build_config.h"

// POSIX leaves this declaration to the program. Passing it to posix_spawn lets the agent inherit
// the test's environment.
extern char** environ;

namespace gui {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string simPath() { return SIM_BINARY; }

}  // namespace

void SimTest::SetUp() {
  AppWindowTest::SetUp();
  if (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) == "Screenshots" &&
      shotsDir().empty())
    GTEST_SKIP() << "set LUMVANE_SHOTS=DIR to save screenshots";
  const std::string sim = simPath();
  if (sim.empty() || access(sim.c_str(), X_OK) != 0) GTEST_SKIP() << "stand-in agent not built: " << sim;
  // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
  // pointer to a literal.
  char tmpl[] = "/tmp/lumvane-e2e-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  dir = tmpl;
  const std::string sock = dir + "/agent.sock";
  std::vector<std::string> args{sim, "--scenario", scenario, "--socket", sock};
  // The pointers lead into the strings of args, so args must stay unchanged until the spawn. The
  // closing null marks the end of the list.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ASSERT_EQ(posix_spawn(&pid, sim.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  // The socket file appears at bind, a moment before the agent listens:
  // dial until it answers.
  std::optional<agent::Result<std::shared_ptr<agent::RPC>>> rpc;
  ASSERT_TRUE(pumpUntil(
      [&] {
        if (!fs::exists(sock)) return false;
        // Each try replaces the last, so the failure message carries the final dial's error, or
        // none when the socket file never appeared.
        rpc = agent::Dial(sock);
        return rpc->ok();
      },
      20s))
      << "the agent never answered on " << sock << (rpc ? ": " + rpc->error().text() : "");

  app.toast = ADW_TOAST_OVERLAY(adw_toast_overlay_new());
  show(GTK_WIDGET(app.toast));
  app.rpc = **rpc;
  app.socket = sock;
  // The setting outlives this test, which is why TearDown sets it again.
  setMountPause(50ms);
  bool loaded = false;
  app.loadState([&] {
    // Runs in the callback because the shell is to be built from state that has already loaded.
    app.buildShell();
    loaded = true;
  });
  app.startEventLoop();
  ASSERT_TRUE(pumpUntil([&] { return loaded; }, 20s)) << "the state never loaded";
}

// googletest calls this even when SetUp skipped or failed halfway, hence the checks on rpc, pid
// and dir before each is used.
void SimTest::TearDown() {
  dropPages();
  if (app.rpc) app.rpc->close();
  // Lets the event thread's last queued callbacks run while app lives.
  settle();
  if (pid > 0) {
    ::kill(pid, SIGTERM);
    // Waiting reaps the child, so no zombie stays behind, and the directory is removed only once
    // the process has ended.
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
  }
  if (!dir.empty()) {
    // With an error code, remove_all reports a failed removal there instead of throwing a
    // filesystem error out of TearDown.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  setMountPause(2s);
  AppWindowTest::TearDown();
}

GtkWidget* SimTest::visible() {
  if (!app.nav) return nullptr;
  AdwNavigationPage* p = adw_navigation_view_get_visible_page(app.nav);
  return p ? GTK_WIDGET(p) : nullptr;
}

GtkWidget* SimTest::vrow(const std::string& name) {
  GtkWidget* page = visible();
  if (!page) return nullptr;
  for (GtkWidget* r : findAllByClass(page, "vrow")) {
    if (findByText(r, name)) return r;
  }
  return nullptr;
}

std::string SimTest::seen() {
  std::string out;
  GtkWidget* v = visible();
  // Before the shell has a page to show, the labels come from the toast overlay instead, so a
  // message from an early failure still says something.
  for (const auto& t : labelTexts(v ? v : GTK_WIDGET(app.toast))) out += "[" + t + "] ";
  return out;
}

std::string SimTest::shotsDir() {
  const char* out = std::getenv("LUMVANE_SHOTS");
  // getenv gives null for an unset variable, from which no std::string may be built.
  return out ? out : "";
}

void SimTest::prepareShots() {
  gtk_window_set_default_size(win, 1180, 760);
  gtk_window_unmaximize(win);
  if (!app.cssProvider) {
    gtk_icon_theme_add_search_path(gtk_icon_theme_get_for_display(gdk_display_get_default()),
                                   lumvane::build::buildIconDir);
    app.applyTheme("light");
    gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(app.cssProvider.get()),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
}

void SimTest::saveShot(const std::string& name, GtkWidget* what) {
  settle();  // layout and the frame clock done before painting
  if (!what) what = GTK_WIDGET(win);
  GdkPaintable* paintable = gtk_widget_paintable_new(what);
  const int w = gtk_widget_get_width(what);
  const int h = gtk_widget_get_height(what);
  GtkSnapshot* snap = gtk_snapshot_new();
  gdk_paintable_snapshot(paintable, GDK_SNAPSHOT(snap), w, h);
  // Frees snap as well, so it gets no unref below. The node is null when the widget drew nothing.
  GskRenderNode* node = gtk_snapshot_free_to_node(snap);
  ASSERT_NE(node, nullptr);
  // Belongs to the window, so it is not released here.
  GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(win));
  graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(w), static_cast<float>(h));
  GdkTexture* tex = gsk_renderer_render_texture(renderer, node, &bounds);
  const std::string path = shotsDir() + "/e1-" + name + ".png";
  EXPECT_TRUE(gdk_texture_save_to_png(tex, path.c_str())) << path;
  g_object_unref(tex);
  gsk_render_node_unref(node);
  g_object_unref(paintable);
}

}  // namespace gui
