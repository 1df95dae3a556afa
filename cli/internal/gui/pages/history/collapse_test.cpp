/*
 * Drives the collapse row, its confirmation dialog and the progress view against canned agent
 * replies. Each test sets replies by method name, puts a widget on show, pumps the main loop until
 * the expected calls or widgets appear, then checks both the widgets and the recorded calls. The
 * preview cache in app.history ties the parts together: the row reads through it, while the flow
 * asks afresh, and a successful collapse or finished progress drops the entry. Replies have to be
 * set before the action that triggers the call.
 */
#include "gui/pages/history/collapse.h"

#include <gtest/gtest.h>

#include <atomic>

#include "gui/app/app.h"
#include "gui/core/format.h"
#include "gui/testing/apptest.h"

namespace gui {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class CollapseTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // At the usual 5 s pause, a test that waits for three polls would need over ten seconds.
    setProgressPollDelay(50ms);
  }
  void TearDown() override {
    // The pause is set through a free function rather than on the fixture, so a short value would
    // otherwise carry over into later tests.
    setProgressPollDelay(5s);
    AppTest::TearDown();
  }

  // The collapse row of volume id, on show, once its preview (cached or
  // asked for) has come back.
  GtkWidget* row(int64_t id) {
    GtkWidget* r = collapseRow(app, id);
    // The row has to be in a window: its progress view polls only while it is inside one. This
    // also replaces whatever row an earlier call had put on show.
    app.setContent(r);
    EXPECT_TRUE(settle());
    return r;
  }
  // line and progress rely on the child order that collapseRow builds: the collapse line first,
  // the progress view last.
  static GtkWidget* line(GtkWidget* row) { return gtk_widget_get_first_child(row); }
  static GtkWidget* progress(GtkWidget* row) { return gtk_widget_get_last_child(row); }
  // Whether a progress view's own poll is asked or waiting (its mark): once
  // it is not, no poll of it comes any more.
  static bool following(GtkWidget* view) { return g_object_get_data(G_OBJECT(view), "lumvane-following"); }
  static bool asking(GtkWidget* row) { return following(progress(row)); }
  bool cached(int64_t id) {
    return app.history->hasCollapsePreview(id);
  }
  // Opens the flow from the row's button and waits for its dialog.
  AdwAlertDialog* openFlow(GtkWidget* r) {
    // The row has already asked for a preview, so the count is taken before the click. Waiting for
    // one more call proves that the click itself caused an ask.
    const size_t before = calls("history.collapse_preview").size();
    EXPECT_TRUE(click(findButton(r, "Collapse history\u2026")));
    EXPECT_TRUE(waitCalls("history.collapse_preview", before + 1));
    // The call being recorded does not mean that its reply has been handled, so the dialog is
    // awaited separately. If none comes within 5 s the result is null, which callers have to
    // check.
    pumpUntil([] { return currentDialog() != nullptr; }, 5s);
    return currentDialog();
  }
  static GtkWidget* entryOf(AdwAlertDialog* d) { return findByType(GTK_WIDGET(d), GTK_TYPE_EDITABLE); }
  static bool goEnabled(AdwAlertDialog* d) { return adw_alert_dialog_get_response_enabled(d, "go"); }
};

