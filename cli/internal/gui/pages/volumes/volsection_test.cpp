/*
 * Runs the section against the fixture's App: a test puts a volume record, statuses, mounts or
 * local appliances into app.st, builds the section, and checks the labels, buttons, dialogs and
 * toasts it finds by text, along with the agent calls the fixture recorded. State has to be set
 * before the section is built, so a test that changes state builds the section again. Replies
 * scripted with answer() and fail() must likewise be in place before the widget that asks for
 * them. Loads finish on the main loop, so checks on loaded values poll with pumpUntil, and checks
 * that nothing was sent call settle() first.
 */
#include "gui/pages/volumes/volsection.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "edition/edition.h"
#include "gui/app/app.h"
#include "gui/core/format.h"
#include "gui/core/points.h"
#include "gui/core/usage.h"
#include "gui/testing/apptest.h"
#include "testutil/scopedenv.h"

namespace gui {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The 64-bit operand comes first so that products stay 64-bit: 10 * kGi is 10737418240, which a
// 32-bit int cannot hold.
constexpr int64_t kGi = int64_t{1} << 30;

// The smallest record the tests need: no compression, upload profile or encryption fields, so
// those lines show what an unset record gives. The ports are strings. Tests add or erase fields on
// the returned copy.
json vol(const std::string& type) {
  return {{"id", 7},
          {"name", "docs"},
          {"presentation_type", type},
          {"size_bytes", 10 * kGi},
          {"appliance", {{"container", "c-docs"}, {"smb_port", "4450"}, {"nfs_port", "2049"}}}};
}

class VolSectionTest : public AppTest {
 protected:
  GtkWidget* open(const json& v) {
    // The record goes into app.st.vols before the build because volumeSection expects a record
    // that App holds.
    app.st.vols = json::array({v});
    GtkWidget* box = volumeSection(app, v);
    GtkWidget* scroll = gtk_scrolled_window_new();
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroll), box);
    app.setContent(scroll);
    pump();
    // Returns the section itself and not the scroller, so that searches starting from it see
    // nothing else of the window.
    return box;
  }
  // The entry carries a name and no id, so the name must equal that of vol() for the section to
  // find it. The same list holds a directory for SMB and NFS and a device path for iSCSI.
  void mount(const std::string& where) { app.st.mounts = json::array({{{"name", "docs"}, {"mountpoint", where}}}); }
  // The value shown beside a key line, or "<none>" when there is no such line.
  static std::string value(GtkWidget* root, std::string_view key) {
    GtkWidget* k = findByText(root, key);
    if (!k) return "<none>";
    GtkWidget* v = gtk_widget_get_last_child(gtk_widget_get_parent(k));
    if (GTK_IS_LABEL(v)) return shownText(v);
    auto texts = labelTexts(v);
    return texts.empty() ? "" : texts.front();
  }
};

TEST_F(VolSectionTest, SmbWithoutStatusShowsOnlyTheBasicLines) {
  GtkWidget* s = open(vol("smb"));
  EXPECT_NE(findByText(s, "SMB · not mounted · 10 GiB"), nullptr);
  EXPECT_NE(findButton(s, "Mount"), nullptr);
  EXPECT_EQ(findButton(s, "Unmount"), nullptr);
  EXPECT_EQ(findButton(s, "Open in Files"), nullptr);
  for (const char* b : {"Resize", "Free up space", "Morrowglass", "Get a copy…", "Delete volume…"}) {
    EXPECT_NE(findButton(s, b), nullptr) << b;
  }
  EXPECT_EQ(value(s, "Share"), "//127.0.0.1/docs · port 4450 · SMB 3.1.1");
  EXPECT_EQ(value(s, "Mounted at"), "— (Mount puts it under /mnt/zorva/docs)");
  EXPECT_EQ(value(s, "Appliance"), "Appliance not running");
  // With no status held for the volume these two lines wait with an ellipsis, whereas the figures
  // in the list further down get no line at all.
  EXPECT_EQ(value(s, "Offsite"), "…");
  EXPECT_EQ(value(s, "Waiting to upload"), "…");
  // An agent that knows no points of it (an empty answer).
  EXPECT_TRUE(pumpUntil([&] { return value(s, "Restore points") == "0 kept by the policy"; }))
      << value(s, "Restore points");
  for (const char* absent : {"Compression saved", "History dedup", "Offsite copy", "Local cache", "Stored now"}) {
    EXPECT_EQ(findByText(s, absent), nullptr) << absent;
  }
  EXPECT_NE(findByText(s, "Not encrypted with a customer key"), nullptr);
  EXPECT_NE(findByText(s, "Deleting keeps locked history until its retention ends."), nullptr);
}

