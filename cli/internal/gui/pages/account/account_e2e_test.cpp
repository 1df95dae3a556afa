// The Account & engine page driven as a user would, against the real
// stand-in agent: a token made and revoked, the engine folder moved, the
// account closed with its data kept and recovered into the next one. With
// LUMVANE_SHOTS=DIR set, the Screenshots tests save the page with and
// without an engine, and the close dialog.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

#include "agent/rpc.h"
#include "gui/app/app.h"
#include "gui/pages/account/enginedir.h"
#include "gui/pages/data/advanced.h"
#include "gui/testing/simtest.h"
#include "lumvane/build_config.h"

namespace gui {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class AccountE2E : public SimTest {
 protected:
  void SetUp() override {
    SetVersion(lumvane::build::version);  // as the program's entry does
    SimTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    open();
  }
  void TearDown() override {
    setFolderChoiceForTesting({});
    SimTest::TearDown();
  }
  // Shows the section anew (a fresh page and load) and waits for it.
  void open() {
    app.selectSection("volumes");
    app.selectSection("account");
    ASSERT_TRUE(pumpUntil([&] { return page() && findButton(page(), "Check for updates"); }, 30s)) << seen();
  }
  GtkWidget* page() {
    GtkWidget* v = visible();
    return v && findByText(v, "API tokens & command line") ? v : nullptr;
  }
  GtkWidget* tokenRow(const std::string& name) {
    GtkWidget* l = page() ? findByText(page(), name) : nullptr;
    while (l && !gtk_widget_has_css_class(l, "kv")) l = gtk_widget_get_parent(l);  // the row holding it
    return l;
  }
  std::string dialogHeading() {
    AdwAlertDialog* d = currentDialog();
    return d ? adw_alert_dialog_get_heading(d) : "";
  }
};

TEST_F(AccountE2E, MakeATokenAndRevokeIt) {
  ASSERT_NE(tokenRow("backup script on nas"), nullptr) << seen();
  ASSERT_TRUE(click(findButton(page(), "Create token")));
  ASSERT_EQ(dialogHeading(), "New token");
  ASSERT_TRUE(typeInto(findByType(GTK_WIDGET(currentDialog()), GTK_TYPE_ENTRY), "e2e script"));
  ASSERT_TRUE(respond(currentDialog(), "go"));
  ASSERT_TRUE(pumpUntil([&] { return dialogHeading() == "Your token e2e script"; }, 30s));
  // The secret is shown in the dialog only, as the agent made it.
  std::string secret;
  for (GtkWidget* l : findAllByType(GTK_WIDGET(currentDialog()), GTK_TYPE_LABEL)) {
    if (shownText(l).starts_with("zvt_")) secret = shownText(l);
  }
  ASSERT_FALSE(secret.empty());
  ASSERT_TRUE(respond(currentDialog(), "done"));
  ASSERT_TRUE(pumpUntil([&] { return tokenRow("e2e script") != nullptr; }, 30s)) << seen();
  EXPECT_EQ(findByText(page(), secret), nullptr);

  ASSERT_TRUE(click(findButton(tokenRow("e2e script"), "Revoke")));
  ASSERT_EQ(dialogHeading(), "Revoke e2e script?");
  ASSERT_TRUE(respond(currentDialog(), "go"));
  EXPECT_TRUE(toastShown("revoked"));
  ASSERT_TRUE(pumpUntil([&] { return page() && tokenRow("e2e script") == nullptr; }, 30s)) << seen();
  EXPECT_NE(tokenRow("backup script on nas"), nullptr);
  EXPECT_NE(tokenRow("This computer (app)"), nullptr);
}

TEST_F(AccountE2E, MoveTheEngineFolder) {
  ASSERT_NE(findByText(page(), "Engine folder: /home/sam/.local/share/zorva/engine · 412 GB free of 1000 GB"), nullptr)
      << seen();
  setFolderChoiceForTesting([](GtkWindow*, std::function<void(const std::string&)> chosen) { chosen("/mnt/big/engine"); });
  ASSERT_TRUE(click(findButton(page(), "Move…")));
  ASSERT_EQ(dialogHeading(), "Stop the engine and move its folder?");
  ASSERT_TRUE(respond(currentDialog(), "go"));
  EXPECT_TRUE(toastShown("Copying the engine's files to /mnt/big/engine…")) << "the agent's progress shows";
  EXPECT_TRUE(toastShown("the engine folder is /mnt/big/engine", 60s));
  open();
  EXPECT_NE(findByText(page(), "Engine folder: /mnt/big/engine · 412 GB free of 1000 GB"), nullptr) << seen();
}

TEST_F(AccountE2E, CloseKeepingTheDataAndRecoverIt) {
  ASSERT_TRUE(click(findButton(page(), "Close account…")));
  ASSERT_EQ(dialogHeading(), "Close your account?");
  ASSERT_TRUE(typeInto(findByType(GTK_WIDGET(currentDialog()), GTK_TYPE_ENTRY), "CLOSE"));
  ASSERT_TRUE(respond(currentDialog(), "keep"));
  ASSERT_TRUE(pumpUntil([&] { return dialogHeading() == "Your recovery key"; }, 30s));
  std::string key;
  for (GtkWidget* l : findAllByType(GTK_WIDGET(currentDialog()), GTK_TYPE_LABEL)) {
    if (shownText(l).size() == 29 && shownText(l)[5] == '-') key = shownText(l);
  }
  ASSERT_FALSE(key.empty());
  ASSERT_TRUE(respond(currentDialog(), "done"));
  // Signed out everywhere: the sign-in page follows the agent's event.
  ASSERT_TRUE(pumpUntil([&] { return app.nav == nullptr; }, 30s));

  // Signed in again, the new account offers the recovery.
  ASSERT_TRUE(app.rpc->Call("auth.enroll", {{"code", "E2E-AFTER-CLOSE"}}, 30s).ok());
  ASSERT_TRUE(pumpUntil([&] { return app.nav != nullptr; }, 30s));
  open();
  ASSERT_TRUE(click(findButton(page(), "Recover a closed account…")));
  ASSERT_EQ(dialogHeading(), "Recover a closed account");
  ASSERT_TRUE(typeInto(findByType(GTK_WIDGET(currentDialog()), GTK_TYPE_EDITABLE), " " + key + " "));
  ASSERT_TRUE(respond(currentDialog(), "go"));
  EXPECT_TRUE(toastShown("account recovered: its volumes are under Advanced → deleted volumes, ready to restore"));
  ASSERT_TRUE(pumpUntil([&] { return page() && !findButton(page(), "Recover a closed account…"); }, 30s))
      << "the key is spent";

  app.push(deletedPage(app), "Deleted volumes");
  ASSERT_TRUE(pumpUntil([&] { return visible() && findRow(visible(), "projects") != nullptr; }, 30s))
      << "the recovered volumes are not among the deleted ones";
  EXPECT_NE(findRow(visible(), "old-scans"), nullptr);
}

// The page body whole, though the window shows its top only.
GtkWidget* bodyOf(GtkWidget* page) {
  GtkWidget* heading = findByText(page, "Plan");
  GtkWidget* viewport = heading ? gtk_widget_get_ancestor(heading, GTK_TYPE_VIEWPORT) : nullptr;
  return viewport ? gtk_widget_get_first_child(viewport) : nullptr;
}

TEST_F(AccountE2E, Screenshots) {
  prepareShots();
  open();
  ASSERT_TRUE(pumpUntil([&] { return findByText(page(), "2 appliances run an older image.") != nullptr; }, 30s));
  GtkWidget* body = bodyOf(page());
  ASSERT_NE(body, nullptr);
  saveShot("account");
  saveShot("account-body", body);
  app.applyTheme("dark");
  saveShot("account-body-dark", body);
  app.applyTheme("light");
  ASSERT_TRUE(click(findButton(page(), "Close account…")));
  ASSERT_TRUE(typeInto(findByType(GTK_WIDGET(currentDialog()), GTK_TYPE_ENTRY), "CLOSE"));
  saveShot("account-close");
}

class AccountNoEngineE2E : public AccountE2E {
 protected:
  AccountNoEngineE2E() { scenario = "no-engine"; }
};

TEST_F(AccountNoEngineE2E, Screenshots) {
  prepareShots();
  open();
  ASSERT_NE(findButton(page(), "Set up the engine"), nullptr) << seen();
  GtkWidget* body = bodyOf(page());
  ASSERT_NE(body, nullptr);
  saveShot("account-noengine-body", body);
  app.applyTheme("dark");
  saveShot("account-noengine-body-dark", body);
}

}  // namespace
}  // namespace gui
