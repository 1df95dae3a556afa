#include "gui/toolkit/lifetime.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "gui/testing/guitest.h"
#include "gui/toolkit/widgets.h"

namespace gui {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// ---- References and signals ---------------------------------------------

class ToolkitRef : public GuiTest {};

TEST_F(ToolkitRef, HeldWidgetOutlivesItsParentAndGoesWithTheLastRef) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  g_object_ref_sink(box);
  GtkWidget* l = gtk_label_new("x");
  Watch w(l);
  Ref<GtkWidget> held = Ref<GtkWidget>::ref(l);
  EXPECT_FALSE(g_object_is_floating(l));
  gtk_box_append(GTK_BOX(box), l);
  Ref<GtkWidget> copy = held;
  g_object_unref(box);  // the box takes its reference with it
  ASSERT_TRUE(w.alive());
  EXPECT_EQ(gtk_widget_get_parent(l), nullptr);
  held.reset();
  EXPECT_TRUE(w.alive());
  Ref<GtkWidget> moved = std::move(copy);
  EXPECT_FALSE(copy);
  moved.reset();
  EXPECT_FALSE(w.alive());
}

TEST_F(ToolkitRef, AdoptTakesOverAFullReferenceWithoutAddingOne) {
  GtkCssProvider* p = gtk_css_provider_new();
  Watch w(p);
  {
    auto r = Ref<GtkCssProvider>::adopt(p);
    EXPECT_EQ(r.get(), p);
  }
  EXPECT_FALSE(w.alive());
}

TEST_F(ToolkitRef, ConnectedHandlerIsFreedWithTheWidget) {
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> seen = token;
  GtkWidget* b = gtk_button_new_with_label("x");
  g_object_ref_sink(b);
  connect(b, "clicked", [token] { ++*token; });
  token.reset();
  ASSERT_FALSE(seen.expired());  // kept while the widget lives
  g_signal_emit_by_name(b, "clicked");
  g_signal_emit_by_name(b, "clicked");
  EXPECT_EQ(*seen.lock(), 2);
  g_object_unref(b);
  EXPECT_TRUE(seen.expired());
}

TEST_F(ToolkitRef, HandlerGetsSignalArgumentsAndReturnsTheSignalsValue) {
  GtkWidget* b = gtk_button_new_with_label("a");
  g_object_ref_sink(b);
  std::string prop;
  GtkWidget* from = nullptr;
  connect(b, "notify::label", [&](GtkWidget* self, GParamSpec* spec) {
    from = self;
    prop = spec->name;
  });
  gtk_button_set_label(GTK_BUTTON(b), "b");
  EXPECT_EQ(from, b);
  EXPECT_EQ(prop, "label");
  g_object_unref(b);

  // close-request: a true return keeps the window open.
  GtkWindow* w = GTK_WINDOW(gtk_window_new());
  gtk_window_set_hide_on_close(w, TRUE);
  int asked = 0;
  connect(w, "close-request", [&] {
    ++asked;
    return asked == 1;
  });
  gtk_window_present(w);
  pump();
  gtk_window_close(w);
  pump();
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(w)));
  gtk_window_close(w);
  pump();
  EXPECT_EQ(asked, 2);
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(w)));
  gtk_window_destroy(w);
}

// ---- Main-loop callbacks and async ---------------------------------------

class ToolkitLoop : public GuiTest {};

TEST_F(ToolkitLoop, IdleRunsOnceAndTimersKeepTheirCount) {
  int idles = 0, ticks = 0, once = 0;
  idle([&] { ++idles; });
  EXPECT_EQ(idles, 0);  // not before the loop runs
  every(1, [&] { return ++ticks < 2; });
  after(1, [&] { ++once; });
  ASSERT_TRUE(pumpUntil([&] { return ticks == 2; }, 5s));
  pumpFor(1300ms);
  EXPECT_EQ(idles, 1);
  EXPECT_EQ(ticks, 2);
  EXPECT_EQ(once, 1);
}

// The tests' own waiting must not starve the idle callbacks that deliver
// what they wait for, even with a predicate slower than its wake-up tick.
TEST_F(ToolkitLoop, ASlowWaitStillRunsIdleCallbacks) {
  // Without a window: a window's frame clock, due at every turn of a loop
  // this slow, is GTK's to order before idle callbacks.
  gtk_window_destroy(win);
  win = nullptr;
  pump();
  bool ran = false;
  idle([&] { ran = true; });
  EXPECT_TRUE(pumpUntil(
      [&] {
        std::this_thread::sleep_for(15ms);
        return ran;
      },
      2s));
}