TEST_F(VolSectionTest, UnknownPresentationTypeReadsAsSmb) {
  json v = vol("");
  // Erasing the field tests a missing type; the empty string given to vol() would otherwise still
  // be present.
  v.erase("presentation_type");
  GtkWidget* s = open(v);
  EXPECT_EQ(value(s, "Share"), "//127.0.0.1/docs · port 4450 · SMB 3.1.1");
  EXPECT_NE(findByText(s, "SMB · not mounted · 10 GiB"), nullptr);
}

TEST_F(VolSectionTest, MountedNfsWithStatusShowsItsFigures) {
  mount("/mnt/zorva/docs");
  // Statuses are keyed by volume id, so 7 must match the id in vol().
  app.st.statuses[7] = {
      {"appliance", {{"online", true}, {"pending_bytes", 2 * kGi}, {"cache_bytes", 8 * kGi}}},
      {"offsite", {{"percent", 97.5}}},
      {"sync", {{"offsite", {{"LAST_WRITE", "2026-01-01T00:00:00Z"}}}}},
      {"composition", {{"data_bytes", 3 * kGi}, {"history_bytes", kGi / 2}}},
      {"upload_compression", {{"ratio", 2.5}, {"saved_pct", 60}, {"logical_bytes", 5 * kGi}, {"stored_bytes", 2 * kGi}}},
  };
  GtkWidget* s = open(vol("nfs"));
  EXPECT_NE(findByText(s, "NFS · mounted · 10 GiB"), nullptr);
  EXPECT_NE(findButton(s, "Open in Files"), nullptr);
  EXPECT_EQ(findButton(s, "Mount"), nullptr);
  EXPECT_EQ(value(s, "Export"), "127.0.0.1:/docs · port 2049 · NFSv4.1");
  EXPECT_EQ(value(s, "Mounted at"), "/mnt/zorva/docs");
  // The pending figure is shown without decimals, while the composition figures below keep one: 3
  // * kGi reads 3.0 GiB and kGi / 2 reads 0.5 GiB.
  EXPECT_EQ(value(s, "Waiting to upload"), "2 GiB");
  EXPECT_EQ(value(s, "Offsite copy"), "97.5% of what was written");
  // Only the presence of the line is checked, so the test does not depend on how the date is
  // worded.
  EXPECT_NE(value(s, "Last change kept"), "<none>");
  EXPECT_EQ(value(s, "Local cache"), "up to 8 GiB");
  EXPECT_EQ(value(s, "Stored now"), "3.0 GiB");
  EXPECT_EQ(value(s, "Kept as history"), "0.5 GiB");
  // The composition above has neither occupied_bytes nor counted_bytes, and without them this line
  // is left out.
  EXPECT_EQ(findByText(s, "Loomhold"), nullptr);
  // The numbers agree with each other: 5 GiB stored in 2 GiB is a ratio of 2.5, and 60% is saved.
  // The expected text goes through ratioText, so the test fixes the sentence and not that helper's
  // number format.
  EXPECT_EQ(value(s, "Compression saved"),
            ratioText(2.5) + "× — 5.0 GiB of current blocks stored in 2.00 GiB (" + ratioText(60) + "% saved)");
  // A status without a dedup part still has this line, with an explanation in place of ratios.
  EXPECT_EQ(value(s, "History dedup"),
            "nothing archived yet — recent history is kept in full; the hourly repack folds history older than about "
            "a day and a half into deduplicated, compressed chunks, and the ratios appear then");

  // Unmount goes at once, without a question.
  ASSERT_TRUE(click(findButton(s, "Unmount")));
  // The call leaves from a worker, so the test waits for it before reading its parameters; the
  // dialog check after it then covers the whole click.
  ASSERT_TRUE(waitCalls("mount.detach", 1));
  EXPECT_EQ(currentDialog(), nullptr);
  EXPECT_EQ(calls("mount.detach")[0], (json{{"volume_id", 7}, {"name", "docs"}}));
  EXPECT_TRUE(toastShown("unmounted docs"));
}

