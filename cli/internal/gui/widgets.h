// The toolkit every page is built from: GObject references and signals,
// main-loop callbacks and background work, and the builders for labels,
// rows, buttons, cards, pages and dialogs with the classes the stylesheet
// knows. Everything here runs on the GTK main loop, except the work function
// handed to async.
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
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "agent/agent.h"

namespace gui {

// ---- GObject references -------------------------------------------------

// A strong reference to a GObject (any GTK type: Ref<GtkWidget>, ...).
//   Ref<T>::adopt(p)  takes over the reference the caller owns (a
//                     transfer-full return, such as gtk_css_provider_new());
//   Ref<T>::ref(p)    adds a reference of its own; the caller keeps theirs.
// A floating reference (fresh widgets are born with one, and it belongs to
// nobody) is sunk by both and becomes the Ref's: a widget held so outlives
// its removal from a parent and goes with the last Ref.
template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  static Ref adopt(T* p) {
    Ref r;
    if (p && g_object_is_floating(p)) g_object_ref_sink(p);
    r.p_ = p;
    return r;
  }
  static Ref ref(T* p) {
    Ref r;
    if (p) g_object_ref_sink(p);
    r.p_ = p;
    return r;
  }
  Ref(const Ref& o) : p_(o.p_) {
    if (p_) g_object_ref(p_);
  }
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Ref& operator=(Ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Ref() { reset(); }

  void reset() {
    if (T* p = std::exchange(p_, nullptr)) g_object_unref(p);
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  bool operator==(const Ref& o) const { return p_ == o.p_; }

 private:
  T* p_ = nullptr;
};

// ---- Signals ------------------------------------------------------------

namespace detail {

template <class T>
struct Callable : Callable<decltype(&T::operator())> {};
template <class C, class R, class... A>
struct Callable<R (C::*)(A...) const> {
  using Result = R;
  using Args = std::tuple<A...>;
};
template <class C, class R, class... A>
struct Callable<R (C::*)(A...)> : Callable<R (C::*)(A...) const> {};
template <class C, class R, class... A>
struct Callable<R (C::*)(A...) const noexcept> : Callable<R (C::*)(A...) const> {};
template <class C, class R, class... A>
struct Callable<R (C::*)(A...) noexcept> : Callable<R (C::*)(A...) const> {};
template <class R, class... A>
struct Callable<R (*)(A...)> {
  using Result = R;
  using Args = std::tuple<A...>;
};

// Signal arguments as the handler's parameter types ask for them.
gpointer valuePointer(const GValue* v);
int64_t valueInt(const GValue* v);
double valueDouble(const GValue* v);
void setReturn(GValue* ret, int64_t v);

template <class T>
T fromValue(const GValue* v) {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, bool>) {
    return g_value_get_boolean(v) != FALSE;
  } else if constexpr (std::is_same_v<U, std::string>) {
    const char* s = g_value_get_string(v);
    return s ? s : "";
  } else if constexpr (std::is_pointer_v<U>) {
    return static_cast<U>(valuePointer(v));
  } else if constexpr (std::is_enum_v<U> || std::is_integral_v<U>) {
    return static_cast<U>(valueInt(v));
  } else {
    static_assert(std::is_floating_point_v<U>, "unsupported signal argument type");
    return static_cast<U>(valueDouble(v));
  }
}

template <class F>
struct Handler {
  F fn;
  static void marshal(GClosure* closure, GValue* ret, guint n, const GValue* params, gpointer,
                      gpointer) {
    auto* self = static_cast<Handler*>(closure->data);
    using Args = typename Callable<F>::Args;
    constexpr size_t want = std::tuple_size_v<Args>;
    if (n < want) {
      g_critical("lumvane: handler wants %zu signal arguments, the signal has %u", want, n);
      return;
    }
    self->call(ret, params, std::make_index_sequence<want>{});
  }
  template <size_t... I>
  void call(GValue* ret, const GValue* params, std::index_sequence<I...>) {
    using Args = typename Callable<F>::Args;
    using R = typename Callable<F>::Result;
    if constexpr (std::is_void_v<R>) {
      fn(fromValue<std::tuple_element_t<I, Args>>(&params[I])...);
    } else {
      R r = fn(fromValue<std::tuple_element_t<I, Args>>(&params[I])...);
      if (ret) setReturn(ret, static_cast<int64_t>(r));
    }
  }
  static void destroy(gpointer data, GClosure*) { delete static_cast<Handler*>(data); }
};

}  // namespace detail

// Connects fn to a signal of instance and keeps fn (and what it captured)
// alive until the handler is disconnected or the instance is finalized.
// fn receives the signal's arguments, the instance first, as many as it
// declares (none is fine): connect(btn, "clicked", [] { ... });
// connect(dialog, "response", [](AdwAlertDialog*, const char* id) { ... }).
// A bool or integer it returns becomes the signal's return value.
// Returns the handler id.
template <class F>
gulong connect(gpointer instance, const char* signal, F fn) {
  using H = detail::Handler<F>;
  auto* h = new H{std::move(fn)};
  GClosure* c = g_closure_new_simple(sizeof(GClosure), h);
  g_closure_set_marshal(c, &H::marshal);
  g_closure_add_finalize_notifier(c, h, &H::destroy);
  return g_signal_connect_closure(instance, signal, c, FALSE);
}

// ---- Main-loop callbacks and background work ----------------------------

// Runs fn once on the main loop at the default idle priority (200).
guint idle(std::function<void()> fn);
// Runs fn every `seconds` while it returns true.
guint every(unsigned seconds, std::function<bool()> fn);
// Runs fn once after `seconds`.
guint after(unsigned seconds, std::function<void()> fn);
// Runs fn once after delay, for pauses that tests shorten below a second.
guint after(std::chrono::milliseconds delay, std::function<void()> fn);

// A weak reference to obj shared by its copies: g_weak_ref_get on it gives
// the object with a reference of the caller's, or null once it is gone.
std::shared_ptr<GWeakRef> weakRef(gpointer obj);

// Runs work() on a new background thread and then done(result) once on the
// main loop (idle priority 200), in the order the works finish. work must
// not touch widgets or App: read what it needs on the main loop and capture
// copies (the current agent connection included). An exception that
// escapes work ends the program, so work returns its errors as values.
template <class F, class D>
void async(F work, D done) {
  using R = std::invoke_result_t<F&>;
  std::thread([work = std::move(work), done = std::move(done)]() mutable {
    if constexpr (std::is_void_v<R>) {
      work();
      idle([done = std::make_shared<D>(std::move(done))] { (*done)(); });
    } else {
      // shared_ptr: std::function needs a copyable callable.
      auto result = std::make_shared<R>(work());
      idle([done = std::make_shared<D>(std::move(done)), result] { (*done)(std::move(*result)); });
    }
  }).detach();
}

// ---- Text ---------------------------------------------------------------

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

// ---- Preference rows and groups -----------------------------------------

GtkWidget* group(std::string_view title, std::string_view description = {});
GtkWidget* row(std::string_view title, std::string_view subtitle = {});
GtkWidget* actionRow(std::string_view title, std::string_view subtitle,
                     std::string_view buttonLabel, std::function<void()> onClick);
GtkWidget* navRow(std::string_view title, std::string_view subtitle,
                  std::function<void()> onActivate);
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

// ---- Pages --------------------------------------------------------------

// A section or detail page: header (title, subtitle, spinner), error banner
// above a scrolled body. The page's widget owns the Page; handlers and async
// callbacks hold the shared_ptr. Once the widget is gone (the user moved on
// before an answer came) view is null and the methods do nothing.
struct Page {
  GtkWidget* view = nullptr;  // the toolbar view; place it where a widget goes
  AdwHeaderBar* header = nullptr;
  AdwWindowTitle* title = nullptr;
  AdwBanner* banner = nullptr;
  GtkBox* body = nullptr;
  GtkSpinner* spinner = nullptr;
  // What add put into body, in order. Not references: a child's handler may
  // hold the Page, and the widget tree, not the Page, decides lifetimes.
  std::vector<GtkWidget*> children;

