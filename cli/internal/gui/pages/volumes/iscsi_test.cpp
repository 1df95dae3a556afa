/*
 * Drives the iSCSI card against scripted agent replies and checks both what it shows and which
 * calls it sends. A test sets its replies first, mostly by altering the object from settings(),
 * and then builds the card for volume 12 and waits for the first load. The helpers find widgets by
 * their visible text within the card, so a changed label breaks the lookups as well as the text
 * checks. The first load counts as one volumes.iscsi call, so waiting for a second one means
 * waiting for a reload.
 */
#include "gui/pages/volumes/iscsi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "gui/app/app.h"
#include "gui/testing/apptest.h"

namespace gui {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The volumes.iscsi reply that the tests start from. It has no chap, chap_password or
// portal_is_set; a test adds the ones it is about. Without them the card is expected to show CHAP
// as on, to ask volumes.iscsi.local for the secret and to mark the portal as reachable from this
// computer only.
json settings() {
  // nlohmann::json turns a braced list into an object when each element is a pair starting with a
  // string, and into an array otherwise. So "commands" becomes an object, while the two Linux
  // lines, being plain strings, become an array.
  return {{"target", "iqn.2026-01.io.zorva:media"},
          {"portal", "127.0.0.1"},
          {"port", 3260},
          {"lun", 0},
          {"chap_user", "media"},
          {"commands",
           {{"linux", {"iscsiadm -m node -T iqn.2026-01.io.zorva:media --op update -v '<CHAP secret>'", "iscsiadm --login"}},
            {"windows", {"Connect-IscsiTarget -ChapSecret '<CHAP secret>'"}}}},
          {"notes", {"LUN 0 is the whole volume."}}};
}

class IscsiTest : public AppTest {
 protected:
  // Returns once the "Loading…" label is gone. A failed load removes that label too, so a test
  // still has to check what was loaded. The card member is set before the wait because the
  // condition and the other helpers search from it.
  GtkWidget* open() {
    card = iscsiCard(app, 12);
    app.setContent(card);
    EXPECT_TRUE(pumpUntil([&] { return findByText(card, "Loading…") == nullptr; }));
    return card;
  }
  // The value label of a key/value line, or null when the card has no line.
  GtkWidget* valueOf(std::string_view key) {
    GtkWidget* k = findByText(card, key);
    if (!k) return nullptr;
    GtkWidget* v = gtk_widget_get_next_sibling(k);
    if (v && GTK_IS_BOX(v)) v = gtk_widget_get_first_child(v);
    return v;
  }
  std::string valueText(std::string_view key) {
    GtkWidget* v = valueOf(key);
    return v && GTK_IS_LABEL(v) ? gtk_label_get_text(GTK_LABEL(v)) : "<none>";
  }
  // Searches from the key label's parent, which keeps the match to that one line; a search from
  // the card could return another line's button. Null means that the line or its button is
  // missing.
  GtkWidget* copyOf(std::string_view key) {
    GtkWidget* k = findByText(card, key);
    return k ? findButton(gtk_widget_get_parent(k), "Copy") : nullptr;
  }
  // A collapsed expander keeps its child out of the widget tree.
  std::string codeText(size_t index) {
    // The index follows the order in the card: 0 is Linux, 1 is Windows.
    auto expanders = findAllByType(card, GTK_TYPE_EXPANDER);
    if (expanders.size() <= index) return "<none>";
    EXPECT_FALSE(gtk_expander_get_expanded(GTK_EXPANDER(expanders[index])));
    GtkWidget* code = findByClass(gtk_expander_get_child(GTK_EXPANDER(expanders[index])), "codebox");
    return code ? gtk_label_get_text(GTK_LABEL(code)) : "<none>";
  }
  GtkSwitch* chapSwitch() { return GTK_SWITCH(findByType(card, GTK_TYPE_SWITCH)); }

