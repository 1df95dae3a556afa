// The GUI tests' harness: GTK set up once per test program, main-loop
// pumping, widget lookup by text, class, type or row title, and acting as
// the user would (click, type, activate a row, answer a dialog). Derive a
// test from GuiTest to get a fresh window and App for each test.
#pragma once

#include <adwaita.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>


namespace gui {

// gtk_init and adw_init once, animations off. Fails the test program when
// there is no display (run the tests under xvfb-run).
void initGui();

// Runs what the main loop has ready now, without waiting.
void pump();
// Runs the main loop until pred() holds or the time is up; returns pred().
bool pumpUntil(const std::function<bool()>& pred,
               std::chrono::milliseconds timeout = std::chrono::seconds(20));
// Runs the main loop for a while: only for a real pause of the program's own
// (a timer a test cannot shorten). To see that something did not happen, settle.
void pumpFor(std::chrono::milliseconds d);
// Runs the main loop until nothing is on its way: no background work in
// flight and nothing ready on the main loop, twice in a row. Timers that
// are not due do not count. False when that did not come within timeout.
bool settle(std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Lookup. Each walks root and everything below it, depth first in widget
// order, root included, hidden widgets too.
std::vector<GtkWidget*> descendants(GtkWidget* root);
std::vector<GtkWidget*> findAll(GtkWidget* root, const std::function<bool(GtkWidget*)>& pred);
GtkWidget* find(GtkWidget* root, const std::function<bool(GtkWidget*)>& pred);
GtkWidget* findByText(GtkWidget* root, std::string_view text);  // a label showing text
std::vector<GtkWidget*> findAllByText(GtkWidget* root, std::string_view text);
GtkWidget* findButton(GtkWidget* root, std::string_view label);  // a button labelled so
GtkWidget* findByClass(GtkWidget* root, const char* cssClass);
std::vector<GtkWidget*> findAllByClass(GtkWidget* root, const char* cssClass);
GtkWidget* findByType(GtkWidget* root, GType type);  // interfaces too (GTK_TYPE_EDITABLE)
std::vector<GtkWidget*> findAllByType(GtkWidget* root, GType type);
GtkWidget* findRow(GtkWidget* root, std::string_view title);  // a preferences row by shown title

// Agent texts that no screen holds, for width checks: a word far wider than
// kScreenPx on one line, yet short enough that text layout wraps it quickly
// in the sanitizer builds (a word of thousands of letters takes minutes).
constexpr int kScreenPx = 4096;
std::string endlessWord();
// The natural width of text laid out on one line, to check such fixtures.
int lineWidth(std::string_view text);

// What a widget shows: a label's text, a row's title with markup read.
std::string shownText(GtkWidget* w);
std::string rowTitle(GtkWidget* row);
std::vector<std::string> labelTexts(GtkWidget* root);  // every label's text, for messages
// Whether a screen reader reads w by this name (its accessible label).
bool namedAs(GtkWidget* w, std::string_view name);
// The labels shown under root that are laid out with a line broken inside
// a word (where text may not break between words) of at most 30
// characters, each as its text.
std::vector<std::string> brokenWords(GtkWidget* root);
// The texts of the labels shown under root that are cut with an ellipsis.
std::vector<std::string> cutTexts(GtkWidget* root);
// The minimum width that w asks for.
int minWidth(GtkWidget* w);

// Whether a GObject still lives (a new one may take a freed one's address,
// so a pointer alone cannot tell).
struct Watch {
  gpointer p = nullptr;
  explicit Watch(gpointer obj) : p(obj) { g_object_add_weak_pointer(G_OBJECT(p), &p); }
  ~Watch() {
    if (p) g_object_remove_weak_pointer(G_OBJECT(p), &p);
  }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
  bool alive() const { return p != nullptr; }
};
// Visible itself and every ancestor visible.
bool shown(GtkWidget* w);

// Acting as the user. Each refuses (returns false) what the user could not
// do: an insensitive widget, a disabled or missing response.
bool click(GtkWidget* button);
// A press of the pointer on a widget with a click gesture (a list row, a card).
bool press(GtkWidget* w);
// The widget's first event controller of that type (a gesture), or null;
// the widget keeps it.
GtkEventController* controllerOf(GtkWidget* w, GType type);
bool activateRow(GtkWidget* row);
bool typeInto(GtkWidget* editable, std::string_view text);  // replaces the text

// Alert dialogs presented now over any window, oldest first.
std::vector<AdwAlertDialog*> alertDialogs();
AdwAlertDialog* currentDialog();  // the newest, or null
// Answers as a click on that response's button would.
bool respond(AdwAlertDialog* dialog, std::string_view response);
// Closes as Escape would.
void closeDialog(AdwAlertDialog* dialog);

// The text on the clipboard of w's display (empty when it holds none).
std::string clipboardText(GtkWidget* w);

// Warnings and criticals logged since the last call (GTK's complaints about
// bad markup, wrong casts, ...). GuiTest fails a test that leaves any.
std::vector<std::string> takeLogged();

// A fresh window per test; remaining dialogs and the window go at the end,
// and a warning or critical logged during the test fails it.
class GuiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { initGui(); }
  void SetUp() override;
  void TearDown() override;
  // Makes content the window's content and lets it map.
  void show(GtkWidget* content);

  GtkWindow* win = nullptr;
};

}  // namespace gui
