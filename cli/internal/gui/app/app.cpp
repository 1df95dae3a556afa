#include "gui/app/app.h"

#include <malloc.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "agent/rpc.h"
#include "edition/edition.h"
#include "gui/core/theme.h"
#include "gui/core/updater.h"
#include "gui/toolkit/dialogs.h"
#include "gui/toolkit/frametrace.h"
#include "lumvane/build_config.h"

namespace gui {

namespace {

std::string& versionText() {
  static std::string v;
  return v;
}

void setDefault(const char* name, const char* value) {
  const char* cur = std::getenv(name);
  if (!cur || !*cur) setenv(name, value, 1);
}

// Icons live under io.lumvane. names that only our own directory holds.
void addIconDir() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return;
  GtkIconTheme* theme = gtk_icon_theme_get_for_display(display);
  if (g_file_test(lumvane::build::buildIconDir, G_FILE_TEST_IS_DIR))
    gtk_icon_theme_add_search_path(theme, lumvane::build::buildIconDir);
}

}  // namespace

void SetVersion(std::string version) { versionText() = std::move(version); }
const std::string& Version() { return versionText(); }

void sshDefaults() {
  const char* ssh = std::getenv("SSH_CONNECTION");
  if (!ssh || !*ssh) return;
  setDefault("GTK_A11Y", "none");
  setDefault("GSK_RENDERER", "cairo");
  setDefault("GDK_BACKEND", "x11");
}

void heapDefaults() {
#ifdef __GLIBC__
  // glibc gives threads that allocate at the same time heaps of their own,
  // up to eight per core. The work threads come and go with every status
  // round and each takes whichever heap is free, so a few dozen heaps each
  // creep up to their own high-water mark for hours. Four, shared, settle
  // within minutes and keep sixteen threads calling at once as fast. The
  // limit binds only heaps not made yet.
  mallopt(M_ARENA_MAX, 4);
#endif
}

EnrolArgs splitEnrolArgs(const std::vector<std::string>& args) {
  EnrolArgs out;
  if (args.empty()) return out;
  out.kept.push_back(args[0]);
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--enroll" && i + 1 < args.size()) {
      out.pendingEnrol = args[++i];
      out.hasEnrol = true;
    } else if (a.starts_with("--enroll=")) {
      out.pendingEnrol = a.substr(9);
      out.hasEnrol = true;
    } else {
      out.kept.push_back(a);
    }
  }
  return out;
}

int Run(const std::vector<std::string>& args, SectionTable sections) {
  heapDefaults();
  saveRestartArgs(args);
  auto* app = new App();
  app->sectionTable = std::move(sections);
  app->application = adw_application_new("io.lumvane.Lumvane", G_APPLICATION_HANDLES_OPEN);
  app->socket = agent::SocketPath();
  EnrolArgs split = splitEnrolArgs(args);
  if (split.hasEnrol) app->pendingEnrol = split.pendingEnrol;

  connect(app->application, "startup", [](GApplication* a) { g_application_hold(a); });
  connect(app->application, "activate", [app](GApplication*) { app->activate(); });
  connect(app->application, "open", [app](GApplication*, GFile** files, int n, const char*) {
    for (int i = 0; i < n; ++i) {
      char* uri = g_file_get_uri(files[i]);
      if (uri && edition::EnrolLink(uri)) app->pendingEnrol = uri;
      g_free(uri);
    }
    app->activate();
  });

  std::vector<char*> argv;
  for (auto& a : split.kept) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const int status = g_application_run(G_APPLICATION(app->application), static_cast<int>(split.kept.size()),
                                       argv.data());
  g_object_unref(app->application);
  return status;
}

App::App() : life(Ref<GObject>::adopt(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr)))) {}

// App's windows go with it, and with them every handler that reaches App.
App::~App() {
  if (ticker) g_source_remove(ticker);
  if (win) gtk_window_destroy(win);
}

