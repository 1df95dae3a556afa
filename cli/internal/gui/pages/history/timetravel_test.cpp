/*
 * Builds the time-travel pages, works them as a user would, and checks both the text drawn and the
 * requests that reach a scripted test agent. A test sets the agent's answers first, builds the
 * page, then finds widgets by text, class or type; they are mostly looked up again after a change,
 * because a redraw can replace them. Time zone, clock and poll pause are fixed by the fixture, so
 * that the expected texts and timestamps are constants. Reloads are counted by the calls of
 * volumes.snapshots.list, and a test waits for the right count before it touches rows that the
 * reload draws again.
 */
#include "gui/pages/history/timetravel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <format>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gui/app/app.h"
#include "gui/core/format.h"
#include "gui/testing/apptest.h"
#include "testutil/scopedenv.h"

namespace gui {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// 64 bits wide, so that 10 * kGi in vol() does not overflow a 32-bit int: 10 * 1073741824 is
// 10737418240.
constexpr int64_t kGi = int64_t{1} << 30;
constexpr const char* kBadTime = "the time must look like 2026-10-11 09:30:00";
// The pause between two asks while the agent is still listing, shortened.
constexpr auto kPause = std::chrono::milliseconds(20);

// The text must be one that parseTime accepts, because the result is dereferenced without a check.
Instant at(const char* text) { return parseTime(text)->at; }

// The presentation type and the size are what the section's row prints: "smb" becomes SMB and 10 *
// kGi becomes 10 GiB.
json vol(int64_t id, const std::string& name) {
  return {{"id", id}, {"name", name}, {"presentation_type", "smb"}, {"size_bytes", 10 * kGi}};
}

// Fields in extra are merged last and win over timestamp and kind. An empty kind, the default, is
// still counted by the page as a point kept by the policy.
json point(const std::string& ts, const std::string& kind = "", json extra = json::object()) {
  json p = {{"timestamp", ts}, {"kind", kind}};
  p.update(extra);
  return p;
}

// Two hours east of UTC without zone files, and "now" frozen at 12:00:00.750
// UTC on Sunday 11 October 2026 (14:00 local): the fraction shows whether a
// sent second drops it.
class TimeTravelTest : public AppTest {
 protected:
  // Zone, clock and pause must be in place before a test builds its page: the page takes its first
  // chosen moment from "now", one hour back, and writes it in local time.
  void SetUp() override {
    AppTest::SetUp();
    // A POSIX zone string counts hours west of UTC, so the minus sign means east: 12:00 UTC reads
    // 14:00.
    tz_.emplace("XST-2");
    setNowForTesting([] { return at("2026-10-11T12:00:00.750Z"); });
    setTimeTravelPollPause(kPause);
    app.st.vols = json::array({vol(7, "docs")});
    // An answer without "listing" ends the wait at once, so a test that does not care about
    // polling sees one ask per reload.
    answer("restore_points.list", {{"recovery_points", json::array()}});
  }
  // The pause and the clock are set through free functions and outlive the fixture, so they are
  // put back here, or the next test in the process would inherit them. 10 s is the page's normal
  // pause.
  void TearDown() override {
    AppTest::TearDown();
    setTimeTravelPollPause(10s);
    setNowForTesting({});
    tz_.reset();
  }
  // Optional, so that the zone change starts in SetUp and ends in TearDown instead of spanning the
  // fixture's whole life.
  std::optional<testutil::ScopedTz> tz_;

  // Builds the page and waits for its first reload to be drawn.
  GtkWidget* open() {
    // The agent's call log runs through the whole test, so a second open() in the same test has to
    // count on from the calls already made; waiting for a fixed 1 would return before the new page
    // had loaded.
    const size_t reloads = calls("volumes.snapshots.list").size();
    build();
    reloaded(reloads + 1);
    return page;
  }
  // Returns without waiting for any answer, which lets a test look at the page before its first
  // reload ends.
  GtkWidget* build() {
    page = timeTravelFor(app, vol(7, "docs"));
    app.setContent(page);
    return page;
  }
  // The page out of any window, held by the caller, for checks that need no
  // frame: a page on show is laid out again at every frame, seconds each
  // in a sanitizer build for the long pages here.
  Ref<GtkWidget> buildAside() {
    // The page pointer is good only as long as the returned reference lives, since no window holds
    // the widget. A caller must keep the result in a variable, even if it never reads it.
    page = timeTravelFor(app, vol(7, "docs"));
    return Ref<GtkWidget>::ref(page);
  }
  // Waits until reload n has ended and the page is drawn from it.
  void reloaded(size_t n) {
    // The call is awaited before the spinner, because a spinner that has not started yet also
    // reads as "not spinning". n counts from the start of the test, over all its pages. A failed
    // ASSERT here leaves this helper, not the calling test.
    ASSERT_TRUE(waitCalls("volumes.snapshots.list", n));
    // The spinner is searched for again on every pass, so a redraw in between cannot leave the
    // check with a stale widget.
    ASSERT_TRUE(pumpUntil([&] { return !gtk_spinner_get_spinning(GTK_SPINNER(findByType(page, GTK_TYPE_SPINNER))); }));
    pump();
  }
  // Looked up at each use, because choosing a moment draws the page anew and a kept pointer might
  // no longer be the entry on show.
  GtkWidget* entry() { return findByClass(page, "field"); }
  // Setting the text alone stands for typing; the activate signal stands for the Enter key that
  // submits it.
  void typeTime(const std::string& text) {
    ASSERT_TRUE(typeInto(entry(), text));
    g_signal_emit_by_name(entry(), "activate");
    pump();
  }
  AdwBanner* banner() { return ADW_BANNER(findByType(page, ADW_TYPE_BANNER)); }
  // Gives null when no dialog turns up before pumpUntil gives up, so callers assert on the result
  // before they read it.
  AdwAlertDialog* dialog() {
    pumpUntil([] { return currentDialog() != nullptr; });
    return currentDialog();
  }
  // The dot labels drawn in one colour.
  size_t dots(const char* colour) {
    // gtk_label_get_label returns the label with its markup, where the colour is written; the
    // plain text of a dot would not tell one kind from another.
    return findAll(page, [&](GtkWidget* w) {
             return GTK_IS_LABEL(w) && std::string(gtk_label_get_label(GTK_LABEL(w))).find(colour) != std::string::npos;
           }).size();
  }
  // The texts of the row that holds the label showing text.
  std::vector<std::string> rowOf(std::string_view text) {
    // The first label with this text decides the row. Without one the result is empty, which is
    // why callers compare whole vectors, check the size first or index with at().
    GtkWidget* l = findByText(page, text);
    if (!l) return {};
    GtkWidget* row = gtk_widget_get_parent(l);
    // A label sits either directly in the horizontal row or in a vertical column of lines inside
    // it. A vertical parent is therefore not the row yet, and one more step up reaches the box
    // that also holds the dot and the buttons.
    if (gtk_orientable_get_orientation(GTK_ORIENTABLE(row)) == GTK_ORIENTATION_VERTICAL) row = gtk_widget_get_parent(row);
    return labelTexts(row);
  }
  // Climbs to the row as rowOf does, then searches only inside it, so that labels repeated on many
  // rows, such as "Open", resolve to the right one. Null means either no such row or no such
  // button in it.
  GtkWidget* buttonIn(std::string_view rowText, std::string_view label) {
    GtkWidget* l = findByText(page, rowText);
    if (!l) return nullptr;
    GtkWidget* row = gtk_widget_get_parent(l);
    if (gtk_orientable_get_orientation(GTK_ORIENTABLE(row)) == GTK_ORIENTATION_VERTICAL) row = gtk_widget_get_parent(row);
    return findButton(row, label);
  }
  // A plain function pointer, so the lambdas passed in cannot capture anything. Buttons that have
  // no text label are skipped.
  std::vector<GtkWidget*> buttons(bool (*want)(std::string_view label)) {
    return findAll(page, [want](GtkWidget* w) {
      const char* l = GTK_IS_BUTTON(w) ? gtk_button_get_label(GTK_BUTTON(w)) : nullptr;
      return l && want(l);
    });
  }

