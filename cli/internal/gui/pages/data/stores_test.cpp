/*
 * Drives the Storage page in a test window against scripted answers, checking both what it shows
 * and which calls it makes. A test scripts stores.list before opening the page, because storesPage
 * asks for the list as soon as it is built. Answers arrive asynchronously, so a step waits for the
 * recorded call and then pumps until the widgets have changed. Opening the form, adding and
 * removing all reload the list, which is why the tests count stores.list calls as well.
 */
#include "gui/pages/data/stores.h"

#include <gtest/gtest.h>

#include "gui/testing/apptest.h"

namespace gui {
namespace {

using nlohmann::json;

class StoresPageTest : public AppTest {
 protected:
  // Builds the page as the window's content and waits for a load.
  GtkWidget* open() {
    GtkWidget* page = storesPage(app);
    adw_toast_overlay_set_child(app.toast, page);
    // A recorded call does not mean its answer is on show yet. The next wait looks inside this
    // very page, which matters in tests that open several pages in a loop.
    EXPECT_TRUE(waitCalls("stores.list", 1));
    // Either outcome ends the wait: a good answer adds at least the "Stores" group, even for an
    // empty list, and a failure reveals the banner.
    EXPECT_TRUE(pumpUntil([&] { return findByType(page, ADW_TYPE_PREFERENCES_GROUP) || bannerShown(page); }));
    return page;
  }
  static bool bannerShown(GtkWidget* page) {
    // The revealed state is asked, not mere presence, since the banner widget can sit in the page
    // while hidden.
    return adw_banner_get_revealed(ADW_BANNER(findByType(page, ADW_TYPE_BANNER)));
  }
  static std::string bannerText(GtkWidget* page) {
    return adw_banner_get_title(ADW_BANNER(findByType(page, ADW_TYPE_BANNER)));
  }
  // A missing row or an unset subtitle reads as "", so a comparison fails cleanly instead of
  // building a string from null.
  static std::string subtitle(GtkWidget* row) {
    const char* s = row ? adw_action_row_get_subtitle(ADW_ACTION_ROW(row)) : nullptr;
    return s ? s : "";
  }
  static std::string textOf(GtkWidget* row) { return gtk_editable_get_text(GTK_EDITABLE(row)); }
  // Opens the add form and waits for its rows.
  void openForm(GtkWidget* page) {
    // Counted before the click, because the click itself reloads the list: with one load so far,
    // the wait below is for the second.
    const size_t loads = calls("stores.list").size();
    ASSERT_TRUE(click(findButton(page, "+ Add a store")));
    ASSERT_TRUE(waitCalls("stores.list", loads + 1));
    // The secret's row exists only in the form, so finding it means the form has been rendered.
    ASSERT_TRUE(pumpUntil([&] { return findRow(page, "Secret key") != nullptr; }));
  }

