/*
 * Drives the alert dialogs through a live window. A test opens a dialog, lets the main loop run
 * until it is on screen, types into its entry or spin button, answers it by response id or closes
 * it, and then checks what reached the callback. The callbacks write to locals of the test by
 * reference, so a dialog has to be answered and gone before those locals go out of scope.
 * Table-driven cases open a fresh dialog each time and wait for the last one to close first.
 */
#include "gui/toolkit/dialogs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gui/testing/guitest.h"
#include "gui/toolkit/widgets.h"

namespace gui {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// ---- Dialogs -------------------------------------------------------------

class ToolkitDialog : public GuiTest {
 protected:
  // ASSERT macros need a void function, so a missing dialog is recorded here and null is still
  // returned. Tests that go on to use the pointer assert it again.
  AdwAlertDialog* shownDialog() {
    pump();
    AdwAlertDialog* d = currentDialog();
    EXPECT_NE(d, nullptr);
    return d;
  }
  // A GtkEntry holds an inner GtkText that is editable as well. TypedConfirm casts the result to
  // GtkEntry, so the outer widget must be the one found.
  GtkWidget* entry(AdwAlertDialog* d) { return findByType(GTK_WIDGET(d), GTK_TYPE_EDITABLE); }
  bool goEnabled(AdwAlertDialog* d) { return adw_alert_dialog_get_response_enabled(d, "go"); }
  // Closing takes turns of the main loop. Waiting for the list to empty keeps the next shownDialog
  // from picking up a dialog on its way out.
  bool closesAfter() {
    return pumpUntil([] { return alertDialogs().empty(); });
  }
};

TEST_F(ToolkitDialog, ConfirmRunsOnlyOnGo) {
  struct Case {
    const char* answer;  // null: Escape
    bool runs;
  } cases[] = {{"go", true}, {"cancel", false}, {nullptr, false}};
  for (auto c : cases) {
    int ran = 0;
    confirm(win, "Delete data?", "Gone for good.", "Delete", true, [&] { ++ran; });
    AdwAlertDialog* d = shownDialog();
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(adw_alert_dialog_get_close_response(d), "cancel");
    EXPECT_STREQ(adw_alert_dialog_get_default_response(d), "cancel");
    EXPECT_EQ(adw_alert_dialog_get_response_appearance(d, "go"), ADW_RESPONSE_DESTRUCTIVE);
    if (c.answer) {
      EXPECT_TRUE(respond(d, c.answer));
    } else {
      // Closing answers with the close response, "cancel" here, which the "go" comparison in the
      // handler turns down.
      closeDialog(d);
    }
    EXPECT_TRUE(closesAfter());
    EXPECT_EQ(ran, c.runs ? 1 : 0) << (c.answer ? c.answer : "escape");
  }
  // An empty std::function throws when called, so this checks that confirm tests its callback
  // before running it.
  confirm(win, "Resync?", "", "Resync", false, nullptr);
  AdwAlertDialog* d = shownDialog();
  EXPECT_EQ(adw_alert_dialog_get_response_appearance(d, "go"), ADW_RESPONSE_SUGGESTED);
  EXPECT_TRUE(respond(d, "go"));  // no function: closes, runs nothing
  EXPECT_TRUE(closesAfter());
}

TEST_F(ToolkitDialog, TypedConfirmEnablesGoOnlyForTheExactWord) {
  int ran = 0;
  typedConfirm(win, "Destroy data now?", "There is no undo.", "DESTROY", "Destroy", [&] { ++ran; });
  AdwAlertDialog* d = shownDialog();
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(adw_alert_dialog_get_body(d), "There is no undo.\n\nType DESTROY to continue.");
  GtkWidget* e = entry(d);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(gtk_entry_get_placeholder_text(GTK_ENTRY(e)), "DESTROY");
  EXPECT_FALSE(goEnabled(d));
  // The entry keeps its dialog across the cases, so order matters: "DESTRO" comes after the exact
  // word to show that an edit also turns "go" off again. The padded and lower-case words show that
  // nothing is trimmed or case-folded.
  struct Case {
    const char* typed;
    bool enabled;
  } cases[] = {{"destroy", false}, {"DESTROY ", false}, {" DESTROY", false}, {"DESTROY", true},
               {"DESTRO", false}};
  for (auto c : cases) {
    typeInto(e, c.typed);
    EXPECT_EQ(goEnabled(d), c.enabled) << '"' << c.typed << '"';
  }
  EXPECT_FALSE(respond(d, "go"));  // still disabled after "DESTRO"
  typeInto(e, "DESTROY");
  EXPECT_TRUE(respond(d, "go"));
  EXPECT_TRUE(closesAfter());
  EXPECT_EQ(ran, 1);
}

TEST_F(ToolkitDialog, NameConfirmWithAnEmptyNameNeverEnablesGo) {
  int ran = 0;
  nameConfirm(win, "Collapse history", "Type the word.", "", "Collapse history",
              [&](const std::string&) { ++ran; });
  AdwAlertDialog* d = shownDialog();
  ASSERT_NE(d, nullptr);
  GtkWidget* e = entry(d);
  // The empty text is the telling case: it equals the empty expected name, so only the check for
  // an empty name keeps "go" disabled.
  for (const char* t : {"x", "", " "}) {
    typeInto(e, t);
    EXPECT_FALSE(goEnabled(d)) << '"' << t << '"';
  }
  closeDialog(d);
  EXPECT_TRUE(closesAfter());
  EXPECT_EQ(ran, 0);

  std::string got;
  nameConfirm(win, "Delete vol1?", "", "vol1", "Delete", [&](const std::string& t) { got = t; });
  d = shownDialog();
  e = entry(d);
  typeInto(e, "vol");
  EXPECT_FALSE(goEnabled(d));
  typeInto(e, "vol1");
  EXPECT_TRUE(goEnabled(d));
  EXPECT_TRUE(respond(d, "go"));
  EXPECT_TRUE(closesAfter());
  EXPECT_EQ(got, "vol1");
}

TEST_F(ToolkitDialog, NumberConfirmGivesTheWholeNumberWithinBounds) {
  std::vector<int64_t> got;
  // The callback appends to got, so a callback that never ran, or ran twice, fails the ElementsAre
  // checks too.
  auto open = [&](int64_t initial) {
    numberConfirm(win, "Promote hub?", "Lag.", "Accept a lag of (s)", initial, true, "Promote",
                  [&](int64_t n) { got.push_back(n); });
    return shownDialog();
  };
  // 90 is no multiple of the step of 60 and still comes back as 90: the step moves the value but
  // does not round it.
  AdwAlertDialog* d = open(90);
  ASSERT_NE(d, nullptr);
  EXPECT_NE(findByText(GTK_WIDGET(d), "Accept a lag of (s)"), nullptr);
  EXPECT_TRUE(respond(d, "go"));
  EXPECT_TRUE(closesAfter());
  EXPECT_THAT(got, ElementsAre(90));

  // The first two cases are clamped when the initial value is set, the last when the typed text is
  // parsed: -5 and -7 give 0, and 20,000,000 gives 10,000,000.
  struct Case {
    int64_t initial;
    const char* typed;  // null: leave as it is
    int64_t result;
  } cases[] = {{-5, nullptr, 0}, {20'000'000, nullptr, 10'000'000}, {90, "150", 150}, {90, "-7", 0}};
  for (auto c : cases) {
    got.clear();
    d = open(c.initial);
    auto* spin = GTK_SPIN_BUTTON(findByType(GTK_WIDGET(d), GTK_TYPE_SPIN_BUTTON));
    ASSERT_NE(spin, nullptr);
    // Setting the text leaves the spin button's value at 90; the "go" handler has to update it
    // from the text to get 150 or 0.
    if (c.typed) gtk_editable_set_text(GTK_EDITABLE(spin), c.typed);  // typed, not yet committed
    EXPECT_TRUE(respond(d, "go"));
    EXPECT_TRUE(closesAfter());
    EXPECT_THAT(got, ElementsAre(c.result)) << c.initial << " " << (c.typed ? c.typed : "");
  }
}

TEST_F(ToolkitDialog, PromptTextTrimsAndRunsNothingForBlankText) {
  struct Case {
    const char* typed;  // null: keep the initial text
    const char* answer;  // null: Escape
    Take take;
    std::vector<std::string> got;
  } cases[] = {
      {nullptr, "go", Take::Trimmed, {"data-1011-0930"}},
      {"  new name\t", "go", Take::Trimmed, {"new name"}},
      {"   ", "go", Take::Trimmed, {}},
      {"", "go", Take::Trimmed, {}},
      {"x", "cancel", Take::Trimmed, {}},
      {"x", nullptr, Take::Trimmed, {}},
      // As typed: blanks and the empty text go to the caller too.
      {"  new name\t", "go", Take::AsTyped, {"  new name\t"}},
      {"", "go", Take::AsTyped, {""}},
      {"x", "cancel", Take::AsTyped, {}},
      {"x", nullptr, Take::AsTyped, {}},
  };
  for (const auto& c : cases) {
    // A vector tells a callback that never ran, {}, from one that got an empty text, {""}; a plain
    // string could not.
    std::vector<std::string> got;
    promptText(win, "New volume?", "A copy.", "Name", "data-1011-0930", "Prepare",
               [&](const std::string& t) { got.push_back(t); }, Echo::Shown, c.take);
    AdwAlertDialog* d = shownDialog();
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(adw_alert_dialog_get_default_response(d), "go");
    GtkWidget* e = entry(d);
    EXPECT_EQ(shownText(e), "data-1011-0930");
    if (c.typed) typeInto(e, c.typed);
    if (c.answer) {
      EXPECT_TRUE(respond(d, c.answer));
    } else {
      // promptText sets no close response, so libadwaita's own "close" is sent, and that is not
      // "go" either.
      closeDialog(d);
    }
    EXPECT_TRUE(closesAfter());
    EXPECT_EQ(got, c.got) << (c.typed ? c.typed : "(initial)") << " / " << (c.answer ? c.answer : "escape");
  }
}

TEST_F(ToolkitDialog, ASecretCopiedIsShownAgainUntilSaved) {
  showSecret(win, "token backup", "lmv_secret_1");
  AdwAlertDialog* d = shownDialog();
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(adw_alert_dialog_get_heading(d), "Your token backup");
  EXPECT_STREQ(adw_alert_dialog_get_body(d), "This is the only time it is shown. Store it in your password manager now.");
  GtkWidget* value = findByText(GTK_WIDGET(d), "lmv_secret_1");
  ASSERT_NE(value, nullptr);
  EXPECT_TRUE(gtk_label_get_selectable(GTK_LABEL(value)));
  EXPECT_EQ(adw_alert_dialog_get_response_appearance(d, "done"), ADW_RESPONSE_SUGGESTED);
  // Both halves of the wait below are needed: the copied dialog must be gone and a new one
  // current, or the checks could run against the first dialog again.
  Watch first(d);
  ASSERT_TRUE(respond(d, "copy"));
  EXPECT_EQ(clipboardText(GTK_WIDGET(win)), "lmv_secret_1");
  ASSERT_TRUE(pumpUntil([&] { return !first.alive() && currentDialog() != nullptr; }));
  AdwAlertDialog* again = currentDialog();
  EXPECT_STREQ(adw_alert_dialog_get_heading(again), "Your token backup");
  EXPECT_NE(findByText(GTK_WIDGET(again), "lmv_secret_1"), nullptr);
  // Only "copy" opens the dialog again, so "done" ends the chain.
  ASSERT_TRUE(respond(again, "done"));
  EXPECT_TRUE(closesAfter());
}

TEST_F(ToolkitDialog, ASecretCopiedInPlaceKeepsItsDialog) {
  showSecret(win, "recovery key", "ABCDE-FGHJK", {"Kept behind this key.", SecretLook::Copy::InPlace});
  AdwAlertDialog* d = shownDialog();
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(adw_alert_dialog_get_heading(d), "Your recovery key");
  EXPECT_STREQ(adw_alert_dialog_get_body(d), "Kept behind this key.");
  EXPECT_FALSE(adw_alert_dialog_has_response(d, "copy"));
  EXPECT_STREQ(adw_alert_dialog_get_close_response(d), "done");
  GtkWidget* value = findByText(GTK_WIDGET(d), "ABCDE-FGHJK");
  ASSERT_NE(value, nullptr);
  EXPECT_TRUE(gtk_label_get_selectable(GTK_LABEL(value)));
  // The first click renames the button, so the second round looks it up as "Copied" and proves
  // that it still copies.
  for (int i = 0; i < 2; ++i) {
    // Overwriting the clipboard keeps the second round from passing on what the first one left
    // there.
    gdk_clipboard_set_text(gtk_widget_get_clipboard(GTK_WIDGET(win)), "something else");
    ASSERT_TRUE(click(findButton(GTK_WIDGET(d), i == 0 ? "Copy" : "Copied")));
    EXPECT_EQ(clipboardText(GTK_WIDGET(win)), "ABCDE-FGHJK");
    EXPECT_NE(findButton(GTK_WIDGET(d), "Copied"), nullptr);
    EXPECT_EQ(currentDialog(), d) << "copying keeps the dialog open";
  }
  closeDialog(d);
  EXPECT_TRUE(closesAfter());
}

}  // namespace
}  // namespace gui