void App::forgetShell() {
  split = nullptr;
  nav = nullptr;
  side = nullptr;
  sideHeader = nullptr;
  helpBtn = nullptr;
  cpBanner = nullptr;
}

void App::setContent(GtkWidget* w) {
  // Whatever replaces the shell takes its widgets with it.
  if (static_cast<void*>(w) != static_cast<void*>(split)) forgetShell();
  if (toast) adw_toast_overlay_set_child(toast, w);
}

void App::activate() {
  if (win) {
    if (!pendingEnrol.empty() && rpc) setContent(firstRun());
    gtk_window_present(win);
    return;
  }
  GdkDisplay* display = gdk_display_get_default();
  if (!cssProvider) {
    cssProvider = Ref<GtkCssProvider>::adopt(gtk_css_provider_new());
    addIconDir();
    applyTheme(readTheme());
    if (display)
      gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(cssProvider.get()),
                                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }

  win = GTK_WINDOW(adw_application_window_new(GTK_APPLICATION(application)));
  gtk_window_set_title(win, edition::ProductName().c_str());
  gtk_window_set_default_size(win, 1180, 760);
  gtk_window_set_hide_on_close(win, TRUE);
  traceFramesIfAsked(win);
  toast = ADW_TOAST_OVERLAY(adw_toast_overlay_new());
  adw_application_window_set_content(ADW_APPLICATION_WINDOW(win), GTK_WIDGET(toast));
  addActions();

  auto dialed = agent::Dial(socket);
  if (!dialed) {
    setContent(agentDownPage(dialed.error().text()));
    gtk_window_present(win);
    return;
  }
  rpc = *dialed;
  // Only the current connection's drop speaks; an older one's is ignored.
  agent::RPC* raw = rpc.get();
  rpc->OnDown = [this, raw](const agent::Error& err) {
    std::string text = err.text();
    idle([this, raw, text] {
      if (rpc.get() == raw) setContent(agentDownPage(text));
    });
  };

  loadState([this] {
    if (flag(st.auth, "signed_in")) {
      showShellWhenSettled();
    } else {
      setContent(firstRun());
      gtk_window_present(win);
    }
  });
  startEventLoop();
  startStatusTicker();
}

// The first frame shows what the agent says, never a state that is not known
// yet, and it stays as it is: the shell is built once the first status round
// has landed (loadState starts it right after its follow-up), so its pages
// are built once, from the statuses, and the window shows once what those
// pages asked for has come in too. At most startWait after the state load,
// so that a slow agent cannot hold the window back; its answers then come
// in as refreshes.
void App::showShellWhenSettled() {
  const auto deadline = std::chrono::steady_clock::now() + startWait;
  const Owner window(win);
  auto started = std::make_shared<bool>(false);
  auto build = [this, window, started, deadline] {
    if (std::exchange(*started, true)) return;
    Ref<GObject> held = window.hold();
    if (!held || held.get() != G_OBJECT(win)) return;  // a rebuild made another window
    // An event or a drop may have put a page up meanwhile.
    if (toast && !adw_toast_overlay_get_child(toast)) buildShell();
    presentWhenSettled(deadline);
  };
  // Without volumes no status round comes.
  if (st.vols.empty()) {
    build();
    return;
  }
  afterStatusRound.push_back(build);
  after(window, startWait, build);
}

void App::presentWhenSettled(std::chrono::steady_clock::time_point deadline) {
  if (worksPending() > 0 && std::chrono::steady_clock::now() < deadline) {
    after(Owner(win), std::chrono::milliseconds(2), [this, deadline] { presentWhenSettled(deadline); });
    return;
  }
  gtk_window_present(win);
}

void App::rebuild() {
  if (win) {
    GtkWindow* old = win;
    win = nullptr;
    gtk_window_destroy(old);
  }
  toast = nullptr;
  forgetShell();
  activate();
}