  // The page built last, not owned: the window or the reference from buildAside() keeps it alive.
  GtkWidget* page = nullptr;
};

// Uses build() rather than open(), since open() would already have waited for the answer whose
// absence is checked here. The same page is then followed through its first reload.
TEST_F(TimeTravelTest, AFreshPageShowsEmptyListsUntilTheFirstReloadEnds) {
  app.help = true;
  answer("restore_points.list", {{"recovery_points", json::array({point("2026-10-11T11:30:00Z")})}});
  build();
  // Nothing has come back yet: the first render is from the empty state.
  EXPECT_NE(findByText(page, "None."), nullptr);
  GtkWidget* empty = findByText(page, "They appear as the volume changes. A wider window is in the menu above.");
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(gtk_widget_get_visible(empty));
  EXPECT_NE(findByText(page, "Pinned snapshots (0)"), nullptr);
  EXPECT_NE(findByText(page, "Restore points · last 24 hours"), nullptr);
  EXPECT_NE(findByText(page, "Sun, Oct 11 · 13:00:00"), nullptr) << "an hour before now, in local time";
  EXPECT_EQ(gtk_editable_get_text(GTK_EDITABLE(entry())), std::string("2026-10-11 13:00:00"));
  EXPECT_NE(findByText(page, "docs as it was 1 h ago · 1-second precision"), nullptr);

  reloaded(1);
  EXPECT_EQ(findByText(page, "They appear as the volume changes. A wider window is in the menu above."), nullptr);
  EXPECT_NE(findByText(page, "1 kept by the policy"), nullptr);
  // The whole request is compared, so a field added to it or lost fails here. "24h" is the range
  // the page starts with, matching the heading above.
  EXPECT_EQ(calls("restore_points.list").at(0), (json{{"volume_id", 7}, {"cached", true}, {"since", "24h"}}));
  for (const char* m : {"volumes.views", "recoveries.list_for_volume", "volumes.snapshots.list"}) {
    EXPECT_EQ(calls(m).at(0), (json{{"volume_id", 7}})) << m;
  }
}

// The agent answers listing for the first `listing` asks of a range, then
// `after`; the page must stop asking once the wait is over.
TEST_F(TimeTravelTest, ListingIsPolledUntilPointsArriveAnErrorComesOrTheRangeChanges) {
  // Each case is one way for the wait to end. The wanted counts include the first ask: with
  // listing = 2, asks 1 and 2 say "listing" and ask 3 brings the points, so 3; with an error after
  // one listing answer, 2.
  struct Case {
    const char* what;
    int listing;
    json after;           // null: an agent error
    bool changeRange;     // choose "Last 7 days" after the first answer
    size_t want24h, want7d;
    const char* shown;
  };
  const json points = {{"recovery_points", json::array({point("2026-10-11T11:00:00Z")})}};
  const Case cases[] = {
      {"points arrive", 2, points, false, 3, 0, "1 kept by the policy"},
      {"an error", 1, nullptr, false, 2, 0, "store offline"},
      {"range changed", 1000, points, true, 1, 1, "1 kept by the policy"},
  };
  // Outside the loop: a late ask of a case's page must find them alive.
  std::mutex mu;
  // Asks per "since" value. The agent's handler writes it and the test reads it, both under mu.
  std::map<std::string, int> asked;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard lock(mu);
      asked.clear();
    }
    // The case is captured by value, so the handler keeps its own copy, while the counters are
    // shared by reference with the test body.
    on("restore_points.list", [&, c](const json& params) {
      const std::string since = params.value("since", "");
      // Slow enough for the poll armed for 24h to come due meanwhile.
      if (since == "7d") std::this_thread::sleep_for(100ms);
      // Locked after the sleep, so a slow 7d answer does not hold the lock while a stray 24h ask
      // wants to be counted.
      std::lock_guard lock(mu);
      // The increment stands on the left of && so that asks for 7d are counted too, though they
      // never get the "listing" answer.
      if (++asked[since] <= c.listing && since == "24h") {
        return agent::TestAgent::answer({{"listing", true}, {"note", "Counting 4,000 seconds…"}});
      }
      if (c.after.is_null()) return agent::TestAgent::fail(agent::RPCError{1, "store offline", 0, nullptr});
      return agent::TestAgent::answer(c.after);
    });
    build();
    if (c.changeRange) {
      // The note is drawn in the same turn that arms the poll for 24h.
      ASSERT_TRUE(pumpUntil([&] { return findByText(page, "Counting 4,000 seconds…") != nullptr; }));
      // Position 1 is "Last 7 days". The 24h handler would go on listing for 1000 asks, so a
      // second 24h ask would mean that the old poll had outlived the change.
      gtk_drop_down_set_selected(GTK_DROP_DOWN(findByType(page, GTK_TYPE_DROP_DOWN)), 1);
    }
    ASSERT_TRUE(pumpUntil([&] { return findByText(page, c.shown) != nullptr; }));
    // A poll armed before the wait ended ticks within one pause; what it
    // would ask, settle waits for.
    pumpFor(5 * kPause);
    // The counts are exact, so they are read only after outstanding work has ended; read sooner,
    // one ask too many could still be on its way.
    ASSERT_TRUE(settle());
    {
      std::lock_guard lock(mu);
      // operator[] creates a missing range with 0, which is the number wanted for a range that was
      // never asked for.
      EXPECT_EQ(asked["24h"], static_cast<int>(c.want24h));
      EXPECT_EQ(asked["7d"], static_cast<int>(c.want7d));
    }
    if (c.after.is_null()) {
      EXPECT_TRUE(gtk_widget_has_css_class(findByText(page, c.shown), "danger"));
    }
    // Takes the finished page off the window before the next case clears the counters, so that it
    // does not add asks to the new case.
    app.setContent(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    pump();
  }
}

