/*
 * Shows where the engine's folder is and moves it to another one. The row's button leads to a
 * folder chooser, the chosen path to a confirmation, and only a confirmed one to the agent's
 * vm.move_dir, after which the whole app refreshes. The chooser can be replaced through a hook,
 * which lets a test supply the path without a native window.
 */
#include "gui/pages/account/enginedir.h"

#include <memory>

#include "agent/agent.h"
#include "gui/app/actions.h"
#include "gui/app/app.h"
#include "gui/core/accounttexts.h"
#include "gui/toolkit/dialogs.h"
#include "gui/toolkit/widgets.h"

namespace gui {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Empty until a test sets it; moveEngineFolder takes an empty hook to mean the native chooser.
FolderChoice& choiceHook() {
  static FolderChoice hook;
  return hook;
}

void nativeFolderChoice(GtkWindow* win, std::function<void(const std::string&)> chosen) {
  GtkFileDialog* dialog = gtk_file_dialog_new();
  gtk_file_dialog_set_title(dialog, "Engine folder");
  gtk_file_dialog_set_accept_label(dialog, "Choose");
  gtk_file_dialog_set_modal(dialog, TRUE);
  // The C callback can carry only a pointer, and this function returns before the user has chosen,
  // so the callback is kept on the heap.
  auto* done = new std::function<void(const std::string&)>(std::move(chosen));
  gtk_file_dialog_select_folder(
      dialog, win, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        // Takes ownership at once, so the function is freed whether a folder was chosen or not.
        std::unique_ptr<std::function<void(const std::string&)>> fn(
            static_cast<std::function<void(const std::string&)>*>(data));
        // Cancelling and failing both give a null folder here; path then stays empty and nothing
        // is called.
        GFile* folder = gtk_file_dialog_select_folder_finish(GTK_FILE_DIALOG(source), res, nullptr);
        std::string path;
        if (folder) {
          // Null for a folder without a local path, which is then treated like no choice.
          if (char* p = g_file_get_path(folder)) {
            path = p;
            g_free(p);
          }
          g_object_unref(folder);
        }
        // The chooser goes once its answer is handled, whatever it was.
        g_object_unref(source);
        if (!path.empty()) (*fn)(path);
      },
      done);
}

}  // namespace

void setFolderChoiceForTesting(FolderChoice choice) { choiceHook() = std::move(choice); }

GtkWidget* engineFolderRow(App& app, const json& hw) {
  const json& disk = field(hw, "disk");
  // Fixed now: a later move shows the folder of this load.
  const std::string path = agent::str(field(disk, "path"));
  const int64_t used = agent::num(field(disk, "used_bytes"));
  GtkWidget* text = muted(engineFolderText(hw));
  gtk_widget_set_hexpand(text, TRUE);
  gtk_label_set_selectable(GTK_LABEL(text), TRUE);
  GtkWidget* move = named(small(secondaryButton("Move\u2026", [&app, path, used] { moveEngineFolder(app, path, used); })),
                          "Move the engine folder");
  return hrow({text, move});
}

void moveEngineFolder(App& app, const std::string& current, int64_t filesBytes) {
  auto chosen = [&app, current, filesBytes](const std::string& folder) {
    if (folder.empty()) return;
    // The engine's state when the folder was chosen, not when the row was built.
    const bool running = agent::str(field(app.st.vm, "status")) == "Running";
    const Confirmation c = moveFolderConfirmation(running, filesBytes, folder, current);
    confirm(app.win, c.heading, c.body, c.go, false, [&app, folder] {
      app.toastf("Moving the engine folder\u2026");
      // The limit of 14400 s is four hours, as a move may have to copy all of the engine's files.
      callAndToast(app, "vm.move_dir", json{{"path", folder}, {"stop", true}}, 14400s,
                   "the engine folder is " + folder, [&app] { app.refreshAll(); });
    });
  };
  if (choiceHook()) {
    choiceHook()(app.win, chosen);
  } else {
    nativeFolderChoice(app.win, chosen);
  }
}

}  // namespace gui
