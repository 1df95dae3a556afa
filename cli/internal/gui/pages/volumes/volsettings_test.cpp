/*
 * Runs the setting lines in a test window against scripted agent replies and checks what they
 * show, send and announce. Each test sets a reply with answer or fail, builds a line and hands it
 * to put, which makes it the root that the lookups search. Since replies arrive through the main
 * loop, tests wait for a text, a value or a call count before they check what depends on one. A
 * reply meant for the read that follows a save must be set before the click that saves. The last
 * two tests keep the Reloadable itself and call reload, to prove that widgets survive while
 * unsaved input does not.
 */
#include "gui/pages/volumes/volsettings.h"

#include <gtest/gtest.h>

#include <limits>

#include "agent/agent.h"
#include "gui/app/app.h"
#include "gui/core/format.h"
#include "gui/testing/apptest.h"

namespace gui {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// ---- The lines --------------------------------------------------------------

class VolSettingsTest : public AppTest {
 protected:
  // Lookups go through root, so after a second put they see the new line only. A widget pointer
  // taken from an earlier line should not be used past this point.
  void put(GtkWidget* line) {
    root = line;
    app.setContent(line);
    pump();
  }
  GtkWidget* labelWith(std::string_view prefix) {
    return find(root, [&](GtkWidget* w) {
      return GTK_IS_LABEL(w) && std::string_view(gtk_label_get_text(GTK_LABEL(w))).starts_with(prefix);
    });
  }
  // Texts that depend on an agent reply are not there right after put, so this pumps the main loop
  // until the label turns up or the wait gives up.
  bool waitLabel(std::string_view text) {
    return pumpUntil([&] { return findByText(root, text) != nullptr; });
  }
  std::vector<GtkSpinButton*> spins() {
    std::vector<GtkSpinButton*> out;
    for (GtkWidget* w : findAllByType(root, GTK_TYPE_SPIN_BUTTON)) out.push_back(GTK_SPIN_BUTTON(w));
    return out;
  }
  GtkDropDown* drop() { return GTK_DROP_DOWN(findByType(root, GTK_TYPE_DROP_DOWN)); }
  // Waits for one call only, so once a method has been called it can return before a second call
  // arrives. Tests that expect a second call therefore wait for a count of 2 and read
  // calls(method)[1]. With no call it returns a null json, so the comparison fails instead of
  // back() running on an empty list.
  json lastCall(const std::string& method) {
    EXPECT_TRUE(waitCalls(method, 1)) << method;
    auto all = calls(method);
    return all.empty() ? json() : all.back();
  }

