// The application object: one per run, shared by every page. Its fields are
// touched on the main loop only.
#pragma once

#include <adwaita.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gui/core/historycache.h"
#include "gui/core/state.h"
#include "gui/toolkit/widgets.h"

namespace agent {
class RPC;
}

namespace gui {

class App;

// One sidebar entry: the row that shows it and the builder of its page.
// LUMVANE_START_SECTION may also open pages over it: the New volume form
// ("new") and a volume's own page ("id:NAME"), each pushed with its title.
struct Section {
  std::string id;
  std::string title;
  std::string icon;
  bool admin = false;
  std::function<GtkWidget*(App&)> build;
  std::function<void(App&)> openNew;
  std::function<void(App&, const nlohmann::json& volume)> openVolume;
};
// The sections, administrators' ones included or not.
using SectionTable = std::function<std::vector<Section>(bool admin)>;

// Program entry pieces (app.cpp).
void SetVersion(std::string version);
const std::string& Version();
// Display defaults for a session over SSH; keeps what is already set.
void sshDefaults();
// The C library's heap settings of a program that runs all day. First thing
// at start, before any thread runs; Run calls it, and so do the benchmarks.
void heapDefaults();

// The arguments the application run receives, with --enroll taken out.
struct EnrolArgs {
  std::vector<std::string> kept;
  std::string pendingEnrol;
  bool hasEnrol = false;
};
EnrolArgs splitEnrolArgs(const std::vector<std::string>& args);

// Runs the program with the sections the package root names.
int Run(const std::vector<std::string>& args, SectionTable sections);

class App {
 public:
  App();
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // What App's own background work and timers are tied to: their answers
  // come only while App lives.
  Ref<GObject> life;
  Owner owner() const { return Owner(life.get()); }

  Ref<GtkCssProvider> cssProvider;
  AdwApplication* application = nullptr;
  GtkWindow* win = nullptr;
  AdwToastOverlay* toast = nullptr;
  AdwNavigationSplitView* split = nullptr;
  AdwNavigationView* nav = nullptr;
  GtkListBox* side = nullptr;
  AdwHeaderBar* sideHeader = nullptr;  // above the sidebar list
  std::shared_ptr<agent::RPC> rpc;
  State st;
  // Page refreshers, each tied to the widget it redraws: one whose widget
  // is gone is dropped instead of run.
  struct Refresher {
    Owner owner;
    std::function<void()> fn;
  };
  std::vector<Refresher> refreshers;
  std::chrono::system_clock::time_point updateCheckedAt{};
  bool updateErr = false;
  std::string updateAnnounced;
  // The volume section's restore-point and collapse-preview caches; work off
  // the main loop takes the pointer, never App.
  std::shared_ptr<HistoryCache> history = std::make_shared<HistoryCache>();
  SectionTable sectionTable;     // given at Run; the sidebar is built from it
  std::vector<Section> sections;  // the ones the sidebar was built with
  bool sideAdmin = false;
  bool help = false;
  GtkToggleButton* helpBtn = nullptr;
  std::vector<Ref<GtkWidget>> notes;  // held so a note that left its tree can be told apart
  std::string socket;
  AdwBanner* cpBanner = nullptr;
  std::string pendingEnrol;
  guint ticker = 0;  // the one status ticker of the run
  // Run once, when the next status round has landed and its refreshers ran.
  std::vector<std::function<void()>> afterStatusRound;
  // The longest the first activation's window waits for what its first frame
  // shows (showShellWhenSettled); tests on a slow machine wait longer.
  std::chrono::milliseconds startWait{500};

  // Lifecycle (app.cpp).
  void activate();
  void addActions();
  void rebuild();
  void setContent(GtkWidget* w);
  // Forgets the shell's widgets, which went with what replaced them.
  void forgetShell();
  void toastf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  void notify(const std::string& id, const std::string& title, const std::string& body);
  GtkWidget* agentDownPage(const std::string& error);
  void about();
  void showShellWhenSettled();
  void presentWhenSettled(std::chrono::steady_clock::time_point deadline);

  // Agent state (agentstate.cpp).
  void loadState(std::function<void()> follow);
  void refreshAll();
  void refreshStatuses();
  void startStatusTicker();
  void checkUpdateWhenDue();
  void startEventLoop();
  void handleEvent(const std::string& name, const nlohmann::json& payload);
  void runRefreshers();
  void addRefresher(GtkWidget* owner, std::function<void()> fn);

  // Shell (shell.cpp).
  void buildShell();
  GtkListBox* sidebarList();
  AdwNavigationPage* sidebarPage();
  AdwNavigationPage* contentPage();
  void openStartSection();
  void showSection(const Section& s);
  void push(GtkWidget* w, const std::string& title);
  void push(AdwNavigationPage* page);  // a page that made its navigation page itself
  // Back to the page below; with from set, only while from is the page shown.
  void pop(AdwNavigationPage* from = nullptr);
  void selectSection(const std::string& id);
  GtkWidget* brand();
  GtkWidget* statusFooter();
  std::string planName() const;
  void stopSafely();
  void updateCPBanner();

  // Sign-in page (firstrun.cpp).
  GtkWidget* firstRun();
  void engineSetup();

  // Theme (appearance.cpp).
  void applyTheme(const std::string& id);
  GtkWidget* appearanceGroup();

  // Help mode and the one-time secret dialog (app.cpp).
  GtkWidget* note(const std::string& text);
  void setHelp(bool on, bool persist);
  void showKey(const std::string& what, const std::string& value);
};

}  // namespace gui
