// The engine folder row and its move, with the folder chooser scripted.
#include "gui/pages/account/enginedir.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "gui/testing/apptest.h"

namespace gui {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Each test runs with a scripted folder chooser, so a click on "Move…" leads straight to the
// confirmation or to nothing, without a native window.
class EngineFolderTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // The chooser answers with whatever `choice` holds when it opens.
    setFolderChoiceForTesting([this](GtkWindow*, std::function<void(const std::string&)> chosen) {
      // Counted before the answer, so an opening that ends in a cancel counts too.
      ++choosers;
      // An unset choice leaves chosen uncalled, which is how a cancel reaches the move; an empty
      // string is passed on as a path.
      if (choice) chosen(*choice);
    });
  }
  void TearDown() override {
    // The scripted chooser captures this fixture, so it is taken out before the fixture goes away.
    setFolderChoiceForTesting({});
    AppTest::TearDown();
  }
  GtkWidget* showRow(const json& hwRec) {
    GtkWidget* row = engineFolderRow(app, hwRec);
    adw_toast_overlay_set_child(app.toast, row);
    return row;
  }
  // The figures need not fit one disk: used_bytes is larger than total_bytes, so "40 GB" in a
  // dialog can only come from used_bytes.
  json hw = {{"disk",
              {{"path", "/home/sam/engine"},
               {"total_bytes", 1500000000},
               {"free_bytes", 400000000},
               {"used_bytes", 40000000000}}}};
  std::optional<std::string> choice;
  int choosers = 0;
};

TEST_F(EngineFolderTest, TheRowShowsTheFolderAndItsDisk) {
  GtkWidget* row = showRow(hw);
  // 400000000 bytes read as 0.4 GB, while 1500000000 are rounded to the whole 2 GB.
  GtkWidget* text = findByText(row, "Engine folder: /home/sam/engine · 0.4 GB free of 2 GB");
  ASSERT_NE(text, nullptr) << testing::PrintToString(labelTexts(row));
  EXPECT_TRUE(gtk_label_get_selectable(GTK_LABEL(text)));
  EXPECT_NE(findButton(row, "Move…"), nullptr);
}

TEST_F(EngineFolderTest, AConfirmedMoveWithTheEngineRunning) {
  answer("vm.move_dir", {{"path", "/mnt/big"}});
  // The row is built while the engine is stopped; only the later change to Running can produce the
  // "Stop the engine" heading.
  app.st.vm = {{"status", "Stopped"}};
  GtkWidget* row = showRow(hw);
  // The status at the moment of the choice counts, not the one at the build.
  app.st.vm = {{"status", "Running"}};
  choice = "/mnt/big";
  ASSERT_TRUE(click(findButton(row, "Move…")));
  AdwAlertDialog* d = currentDialog();
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(adw_alert_dialog_get_heading(d), "Stop the engine and move its folder?");
  EXPECT_NE(std::string(adw_alert_dialog_get_body(d)).find("Its files (40 GB) are then copied to /mnt/big, checked, "
                                                            "and removed from /home/sam/engine"),
            std::string::npos)
      << adw_alert_dialog_get_body(d);
  EXPECT_STREQ(adw_alert_dialog_get_response_label(d, "go"), "Stop and move");
  EXPECT_EQ(adw_alert_dialog_get_response_appearance(d, "go"), ADW_RESPONSE_SUGGESTED);
  ASSERT_TRUE(respond(d, "go"));
  EXPECT_TRUE(toastShown("Moving the engine folder…"));
  ASSERT_TRUE(waitCalls("vm.move_dir", 1));
  // The path comes from the chooser, and stop goes along as a real boolean.
  EXPECT_EQ(calls("vm.move_dir")[0], (json{{"path", "/mnt/big"}, {"stop", true}}));
  EXPECT_TRUE(toastShown("the engine folder is /mnt/big"));
  EXPECT_TRUE(waitCalls("auth.status", 1)) << "a state load follows";
}

TEST_F(EngineFolderTest, RefusedCancelledAndFailed) {
  GtkWidget* row = showRow(hw);
  // The chooser cancelled, or an empty path: nothing follows.
  for (const std::optional<std::string>& c : {std::optional<std::string>(), std::optional<std::string>("")}) {
    choice = c;
    ASSERT_TRUE(click(findButton(row, "Move…")));
    // Settling first gives a dialog the time to appear, so the null below means that none was
    // opened.
    ASSERT_TRUE(settle());
    EXPECT_EQ(currentDialog(), nullptr);
  }
  // Both clicks did open the chooser, so the missing dialogs are due to its answers.
  EXPECT_EQ(choosers, 2);
  // The confirmation refused.
  choice = "/mnt/big";
  ASSERT_TRUE(click(findButton(row, "Move…")));
  AdwAlertDialog* d = currentDialog();
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(adw_alert_dialog_get_heading(d), "Move the engine folder?") << "a stopped engine still gets stop true";
  EXPECT_STREQ(adw_alert_dialog_get_body(d), "Its files (40 GB) are copied to /mnt/big, checked, and removed from /home/sam/engine.");
  ASSERT_TRUE(respond(d, "cancel"));
  ASSERT_TRUE(settle());
  EXPECT_TRUE(calls("vm.move_dir").empty());
  // The agent refuses the folder.
  fail("vm.move_dir", -32000, "/mnt/big lies inside the engine folder");
  ASSERT_TRUE(click(findButton(row, "Move…")));
  ASSERT_TRUE(respond(currentDialog(), "go"));
  ASSERT_TRUE(waitCalls("vm.move_dir", 1));
  // This dialog did not mention stopping, yet the call carries stop true.
  EXPECT_EQ(calls("vm.move_dir")[0]["stop"], true);
  EXPECT_TRUE(toastShown("/mnt/big lies inside the engine folder"));
  // A refresh would come after the failure's toast, so the loop settles before the calls are
  // counted.
  ASSERT_TRUE(settle());
  EXPECT_TRUE(calls("auth.status").empty()) << "nothing is refreshed after a failure";
}

}  // namespace
}  // namespace gui
