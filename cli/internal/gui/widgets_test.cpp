/*
 * Exercises the GUI toolkit against real GTK and libadwaita widgets: reference holding, signal
 * connection, main-loop callbacks, background work, text helpers, widget builders, pages, dialogs,
 * help notes and opening paths. A typical widget test builds something, puts it in a window with
 * show, drives it with click, typeInto or respond, and then reads the widget tree. Callbacks and
 * answers from background work arrive only while the main loop runs, so a check on them has to
 * follow pump, pumpFor or pumpUntil. Tests of lifetime drop the last reference on purpose and then
 * look at a weak pointer or a counter. Dialog tests fetch the dialog on show and wait for it to
 * close before they read what the callback recorded.
 */
#include "gui/widgets.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "agent/rpc.h"
#include "agent/testagent.h"
#include "gui/app.h"
#include "gui/testing.h"
#include "testutil/scopedenv.h"

namespace gui {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// Becomes null when the object is finalized.
struct Watch {
  // GLib writes null into this very field, so its address stays registered from the constructor
  // until the object dies or the destructor runs.
  gpointer p = nullptr;
  // A weak pointer adds no reference, so watching an object does not keep it alive.
  explicit Watch(gpointer obj) : p(obj) { g_object_add_weak_pointer(G_OBJECT(p), &p); }
  ~Watch() {
    // Once the object is finalized p is null and the registration is gone with it; only a living
    // object still has one to remove.
    if (p) g_object_remove_weak_pointer(G_OBJECT(p), &p);
  }
  bool alive() const { return p != nullptr; }
};

// ---- References and signals ---------------------------------------------

class ToolkitRef : public GuiTest {};

// Counts the label's references: the first Ref sinks the floating one (1), the box adds its own
// (2), copy makes 3, losing the box leaves 2 and held.reset leaves 1. The move keeps it at 1, and
// moved.reset finalizes the label.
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
  // The moved-from Ref must be empty. If it still held the label, the reset below would not be the
  // last one.
  EXPECT_FALSE(copy);
  moved.reset();
  EXPECT_FALSE(w.alive());
}

// A new GtkCssProvider is not floating: the caller already owns one full reference. If adopt added
// another, the provider would survive the end of the inner block.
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
  // The closure's copy of token is now the only strong one, so seen shows exactly how long the
  // handler itself lives.
  token.reset();
  ASSERT_FALSE(seen.expired());  // kept while the widget lives
  g_signal_emit_by_name(b, "clicked");
  g_signal_emit_by_name(b, "clicked");
  // The pointer from lock is a temporary that ends with this statement, so it does not keep the
  // count up for the expiry check below.
  EXPECT_EQ(*seen.lock(), 2);
  g_object_unref(b);
  EXPECT_TRUE(seen.expired());
}

// Covers two handler shapes: one that takes the signal's own arguments, and one that takes none
// but whose return value GTK acts on.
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
  // With hide-on-close the default handler hides the window instead of destroying it, so its
  // visibility can still be read after the second close.
  gtk_window_set_hide_on_close(w, TRUE);
  int asked = 0;
  connect(w, "close-request", [&] {
    ++asked;
    // The first request makes asked 1 and returns true, which stops the close. The second makes it
    // 2 and returns false, so the default handler goes on to hide the window.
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
  // The first tick returns 1 < 2, true, and the timer goes on. The second returns 2 < 2, false,
  // which must end it.
  every(1, [&] { return ++ticks < 2; });
  after(1, [&] { ++once; });
  ASSERT_TRUE(pumpUntil([&] { return ticks == 2; }, 5s));
  // Keeps the loop running after the expected calls, so that a timer that ignored the false, or an
  // idle callback that ran again, would raise its count.
  pumpFor(1300ms);
  EXPECT_EQ(idles, 1);
  EXPECT_EQ(ticks, 2);
  EXPECT_EQ(once, 1);
}

// The tests' own waiting must not starve the idle callbacks that deliver
// what they wait for, even with a predicate slower than its wake-up tick.
TEST_F(ToolkitLoop, ASlowWaitStillRunsIdleCallbacks) {
  bool ran = false;
  idle([&] { ran = true; });
  EXPECT_TRUE(pumpUntil(
      [&] {
        // ran can turn true only inside the loop, between two calls of this predicate. The sleep
        // makes each call slow enough to crowd out idle work if the wait let it.
        std::this_thread::sleep_for(15ms);
        return ran;
      },
      2s));
}

// A gate a background work waits at until the test opens it.
struct Gate {
  // Guards open, which the main thread sets and the workers read.
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  // open is never set back, so one release lets through the works already waiting and those that
  // arrive later.
  void release() {
    std::lock_guard l(mu);
    open = true;
    cv.notify_all();
  }
  void wait() {
    std::unique_lock l(mu);
    // The predicate covers spurious wake-ups and a release that came before the wait began.
    cv.wait(l, [&] { return open; });
  }
};

// The two gates force the finish order b, c, a, which differs from the start order a, b, c.
// Answers delivered in start order would fail.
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
          // name and gate are copied because they are parameters of start, which has returned by
          // the time a worker gets here. The gate is passed before mu is taken, so a waiting work
          // does not block the others.
          if (gate) gate->wait();
          std::lock_guard l(mu);
          workThreads.push_back(std::this_thread::get_id());
          return name + " done";
        },
        [&](std::string result) {
          // Written without the lock because done callbacks are expected on the main thread, the
          // one that reads these vectors. The recorded ids check just that.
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
  // Gives a repeated done callback time to show up as a fourth entry.
  pumpFor(100ms);
  EXPECT_THAT(order, ElementsAre("b done", "c done", "a done"));
  ASSERT_EQ(doneThreads.size(), 3u);
  for (auto id : doneThreads) EXPECT_EQ(id, mainThread);
  std::lock_guard l(mu);
  for (auto id : workThreads) EXPECT_NE(id, mainThread);
}

// ---- Text ----------------------------------------------------------------

