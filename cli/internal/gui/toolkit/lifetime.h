// The toolkit's ground: GObject references and signals, the lifetime rule
// (a page's state owned by its widget, handlers that reach it weakly, work
// that answers only a living owner), main-loop callbacks and timers, the
// bounded pool that runs background work, and polls tied to a page.
// Everything here runs on the GTK main loop, except the work handed to async.
#pragma once

#include <glib-object.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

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

namespace detail {
void setQData(gpointer obj, GQuark key, std::shared_ptr<void>* held);
void* getQData(gpointer obj, GQuark key);
}  // namespace detail

// The one T that obj keeps for whoever asks, made on first use and freed
// with obj: state that every page of a kind shares for as long as App (or
// another owner) lives, where a static would outlive it.
template <class T>
std::shared_ptr<T> sharedBy(gpointer obj) {
  static const GQuark key = g_quark_from_string(typeid(T).name());
  if (auto* held = static_cast<std::shared_ptr<void>*>(detail::getQData(obj, key)))
    return std::static_pointer_cast<T>(*held);
  auto made = std::make_shared<T>();
  detail::setQData(obj, key, new std::shared_ptr<void>(made));
  return made;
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

// A page's poll of work that runs elsewhere: every few seconds from start()
// until stop(), and never while its view is hidden. Hiding the view (another
// page pushed over it, popped, replaced) ends the poll; only a start after
// the view is shown again runs a new one. Keep it in the page's state; its
// timer holds neither that state nor the view, and ends with either.
class Poll {
 public:
  Poll(gpointer view, unsigned seconds);
  // Starts the timer unless one runs; each tick runs tick while the poll
  // runs and the view is shown, else ends the timer.
  void start(std::function<void()> tick);
  // The timer ends at its next tick.
  void stop();
  bool running() const;
  // Hidden since the view was last shown: answers that arrive now are dropped.
  bool hidden() const;

 private:
  struct Flags {
    bool polling = false;
    bool gone = false;
    unsigned run = 0;  // which start the running timer belongs to
  };
  std::shared_ptr<Flags> flags_ = std::make_shared<Flags>();
  Owner view_;
  unsigned seconds_;
};

// The timer polls run on (every(owner, seconds, tick) by default); tests
// put their own clock here. Empty: the real one.
using PollTimer = std::function<void(const Owner& owner, unsigned seconds, std::function<bool()> tick)>;
void setPollTimerForTesting(PollTimer timer);

// Starts the one long-lived thread of its kind (the agent event reader) on
// a thread of its own, detached; body touches no widget. Everything else
// runs on the pool.
void startLongLived(const char* name, std::function<void()> body);

// Background work started on the pool that has not finished yet; with the
// main loop idle too, nothing is on its way. For tests that check that
// something did not happen.
size_t workInFlight();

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

}  // namespace gui
