/*
 * Tests the "New volume" page through its widgets, with scripted agent replies and a record of the
 * calls sent. The fixture finds rows by title and sets them as a user would; the tests then
 * compare the requests, banners, dialogs and toasts that result. Row choices are given by index,
 * so reordering a table or a list of choices changes what these tests select. Where the agent is
 * meant to be left alone, a test lets pending work settle before it looks for an absent call.
 */
#include "gui/pages/volumes/newvolume.h"

#include <gtest/gtest.h>

#include <limits>

#include "edition/edition.h"
#include "gui/app/app.h"
#include "gui/testing/apptest.h"

namespace gui {
namespace {

using nlohmann::json;
// The 64-bit type matters: 1024 * kGiB is 2^40, which does not fit in a 32-bit int.
constexpr int64_t kGiB = int64_t{1} << 30;

// ---- The page -------------------------------------------------------------

class NewVolumeTest : public AppTest {
 protected:
  // An empty account has no capacity, which leaves a size of 1 GiB only.
  void SetUp() override {
    // The base fixture is set up first, so that the reply below is registered with an agent that
    // is ready.
    AppTest::SetUp();
    answer("account", {{"capacity_bytes", 1024 * kGiB}, {"used_bytes", 0}});
  }
  // Builds a new page and lets the main loop run, but does not wait for the two loads. A test that
  // depends on the capacity or the stores has to wait for them itself.
  GtkWidget* open() {
    page = newVolumePage(app);
    app.setContent(page);
    pump();
    return page;
  }
  // A missing title is recorded as a failure here, under the name of the row, before the caller
  // goes on to use the null pointer.
  GtkWidget* rowOf(std::string_view title) {
    GtkWidget* r = findRow(page, title);
    EXPECT_NE(r, nullptr) << title;
    return r;
  }
  void choose(std::string_view title, guint index) { adw_combo_row_set_selected(ADW_COMBO_ROW(rowOf(title)), index); }
  void setSwitch(std::string_view title, bool on) { adw_switch_row_set_active(ADW_SWITCH_ROW(rowOf(title)), on); }
  void setSpin(std::string_view title, double v) { adw_spin_row_set_value(ADW_SPIN_ROW(rowOf(title)), v); }
  double spin(std::string_view title) { return adw_spin_row_get_value(ADW_SPIN_ROW(rowOf(title))); }
  // Read from the adjustment, which holds the range that setCompressionRange and loadAccount
  // change.
  double spinMax(std::string_view title) {
    return gtk_adjustment_get_upper(adw_spin_row_get_adjustment(ADW_SPIN_ROW(rowOf(title))));
  }
  std::string subtitle(std::string_view title) { return adw_action_row_get_subtitle(ADW_ACTION_ROW(rowOf(title))); }
  bool visible(std::string_view title) { return gtk_widget_get_visible(rowOf(title)); }
  AdwBanner* banner() { return ADW_BANNER(findByType(page, ADW_TYPE_BANNER)); }
  // Presses "Create volume" and waits until it is usable again.
  void create() {
    GtkWidget* b = findButton(page, "Create volume");
    ASSERT_TRUE(click(b));
    ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_sensitive(b); }));
  }
  void fillName(std::string_view name) { typeInto(rowOf("Name"), name); }

  GtkWidget* page = nullptr;
};

// A chosen value shows whole under its row's title (beside it, it is cut
// after a few words), and follows the choice.
TEST_F(NewVolumeTest, EachDropDownShowsItsChosenValueWholeAsTheSubtitle) {
  open();
  // Index 0 is what the rows start with, so those cases cover the subtitle that showWhole writes
  // itself; the other indexes cover the one the row writes on a change.
  const struct {
    const char* row;
    guint choose;
    const char* shown;
  } cases[] = {
      {"SMB access", 0, "Password (shown after creation)"},
      {"History", 0, "Standard (every second for a day, hourly for a month)"},
      {"History", 1, "Long (keeps a year of dailies)"},
      {"Upload compression", 2, "off"},
      {"Protocol", 2, "iSCSI (block device)"},
      {"Filesystem on the device", 3, "none (attach the raw device, format it yourself)"},
  };
  for (const auto& c : cases) {
    choose(c.row, c.choose);
    pump();
    EXPECT_EQ(subtitle(c.row), c.shown) << c.row;
  }
}