TEST(ToolkitText, EscWritesTheFiveMarkupCharactersAsReferences) {
  // Both quote characters become numeric references, while the ampersand and angle brackets get
  // named ones.
  EXPECT_EQ(esc(R"(a&b'c<d>e"f)"), "a&amp;b&#39;c&lt;d&gt;e&#34;f");
  EXPECT_EQ(esc("plain é ✓"), "plain é ✓");
  // Text that already looks escaped is escaped again, so esc must be applied exactly once to a
  // plain string.
  EXPECT_EQ(esc("&amp;"), "&amp;amp;");
  EXPECT_EQ(esc(""), "");
}

TEST(ToolkitText, Clamp01) {
  struct Case {
    double in, out;
  } cases[] = {{-0.5, 0}, {0, 0}, {0.25, 0.25}, {1, 1}, {1.7, 1}};
  for (auto c : cases) EXPECT_EQ(clamp01(c.in), c.out) << c.in;
}

// trimSpace reads UTF-8 and white space as GLib does; GLib is the reference.
TEST(ToolkitText, TrimSpaceAgreesWithGLib) {
  // Reference version of the trim. first marks the start of the first character that is not white
  // space, and last the end of the latest such character, so the result is the span between them.
  const auto glibTrim = [](std::string_view text) {
    const char* p = text.data();
    const char* end = p + text.size();
    const char* first = nullptr;
    const char* last = p;
    while (p < end) {
      // Returns -1 for an invalid sequence and -2 for one that is cut short, both cast to
      // gunichar.
      gunichar c = g_utf8_get_char_validated(p, end - p);
      if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
        if (!first) first = p;
        // From the first unreadable byte on, everything is kept, trailing white space included.
        // For a space, a broken sequence and a space, only the leading space goes.
        last = end;
        break;
      }
      const char* next = g_utf8_next_char(p);
      if (!g_unichar_isspace(c)) {
        if (!first) first = p;
        last = next;
      }
      p = next;
    }
    // first stays null when the text is empty or all white space, which gives an empty string.
    return first ? std::string(first, last) : std::string();
  };
  // Every character alone and between a space and a letter.
  for (gunichar c = 1; c < 0x110000; ++c) {
    // Surrogates are not characters and have no valid UTF-8 form; an encoded one is among the
    // broken inputs below.
    if (c >= 0xd800 && c <= 0xdfff) continue;
    char buf[8] = {};
    const std::string ch(buf, static_cast<size_t>(g_unichar_to_utf8(c, buf)));
    ASSERT_EQ(trimSpace(ch), glibTrim(ch)) << std::hex << c;
    // If ch is white space, such as U+2003, both copies go and "x" is left. If it is a letter such
    // as é, only the leading space goes and "éxé" is left.
    const std::string framed = " " + ch + "x" + ch;
    ASSERT_EQ(trimSpace(framed), glibTrim(framed)) << std::hex << c;
  }
  // Broken and cut sequences, overlong forms, surrogates, NUL.
  const std::string bad[] = {"\x80", "a \xc3", " \xc3\x28 ", "\xe2\x80", " \xe2\x80\x83\xe2\x80",
                             "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xf8\x88\x80\x80\x80",
                             "\xfe", std::string(" a\0 ", 4), std::string("\0", 1), "\xc2\xa0\xc2"};
  // PrintToString escapes bytes that cannot be printed, so a failure on broken input stays
  // readable.
  for (const auto& s : bad) EXPECT_EQ(trimSpace(s), glibTrim(s)) << testing::PrintToString(s);
}

// ---- Builders ------------------------------------------------------------

class ToolkitBuilder : public GuiTest {};

// NaN is a case of its own: every ordering comparison with it is false, so a clamp made only of <
// and > tests could pass it through. It must show as 0.
TEST_F(ToolkitBuilder, BarClampsItsFraction) {
  struct Case {
    double in, shown;
  } cases[] = {{-0.5, 0}, {1.7, 1}, {0.4, 0.4}, {std::numeric_limits<double>::quiet_NaN(), 0}};
  for (auto c : cases) {
    GtkWidget* b = bar(c.in, {"dark"});
    // A new widget is floating. Sinking it makes the test the owner, so the unref at the end of
    // the round destroys it.
    g_object_ref_sink(b);
    EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(b)), c.shown) << c.in;
    EXPECT_TRUE(gtk_widget_has_css_class(b, "thin"));
    EXPECT_TRUE(gtk_widget_has_css_class(b, "dark"));
    g_object_unref(b);
  }
}

// An index outside the list selects the first item. With three items, 2 is the last valid index,
// while 3, 100 and -1 all give 0.
TEST_F(ToolkitBuilder, ComboAndDropdownSelectOnlyAnIndexInRange) {
  const std::vector<std::string> items = {"Auto", "Light", "Dark"};
  struct Case {
    int index;
    guint selected;
  } cases[] = {{-1, 0}, {0, 0}, {2, 2}, {3, 0}, {100, 0}};
  for (auto c : cases) {
    GtkWidget* combo = comboRow("Colour scheme", items, c.index);
    GtkWidget* drop = dropdown(items, c.index);
    g_object_ref_sink(combo);
    g_object_ref_sink(drop);
    EXPECT_EQ(adw_combo_row_get_selected(ADW_COMBO_ROW(combo)), c.selected) << c.index;
    EXPECT_EQ(gtk_drop_down_get_selected(GTK_DROP_DOWN(drop)), c.selected) << c.index;
    g_object_unref(combo);
    g_object_unref(drop);
  }
}

// The string holds all five characters that markup reserves. Passed unescaped to a property that
// parses markup it would be altered or rejected; escaped for one that does not, it would show the
// references themselves.
TEST_F(ToolkitBuilder, TextsThatLookLikeMarkupShowLiterally) {
  const std::string odd = "Tom & Jerry's <b>\"vol\"</b>";
  GtkWidget* g = group(odd, odd);
  GtkWidget* r = row(odd, odd);
  GtkWidget* sw = switchRow(odd, odd, true);
  adw_preferences_group_add(ADW_PREFERENCES_GROUP(g), r);
  adw_preferences_group_add(ADW_PREFERENCES_GROUP(g), sw);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_append(GTK_BOX(box), g);
  gtk_box_append(GTK_BOX(box), status("io.lumvane.dialog-warning-symbolic", odd, odd));
  show(box);
  EXPECT_EQ(rowTitle(r), odd);
  EXPECT_EQ(rowTitle(sw), odd);
  // group title and description, both rows' titles and subtitles, status title and description
  EXPECT_EQ(findAllByText(box, odd).size(), 8u) << ::testing::PrintToString(labelTexts(box));
}

