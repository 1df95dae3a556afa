// The data pages driven as a user would, against the real stand-in agent
// program: add an own store and remove it, order a download copy and follow
// it to its link, run one operation from the console. With LUMVANE_SHOTS=DIR
// set, a second test saves screenshots of the pages, light and dark.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "edition/edition.h"
#include "gui/app/app.h"
#include "gui/pages/data/advanced.h"
#include "gui/pages/data/export.h"
#include "gui/pages/data/stores.h"
#include "gui/testing/simtest.h"
#include "gui/toolkit/widgets.h"

namespace gui {
namespace {

using namespace std::chrono_literals;

class DataE2E : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    // Shortens the wait between two looks at an order's progress, so that following a copy to its
    // link fits the test's time limit. Set before any test opens the export page.
    setExportPollDelay(app, 500ms);
  }
  // Shows the section and waits until its page holds text.
  GtkWidget* section(const char* id, const std::string& text) {
    app.selectSection(id);
    // The answers come from another process, so the wait is for a text that the loaded page holds.
    // visible() may still be null on the first turns.
    EXPECT_TRUE(pumpUntil([&] { return visible() && findByText(visible(), text); }, 20s)) << id << ": " << seen();
    return visible();
  }
  static bool bannerShown(GtkWidget* page) {
    GtkWidget* b = findByType(page, ADW_TYPE_BANNER);
    return b && adw_banner_get_revealed(ADW_BANNER(b));
  }
};

TEST_F(DataE2E, AddAStoreAfterAFailedProbeThenRemoveIt) {
  // studio-archive is a store the agent already has; its row shows that the list is loaded.
  GtkWidget* page = section("storage", "studio-archive");
  ASSERT_TRUE(click(findButton(page, "+ Add a store")));
  ASSERT_TRUE(pumpUntil([&] { return findRow(page, "Secret key") != nullptr; }));
  ASSERT_TRUE(typeInto(findRow(page, "Name"), "e2e-store"));
  ASSERT_TRUE(typeInto(findRow(page, "Bucket"), "x"));  // too short a bucket name
  ASSERT_TRUE(typeInto(findRow(page, "Access key"), "AKE2E"));
  ASSERT_TRUE(typeInto(findRow(page, "Secret key"), "e2e secret"));
  ASSERT_TRUE(click(findButton(page, "Add")));
  ASSERT_TRUE(pumpUntil([&] { return bannerShown(page); })) << seen();
  EXPECT_NE(std::string(adw_banner_get_title(ADW_BANNER(findByType(page, ADW_TYPE_BANNER)))).find("bucket"),
            std::string::npos);
  // The form stays open with what was typed. The test goes on to correct the bucket alone, so the
  // second Add also relies on the kept keys.
  EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(findRow(page, "Name"))), "e2e-store");

  ASSERT_TRUE(typeInto(findRow(page, "Bucket"), "e2e-blocks"));
  ASSERT_TRUE(click(findButton(page, "Add")));
  // Both are needed: the new row shows that the store was added, the missing key entry that the
  // form has closed.
  ASSERT_TRUE(pumpUntil([&] { return findRow(page, "e2e-store") && !findRow(page, "Secret key"); })) << seen();
  const char* sub = adw_action_row_get_subtitle(ADW_ACTION_ROW(findRow(page, "e2e-store")));
  // Provider and endpoint were never typed; they are what the form fills in by itself.
  EXPECT_STREQ(sub, "aws · e2e-blocks · https://s3.us-east-1.amazonaws.com · verified");

  GtkWidget* remove = findButton(findRow(page, "e2e-store"), "Remove");
  ASSERT_TRUE(click(remove));
  ASSERT_TRUE(pumpUntil([] { return currentDialog() != nullptr; }));
  ASSERT_TRUE(respond(currentDialog(), "go"));
  // Asks for the other store too: a page that is empty in the middle of a reload would also lack
  // the removed row.
  ASSERT_TRUE(pumpUntil([&] { return findRow(page, "studio-archive") && !findRow(page, "e2e-store"); })) << seen();
}

TEST_F(DataE2E, OrderADownloadCopyAndFollowItToItsLink) {
  GtkWidget* page = section("export", "Recent copies");
  EXPECT_NE(findByText(page, "None yet."), nullptr);
  ASSERT_TRUE(click(findButton(page, "Request copy")));
  ASSERT_TRUE(pumpUntil([] { return currentDialog() != nullptr; }));
  ASSERT_TRUE(respond(currentDialog(), "go"));
  // From here on visible() is asked anew on each turn instead of keeping the first page pointer,
  // so the checks look at what is on screen even if the page was rebuilt.
  ASSERT_TRUE(pumpUntil([&] { return findByType(visible(), GTK_TYPE_PROGRESS_BAR) != nullptr; })) << seen();
  // The copy passes through several polls before its link is there, hence the longer limit.
  ASSERT_TRUE(pumpUntil([&] { return findButton(visible(), "Open download") != nullptr; }, 40s)) << seen();
  EXPECT_NE(findByText(visible(), "projects · download link"), nullptr);
  bool ready = false;
  // Only the start is compared; what follows the separator is left open.
  for (const auto& t : labelTexts(visible())) ready = ready || t.starts_with("Ready · ");
  EXPECT_TRUE(ready) << seen();

  ASSERT_TRUE(click(findButton(visible(), "Remove")));
  ASSERT_TRUE(pumpUntil([&] { return findByText(visible(), "None yet.") != nullptr; })) << seen();
}

