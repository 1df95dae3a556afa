// The Volumes pages driven as a user would, against the real stand-in agent
// program on a real socket: create, mount, resize, delete, find it deleted.
// With LUMVANE_SHOTS=DIR set, a second test saves screenshots of the pages.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "agent/rpc.h"
#include "gui/actions.h"
#include "gui/advanced.h"
#include "gui/app.h"
#include "gui/newvolume.h"
#include "gui/testing.h"
#include "lumvane/build_config.h"

extern char** environ;

namespace gui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string simPath() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return "";
  return (self.parent_path() / "../../cmd/lumvane-agent-sim/lumvane-agent-sim").lexically_normal().string();
}

class VolumesE2E : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    const char* shots = std::getenv("LUMVANE_SHOTS");
    if (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) == "Screenshots" &&
        (!shots || !*shots))
      GTEST_SKIP() << "set LUMVANE_SHOTS=DIR to save screenshots";
    const std::string sim = simPath();
    if (sim.empty() || access(sim.c_str(), X_OK) != 0) GTEST_SKIP() << "stand-in agent not built: " << sim;
    char tmpl[] = "/tmp/lumvane-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    const std::string sock = dir + "/agent.sock";
    std::vector<std::string> args{sim, "--scenario", "user", "--socket", sock};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ASSERT_EQ(posix_spawn(&pid, sim.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    ASSERT_TRUE(pumpUntil([&] { return fs::exists(sock); }, 10s)) << "the agent never made " << sock;

    app.toast = ADW_TOAST_OVERLAY(adw_toast_overlay_new());
    show(GTK_WIDGET(app.toast));
    auto rpc = agent::Dial(sock);
    ASSERT_TRUE(rpc) << rpc.error().text();
    app.rpc = *rpc;
    app.socket = sock;
    setMountPause(50ms);
    bool loaded = false;
    app.loadState([&] {
      app.buildShell();
      loaded = true;
    });
    app.startEventLoop();
    ASSERT_TRUE(pumpUntil([&] { return loaded; }, 20s)) << "the state never loaded";
    ASSERT_TRUE(pumpUntil([&] { return volumesPage() && findButton(volumesPage(), "+ New volume"); }, 20s))
        << "the Volumes page never showed";
  }

  void TearDown() override {
    if (app.rpc) app.rpc->close();
    // Lets the event thread's last queued callbacks run while app lives.
    pumpFor(200ms);
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      int status = 0;
      ::waitpid(pid, &status, 0);
      pid = -1;
    }
    if (!dir.empty()) {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
    setMountPause(2s);
    GuiTest::TearDown();
  }

  // The page the navigation view shows now.
  GtkWidget* visible() {
    if (!app.nav) return nullptr;
    AdwNavigationPage* p = adw_navigation_view_get_visible_page(app.nav);
    return p ? GTK_WIDGET(p) : nullptr;
  }
  // The Volumes page when it is the one on show.
  GtkWidget* volumesPage() {
    GtkWidget* v = visible();
    return v && findByText(v, "This computer") ? v : nullptr;
  }
  // The list row of the volume called name, on the shown Volumes page.
  GtkWidget* volumeRow(const std::string& name) {
    GtkWidget* page = volumesPage();
    if (!page) return nullptr;
    for (GtkWidget* r : findAllByClass(page, "vrow")) {
      if (findByText(r, name)) return r;
    }
    return nullptr;
  }
  // Selects a row as a press of the pointer on it does.
  bool selectRow(const std::string& name) {
    GtkWidget* r = volumeRow(name);
    if (!r) return false;
    GListModel* controllers = gtk_widget_observe_controllers(r);
    bool pressed = false;
    for (guint i = 0; i < g_list_model_get_n_items(controllers) && !pressed; i++) {
      auto* c = G_OBJECT(g_list_model_get_item(controllers, i));
      if (GTK_IS_GESTURE_CLICK(c)) {
        g_signal_emit_by_name(c, "pressed", 1, 1.0, 1.0);
        pressed = true;
      }
      g_object_unref(c);
    }
    g_object_unref(controllers);
    // The section of the selected volume carries its name as a heading.
    return pressed && pumpUntil([&] {
             GtkWidget* row = volumeRow(name);
             return row && gtk_widget_has_css_class(row, "selected");
           });
  }
  // The "PROTO · state · size" line under the selected volume's heading.
  GtkWidget* summaryLine(const std::string& text) {
    GtkWidget* page = volumesPage();
    return page ? findByText(page, text) : nullptr;
  }

  // What the window shows, for failure messages.
  std::string seen() {
    std::string out;
    GtkWidget* v = visible();
    for (const auto& t : labelTexts(v ? v : GTK_WIDGET(app.toast))) out += "[" + t + "] ";
    return out;
  }

  pid_t pid = -1;
  std::string dir;
};

