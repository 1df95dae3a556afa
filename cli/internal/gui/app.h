// The application object: one per run, shared by every page. Its fields are
// touched on the main loop only (rpMu and what it guards excepted).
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

#include "gui/collapse.h"
#include "gui/points.h"
#include "gui/state.h"
#include "gui/widgets.h"

namespace agent {
class RPC;
}

namespace gui {

class App;

// One sidebar entry.
struct Section {
  std::string id;
  std::string title;
  std::string icon;
  bool admin = false;
  std::function<GtkWidget*(App&)> build;
};

// Program entry pieces (app.cpp).
void SetVersion(std::string version);
const std::string& Version();
// Display defaults for a session over SSH; keeps what is already set.
void sshDefaults();

// The arguments the application run receives, with --enroll taken out.
struct EnrolArgs {
  std::vector<std::string> kept;
  std::string pendingEnrol;
  bool hasEnrol = false;
};
EnrolArgs splitEnrolArgs(const std::vector<std::string>& args);

int Run(const std::vector<std::string>& args);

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
  // The history caches, by volume id; rpMu guards both and is never held
  // across an agent call.
  std::mutex rpMu;
  std::map<int64_t, RpEntry> rpCache;
  std::map<int64_t, CollapseEntry> collapseCache;
  std::vector<Section> sections;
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
  // shows (showShellWhenSettled).
  static constexpr std::chrono::milliseconds kStartWait{500};

  // Lifecycle (app.cpp).
  void activate();
  void addActions();
  void rebuild();
  void setContent(GtkWidget* w);
  void toastf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  void notify(const std::string& id, const std::string& title, const std::string& body);
  GtkWidget* agentDownPage(const std::string& error);
  void about();
  void showShellWhenSettled();
  void presentWhenSettled(std::chrono::steady_clock::time_point deadline);

  // Agent state (state.cpp).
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
  void selectSection(const std::string& id);
  GtkWidget* brand();
  GtkWidget* statusFooter();
  std::string planName() const;
  void stopSafely();
  void updateCPBanner();

  // Sign-in page (firstrun.cpp).
  GtkWidget* firstRun();
  void engineSetup();

  // Error reports (account.cpp).
  void saveReport(const std::string& appName);

  // Account & engine: the page (account.cpp), its update, image and report
  // rows (updates.cpp), closing and recovering (closeaccount.cpp), the
  // engine folder (enginedir.cpp).
  GtkWidget* accountPage();
  void showLogs(const std::string& container);
  void newTokenDialog(std::function<void()> reload);
  GtkWidget* updateRow();
  GtkWidget* appliancesRow();
  GtkWidget* diagnosticsRow();
  void closeAccountDialog(const std::string& email, bool preservable, std::function<void()> reload);
  void showRecoveryKey(const std::string& key);
  void recoverAccountPrompt(std::function<void()> reload);
  GtkWidget* engineFolderRow(const nlohmann::json& hw);
  void moveEngineFolder(const std::string& current, int64_t filesBytes);

  // Theme (gui_theme.cpp).
  void applyTheme(const std::string& id);
  GtkWidget* appearanceGroup();

  // Help mode and the one-time secret dialog (app.cpp).
  GtkWidget* note(const std::string& text);
  void setHelp(bool on, bool persist);
  void showKey(const std::string& what, const std::string& value);
};

}  // namespace gui