  // Borrowed from the window that shows it; null until the first put.
  GtkWidget* root = nullptr;
};

// The drop-down order is zstd 0, deflate 1, off 2. Without a level, zstd starts at 3 and deflate
// at 6. Deflate tops out at 9, so a recorded 12 becomes 9, while zstd keeps 12 under its limit of
// 19. Off keeps the recorded 5 but greys the input out, and an algorithm the list lacks, such as
// lz4, falls back to zstd 3.
TEST_F(VolSettingsTest, CompressionStartsFromTheVolumeRecord) {
  const struct {
    json vol;
    guint algo;
    double level, max;
    bool sensitive;
  } cases[] = {
      {{{"compression", "deflate"}}, 1, 6, 9, true},
      {json::object(), 0, 3, 19, true},
      {{{"compression", "zstd"}, {"compression_level", 12}}, 0, 12, 19, true},
      {{{"compression", "deflate"}, {"compression_level", 12}}, 1, 9, 9, true},
      {{{"compression", "off"}, {"compression_level", 5}}, 2, 5, 19, false},
      {{{"compression", "lz4"}}, 0, 3, 19, true},
  };
  for (const auto& c : cases) {
    put(compressionRow(app, 4, c.vol));
    // The level is this line's only number input; at(0) throws if it is missing, which fails the
    // test.
    auto s = spins().at(0);
    EXPECT_EQ(gtk_drop_down_get_selected(drop()), c.algo) << c.vol.dump();
    EXPECT_EQ(gtk_spin_button_get_value(s), c.level) << c.vol.dump();
    EXPECT_EQ(gtk_adjustment_get_upper(gtk_spin_button_get_adjustment(s)), c.max) << c.vol.dump();
    EXPECT_EQ(gtk_widget_get_sensitive(GTK_WIDGET(s)), c.sensitive) << c.vol.dump();
  }
}

TEST_F(VolSettingsTest, CompressionSaveSendsTheLevelExceptForOff) {
  put(compressionRow(app, 4, {{"compression", "zstd"}, {"compression_level", 7}}));
  ASSERT_TRUE(click(findButton(root, "Save")));
  EXPECT_EQ(lastCall("volumes.compression.set"), (json{{"volume_id", 4}, {"compression", "zstd"}, {"level", 7}}));
  EXPECT_TRUE(toastShown("compression saved; it applies from the appliance's next start"));
  // Index 2 is off. The level input still holds a number, yet the call below must carry no level
  // key at all.
  gtk_drop_down_set_selected(drop(), 2);
  ASSERT_TRUE(click(findButton(root, "Save")));
  // The first save already satisfies a wait for one call, so only a count of 2 proves that the
  // second arrived.
  ASSERT_TRUE(waitCalls("volumes.compression.set", 2));
  EXPECT_EQ(calls("volumes.compression.set")[1], (json{{"volume_id", 4}, {"compression", "off"}}));
  EXPECT_TRUE(waitCalls("auth.status", 1)) << "a save refreshes the state";
}

TEST_F(VolSettingsTest, CompressionExplainsWhatTheApplianceStillUses) {
  // The level of 3 under in_use must not reach the text: off has no level to name, so the sentence
  // says "off" and not "off 3".
  answer("volumes.compression", {{"compression", "deflate"},
                                 {"level", 4},
                                 {"restart_needed", true},
                                 {"in_use", {{"compression", "off"}, {"level", 3}}}});
  put(compressionRow(app, 4, {{"name", "media"}}));
  ASSERT_TRUE(waitLabel("Saved deflate 4; the appliance still uses off until it restarts."));
  // The button is part of the line even when it cannot be used, so the check is on visibility, not
  // on whether it is found.
  EXPECT_FALSE(gtk_widget_get_visible(findButton(root, "Restart appliance"))) << "no container, no restart";

  // The same reply with a container in the volume record: that name is what makes the restart
  // possible, and it is sent along with the volume's id and name.
  put(compressionRow(app, 4, {{"name", "media"}, {"appliance", {{"container", "zv-media"}}}}));
  ASSERT_TRUE(waitLabel("Saved deflate 4; the appliance still uses off until it restarts."));
  GtkWidget* restart = findButton(root, "Restart appliance");
  ASSERT_TRUE(gtk_widget_get_visible(restart));
  ASSERT_TRUE(click(restart));
  EXPECT_TRUE(toastShown("Restarting zv-media; its uploads finish first…"));
  EXPECT_EQ(lastCall("appliance.restart"), (json{{"container", "zv-media"}, {"volume_id", 4}, {"name", "media"}}));

  // Saved level 3 and running level 9 differ, but without restart_needed the line only states what
  // is in use and does not speak of a restart.
  answer("volumes.compression", {{"compression", "zstd"}, {"level", 3}, {"in_use", {{"compression", "zstd"}, {"level", 9}}}});
  put(compressionRow(app, 4, json::object()));
  EXPECT_TRUE(waitLabel("In use: zstd 9"));
}

TEST_F(VolSettingsTest, UploadTimingFillsAndSavesByProfile) {
  // The values in use equal the saved ones, so the expected text has no sentence about the
  // appliance.
  answer("volumes.writeback", {{"quiet_seconds", 30},
                               {"idle_seconds", 5},
                               {"max_age_seconds", 89},
                               {"in_use", {{"quiet_seconds", 30}, {"idle_seconds", 5}, {"max_age_seconds", 89}}}});
  put(writebackRow(app, 8, {{"writeback_profile", "files"}}));
  ASSERT_TRUE(waitLabel("Uploads wait 30 s after a block's last write and 5 s without any write, never longer "
                        "than 89 s."));
  EXPECT_EQ(gtk_drop_down_get_selected(drop()), 2u);
  auto s = spins();
  ASSERT_EQ(s.size(), 3u);
  // Minutes are rounded to the nearest: 89 / 60 is about 1.48 and gives 1. The label still says 89
  // s, so the exact figure is not lost to the reader.
  EXPECT_EQ(gtk_spin_button_get_value(s[2]), 1) << "89 s is one minute";
  // The seconds inputs share one parent, and the line shows or hides that parent as a whole. A
  // named profile such as files keeps it hidden.
  GtkWidget* customRow = gtk_widget_get_parent(GTK_WIDGET(s[0]));
  EXPECT_FALSE(gtk_widget_get_visible(customRow));

  gtk_drop_down_set_selected(drop(), 0);
  ASSERT_TRUE(click(findButton(root, "Save")));
  // A named profile is sent by name alone; the numbers in the hidden inputs must not go with it.
  EXPECT_EQ(lastCall("volumes.writeback.set"), (json{{"volume_id", 8}, {"profile", "default"}}));

  // Index 4 is custom. The inputs must appear on the choice itself, before any save or reply.
  gtk_drop_down_set_selected(drop(), 4);
  EXPECT_TRUE(gtk_widget_get_visible(customRow));
  gtk_spin_button_set_value(s[0], 30);
  gtk_spin_button_set_value(s[1], 5);
  // This input counts minutes while the agent takes seconds, so 20 has to arrive as 20 * 60 =
  // 1200.
  gtk_spin_button_set_value(s[2], 20);
  ASSERT_TRUE(click(findButton(root, "Save")));
  ASSERT_TRUE(waitCalls("volumes.writeback.set", 2));
  EXPECT_EQ(calls("volumes.writeback.set")[1], (json{{"volume_id", 8},
                                                     {"profile", "custom"},
                                                     {"quiet_seconds", 30},
                                                     {"idle_seconds", 5},
                                                     {"max_age_seconds", 1200}}));
  EXPECT_TRUE(toastShown("upload timing saved"));
}

// One differing value is enough to name the running setting: idle is 5 s in both, but quiet is 30
// against 10. The running set is given in short form, where 5400 s reads as 1.5 h, and the saved
// 90 s reads as 2 min.
TEST_F(VolSettingsTest, UploadTimingNamesASettingTheApplianceStillUses) {
  answer("volumes.writeback", {{"quiet_seconds", 30},
                               {"idle_seconds", 5},
                               {"max_age_seconds", 90},
                               {"in_use", {{"quiet_seconds", 10}, {"idle_seconds", 5}, {"max_age_seconds", 5400}}}});
  put(writebackRow(app, 8, {{"writeback_profile", "custom"}}));
  ASSERT_TRUE(waitLabel("Uploads wait 30 s after a block's last write and 5 s without any write, never longer "
                        "than 2 min. The appliance still uses 10 s / 5 s / 1.5 h until it restarts."));
  auto s = spins();
  EXPECT_EQ(gtk_spin_button_get_value(s[2]), 2) << "90 s rounds to two minutes";
  EXPECT_TRUE(gtk_widget_get_visible(gtk_widget_get_parent(GTK_WIDGET(s[0])))) << "custom shows its inputs";
}

// The four lines share a card: three "Save" buttons, two drop-downs and five
// number inputs, each named for what it sets or saves (the texts stay).
TEST_F(VolSettingsTest, EveryInputAndButtonIsNamedForWhatItSetsOrSaves) {
  // Set before the line is built, so that its first read finds reclaim on and the toggle gets the
  // text "Switch off".
  answer("volumes.reclaim", {{"enabled", true}});
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* compression = compressionRow(app, 4, {{"compression", "zstd"}});
  GtkWidget* timing = writebackRow(app, 4, {{"writeback_profile", "custom"}});
  GtkWidget* reclaim = reclaimRow(app, 4, {{"presentation_type", "nfs"}});
  GtkWidget* retention = retentionRow(app, 4);
  // Each Reloadable turns into its plain widget here; this test needs no reload. The searches
  // below start from a single line, since "Save" alone would match three buttons in the shared
  // box.
  for (GtkWidget* line : {compression, timing, reclaim, retention}) gtk_box_append(GTK_BOX(box), line);
  put(box);
  // The toggle has its final text only after the reclaim reply, and the table below looks it up by
  // that text.
  ASSERT_TRUE(pumpUntil([&] { return findButton(reclaim, "Switch off") != nullptr; }));
  auto spinIn = [](GtkWidget* line, size_t i) { return findAllByType(line, GTK_TYPE_SPIN_BUTTON).at(i); };
  const struct {
    GtkWidget* w;
    const char* name;
  } cases[] = {
      {findByType(compression, GTK_TYPE_DROP_DOWN), "Upload compression"},
      {spinIn(compression, 0), "Compression level"},
      {findButton(compression, "Save"), "Save compression"},
      {findByType(timing, GTK_TYPE_DROP_DOWN), "Upload timing"},
      {spinIn(timing, 0), "Quiet seconds"},
      {spinIn(timing, 1), "Idle seconds"},
      {spinIn(timing, 2), "Longest wait in minutes"},
      {findButton(timing, "Save"), "Save upload timing"},
      {findButton(reclaim, "Switch off"), "Switch space reclaim off"},
      {spinIn(retention, 0), "Days to keep daily checkpoints and snapshots"},
      {findButton(retention, "Save"), "Save checkpoint days"},
  };
  for (const auto& c : cases) {
    // Stops at a widget that was not found, so that namedAs is not handed a null pointer.
    ASSERT_NE(c.w, nullptr) << c.name;
    EXPECT_TRUE(namedAs(c.w, c.name)) << c.name;
  }
  // The toggle's name follows its text.
  answer("volumes.reclaim", {{"enabled", false}});
  // The reply was switched to off beforehand because a save is followed by a fresh read, and that
  // read sets the toggle's new text and name.
  ASSERT_TRUE(click(findButton(reclaim, "Switch off")));
  ASSERT_TRUE(pumpUntil([&] { return findButton(reclaim, "Switch on") != nullptr; }));
  EXPECT_TRUE(namedAs(findButton(reclaim, "Switch on"), "Switch space reclaim on"));
}

// Days above the limit are cut, 90 to 60, and a reply without days shows 7. The estimate is days
// times the daily change: 10 * 1.5 GiB gives 15 GiB. A daily change of 0 is still a figure and
// shows 0 GiB; only a missing one leaves the estimate empty.
TEST_F(VolSettingsTest, RetentionClampsDaysAndEstimatesOnlyWithAFigure) {
  const struct {
    json answer;
    double days;
    const char* estimate;
  } cases[] = {
      {{{"days", 90}, {"note", "Kept by the hub."}}, 60, ""},
      {{{"note", "x"}}, 7, ""},
      {{{"days", 10}, {"daily_change_bytes", 0}}, 10, "≈ 0 GiB"},
      {{{"days", 10}, {"daily_change_bytes", 1.5 * (1 << 30)}}, 10, "≈ 15 GiB"},
  };
  for (const auto& c : cases) {
    answer("volumes.retention", c.answer);
    // Calls add up over the cases, so each one waits for one more than it found and cannot be
    // satisfied by an earlier case's read.
    const size_t before = calls("volumes.retention").size();
    put(retentionRow(app, 2));
    ASSERT_TRUE(waitCalls("volumes.retention", before + 1));
    auto s = spins().at(0);
    ASSERT_TRUE(pumpUntil([&] { return gtk_spin_button_get_value(s) == c.days; })) << c.answer.dump();
    EXPECT_NE(findByText(root, "days"), nullptr);
    // The estimate is the second widget after the input, behind the "days" label. It is reached by
    // position because its text may be empty.
    GtkWidget* est = gtk_widget_get_next_sibling(gtk_widget_get_next_sibling(GTK_WIDGET(s)));
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(est)), c.estimate) << c.answer.dump();
  }
  // The estimate follows the input.
  gtk_spin_button_set_value(spins().at(0), 20);
  // The last case's daily change still applies: 20 * 1.5 GiB = 30 GiB.
  EXPECT_NE(findByText(root, "≈ 30 GiB"), nullptr);
}

