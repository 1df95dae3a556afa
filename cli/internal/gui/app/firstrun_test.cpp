/*
 * Drives the sign-in page and the engine's set-up against a scripted agent, finding widgets by
 * their text and comparing the calls the agent received. Answers are scripted before open, since
 * building the page already sends preflight.run. open puts a fresh page in the App's window, and
 * submitAndGetParams makes one sign-in and returns the parameters sent. Answers come back through
 * the main loop, so the tests wait with pumpUntil, waitCalls or settle before they look.
 */
#include <gtest/gtest.h>

#include <thread>

#include "edition/edition.h"
#include "gui/app/app.h"
#include "gui/testing/apptest.h"

namespace gui {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class FirstRunTest : public AppTest {
 protected:
  GtkWidget* open() {
    GtkWidget* page = app.firstRun();
    app.setContent(page);
    pump();
    return page;
  }
  GtkWidget* entry(GtkWidget* page, std::string_view title) {
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this helper has to
    // return a widget.
    GtkWidget* r = findRow(page, title);
    EXPECT_NE(r, nullptr) << title;
    return r;
  }
  void setSwitch(GtkWidget* page, bool on) {
    adw_switch_row_set_active(ADW_SWITCH_ROW(findRow(page, "Another control plane")), on);
  }
  json submitAndGetParams(GtkWidget* page, const char* button = "Sign in") {
    // Counted before the click, so that earlier submissions do not satisfy the wait: after two
    // calls it waits for the third.
    const size_t before = calls("auth.enroll").size();
    GtkWidget* b = findButton(page, button);
    // The buttons are off while an answer is awaited.
    EXPECT_TRUE(pumpUntil([&] { return gtk_widget_get_sensitive(b); }));
    EXPECT_TRUE(click(b));
    EXPECT_TRUE(waitCalls("auth.enroll", before + 1));
    // Null JSON when no call came, so that back is not used on an empty list and the caller's
    // comparison fails instead.
    auto all = calls("auth.enroll");
    return all.empty() ? json() : all.back();
  }
};

TEST_F(FirstRunTest, SendsTheTrimmedCodeAndTheAddressOnlyWithTheSwitch) {
  // A refusal leaves the page in place, so one page can be submitted four times.
  fail("auth.enroll", -32000, "that code has expired");
  GtkWidget* page = open();
  EXPECT_NE(findByText(page, "Welcome to " + edition::ProductName()), nullptr);

  typeInto(entry(page, "Enrolment code or link"), " \tAB12-CD34\n ");
  EXPECT_EQ(submitAndGetParams(page), (json{{"code", "AB12-CD34"}}));

  setSwitch(page, true);
  EXPECT_EQ(submitAndGetParams(page), (json{{"code", "AB12-CD34"}})) << "switch on, empty address";

  typeInto(entry(page, "Control plane address (IP or name)"), "  cp.example.org ");
  EXPECT_EQ(submitAndGetParams(page), (json{{"code", "AB12-CD34"}, {"api", "cp.example.org"}}));

  // The address stays in its hidden row; only the switch keeps it from being sent.
  setSwitch(page, false);
  EXPECT_EQ(submitAndGetParams(page), (json{{"code", "AB12-CD34"}})) << "switch off, address typed";

  auto* banner = ADW_BANNER(findByType(page, ADW_TYPE_BANNER));
  // Each submission hides the banner, so it is back only after the last answer.
  ASSERT_TRUE(pumpUntil([&] { return adw_banner_get_revealed(banner); }));
  EXPECT_STREQ(adw_banner_get_title(banner), "that code has expired");
}

TEST_F(FirstRunTest, EmptyCodeAsksForItAndSendsNothing) {
  GtkWidget* page = open();
  typeInto(entry(page, "Enrolment code or link"), "   ");
  ASSERT_TRUE(click(findButton(page, "Sign in")));
  auto* banner = ADW_BANNER(findByType(page, ADW_TYPE_BANNER));
  EXPECT_TRUE(adw_banner_get_revealed(banner));
  EXPECT_STREQ(adw_banner_get_title(banner), "Paste the code or the link first.");
  // Leaves time for a call sent by mistake to reach the agent before the list is checked.
  ASSERT_TRUE(settle());
  EXPECT_TRUE(calls("auth.enroll").empty());
}

TEST_F(FirstRunTest, CertificateAuthorityIsTrustedOnlyThroughItsButton) {
  fail("auth.enroll", -32004, "trust the authority first",
       {{"fingerprint", "AA:BB"}, {"api", "https://cp.example.org"}, {"subject", "CN=Example CA"},
        {"display", "AA BB"}});
  GtkWidget* page = open();
  typeInto(entry(page, "Enrolment code or link"), "CODE");
  EXPECT_EQ(submitAndGetParams(page), (json{{"code", "CODE"}}));
  // The labels exist from the start, empty and hidden, so the text must be found and also be
  // visible.
  ASSERT_TRUE(pumpUntil([&] {
    GtkWidget* t = findByText(page, "https://cp.example.org signs with its own certificate authority.");
    return t && shown(t);
  }));
  EXPECT_NE(findByText(page, "CN=Example CA"), nullptr);
  EXPECT_NE(findByText(page, "AA BB"), nullptr);
  // This refusal opens the card and returns before the banner is touched.
  EXPECT_FALSE(adw_banner_get_revealed(ADW_BANNER(findByType(page, ADW_TYPE_BANNER))));

  EXPECT_EQ(submitAndGetParams(page), (json{{"code", "CODE"}})) << "Sign in never sends the fingerprint";
  // The agent gets the fingerprint field, AA:BB, and not the AA BB that the page displays.
  EXPECT_EQ(submitAndGetParams(page, "Trust this authority and sign in"),
            (json{{"code", "CODE"}, {"ca_fingerprint", "AA:BB"}}));
}

TEST_F(FirstRunTest, SuccessSaysWhoAndBuildsTheShell) {
  answer("auth.enroll", {{"email", "ann@example.com"}, {"cli_profile", "default"}});
  // What the reload after the sign-in gets; the shell is built once that state is in, not straight
  // from the enrol answer.
  answer("auth.status", {{"signed_in", true}, {"email", "ann@example.com"}});
  answer("vm.status", {{"exists", true}});
  GtkWidget* page = open();
  typeInto(entry(page, "Enrolment code or link"), "CODE");
  submitAndGetParams(page);
  EXPECT_TRUE(toastShown("Signed in as ann@example.com. The zorva command works too (profile default)."));
  ASSERT_TRUE(pumpUntil([&] { return app.split != nullptr; }));
  EXPECT_EQ(content(), GTK_WIDGET(app.split));
  EXPECT_EQ(currentDialog(), nullptr) << "the engine exists, so no set-up is offered";
}

TEST_F(FirstRunTest, PendingLinkIsSubmittedOnce) {
  fail("auth.enroll", -32000, "expired");
  // Set before open, because firstRun takes the link while it builds the page. The link goes to
  // the agent whole, without its code being cut out.
  app.pendingEnrol = "lumvane://enrol?code=XY";
  GtkWidget* page = open();
  EXPECT_TRUE(app.pendingEnrol.empty());
  ASSERT_TRUE(waitCalls("auth.enroll", 1));
  ASSERT_TRUE(settle());
  auto sent = calls("auth.enroll");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (json{{"code", "lumvane://enrol?code=XY"}}));
  // A failed submission leaves the link in the entry for the user.
  EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(entry(page, "Enrolment code or link"))),
               "lumvane://enrol?code=XY");
}