// A gate a background work waits at until the test opens it.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  void release() {
    std::lock_guard l(mu);
    open = true;
    cv.notify_all();
  }
  void wait() {
    std::unique_lock l(mu);
    cv.wait(l, [&] { return open; });
  }
};

TEST_F(ToolkitLoop, AsyncDoneRunsOnTheMainThreadOnceEachInFinishOrder) {
  const auto mainThread = std::this_thread::get_id();
  Gate a, c;
  std::vector<std::string> order;
  std::vector<std::thread::id> workThreads, doneThreads;
  std::mutex mu;
  auto start = [&](std::string name, Gate* gate) {
    async(
        win,
        [&, name, gate] {
          if (gate) gate->wait();
          std::lock_guard l(mu);
          workThreads.push_back(std::this_thread::get_id());
          return name + " done";
        },
        [&](std::string result) {
          doneThreads.push_back(std::this_thread::get_id());
          order.push_back(result);
        });
  };
  start("a", &a);
  start("b", nullptr);  // finishes while a still waits: the works run side by side
  start("c", &c);
  ASSERT_TRUE(pumpUntil([&] { return order.size() == 1; }));
  c.release();
  ASSERT_TRUE(pumpUntil([&] { return order.size() == 2; }));
  a.release();
  ASSERT_TRUE(pumpUntil([&] { return order.size() == 3; }));
  ASSERT_TRUE(settle());
  EXPECT_THAT(order, ElementsAre("b done", "c done", "a done"));
  ASSERT_EQ(doneThreads.size(), 3u);
  for (auto id : doneThreads) EXPECT_EQ(id, mainThread);
  std::lock_guard l(mu);
  for (auto id : workThreads) EXPECT_NE(id, mainThread);
}

// ---- Lifetimes -------------------------------------------------------------

class ToolkitLifetime : public GuiTest {};

struct Counted {
  int* alive;
  explicit Counted(int* a) : alive(a) { ++*alive; }
  ~Counted() { --*alive; }
};

TEST_F(ToolkitLifetime, OwnedStateGoesWithItsWidgetAndHandlersHoldingItWeaklyMakeNoCycle) {
  int alive = 0;
  const Page p = newPage("Volumes", "");
  auto state = std::make_shared<Counted>(&alive);
  GtkWidget* b = button("Reload");
  int clicks = 0;
  connect(b, "clicked", weakly(state, [&clicks](const std::shared_ptr<Counted>&) { ++clicks; }));
  p.add(b);
  const std::weak_ptr<Counted> weak = own(p.view, std::move(state));
  show(p);
  ASSERT_TRUE(click(b));
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(alive, 1);
  adw_window_set_content(ADW_WINDOW(win), label("elsewhere"));  // the page's widget goes
  pump();
  EXPECT_EQ(alive, 0);
  EXPECT_TRUE(weak.expired());
}

TEST_F(ToolkitLifetime, AsyncAnswersOnlyALivingOwnerAndHoldsItDuringDone) {
  GtkWidget* kept = label("kept");
  GtkWidget* gone = label("gone");
  g_object_ref_sink(kept);
  g_object_ref_sink(gone);
  Gate gate;
  std::atomic<int> worked{0};
  bool keptDone = false, goneDone = false;
  async(kept, [&] { gate.wait(); ++worked; return 1; }, [&](int) {
    // The owner is held while done runs, even if done lets go of it.
    g_object_unref(kept);
    keptDone = G_IS_OBJECT(kept);
  });
  async(gone, [&] { gate.wait(); ++worked; return 2; }, [&](int) { goneDone = true; });
  g_object_unref(gone);  // the owner goes while its work is under way
  gate.release();
  ASSERT_TRUE(pumpUntil([&] { return keptDone; }));
  ASSERT_TRUE(settle());
  EXPECT_FALSE(goneDone) << "a gone owner gets no answer";
  EXPECT_EQ(worked.load(), 2);

  // An owner gone before its work starts: the work still runs (it may be
  // what the user asked for), and nobody is answered.
  GtkWidget* later = label("later");
  g_object_ref_sink(later);
  Owner o(later);
  g_object_unref(later);
  EXPECT_FALSE(o.alive());
  std::atomic<bool> ran{false};
  bool answered = false;
  async(o, [&] { ran = true; }, [&] { answered = true; });
  ASSERT_TRUE(pumpUntil([&] { return ran.load(); }));
  ASSERT_TRUE(settle());
  EXPECT_FALSE(answered);
}