TEST_F(ToolkitBuilder, ActivatingRowsRunsTheirFunctions) {
  int clicked = 0, opened = 0;
  GtkWidget* g = group("", "");
  GtkWidget* act = actionRow("Keys", "", "Show", [&] { ++clicked; });
  GtkWidget* nav = navRow("History", "every second", [&] { ++opened; });
  // Shares the counter with the first row, so a handler wired to this row despite its empty button
  // text would show up in the final count.
  GtkWidget* bare = actionRow("Plain", "", "", [&] { ++clicked; });
  for (GtkWidget* r : {act, nav, bare}) adw_preferences_group_add(ADW_PREFERENCES_GROUP(g), r);
  show(g);

  GtkWidget* btn = findButton(act, "Show");
  ASSERT_NE(btn, nullptr);
  EXPECT_TRUE(click(btn));
  EXPECT_EQ(clicked, 1);
  EXPECT_TRUE(activateRow(act));  // the row clicks its button
  // The click is not assumed to have happened when activateRow returns, so the loop runs until the
  // count moves.
  EXPECT_TRUE(pumpUntil([&] { return clicked == 2; }));

  EXPECT_TRUE(activateRow(nav));
  pump();
  EXPECT_EQ(opened, 1);
  GtkWidget* icon = find(nav, [](GtkWidget* w) {
    return GTK_IS_IMAGE(w) &&
           g_strcmp0(gtk_image_get_icon_name(GTK_IMAGE(w)), "io.lumvane.go-next-symbolic") == 0;
  });
  EXPECT_TRUE(shown(icon));

  // An empty button text means no button at all, and with nothing to activate the row refuses
  // activation.
  EXPECT_EQ(findByType(bare, GTK_TYPE_BUTTON), nullptr);
  EXPECT_FALSE(activateRow(bare));
  // Time for a delayed click, like the one the first row produced, to arrive if there were one.
  pumpFor(400ms);
  EXPECT_EQ(clicked, 2);
}

TEST_F(ToolkitBuilder, ButtonsConnectOnlyAGivenHandler) {
  int n = 0;
  GtkWidget* box = hrow({accentButton("Go", [&] { ++n; }), spacer(), dangerButton("Delete")});
  show(box);
  EXPECT_TRUE(click(findButton(box, "Go")));
  EXPECT_TRUE(click(findButton(box, "Delete")));  // no handler: nothing happens
  EXPECT_EQ(n, 1);
  GtkWidget* del = findButton(box, "Delete");
  EXPECT_TRUE(gtk_widget_has_css_class(del, "btn"));
  EXPECT_TRUE(gtk_widget_has_css_class(del, "btn-danger"));
}

TEST_F(ToolkitBuilder, KvShowsTheValueSelectableAtTheEnd) {
  GtkWidget* line = kv("Size", "10 GiB", true);
  show(line);
  GtkWidget* v = findByText(line, "10 GiB");
  ASSERT_NE(v, nullptr);
  EXPECT_TRUE(gtk_label_get_selectable(GTK_LABEL(v)));
  // An xalign of 1 places the text at the end of the label's space, and the expanding name label
  // checked below pushes the value to the end of the line.
  EXPECT_FLOAT_EQ(gtk_label_get_xalign(GTK_LABEL(v)), 1);
  EXPECT_TRUE(gtk_widget_has_css_class(v, "mono"));
  EXPECT_TRUE(gtk_widget_get_hexpand(findByText(line, "Size")));
}