void App::addActions() {
  auto add = [this](const char* name, std::function<void()> fn) {
    GSimpleAction* a = g_simple_action_new(name, nullptr);
    connect(a, "activate", [fn = std::move(fn)](GSimpleAction*, GVariant*) { fn(); });
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(a));
    g_object_unref(a);
  };
  add("quit", [this] { g_application_quit(G_APPLICATION(application)); });
  add("show", [this] {
    if (win) gtk_window_present(win);
  });
  add("stop-safely", [this] { stopSafely(); });
  add("about", [this] { about(); });
}

void App::about() {
  AdwDialog* d = adw_about_dialog_new();
  AdwAboutDialog* a = ADW_ABOUT_DIALOG(d);
  adw_about_dialog_set_application_name(a, edition::ProductName().c_str());
  adw_about_dialog_set_application_icon(a, "io.lumvane.Lumvane");
  adw_about_dialog_set_version(a, Version().c_str());
  adw_about_dialog_set_developer_name(a, "Lumvane");
  adw_about_dialog_set_comments(a, "Volumes on this computer, every second kept offsite.");
  adw_dialog_present(d, win ? GTK_WIDGET(win) : nullptr);
}

void App::toastf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char* text = g_strdup_vprintf(fmt, ap);
  va_end(ap);
  if (toast) {
    AdwToast* t = adw_toast_new("");
    // A title of our own: plain text, and cut with an ellipsis when it is
    // too long, where the toast's own would ask for its whole width.
    adw_toast_set_custom_title(t, oneLine(label(text)));
    adw_toast_overlay_add_toast(toast, t);
  }
  g_free(text);
}

void App::notify(const std::string& id, const std::string& title, const std::string& body) {
  if (!application) return;
  // Both cross the session bus, which takes nothing but valid UTF-8.
  GNotification* n = g_notification_new(displayText(title).c_str());
  g_notification_set_body(n, displayText(body).c_str());
  g_application_send_notification(G_APPLICATION(application), id.c_str(), n);
  g_object_unref(n);
}

GtkWidget* App::agentDownPage(const std::string& error) {
  GtkWidget* page = status("io.lumvane.dialog-warning-symbolic", "The Lumvane agent is not running",
                           error + "\n\nStart it with:  systemctl --user start lumvane-agent");
  GtkWidget* again = button("Try again", {"pill", "suggested-action"});
  gtk_widget_set_halign(again, GTK_ALIGN_CENTER);
  connect(again, "clicked", [this](GtkButton*) { idle([this] { rebuild(); }); });
  adw_status_page_set_child(ADW_STATUS_PAGE(page), again);
  // A bare header bar, so the window can still be moved and closed.
  GtkWidget* view = adw_toolbar_view_new();
  adw_toolbar_view_add_top_bar(ADW_TOOLBAR_VIEW(view), adw_header_bar_new());
  adw_toolbar_view_set_content(ADW_TOOLBAR_VIEW(view), page);
  return view;
}

}  // namespace gui

namespace gui {

// ---- Help mode and the one-time secret --------------------------------------

GtkWidget* App::note(const std::string& text) {
  GtkWidget* l = muted(text);
  gtk_widget_set_visible(l, help);
  notes.push_back(Ref<GtkWidget>::ref(l));
  return l;
}

void App::setHelp(bool on, bool persist) {
  help = on;
  // Set before the toggle moves, so its handler sees no change and stays quiet.
  if (helpBtn && (gtk_toggle_button_get_active(helpBtn) != FALSE) != on)
    gtk_toggle_button_set_active(helpBtn, on);
  std::vector<Ref<GtkWidget>> kept;
  kept.reserve(notes.size());
  for (auto& n : notes) {
    if (!gtk_widget_get_parent(n.get())) continue;
    gtk_widget_set_visible(n.get(), on);
    kept.push_back(std::move(n));
  }
  notes = std::move(kept);
  if (persist && rpc) {
    async(owner(), [rpc = rpc, on] { return rpc->Call("ui.settings", {{"help", on}}, std::chrono::seconds(10)); },
          [](auto&&) {});
  }
}

void App::showKey(const std::string& what, const std::string& value) { showSecret(win, what, value); }

}  // namespace gui
