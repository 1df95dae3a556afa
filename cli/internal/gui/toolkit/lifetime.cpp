/*
 * Carries C++ callables through GLib: each is moved to the heap, run by a main-loop source or a
 * thread, and deleted when that source or thread is done with it. Lifetimes rest on one shared
 * flag per GObject, cleared at its disposal, which owner-bound timers check before they call back.
 * Polls add shared flags of their own, which the view's signal handlers and the timer reach
 * weakly. The pool, its job count and the poll timer hook are process-wide.
 */
#include "gui/toolkit/lifetime.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

namespace gui {


namespace detail {

// A number or boolean has no pointer to peek, so a handler that declares a pointer for one gets
// null instead of a made-up address.
gpointer valuePointer(const GValue* v) {
  // Objects, strings, boxed types, param specs and plain pointers all peek.
  return g_value_fits_pointer(v) ? g_value_peek_pointer(v) : nullptr;
}

// The switch is on the fundamental type, so a registered enum such as GtkOrientation takes the
// G_TYPE_ENUM case. A type that is no integer gives 0.
int64_t valueInt(const GValue* v) {
  switch (G_TYPE_FUNDAMENTAL(G_VALUE_TYPE(v))) {
    case G_TYPE_BOOLEAN: return g_value_get_boolean(v);
    case G_TYPE_CHAR: return g_value_get_schar(v);
    case G_TYPE_UCHAR: return g_value_get_uchar(v);
    case G_TYPE_INT: return g_value_get_int(v);
    case G_TYPE_UINT: return g_value_get_uint(v);
    case G_TYPE_LONG: return g_value_get_long(v);
    case G_TYPE_ULONG: return static_cast<int64_t>(g_value_get_ulong(v));
    case G_TYPE_INT64: return g_value_get_int64(v);
    // Values above INT64_MAX turn negative here, and a cast back to a 64-bit unsigned type
    // restores them: 2^64-1 travels as -1.
    case G_TYPE_UINT64: return static_cast<int64_t>(g_value_get_uint64(v));
    case G_TYPE_ENUM: return g_value_get_enum(v);
    case G_TYPE_FLAGS: return g_value_get_flags(v);
    default: return 0;
  }
}

double valueDouble(const GValue* v) {
  switch (G_TYPE_FUNDAMENTAL(G_VALUE_TYPE(v))) {
    case G_TYPE_DOUBLE: return g_value_get_double(v);
    case G_TYPE_FLOAT: return g_value_get_float(v);
    default: return static_cast<double>(valueInt(v));
  }
}

void setReturn(GValue* ret, int64_t v) {
  switch (G_TYPE_FUNDAMENTAL(G_VALUE_TYPE(ret))) {
    case G_TYPE_BOOLEAN: g_value_set_boolean(ret, v != 0); break;
    case G_TYPE_INT: g_value_set_int(ret, static_cast<int>(v)); break;
    case G_TYPE_UINT: g_value_set_uint(ret, static_cast<guint>(v)); break;
    case G_TYPE_LONG: g_value_set_long(ret, static_cast<long>(v)); break;
    case G_TYPE_ULONG: g_value_set_ulong(ret, static_cast<gulong>(v)); break;
    case G_TYPE_INT64: g_value_set_int64(ret, v); break;
    case G_TYPE_UINT64: g_value_set_uint64(ret, static_cast<guint64>(v)); break;
    case G_TYPE_ENUM: g_value_set_enum(ret, static_cast<int>(v)); break;
    case G_TYPE_FLAGS: g_value_set_flags(ret, static_cast<guint>(v)); break;
    // A return value of another type, such as a string, keeps what it held.
    default: break;
  }
}

}  // namespace detail

// ---- Main-loop callbacks --------------------------------------------------

namespace {

// The destroy notify of the sources below, run however the source ends. Fn must be the very type
// that was allocated, since the pointer arrives untyped.
template <class Fn>
void deleteFn(gpointer data) {
  delete static_cast<Fn*>(data);
}


}  // namespace

// GLib lets any thread add a source, and detail::answer relies on that from pool threads. The
// function and its captures are destroyed with the source once it has run.
guint idle(std::function<void()> fn) {
  using Fn = std::function<void()>;
  return g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        (*static_cast<Fn*>(data))();
        return G_SOURCE_REMOVE;
      },
      new Fn(std::move(fn)), &deleteFn<Fn>);
}