TEST(ToolkitText, ClipTextCutsOnACharacterBoundary) {
  const struct {
    std::string in;
    // A limit in bytes, not characters, and the ellipsis is not counted in it. For "ééé", six
    // bytes, a limit of 3 keeps one é because the second would end at byte 4, and the result is
    // "é…".
    size_t max;
    std::string want;
  } cases[] = {
      {"docs", 4, "docs"},
      {"docs", 3, "doc\u2026"},
      {"", 0, ""},
      {"\u00e9\u00e9\u00e9", 3, "\u00e9\u2026"},  // two bytes each: the second is not split
      {"\u00e9\u00e9\u00e9", 4, "\u00e9\u00e9\u2026"},
      {"a\u20acb", 3, "a\u2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(clipText(c.in, c.max), c.want) << c.in << " " << c.max;
}

// Texts of any length from the agent: no label asks for more width than a
// screen has, one-line labels cut with an ellipsis and keep the text they
// cut in the tooltip.
TEST_F(ToolkitBuilder, NoLabelAsksForMoreThanTheScreen) {
  // Upper bound in pixels for both the minimum and the natural width.
  constexpr int kScreen = 4096;
  // Long enough to be far wider than any screen; longer ones only make text
  // layout slow in the sanitizer builds.
  std::string words;
  while (words.size() < 3000) words += "word ";
  // A short text, two unbroken runs that offer no space to wrap at, and one that can wrap between
  // words. The longest run is 1 << 20, or 1048576, bytes.
  const std::string texts[] = {"docs", std::string(2000, 'n'), std::string(1 << 20, 'm'), words};
  const struct {
    const char* name;
    // Says which contract the builder is held to. True adds the checks for no wrapping, ellipsis,
    // cut text and tooltip, and also lets the megabyte text through.
    bool oneLine;
    std::function<GtkWidget*(const std::string&)> make;
  } builders[] = {
      {"label", false, [](const std::string& t) { return label(t); }},
      {"h1", false, [](const std::string& t) { return h1(t); }},
      {"mono", false, [](const std::string& t) { return mono(t); }},
      {"kv", false, [](const std::string& t) { return kv("Name", t); }},
      {"row", false,
       [](const std::string& t) {
         GtkWidget* g = group("Volumes");
         adw_preferences_group_add(ADW_PREFERENCES_GROUP(g), row(t, t));
         return g;
       }},
      {"page", false, [](const std::string& t) { return newPage(t, t).view; }},
      {"oneLine", true, [](const std::string& t) { return oneLine(label(t)); }},
      {"oneLine markup", true, [](const std::string& t) { return oneLine(markup("<b>" + esc(t) + "</b>")); }},
      {"pill", true, [](const std::string& t) { return pill(t); }},
      {"set later", true,
       [](const std::string& t) {
         GtkWidget* l = oneLine(label("short"));
         // The text changes after oneLine has returned, so the cut and the tooltip have to follow
         // later changes of the label, not just its first text.
         gtk_label_set_text(GTK_LABEL(l), t.c_str());
         return l;
       }},
      {"set after a long one", true,
       [](const std::string& t) {
         // Eighty characters are enough to give the label a tooltip before the text is replaced.
         // Setting "docs" afterwards must remove it, and a longer text must replace it.
         GtkWidget* l = oneLine(label(std::string(80, 'x')));
         gtk_label_set_text(GTK_LABEL(l), t.c_str());
         return l;
       }},
  };
  for (const auto& b : builders) {
    for (const std::string& t : texts) {
      // Wrapping a megabyte takes text layout minutes; one-line labels cut it first.
      if (!b.oneLine && t.size() > 100000) continue;
      const std::string what = std::string(b.name) + " of " + std::to_string(t.size()) + " bytes";
      GtkWidget* w = b.make(t);
      show(w);
      int min = 0, nat = 0;
      // The -1 asks for the width without assuming a height. The minimum is what the label forces
      // on the window, the natural width what it would like to have.
      gtk_widget_measure(w, GTK_ORIENTATION_HORIZONTAL, -1, &min, &nat, nullptr, nullptr);
      EXPECT_LE(min, kScreen) << what;
      EXPECT_LE(nat, kScreen) << what;
      if (!b.oneLine) continue;
      GtkLabel* l = GTK_LABEL(w);
      EXPECT_FALSE(gtk_label_get_wrap(l)) << what;
      EXPECT_EQ(gtk_label_get_ellipsize(l), PANGO_ELLIPSIZE_END) << what;
      const std::string shownNow = gtk_label_get_text(l);
      // The label itself holds the cut text. A run of 2000 letters is stored as its first 1000 and
      // an ellipsis, while "docs" is unchanged. For the markup builder the text is read without
      // its tags.
      EXPECT_EQ(shownNow, clipText(t, 1000)) << what;
      const char* tip = gtk_widget_get_tooltip_text(w);
      // The inputs are either 4 bytes long or at least 2000, so they fall clearly on either side
      // of this length.
      if (t.size() > 40) {
        // The tooltip repeats the text as cut to 1000 bytes, not the full input.
        EXPECT_EQ(tip ? std::string(tip) : "", shownNow) << what;
      } else {
        EXPECT_EQ(tip, nullptr) << what;
      }
    }
  }
}

TEST_F(ToolkitBuilder, LongRowTitlesAreCutAndKeptWholeInTheTooltip) {
  const std::string name(5000, 'n');
  GtkWidget* g = group("Volumes");
  GtkWidget* longRow = row(name, "10 GiB");
  GtkWidget* shortRow = row("docs", "10 GiB");
  adw_preferences_group_add(ADW_PREFERENCES_GROUP(g), longRow);
  adw_preferences_group_add(ADW_PREFERENCES_GROUP(g), shortRow);
  show(g);
  // A row title has a tighter limit than a label: 200 bytes and an ellipsis.
  EXPECT_EQ(rowTitle(longRow), clipText(name, 200));
  const char* tip = gtk_widget_get_tooltip_text(longRow);
  // The tooltip joins title and subtitle with a line break and is then cut to 1000 bytes. With a
  // title of 5000 letters the cut falls inside it, so the subtitle does not appear.
  EXPECT_EQ(tip ? std::string(tip) : "", clipText(name + "\n10 GiB", 1000));
  EXPECT_EQ(rowTitle(shortRow), "docs");
  EXPECT_EQ(gtk_widget_get_tooltip_text(shortRow), nullptr);
}

// ---- Pages ---------------------------------------------------------------

class ToolkitPage : public GuiTest {};

TEST_F(ToolkitPage, ShowErrorShowsAndHidesTheBanner) {
  const Page p = newPage("Volumes", "");
  show(p);
  EXPECT_FALSE(adw_banner_get_revealed(p.banner));
  p.showError("agent said <no> & left");
  EXPECT_TRUE(adw_banner_get_revealed(p.banner));
  pump();
  // Looks for the text as displayed, so the angle brackets and the ampersand must come through
  // literally.
  EXPECT_NE(findByText(GTK_WIDGET(p.banner), "agent said <no> & left"), nullptr);
  p.showError(std::nullopt);
  EXPECT_FALSE(adw_banner_get_revealed(p.banner));
  p.showError("second");
  EXPECT_TRUE(adw_banner_get_revealed(p.banner));
  // This message has no markup characters, so the raw title property can be compared whether or
  // not showError escapes it.
  EXPECT_STREQ(adw_banner_get_title(p.banner), "second");
}

TEST_F(ToolkitPage, ClearEmptiesTheBodyAndAddAppendsInOrder) {
  const Page p = newPage("Account", "plan");
  p.add(label("one"));
  p.add(label("two"));
  show(p);
  EXPECT_EQ(labelTexts(GTK_WIDGET(p.body)), (std::vector<std::string>{"one", "two"}));
  p.clear();
  // clear empties only the body. The header lies outside it and has to survive, as the next check
  // shows.
  EXPECT_EQ(gtk_widget_get_first_child(GTK_WIDGET(p.body)), nullptr);
  EXPECT_NE(findByText(p, "Account"), nullptr) << "the header stays";
  p.add(label("three"));
  EXPECT_EQ(labelTexts(GTK_WIDGET(p.body)), std::vector<std::string>{"three"});
}

TEST_F(ToolkitPage, BusyRunsTheHeaderSpinner) {
  const Page p = newPage("Volumes", "");
  show(p);
  EXPECT_FALSE(gtk_spinner_get_spinning(p.spinner));
  p.busy(true);
  EXPECT_TRUE(gtk_spinner_get_spinning(p.spinner));
  p.busy(false);
  EXPECT_FALSE(gtk_spinner_get_spinning(p.spinner));
}

// ---- Lifetimes -------------------------------------------------------------

class ToolkitLifetime : public GuiTest {};

// Counts its living instances in an int owned by the test, so a test can see when the last shared
// pointer to one has gone.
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
  // The handler gets the state as an argument on each click instead of keeping a strong pointer to
  // it, so being connected does not extend the state's life.
  connect(b, "clicked", weakly(state, [&clicks](const std::shared_ptr<Counted>&) { ++clicks; }));
  p.add(b);
  // Moving state in leaves the test without a strong pointer. The view is then the only owner, and
  // the state must die with it.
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
  // The test's only reference to kept is dropped inside done. The pointer can still be examined on
  // the next line only because async holds a reference of its own until done returns.
  async(kept, [&] { gate.wait(); ++worked; return 1; }, [&](int) {
    // The owner is held while done runs, even if done lets go of it.
    g_object_unref(kept);
    keptDone = G_IS_OBJECT(kept);
  });
  async(gone, [&] { gate.wait(); ++worked; return 2; }, [&](int) { goneDone = true; });
  g_object_unref(gone);  // the owner goes while its work is under way
  // Opened only after gone has been released, so neither work can finish while that owner still
  // lives.
  gate.release();
  ASSERT_TRUE(pumpUntil([&] { return keptDone; }));
  // Time for a wrong answer to the gone owner to arrive. The works may finish in either order, so
  // keptDone alone proves nothing about the other one.
  pumpFor(100ms);
  EXPECT_FALSE(goneDone) << "a gone owner gets no answer";
  // Both works ran to the end; only the answer is withheld.
  EXPECT_EQ(worked.load(), 2);

  // An owner gone before its work starts: the work still runs (it may be
  // what the user asked for), and nobody is answered.
  GtkWidget* later = label("later");
  g_object_ref_sink(later);
  Owner o(later);
  g_object_unref(later);
  // An Owner does not keep its widget alive: the unref above was the last one even though o
  // exists.
  EXPECT_FALSE(o.alive());
  std::atomic<bool> ran{false};
  bool answered = false;
  async(o, [&] { ran = true; }, [&] { answered = true; });
  // ran is atomic because a worker sets it. A plain bool would do for answered, since done runs on
  // the main thread.
  ASSERT_TRUE(pumpUntil([&] { return ran.load(); }));
  pumpFor(100ms);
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
    // i is copied so that each work keeps its own index; the shared counters are captured by
    // reference.
    works.emplace_back([&, i] {
      const int now = ++running;
      // Raises most to now without a lock. A failed exchange reloads m, and the comparison runs
      // again: with now 5 and most 3 it writes 5, but if another thread has stored 7 meanwhile the
      // loop ends.
      for (int m = most.load(); now > m && !most.compare_exchange_weak(m, now);) {
      }
      std::this_thread::sleep_for(2ms);
      --running;
      std::lock_guard l(mu);
      threads.insert(std::this_thread::get_id());
      // The square identifies the work, so the check below also proves that results come back in
      // the order of works, whatever order they finished in.
      return i * i;
    });
  }
  std::vector<int> got;
  asyncEach(Owner(win), std::move(works), [&](std::vector<int> r) { got = std::move(r); });
  // got is filled in one step by the single done callback, so not being empty means the whole
  // round is in.
  ASSERT_TRUE(pumpUntil([&] { return !got.empty(); }));
  ASSERT_EQ(got.size(), static_cast<size_t>(kWorks));
  for (int i = 0; i < kWorks; ++i) EXPECT_EQ(got[static_cast<size_t>(i)], i * i);
  EXPECT_LE(most.load(), 16);
  // Without this lower bound, a pool that ran the works one after another would pass too.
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
    // The callback asks to go on each time, so only the end of its owner can stop the timer.
    return true;
  });
  after(Owner(w), 50ms, [&] { fired = true; });
  ASSERT_TRUE(pumpUntil([&] { return ticks >= 1; }, 5s));
  g_object_unref(w);
  // The loop does not run between the unref and this line, so no tick can slip in between.
  const int before = ticks;
  pumpFor(2500ms);
  EXPECT_EQ(ticks, before) << "a poll stops once its owner is gone";
  EXPECT_TRUE(fired) << "after ran while the owner lived";
  GtkWidget* x = label("short-lived");
  g_object_ref_sink(x);
  bool late = false;
  after(Owner(x), 50ms, [&] { late = true; });
  // The owner goes before the loop has run again, so the timer cannot have fired yet and must be
  // dropped.
  g_object_unref(x);
  pumpFor(200ms);
  EXPECT_FALSE(late);
}

