// The toolkit every page is built from: GObject references and signals,
// main-loop callbacks and background work, and the builders for labels,
// rows, buttons, cards, pages and dialogs with the classes the stylesheet
// knows. Everything here runs on the GTK main loop, except the work function
// handed to async.
#pragma once

#include <adwaita.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "agent/agent.h"
#include "gui/format.h"  // trimSpace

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

// ---- Lifetimes ----------------------------------------------------------
// One rule: a page keeps its state in one struct owned by the page widget
// (own), its handlers reach that state weakly, and background work answers
// only an owner that still lives (async). Timers and polls tied to an owner
// stop with it.

// A weak hold on a GObject (a page widget, or App's own object). Copies
// share it. alive() may be asked from any thread: it turns false when the
// object is disposed, which happens on the main loop.
class Owner {
 public:
  Owner() = default;
  explicit Owner(gpointer obj);
  bool alive() const { return alive_ && alive_->load(std::memory_order_acquire); }
  // The object with a reference of the caller's, or null once it is gone.
  // Main loop only.
  Ref<GObject> hold() const;

 private:
  GObject* obj_ = nullptr;
  std::shared_ptr<const std::atomic<bool>> alive_;
};

namespace detail {
void keepUntilDisposed(gpointer obj, std::shared_ptr<void> held);
// The bounded pool every background work runs on.
void runInPool(std::function<void()> job);
}  // namespace detail

// Makes obj the owner of state: it is freed when obj is disposed. Handlers
// keep the returned weak handle, never a strong one, so that obj alone
// decides how long the state lives.
template <class S>
std::weak_ptr<S> own(gpointer obj, std::shared_ptr<S> state) {
  std::weak_ptr<S> weak = state;
  detail::keepUntilDisposed(obj, std::move(state));
  return weak;
}

// A handler with no arguments that runs fn(state) only while the state
// lives; it holds the state weakly.
template <class S, class Fn>
std::function<void()> weakly(const std::shared_ptr<S>& state, Fn fn) {
  return [weak = std::weak_ptr<S>(state), fn = std::move(fn)] {
    if (auto held = weak.lock()) fn(held);
  };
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
// The same, tied to an owner: nothing runs once it is gone, and a poll
// (every) stops then.
void every(const Owner& owner, unsigned seconds, std::function<bool()> fn);
void after(const Owner& owner, std::chrono::milliseconds delay, std::function<void()> fn);

namespace detail {

// Works started by async or asyncEach whose answers have not run yet.
inline std::atomic<int> worksInFlight{0};

// Runs done on the main loop, holding the owner, when it still lives;
// otherwise only lets done go. done is released on the main loop either way,
// since it may hold widgets. Each async and asyncEach answers once.
template <class D, class... A>
void answer(const Owner& owner, std::shared_ptr<D> done, A&&... result) {
  auto args = std::make_shared<std::tuple<std::decay_t<A>...>>(std::forward<A>(result)...);
  idle([owner, done = std::move(done), args]() mutable {
    if (Ref<GObject> held = owner.hold()) std::apply(*done, std::move(*args));
    worksInFlight.fetch_sub(1, std::memory_order_relaxed);
  });
}

}  // namespace detail

// How many works of async and asyncEach have not answered yet: zero once
// every answer asked for has run on the main loop.
inline int worksPending() { return detail::worksInFlight.load(std::memory_order_relaxed); }

// Runs work() on the background pool and then done(result) once on the main
// loop (idle priority 200), while owner lives and with a reference to it
// held during done; when owner is gone by then, done is dropped. The work
// itself always runs: it may be what the user asked for. work must not
// touch widgets or App: read what it needs on the main loop and capture
// copies (the current agent connection included). An exception that
// escapes work ends the program, so work returns its errors as values.
template <class F, class D>
void async(const Owner& owner, F work, D done) {
  using R = std::invoke_result_t<F&>;
  auto d = std::make_shared<D>(std::move(done));
  detail::worksInFlight.fetch_add(1, std::memory_order_relaxed);
  detail::runInPool([owner, work = std::move(work), d = std::move(d)]() mutable {
    if constexpr (std::is_void_v<R>) {
      work();
      detail::answer(owner, std::move(d));
    } else {
      detail::answer(owner, std::move(d), work());
    }
  });
}
template <class F, class D>
void async(gpointer owner, F work, D done) {
  async(Owner(owner), std::move(work), std::move(done));
}

// Runs every work of works on the pool, as many at once as the pool has
// threads, then done(results) once on the main loop in the works' order,
// under the same owner rule as async.
template <class F, class D>
void asyncEach(const Owner& owner, std::vector<F> works, D done) {
  using R = std::invoke_result_t<F&>;
  struct Round {
    std::vector<R> results;
    std::atomic<size_t> left;
    std::shared_ptr<D> done;
    Owner owner;
  };
  auto round = std::make_shared<Round>();
  round->results.resize(works.size());
  round->left = works.size();
  round->done = std::make_shared<D>(std::move(done));
  round->owner = owner;
  detail::worksInFlight.fetch_add(1, std::memory_order_relaxed);
  if (works.empty()) {
    detail::answer(owner, std::move(round->done), std::vector<R>{});
    return;
  }
  for (size_t i = 0; i < works.size(); ++i) {
    detail::runInPool([round, i, work = std::move(works[i])]() mutable {
      round->results[i] = work();
      if (round->left.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        detail::answer(round->owner, std::move(round->done), std::move(round->results));
      }
    });
  }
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

void append(GtkWidget* box, GtkWidget* child);  // to a GtkBox
void clearBox(GtkWidget* box);                   // takes out every child of a GtkBox
// Runs fn on a press of the pointer on w (a card or row that acts as a
// button), with the pointer cursor.
void onPress(GtkWidget* w, std::function<void()> fn);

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
  operator GtkWidget*() const { return view; }
};
Page newPage(std::string_view title, std::string_view subtitle = {});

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

// Shows a secret once (a key, a token) with Copy and "I have saved it";
// Copy puts it on the clipboard and shows it again.
AdwAlertDialog* showSecret(GtkWindow* win, const std::string& what, const std::string& value);

// ---- Desktop ------------------------------------------------------------

// Shows a folder (an absolute path) or a web page (http or https) with
// xdg-open from PATH, without waiting. Anything else is refused, since the
// text comes from the agent and xdg-open hands other schemes to whatever
// handler is registered. Returns whether the program was started; the user
// is told nothing either way.
bool openInFiles(const std::string& path);

}  // namespace gui