TEST_F(VolSectionTest, StatusFiguresByCase) {
  const struct {
    const char* name;
    json status;
    const char* key;
    std::string want;
  } cases[] = {
      {"cache in use below a GiB", {{"appliance", {{"cache_bytes", 8 * kGi}, {"cache_used_bytes", 512 << 20}}}},
       "Local cache", "512 MB of 8 GiB"},
      {"cache in use as text", {{"appliance", {{"cache_bytes", 8 * kGi}, {"cache_used_bytes", "lots"}}}},
       "Local cache", "0 MB of 8 GiB"},
      {"cache in use above a GiB", {{"appliance", {{"cache_bytes", 8 * kGi}, {"cache_used_bytes", 3 * kGi}}}},
       "Local cache", "3 GiB of 8 GiB"},
      {"no cache", {{"appliance", {{"cache_bytes", 0}, {"cache_used_bytes", kGi}}}}, "Local cache", "<none>"},
      {"nothing pending", {{"appliance", {{"pending_bytes", 0}}}}, "Waiting to upload", "0 B"},
      {"empty offsite percent", {{"offsite", {{"percent", ""}}}}, "Offsite copy", "<none>"},
      {"loomhold", {{"composition", {{"occupied_bytes", 3 * kGi / 2}, {"counted_bytes", 4 * kGi}}}}, "Loomhold",
       "1.5 GiB of 4.0 GiB"},
      {"no compression measured", json::object(), "Compression saved", "appears once the store has been measured"},
      {"dedup",
       {{"dedup",
         {{"overall_ratio", 4}, {"dedup_ratio", 2}, {"compression_ratio", 2}, {"logical_bytes", 8 * kGi},
          {"physical_bytes", 2 * kGi}}}},
       "History dedup",
       ratioText(4) + "× smaller: " + ratioText(2) + "× dedup · " + ratioText(2) + "× compression · " + ratioText(4) +
           "× overall — 8.0 GiB of history kept in 2.00 GiB"},
  };
  for (const auto& c : cases) {
    // Assigning replaces the whole status, so no figure of an earlier case carries over into the
    // section built next.
    app.st.statuses[7] = c.status;
    GtkWidget* s = open(vol("smb"));
    EXPECT_EQ(value(s, c.key), c.want) << c.name;
  }
}

TEST_F(VolSectionTest, IscsiConnectedAndNot) {
  GtkWidget* s = open(vol("iscsi"));
  // The two states use different words: without a device the header says "not mounted", and with
  // one it says "connected".
  EXPECT_NE(findByText(s, "iSCSI · not mounted · 10 GiB"), nullptr);
  EXPECT_NE(findButton(s, "Connect"), nullptr);
  EXPECT_EQ(value(s, "Authentication"), "CHAP (target, portal and secret below)");
  EXPECT_EQ(value(s, "Device"), "— (Connect logs the initiator in; the disk appears as /dev/sdX)");

  // For iSCSI the mountpoint is the disk's device node, which is no folder to open; hence no "Open
  // in Files" is expected below.
  mount("/dev/sdc");
  s = open(vol("iscsi"));
  EXPECT_NE(findByText(s, "iSCSI · connected · 10 GiB"), nullptr);
  EXPECT_NE(findButton(s, "Disconnect"), nullptr);
  EXPECT_EQ(findButton(s, "Open in Files"), nullptr);
  EXPECT_EQ(findButton(s, "Unmount"), nullptr);
  EXPECT_EQ(value(s, "Device"), "/dev/sdc");
  EXPECT_EQ(findByText(s, "Share"), nullptr);
}