TEST_F(NewVolumeTest, ProtocolRowsFollowTheProtocol) {
  open();
  const char* rows[] = {"SMB access", "NFS version", "NFS security", "CHAP", "Filesystem on the device"};
  const struct {
    guint protocol;
    // In the order of rows above: SMB access, NFS version, NFS security, CHAP, filesystem.
    bool want[5];
  } cases[] = {{0, {true, false, false, false, false}},
               {1, {false, true, true, false, false}},
               {2, {false, false, false, true, true}},
               {0, {true, false, false, false, false}}};
  for (const auto& c : cases) {
    choose("Protocol", c.protocol);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(visible(rows[i]), c.want[i]) << rows[i] << " for " << c.protocol;
  }
  EXPECT_TRUE(visible("Mount on this computer"));
}

TEST_F(NewVolumeTest, LevelFollowsTheAlgorithm) {
  open();
  // Level 12 lies outside deflate's 1-9 and becomes 6. Going back to the first algorithm widens
  // the range to 19 but does not bring the 12 back.
  setSpin("Compression level", 12);
  choose("Upload compression", 1);
  EXPECT_EQ(spin("Compression level"), 6);
  EXPECT_EQ(spinMax("Compression level"), 9);
  choose("Upload compression", 0);
  EXPECT_EQ(spin("Compression level"), 6);
  EXPECT_EQ(spinMax("Compression level"), 19);
  EXPECT_TRUE(gtk_widget_get_sensitive(rowOf("Compression level")));
  // 4 fits each range, so it has to survive the way through "off" and on to deflate unchanged.
  setSpin("Compression level", 4);
  choose("Upload compression", 2);
  EXPECT_FALSE(gtk_widget_get_sensitive(rowOf("Compression level")));
  EXPECT_EQ(spin("Compression level"), 4);
  choose("Upload compression", 1);
  EXPECT_TRUE(gtk_widget_get_sensitive(rowOf("Compression level")));
  EXPECT_EQ(spin("Compression level"), 4) << "a level within 1-9 stays";
}

TEST_F(NewVolumeTest, CapacityLowersTheSizeRange) {
  // 40 - 14.3 leaves 25.7 GiB free, shown with its fraction, while the size row takes whole GiB
  // and stops at 25.
  answer("account", {{"capacity_bytes", 40 * kGiB}, {"used_bytes", static_cast<int64_t>(14.3 * kGiB)}});
  open();
  // 30 is above the coming limit. Whether the account's answer arrives before or after this line,
  // the size has to end at 25: either the range already clamps it, or loadAccount lowers it.
  setSpin("Size (GiB)", 30);
  ASSERT_TRUE(pumpUntil([&] { return subtitle("Capacity") != "…"; }));
  EXPECT_EQ(subtitle("Capacity"), "25.7 GiB of 40 GiB free");
  EXPECT_EQ(spinMax("Size (GiB)"), 25);
  EXPECT_EQ(spin("Size (GiB)"), 25);
}

TEST_F(NewVolumeTest, NoRoomLeavesOneGiBAndAFailedLoadLeavesTheRange) {
  // More is used than the account holds. The limit must not fall to zero or below, so one GiB
  // remains selectable.
  answer("account", {{"capacity_bytes", 4 * kGiB}, {"used_bytes", 5 * kGiB}});
  open();
  ASSERT_TRUE(pumpUntil([&] { return subtitle("Capacity") != "…"; }));
  EXPECT_EQ(spinMax("Size (GiB)"), 1);
  EXPECT_EQ(spin("Size (GiB)"), 1);

  fail("account", -32000, "control plane unreachable");
  open();
  // The first page made call number one, so the second belongs to the page just opened. Its rows
  // must keep the placeholder and the starting range.
  ASSERT_TRUE(waitCalls("account", 2));
  ASSERT_TRUE(settle());
  EXPECT_EQ(subtitle("Capacity"), "…");
  EXPECT_EQ(spinMax("Size (GiB)"), 65536);
}