// The first call comes after a full interval, not at once.
guint every(unsigned seconds, std::function<bool()> fn) {
  using Fn = std::function<bool()>;
  return g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, seconds,
      [](gpointer data) -> gboolean {
        return (*static_cast<Fn*>(data))() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      },
      new Fn(std::move(fn)), &deleteFn<Fn>);
}

guint after(std::chrono::milliseconds delay, std::function<void()> fn) {
  using Fn = std::function<void()>;
  return g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
      [](gpointer data) -> gboolean {
        (*static_cast<Fn*>(data))();
        return G_SOURCE_REMOVE;
      },
      new Fn(std::move(fn)), &deleteFn<Fn>);
}

guint after(unsigned seconds, std::function<void()> fn) {
  using Fn = std::function<void()>;
  // Timers in whole seconds may be shifted a little by GLib so that several fire together; the
  // millisecond overload is the one for finer delays.
  return g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, seconds,
      [](gpointer data) -> gboolean {
        (*static_cast<Fn*>(data))();
        return G_SOURCE_REMOVE;
      },
      new Fn(std::move(fn)), &deleteFn<Fn>);
}

// ---- Lifetimes and the pool ------------------------------------------------

namespace {

using Flag = std::shared_ptr<std::atomic<bool>>;

// One flag per object, made on first use and turned false when the object
// is disposed; every Owner of the object shares it.
Flag aliveFlag(GObject* obj) {
  static const GQuark key = g_quark_from_static_string("lumvane-alive");
  if (auto* held = static_cast<Flag*>(g_object_get_qdata(obj, key))) return *held;
  auto* held = new Flag(std::make_shared<std::atomic<bool>>(true));
  g_object_set_qdata(obj, key, held);
  // Weak notifies run at disposal, whereas qdata is freed only at finalization, which would leave
  // the flag true for too long.
  g_object_weak_ref(
      obj,
      [](gpointer data, GObject* gone) {
        auto* f = static_cast<Flag*>(data);
        (*f)->store(false, std::memory_order_release);
        // Cleared before the delete, so that a later lookup on this object cannot find the freed
        // flag.
        g_object_set_qdata(gone, key, nullptr);
        delete f;
      },
      held);
  return *held;
}

// Work threads: enough that a slow call does not hold up the others, few
// enough that a round over hundreds of volumes does not start hundreds of
// threads (glibc would give each its own malloc arena).
constexpr int kPoolThreads = 16;

std::atomic<size_t> inFlight{0};

// Made by the first job and kept until the process ends; a function-local static is initialised
// once even if two threads arrive together. Jobs beyond the thread limit wait in the pool's queue.
GThreadPool* pool() {
  static GThreadPool* p = [] {
    GError* err = nullptr;
    GThreadPool* made = g_thread_pool_new(
        [](gpointer job, gpointer) {
          // The job and its captures are destroyed on the pool thread. What must be released on
          // the main loop has to be moved out first, as detail::answer does with done.
          std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(job));
          (*fn)();
        },
        nullptr, kPoolThreads, FALSE, &err);
    if (!made) g_error("lumvane: no work threads: %s", err ? err->message : "unknown error");
    return made;
  }();
  return p;
}

}  // namespace

// A null obj makes an Owner that is never alive, so callbacks tied to it do not run.
Owner::Owner(gpointer obj) {
  if (!obj) return;
  obj_ = G_OBJECT(obj);
  alive_ = aliveFlag(obj_);
}

// The check and the new reference are two steps; they hold together because disposal happens on
// the same main loop.
Ref<GObject> Owner::hold() const {
  if (!alive()) return nullptr;
  return Ref<GObject>::ref(obj_);
}