TEST_F(ToolkitLifetime, WorkRunsOnABoundedPoolAndEveryWorkOfARoundIsDone) {
  // More works than the pool has threads, each holding its thread a while:
  // all finish, never more than the pool size at once, on few threads.
  constexpr int kWorks = 100;
  std::mutex mu;
  std::set<std::thread::id> threads;
  std::atomic<int> running{0}, most{0};
  std::vector<std::function<int()>> works;
  for (int i = 0; i < kWorks; ++i) {
    works.emplace_back([&, i] {
      const int now = ++running;
      for (int m = most.load(); now > m && !most.compare_exchange_weak(m, now);) {
      }
      std::this_thread::sleep_for(2ms);
      --running;
      std::lock_guard l(mu);
      threads.insert(std::this_thread::get_id());
      return i * i;
    });
  }
  std::vector<int> got;
  asyncEach(Owner(win), std::move(works), [&](std::vector<int> r) { got = std::move(r); });
  ASSERT_TRUE(pumpUntil([&] { return !got.empty(); }));
  ASSERT_EQ(got.size(), static_cast<size_t>(kWorks));
  for (int i = 0; i < kWorks; ++i) EXPECT_EQ(got[static_cast<size_t>(i)], i * i);
  EXPECT_LE(most.load(), 16);
  EXPECT_GT(most.load(), 1) << "works run side by side";
  std::lock_guard l(mu);
  EXPECT_LE(threads.size(), 16u);
}

TEST_F(ToolkitLifetime, TimersTiedToAnOwnerStopWithIt) {
  GtkWidget* w = label("poller");
  g_object_ref_sink(w);
  int ticks = 0;
  bool fired = false;
  every(Owner(w), 1, [&] {
    ++ticks;
    return true;
  });
  after(Owner(w), 50ms, [&] { fired = true; });
  ASSERT_TRUE(pumpUntil([&] { return ticks >= 1; }, 5s));
  g_object_unref(w);
  const int before = ticks;
  pumpFor(2500ms);
  EXPECT_EQ(ticks, before) << "a poll stops once its owner is gone";
  EXPECT_TRUE(fired) << "after ran while the owner lived";
  GtkWidget* x = label("short-lived");
  g_object_ref_sink(x);
  bool late = false;
  after(Owner(x), 50ms, [&] { late = true; });
  g_object_unref(x);
  pumpFor(200ms);
  EXPECT_FALSE(late);
}

// Polls tick when the test says.
struct FakeTimer {
  std::vector<std::function<bool()>> ticks;
  std::vector<unsigned> intervals;
  FakeTimer() {
    setPollTimerForTesting([this](const Owner& owner, unsigned seconds, std::function<bool()> tick) {
      intervals.push_back(seconds);
      ticks.push_back([owner, tick] { return owner.alive() && tick(); });
    });
  }
  ~FakeTimer() { setPollTimerForTesting({}); }
  void fire() {
    for (auto it = ticks.begin(); it != ticks.end();) it = (*it)() ? it + 1 : ticks.erase(it);
  }
};

TEST_F(ToolkitLifetime, APollRunsOneTimerAndNoneWhileItsViewIsHidden) {
  FakeTimer timer;
  GtkWidget* view = newPage("x").view;
  g_object_ref_sink(view);
  show(view);
  auto poll = std::make_unique<Poll>(view, 5);
  int called = 0;
  poll->start([&] { ++called; });
  poll->start([&] { ++called; });
  ASSERT_EQ(timer.ticks.size(), 1u);
  EXPECT_EQ(timer.intervals[0], 5u);
  timer.fire();
  EXPECT_EQ(called, 1);

  adw_window_set_content(ADW_WINDOW(win), nullptr);
  pump();
  EXPECT_TRUE(poll->hidden());
  EXPECT_FALSE(poll->running());
  poll->start([&] { ++called; });
  ASSERT_EQ(timer.ticks.size(), 2u);
  timer.fire();
  EXPECT_TRUE(timer.ticks.empty()) << "hidden: the ticks end the timers without a call";
  EXPECT_EQ(called, 1);

  // Shown again, the old timer stays ended and a new start polls.
  show(view);
  EXPECT_FALSE(poll->hidden());
  poll->start([&] { ++called; });
  timer.fire();
  EXPECT_EQ(called, 2);
  poll->stop();
  timer.fire();
  EXPECT_TRUE(timer.ticks.empty());
  EXPECT_EQ(called, 2) << "stopped: the next tick ends the timer";

  // The page's state goes before its view: a running timer ends quietly.
  poll->start([&] { ++called; });
  poll.reset();
  timer.fire();
  EXPECT_TRUE(timer.ticks.empty());
  EXPECT_EQ(called, 2);
  adw_window_set_content(ADW_WINDOW(win), nullptr);
  pump();
  g_object_unref(view);
}

}  // namespace
}  // namespace gui