TEST_F(VolSettingsTest, RetentionSaveReloadsAndShowsPending) {
  answer("volumes.retention", {{"days", 30}, {"note", "Applies to new checkpoints."}});
  put(retentionRow(app, 2));
  ASSERT_TRUE(waitLabel("Applies to new checkpoints."));
  gtk_spin_button_set_value(spins().at(0), 45);
  // In place before the click, since the read after the save must find the new days and the
  // pending flag.
  answer("volumes.retention", {{"days", 45}, {"note", "Applies to new checkpoints."}, {"pending", true}});
  ASSERT_TRUE(click(findButton(root, "Save")));
  EXPECT_EQ(lastCall("volumes.retention.set"), (json{{"volume_id", 2}, {"days", 45}}));
  EXPECT_TRUE(toastShown("kept for 45 days from now on"));
  EXPECT_TRUE(waitLabel("Applies to new checkpoints. Not in force yet: the hub has not taken it."));

  fail("volumes.retention.set", -32000, "hub unreachable");
  ASSERT_TRUE(click(findButton(root, "Save")));
  ASSERT_TRUE(waitCalls("volumes.retention.set", 2));
  // Gives a wrong reload time to happen; counting straight away could miss it.
  ASSERT_TRUE(settle());
  // One read when the line was built and one after the save that succeeded.
  EXPECT_EQ(calls("volumes.retention").size(), 2u) << "no reload after a failed save";
}