TEST_F(FirstRunTest, CheckListShowsFixesToCopy) {
  // One passed check, one failed with an empty fix and one failed with a command: only the last
  // gets a copy button.
  answer("preflight.run", json::array({
                              {{"name", "kvm"}, {"info", "available"}, {"ok", true}},
                              {{"name", "memory"}, {"info", "2 GiB free"}, {"ok", false}, {"fix", ""}},
                              {{"name", "group"}, {"info", "not in kvm"}, {"ok", false},
                               {"fix", "sudo usermod -aG kvm $USER && newgrp kvm"}},
                          }));
  GtkWidget* page = open();
  ASSERT_TRUE(pumpUntil([&] { return findRow(page, "group") != nullptr; }));
  GtkWidget* ok = findRow(page, "kvm");
  GtkWidget* bad = findRow(page, "memory");
  GtkWidget* fix = findRow(page, "group");
  ASSERT_TRUE(ok && bad && fix);
  EXPECT_NE(findByClass(ok, "state-ok"), nullptr);
  EXPECT_NE(findByClass(bad, "state-warn"), nullptr);
  auto copyIn = [](GtkWidget* r) {
    return find(r, [](GtkWidget* w) {
      const char* t = gtk_widget_get_tooltip_text(w);
      return t && std::string_view(t) == "Copy the command";
    });
  };
  EXPECT_EQ(copyIn(bad), nullptr);
  GtkWidget* copy = copyIn(fix);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(findByText(fix, "not in kvm\nsudo usermod -aG kvm $USER && newgrp kvm"), nullptr)
      << testing::PrintToString(labelTexts(fix));
  ASSERT_TRUE(click(copy));
  // GTK reads the clipboard asynchronously, so the text is polled for.
  EXPECT_TRUE(pumpUntil([&] { return clipboardText(copy) == "sudo usermod -aG kvm $USER && newgrp kvm"; }));
}