  GtkWidget* card = nullptr;
};

TEST_F(IscsiTest, ShowsTheTargetWithCopyButtonsAndThePortalForThisComputer) {
  json s = settings();
  s["chap_password"] = "s3cret";
  answer("volumes.iscsi", s);
  open();
  EXPECT_NE(findByText(card, "Connect over iSCSI"), nullptr);
  // settings() has no chap key, so this covers the default and not an explicit true.
  EXPECT_TRUE(gtk_switch_get_active(chapSwitch())) << "no chap key means CHAP on";
  EXPECT_NE(findByText(card, "Initiators log in with the user and secret below. Turn off for initiators without "
                             "CHAP (Proxmox's iSCSI dialog)."),
            nullptr);
  EXPECT_EQ(valueText("Target"), "iqn.2026-01.io.zorva:media");
  EXPECT_EQ(valueText("Portal"), "127.0.0.1:3260  (this computer only)");
  EXPECT_EQ(valueText("LUN"), "0");
  EXPECT_EQ(valueText("CHAP user"), "media");

  // The label carries the note "(this computer only)", but the copied text must be the bare
  // address and port, ready to paste.
  ASSERT_TRUE(click(copyOf("Portal")));
  EXPECT_EQ(clipboardText(card), "127.0.0.1:3260");
  EXPECT_TRUE(toastShown("Copied."));
  // Copying has to work while the secret is still masked, so this comes before the press on
  // "Show".
  ASSERT_TRUE(click(copyOf("CHAP secret")));
  EXPECT_EQ(clipboardText(card), "s3cret");

  EXPECT_EQ(findByText(card, "s3cret"), nullptr) << "masked until revealed";
  // The search starts at the parent of the value label, where the line's own buttons are. If the
  // line is missing it falls back to the card, so that null is not passed to
  // gtk_widget_get_parent.
  ASSERT_TRUE(click(findButton(valueOf("CHAP secret") ? gtk_widget_get_parent(valueOf("CHAP secret")) : card, "Show")));
  EXPECT_EQ(valueText("CHAP secret"), "s3cret");

  EXPECT_TRUE(calls("volumes.iscsi.local").empty()) << "the agent had the secret";
  // The secret came with the agent's answer here, and the commands keep their placeholder. A
  // secret fetched through volumes.iscsi.local is filled in instead, as
  // TheAppliancesSecretIsMarkedAndFillsTheCommands expects.
  EXPECT_EQ(codeText(0), "iscsiadm -m node -T iqn.2026-01.io.zorva:media --op update -v '<CHAP secret>'\n"
                         "iscsiadm --login");
  EXPECT_EQ(codeText(1), "Connect-IscsiTarget -ChapSecret '<CHAP secret>'");
  EXPECT_NE(findByText(card, "LUN 0 is the whole volume."), nullptr);
  auto expanders = findAllByType(card, GTK_TYPE_EXPANDER);
  ASSERT_EQ(expanders.size(), 2u);
  EXPECT_STREQ(gtk_expander_get_label(GTK_EXPANDER(expanders[0])), "Linux");
  EXPECT_STREQ(gtk_expander_get_label(GTK_EXPANDER(expanders[1])), "Windows (PowerShell as Administrator)");
  auto* entry = GTK_EDITABLE(findByClass(card, "field"));
  EXPECT_STREQ(gtk_editable_get_text(entry), "") << "portal not set: the entry is empty";
  EXPECT_EQ(calls("volumes.iscsi").at(0), (json{{"volume_id", 12}}));
}

// Seven "Copy" buttons share the card: each is named for what it copies.
TEST_F(IscsiTest, EachCopyButtonAndInputIsNamedForWhatItCopiesOrSets) {
  json s = settings();
  s["chap_password"] = "s3cret";
  answer("volumes.iscsi", s);
  open();
  auto expanders = findAllByType(card, GTK_TYPE_EXPANDER);
  ASSERT_EQ(expanders.size(), 2u);
  // The code boxes enter the widget tree only when expanded, and their Copy buttons are among the
  // cases below.
  for (GtkWidget* e : expanders) gtk_expander_set_expanded(GTK_EXPANDER(e), TRUE);
  pump();
  auto copyIn = [](GtkWidget* root) { return findButton(root, "Copy"); };
  GtkWidget* secretLine = gtk_widget_get_parent(findByText(card, "CHAP secret"));
  const struct {
    GtkWidget* w;
    const char* name;
  } cases[] = {
      {copyOf("Target"), "Copy Target"},
      {copyOf("Portal"), "Copy Portal"},
      {copyOf("LUN"), "Copy LUN"},
      {copyOf("CHAP user"), "Copy CHAP user"},
      {copyOf("CHAP secret"), "Copy CHAP secret"},
      {findButton(secretLine, "Show"), "Show CHAP secret"},
      {copyIn(gtk_expander_get_child(GTK_EXPANDER(expanders[0]))), "Copy Linux commands"},
      {copyIn(gtk_expander_get_child(GTK_EXPANDER(expanders[1]))), "Copy Windows commands"},
      {GTK_WIDGET(chapSwitch()), "Require CHAP"},
      {findByClass(card, "field"), "Portal for other machines"},
  };
  for (const auto& c : cases) {
    ASSERT_NE(c.w, nullptr) << c.name;
    EXPECT_TRUE(namedAs(c.w, c.name)) << c.name;
  }
  // The same button turns from "Show" into "Hide", and its accessible name has to change with the
  // label.
  ASSERT_TRUE(click(findButton(secretLine, "Show")));
  EXPECT_TRUE(namedAs(findButton(secretLine, "Hide"), "Hide CHAP secret"));
}

TEST_F(IscsiTest, TheAppliancesSecretIsMarkedAndFillsTheCommands) {
  json s = settings();
  s["portal_is_set"] = true;
  s["portal"] = "192.168.1.20";
  answer("volumes.iscsi", s);
  answer("volumes.iscsi.local", {{"chap_password", "fromlog"}});
  open();
  // The first answer held no chap_password, which is what makes the card ask for the local copy,
  // for the same volume.
  EXPECT_EQ(calls("volumes.iscsi.local").at(0), (json{{"volume_id", 12}}));
  EXPECT_EQ(valueText("Portal"), "192.168.1.20:3260");
  EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(findByClass(card, "field"))), "192.168.1.20");
  // The note is checked at the end of the text and the secret is checked to be absent from it: the
  // line says where the secret comes from while still masking it.
  EXPECT_TRUE(valueText("CHAP secret").ends_with("  (from the appliance's log)")) << valueText("CHAP secret");
  EXPECT_EQ(valueText("CHAP secret").find("fromlog"), std::string::npos);
  // Shown masked, copied filled in.
  EXPECT_EQ(codeText(0), "iscsiadm -m node -T iqn.2026-01.io.zorva:media --op update -v '••••••••'\niscsiadm --login");
  EXPECT_EQ(codeText(1), "Connect-IscsiTarget -ChapSecret '••••••••'");
  auto expanders = findAllByType(card, GTK_TYPE_EXPANDER);
  ASSERT_EQ(expanders.size(), 2u);
  ASSERT_TRUE(click(findButton(gtk_expander_get_child(GTK_EXPANDER(expanders[0])), "Copy")));
  EXPECT_EQ(clipboardText(card),
            "iscsiadm -m node -T iqn.2026-01.io.zorva:media --op update -v 'fromlog'\niscsiadm --login");
  ASSERT_TRUE(click(findButton(gtk_expander_get_child(GTK_EXPANDER(expanders[1])), "Copy")));
  EXPECT_EQ(clipboardText(card), "Connect-IscsiTarget -ChapSecret 'fromlog'");
}