// ---- Dialogs -------------------------------------------------------------

class ToolkitDialog : public GuiTest {
 protected:
  // Runs the loop first so the dialog has a chance to appear. A helper that returns a value cannot
  // use ASSERT, so callers check for null themselves before going on.
  AdwAlertDialog* shownDialog() {
    pump();
    AdwAlertDialog* d = currentDialog();
    EXPECT_NE(d, nullptr);
    return d;
  }
  // GtkEditable is an interface, so this finds an entry as well as a spin button.
  GtkWidget* entry(AdwAlertDialog* d) { return findByType(GTK_WIDGET(d), GTK_TYPE_EDITABLE); }
  bool goEnabled(AdwAlertDialog* d) { return adw_alert_dialog_get_response_enabled(d, "go"); }
  // Closing takes some turns of the loop. False means a dialog was still there when the wait ran
  // out.
  bool closesAfter() {
    return pumpUntil([] { return alertDialogs().empty(); });
  }
};

TEST_F(ToolkitDialog, ConfirmRunsOnlyOnGo) {
  struct Case {
    const char* answer;  // null: Escape
    bool runs;
  } cases[] = {{"go", true}, {"cancel", false}, {nullptr, false}};
  for (auto c : cases) {
    int ran = 0;
    confirm(win, "Delete data?", "Gone for good.", "Delete", true, [&] { ++ran; });
    AdwAlertDialog* d = shownDialog();
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(adw_alert_dialog_get_close_response(d), "cancel");
    // Enter takes the default response, so on a dialog that destroys something both Enter and
    // Escape lead to cancel.
    EXPECT_STREQ(adw_alert_dialog_get_default_response(d), "cancel");
    EXPECT_EQ(adw_alert_dialog_get_response_appearance(d, "go"), ADW_RESPONSE_DESTRUCTIVE);
    if (c.answer) {
      EXPECT_TRUE(respond(d, c.answer));
    } else {
      closeDialog(d);
    }
    EXPECT_TRUE(closesAfter());
    // Read only after the dialog has gone, so a function that ran twice or ran on cancel would be
    // counted.
    EXPECT_EQ(ran, c.runs ? 1 : 0) << (c.answer ? c.answer : "escape");
  }
  confirm(win, "Resync?", "", "Resync", false, nullptr);
  AdwAlertDialog* d = shownDialog();
  EXPECT_EQ(adw_alert_dialog_get_response_appearance(d, "go"), ADW_RESPONSE_SUGGESTED);
  EXPECT_TRUE(respond(d, "go"));  // no function: closes, runs nothing
  EXPECT_TRUE(closesAfter());
}