TEST_F(NewVolumeTest, OwnStoresAreOfferedAndTheChosenOneIsSent) {
  answer("stores.list", json::array({{{"id", 7}, {"name", "b2"}, {"provider", "s3"}, {"bucket", "v"}, {"state", "verified"}},
                                     "junk",
                                     {{"id", 9}, {"name", "lab"}, {"provider", "minio"}, {"bucket", "w"}, {"state", "pending"}}}));
  answer("hw.status", {{"can_create", true}});
  // A refused creation keeps the form on the page, so the button can be pressed a second time with
  // another store.
  fail("volumes.create", -32000, "stop here");
  open();
  GListModel* model = nullptr;
  ASSERT_TRUE(pumpUntil([&] {
    // The model is fetched anew in each round because loadStores replaces it. Four entries are the
    // home store and the three from the list, with "junk" among them.
    model = adw_combo_row_get_model(ADW_COMBO_ROW(rowOf("Storage")));
    return g_list_model_get_n_items(model) == 4;
  }));
  EXPECT_STREQ(gtk_string_list_get_string(GTK_STRING_LIST(model), 1), "Your store b2 — s3/v");
  // The entry that is not an object still takes its place, with empty parts in its label.
  EXPECT_STREQ(gtk_string_list_get_string(GTK_STRING_LIST(model), 2), "Your store  — / ()");
  EXPECT_STREQ(gtk_string_list_get_string(GTK_STRING_LIST(model), 3), "Your store lab — minio/w (pending)");
  EXPECT_EQ(adw_combo_row_get_selected(ADW_COMBO_ROW(rowOf("Storage"))), 0u);

  fillName("v1");
  setSwitch("Encrypt with a key only you hold", false);
  create();
  // The home store is sent by leaving the key out, not as id 0.
  EXPECT_FALSE(calls("volumes.create").back().contains("storage_target_id"));
  // Index 3 is the store with id 9. Had "junk" been dropped from the ids but not from the labels,
  // this index would no longer lead to 9.
  choose("Storage", 3);
  create();
  EXPECT_EQ(calls("volumes.create").back()["storage_target_id"], 9);
}

TEST_F(NewVolumeTest, AWrappedStoreListLeavesOnlyTheDefault) {
  // The list is wrapped in an object here; loadStores takes a bare array only and leaves the row
  // as it was.
  answer("stores.list", {{"stores", json::array({{{"id", 7}}})}});
  open();
  ASSERT_TRUE(waitCalls("stores.list", 1));
  ASSERT_TRUE(settle());
  EXPECT_EQ(g_list_model_get_n_items(adw_combo_row_get_model(ADW_COMBO_ROW(rowOf("Storage")))), 1u);
}

TEST_F(NewVolumeTest, ABlankNameIsRefusedBeforeAnyCall) {
  open();
  fillName("   ");
  // Clicked directly and not through create(): this press is refused before the button is
  // disabled, so there is no answer to wait for.
  ASSERT_TRUE(click(findButton(page, "Create volume")));
  ASSERT_TRUE(settle());
  EXPECT_TRUE(adw_banner_get_revealed(banner()));
  EXPECT_STREQ(adw_banner_get_title(banner()), "give the volume a name");
  EXPECT_TRUE(calls("hw.status").empty());
  // The encryption switch is on by default, so this holds only if the name is checked before the
  // warning is shown.
  EXPECT_EQ(currentDialog(), nullptr) << "no encryption warning for a nameless volume";
}

TEST_F(NewVolumeTest, TheCapacityCheckRefusesOrIsSkippedWhenItFails) {
  fail("volumes.create", -32000, "name taken");
  open();
  // Waits for the capacity so that its range is in place before the size is set; 12 GiB fits
  // within the 1024 of SetUp.
  ASSERT_TRUE(pumpUntil([&] { return subtitle("Capacity") != "…"; }));
  fillName("v1");
  setSwitch("Encrypt with a key only you hold", false);
  setSpin("Size (GiB)", 12);

  answer("hw.status", {{"can_create", false}, {"refusal", {{"message", "not enough memory for 12 GiB"}}}});
  create();
  EXPECT_EQ(calls("hw.status").back(), (json{{"need_bytes", 12 * kGiB}}));
  EXPECT_TRUE(calls("volumes.create").empty());
  EXPECT_STREQ(adw_banner_get_title(banner()), "not enough memory for 12 GiB");

  // The string "true" is not the boolean true, and counts as a refusal. With no message in the
  // answer the banner shows a general sentence.
  answer("hw.status", {{"can_create", "true"}});
  create();
  EXPECT_TRUE(calls("volumes.create").empty());
  EXPECT_STREQ(adw_banner_get_title(banner()), "this computer has no room for another appliance");

  // A check that fails is different from one that refuses: the creation goes ahead, and the error
  // shown is then that of volumes.create.
  fail("hw.status", -32601, "no such method");
  create();
  ASSERT_EQ(calls("volumes.create").size(), 1u);
  EXPECT_STREQ(adw_banner_get_title(banner()), "name taken");
  EXPECT_EQ(gtk_editable_get_text(GTK_EDITABLE(rowOf("Name"))), std::string("v1")) << "the form stays filled";
}