// The limit counts the repeats, not the first ask: 1 + kTimeTravelPolls = 1 + 30 = 31 requests.
TEST_F(TimeTravelTest, AnEndlessListingIsAskedAgainThirtyTimesAtMost) {
  answer("restore_points.list", {{"listing", true}});
  // Thirty-one reloads with their renders.
  Ref<GtkWidget> held = buildAside();
  // The limit of 120 s is far above the 30 pauses of 20 ms, because each round also reloads and
  // draws the page.
  ASSERT_TRUE(pumpUntil([&] { return calls("restore_points.list").size() >= 31; }, std::chrono::seconds(120)))
      << calls("restore_points.list").size() << " asks";
  reloaded(31);
  // A 32nd poll would be armed by now and tick within one pause.
  pumpFor(5 * kPause);
  ASSERT_TRUE(settle());
  EXPECT_EQ(calls("restore_points.list").size(), 31u);
  // The answer carries no "note", so the page falls back to its own wording, drawn muted and not
  // as an error.
  GtkWidget* note = findByText(page, "Listing the restore points.");
  ASSERT_NE(note, nullptr);
  EXPECT_TRUE(gtk_widget_has_css_class(note, "muted"));
}

// Being "ready" is not enough: a hydration_pct of 42 withholds the button, while a missing or null
// one counts as fully copied and prints no percentage. Discard is offered in every state tried
// here.
TEST_F(TimeTravelTest, ARecoveryCanBecomeAVolumeOnlyWhenReadyAndFullyCopied) {
  struct Case {
    json rec;
    // The second text of the row: the moment in local time, the state, then the percentage if
    // there is one. 08:00 UTC gives 10:00:00.
    const char* line;
    bool makeIt;
  };
  const Case cases[] = {
      {{{"id", 5}, {"name", "r-a"}, {"rewind_to", "2026-10-11T08:00:00Z"}, {"state", "ready"}},
       "from Sun 11 Oct 2026, 10:00:00 · ready", true},
      {{{"id", 6}, {"name", "r-b"}, {"rewind_to", "2026-10-11T08:00:00Z"}, {"state", "ready"}, {"hydration_pct", 42}},
       "from Sun 11 Oct 2026, 10:00:00 · ready · 42% copied", false},
      {{{"id", 7}, {"name", "r-c"}, {"rewind_to", "2026-10-11T08:00:00Z"}, {"state", "ready"}, {"hydration_pct", nullptr}},
       "from Sun 11 Oct 2026, 10:00:00 · ready", true},
      {{{"id", 8}, {"name", "r-d"}, {"rewind_to", "2026-10-11T08:00:00Z"}, {"state", "copying"}},
       "from Sun 11 Oct 2026, 10:00:00 · copying", false},
  };
  json list = json::array();
  for (const Case& c : cases) list.push_back(c.rec);
  answer("recoveries.list_for_volume", {{"recoveries", list}});
  open();
  EXPECT_NE(findByText(page, "New volumes in the making"), nullptr);
  for (const Case& c : cases) {
    const std::string name = c.rec["name"];
    const auto texts = rowOf(name);
    // Asserted before texts[1] is read, because rowOf returns an empty vector for a missing row.
    ASSERT_GE(texts.size(), 2u) << name;
    EXPECT_EQ(texts[1], c.line) << name;
    EXPECT_EQ(buttonIn(name, "Make it a volume") != nullptr, c.makeIt) << name;
    // Also proves that the row was found, so a null "Make it a volume" above means the button is
    // absent and not the row.
    EXPECT_NE(buttonIn(name, "Discard"), nullptr) << name;
  }

  ASSERT_TRUE(click(buttonIn("r-a", "Make it a volume")));
  AdwAlertDialog* d = dialog();
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(adw_alert_dialog_get_heading(d), "Make r-a a volume?");
  EXPECT_STREQ(adw_alert_dialog_get_body(d), "It becomes an ordinary volume with its own history from now on.");
  GtkWidget* name = adw_alert_dialog_get_extra_child(d);
  EXPECT_EQ(gtk_editable_get_text(GTK_EDITABLE(name)), std::string("r-a"));
  // The blanks around the name must not reach the agent: " photos-old " is sent as "photos-old".
  ASSERT_TRUE(typeInto(name, " photos-old "));
  ASSERT_TRUE(respond(d, "go"));
  ASSERT_TRUE(waitCalls("recovery.promote", 1));
  EXPECT_EQ(calls("recovery.promote")[0], (json{{"recovery_id", 5}, {"new_name", "photos-old"}}));
  EXPECT_TRUE(toastShown(
      "photos-old is a volume now; click Mount on it under Volumes to start it on this computer."));
  EXPECT_TRUE(waitCalls("auth.status", 1)) << "the state is loaded again";
  // Promotion reloads the page. The reload has to end first, or the Discard button found next
  // could be replaced before it is clicked.
  reloaded(2);

  ASSERT_TRUE(click(buttonIn("r-b", "Discard")));
  d = dialog();
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(adw_alert_dialog_get_heading(d), "Discard r-b?");
  ASSERT_TRUE(respond(d, "go"));
  ASSERT_TRUE(waitCalls("recovery.delete", 1));
  EXPECT_EQ(calls("recovery.delete")[0], (json{{"recovery_id", 6}}));
  EXPECT_TRUE(toastShown("discarded"));
}

