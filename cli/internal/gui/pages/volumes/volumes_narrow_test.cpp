// Every Volumes page in a window 680 px wide (half a small screen): none asks
// for more width than the window has, and no label breaks inside a word.
// The harness fails a test on GTK's "exceeds AdwWindow width" warning too.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "gui/app/app.h"
#include "gui/pages/volumes/newvolume.h"
#include "gui/pages/volumes/resize.h"
#include "gui/pages/volumes/volumes.h"
#include "gui/testing/apptest.h"

namespace gui {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr int kNarrow = 680;
constexpr int64_t kGi = int64_t{1} << 30;

json vol(int64_t id, const std::string& name, const std::string& type) {
  return {{"id", id},
          {"name", name},
          {"presentation_type", type},
          {"size_bytes", 300 * kGi},
          {"encryption", "customer"},
          {"writeback_profile", "custom"},
          {"appliance", {{"container", "zorva-appliance-" + name}, {"smb_port", "4450"}, {"nfs_port", "2049"}}}};
}

class VolumesNarrowTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // The program's own style sheet: its paddings and margins take width.
    app.applyTheme("light");
    ASSERT_TRUE(app.cssProvider);
    gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(app.cssProvider.get()),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    answer("appliance.orphans", json::array({{{"container", "zorva-appliance-left-behind"},
                                              {"status", "Up 3 days"},
                                              {"ports", "14499, 20499"}}}));
    answer("volumes.reclaim", {{"enabled", true}, {"limits", {"Needs a running appliance."}}});
    answer("volumes.retention", {{"days", 30}, {"note", "Checkpoints older than this go at the next repack."}});
    answer("volumes.iscsi", {{"target", "iqn.2026-01.io.zorva:vmstore"},
                             {"portal", "127.0.0.1"},
                             {"port", 3260},
                             {"lun", 0},
                             {"chap_user", "vmstore"},
                             {"chap_secret", "a-secret-of-some-length"},
                             {"commands",
                              {{"linux", {"iscsiadm -m discovery -t sendtargets -p 127.0.0.1:3260",
                                          "iscsiadm -m node -T iqn.2026-01.io.zorva:vmstore --login"}},
                               {"windows", {"Connect-IscsiTarget -NodeAddress iqn.2026-01.io.zorva:vmstore"}}}},
                             {"notes", {"The disk appears as a new block device; format it once."}}});
    app.st.vols = json::array({vol(1, "projects", "smb"), vol(2, "builds", "nfs"), vol(3, "vmstore", "iscsi"),
                               vol(4, "archive", "nfs")});
    app.st.mounts = json::array({{{"name", "projects"}, {"mountpoint", "/mnt/zorva/projects"}},
                                 {{"name", "vmstore"}, {"mountpoint", "/dev/sdg"}}});
    const json online = {{"online", true}, {"pending_bytes", 3 * kGi}};
    app.st.statuses[1] = {{"appliance", online}, {"usage", {{"used_bytes", 212 * kGi}}}};
    app.st.statuses[3] = {{"appliance", online},
                          {"usage", {{"used_bytes", 140 * kGi}, {"source", "blocks"}}},
                          {"resize", {{"total", 5}, {"index", 1}}}};
  }

  void TearDown() override {
    if (app.cssProvider) {
      gtk_style_context_remove_provider_for_display(gdk_display_get_default(),
                                                    GTK_STYLE_PROVIDER(app.cssProvider.get()));
    }
    AppTest::TearDown();
  }
  // Resizes the window to about width (its frame takes a few pixels) and
  // lets it lay out.
  bool resize(int width, int height) {
    gtk_window_set_default_size(win, width, height);
    return pumpUntil([&] {
      const int now = gtk_widget_get_width(GTK_WIDGET(win));
      return now <= width && now > width - 30;
    }) && settle();
  }
  // Narrows the window, lets the page lay out and checks it.
  void checkNarrow(GtkWidget* page, const std::string& what) {
    ASSERT_TRUE(resize(kNarrow, 700)) << what << ": the window stays " << gtk_widget_get_width(GTK_WIDGET(win));
    int min = 0, nat = 0;
    gtk_widget_measure(page, GTK_ORIENTATION_HORIZONTAL, -1, &min, &nat, nullptr, nullptr);
    EXPECT_LE(min, gtk_widget_get_width(GTK_WIDGET(win))) << what;
    EXPECT_EQ(brokenWords(page), std::vector<std::string>{}) << what;
  }
};