TEST_F(IscsiTest, WithoutASecretTheLineSaysWhereItIs) {
  answer("volumes.iscsi", settings());
  fail("volumes.iscsi.local", -32000, "no log");
  open();
  EXPECT_EQ(valueText("CHAP secret"),
            "only in the appliance's log on the computer running it; redeploy it to adopt an issued secret");
  // copyOf also gives null for a missing line, but the check above has already found the line, so
  // null here means that it has no button.
  EXPECT_EQ(copyOf("CHAP secret"), nullptr);
}

TEST_F(IscsiTest, AnOpenTargetHasNoLoginLines) {
  json s = settings();
  s["chap"] = false;
  // A secret is supplied although CHAP is off, so the missing lines below follow from the switch
  // state and not from a lack of data.
  s["chap_password"] = "s3cret";
  answer("volumes.iscsi", s);
  open();
  EXPECT_FALSE(gtk_switch_get_active(chapSwitch()));
  EXPECT_NE(findByText(card, "Off: an open target, no login. Anyone who can reach the portal can read and write "
                             "this volume."),
            nullptr);
  EXPECT_EQ(findByText(card, "CHAP user"), nullptr);
  EXPECT_EQ(findByText(card, "CHAP secret"), nullptr);
}

TEST_F(IscsiTest, AFailedLoadShowsTheError) {
  fail("volumes.iscsi", -32000, "volume 12 is not an iSCSI volume");
  // Built by hand instead of through open(), which would wait until "Loading…" is gone and so miss
  // the state checked next.
  card = iscsiCard(app, 12);
  app.setContent(card);
  EXPECT_NE(findByText(card, "Loading…"), nullptr);
  ASSERT_TRUE(pumpUntil([&] { return findByText(card, "volume 12 is not an iSCSI volume") != nullptr; }));
  EXPECT_TRUE(gtk_widget_has_css_class(findByText(card, "volume 12 is not an iSCSI volume"), "error"));
  EXPECT_EQ(findByText(card, "Loading…"), nullptr);
}