TEST_F(TimeTravelTest, ForgetAllCountsTheClosedViewsAndNeedsTwo) {
  // All views share one moment, so that nothing but their open flag can change the count.
  auto view = [](const char* name, bool open) {
    return json{{"name", name}, {"open", open}, {"point_in_time", "2026-10-11T08:00:00Z"}};
  };
  // With a and b closed and c open the button counts 2. With a single closed view there is no such
  // button.
  struct Case {
    json views;
    const char* button;  // null: none
  };
  const Case cases[] = {
      {json::array({view("a", false), view("b", false), view("c", true)}), "Forget all 2"},
      {json::array({view("a", false), view("b", true), view("c", true)}), nullptr},
  };
  for (const Case& c : cases) {
    answer("volumes.views", {{"views", c.views}});
    open();
    // The prefix keeps the "Forget" buttons of the single rows out of the result.
    const auto all = buttons([](std::string_view l) { return l.starts_with("Forget all"); });
    ASSERT_EQ(all.size(), c.button ? 1u : 0u);
    if (c.button) {
      EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(all[0])), c.button);
    }
  }
  // A page with two closed views, to forget them.
  answer("volumes.views", {{"views", cases[0].views}});
  open();
  // Taken after the page has loaded, so that the next call can only come from forgetting. Pages
  // opened earlier in this test are already in the number.
  const size_t reloads = calls("volumes.views").size();
  ASSERT_TRUE(click(findButton(page, "Forget all 2")));
  AdwAlertDialog* d = dialog();
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(adw_alert_dialog_get_heading(d), "Forget all 2 closed views?");
  EXPECT_STREQ(adw_alert_dialog_get_body(d), "Open views are kept. Nothing stored is touched.");
  ASSERT_TRUE(respond(d, "go"));
  ASSERT_TRUE(waitCalls("views.prune", 1));
  // No names are sent, just the volume: the agent picks the closed views itself.
  EXPECT_EQ(calls("views.prune")[0], (json{{"volume_id", 7}}));
  EXPECT_TRUE(toastShown("forgot 2 closed views"));
  EXPECT_TRUE(waitCalls("volumes.views", reloads + 1)) << "the page reloads";
  EXPECT_TRUE(calls("auth.status").empty()) << "forgetting changes no application state";
}

TEST_F(TimeTravelTest, ViewRowsOfferWhatTheViewsStateAllows) {
  // The mount is tied to its view by name: volume "docs", then "-view-", then view "m". That makes
  // the row of m show the folder and "Open folder", where o, open but not mounted, offers "Mount".
  app.st.mounts = json::array({{{"name", "docs-view-m"}, {"mountpoint", "/mnt/zorva/docs-view-m"}}});
  // A bare array here, an object with "views" in the test above: the page has to read both forms.
  answer("volumes.views",
         json::array({{{"name", "m"}, {"open", true}, {"point_in_time", "2026-10-11T08:00:00Z"}},
                      {{"name", "o"}, {"open", true}, {"point_in_time", "2026-10-11T08:00:00Z"}},
                      {{"name", "c"}, {"open", false}, {"point_in_time", "2026-10-11T08:00:00Z"}},
                      {{"name", "bad"}, {"open", false}, {"point_in_time", "yesterday"}}}));
  open();
  EXPECT_EQ(rowOf("m"), (std::vector<std::string>{"m", "as of Sun 11 Oct 2026, 10:00:00", "/mnt/zorva/docs-view-m",
                                                  "Open folder", "Release"}));
  EXPECT_EQ(rowOf("o"), (std::vector<std::string>{"o", "as of Sun 11 Oct 2026, 10:00:00", "Mount", "Release"}));
  EXPECT_EQ(rowOf("c"),
            (std::vector<std::string>{"c", "as of Sun 11 Oct 2026, 10:00:00 · closed", "Open again", "Forget"}));

  ASSERT_TRUE(click(buttonIn("bad", "Open again")));
  // Lets a request that was started by mistake arrive; without this wait the empty list below
  // would prove nothing.
  ASSERT_TRUE(settle());
  EXPECT_TRUE(calls("views.open").empty()) << "a view without a readable time opens nothing";

  ASSERT_TRUE(click(buttonIn("o", "Mount")));
  ASSERT_TRUE(waitCalls("mount.attach", 1));
  EXPECT_EQ(calls("mount.attach")[0], (json{{"volume_id", 7}, {"view", "o"}}));
  EXPECT_TRUE(toastShown("view o mounted"));

  ASSERT_TRUE(click(buttonIn("c", "Open again")));
  ASSERT_TRUE(waitCalls("views.open", 1));
  // Opening again repeats the closed view's own name and moment, not the moment chosen at the top
  // of the page.
  EXPECT_EQ(calls("views.open")[0], (json{{"volume_id", 7}, {"name", "c"}, {"timestamp", "2026-10-11T08:00:00Z"}}));
}