// The word must match exactly, in case and in surrounding spaces. The last case goes back from the
// full word to a shorter one, which shows that go is disabled again and not only enabled once.
TEST_F(ToolkitDialog, TypedConfirmEnablesGoOnlyForTheExactWord) {
  int ran = 0;
  typedConfirm(win, "Destroy data now?", "There is no undo.", "DESTROY", "Destroy", [&] { ++ran; });
  AdwAlertDialog* d = shownDialog();
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(adw_alert_dialog_get_body(d), "There is no undo.\n\nType DESTROY to continue.");
  GtkWidget* e = entry(d);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(gtk_entry_get_placeholder_text(GTK_ENTRY(e)), "DESTROY");
  EXPECT_FALSE(goEnabled(d));
  struct Case {
    const char* typed;
    bool enabled;
  } cases[] = {{"destroy", false}, {"DESTROY ", false}, {" DESTROY", false}, {"DESTROY", true},
               {"DESTRO", false}};
  for (auto c : cases) {
    typeInto(e, c.typed);
    EXPECT_EQ(goEnabled(d), c.enabled) << '"' << c.typed << '"';
  }
  EXPECT_FALSE(respond(d, "go"));  // still disabled after "DESTRO"
  typeInto(e, "DESTROY");
  EXPECT_TRUE(respond(d, "go"));
  EXPECT_TRUE(closesAfter());
  EXPECT_EQ(ran, 1);
}

// With an empty name, an empty entry would equal it, so plain comparison would enable go. The ""
// case checks that this does not happen.
TEST_F(ToolkitDialog, NameConfirmWithAnEmptyNameNeverEnablesGo) {
  int ran = 0;
  nameConfirm(win, "Collapse history", "Type the word.", "", "Collapse history",
              [&](const std::string&) { ++ran; });
  AdwAlertDialog* d = shownDialog();
  ASSERT_NE(d, nullptr);
  GtkWidget* e = entry(d);
  for (const char* t : {"x", "", " "}) {
    typeInto(e, t);
    EXPECT_FALSE(goEnabled(d)) << '"' << t << '"';
  }
  closeDialog(d);
  EXPECT_TRUE(closesAfter());
  EXPECT_EQ(ran, 0);

  std::string got;
  nameConfirm(win, "Delete vol1?", "", "vol1", "Delete", [&](const std::string& t) { got = t; });
  d = shownDialog();
  e = entry(d);
  typeInto(e, "vol");
  EXPECT_FALSE(goEnabled(d));
  typeInto(e, "vol1");
  EXPECT_TRUE(goEnabled(d));
  EXPECT_TRUE(respond(d, "go"));
  EXPECT_TRUE(closesAfter());
  // The callback receives the text that was typed.
  EXPECT_EQ(got, "vol1");
}

TEST_F(ToolkitDialog, NumberConfirmGivesTheWholeNumberWithinBounds) {
  std::vector<int64_t> got;
  auto open = [&](int64_t initial) {
    numberConfirm(win, "Promote hub?", "Lag.", "Accept a lag of (s)", initial, true, "Promote",
                  [&](int64_t n) { got.push_back(n); });
    return shownDialog();
  };
  AdwAlertDialog* d = open(90);
  ASSERT_NE(d, nullptr);
  EXPECT_NE(findByText(GTK_WIDGET(d), "Accept a lag of (s)"), nullptr);
  EXPECT_TRUE(respond(d, "go"));
  EXPECT_TRUE(closesAfter());
  EXPECT_THAT(got, ElementsAre(90));

  struct Case {
    int64_t initial;
    const char* typed;  // null: leave as it is
    // The result is held between 0 and 10'000'000: an initial -5 gives 0, 20'000'000 gives the
    // upper bound, and a typed -7 gives 0.
    int64_t result;
  } cases[] = {{-5, nullptr, 0}, {20'000'000, nullptr, 10'000'000}, {90, "150", 150}, {90, "-7", 0}};
  for (auto c : cases) {
    got.clear();
    d = open(c.initial);
    auto* spin = GTK_SPIN_BUTTON(findByType(GTK_WIDGET(d), GTK_TYPE_SPIN_BUTTON));
    ASSERT_NE(spin, nullptr);
    // Setting the text does not yet change the spin button's value. The dialog has to commit it on
    // go; otherwise typing 150 over 90 would still give 90.
    if (c.typed) gtk_editable_set_text(GTK_EDITABLE(spin), c.typed);  // typed, not yet committed
    EXPECT_TRUE(respond(d, "go"));
    EXPECT_TRUE(closesAfter());
    EXPECT_THAT(got, ElementsAre(c.result)) << c.initial << " " << (c.typed ? c.typed : "");
  }
}