TEST_F(CollapseTest, RowShapes) {
  const std::string req = "2025-03-01T10:00:00Z";
  const std::string before = "2025-02-20T08:30:00Z";
  // shown covers the line and its button together. The third case has no can_collapse at all and
  // is still shown, and the fourth has it false, so that field does not decide visibility; an
  // is_recovery blocker hides the line even beside can_collapse true.
  const struct {
    const char* name;
    json preview;  // null: the call fails
    bool shown;
    std::string text;
  } cases[] = {
      {"never collapsed", {{"can_collapse", true}, {"last_collapse", json::object()}}, true, ""},
      {"full last collapse",
       {{"can_collapse", true}, {"last_collapse", {{"requested_at", req}, {"before", before}, {"by", "ana"}}}},
       true,
       "Last collapse: " + when(req) + " \u00b7 up to " + when(before) + " \u00b7 ana"},
      {"no requested_at, no by", {{"last_collapse", {{"before", before}}}}, true, "Last collapse: up to " + when(before)},
      {"blocked still shows the button",
       {{"can_collapse", false}, {"blockers", {{{"code", "busy"}, {"message", "A job runs."}}}}},
       true,
       ""},
      {"recovery copy hides whatever else it says",
       {{"can_collapse", true},
        {"blockers", {{{"code", "busy"}, {"message", "x"}}, {{"code", "is_recovery"}, {"message", "y"}}}},
        {"last_collapse", {{"before", before}}}},
       false,
       ""},
      {"empty preview", json::object(), false, ""},
      {"not an object", json::array({1, 2}), false, ""},
      {"failed preview", nullptr, false, ""},
  };
  // Previews are cached per volume, so each case takes an id of its own, 101 to 108. With one
  // shared id, the second case would be drawn from the first one's reply.
  int64_t id = 100;
  for (const auto& c : cases) {
    ++id;
    if (c.preview.is_null()) {
      fail("history.collapse_preview", -32000, "vault unreachable");
    } else {
      answer("history.collapse_preview", c.preview);
    }
    GtkWidget* r = row(id);
    // The row's ask carries live 0, which sets it apart from the flow's ask, where only the volume
    // id is sent.
    EXPECT_EQ(calls("history.collapse_preview").back(), (json{{"volume_id", id}, {"live", 0}})) << c.name;
    ASSERT_TRUE(gtk_widget_has_css_class(line(r), "kv")) << c.name;
    EXPECT_EQ(gtk_widget_get_visible(line(r)) != FALSE, c.shown) << c.name;
    EXPECT_EQ(findButton(r, "Collapse history\u2026") != nullptr, c.shown) << c.name;
    if (!c.shown) continue;
    GtkWidget* text = gtk_widget_get_first_child(line(r));
    ASSERT_TRUE(GTK_IS_LABEL(text)) << c.name;
    EXPECT_EQ(shownText(text), c.text) << c.name;
    EXPECT_TRUE(gtk_widget_has_css_class(text, "muted")) << c.name;
  }
}

TEST_F(CollapseTest, BlockedFlowListsTheMessagesWithOnlyClose) {
  // Two blockers, so that the body shows how messages are joined: in the agent's order, with a
  // blank line between them and without their codes.
  answer("history.collapse_preview",
         {{"can_collapse", false},
          {"blockers", {{{"code", "busy"}, {"message", "A job runs."}}, {{"code", "lock"}, {"message", "Locked."}}}}});
  GtkWidget* r = row(7);
  AdwAlertDialog* d = openFlow(r);
  ASSERT_NE(d, nullptr);
  // The flow asks afresh, without the cached form's live flag.
  EXPECT_EQ(calls("history.collapse_preview").back(), (json{{"volume_id", 7}}));
  EXPECT_STREQ(adw_alert_dialog_get_heading(d), "Collapse history");
  EXPECT_STREQ(adw_alert_dialog_get_body(d), "A job runs.\n\nLocked.");
  EXPECT_TRUE(adw_alert_dialog_has_response(d, "close"));
  EXPECT_FALSE(adw_alert_dialog_has_response(d, "go"));
  EXPECT_FALSE(adw_alert_dialog_has_response(d, "cancel"));
  EXPECT_STREQ(adw_alert_dialog_get_response_label(d, "close"), "Close");
  EXPECT_STREQ(adw_alert_dialog_get_default_response(d), "close");
  EXPECT_STREQ(adw_alert_dialog_get_close_response(d), "close");
  ASSERT_TRUE(respond(d, "close"));
  ASSERT_TRUE(settle());
  // Closing a blocked dialog must not reach the agent with a collapse.
  EXPECT_TRUE(calls("history.collapse").empty());
}