TEST_F(TimeTravelTest, ShowsTheTwelveNewestKeptAndProtectedPointsAndEveryPinnedOne) {
  json list = json::array();
  // 13 pinned moments, oldest of all, so that the kept list shows policy points.
  for (int i = 0; i < 13; ++i) {
    // i = 0 to 9 gives 00:00 to 00:45 in steps of five minutes, i = 10 to 12 gives 01:00 to 01:10,
    // so the 13 timestamps are distinct.
    list.push_back(point(std::format("2026-10-11T0{}:{:02}:00Z", i < 10 ? 0 : 1, (i % 10) * 5), "user"));
  }
  for (int i = 0; i < 15; ++i) list.push_back(point(std::format("2026-10-11T10:{:02}:00Z", i), "policy"));
  for (int i = 0; i < 14; ++i) {
    // kept = false with a protected_until date moves a point out of the kept list into one of its
    // own, although its kind is "policy" as before.
    list.push_back(point(std::format("2026-10-11T11:{:02}:00Z", i), "policy",
                         {{"kept", false}, {"protected_until", "2026-10-20T00:00:00Z"}}));
  }
  // The list arrives under "points" here and under "recovery_points" in other tests; the page
  // accepts either key.
  answer("restore_points.list", {{"points", list}});
  open();
  EXPECT_NE(findByText(page, "Pinned snapshots (13)"), nullptr);
  EXPECT_EQ(dots("#cb4b16"), 13u);
  // Each of the two lists stops at 12 on its own: of 15 policy points 10:14 down to 10:03 remain,
  // of 14 protected ones 11:13 down to 11:02. The pinned list has no such limit and shows all 13.
  EXPECT_EQ(dots("#2aa198"), 12u);
  EXPECT_EQ(dots("#93a1a1"), 12u);
  // The summary counts everything, not just the rows drawn. 28 is 15 policy points plus the 13
  // pinned ones, and the protected points are counted apart.
  EXPECT_NE(findByText(page, "28 kept by the policy · 14 protected until Oct 20"), nullptr);
  EXPECT_NE(findByText(page, "Protected, not kept by the policy"), nullptr);
  // The newest shown, the oldest left out (local time is two hours on).
  EXPECT_NE(findByText(page, "Sun, Oct 11 · 12:14:00"), nullptr);
  EXPECT_NE(findByText(page, "Sun, Oct 11 · 12:03:00"), nullptr);
  EXPECT_EQ(findByText(page, "Sun, Oct 11 · 12:02:00"), nullptr);
  EXPECT_NE(findByText(page, "Sun, Oct 11 · 13:13:00"), nullptr);
  EXPECT_NE(findByText(page, "Sun, Oct 11 · 13:02:00"), nullptr);
  EXPECT_EQ(findByText(page, "Sun, Oct 11 · 13:01:00"), nullptr);
  EXPECT_EQ(rowOf("Sun, Oct 11 · 13:13:00"),
            (std::vector<std::string>{"○", "Sun, Oct 11 · 13:13:00", "protected, will be removed Oct 20", "Open"}));
}

// A mark or view name far wider than the screen and a view dated where the
// clock cannot reach: the page stays within the screen and shows the date
// as given.
TEST_F(TimeTravelTest, EndlessNamesAndFarOffViewsStayWithinTheScreen) {
  // The mark's line wraps, and text layout wraps a word letter by letter:
  // wide letters pass the screen in half the letters of endlessWord(). The
  // view's name is monospace, where no letter is wider.
  const std::string mark(340, 'W');
  // A precondition of the test: if the mark fitted the screen in one line, the width checks below
  // would pass without any wrapping.
  ASSERT_GT(lineWidth(mark), kScreenPx);
  const std::string view = endlessWord();
  answer("restore_points.list",
         {{"recovery_points", json::array({point("2026-10-11T07:00:00Z", "user", {{"label", mark}})})}});
  answer("volumes.views", json::array({{{"name", view}, {"open", true}, {"point_in_time", "9999-12-31T23:59:59Z"}}}));
  // Measured once: on show, every frame would lay the long words out again.
  Ref<GtkWidget> held = buildAside();
  reloaded(1);
  ASSERT_NE(findByText(page, "as of 9999-12-31T23:59:59Z"), nullptr) << ::testing::PrintToString(labelTexts(page));
  EXPECT_NE(findByText(page, "Marked by you \u00b7 " + mark), nullptr);
  EXPECT_NE(findByText(page, view), nullptr);
  int min = 0, nat = 0;
  // -1 asks for the width without a given height. The minimum matters because GTK gives a widget
  // no less than that, so one unbreakable label would push the window past the screen.
  gtk_widget_measure(page, GTK_ORIENTATION_HORIZONTAL, -1, &min, &nat, nullptr, nullptr);
  EXPECT_LE(min, kScreenPx);
  EXPECT_LE(nat, kScreenPx);
}

// The kind "system" reads as a daily checkpoint and "user" as a mark, with its label if it has
// one. No kept_until means for good, and one that is not a date is shown word for word.
TEST_F(TimeTravelTest, PinnedSnapshotsReadTheirKindAndHowLongTheyStay) {
  answer("restore_points.list",
         {{"recovery_points",
           json::array({point("2026-10-11T06:00:00Z", "system", {{"kept_until", "2026-11-05T00:00:00Z"}}),
                        point("2026-10-11T07:00:00Z", "user", {{"label", "before-upgrade"}}),
                        point("2026-10-11T07:30:00Z", "user", {{"kept_until", "next spring"}})})}});
  // Deleted snapshots come from a different call than the live ones, yet are drawn on the same
  // page until their hold ends.
  answer("volumes.snapshots.list",
         {{"deleted", json::array({{{"label", "old"}, {"timestamp", "2026-10-01T00:00:00Z"},
                                    {"held_until", "2026-12-24T12:00:00Z"}}})}});
  open();
  // Texts of a pinned row in order: dot, time, kind, how long it stays. at() throws on a short row
  // where [] would read past the end.
  EXPECT_EQ(rowOf("Sun, Oct 11 · 08:00:00").at(2), "Daily checkpoint");
  EXPECT_EQ(rowOf("Sun, Oct 11 · 08:00:00").at(3), "kept until 5 Nov 2026");
  EXPECT_EQ(rowOf("Sun, Oct 11 · 09:00:00").at(2), "Marked by you · before-upgrade");
  EXPECT_EQ(rowOf("Sun, Oct 11 · 09:00:00").at(3), "kept for good");
  EXPECT_EQ(rowOf("Sun, Oct 11 · 09:30:00").at(3), "kept until next spring");
  EXPECT_EQ(buttons([](std::string_view l) { return l == "Delete"; }).size(), 2u)
      << "a daily checkpoint cannot be deleted";
  // The row ends after its description: a deleted snapshot has neither an Open nor a Delete
  // button.
  EXPECT_EQ(rowOf("old · deleted, held until 24 Dec 2026"),
            (std::vector<std::string>{"○", "Thu, Oct 1 · 02:00:00", "old · deleted, held until 24 Dec 2026"}));
}