TEST_F(VolSectionTest, DeleteAndFreeUpSpaceAskFirst) {
  // Scripted before any click, so that the confirmed calls succeed.
  answer("volumes.remove", json::object());
  answer("volumes.free_space", json::object());
  GtkWidget* s = open(vol("smb"));

  ASSERT_TRUE(click(findButton(s, "Free up space")));
  ASSERT_NE(currentDialog(), nullptr);
  EXPECT_STREQ(adw_alert_dialog_get_heading(currentDialog()), "Free up space on this computer?");
  // Closing the question without choosing counts as a no. settle() comes before the check so that
  // a call wrongly sent would have arrived and be seen.
  closeDialog(currentDialog());
  ASSERT_TRUE(settle());
  EXPECT_TRUE(calls("volumes.free_space").empty());
  ASSERT_TRUE(click(findButton(s, "Free up space")));
  // "go" is the response id of the confirming button in both questions.
  ASSERT_TRUE(respond(currentDialog(), "go"));
  ASSERT_TRUE(waitCalls("volumes.free_space", 1));
  EXPECT_EQ(calls("volumes.free_space")[0], (json{{"volume_id", 7}}));
  EXPECT_TRUE(toastShown("Freeing up space: uploading what docs still holds…"));

  ASSERT_TRUE(click(findButton(s, "Delete volume…")));
  ASSERT_NE(currentDialog(), nullptr);
  EXPECT_STREQ(adw_alert_dialog_get_heading(currentDialog()), "Delete docs?");
  // The question is still open here: the removal may be sent only after the answer.
  ASSERT_TRUE(settle());
  EXPECT_TRUE(calls("volumes.remove").empty());
  ASSERT_TRUE(respond(currentDialog(), "go"));
  ASSERT_TRUE(waitCalls("volumes.remove", 1));
  EXPECT_EQ(calls("volumes.remove")[0], (json{{"volume_id", 7}}));
}

TEST_F(VolSectionTest, RunningResizeBlocksResizeAndFreeUpSpace) {
  // Step 1 of 2 makes the resize count as running, and "pending_on" makes the write stop one that
  // is announced but not yet in force, hence "Read-only soon".
  app.st.statuses[7] = {{"resize", {{"total", 2}, {"index", 1}, {"phase", "grow"}}},
                        {"write_stop", {{"message", "the account is over its capacity"}, {"state", "pending_on"}}}};
  GtkWidget* s = open(vol("smb"));
  EXPECT_NE(findByText(s, "Resizing: grow"), nullptr);
  EXPECT_NE(findByText(s, "Read-only soon: the account is over its capacity"), nullptr);
  ASSERT_TRUE(click(findButton(s, "Resize")));
  EXPECT_TRUE(toastShown("A resize of docs is already running; its progress is shown under the volume's name."));
  EXPECT_EQ(currentDialog(), nullptr);
  ASSERT_TRUE(click(findButton(s, "Free up space")));
  // No question may open either, since its answer could start an upload in the middle of the
  // resize.
  EXPECT_EQ(currentDialog(), nullptr);
  ASSERT_TRUE(settle());
  EXPECT_TRUE(calls("volumes.free_space").empty());
}

TEST_F(VolSectionTest, StartAndMoveHereFollowTheApplianceLine) {
  answer("appliance.deploy", json::object());
  // Local appliances are keyed by container name, here the one from vol(). A stopped container on
  // this computer offers Start and not a move.
  app.st.localApps["c-docs"] = "Exited (137)";
  GtkWidget* s = open(vol("smb"));
  EXPECT_EQ(findButton(s, "Move here"), nullptr);
  ASSERT_TRUE(click(findButton(s, "Start")));
  ASSERT_TRUE(waitCalls("appliance.deploy", 1));
  EXPECT_EQ(calls("appliance.deploy")[0], (json{{"volume_id", 7}}));
  EXPECT_TRUE(toastShown("Starting the appliance for docs…"));

  // Without a local container but with the appliance online elsewhere, the choice turns round:
  // Start goes and "Move here" comes, and host_os supplies the wording "on a Mac".
  app.st.localApps.clear();
  app.st.statuses[7] = {{"appliance", {{"online", true}, {"host_os", "macos"}}}};
  s = open(vol("smb"));
  EXPECT_EQ(findButton(s, "Start"), nullptr);
  GtkWidget* move = findButton(s, "Move here");
  ASSERT_NE(move, nullptr);
  EXPECT_STREQ(gtk_widget_get_tooltip_text(move), "Bring docs to this computer from the computer that serves it now");
  EXPECT_EQ(value(s, "Appliance"), "Appliance running on a Mac");
}