TEST_F(CollapseTest, PreviewIsCachedForAMinuteErrorsToo) {
  answer("history.collapse_preview", {{"can_collapse", true}});
  row(7);
  row(7);
  EXPECT_EQ(calls("history.collapse_preview").size(), 1u);
  // Makes the entry for volume 7 61 s older, just past the one-minute limit, so the next row has
  // to ask again without the test waiting.
  app.history->age(7, 61s);
  row(7);
  EXPECT_EQ(calls("history.collapse_preview").size(), 2u);

  fail("history.collapse_preview", -32000, "vault unreachable");
  // Volume 8 has no entry yet, so this ask is the third call overall and its failure is what gets
  // cached.
  GtkWidget* r = row(8);
  EXPECT_FALSE(gtk_widget_get_visible(line(r)));
  // The agent would answer now, but the failure stays for its minute.
  answer("history.collapse_preview", {{"can_collapse", true}});
  r = row(8);
  EXPECT_EQ(calls("history.collapse_preview").size(), 3u);
  EXPECT_FALSE(gtk_widget_get_visible(line(r)));
  // The agent's canned reply is a success by now, so getting the old error text back shows that
  // the failure came from the cache, message included.
  auto direct = app.history->collapsePreview(app.rpc, 8);
  ASSERT_FALSE(direct.ok());
  EXPECT_EQ(direct.error().text(), "vault unreachable");
}

TEST_F(CollapseTest, FinishedProgressDropsTheCachedPreview) {
  answer("history.collapse_preview", {{"can_collapse", true}});
  // Starts with a state other than finished, so that the row's own progress view leaves the
  // preview cached. The state is what matters here, as active is false in both replies.
  answer("history.progress", {{"summary", "Collapsed."}, {"state", "running"}, {"active", false}});
  row(7);
  EXPECT_TRUE(cached(7));
  answer("history.progress", {{"summary", "Collapsed."}, {"state", "finished"}, {"active", false}});
  const size_t before = calls("history.collapse_preview").size();
  // The view stands alone here, without a collapse row, so it must be the view that drops the
  // entry once it reads the finished state.
  app.setContent(historyProgressView(app, 7));
  EXPECT_TRUE(pumpUntil([&] { return !cached(7); }, 5s));
  row(7);
  EXPECT_EQ(calls("history.collapse_preview").size(), before + 1);
}

TEST_F(CollapseTest, ConfirmWithTheExactWordThenCollapse) {
  answer("history.collapse_preview",
         {{"can_collapse", true}, {"confirmation", "Drop the old seconds of docs?"}, {"confirm", "docs"}});
  answer("history.collapse", {{"message", "Collapsing docs up to now."}, {"volume", "docs"}});
  GtkWidget* r = row(7);
  ASSERT_TRUE(cached(7));
  AdwAlertDialog* d = openFlow(r);
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(adw_alert_dialog_get_heading(d), "Collapse history");
  EXPECT_STREQ(adw_alert_dialog_get_body(d), "Drop the old seconds of docs?");
  EXPECT_STREQ(adw_alert_dialog_get_response_label(d, "go"), "Collapse history");
  EXPECT_EQ(adw_alert_dialog_get_response_appearance(d, "go"), ADW_RESPONSE_DESTRUCTIVE);
  GtkWidget* entry = entryOf(d);
  ASSERT_NE(entry, nullptr);
  EXPECT_FALSE(goEnabled(d));
  // A prefix, a trailing space and a different case: the typed text is compared as it stands,
  // neither trimmed nor case-folded.
  for (const char* wrong : {"doc", "docs ", "Docs"}) {
    ASSERT_TRUE(typeInto(entry, wrong));
    EXPECT_FALSE(goEnabled(d)) << wrong;
  }
  ASSERT_TRUE(typeInto(entry, "docs"));
  EXPECT_TRUE(goEnabled(d));
  ASSERT_TRUE(respond(d, "go"));
  ASSERT_TRUE(waitCalls("history.collapse", 1));
  EXPECT_EQ(calls("history.collapse")[0], (json{{"volume_id", 7}, {"confirm", "docs"}}));
  EXPECT_TRUE(toastShown("Collapsing docs up to now."));
  // The cached preview describes the history before the collapse, so a success has to drop it;
  // otherwise the rebuilt row could show the old last collapse for up to a minute.
  EXPECT_FALSE(cached(7));
  // The state is loaded again so the section is rebuilt.
  EXPECT_TRUE(waitCalls("auth.status", 1));
}