// Answers that come after the page was replaced (the agent went away, the
// shell was built) are dropped: the page they were for is gone.
TEST_F(FirstRunTest, LateAnswersAfterThePageWasReplaced) {
  // Holds the answer back 300 ms on the agent's side, so that it comes after setContent below has
  // replaced the page. The answer is captured by value, as the handler outlives this call.
  auto slow = [](Answer a) {
    return [a](const json&) {
      std::this_thread::sleep_for(300ms);
      return a;
    };
  };
  on("preflight.run", slow(agent::TestAgent::answer(json::array({{{"name", "kvm"}, {"info", "available"}, {"ok", true}}}))));
  on("auth.enroll", slow(agent::TestAgent::fail(agent::RPCError{-32000, "that code has expired", 0, nullptr})));
  GtkWidget* page = open();
  // An extra reference keeps the banner alive after its page is gone, so that it can still be
  // inspected at the end.
  auto banner = Ref<GtkWidget>::ref(findByType(page, ADW_TYPE_BANNER));
  typeInto(entry(page, "Enrolment code or link"), "AB12-CD34");
  ASSERT_TRUE(click(findButton(page, "Sign in")));
  app.setContent(gtk_label_new("elsewhere"));
  // The sign-in is still sent; its answer and the check list find no page,
  // so they touch nothing (a critical or a use after free would show).
  ASSERT_TRUE(waitCalls("auth.enroll", 1));
  ASSERT_TRUE(waitCalls("preflight.run", 1));
  ASSERT_TRUE(settle());
  EXPECT_FALSE(adw_banner_get_revealed(ADW_BANNER(banner.get())));
  EXPECT_FALSE(toastSeen("that code has expired"));
}

TEST_F(FirstRunTest, SignedInOffersCancelBackToTheShell) {
  // Put straight into the state, since firstRun looks at signed_in while it builds; that picks the
  // other heading and adds Cancel.
  app.st.auth = {{"signed_in", true}, {"email", "ann@example.com"}, {"api", "https://cp.example.org"}};
  GtkWidget* page = open();
  EXPECT_NE(findByText(page, "Sign in with another code"), nullptr);
  EXPECT_NE(findByText(page,
                       "This computer is signed in as ann@example.com at https://cp.example.org. Signing in with "
                       "another code replaces that sign-in on this computer; the volumes of the other account stay "
                       "where they are."),
            nullptr);
  ASSERT_TRUE(click(findButton(page, "Cancel")));
  pump();
  EXPECT_EQ(content(), GTK_WIDGET(app.split));
}

TEST_F(FirstRunTest, EngineSetupOnlyWhenThereIsNoEngine) {
  app.st.vm = {{"exists", true}};
  app.engineSetup();
  EXPECT_EQ(currentDialog(), nullptr);

  answer("auth.status", {{"signed_in", true}});
  app.st.vm = json::object();
  app.engineSetup();
  AdwAlertDialog* d = currentDialog();
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(adw_alert_dialog_get_heading(d), "Set up the engine?");
  // The id of the dialog's confirming response, here labelled Set up.
  ASSERT_TRUE(respond(d, "go"));
  EXPECT_TRUE(toastShown("Setting up the engine\u2026"));
  EXPECT_TRUE(waitCalls("vm.prepare", 1));
  EXPECT_TRUE(waitCalls("auth.status", 1)) << "a successful set-up reloads";
}

}  // namespace
}  // namespace gui