// Points HOME at a directory of its own, so that the key file a test writes and the section reads
// stays out of the real home directory.
class VolSectionKeyTest : public VolSectionTest {
 protected:
  void SetUp() override {
    VolSectionTest::SetUp();
    // The process id keeps test processes that run at the same time from sharing, and deleting,
    // one directory.
    home_ = std::filesystem::temp_directory_path() / ("volsection-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home_);
    homeEnv_.emplace("HOME", home_.c_str());
  }
  void TearDown() override {
    // HOME is put back before the directory is removed, so the variable does not name a deleted
    // path while the base fixture shuts down.
    homeEnv_.reset();
    std::filesystem::remove_all(home_);
    VolSectionTest::TearDown();
  }
  std::filesystem::path home_;
  // Optional because the override must begin in SetUp, once home_ is known, and end in TearDown.
  std::optional<testutil::ScopedEnv> homeEnv_;
};

// The history pieces: the restore-point count from the 60 s cache, the
// collapse row, and the Morrowglass page of the volume.
TEST_F(VolSectionTest, RestorePointCountCollapseRowAndMorrowglass) {
  // The expected days are worked out from UTC timestamps; with a fixed zone they do not shift with
  // the machine's own.
  const testutil::ScopedTz utc("UTC");
  // The first two points have no "kept": false and so count as 2 kept, whatever their kind. The
  // third is not kept but has protected_until, so it counts as 1 protected. The oldest is the one
  // of 4 March, though it is not last in the list.
  answer("restore_points.list",
         {{"recovery_points",
           json::array({{{"timestamp", "2026-03-05T10:00:00Z"}, {"kind", "policy"}},
                        {{"timestamp", "2026-03-04T09:00:00Z"}, {"kind", "system"}},
                        {{"timestamp", "2026-03-05T11:00:00Z"}, {"kept", false}, {"protected_until", "2026-03-09T00:00:00Z"}}})}});
  answer("history.collapse_preview", {{"blockers", json::array()}, {"last_collapse", json::object()}, {"can_collapse", true},
                                      {"confirm", "docs"}, {"confirmation", "Type docs."}});
  // open() is not used here: the Morrowglass button shows its page in app.nav, so the section has
  // to sit on a page of a navigation view.
  auto* nav = ADW_NAVIGATION_VIEW(adw_navigation_view_new());
  app.st.vols = json::array({vol("smb")});
  GtkWidget* s = volumeSection(app, vol("smb"));
  adw_navigation_view_add(nav, adw_navigation_page_new(s, "Volumes"));
  app.setContent(GTK_WIDGET(nav));
  app.nav = nav;
  pump();
  const std::string want = "2 kept by the policy · 1 protected until " + pointDay("2026-03-09T00:00:00Z") +
                           " · oldest " + shortDate("2026-03-04T09:00:00Z");
  EXPECT_TRUE(pumpUntil([&] { return value(s, "Restore points") == want; })) << value(s, "Restore points");
  ASSERT_EQ(calls("restore_points.list").size(), 1u);
  EXPECT_EQ(calls("restore_points.list")[0], (json{{"volume_id", 7}, {"cached", true}, {"since", "24h"}}));
  EXPECT_TRUE(pumpUntil([&] { return findButton(s, "Collapse history…") != nullptr; }));

  // A rebuild within the minute asks the agent for neither again.
  GtkWidget* again = volumeSection(app, vol("smb"));
  // The new section takes over the whole page stack. The temporary array lives until the end of
  // the full expression, which covers the call that reads it.
  adw_navigation_view_replace(nav, std::array{adw_navigation_page_new(again, "Volumes")}.data(), 1);
  EXPECT_TRUE(pumpUntil([&] { return value(again, "Restore points") == want; }));
  // Lets any late request arrive first; otherwise a count of 1 would prove little.
  ASSERT_TRUE(settle());
  EXPECT_EQ(calls("restore_points.list").size(), 1u);
  EXPECT_EQ(calls("history.collapse_preview").size(), 1u);

  ASSERT_TRUE(click(findButton(again, "Morrowglass")));
  AdwNavigationPage* top = nullptr;
  EXPECT_TRUE(pumpUntil([&] {
    top = adw_navigation_view_get_visible_page(nav);
    return top && std::string_view(adw_navigation_page_get_title(top)) == "Morrowglass · docs";
  }));
  // Stops the test before the null page would be used. The poll above only records a failure and
  // goes on.
  ASSERT_NE(top, nullptr);
  EXPECT_NE(findButton(GTK_WIDGET(top), "Open this second read-only"), nullptr);
}

TEST_F(VolSectionTest, AFailedRestorePointLoadShowsADashWithTheReason) {
  fail("restore_points.list", -32000, "the vault is not reachable");
  GtkWidget* s = open(vol("nfs"));
  ASSERT_TRUE(pumpUntil([&] { return value(s, "Restore points") == "—"; })) << value(s, "Restore points");
  GtkWidget* k = findByText(s, "Restore points");
  // Finds the value widget the way value() does, because the reason is in its tooltip and not in
  // its text.
  GtkWidget* v = gtk_widget_get_last_child(gtk_widget_get_parent(k));
  EXPECT_STREQ(gtk_widget_get_tooltip_text(v), "the vault is not reachable");
}

TEST_F(VolSectionKeyTest, CustomerKeyOfAnotherVolumeCopiesTrimmed) {
  json v = vol("smb");
  v["encryption"] = "customer";
  // The key file is looked up under the name of key_volume, so zorva-base.key is what counts here
  // and not a file named after docs.
  v["key_volume"] = "base";
  GtkWidget* s = open(v);
  EXPECT_NE(findByText(s, "Encrypted with a key only you hold · key is NOT on this computer"), nullptr);
  EXPECT_NE(findButton(s, "Paste key…"), nullptr);
  EXPECT_EQ(findButton(s, "Copy key"), nullptr);

  const std::filesystem::path key = std::filesystem::path(edition::KeyDir()) / "zorva-base.key";
  std::filesystem::create_directories(key.parent_path());
  // The spaces and the newline are there on purpose: the clipboard must receive the key without
  // them.
  std::ofstream(key) << "  s3cret-key\n";
  // Built again so that the section looks for the key file anew.
  s = open(v);
  EXPECT_NE(findByText(s, "Encrypted with a key only you hold · key on this computer"), nullptr);
  EXPECT_EQ(findButton(s, "Paste key…"), nullptr);
  EXPECT_NE(findButton(s, "Show in Files"), nullptr);
  // The path is shown with the home directory shortened to "~", so the same prefix is cut off
  // here.
  const std::string shown = "~" + key.string().substr(home_.string().size()) +
                            " (the key of base, which this copy was made from)  · back it up somewhere that is not "
                            "this computer; without it nobody can read this volume, Lumvane included.";
  EXPECT_NE(findByText(s, shown), nullptr) << ::testing::PrintToString(labelTexts(s));
  ASSERT_TRUE(click(findButton(s, "Copy key")));
  EXPECT_TRUE(toastShown(
      "Key copied. Store it in your password manager; back the file up somewhere that is not this computer."));
  EXPECT_EQ(clipboardText(s), "s3cret-key");

  // A key that can no longer be read leaves the clipboard alone.
  std::filesystem::remove(key);
  ASSERT_TRUE(click(findButton(s, "Copy key")));
  ASSERT_TRUE(settle());
  EXPECT_EQ(clipboardText(s), "s3cret-key");
}

}  // namespace
}  // namespace gui