TEST_F(NewVolumeTest, EncryptionIsWarnedOnceAndThenSent) {
  answer("hw.status", {{"can_create", true}});
  fail("volumes.create", -32000, "stop here");
  open();
  fillName("vault");
  ASSERT_TRUE(click(findButton(page, "Create volume")));
  AdwAlertDialog* d = currentDialog();
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(adw_alert_dialog_get_heading(d), "Encrypt vault with a key only you hold?");

  EXPECT_EQ(std::string(adw_alert_dialog_get_body(d)),
            "The key file is created on this computer when the volume first starts (~/" + edition::ConfigDirName() +
                "/zorva-vault.key). Lumvane never sees it. If the file is lost, nobody can read the data -- back it up.");
  ASSERT_TRUE(settle());
  // While the dialog is open nothing may be sent, not even the capacity check.
  EXPECT_TRUE(calls("hw.status").empty());

  closeDialog(d);
  ASSERT_TRUE(settle());
  EXPECT_TRUE(calls("hw.status").empty()) << "cancelling sends nothing";

  // Closing the dialog was no consent, so the next press has to ask again.
  ASSERT_TRUE(click(findButton(page, "Create volume")));
  ASSERT_TRUE(pumpUntil([] { return currentDialog() != nullptr; }));
  // "go" is the response of the accepting button. The creation has to follow from it without
  // another click on "Create volume".
  ASSERT_TRUE(respond(currentDialog(), "go"));
  ASSERT_TRUE(waitCalls("volumes.create", 1));
  EXPECT_EQ(calls("volumes.create")[0]["encryption"], "customer");
  // The button is disabled until the failed creation has answered, and the press in create() below
  // needs it enabled.
  ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_sensitive(findButton(page, "Create volume")); }));

  create();
  // Consent is kept by the form, so the second try goes straight to the agent, still with
  // encryption.
  EXPECT_EQ(currentDialog(), nullptr);
  ASSERT_EQ(calls("volumes.create").size(), 2u);
  EXPECT_EQ(calls("volumes.create")[1]["encryption"], "customer");
  ASSERT_TRUE(settle());
}

// What follows a creation, by protocol and switches. One case a process, so
// that each waits only for its own calls.
struct FollowCase {
  const char* name;
  guint protocol;
  bool mount, chap;
  // want lists the methods that must be called for the new volume; never lists those that must not
  // be called at all.
  std::vector<std::string> want, never;
};

// Gives GoogleTest the case's name for its messages; without it a struct like this is printed as
// raw bytes.
void PrintTo(const FollowCase& c, std::ostream* os) { *os << c.name; }

class WhatFollowsACreation : public NewVolumeTest, public ::testing::WithParamInterface<FollowCase> {};

TEST_P(WhatFollowsACreation, SendsTheCallsOfItsProtocolAndSwitches) {
  const FollowCase& c = GetParam();
  answer("hw.status", {{"can_create", true}});
  answer("volumes.create", {{"id", 31}});
  open();
  fillName(" media ");
  choose("Protocol", c.protocol);
  setSwitch("Mount on this computer", c.mount);
  // Set for each protocol, though the row is hidden for SMB and NFS; a hidden row keeps its value,
  // and these cases show that it leads to no call there.
  setSwitch("CHAP", c.chap);
  setSwitch("Encrypt with a key only you hold", false);
  ASSERT_TRUE(click(findButton(page, "Create volume")));
  for (const auto& m : c.want) {
    EXPECT_TRUE(pumpUntil([&] {
      for (const auto& p : calls(m)) {
        // Looks for the id that volumes.create answered, so a call made for some other volume does
        // not count.
        if (p.value("volume_id", 0) == 31) return true;
      }
      return false;
    })) << m;
  }
  if (c.protocol == 2 && !c.chap) {
    EXPECT_EQ(calls("volumes.iscsi.set").at(0), (json{{"volume_id", 31}, {"chap", false}}));
  }
  EXPECT_TRUE(toastShown("Created media"));
  // A call that should not happen can be judged only after the work in progress has finished,
  // which is why the never list comes last.
  ASSERT_TRUE(settle());
  for (const auto& m : c.never) EXPECT_TRUE(calls(m).empty()) << m;
}

