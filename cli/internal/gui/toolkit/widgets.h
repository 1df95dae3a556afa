// The builders every page is made of: labels, rows, buttons, cards and
// pages with the classes the stylesheet knows, and the one place texts pass
// on their way into widgets. Main loop only.
#pragma once

#include <adwaita.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/agent.h"
#include "gui/toolkit/lifetime.h"

namespace gui {

// ---- Text ---------------------------------------------------------------

// Every text a widget shows passes through here first: outside texts (an
// agent's, a child program's output, a file) may hold bytes that are not
// UTF-8, which text layout and the accessibility bus refuse. Valid text
// comes back unchanged, anything else with U+FFFD for the bad bytes.
std::string displayText(std::string_view text);
// Setters for widgets made before their text was known; each shows text
// through displayText and leaves the widget alone when it shows that
// already (a refresh then changes nothing on screen).
void setText(GtkWidget* label, std::string_view text);
void setMarkup(GtkWidget* label, std::string_view markup);
void setTooltip(GtkWidget* w, std::string_view text);  // empty: no tooltip
void setEntryText(GtkWidget* editable, std::string_view text);
void setViewText(GtkWidget* textView, std::string_view text);  // a view or textView()'s window
void setBannerTitle(AdwBanner* banner, std::string_view text);

// Escapes & ' < > " for places that read markup.
std::string esc(std::string_view text);
double clamp01(double fraction);

using Classes = std::vector<std::string>;
void addClasses(GtkWidget* w, const Classes& classes);

// ---- Labels -------------------------------------------------------------

GtkWidget* label(std::string_view text, const Classes& classes = {});    // start-aligned, wraps
GtkWidget* markup(std::string_view markup, const Classes& classes = {});  // label from Pango markup
GtkWidget* h1(std::string_view text);
GtkWidget* h2(std::string_view text);
GtkWidget* mono(std::string_view text, const Classes& extra = {});
GtkWidget* muted(std::string_view text);
GtkWidget* pill(std::string_view text, const Classes& classes = {});  // no wrap, centred
// Turns a label's wrapping off: for short texts that a row would otherwise
// squeeze until they break inside a word. A text too long for its place is
// ellipsized, and a long one is shown whole in the tooltip, so a label never
// asks for more width than a screen has. Returns the label.
GtkWidget* oneLine(GtkWidget* label);
// text cut to at most maxBytes on a character boundary, with an ellipsis
// when it was cut.
std::string clipText(std::string_view text, size_t maxBytes);

// ---- Boxes and lines ----------------------------------------------------

void append(GtkWidget* box, GtkWidget* child);  // to a GtkBox
void clearBox(GtkWidget* box);                   // takes out every child of a GtkBox
// Runs fn on a press of the pointer on w (a card or row that acts as a
// button), with the pointer cursor.
void onPress(GtkWidget* w, std::function<void()> fn);
// Makes w (a card or row that acts as a button) one: a click, Enter or
// Space runs fn; it takes focus, shows the pointer cursor and reads to a
// screen reader as a button named name.
void activatable(GtkWidget* w, std::string_view name, std::function<void()> fn);
// Names w for a screen reader (where its look alone does not say what it
// sets or does); the visible text stays. Returns w.
GtkWidget* named(GtkWidget* w, std::string_view name);
// Scrolls the nearest scrolled window around w so that w shows whole (its
// top first when it is taller than the view).
void scrollIntoView(GtkWidget* w);

// A vertical box styled as a card; it converts to its widget.
struct Card {
  GtkWidget* box = nullptr;
  void append(GtkWidget* child) const { gtk_box_append(GTK_BOX(box), child); }
  operator GtkWidget*() const { return box; }
};
Card newCard(const Classes& classes = {});
Card newPaddedCard(const Classes& classes = {});

GtkWidget* kv(std::string_view key, std::string_view value, bool mono = false);
GtkWidget* kvWidget(std::string_view key, GtkWidget* value);
GtkWidget* hrow(const std::vector<GtkWidget*>& widgets);
GtkWidget* spacer();
GtkWidget* bar(double fraction, const Classes& classes = {});

// Radio buttons of one group, added in order. A button alone in its group
// is a radio too: GTK draws a check button without a group as a check box
// that a click unticks, so the group also holds a hidden member of its own.
class RadioGroup {
 public:
  // A radio of this group, labelled (no label when empty), on when active.
  GtkWidget* add(std::string_view label, bool active);