namespace detail {

void keepUntilDisposed(gpointer obj, std::shared_ptr<void> held) {
  g_object_weak_ref(
      G_OBJECT(obj), [](gpointer data, GObject*) { delete static_cast<std::shared_ptr<void>*>(data); },
      new std::shared_ptr<void>(std::move(held)));
}

// Takes over held. It is freed at finalization or when the key is set again, so it can outlast
// state given to keepUntilDisposed.
void setQData(gpointer obj, GQuark key, std::shared_ptr<void>* held) {
  g_object_set_qdata_full(G_OBJECT(obj), key, held,
                          [](gpointer data) { delete static_cast<std::shared_ptr<void>*>(data); });
}

void* getQData(gpointer obj, GQuark key) { return g_object_get_qdata(G_OBJECT(obj), key); }

void runInPool(std::function<void()> job) {
  // Counted before the push, so a queued job already shows, and taken off only after job()
  // returns. By then async has put its answer on the main loop, so a zero count means no answer is
  // still to be queued.
  inFlight.fetch_add(1, std::memory_order_acq_rel);
  g_thread_pool_push(pool(), new std::function<void()>([job = std::move(job)] {
                       job();
                       inFlight.fetch_sub(1, std::memory_order_acq_rel);
                     }),
                     nullptr);
}

}  // namespace detail

void every(const Owner& owner, unsigned seconds, std::function<bool()> fn) {
  every(seconds, [owner, fn = std::move(fn)] {
    // The reference keeps the owner alive through fn, even if fn takes the widget off its parent.
    // Between ticks the timer holds it only weakly; once it is gone, false ends the timer.
    Ref<GObject> held = owner.hold();
    return held && fn();
  });
}

void after(const Owner& owner, std::chrono::milliseconds delay, std::function<void()> fn) {
  after(delay, [owner, fn = std::move(fn)] {
    if (Ref<GObject> held = owner.hold()) fn();
  });
}

size_t workInFlight() { return inFlight.load(std::memory_order_acquire); }

// A body that runs for long would occupy one of the pool's threads, so it gets its own;
// workInFlight does not count it.
void startLongLived(const char* name, std::function<void()> body) {
  auto* fn = new std::function<void()>(std::move(body));
  GThread* t = g_thread_new(
      name,
      [](gpointer data) -> gpointer {
        std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(data));
        (*f)();
        return nullptr;
      },
      fn);
  g_thread_unref(t);  // detached: it ends on its own
}

// ---- Polls ----------------------------------------------------------------

namespace {

std::mutex timerMu;
// The reference is unguarded: hold timerMu for as long as it is used.
PollTimer& timerHook() {
  static PollTimer hook;
  return hook;
}

void runTimer(const Owner& owner, unsigned seconds, std::function<bool()> tick) {
  PollTimer hook;
  {
    std::lock_guard g(timerMu);
    // Copied under the lock and called outside it, so a hook may itself call
    // setPollTimerForTesting without a deadlock.
    hook = timerHook();
  }
  if (hook) {
    hook(owner, seconds, std::move(tick));
  } else {
    every(owner, seconds, std::move(tick));
  }
}

}  // namespace

void setPollTimerForTesting(PollTimer timer) {
  std::lock_guard g(timerMu);
  timerHook() = std::move(timer);
}

Poll::Poll(gpointer view, unsigned seconds) : view_(view), seconds_(seconds) {
  std::weak_ptr<Flags> weak = flags_;
  // Unmapping clears polling too, so mapping the view again does not resume the poll by itself; a
  // new start() is needed.
  connect(view, "unmap", [weak] {
    if (auto f = weak.lock()) {
      f->gone = true;
      f->polling = false;
    }
  });
  // Shown again (a page popped off it): a poll started from now on runs.
  connect(view, "map", [weak] {
    if (auto f = weak.lock()) f->gone = false;
  });
}

void Poll::start(std::function<void()> tick) {
  if (flags_->polling) return;
  flags_->polling = true;
  // A timer of an earlier start that has not ticked its end yet must not
  // come back to life beside this one.
  const unsigned run = ++flags_->run;
  std::weak_ptr<Flags> weak = flags_;
  runTimer(view_, seconds_, [weak, tick = std::move(tick), run] {
    // This strong hold keeps the flags valid even if tick() destroys the Poll. A null means the
    // Poll is gone already.
    auto f = weak.lock();
    if (!f || f->run != run) return false;
    if (f->polling && !f->gone) {
      tick();
      return true;
    }
    // Reached with polling still true when start() was called on a hidden view; left set, it would
    // make every later start() return early.
    f->polling = false;
    return false;
  });
}

// Only the flag changes: running() is false at once, while the timer source stays until its next
// tick, up to seconds_ later.
void Poll::stop() { flags_->polling = false; }
bool Poll::running() const { return flags_->polling; }
bool Poll::hidden() const { return flags_->gone; }

}  // namespace gui
