// The Volumes pages driven as a user would, against the real stand-in agent
// program on a real socket: create, mount, resize, delete, find it deleted.
// With LUMVANE_SHOTS=DIR set, a second test saves screenshots of the pages.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "gui/app/app.h"
#include "gui/pages/data/advanced.h"
#include "gui/pages/volumes/newvolume.h"
#include "gui/testing/simtest.h"

namespace gui {
namespace {

using namespace std::chrono_literals;

class VolumesE2E : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(pumpUntil([&] { return volumesPage() && findButton(volumesPage(), "+ New volume"); }, 20s))
        << "the Volumes page never showed";
  }

  // The Volumes page when it is the one on show.
  GtkWidget* volumesPage() {
    GtkWidget* v = visible();
    return v && findByText(v, "This computer") ? v : nullptr;
  }
  // The list row of the volume called name, on the shown Volumes page.
  GtkWidget* volumeRow(const std::string& name) { return volumesPage() ? vrow(name) : nullptr; }
  // Selects a row as a press of the pointer on it does.
  bool selectRow(const std::string& name) {
    // The section of the selected volume carries its name as a heading.
    return press(volumeRow(name)) && pumpUntil([&] {
             GtkWidget* row = volumeRow(name);
             return row && gtk_widget_has_css_class(row, "selected");
           });
  }
  // The "PROTO · state · size" line under the selected volume's heading.
  GtkWidget* summaryLine(const std::string& text) {
    GtkWidget* page = volumesPage();
    return page ? findByText(page, text) : nullptr;
  }
};

TEST_F(VolumesE2E, CreateMountResizeDeleteAndFindItDeleted) {
  const std::string name = "e2e-notes";
  ASSERT_TRUE(click(findButton(volumesPage(), "+ New volume")));
  ASSERT_TRUE(pumpUntil([&] { return visible() && findButton(visible(), "Create volume"); }));
  GtkWidget* form = visible();
  ASSERT_TRUE(typeInto(findRow(form, "Name"), name));
  // Encryption is on by default: the warning comes first.
  ASSERT_TRUE(click(findButton(form, "Create volume")));
  ASSERT_TRUE(pumpUntil([] { return currentDialog() != nullptr; }));
  EXPECT_STREQ(adw_alert_dialog_get_heading(currentDialog()), ("Encrypt " + name + " with a key only you hold?").c_str());
  ASSERT_TRUE(respond(currentDialog(), "go"));

  // Created, the form gone, and the mount reported by the agent shown in the list.
  ASSERT_TRUE(pumpUntil([&] { return volumeRow(name) != nullptr; }, 30s)) << "the new volume never appeared: " << seen();
  ASSERT_TRUE(pumpUntil(
      [&] {
        GtkWidget* r = volumeRow(name);
        return r && findByText(r, "/mnt/zorva/" + name);
      },
      60s))
      << "the new volume never showed as mounted: " << seen();
  ASSERT_TRUE(selectRow(name));
  ASSERT_TRUE(pumpUntil([&] { return summaryLine("SMB · mounted · 10 GiB") != nullptr; }))
      << "the section of the new volume is missing";

  // Grow it to 12 GiB; the agent answers once the resize is over.
  ASSERT_TRUE(click(findButton(volumesPage(), "Resize")));
  ASSERT_TRUE(pumpUntil([] { return currentDialog() != nullptr; }));
  AdwAlertDialog* d = currentDialog();
  EXPECT_STREQ(adw_alert_dialog_get_heading(d), ("Resize " + name).c_str());
  EXPECT_STREQ(adw_alert_dialog_get_body(d), "Now 10 GiB. Whole GiB only.");
  GtkWidget* spin = adw_alert_dialog_get_extra_child(d);
  ASSERT_TRUE(spin && GTK_IS_SPIN_BUTTON(spin));
  ASSERT_TRUE(typeInto(spin, "12"));
  ASSERT_TRUE(respond(d, "go"));
  ASSERT_TRUE(pumpUntil([&] { return summaryLine("SMB · mounted · 12 GiB") != nullptr; }, 90s))
      << "the new size never showed";
  // The mount comes back after the appliance restarts.
  ASSERT_TRUE(pumpUntil(
      [&] {
        GtkWidget* r = volumeRow(name);
        return r && findByText(r, "/mnt/zorva/" + name);
      },
      60s));

  // Delete it with its confirmation; it leaves the list.
  ASSERT_TRUE(click(findButton(volumesPage(), "Delete volume…")));
  ASSERT_TRUE(pumpUntil([] { return currentDialog() != nullptr; }));
  d = currentDialog();
  EXPECT_STREQ(adw_alert_dialog_get_heading(d), ("Delete " + name + "?").c_str());
  ASSERT_TRUE(respond(d, "go"));
  ASSERT_TRUE(pumpUntil([&] { return volumesPage() && volumeRow(name) == nullptr; }, 90s))
      << "the deleted volume stayed in the list";
  EXPECT_NE(volumeRow("projects"), nullptr) << "other volumes went with it";

  // The deleted-volumes page lists it beside what was deleted before.
  app.push(deletedPage(app), "Deleted volumes");
  ASSERT_TRUE(pumpUntil([&] { return visible() && findRow(visible(), name) != nullptr; }, 30s))
      << "the volume is not among the deleted ones";
  EXPECT_NE(findRow(visible(), "old-scans"), nullptr);
  GtkWidget* row = findRow(visible(), name);
  const char* sub = adw_action_row_get_subtitle(ADW_ACTION_ROW(row));
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(std::string(sub).rfind("12 GiB · deleted ", 0), 0u) << sub;
}

TEST_F(VolumesE2E, Screenshots) {
  prepareShots();
  for (const auto& [vol, shot] : std::vector<std::pair<std::string, std::string>>{
           {"projects", "volumes-smb"}, {"builds", "volumes-nfs"}, {"vmstore", "volumes-iscsi"}}) {
    ASSERT_TRUE(selectRow(vol)) << vol;
    saveShot(shot);
  }
  app.push(newVolumePage(app), "New volume");
  ASSERT_TRUE(pumpUntil([&] { return visible() && findButton(visible(), "Create volume"); }));
  saveShot("new-volume");
  app.push(deletedPage(app), "Deleted volumes");
  ASSERT_TRUE(pumpUntil([&] { return visible() && findRow(visible(), "old-scans"); }));
  saveShot("deleted");
}

}  // namespace
}  // namespace gui