 private:
  GtkCheckButton* first_ = nullptr;
};

// ---- Preference rows and groups -----------------------------------------

GtkWidget* group(std::string_view title, std::string_view description = {});
// Adds a row (or any widget) to a preferences group, a widget after a row's
// texts.
void addRow(GtkWidget* group, GtkWidget* row);
void addSuffix(GtkWidget* row, GtkWidget* suffix);
GtkWidget* row(std::string_view title, std::string_view subtitle = {});
GtkWidget* actionRow(std::string_view title, std::string_view subtitle,
                     std::string_view buttonLabel, std::function<void()> onClick);
GtkWidget* navRow(std::string_view title, std::string_view subtitle,
                  std::function<void()> onActivate);
// A row with the title, subtitle and the ok mark in front.
GtkWidget* okRow(std::string_view title, std::string_view subtitle);
GtkWidget* entryRow(std::string_view title, std::string_view text = {});
GtkWidget* comboRow(std::string_view title, const std::vector<std::string>& items, int selected);
GtkWidget* dropdown(const std::vector<std::string>& items, int selected);
GtkWidget* switchRow(std::string_view title, std::string_view subtitle, bool active);
GtkWidget* spinRow(std::string_view title, double min, double max, double step, double value);
GtkWidget* status(std::string_view icon, std::string_view title, std::string_view description);

// ---- Buttons ------------------------------------------------------------

GtkWidget* button(std::string_view label, const Classes& classes = {});
GtkWidget* accentButton(std::string_view label, std::function<void()> onClick = {});
GtkWidget* secondaryButton(std::string_view label, std::function<void()> onClick = {});
GtkWidget* dangerButton(std::string_view label, std::function<void()> onClick = {});
// The stylesheet's small and tall sizes of a button; each returns b.
GtkWidget* small(GtkWidget* b);
GtkWidget* tall(GtkWidget* b);

// ---- Pages --------------------------------------------------------------

// A section or detail page: header (title, subtitle, spinner), error banner
// above a scrolled body. A Page is only the handles of widgets that view
// owns: keep it in the page's state (own it by view), so it is reached only
// while they live.
struct Page {
  GtkWidget* view = nullptr;  // the toolbar view; place it where a widget goes
  AdwHeaderBar* header = nullptr;
  AdwWindowTitle* title = nullptr;
  AdwBanner* banner = nullptr;
  GtkBox* body = nullptr;
  GtkSpinner* spinner = nullptr;

  void busy(bool on) const;
  // An error shows the banner with its text; nullopt hides it.
  void showError(const std::optional<std::string>& error) const;
  void showError(const agent::Error& error) const { showError(error.text()); }
  // The result's error, or hidden when it has none.
  template <class T>
  void showError(const agent::Result<T>& r) const {
    showError(r.ok() ? std::optional<std::string>() : r.error().text());
  }
  void add(GtkWidget* w) const;
  void clear() const;  // empties the body
  // A load's end: empties the body and shows r's error alone in the banner
  // (or hides it); true when r holds a value to build from.
  template <class T>
  bool settle(const agent::Result<T>& r) const {
    clear();
    showError(r);
    return r.ok();
  }
  operator GtkWidget*() const { return view; }
};
Page newPage(std::string_view title, std::string_view subtitle = {});

// A page's load: the spinner on, work() on the pool, then, while the page's
// widget (and so its state) lives, the spinner off and done(state, result)
// on the main loop. S keeps its Page as the member `page` and is owned by
// that page's view.
template <class S, class F, class D>
void load(const std::shared_ptr<S>& state, F work, D done) {
  state->page.busy(true);
  std::weak_ptr<S> weak = state;
  async(state->page.view, std::move(work), [weak, done = std::move(done)](auto result) mutable {
    auto held = weak.lock();
    if (!held) return;
    held->page.busy(false);
    done(*held, std::move(result));
  });
}

// ---- Text views ---------------------------------------------------------

// A scrolled text view for long texts (a log, JSON, a build's output):
// monospace, wrapping, read-only unless editable; a height above 0 fixes
// the visible height, 0 grows with the text.
struct TextViewLook {
  bool editable = false;
  int height = 0;
};
// Returns the scrolled window; the view is its child (viewOf).
GtkWidget* textView(std::string_view text, TextViewLook look = {});
GtkWidget* viewOf(GtkWidget* textView);
std::string viewText(GtkWidget* textView);

// ---- Desktop ------------------------------------------------------------

// Shows a folder (an absolute path) or a web page (http or https) with
// xdg-open from PATH, without waiting. Anything else is refused, since the
// text comes from the agent and xdg-open hands other schemes to whatever
// handler is registered. Returns whether the program was started; the user
// is told nothing either way.
bool openInFiles(const std::string& path);

}  // namespace gui