  // The three volumes give the "3 volume(s)" of the subtitle, and the id 2 is what a removal has
  // to send.
  json nas = {{"id", 2},         {"name", "nas"},       {"provider", "minio"},
              {"bucket", "zorva"}, {"endpoint_url", "http://10.0.0.4:9000"}, {"state", "verified"},
              {"volumes", {"a", "b", "c"}}};
};

TEST_F(StoresPageTest, BothAnswerShapesShowTheSameRows) {
  // The first shape is an object with the list under "stores", the second the bare array. The
  // string beside the store must not keep the store's row from showing.
  for (const json& a : {json{{"stores", {nas, "junk"}}}, json{nas, "junk"}}) {
    SCOPED_TRACE(a.dump());
    answer("stores.list", a);
    GtkWidget* page = open();
    GtkWidget* r = findRow(page, "nas");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(subtitle(r), "minio · zorva · http://10.0.0.4:9000 · verified · 3 volume(s)");
    EXPECT_NE(findButton(page, "+ Add a store"), nullptr);
    EXPECT_EQ(findRow(page, "No stores of your own"), nullptr);
  }
}

// An answer of the wrong shape counts as an empty list, not as an error; only a failed call leads
// to the banner.
TEST_F(StoresPageTest, WrongAnswersGiveTheEmptyTextAndFailuresTheBanner) {
  for (const json& a : {json::array(), json{{"stores", "none"}}, json("stores"), json(42)}) {
    answer("stores.list", a);
    GtkWidget* page = open();
    GtkWidget* r = findRow(page, "No stores of your own");
    ASSERT_NE(r, nullptr) << a.dump();
    EXPECT_EQ(subtitle(r), "Volumes use Lumvane's vault.");
  }
  fail("stores.list", -32000, "the control plane <b>is</b> down");
  GtkWidget* page = open();
  ASSERT_TRUE(pumpUntil([&] { return bannerShown(page); }));
  // The title is compared with its tags as sent, so a message that had been escaped on the way
  // would fail here.
  EXPECT_EQ(bannerText(page), "the control plane <b>is</b> down");
  // After a failed load the page is cleared and not rendered, so even the row that opens the form
  // is absent.
  EXPECT_EQ(findRow(page, "Add a store"), nullptr);
}

TEST_F(StoresPageTest, AFailedProbeKeepsTheFormAndSavesNothing) {
  answer("stores.list", json::array());
  fail("stores.probe", -32000, "the bucket does not exist");
  GtkWidget* page = open();
  openForm(page);
  EXPECT_EQ(textOf(findRow(page, "Region")), "us-east-1");
  EXPECT_EQ(textOf(findRow(page, "Endpoint")), "https://s3.us-east-1.amazonaws.com");
  // The spaces are deliberate: the params below carry the name trimmed to "offsite", while the
  // secret keeps its trailing space and the entry itself stays as typed.
  ASSERT_TRUE(typeInto(findRow(page, "Name"), "  offsite "));
  ASSERT_TRUE(typeInto(findRow(page, "Bucket"), "blocks"));
  ASSERT_TRUE(typeInto(findRow(page, "Access key"), "AK1"));
  ASSERT_TRUE(typeInto(findRow(page, "Secret key"), "pass word "));
  // Index 1 is the second provider in the list and must reach the params as "minio".
  adw_combo_row_set_selected(ADW_COMBO_ROW(findRow(page, "Provider")), 1);
  ASSERT_TRUE(click(findButton(page, "Add")));
  ASSERT_TRUE(waitCalls("stores.probe", 1));
  ASSERT_TRUE(pumpUntil([&] { return bannerShown(page); }));
  EXPECT_EQ(bannerText(page), "the bucket does not exist");
  EXPECT_TRUE(calls("stores.create").empty());
  // The two loads are the page's opening and the form's opening. A third would have rebuilt the
  // rows and lost what was typed.
  EXPECT_EQ(calls("stores.list").size(), 2u) << "no reload after a failure";
  EXPECT_EQ(textOf(findRow(page, "Name")), "  offsite ");
  EXPECT_EQ(textOf(findRow(page, "Secret key")), "pass word ");
  EXPECT_EQ(calls("stores.probe")[0], (json{{"name", "offsite"},
                                            {"provider", "minio"},
                                            {"endpoint_url", "https://s3.us-east-1.amazonaws.com"},
                                            {"region", "us-east-1"},
                                            {"bucket", "blocks"},
                                            {"access_key", "AK1"},
                                            {"secret_key", "pass word "}}));

  // The same form, probed successfully this time: created with the same params.
  answer("stores.probe", json::object());
  // Nothing is typed again, so this also proves that the kept form can be sent as it stands.
  ASSERT_TRUE(click(findButton(page, "Add")));
  ASSERT_TRUE(waitCalls("stores.create", 1));
  // Index 1 is the second probe, the one that passed; what is created must be exactly what was
  // probed.
  EXPECT_EQ(calls("stores.create")[0], calls("stores.probe")[1]);
  EXPECT_TRUE(toastShown("store added"));
  // The third load follows the successful add and renders the page with the form closed.
  ASSERT_TRUE(waitCalls("stores.list", 3));
  ASSERT_TRUE(pumpUntil([&] { return findRow(page, "Secret key") == nullptr && findButton(page, "+ Add a store"); }));
  EXPECT_TRUE(bannerShown(page)) << "the banner stays once shown";
}

// Here the probe is not made to fail, so the error can only come from the second call of the same
// work; the form must survive that too.
TEST_F(StoresPageTest, AFailedCreateKeepsTheFormToo) {
  answer("stores.list", json::array());
  fail("stores.create", -32000, "a store named x exists already");
  GtkWidget* page = open();
  openForm(page);
  ASSERT_TRUE(typeInto(findRow(page, "Name"), "x"));
  ASSERT_TRUE(click(findButton(page, "Add")));
  ASSERT_TRUE(pumpUntil([&] { return bannerShown(page); }));
  EXPECT_EQ(bannerText(page), "a store named x exists already");
  EXPECT_EQ(textOf(findRow(page, "Name")), "x");
  // Cancel closes the form by reloading the page, so its rows vanish only once the new list has
  // arrived.
  ASSERT_TRUE(click(findButton(page, "Cancel")));
  ASSERT_TRUE(pumpUntil([&] { return findRow(page, "Name") == nullptr; }));
}

TEST_F(StoresPageTest, RemoveAsksFirst) {
  answer("stores.list", json::array({nas}));
  GtkWidget* page = open();
  ASSERT_TRUE(click(findButton(page, "Remove")));
  AdwAlertDialog* d = currentDialog();
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(adw_alert_dialog_get_heading(d), "Remove store nas?");
  EXPECT_EQ(adw_alert_dialog_get_response_appearance(d, "go"), ADW_RESPONSE_DESTRUCTIVE);
  ASSERT_TRUE(respond(d, "cancel"));
  // Gives a wrongly sent call time to be recorded; without it the empty check could pass too
  // early.
  ASSERT_TRUE(settle());
  EXPECT_TRUE(calls("stores.delete").empty());

  ASSERT_TRUE(click(findButton(page, "Remove")));
  ASSERT_TRUE(respond(currentDialog(), "go"));
  ASSERT_TRUE(waitCalls("stores.delete", 1));
  EXPECT_EQ(calls("stores.delete")[0], (json{{"store_id", 2}}));
  EXPECT_TRUE(toastShown("removed"));
  // One load from opening the page and one after the removal.
  EXPECT_TRUE(waitCalls("stores.list", 2));
}

// Buttons that read alike ("Remove" on every store, "Open", "Add",
// "Cancel") say to a screen reader what they act on; the chosen provider
// shows whole, however short the row's room beside its title.
TEST_F(StoresPageTest, ButtonsAreNamedApartAndTheProviderShowsWhole) {
  // A copy that differs only in id and name, so the two Remove buttons can be told apart by
  // nothing but their store's name.
  json other = nas;
  other["id"] = 3;
  other["name"] = "studio-archive";
  answer("stores.list", json::array({nas, other}));
  GtkWidget* page = open();
  openForm(page);
  // The buttons are looked up after the form is open, because opening it clears the page and
  // builds new rows; pointers taken earlier would be stale.
  const struct {
    GtkWidget* button;
    const char* name;
  } cases[] = {
      {findButton(findRow(page, "nas"), "Remove"), "Remove store nas"},
      {findButton(findRow(page, "studio-archive"), "Remove"), "Remove store studio-archive"},
      {findButton(page, "Open"), "Open the Amazon S3 setup guide"},
      {findButton(page, "Add"), "Probe the store, then add it"},
      {findButton(page, "Cancel"), "Close the form without adding"},
  };
  for (const auto& c : cases) {
    ASSERT_NE(c.button, nullptr) << c.name;
    EXPECT_TRUE(namedAs(c.button, c.name)) << c.name;
  }
  GtkWidget* provider = findRow(page, "Provider");
  // Checked before any selection is made, since the combo row writes its subtitle only on a change
  // and the page has to set the first one itself.
  EXPECT_STREQ(adw_action_row_get_subtitle(ADW_ACTION_ROW(provider)), "Amazon S3") << "the first, from the start";
  adw_combo_row_set_selected(ADW_COMBO_ROW(provider), 1);
  ASSERT_TRUE(settle());
  EXPECT_STREQ(adw_action_row_get_subtitle(ADW_ACTION_ROW(provider)), "Your own S3-compatible store");
  EXPECT_EQ(cutTexts(provider), std::vector<std::string>());
}

}  // namespace
}  // namespace gui