TEST_F(IscsiTest, MovingTheSwitchAwayAndBackSendsOnlyTheFirstChange) {
  answer("volumes.iscsi", settings());
  open();
  // The agent takes its time, so both moves happen before the answer.
  on("volumes.iscsi.set", [](const json&) {
    std::this_thread::sleep_for(400ms);
    return Answer{json::object(), std::nullopt, false};
  });
  // Both moves run without a turn of the main loop between them, so the second finds the first
  // call unanswered. Only {"chap": false} may be sent; the reload then sets the switch from the
  // agent's answer.
  gtk_switch_set_active(chapSwitch(), FALSE);
  gtk_switch_set_active(chapSwitch(), TRUE);
  ASSERT_TRUE(waitCalls("volumes.iscsi", 2)) << "the answer to the first change reloads the card";
  // Lets remaining work finish before counting, so that a late second volumes.iscsi.set would be
  // seen.
  ASSERT_TRUE(settle());
  ASSERT_EQ(calls("volumes.iscsi.set").size(), 1u);
  EXPECT_EQ(calls("volumes.iscsi.set")[0], (json{{"volume_id", 12}, {"chap", false}}));
}

TEST_F(IscsiTest, AChangeThatSucceedsReloads) {
  answer("volumes.iscsi", settings());
  open();
  gtk_switch_set_active(chapSwitch(), FALSE);
  EXPECT_TRUE(toastShown("CHAP is off: the target is open"));
  EXPECT_TRUE(waitCalls("volumes.iscsi", 2));
  // The deploy belongs to the path of a failed change; a change that succeeds at once must not
  // start the appliance.
  EXPECT_TRUE(calls("appliance.deploy").empty());
}

TEST_F(IscsiTest, AFailedChangeStartsTheApplianceAndTriesOnceMore) {
  answer("volumes.iscsi", settings());
  open();
  int sets = 0;
  // The first call fails and later ones succeed, so exactly one retry is needed to get through.
  on("volumes.iscsi.set", [&sets](const json&) {
    if (++sets == 1) return Answer{nullptr, agent::RPCError{-32000, "appliance not running", 0, nullptr}, false};
    return Answer{json::object(), std::nullopt, false};
  });
  gtk_switch_set_active(chapSwitch(), FALSE);
  EXPECT_TRUE(toastShown("Starting the appliance so the CHAP change can be applied…"));
  ASSERT_TRUE(waitCalls("volumes.iscsi.set", 2));
  EXPECT_EQ(calls("appliance.deploy").at(0), (json{{"volume_id", 12}}));
  EXPECT_EQ(calls("volumes.iscsi.set")[1], (json{{"volume_id", 12}, {"chap", false}}));
  auto m = methods();
  // The search for the second set starts at the deploy, so the set that came before it cannot
  // satisfy the check. Without a deploy both searches end at m.end() and the check fails.
  auto deploy = std::find(m.begin(), m.end(), "appliance.deploy");
  EXPECT_NE(std::find(deploy, m.end(), "volumes.iscsi.set"), m.end()) << "the second try follows the deploy";
  EXPECT_TRUE(waitCalls("volumes.iscsi", 2)) << "then the card reloads";
  EXPECT_TRUE(waitCalls("auth.status", 1)) << "and the state";
}