TEST_F(ToolkitDialog, PromptTextTrimsAndRunsNothingForBlankText) {
  struct Case {
    const char* typed;  // null: keep the initial text
    const char* answer;  // null: Escape
    // An empty list means the function was not called at all, which is different from a call with
    // an empty string.
    std::vector<std::string> got;
  } cases[] = {
      {nullptr, "go", {"data-1011-0930"}},
      {"  new name\t", "go", {"new name"}},
      {"   ", "go", {}},
      {"", "go", {}},
      {"x", "cancel", {}},
      {"x", nullptr, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    promptText(win, "New volume?", "A copy.", "Name", "data-1011-0930", "Prepare",
               [&](const std::string& t) { got.push_back(t); });
    AdwAlertDialog* d = shownDialog();
    ASSERT_NE(d, nullptr);
    // Nothing is destroyed here, so Enter accepts, unlike in the confirm dialogs.
    EXPECT_STREQ(adw_alert_dialog_get_default_response(d), "go");
    GtkWidget* e = entry(d);
    EXPECT_EQ(shownText(e), "data-1011-0930");
    if (c.typed) typeInto(e, c.typed);
    if (c.answer) {
      EXPECT_TRUE(respond(d, c.answer));
    } else {
      closeDialog(d);
    }
    EXPECT_TRUE(closesAfter());
    EXPECT_EQ(got, c.got) << (c.typed ? c.typed : "(initial)") << " / " << (c.answer ? c.answer : "escape");
  }
}

// Each copy closes the dialog and opens a fresh one with the same key, so the key stays reachable
// until the user answers "done".
TEST_F(ToolkitDialog, ShowKeyCopiesEachTimeUntilSaved) {
  app.showKey("token backup", "lmv_secret_123");
  AdwAlertDialog* first = shownDialog();
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(adw_alert_dialog_get_heading(first), "Your token backup");
  EXPECT_STREQ(adw_alert_dialog_get_body(first),
               "This is the only time it is shown. Store it in your password manager now.");
  GtkWidget* v = findByText(GTK_WIDGET(first), "lmv_secret_123");
  ASSERT_NE(v, nullptr);
  EXPECT_TRUE(gtk_label_get_selectable(GTK_LABEL(v)));

  AdwAlertDialog* d = first;
  for (int i = 0; i < 2; ++i) {
    // Overwrites the clipboard before each round, so the second round cannot pass on what the
    // first one copied.
    gdk_clipboard_set_text(gtk_widget_get_clipboard(GTK_WIDGET(win)), "something else");
    Watch old(d);
    EXPECT_TRUE(respond(d, "copy"));
    // Waits for the answered dialog to be finalized. From here its pointer is dead, so d has to be
    // fetched again below.
    ASSERT_TRUE(pumpUntil([&] { return !old.alive(); })) << "copy " << i;
    EXPECT_EQ(clipboardText(GTK_WIDGET(win)), "lmv_secret_123");
    ASSERT_EQ(alertDialogs().size(), 1u);
    d = currentDialog();
    EXPECT_STREQ(adw_alert_dialog_get_heading(d), "Your token backup");
    EXPECT_NE(findByText(GTK_WIDGET(d), "lmv_secret_123"), nullptr);
  }
  EXPECT_TRUE(respond(d, "done"));
  EXPECT_TRUE(closesAfter());
  // Time for a dialog that wrongly reopens after "done" to appear.
  pumpFor(100ms);
  EXPECT_TRUE(alertDialogs().empty());
}

// ---- Help notes ----------------------------------------------------------

class ToolkitHelp : public GuiTest {};

TEST_F(ToolkitHelp, NotesFollowHelpAndClearedOnesAreDropped) {
  const Page kept = newPage("Kept", "");
  const Page cleared = newPage("Cleared", "");
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_box_append(GTK_BOX(box), kept);
  gtk_box_append(GTK_BOX(box), cleared);
  GtkWidget* a = app.note("what this does");
  EXPECT_FALSE(gtk_widget_get_visible(a));  // help starts off
  kept.add(a);
  GtkWidget* inCard = app.note("inside a card");
  Card card = newPaddedCard();
  // The note sits inside a card instead of directly in the page body, so clearing has to release
  // the whole subtree for it to go.
  card.append(inCard);
  cleared.add(card);
  show(box);
  ASSERT_EQ(app.notes.size(), 2u);
  EXPECT_TRUE(gtk_widget_has_css_class(a, "muted"));

  // The first argument is the new state, the second whether to send it to the agent. Existing
  // notes follow at once.
  app.setHelp(true, false);
  EXPECT_TRUE(gtk_widget_get_visible(a));
  EXPECT_TRUE(gtk_widget_get_visible(inCard));
  cleared.clear();
  pump();
  app.setHelp(false, false);
  // setHelp drops entries whose widget has gone, so only the note on the page that was not cleared
  // is left.
  ASSERT_EQ(app.notes.size(), 1u);
  EXPECT_EQ(app.notes[0].get(), a);
  EXPECT_FALSE(gtk_widget_get_visible(a));
  EXPECT_FALSE(gtk_widget_get_visible(app.note("made in help mode off")));
  app.setHelp(true, false);
  EXPECT_TRUE(gtk_widget_get_visible(app.note("made in help mode on")));
}

// The header's "?" toggle, wired as the shell wires it: it saves only a
// change the user made.
GtkWidget* helpToggle(App& app) {
  GtkWidget* t = gtk_toggle_button_new_with_label("?");
  app.helpBtn = GTK_TOGGLE_BUTTON(t);
  connect(t, "toggled", [&app](GtkToggleButton* b) {
    bool on = gtk_toggle_button_get_active(b);
    // When setHelp moves the toggle itself, app.help already has the new value, so the two are
    // equal and nothing is sent. This relies on setHelp updating help before the toggle. A click
    // by the user makes them differ.
    if (on != app.help) app.setHelp(on, true);
  });
  return t;
}

TEST_F(ToolkitHelp, OnlyPersistingTellsTheAgentOnce) {
  agent::TestAgent agent;
  // Answers any call with an empty object, so what matters is only which requests arrive.
  agent.serve([](const std::string&, const nlohmann::json&) {
    return agent::TestAgent::Answer{nlohmann::json::object(), std::nullopt, false};
  });
  connectTo(agent);
  GtkWidget* toggle = helpToggle(app);
  show(toggle);

  // A state load: the toggle follows, and its handler saves nothing.
  app.setHelp(true, false);
  EXPECT_TRUE(app.help);
  EXPECT_TRUE(gtk_toggle_button_get_active(app.helpBtn));
  // The call would go out in the background, so its absence means something only after the loop
  // has run for a while.
  pumpFor(300ms);
  EXPECT_TRUE(agent.requests().empty());

  // The user turns it off: exactly one call with the new state.
  gtk_toggle_button_set_active(app.helpBtn, FALSE);
  ASSERT_TRUE(pumpUntil([&] { return !agent.requests().empty(); }));
  pumpFor(300ms);
  auto reqs = agent.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["method"], "ui.settings");
  EXPECT_EQ(reqs[0]["params"], nlohmann::json({{"help", false}}));
  EXPECT_FALSE(app.help);

  app.setHelp(true, true);  // persisting directly, toggle already moving along
  ASSERT_TRUE(pumpUntil([&] { return agent.requests().size() == 2; }));
  pumpFor(300ms);
  reqs = agent.requests();
  // Still two after the wait: the toggle moved as well, and its handler must not send the same
  // change again.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1]["params"], nlohmann::json({{"help", true}}));
  EXPECT_TRUE(gtk_toggle_button_get_active(app.helpBtn));
}