TEST_F(CollapseTest, ReplyWithoutMessageNamesTheVolume) {
  answer("history.collapse_preview", {{"can_collapse", true}, {"confirm", "go"}});
  // With no message in the reply, the toast text is built from the volume name instead.
  answer("history.collapse", {{"volume", "docs"}});
  AdwAlertDialog* d = openFlow(row(7));
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(typeInto(entryOf(d), "go"));
  ASSERT_TRUE(respond(d, "go"));
  EXPECT_TRUE(toastShown("The history of docs is being collapsed."));
}

TEST_F(CollapseTest, EmptyConfirmWordNeverEnables) {
  answer("history.collapse_preview", {{"can_collapse", true}, {"confirm", ""}});
  AdwAlertDialog* d = openFlow(row(7));
  ASSERT_NE(d, nullptr);
  // The order matters: the entry starts out empty, so typing x first makes the return to empty a
  // real change. A plain comparison would then find the empty text equal to the empty word and
  // enable the button.
  for (const char* typed : {"x", ""}) {
    ASSERT_TRUE(typeInto(entryOf(d), typed));
    EXPECT_FALSE(goEnabled(d)) << '"' << typed << '"';
  }
  EXPECT_FALSE(respond(d, "go"));
}

TEST_F(CollapseTest, FailedCollapseIsAToast) {
  answer("history.collapse_preview", {{"can_collapse", true}, {"confirm", "docs"}});
  fail("history.collapse", -32000, "collapse refused");
  GtkWidget* r = row(7);
  AdwAlertDialog* d = openFlow(r);
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(typeInto(entryOf(d), "docs"));
  ASSERT_TRUE(respond(d, "go"));
  EXPECT_TRUE(toastShown("collapse refused"));
  // A failed collapse keeps the cached preview.
  EXPECT_TRUE(cached(7));
}

TEST_F(CollapseTest, FailedFreshPreviewIsAToast) {
  answer("history.collapse_preview", {{"can_collapse", true}, {"confirm", "docs"}});
  GtkWidget* r = row(7);
  // Set only after the row has loaded, so the button is there to click and a good preview is
  // cached. The toast shows that the flow does not fall back on that cached copy.
  fail("history.collapse_preview", -32000, "preview refused");
  ASSERT_TRUE(click(findButton(r, "Collapse history\u2026")));
  EXPECT_TRUE(toastShown("preview refused"));
  EXPECT_EQ(currentDialog(), nullptr);
}