TEST_F(VolumesE2E, CreateMountResizeDeleteAndFindItDeleted) {
  const std::string name = "e2e-notes";
  ASSERT_TRUE(click(findButton(volumesPage(), "+ New volume")));
  ASSERT_TRUE(pumpUntil([&] { return visible() && findButton(visible(), "Create volume"); }));
  GtkWidget* form = visible();
  ASSERT_TRUE(typeInto(findRow(form, "Name"), name));
  // Encryption is on by default; its confirmation dialog is left to the form's own tests.
  GtkWidget* encrypt = findRow(form, "Encrypt with a key only you hold");
  ASSERT_TRUE(encrypt && ADW_IS_SWITCH_ROW(encrypt));
  adw_switch_row_set_active(ADW_SWITCH_ROW(encrypt), FALSE);
  ASSERT_TRUE(click(findButton(form, "Create volume")));

  // Created, the form gone, and the mount reported by the agent shown in the list.
  ASSERT_TRUE(pumpUntil([&] { return volumeRow(name) != nullptr; }, 30s)) << "the new volume never appeared: " << seen();
  ASSERT_TRUE(pumpUntil(
      [&] {
        GtkWidget* r = volumeRow(name);
        return r && findByText(r, "/mnt/zorva/" + name);
      },
      60s))
      << "the new volume never showed as mounted: " << seen();
  ASSERT_TRUE(selectRow(name));
  ASSERT_TRUE(pumpUntil([&] { return summaryLine("SMB · mounted · 10 GiB") != nullptr; }))
      << "the section of the new volume is missing";

  // Grow it to 12 GiB; the agent answers once the resize is over.
  ASSERT_TRUE(click(findButton(volumesPage(), "Resize")));
  ASSERT_TRUE(pumpUntil([] { return currentDialog() != nullptr; }));
  AdwAlertDialog* d = currentDialog();
  EXPECT_STREQ(adw_alert_dialog_get_heading(d), ("Resize " + name).c_str());
  EXPECT_STREQ(adw_alert_dialog_get_body(d), "Now 10 GiB. Whole GiB only.");
  GtkWidget* spin = adw_alert_dialog_get_extra_child(d);
  ASSERT_TRUE(spin && GTK_IS_SPIN_BUTTON(spin));
  ASSERT_TRUE(typeInto(spin, "12"));
  ASSERT_TRUE(respond(d, "go"));
  ASSERT_TRUE(pumpUntil([&] { return summaryLine("SMB · mounted · 12 GiB") != nullptr; }, 90s))
      << "the new size never showed";
  // The mount comes back after the appliance restarts.
  ASSERT_TRUE(pumpUntil(
      [&] {
        GtkWidget* r = volumeRow(name);
        return r && findByText(r, "/mnt/zorva/" + name);
      },
      60s));

  // Delete it with its confirmation; it leaves the list.
  ASSERT_TRUE(click(findButton(volumesPage(), "Delete volume…")));
  ASSERT_TRUE(pumpUntil([] { return currentDialog() != nullptr; }));
  d = currentDialog();
  EXPECT_STREQ(adw_alert_dialog_get_heading(d), ("Delete " + name + "?").c_str());
  ASSERT_TRUE(respond(d, "go"));
  ASSERT_TRUE(pumpUntil([&] { return volumesPage() && volumeRow(name) == nullptr; }, 90s))
      << "the deleted volume stayed in the list";
  EXPECT_NE(volumeRow("projects"), nullptr) << "other volumes went with it";

  // The deleted-volumes page lists it beside what was deleted before.
  app.push(deletedPage(app), "Deleted volumes");
  ASSERT_TRUE(pumpUntil([&] { return visible() && findRow(visible(), name) != nullptr; }, 30s))
      << "the volume is not among the deleted ones";
  EXPECT_NE(findRow(visible(), "old-scans"), nullptr);
  GtkWidget* row = findRow(visible(), name);
  const char* sub = adw_action_row_get_subtitle(ADW_ACTION_ROW(row));
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(std::string(sub).rfind("12 GiB · deleted ", 0), 0u) << sub;
}

// Renders the window as it is on screen now into DIR/e1-NAME.png.
void saveShot(GtkWindow* win, const std::string& dir, const std::string& name) {
  pumpFor(300ms);  // lets layout and the frame clock settle before painting
  GdkPaintable* paintable = gtk_widget_paintable_new(GTK_WIDGET(win));
  const int w = gtk_widget_get_width(GTK_WIDGET(win));
  const int h = gtk_widget_get_height(GTK_WIDGET(win));
  GtkSnapshot* snap = gtk_snapshot_new();
  gdk_paintable_snapshot(paintable, GDK_SNAPSHOT(snap), w, h);
  GskRenderNode* node = gtk_snapshot_free_to_node(snap);
  ASSERT_NE(node, nullptr);
  GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(win));
  graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(w), static_cast<float>(h));
  GdkTexture* tex = gsk_renderer_render_texture(renderer, node, &bounds);
  const std::string path = dir + "/e1-" + name + ".png";
  EXPECT_TRUE(gdk_texture_save_to_png(tex, path.c_str())) << path;
  g_object_unref(tex);
  gsk_render_node_unref(node);
  g_object_unref(paintable);
}

TEST_F(VolumesE2E, Screenshots) {
  const char* out = std::getenv("LUMVANE_SHOTS");
  if (!out || !*out) GTEST_SKIP() << "set LUMVANE_SHOTS=DIR to save screenshots";
  gtk_window_set_default_size(win, 1180, 760);
  gtk_window_unmaximize(win);
  if (!app.cssProvider) {
    gtk_icon_theme_add_search_path(gtk_icon_theme_get_for_display(gdk_display_get_default()),
                                   lumvane::build::buildIconDir);
    app.applyTheme("light");
    gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(app.cssProvider.get()),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  for (const auto& [vol, shot] : std::vector<std::pair<std::string, std::string>>{
           {"projects", "volumes-smb"}, {"builds", "volumes-nfs"}, {"vmstore", "volumes-iscsi"}}) {
    ASSERT_TRUE(selectRow(vol)) << vol;
    saveShot(win, out, shot);
  }
  app.push(newVolumePage(app), "New volume");
  ASSERT_TRUE(pumpUntil([&] { return visible() && findButton(visible(), "Create volume"); }));
  saveShot(win, out, "new-volume");
  app.push(deletedPage(app), "Deleted volumes");
  ASSERT_TRUE(pumpUntil([&] { return visible() && findRow(visible(), "old-scans"); }));
  saveShot(win, out, "deleted");
}

}  // namespace
}  // namespace gui