TEST_F(TimeTravelTest, DeletingAPinnedSnapshotNamesWhatWasMadeFromIt) {
  answer("restore_points.list",
         {{"recovery_points", json::array({point("2026-10-11T08:00:00Z", "user", {{"label", "before-upgrade"}}),
                                           point("2026-10-11T09:00:00Z", "user")})}});
  // Both views are from the snapshot's second, since 10:00:00.300 at +02:00 is 08:00:00.300 UTC.
  // Only v-open may be named in the dialog, because v-closed is closed.
  answer("volumes.views",
         json::array({{{"name", "v-closed"}, {"open", false}, {"point_in_time", "2026-10-11T08:00:00Z"}},
                      {{"name", "v-open"}, {"open", true}, {"point_in_time", "2026-10-11T10:00:00.300+02:00"}}}));
  // r-same at 08:00:00.900 falls in the snapshot's second and is named; r-other at 08:00:01 is one
  // second on and is not. The comparison thus works on whole seconds, not on the text or the exact
  // instant.
  answer("recoveries.list_for_volume",
         {{"recoveries", json::array({{{"id", 1}, {"name", "r-other"}, {"rewind_to", "2026-10-11T08:00:01Z"}},
                                      {{"id", 2}, {"name", "r-same"}, {"rewind_to", "2026-10-11T08:00:00.900Z"}}})}});
  open();
  struct Case {
    const char* row;
    const char* heading;
    const char* body;
    const char* sent;
  };
  const Case cases[] = {
      {"Sun, Oct 11 · 10:00:00", "Delete snapshot before-upgrade of docs from Sun, Oct 11 · 10:00:00?",
       "It cannot be opened or restored from afterwards. Its data goes when its lock ends. r-same, v-open, made "
       "from it, keeps what it needs.",
       "2026-10-11T08:00:00Z"},
      {"Sun, Oct 11 · 11:00:00", "Delete the snapshot of docs from Sun, Oct 11 · 11:00:00?",
       "It cannot be opened or restored from afterwards. Its data goes when its lock ends.", "2026-10-11T09:00:00Z"},
  };
  // Deletions so far. Opening the page was reload 1 and each deletion adds one, so after deletion
  // n reload n + 1 is awaited.
  size_t n = 0;
  for (const Case& c : cases) {
    ASSERT_TRUE(click(buttonIn(c.row, "Delete"))) << c.row;
    AdwAlertDialog* d = dialog();
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(adw_alert_dialog_get_heading(d), c.heading);
    EXPECT_STREQ(adw_alert_dialog_get_body(d), c.body);
    EXPECT_EQ(adw_alert_dialog_get_response_appearance(d, "go"), ADW_RESPONSE_DESTRUCTIVE);
    ASSERT_TRUE(respond(d, "go"));
    ASSERT_TRUE(waitCalls("volumes.snapshots.delete", ++n));
    EXPECT_EQ(calls("volumes.snapshots.delete").back(), (json{{"volume_id", 7}, {"timestamp", c.sent}}));
    EXPECT_TRUE(toastShown("deleted; its data goes when its lock ends"));
    // The next row's button is looked up only after this redraw, so the click does not land on a
    // widget about to be replaced.
    reloaded(n + 1);
  }
}

TEST_F(TimeTravelTest, OpeningTheChosenSecondNamesItInUtcAndDropsTheFraction) {
  open();
  // The clock moves on before the click: the name still comes from the chosen second.
  setNowForTesting([] { return at("2026-10-11T12:07:00Z"); });
  ASSERT_TRUE(click(findButton(page, "Open this second read-only")));
  EXPECT_TRUE(toastShown("Opening docs as it was at Sun, Oct 11 · 13:00:00…"));
  ASSERT_TRUE(waitCalls("views.open", 1));
  // The chosen moment is 11:00:00.750 UTC. Name and timestamp both come from it without the
  // fraction, and the name uses UTC although the toast shows 13:00:00 local.
  EXPECT_EQ(calls("views.open")[0],
            (json{{"volume_id", 7}, {"name", "tt-20261011-110000"}, {"timestamp", "2026-10-11T11:00:00Z"}}));
  EXPECT_TRUE(toastShown("view tt-20261011-110000 is open (read-only)"));
  EXPECT_TRUE(waitCalls("auth.status", 1));
  reloaded(2);

  typeTime("2026-10-12 01:30:15");  // still 11 October in UTC
  ASSERT_TRUE(click(findButton(page, "New volume from this second")));
  AdwAlertDialog* d = dialog();
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(adw_alert_dialog_get_heading(d), "New volume from Mon, Oct 12 · 01:30:15?");
  // The proposed name is volume, month and day, hour and minute, in UTC: 01:30:15 on 12 October
  // local is 23:30 on the 11th, hence 1011-2330. The seconds are left out of the name but sent in
  // the timestamp.
  EXPECT_EQ(gtk_editable_get_text(GTK_EDITABLE(adw_alert_dialog_get_extra_child(d))), std::string("docs-1011-2330"));
  ASSERT_TRUE(respond(d, "go"));
  ASSERT_TRUE(waitCalls("restore.start", 1));
  EXPECT_EQ(calls("restore.start")[0],
            (json{{"volume_id", 7}, {"timestamp", "2026-10-11T23:30:15Z"}, {"recovery_name", "docs-1011-2330"}}));
  EXPECT_TRUE(toastShown("Preparing docs-1011-2330. Watch it under New volumes in the making on this board; when it "
                         "is fully copied, Make it a volume."));
}