// The bar needs both a running state and a to_examine above zero: 4 of 10 gives 0.4, while
// finished with 10 of 10 has none. A lines value that is not a list adds no lines, and without a
// summary the whole view stays hidden.
TEST_F(CollapseTest, ProgressShapes) {
  const struct {
    const char* name;
    json progress;
    bool shown;
    const char* summaryClass;
    bool hasBar;
    double fraction;
    std::vector<std::string> lines;
  } cases[] = {
      {"running with a count",
       {{"summary", "Collapsing"}, {"state", "running"}, {"to_examine", 10}, {"examined", 4},
        {"lines", {"chunk 1", "chunk 2"}}},
       true, "caption-strong", true, 0.4, {"chunk 1", "chunk 2"}},
      {"running with nothing to examine", {{"summary", "Starting"}, {"state", "running"}, {"to_examine", 0}},
       true, "caption-strong", false, 0, {}},
      {"finished", {{"summary", "Done"}, {"state", "finished"}, {"to_examine", 10}, {"examined", 10}},
       true, "caption-strong", false, 0, {}},
      {"failed", {{"summary", "It broke"}, {"state", "failed"}, {"lines", "not a list"}}, true, "state-warn", false,
       0, {}},
      {"unknown", {{"summary", "Lost track"}, {"state", "unknown"}}, true, "state-warn", false, 0, {}},
      {"no summary", {{"state", "running"}, {"to_examine", 10}, {"lines", {"x"}}}, false, nullptr, false, 0, {}},
  };
  for (const auto& c : cases) {
    answer("history.progress", c.progress);
    // Recorded calls add up over the loop, so each case waits for one more than it found.
    const size_t before = calls("history.progress").size();
    GtkWidget* v = historyProgressView(app, 7);
    app.setContent(v);
    ASSERT_TRUE(waitCalls("history.progress", before + 1)) << c.name;
    ASSERT_TRUE(settle()) << c.name;
    EXPECT_EQ(calls("history.progress").back(), (json{{"volume_id", 7}})) << c.name;
    EXPECT_EQ(gtk_widget_get_visible(v) != FALSE, c.shown) << c.name;
    if (!c.shown) continue;
    GtkWidget* summary = gtk_widget_get_first_child(v);
    ASSERT_TRUE(GTK_IS_LABEL(summary)) << c.name;
    EXPECT_EQ(shownText(summary), agent::str(c.progress.at("summary"))) << c.name;
    EXPECT_TRUE(gtk_widget_has_css_class(summary, c.summaryClass)) << c.name;
    GtkWidget* bar = findByType(v, GTK_TYPE_PROGRESS_BAR);
    EXPECT_EQ(bar != nullptr, c.hasBar) << c.name;
    if (bar) {
      EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(bar)), c.fraction) << c.name;
    }
    std::vector<std::string> lines;
    for (GtkWidget* l : findAllByClass(v, "muted")) lines.push_back(shownText(l));
    EXPECT_EQ(lines, c.lines) << c.name;
  }
}

TEST_F(CollapseTest, ActiveProgressPollsWhileInAWindowAndStopsWhenRemoved) {
  std::atomic<int> n{0};
  // Numbers the replies, so the text on show tells which poll it came from.
  on("history.progress", [&n](const json&) {
    const int i = ++n;
    return Answer{{{"summary", "pass " + std::to_string(i)}, {"state", "running"}, {"active", true}}, std::nullopt,
                  false};
  });
  // The extra reference keeps the view alive once the window lets go of it; without it, reading
  // its mark further down would touch a freed widget.
  Ref<GtkWidget> v = Ref<GtkWidget>::ref(historyProgressView(app, 7));
  app.setContent(v.get());
  // Three calls mean that the first ask was followed by at least two polls.
  ASSERT_TRUE(waitCalls("history.progress", 3));
  // Each answer replaces what the one before showed.
  EXPECT_TRUE(pumpUntil([&] {
    GtkWidget* summary = gtk_widget_get_first_child(v.get());
    return summary && shownText(summary) != "pass 1" && gtk_widget_get_next_sibling(summary) == nullptr;
  }));

  // Out of the window but still alive: the next tick finds no window and
  // ends the poll.
  app.setContent(gtk_label_new("elsewhere"));
  const size_t inWindow = calls("history.progress").size();
  ASSERT_TRUE(pumpUntil([&] { return !following(v.get()); }));
  ASSERT_TRUE(settle());
  // At most the ask that was under way when the view left.
  EXPECT_LE(calls("history.progress").size(), inWindow + 1);
  v.reset();
}