TEST_F(VolSettingsTest, ReclaimReadsItsStateAndTogglesTheOpposite) {
  // An empty reply is still a known state: it counts as off and the toggle can be used.
  answer("volumes.reclaim", json::object());
  put(reclaimRow(app, 6, {{"presentation_type", "nfs"}}));
  ASSERT_TRUE(waitLabel("Off. The appliance trims its own filesystem."));
  GtkWidget* toggle = findButton(root, "Switch on");
  ASSERT_NE(toggle, nullptr);
  EXPECT_NE(findButton(root, "Reclaim now"), nullptr);

  // The reply's kind decides the wording, not the record's type: the record says nfs, yet the text
  // below speaks of a mounted disk. The int64_t matters too, as 3 << 30 is 3221225472, more than a
  // 32-bit int holds.
  answer("volumes.reclaim", {{"enabled", true},
                             {"kind", "iscsi"},
                             {"last_reclaim", {{"bytes", int64_t{3} << 30}, {"at", "May 1, 3:04 PM"}}},
                             {"in_use", {{"enabled", false}}},
                             {"limits", {"Needs a running appliance.", "At most once an hour."}}});
  ASSERT_TRUE(click(toggle));
  EXPECT_EQ(lastCall("volumes.reclaim.set"), (json{{"volume_id", 6}, {"enabled", true}}));
  EXPECT_TRUE(toastShown("space reclaim saved"));
  ASSERT_TRUE(waitLabel("On. The computer that mounted this disk trims it; the target advertises UNMAP in 4 MiB "
                        "units. Last reclaim: 3 GiB at May 1, 3:04 PM. The appliance still runs the other setting "
                        "until its next start."));
  EXPECT_NE(findByText(root, "Needs a running appliance. At most once an hour."), nullptr);
  // The button found as "Switch on" is checked through the same pointer: the line relabels it, and
  // the next click must then send false.
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(toggle)), "Switch off");
  ASSERT_TRUE(click(toggle));
  ASSERT_TRUE(waitCalls("volumes.reclaim.set", 2));
  EXPECT_EQ(calls("volumes.reclaim.set")[1], (json{{"volume_id", 6}, {"enabled", false}}));

  ASSERT_TRUE(click(findButton(root, "Reclaim now")));
  EXPECT_EQ(lastCall("volumes.reclaim.now"), (json{{"volume_id", 6}}));
}