TEST_F(DataE2E, RunAnOperationFromTheConsole) {
  GtkWidget* page = section("advanced", "Housekeeping");
  GtkWidget* account = findRow(page, "account");
  ASSERT_NE(account, nullptr) << seen();
  ASSERT_TRUE(activateRow(account));
  // The Advanced page stays visible until the form has taken its place, so the wait is for a
  // different page that has a Run button.
  ASSERT_TRUE(pumpUntil([&] { return visible() != page && findButton(visible(), "Run"); })) << seen();
  GtkWidget* form = visible();
  ASSERT_TRUE(click(findButton(form, "Run")));
  // The second text view is the result; the first is the JSON box.
  GtkTextView* result = GTK_TEXT_VIEW(findAllByType(form, GTK_TYPE_TEXT_VIEW).at(1));
  auto text = [result] {
    GtkTextIter a, b;
    gtk_text_buffer_get_bounds(gtk_text_view_get_buffer(result), &a, &b);
    char* t = gtk_text_buffer_get_text(gtk_text_view_get_buffer(result), &a, &b, FALSE);
    std::string out = t;
    g_free(t);
    return out;
  };
  ASSERT_TRUE(pumpUntil([&] { return !text().empty(); })) << seen();
  // The space after the colon comes from the indented print of the answer.
  EXPECT_NE(text().find("\"plan\": \"team\""), std::string::npos) << text();
}

TEST_F(DataE2E, Screenshots) {
  prepareShots();
  for (const char* theme : {"light", "dark"}) {
    app.applyTheme(theme);
    const std::string t = theme;
    section("storage", "studio-archive");
    saveShot("storage-" + t);
    click(findButton(visible(), "+ Add a store"));
    ASSERT_TRUE(pumpUntil([&] { return findRow(visible(), "Secret key") != nullptr; }));
    saveShot("storage-form-" + t);
    section("export", "Recent copies");
    saveShot("export-" + t);
    // Ordered in the light round only. The copy stays in the list, and the dark round finds the
    // same one.
    if (t == "light") {
      click(findButton(visible(), "Request copy"));
      ASSERT_TRUE(pumpUntil([] { return currentDialog() != nullptr; }));
      respond(currentDialog(), "go");
    }
    ASSERT_TRUE(pumpUntil([&] { return findByText(visible(), "projects · download link") != nullptr; }, 30s));
    // A self-hosted edition is not expected to offer shipping, so there is no tile to press.
    if (!edition::SelfHosted()) {
      GtkWidget* tile = findByText(visible(), "Ship it to me");
      // The text found is only the tile's label; its parent is the widget that takes the press.
      ASSERT_TRUE(tile && press(gtk_widget_get_parent(tile)));
      // The address form can show before its options have arrived, so the loading text must be
      // gone too, or the picture would show it.
      ASSERT_TRUE(pumpUntil([&] { return findByText(visible(), "Postal address") && !findByText(visible(), "Loading the options…"); }));
    }
    // The viewport's child is the whole content, so this picture also holds what is scrolled out
    // of the window.
    GtkWidget* body = gtk_widget_get_ancestor(findByText(visible(), "Recent copies"), GTK_TYPE_VIEWPORT);
    ASSERT_NE(body, nullptr);
    saveShot("export-body-" + t, gtk_widget_get_first_child(body));
    section("directory", "Kerberos configured");
    saveShot("directory-" + t);
    GtkWidget* adv = section("advanced", "Housekeeping");
    saveShot("advanced-" + t);
    GtkWidget* row = findRow(adv, "volumes.resize");
    ASSERT_NE(row, nullptr);
    activateRow(row);
    ASSERT_TRUE(pumpUntil([&] { return visible() != adv && findButton(visible(), "Run"); }));
    click(findButton(visible(), "Run"));
    GtkWidget* answerView = findAllByType(visible(), GTK_TYPE_TEXT_VIEW).at(1);
    // Nothing was filled in, so the answer may be an error. That is written to the same view, and
    // the wait ends either way.
    ASSERT_TRUE(pumpUntil([&] { return !viewText(answerView).empty(); })) << "the answer shows";
    saveShot("console-" + t);
  }
}

}  // namespace
}  // namespace gui