  void busy(bool on);
  // An error shows the banner with its text; nullopt hides it.
  void showError(const std::optional<std::string>& error);
  void showError(const agent::Error& error) { showError(error.text()); }
  // The result's error, or hidden when it has none.
  template <class T>
  void showError(const agent::Result<T>& r) {
    showError(r.ok() ? std::optional<std::string>() : r.error().text());
  }
  void add(GtkWidget* w);
  void clear();  // takes out what add put in; nothing else
  operator GtkWidget*() const { return view; }
};
std::shared_ptr<Page> newPage(std::string_view title, std::string_view subtitle = {});

// ---- Dialogs ------------------------------------------------------------
// Alert dialogs over win. The callbacks run on the main loop on "go"
// only; Escape, close and "cancel" run nothing. Each returns the dialog.

// Presents d over win (every alert of the program goes through here).
AdwAlertDialog* presentAlert(AdwAlertDialog* d, GtkWindow* win);
AdwAlertDialog* confirm(GtkWindow* win, std::string_view heading, std::string_view body,
                        std::string_view goLabel, bool destructive, std::function<void()> done);
// "go" is enabled only while the entry holds exactly word.
AdwAlertDialog* typedConfirm(GtkWindow* win, std::string_view heading, std::string_view body,
                             std::string_view word, std::string_view goLabel,
                             std::function<void()> done);
// "go" is enabled only while the entry holds exactly expected (never when it is empty).
AdwAlertDialog* nameConfirm(GtkWindow* win, std::string_view heading, std::string_view body,
                            std::string_view expected, std::string_view goLabel,
                            std::function<void(const std::string&)> done);
// A whole number from 0 to 10,000,000 in steps of 60.
AdwAlertDialog* numberConfirm(GtkWindow* win, std::string_view heading, std::string_view body,
                              std::string_view fieldLabel, int64_t initial, bool destructive,
                              std::string_view goLabel, std::function<void(int64_t)> done);
// done gets the entry's trimmed text, and only when it is not empty.
// Echo::Hidden masks what is typed (a key or password pasted in), with a
// peek icon to check it.
enum class Echo { Shown, Hidden };
AdwAlertDialog* promptText(GtkWindow* win, std::string_view heading, std::string_view body,
                           std::string_view placeholder, std::string_view initial,
                           std::string_view goLabel, std::function<void(const std::string&)> done,
                           Echo echo = Echo::Shown);

// Trims surrounding white space (Unicode's, so a pasted no-break space goes too).
std::string trimSpace(std::string_view text);

// ---- Desktop ------------------------------------------------------------

// Shows a folder (an absolute path) or a web page (http or https) with
// xdg-open from PATH, without waiting. Anything else is refused, since the
// text comes from the agent and xdg-open hands other schemes to whatever
// handler is registered. Returns whether the program was started; the user
// is told nothing either way.
bool openInFiles(const std::string& path);

}  // namespace gui