TEST_F(IscsiTest, SavePortalSendsTheTrimmedTextEvenWhenEmpty) {
  json s = settings();
  s["portal_is_set"] = true;
  s["portal"] = "10.0.0.5";
  answer("volumes.iscsi", s);
  open();
  typeInto(findByClass(card, "field"), "  192.168.1.20 ");
  s["portal"] = "192.168.1.20";
  // The new reply has to be in place before the click, because the reload that follows the save
  // reads it.
  answer("volumes.iscsi", s);
  ASSERT_TRUE(click(findButton(card, "Save portal")));
  ASSERT_TRUE(waitCalls("volumes.iscsi.set", 1));
  EXPECT_EQ(calls("volumes.iscsi.set")[0], (json{{"volume_id", 12}, {"portal", "192.168.1.20"}}));
  EXPECT_TRUE(toastShown("portal saved"));
  ASSERT_TRUE(waitCalls("volumes.iscsi", 2));

  // The reload rebuilds the content from the new answer.
  ASSERT_TRUE(pumpUntil([&] { return valueText("Portal") == "192.168.1.20:3260"; }));
  typeInto(findByClass(card, "field"), "   ");
  ASSERT_TRUE(click(findButton(card, "Save portal")));
  ASSERT_TRUE(waitCalls("volumes.iscsi.set", 2));
  // Three spaces trim to an empty string, which is sent and not dropped: this is how a portal that
  // was set is cleared.
  EXPECT_EQ(calls("volumes.iscsi.set")[1], (json{{"volume_id", 12}, {"portal", ""}}));
}

// A refresher round reloads the card: an unchanged answer keeps its widgets
// and puts back what was changed and not saved; a new answer rebuilds it.
TEST_F(IscsiTest, AReloadKeepsTheContentOfAnUnchangedAnswer) {
  json s = settings();
  s["chap_password"] = "s3cret";
  s["portal_is_set"] = true;
  s["portal"] = "10.0.0.5";
  answer("volumes.iscsi", s);
  // Kept as a Reloadable, since open() stores just the widget and reload() is needed below.
  Reloadable loaded = iscsiCard(app, 12);
  card = loaded;
  app.setContent(card);
  ASSERT_TRUE(pumpUntil([&] { return findByText(card, "Loading…") == nullptr; }));
  // This pointer is compared after the reload: the same address shows that the widgets were kept,
  // which equal text alone would not prove.
  GtkWidget* target = valueOf("Target");
  typeInto(findByClass(card, "field"), "192.168.1.99");
  ASSERT_TRUE(click(findButton(gtk_widget_get_parent(valueOf("CHAP secret")), "Show")));
  ASSERT_EQ(valueText("CHAP secret"), "s3cret");

  loaded.reload();
  ASSERT_TRUE(waitCalls("volumes.iscsi", 2));
  // The secret going back to its mask is the sign that the second answer has been applied;
  // waitCalls shows only that the call was made.
  ASSERT_TRUE(pumpUntil([&] { return valueText("CHAP secret") != "s3cret"; })) << "masked again";
  EXPECT_EQ(valueOf("Target"), target);
  EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(findByClass(card, "field"))), "10.0.0.5");
  // Putting the saved portal back into the entry must not count as an edit that gets sent.
  EXPECT_TRUE(calls("volumes.iscsi.set").empty());

  s["target"] = "iqn.2026-01.io.zorva:other";
  answer("volumes.iscsi", s);
  loaded.reload();
  ASSERT_TRUE(pumpUntil([&] { return valueText("Target") == "iqn.2026-01.io.zorva:other"; }));
}

}  // namespace
}  // namespace gui