TEST_F(ToolkitHelp, SavingNeverHoldsUpTheMainLoop) {
  agent::TestAgent agent;
  agent.serve([](const std::string&, const nlohmann::json&) { return agent::TestAgent::noAnswer(); });
  connectTo(agent);
  GtkWidget* n = app.note("hint");
  show(n);
  auto start = std::chrono::steady_clock::now();
  app.setHelp(true, true);  // the agent never answers; the call waits out its 10 s elsewhere
  // The one-second bound is far below the time the unanswered call takes, so it would fail if
  // setHelp waited for the reply.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_TRUE(gtk_widget_get_visible(n));
  // The call was really sent; the quick return does not come from skipping it.
  ASSERT_TRUE(pumpUntil([&] { return agent.requests().size() == 1; }));
}

// ---- Desktop -------------------------------------------------------------

// Zombie children of this process, from /proc.
int zombieChildren() {
  int n = 0;
  DIR* dir = opendir("/proc");
  // The -1 differs from any real count, so a wait for zero zombies fails instead of passing when
  // /proc cannot be read.
  if (!dir) return -1;
  while (dirent* e = readdir(dir)) {
    std::ifstream f(std::string("/proc/") + e->d_name + "/stat");
    std::string line;
    // Entries without a readable stat file are skipped: those that are not processes, and
    // processes that ended since the directory was read.
    if (!std::getline(f, line)) continue;
    // The command name stands in parentheses and may itself hold spaces or a closing one, so the
    // last one marks its end. In "12 (a) b) Z 7", skipping it and the space leaves "Z 7", the
    // state and the parent's id.
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    int ppid = 0;
    rest >> state >> ppid;
    if (ppid == getpid() && state == 'Z') ++n;
  }
  closedir(dir);
  return n;
}

class ToolkitOpen : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/lumvane-open-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    log = dir + "/calls";
    // Records each call's arguments, one per line, and its argument count.
    std::ofstream s(dir + "/xdg-open");
    // The argument count comes first, then the arguments joined by spaces. One path "/mnt/a b"
    // gives "1|/mnt/a b", while the same path split in two would give "2|/mnt/a b".
    s << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$*\" >> '" << log << "'\n";
    s.close();
    chmod((dir + "/xdg-open").c_str(), 0755);
    const char* path = g_getenv("PATH");
    // Going in front makes the script win over an installed xdg-open, and keeping the rest leaves
    // other programs reachable.
    pathEnv.emplace("PATH", (dir + ":" + (path ? path : "")).c_str());
  }
  void TearDown() override {
    // PATH is restored before the directory it points to goes. The two files must be removed
    // first, since rmdir takes only an empty directory.
    pathEnv.reset();
    std::remove(log.c_str());
    std::remove((dir + "/xdg-open").c_str());
    rmdir(dir.c_str());
    GuiTest::TearDown();
  }
  // Reads the log afresh on each call because the script writes it from another process. Before
  // the first call there is no file, and the result is empty.
  std::vector<std::string> calls() {
    std::ifstream f(log);
    std::vector<std::string> out;
    for (std::string l; std::getline(f, l);) out.push_back(l);
    return out;
  }
  std::string dir, log;
  std::optional<testutil::ScopedEnv> pathEnv;
};

TEST_F(ToolkitOpen, HandsOnePathToXdgOpenAndReapsIt) {
  // Each of these must return false and start nothing: a relative path, schemes that are not
  // accepted, something that reads as an option, and an empty string. The log must then hold only
  // the two accepted calls.
  for (const char* refused : {"relative/dir", "smb://nas/share", "-h", "javascript:alert(1)", ""})
    EXPECT_FALSE(openInFiles(refused)) << refused;
  EXPECT_TRUE(openInFiles("/mnt/zorva/my vol; touch x"));
  EXPECT_TRUE(openInFiles("https://example.org/dl?a=1&b=2"));
  ASSERT_TRUE(pumpUntil([&] { return calls().size() == 2; }));
  // A child that has ended stays a zombie until its parent waits for it, so reaching zero shows
  // that openInFiles collects its children.
  EXPECT_TRUE(pumpUntil([] { return zombieChildren() == 0; }));
  auto got = calls();
  // The two programs run independently and may log in either order.
  std::sort(got.begin(), got.end());
  EXPECT_THAT(got, ElementsAre("1|/mnt/zorva/my vol; touch x", "1|https://example.org/dl?a=1&b=2"));
}

TEST_F(ToolkitOpen, AMissingProgramIsIgnored) {
  // Replaces the whole search path, so neither the script nor an installed xdg-open can be found.
  // The failure to start is reported as false.
  pathEnv->set("/nonexistent");
  EXPECT_FALSE(openInFiles("/home"));
}

}  // namespace
}  // namespace gui