TEST_F(VolSettingsTest, ReclaimWaitsForItsStateAndIscsiHasNoReclaimNow) {
  fail("volumes.reclaim", -32000, "agent busy");
  put(reclaimRow(app, 6, {{"presentation_type", "iscsi"}}));
  ASSERT_TRUE(waitCalls("volumes.reclaim", 1));
  ASSERT_TRUE(settle());
  // iSCSI has no such button at all, unlike the restart button, which is only hidden. The type
  // comes from the volume record here, as the agent's read failed.
  EXPECT_EQ(findButton(root, "Reclaim now"), nullptr);
  GtkWidget* toggle = findButton(root, "Switch on");
  ASSERT_NE(toggle, nullptr);
  EXPECT_FALSE(click(toggle)) << "without a known state the toggle would guess";
  EXPECT_TRUE(calls("volumes.reclaim.set").empty());
}

// A reload is what a refresher round does to a line it keeps: it reads the
// setting again and shows what a new line would, in the same widgets.
TEST_F(VolSettingsTest, AReloadShowsWhatANewLineWouldInTheSameWidgets) {
  // Matches the level in the record below, so the line shows deflate 4 before and after the reply,
  // and a return to it can only come from undoing the edit.
  const json saved = {{"compression", "deflate"},
                      {"level", 4},
                      {"restart_needed", true},
                      {"in_use", {{"compression", "off"}, {"level", 3}}}};
  const std::string explained = "Saved deflate 4; the appliance still uses off until it restarts.";
  answer("volumes.compression", saved);
  Reloadable line = compressionRow(app, 4, {{"compression", "deflate"}, {"compression_level", 4},
                                            {"appliance", {{"container", "zv-media"}}}});
  put(line);
  ASSERT_TRUE(waitLabel(explained));
  // Kept to compare pointers later: an equal text in a new label would not prove that the widget
  // survived.
  GtkWidget* explain = findByText(root, explained);
  auto level = spins().at(0);
  // Unsaved: zstd at 15.
  gtk_drop_down_set_selected(drop(), 0);
  // Level 15 is possible only under zstd, whose limit is 19, so the reload has to bring back the
  // algorithm and the level together.
  gtk_spin_button_set_value(level, 15);

  line.reload();
  // The first call came from building the line, the second from the reload.
  ASSERT_TRUE(waitCalls("volumes.compression", 2));
  ASSERT_TRUE(pumpUntil([&] { return gtk_drop_down_get_selected(drop()) == 1; })) << "back to the saved deflate";
  EXPECT_EQ(gtk_spin_button_get_value_as_int(level), 4);
  EXPECT_EQ(findByText(root, explained), explain) << "the same label";
  EXPECT_TRUE(gtk_widget_get_visible(findButton(root, "Restart appliance")));

  // A reload that fails shows what a line that could not load shows.
  fail("volumes.compression", -32000, "agent busy");
  line.reload();
  // A failed read brings no new text to wait for, so the wait is for the old explanation to go.
  ASSERT_TRUE(pumpUntil([&] { return findByText(root, explained) == nullptr; }));
  EXPECT_FALSE(gtk_widget_get_visible(findButton(root, "Restart appliance")));

  answer("volumes.compression", {{"compression", "zstd"}, {"level", 3}, {"in_use", {{"compression", "zstd"}, {"level", 9}}}});
  line.reload();
  EXPECT_TRUE(waitLabel("In use: zstd 9"));
  EXPECT_EQ(findByText(root, "In use: zstd 9"), explain);
}