// The list with the section of one volume of each kind, opened by a click on
// its row; the iSCSI card with its commands shown.
TEST_F(VolumesNarrowTest, TheListAndEachKindOfSectionFitAndBreakNoWord) {
  GtkWidget* page = volumesPage(app);
  app.setContent(page);
  ASSERT_TRUE(pumpUntil([&] { return findByText(page, "zorva-appliance-left-behind") != nullptr; }));
  const struct {
    size_t row;
    const char* what;
    const char* waitFor;  // a text the section shows once loaded
  } cases[] = {
      {0, "an SMB volume, mounted", "Checkpoints older than this go at the next repack."},
      {1, "an NFS volume, not mounted", "Checkpoints older than this go at the next repack."},
      {2, "an iSCSI volume, connected, resizing", "The disk appears as a new block device; format it once."},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(resize(1180, 760)) << c.what;
    ASSERT_TRUE(press(findAllByClass(page, "vrow").at(c.row))) << c.what;
    ASSERT_TRUE(pumpUntil([&] { return findByText(page, c.waitFor) != nullptr; })) << c.what;
    for (GtkWidget* e : findAllByType(page, GTK_TYPE_EXPANDER)) gtk_expander_set_expanded(GTK_EXPANDER(e), TRUE);
    checkNarrow(page, c.what);
  }
}

// The list's cells fold onto more lines rather than cut a text that fits
// the one-line cap: at the content width of the default window (the sidebar
// beside it) and in a narrow one.
TEST_F(VolumesNarrowTest, RowTextsShowWholeAtTheDefaultWidthAndInANarrowWindow) {
  // The longest appliance line within the cap, and a last cell's long text.
  app.st.statuses[4] = {{"appliance", {{"online", true}, {"pending_bytes", 0}, {"host_os", "macos"}}}};
  app.st.localApps["zorva-appliance-archive"] = "Exited (0) 2 days ago";
  app.st.retiredApps["zorva-appliance-archive"] = true;
  app.st.statuses[2] = {{"appliance", {{"online", true}, {"pending_bytes", 0}}}};
  GtkWidget* page = volumesPage(app);
  app.setContent(page);
  for (const int width : {900, kNarrow}) {
    ASSERT_TRUE(resize(width, 760)) << width;
    const auto rows = findAllByClass(page, "vrow");
    ASSERT_EQ(rows.size(), 4u);
    std::vector<std::string> cut;
    for (GtkWidget* r : rows) {
      for (GtkWidget* l : findAll(r, [](GtkWidget* w) { return GTK_IS_LABEL(w); })) {
        if (pango_layout_is_ellipsized(gtk_label_get_layout(GTK_LABEL(l)))) cut.push_back(shownText(l));
      }
    }
    EXPECT_EQ(cut, std::vector<std::string>{}) << width;
    EXPECT_NE(findByText(rows[3], "Appliance moved to a Mac \u00b7 stopped here"), nullptr);
    EXPECT_NE(findByText(rows[3], "not mounted on this computer"), nullptr);
    EXPECT_NE(findByText(rows[1], "Appliance running on another computer"), nullptr);
    EXPECT_NE(findByText(rows[2], "\u2248 140 GiB written"), nullptr);
  }
}

TEST_F(VolumesNarrowTest, TheNewVolumeFormAndTheResizeDialogFitAndBreakNoWord) {
  answer("stores.list", json::array({{{"id", 5}, {"name", "Office store"}, {"provider", "s3compat"}}}));
  answer("account", {{"capacity_bytes", 2048 * kGi}});
  GtkWidget* form = newVolumePage(app);
  app.setContent(form);
  ASSERT_TRUE(pumpUntil([&] { return findButton(form, "Create volume") != nullptr; }));
  ASSERT_TRUE(waitCalls("stores.list", 1));
  checkNarrow(form, "the New volume form");

  resizeDialog(app, app.st.vols[0], {});
  ASSERT_TRUE(pumpUntil([] { return currentDialog() != nullptr; }));
  checkNarrow(GTK_WIDGET(currentDialog()), "the resize dialog");
}

}  // namespace
}  // namespace gui