INSTANTIATE_TEST_SUITE_P(
    ByProtocol, WhatFollowsACreation,
    ::testing::Values(FollowCase{"Smb", 0, false, true, {}, {"appliance.deploy", "volumes.iscsi.set", "mount.attach"}},
                      FollowCase{"Nfs", 1, false, true, {"appliance.deploy"}, {"volumes.iscsi.set", "mount.attach"}},
                      FollowCase{"IscsiOpen", 2, false, false, {"appliance.deploy", "volumes.iscsi.set"}, {"mount.attach"}},
                      FollowCase{"IscsiChap", 2, false, true, {"appliance.deploy"}, {"volumes.iscsi.set", "mount.attach"}},
                      FollowCase{"IscsiMounted", 2, true, true, {"appliance.deploy", "mount.attach"}, {"volumes.iscsi.set"}}),
    [](const ::testing::TestParamInfo<FollowCase>& p) { return std::string(p.param.name); });

TEST_F(NewVolumeTest, TheAgentReceivesTheFormAndTheMountOptions) {
  answer("hw.status", {{"can_create", true}});
  answer("volumes.create", {{"id", 5}});
  open();
  // Without this wait the account's answer could arrive between the settings below and change the
  // size range under them.
  ASSERT_TRUE(pumpUntil([&] { return subtitle("Capacity") != "…"; }));
  fillName("  db  ");
  setSpin("Size (GiB)", 3);
  choose("Protocol", 1);
  choose("NFS version", 2);
  choose("NFS security", 1);
  setSwitch("Encrypt with a key only you hold", false);
  choose("Upload compression", 1);
  setSpin("Compression level", 8);
  choose("Upload timing", 3);
  setSpin("Keep daily checkpoints and snapshots (days)", 14);
  ASSERT_TRUE(click(findButton(page, "Create volume")));
  ASSERT_TRUE(waitCalls("volumes.create", 1));
  // Compares the whole object, so extra keys fail too: with encryption off and the home store
  // chosen, neither "encryption" nor "storage_target_id" may be present.
  EXPECT_EQ(calls("volumes.create")[0], (json{{"name", "db"},
                                              {"size_bytes", 3 * kGiB},
                                              {"presentation_type", "nfs"},
                                              {"retention_days", 14},
                                              {"compression", "deflate"},
                                              {"compression_level", 8},
                                              {"writeback_profile", "database"}}));
  ASSERT_TRUE(waitCalls("mount.attach", 1));
  const json attach = calls("mount.attach")[0];
  EXPECT_EQ(attach["volume_id"], 5);
  // The form lists the versions as 4.1, 4.0 and 3, so index 2 is sent as "3"; index 1 of the
  // security list is "krb5".
  EXPECT_EQ(attach["vers"], "3");
  EXPECT_EQ(attach["sec"], "krb5");
}

TEST_F(NewVolumeTest, CancelAndASuccessfulCreationLeaveThePage) {
  app.st.auth = {{"signed_in", true}};
  // leave() pops the page from app.nav and does nothing without it, so this test needs the whole
  // shell and not just the page in the window.
  app.buildShell();
  pump();
  auto depth = [&] {
    GListModel* stack = adw_navigation_view_get_navigation_stack(app.nav);
    const guint n = g_list_model_get_n_items(stack);
    // The navigation view hands out a new reference to its stack model, which the caller has to
    // release.
    g_object_unref(stack);
    return n;
  };
  auto pushForm = [&] {
    page = newVolumePage(app);
    app.push(page, "New volume");
    pump();
    // One page from the shell with the form on top of it; back to 1 means the form was popped.
    EXPECT_EQ(depth(), 2u);
  };
  pushForm();
  ASSERT_TRUE(click(findButton(page, "Cancel")));
  EXPECT_TRUE(pumpUntil([&] { return depth() == 1u; }));
  EXPECT_TRUE(calls("volumes.create").empty());

  // Moves away from the volumes section, so that finding it selected at the end has to come from
  // the creation.
  app.selectSection("account");
  pump();
  answer("hw.status", {{"can_create", true}});
  answer("volumes.create", {{"id", 3}});
  pushForm();
  fillName("music");
  setSwitch("Encrypt with a key only you hold", false);
  setSwitch("Mount on this computer", false);
  ASSERT_TRUE(click(findButton(page, "Create volume")));
  ASSERT_TRUE(pumpUntil([&] { return depth() == 1u; }));
  GtkListBoxRow* sel = gtk_list_box_get_selected_row(app.side);
  ASSERT_NE(sel, nullptr);
  EXPECT_EQ(app.sections.at(static_cast<size_t>(gtk_list_box_row_get_index(sel))).id, "volumes");
}

}  // namespace
}  // namespace gui