TEST_F(VolSettingsTest, AReloadOfTheOtherLinesDropsTheirEditsAndFailuresShowTheBuiltInState) {
  answer("volumes.writeback", {{"quiet_seconds", 30}, {"idle_seconds", 5}, {"max_age_seconds", 600}});
  Reloadable timing = writebackRow(app, 8, {{"writeback_profile", "files"}});
  put(timing);
  // The edits must come after the first reply has filled the inputs; otherwise that reply could
  // overwrite them and the reload would prove nothing.
  ASSERT_TRUE(pumpUntil([&] { return gtk_spin_button_get_value_as_int(spins().at(0)) == 30; }));
  const guint files = gtk_drop_down_get_selected(drop());
  gtk_drop_down_set_selected(drop(), 0);
  gtk_spin_button_set_value(spins().at(0), 99);
  timing.reload();
  // The input held 99 until now, so 30 shows that the reload's reply has been written in.
  ASSERT_TRUE(pumpUntil([&] { return gtk_spin_button_get_value_as_int(spins().at(0)) == 30; }));
  EXPECT_EQ(gtk_drop_down_get_selected(drop()), files);

  answer("volumes.retention", {{"days", 14}, {"daily_change_bytes", 1 << 30}, {"note", "Kept."}});
  Reloadable retention = retentionRow(app, 2);
  put(retention);
  ASSERT_TRUE(waitLabel("Kept."));
  gtk_spin_button_set_value(spins().at(0), 50);
  retention.reload();
  ASSERT_TRUE(pumpUntil([&] { return gtk_spin_button_get_value_as_int(spins().at(0)) == 14; }));
  // 14 days at 1 GiB a day; the estimate went back along with the days.
  EXPECT_NE(findByText(root, "≈ 14 GiB"), nullptr);
  fail("volumes.retention", -32000, "agent busy");
  retention.reload();
  ASSERT_TRUE(pumpUntil([&] { return findByText(root, "Kept.") == nullptr; }));
  // A failed read shows the built-in 30 days, not the 14 last read, and the estimate goes too
  // because there is no daily change to reckon with.
  EXPECT_EQ(gtk_spin_button_get_value_as_int(spins().at(0)), 30);
  EXPECT_EQ(findByText(root, "≈ 14 GiB"), nullptr);

  answer("volumes.reclaim", {{"enabled", true}});
  Reloadable reclaim = reclaimRow(app, 6, {{"presentation_type", "nfs"}});
  put(reclaim);
  ASSERT_TRUE(pumpUntil([&] { return findButton(root, "Switch off") != nullptr; }));
  // The state was known to be on, but a failed reload must not keep it: the toggle returns to
  // "Switch on" and is greyed out, as in a line whose first read failed.
  fail("volumes.reclaim", -32000, "agent busy");
  reclaim.reload();
  ASSERT_TRUE(pumpUntil([&] { return findButton(root, "Switch on") != nullptr; }));
  EXPECT_FALSE(gtk_widget_get_sensitive(findButton(root, "Switch on"))) << "no known state: the toggle waits";
}

}  // namespace
}  // namespace gui
