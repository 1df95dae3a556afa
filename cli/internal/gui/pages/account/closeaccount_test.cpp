// The close dialog's two ways behind the typed word, the recovery key shown
// once, and the recovery prompt.
#include <gtest/gtest.h>

#include <string>

#include "gui/core/accounttexts.h"
#include "gui/pages/account/closeaccount.h"
#include "gui/testing/apptest.h"

namespace gui {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Opens the close dialog with a fixed address and counts the reload callbacks, so that a test can
// tell a finished action from a failed or cancelled one.
class CloseTest : public AppTest {
 protected:
  AdwAlertDialog* openClose(bool preservable) {
    closeAccountDialog(app, "sam@example.com", preservable, [this] { ++reloads; });
    AdwAlertDialog* d = currentDialog();
    EXPECT_NE(d, nullptr);
    return d;
  }
  static GtkWidget* entryOf(AdwAlertDialog* d) { return findByType(GTK_WIDGET(d), GTK_TYPE_ENTRY); }
  // Asks whether the response exists first, as libadwaita expects that before its state is read. A
  // response that is absent thus counts as not enabled.
  static bool enabled(AdwAlertDialog* d, const char* id) {
    return adw_alert_dialog_has_response(d, id) && adw_alert_dialog_get_response_enabled(d, id);
  }
  int reloads = 0;
};

TEST_F(CloseTest, TheTypedWordEnablesBothWays) {
  AdwAlertDialog* d = openClose(true);
  EXPECT_STREQ(adw_alert_dialog_get_heading(d), "Close your account?");
  EXPECT_EQ(adw_alert_dialog_get_body(d), closeBody(true));
  EXPECT_EQ(adw_alert_dialog_get_response_appearance(d, "delete"), ADW_RESPONSE_DESTRUCTIVE);
  EXPECT_EQ(adw_alert_dialog_get_response_appearance(d, "keep"), ADW_RESPONSE_DEFAULT);
  // The cases run in order on one entry. The empty text after "CLOSE" shows that both buttons go
  // off again, and "CLOSE!" that the word must match in full.
  const struct {
    const char* typed;
    bool enabled;
  } cases[] = {{"", false}, {"close", false}, {"CLOS", false}, {" CLOSE ", true}, {"CLOSE", true},
               {"", false},  {"CLOSE!", false}, {"\tCLOSE\n", true}};
  for (const auto& c : cases) {
    ASSERT_TRUE(typeInto(entryOf(d), c.typed));
    EXPECT_EQ(enabled(d, "keep"), c.enabled) << "[" << c.typed << "]";
    EXPECT_EQ(enabled(d, "delete"), c.enabled) << "[" << c.typed << "]";
  }
  EXPECT_TRUE(enabled(d, "cancel"));
  // The last case left a valid word in the entry, so it is the cancel response itself that keeps
  // the call from being sent.
  ASSERT_TRUE(respond(d, "cancel"));
  ASSERT_TRUE(settle());
  EXPECT_TRUE(calls("account.close").empty());
}

// With preservable false the body text changes and "keep" is not there at all, rather than shown
// disabled.
TEST_F(CloseTest, WithoutKeepingOnlyDeleteIsOffered) {
  AdwAlertDialog* d = openClose(false);
  EXPECT_EQ(adw_alert_dialog_get_body(d), closeBody(false));
  EXPECT_FALSE(adw_alert_dialog_has_response(d, "keep"));
  ASSERT_TRUE(typeInto(entryOf(d), "CLOSE"));
  // An empty reply has no recovery_key, which is the case where no second dialog may follow.
  answer("account.close", json::object());
  ASSERT_TRUE(respond(d, "delete"));
  ASSERT_TRUE(waitCalls("account.close", 1));
  EXPECT_EQ(calls("account.close")[0], (json{{"mode", "delete"}, {"confirm_email", "sam@example.com"}}));
  EXPECT_TRUE(toastShown("account closed; everything is being destroyed"));
  ASSERT_TRUE(pumpUntil([&] { return reloads == 1; }));
  EXPECT_EQ(currentDialog(), nullptr) << "no key came back, so no key dialog";
}

TEST_F(CloseTest, KeepingTheDataShowsTheKeyOnce) {
  answer("account.close", {{"recovery_key", "ABCDE-FGHJK-LMNPQ-RSTUV-WXYZ2"}});
  AdwAlertDialog* d = openClose(true);
  ASSERT_TRUE(typeInto(entryOf(d), "CLOSE"));
  ASSERT_TRUE(respond(d, "keep"));
  ASSERT_TRUE(waitCalls("account.close", 1));
  EXPECT_EQ(calls("account.close")[0], (json{{"mode", "preserve"}, {"confirm_email", "sam@example.com"}}));
  EXPECT_TRUE(toastShown("account closed; the data is kept behind your recovery key"));
  // The key dialog is presented before reload is called, so once the count is 1 the dialog can be
  // looked up without a further wait.
  ASSERT_TRUE(pumpUntil([&] { return reloads == 1; }));
  AdwAlertDialog* key = currentDialog();
  ASSERT_NE(key, nullptr);
  EXPECT_STREQ(adw_alert_dialog_get_heading(key), "Your recovery key");
  GtkWidget* shown = findByText(GTK_WIDGET(key), "ABCDE-FGHJK-LMNPQ-RSTUV-WXYZ2");
  ASSERT_NE(shown, nullptr);
  // Selectable text lets the user copy the key by hand, next to the Copy button.
  EXPECT_TRUE(gtk_label_get_selectable(GTK_LABEL(shown)));
  ASSERT_TRUE(click(findButton(GTK_WIDGET(key), "Copy")));
  EXPECT_EQ(clipboardText(GTK_WIDGET(key)), "ABCDE-FGHJK-LMNPQ-RSTUV-WXYZ2");
  EXPECT_NE(findButton(GTK_WIDGET(key), "Copied"), nullptr);
  // Copy is a button inside the dialog and not one of its responses; only "done" ends it.
  EXPECT_EQ(currentDialog(), key) << "copying keeps the dialog open";
  ASSERT_TRUE(respond(key, "done"));
  ASSERT_TRUE(pumpUntil([] { return currentDialog() == nullptr; }));
}

TEST_F(CloseTest, AFailedCloseIsAToastAndNoReload) {
  fail("account.close", -32000, "confirm_email <is not> the account's");
  AdwAlertDialog* d = openClose(true);
  ASSERT_TRUE(typeInto(entryOf(d), "CLOSE"));
  ASSERT_TRUE(respond(d, "delete"));
  EXPECT_TRUE(toastShown("confirm_email <is not> the account's"));
  // The toast can appear before a wrongly started reload would, so the test settles before it
  // expects a count of 0.
  ASSERT_TRUE(settle());
  EXPECT_EQ(reloads, 0);
  EXPECT_EQ(currentDialog(), nullptr);
}

TEST_F(CloseTest, RecoveryPrompt) {
  answer("account.reclaim", {{"volumes", 7}});
  recoverAccountPrompt(app, [this] { ++reloads; });
  AdwAlertDialog* d = currentDialog();
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(adw_alert_dialog_get_heading(d), "Recover a closed account");
  // Looked up by the GtkEditable interface, since a masked field may be a GtkPasswordEntry, which
  // is not a GtkEntry.
  GtkWidget* entry = findByType(GTK_WIDGET(d), GTK_TYPE_EDITABLE);
  ASSERT_NE(entry, nullptr);
  // Blanks are trimmed to an empty key, and the prompt then sends nothing.
  ASSERT_TRUE(typeInto(entry, "   "));
  ASSERT_TRUE(respond(d, "go"));
  ASSERT_TRUE(settle());
  EXPECT_TRUE(calls("account.reclaim").empty()) << "blanks send nothing";

  // Answering the first prompt closed it, so the second try needs a new one.
  recoverAccountPrompt(app, [this] { ++reloads; });
  d = currentDialog();
  ASSERT_TRUE(typeInto(findByType(GTK_WIDGET(d), GTK_TYPE_EDITABLE), "  abcde-fghjk-lmnpq-rstuv-wxyz2\n"));
  ASSERT_TRUE(respond(d, "go"));
  ASSERT_TRUE(waitCalls("account.reclaim", 1));
  // The blanks and the newline around the pasted key are gone, while its lower case is sent
  // unchanged.
  EXPECT_EQ(calls("account.reclaim")[0], (json{{"recovery_key", "abcde-fghjk-lmnpq-rstuv-wxyz2"}}));
  EXPECT_TRUE(toastShown("account recovered: its volumes are under Advanced → deleted volumes, ready to restore"));
  ASSERT_TRUE(pumpUntil([&] { return reloads == 1; }));
}

}  // namespace
}  // namespace gui