// Blanks around the time are ignored. A "T" in the middle, missing seconds, a fraction or a day 32
// is refused with the banner, and the moment chosen before stays.
TEST_F(TimeTravelTest, ATypedTimeIsLocalAndMustHaveTheEntrysForm) {
  open();
  struct Case {
    const char* typed;
    const char* clock;  // null: refused
  };
  const Case cases[] = {
      {"  2026-10-11 09:30:00 \t", "Sun, Oct 11 · 09:30:00"},
      {"2026-10-11T09:30:00", nullptr},
      {"2026-10-11 09:30", nullptr},
      {"2026-10-11 09:30:00.5", nullptr},
      {"2026-10-32 09:30:00", nullptr},
      {"2026-10-10 23:59:59", "Sat, Oct 10 · 23:59:59"},
  };
  // The last accepted moment as the page shows it. It starts at the page's default, one hour
  // before now, and a refused case leaves it unchanged.
  std::string last = "Sun, Oct 11 · 13:00:00";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // Hidden before each case, so that a banner left over from a refused time is not taken for the
    // answer to this one.
    adw_banner_set_revealed(banner(), FALSE);
    typeTime(c.typed);
    if (c.clock) {
      last = c.clock;
      EXPECT_FALSE(adw_banner_get_revealed(banner()));
    } else {
      EXPECT_TRUE(adw_banner_get_revealed(banner()));
      EXPECT_STREQ(adw_banner_get_title(banner()), kBadTime);
    }
    EXPECT_NE(findByText(page, last), nullptr);
  }
  EXPECT_EQ(gtk_editable_get_text(GTK_EDITABLE(entry())), std::string("2026-10-10 23:59:59"));
  EXPECT_EQ(calls("restore_points.list").size(), 1u) << "choosing a time reloads nothing";
}

// A drag moves the moment and what shows it, and leaves the strip where the
// pointer holds it: a strip moved to a new card would end the drag.
TEST_F(TimeTravelTest, DraggingTheTimelineKeepsTheStripInPlace) {
  open();
  GtkWidget* area = findByClass(page, "timeline");
  ASSERT_NE(area, nullptr);
  GtkWidget* card = gtk_widget_get_parent(area);
  // The width is 0 until the first layout, and the drag positions below are pixels measured
  // against it.
  ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_width(area) > 0; }));
  const int w = gtk_widget_get_width(area);
  GtkEventController* drag = controllerOf(area, GTK_TYPE_GESTURE_DRAG);
  ASSERT_NE(drag, nullptr);
  // Counts requests of all methods, so that any call caused by the drag shows up at the end.
  const size_t calls0 = agentSide.requests().size();

  // The right edge is one second ago.
  g_signal_emit_by_name(drag, "drag-begin", static_cast<double>(w), 40.0);
  pump();
  EXPECT_EQ(gtk_widget_get_parent(area), card);
  EXPECT_EQ(std::string(gtk_editable_get_text(GTK_EDITABLE(entry()))), "2026-10-11 13:59:59");
  // The moment itself keeps the fraction of "now": 12:00:00.750 less one second is 11:59:59.750,
  // while the entry shows whole seconds.
  EXPECT_NE(findByText(page, clock(at("2026-10-11T11:59:59.750Z"))), nullptr);
  EXPECT_NE(findByText(page, "docs as it was " + ago("2026-10-11T11:59:59Z") + " · 1-second precision"), nullptr);
  // The left edge is thirty days ago.
  g_signal_emit_by_name(drag, "drag-begin", 0.0, 40.0);
  pump();
  EXPECT_EQ(gtk_widget_get_parent(area), card);
  EXPECT_EQ(std::string(gtk_editable_get_text(GTK_EDITABLE(entry()))), "2026-09-11 14:00:00");
  EXPECT_EQ(agentSide.requests().size(), calls0) << "choosing a moment asks the agent nothing";
}

// The strip is a slider for the keyboard: a key chooses as a drag does,
// what shows the moment follows, and the focus stays on the strip.
TEST_F(TimeTravelTest, TheTimelineChoosesByKeyAndKeepsTheFocus) {
  open();
  GtkWidget* area = findByClass(page, "timeline");
  ASSERT_NE(area, nullptr);
  EXPECT_TRUE(namedAs(area, "Timeline"));
  ASSERT_TRUE(gtk_widget_grab_focus(area));
  GtkEventController* keys = controllerOf(area, GTK_TYPE_EVENT_CONTROLLER_KEY);
  ASSERT_NE(keys, nullptr);
  // Home and End reach the same two limits as the left and right edge in the drag test.
  const struct {
    guint key;
    const char* entry;
    const char* sent;  // the second "Open this second read-only" asks for
  } cases[] = {
      {GDK_KEY_Home, "2026-09-11 14:00:00", "2026-09-11T12:00:00Z"},  // thirty days ago
      {GDK_KEY_End, "2026-10-11 13:59:59", "2026-10-11T11:59:59Z"},   // a second ago
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    gboolean handled = FALSE;
    g_signal_emit_by_name(keys, "key-pressed", c.key, 0u, GdkModifierType(0), &handled);
    // A handled key goes no further in GTK; otherwise Home and End could also act on a surrounding
    // widget, such as a scrolled view.
    EXPECT_TRUE(handled);
    pump();
    EXPECT_EQ(std::string(gtk_editable_get_text(GTK_EDITABLE(entry()))), c.entry);
    // Compared with the strip found before the loop, so the same widget has to survive both the
    // redraw of a choice and the reload after opening a view.
    EXPECT_EQ(gtk_root_get_focus(GTK_ROOT(win)), area);
    const size_t opened = calls("views.open").size();
    ASSERT_TRUE(click(findButton(page, "Open this second read-only")));
    ASSERT_TRUE(waitCalls("views.open", opened + 1));
    EXPECT_EQ(calls("views.open").back()["timestamp"], c.sent);
    ASSERT_TRUE(settle());
    // The click on the button may have taken the focus, so the strip gets it back before the next
    // key is tried.
    ASSERT_TRUE(gtk_widget_grab_focus(findByClass(page, "timeline")));
  }
}

// Choosing a moment draws the page anew; the keyboard stays where it was.
TEST_F(TimeTravelTest, TheFocusSurvivesTheRedrawOfAChoice) {
  open();
  ASSERT_TRUE(gtk_widget_grab_focus(entry()));
  typeTime("2026-10-11 09:30:00");
  ASSERT_NE(findByText(page, "Sun, Oct 11 · 09:30:00"), nullptr) << "the page was drawn for the typed time";
  GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(win));
  // In GTK 4 an entry's focus rests on the text widget inside it, so a descendant of the entry
  // counts as well as the entry itself.
  EXPECT_TRUE(focus == entry() || (focus && gtk_widget_is_ancestor(focus, entry()))) << "the entry lost the focus";

  GtkWidget* back = findButton(page, "Back to now");
  ASSERT_TRUE(gtk_widget_grab_focus(back));
  ASSERT_TRUE(click(back));
  pump();
  EXPECT_EQ(findByText(page, "Sun, Oct 11 · 09:30:00"), nullptr) << "the page was drawn for now";
  // The button is looked up again: the focus must be on the one now on the page, even if the
  // redraw made a new widget.
  EXPECT_EQ(gtk_root_get_focus(GTK_ROOT(win)), findButton(page, "Back to now"));
}