TEST_F(CollapseTest, FailedPollKeepsWhatWasShownAndStops) {
  std::atomic<int> n{0};
  on("history.progress", [&n](const json&) {
    // Only the first reply says the work is active, which brings on the second poll; that one
    // fails, as would any later one.
    if (++n == 1) return Answer{{{"summary", "Collapsing"}, {"state", "running"}, {"active", true}}, std::nullopt, false};
    agent::RPCError e;
    e.Code = -32000;
    e.Message = "gone";
    return Answer{nullptr, e, false};
  });
  GtkWidget* v = historyProgressView(app, 7);
  app.setContent(v);
  ASSERT_TRUE(waitCalls("history.progress", 2));
  ASSERT_TRUE(pumpUntil([&] { return !following(v); }));
  ASSERT_TRUE(settle());
  // Exactly two calls: a failed poll is not tried again, even though the last good reply said the
  // work was active.
  EXPECT_EQ(calls("history.progress").size(), 2u);
  EXPECT_TRUE(gtk_widget_get_visible(v));
  EXPECT_NE(findByText(v, "Collapsing"), nullptr);
}

// A refresher round keeps the row and reloads it: the line follows the
// preview in the widgets it has, and the progress view asks once, unless a
// poll of it is already waiting for its next tick.
TEST_F(CollapseTest, AReloadFollowsThePreviewInPlaceAndAsksForProgressOnce) {
  const std::string before = "2025-02-20T08:30:00Z";
  answer("history.collapse_preview", {{"can_collapse", true}, {"last_collapse", json::object()}});
  GtkWidget* r = row(7);
  ASSERT_TRUE(waitCalls("history.progress", 1));
  GtkWidget* button = findButton(r, "Collapse history\u2026");
  ASSERT_NE(button, nullptr);

  // Without this the reload would find the preview cached moments ago and the line would not
  // change.
  app.history->forgetCollapsePreview(7);
  answer("history.collapse_preview", {{"can_collapse", true}, {"last_collapse", {{"before", before}}}});
  collapseRowReload(app, 7, r);
  ASSERT_TRUE(waitCalls("history.progress", 2));
  ASSERT_TRUE(pumpUntil([&] { return findByText(r, "Last collapse: up to " + when(before)) != nullptr; }));
  // The same pointer as before: the reload updates the line in place instead of building a new
  // button.
  EXPECT_EQ(findButton(r, "Collapse history\u2026"), button);
  ASSERT_TRUE(pumpUntil([&] { return !asking(r); }));  // the progress answer landed: no poll waits now

  // A recovery copy now: the line goes, as a new row would not show it.
  app.history->forgetCollapsePreview(7);
  answer("history.collapse_preview", {{"blockers", {{{"code", "is_recovery"}}}}});
  collapseRowReload(app, 7, r);
  ASSERT_TRUE(pumpUntil([&] { return !gtk_widget_get_visible(line(r)); }));
  ASSERT_TRUE(waitCalls("history.progress", 3));
  ASSERT_TRUE(pumpUntil([&] { return !asking(r); }));

  // Long enough that the next tick does not fall within the rest of the test. At 50 ms the poll
  // itself could raise the count and hide whether a reload had asked.
  setProgressPollDelay(5s);
  answer("history.progress", {{"summary", "Collapsing"}, {"state", "running"}, {"active", true}});
  collapseRowReload(app, 7, r);
  ASSERT_TRUE(waitCalls("history.progress", 4));
  ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_visible(progress(r)); }));
  // Two reloads while a poll waits. The calls so far are one from the new row and one from each of
  // the three earlier reloads, so the count has to stay at 4.
  collapseRowReload(app, 7, r);
  collapseRowReload(app, 7, r);
  ASSERT_TRUE(settle());
  EXPECT_EQ(calls("history.progress").size(), 4u) << "the waiting poll follows the work; no second one";
  EXPECT_TRUE(asking(r));
}

}  // namespace
}  // namespace gui