// What a screen reader calls the controls: the entry and the menu say what
// they set, and the buttons that repeat on every row say which row they act on.
TEST_F(TimeTravelTest, ControlsAreNamedForWhatTheyActOn) {
  answer("restore_points.list",
         {{"recovery_points", json::array({point("2026-10-11T09:00:00Z", "user"), point("2026-10-11T10:00:00Z")})}});
  answer("volumes.views", json::array({{{"name", "daily"}, {"open", true}, {"point_in_time", "2026-10-10T08:00:00Z"}},
                                       {{"name", "old-a"}, {"open", false}, {"point_in_time", "2026-10-09T08:00:00Z"}},
                                       {{"name", "old-b"}, {"open", false}, {"point_in_time", "2026-10-08T08:00:00Z"}}}));
  answer("recoveries.list_for_volume",
         {{"recoveries", json::array({{{"id", 3}, {"name", "docs-copy"}, {"rewind_to", "2026-10-10T08:00:00Z"},
                                       {"state", "ready"}}})}});
  open();
  // Built with the page's own clock format, so the expected names carry the local time, 11:00 and
  // 12:00, as the rows do.
  const std::string nine = clock(at("2026-10-11T09:00:00Z")), ten = clock(at("2026-10-11T10:00:00Z"));
  const struct {
    GtkWidget* w;
    std::string name;
  } cases[] = {
      {entry(), "Time to view"},
      {findByType(page, GTK_TYPE_DROP_DOWN), "Restore points from"},
      {buttonIn("daily", "Mount"), "Mount daily"},
      {buttonIn("daily", "Release"), "Release daily"},
      {buttonIn("old-a", "Open again"), "Open again old-a"},
      {buttonIn("old-b", "Forget"), "Forget old-b"},
      {findButton(page, "Forget all 2"), "Forget all 2 closed views"},
      {buttonIn("docs-copy", "Make it a volume"), "Make it a volume: docs-copy"},
      {buttonIn("docs-copy", "Discard"), "Discard docs-copy"},
      {buttonIn(nine, "Delete"), "Delete the snapshot of " + nine},
  };
  for (const auto& c : cases) {
    // A missing control ends the test with its expected name, before namedAs is given a null
    // widget.
    ASSERT_NE(c.w, nullptr) << c.name;
    EXPECT_TRUE(namedAs(c.w, c.name)) << c.name;
  }
  // The points' Open buttons, one per row (the pinned one is listed twice).
  size_t opens = 0;
  for (GtkWidget* b : buttons([](std::string_view l) { return l == "Open"; })) {
    ++opens;
    EXPECT_TRUE(namedAs(b, "Open " + nine + " read-only") || namedAs(b, "Open " + ten + " read-only"));
  }
  // Guards against an empty loop: with no Open button found, the checks inside it would never have
  // run.
  EXPECT_GE(opens, 2u);
  EXPECT_FALSE(namedAs(buttonIn(ten, "Open"), "Open " + nine + " read-only")) << "each row's own time";
}

// The two controls differ in cost: the moment is applied to data already loaded, so the count
// stays at 1, while a new range needs a new list from the agent.
TEST_F(TimeTravelTest, BackToNowRendersAndARangeChoiceReloads) {
  open();
  ASSERT_TRUE(click(findButton(page, "Back to now")));
  pump();
  EXPECT_NE(findByText(page, "Sun, Oct 11 · 14:00:00"), nullptr);
  EXPECT_EQ(calls("restore_points.list").size(), 1u);
  // Position 3 is the whole history, sent as "all".
  gtk_drop_down_set_selected(GTK_DROP_DOWN(findByType(page, GTK_TYPE_DROP_DOWN)), 3);
  reloaded(2);
  EXPECT_NE(findByText(page, "Restore points · all history"), nullptr);
  EXPECT_EQ(calls("restore_points.list").size(), 2u);
  EXPECT_EQ(calls("restore_points.list")[1]["since"], "all");
}

TEST_F(TimeTravelTest, TheSectionsVolumeRowsPushTheirPage) {
  // Starts empty to see the placeholder; the same section widget is then filled through the
  // refreshers, without being built again.
  app.st.vols = json::array();
  GtkWidget* section = timeTravelPage(app);
  auto* nav = ADW_NAVIGATION_VIEW(adw_navigation_view_new());
  adw_navigation_view_add(nav, adw_navigation_page_new(section, "Morrowglass"));
  app.setContent(GTK_WIDGET(nav));
  // The rows push onto app.nav, so it must point at the view that holds the section before a row
  // is pressed.
  app.nav = nav;
  pump();
  EXPECT_NE(findByText(section, "No volumes yet. Morrowglass opens a volume as it was at any moment."), nullptr);

  // An entry that is not an object must not stop the list: it still takes up a row, which puts
  // "media" at index 2.
  app.st.vols = json::array({vol(7, "docs"), "not a record", vol(8, "media")});
  app.runRefreshers();
  pump();
  const auto rows = findAllByClass(section, "vrow");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(labelTexts(rows[2]), (std::vector<std::string>{"SMB", "media", "10 GiB"}));
  ASSERT_TRUE(press(rows[2]));
  ASSERT_TRUE(pumpUntil([&] {
    AdwNavigationPage* top = adw_navigation_view_get_visible_page(nav);
    return top && std::string(adw_navigation_page_get_title(top)) == "Morrowglass · media";
  }));
  ASSERT_TRUE(waitCalls("restore_points.list", 1));
  // Volume 8 shows that the pressed row's own record was passed on, and not the first volume of
  // the list.
  EXPECT_EQ(calls("restore_points.list")[0]["volume_id"], 8);
}

}  // namespace
}  // namespace gui
