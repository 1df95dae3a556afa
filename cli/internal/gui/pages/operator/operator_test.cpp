/*
 * Drives the operator's pages for users, export orders, tokens and error reports as a person
 * would, against scripted agent answers. A test scripts answers with answer or fail, opens a page,
 * finds widgets by their visible text, clicks, and then checks the recorded calls, the toast and
 * whether the list was loaded again. The common fixture puts each page at the root of app.nav, and
 * one derived fixture per page adds its sample records. Answers must be scripted before the action
 * that asks for them. After a reload, rows and buttons have to be looked up again once the page
 * has loaded.
 */
#include "gui/pages/operator/operator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "gui/core/format.h"
#include "gui/core/optexts.h"
#include "gui/core/theme.h"
#include "gui/testing/apptest.h"

namespace gui {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Widened to 64 bits before the shift, since products such as 2048 * kGiB (2 to the power 41) do
// not fit in 32 bits.
constexpr int64_t kGiB = int64_t{1} << 30;

// An operator page as a section shows it: the root of App's navigation view.
class OpPageTest : public AppTest {
 protected:
  // The base SetUp comes first, as app.toast is used below. The toast overlay holds the navigation
  // view, so toasts stay visible when a report page is pushed on top.
  void SetUp() override {
    AppTest::SetUp();
    app.nav = ADW_NAVIGATION_VIEW(adw_navigation_view_new());
    adw_toast_overlay_set_child(app.toast, GTK_WIDGET(app.nav));
  }
  // Builds a page with build and waits for its first load of method.
  GtkWidget* open(GtkWidget* (*build)(App&), const std::string& method) {
    // Counted before the page is built, because building it may already send the first call;
    // counted later, that call would be missed and the wait would run out.
    const size_t before = calls(method).size();
    GtkWidget* page = build(app);
    AdwNavigationPage* p = adw_navigation_page_new(page, "section");
    AdwNavigationPage* pages[] = {p};
    // Leaves exactly one page in the stack, so a test that opens the page in a loop starts from a
    // clean root each time.
    adw_navigation_view_replace(app.nav, pages, 1);
    EXPECT_TRUE(waitCalls(method, before + 1));
    EXPECT_TRUE(pumpUntil([&] { return loaded(page); }));
    return page;
  }
  // Done means the spinner is still and there is a result, either a group or a revealed banner.
  // Accepting the banner lets tests of failed loads use the same open. The banner is looked at
  // only when no group was found.
  static bool loaded(GtkWidget* page) {
    return !gtk_spinner_get_spinning(GTK_SPINNER(findByType(page, GTK_TYPE_SPINNER))) &&
           (findByType(page, ADW_TYPE_PREFERENCES_GROUP) || adw_banner_get_revealed(banner(page)));
  }
  // The page must have a banner, hidden or not; the result is used unchecked by the callers.
  static AdwBanner* banner(GtkWidget* page) { return ADW_BANNER(findByType(page, ADW_TYPE_BANNER)); }
  // Returns the property as it was set, with any markup escapes still in it. Texts containing < or
  // & are therefore checked with findByText, which compares what the user reads. An unset subtitle
  // reads as empty.
  static std::string subtitle(GtkWidget* row) {
    const char* s = adw_action_row_get_subtitle(ADW_ACTION_ROW(row));
    return s ? s : "";
  }
  static std::string groupTitle(GtkWidget* g) {
    const char* t = adw_preferences_group_get_title(ADW_PREFERENCES_GROUP(g));
    return t ? t : "";
  }
  // Keeps the order in the widget tree, so comparing with a vector checks the order of the groups
  // as well as their names.
  static std::vector<std::string> groupTitles(GtkWidget* page) {
    std::vector<std::string> out;
    for (GtkWidget* g : findAllByType(page, ADW_TYPE_PREFERENCES_GROUP)) out.push_back(groupTitle(g));
    return out;
  }
  // The group titled so (its title as the toolkit escaped it).
  static GtkWidget* groupOf(GtkWidget* page, const std::string& title) {
    // The first match wins, and null means there is no such group.
    for (GtkWidget* g : findAllByType(page, ADW_TYPE_PREFERENCES_GROUP)) {
      if (groupTitle(g) == title) return g;
    }
    return nullptr;
  }
  // root may be a single group or a whole page; for a page the rows of all its groups come in one
  // list.
  static std::vector<std::string> rowTitles(GtkWidget* root) {
    std::vector<std::string> out;
    for (GtkWidget* r : findAllByType(root, ADW_TYPE_ACTION_ROW)) out.push_back(rowTitle(r));
    return out;
  }
  // A failed load leaves only the banner; the spinner has stopped.
  void expectOnlyBanner(GtkWidget* page, const std::string& text) {
    // Expects the banner with exactly this text and no group or row left over, so stale records
    // cannot stay below an error.
    EXPECT_TRUE(adw_banner_get_revealed(banner(page)));
    EXPECT_EQ(std::string(adw_banner_get_title(banner(page))), text);
    EXPECT_EQ(findByType(page, ADW_TYPE_PREFERENCES_GROUP), nullptr);
    EXPECT_EQ(findByType(page, ADW_TYPE_ACTION_ROW), nullptr);
    EXPECT_FALSE(gtk_spinner_get_spinning(GTK_SPINNER(findByType(page, GTK_TYPE_SPINNER))));
  }
  // Whether a toast with text came; it is dismissed then, so that the next
  // one shows without waiting out this one's time.
  bool toastCame(const std::string& text) {
    GtkWidget* shown = nullptr;
    // The result of the wait is not needed, because shown stays null when the time runs out.
    pumpUntil([&] {
      for (GtkWidget* w : descendants(GTK_WIDGET(app.toast))) {
        // The toast's widget type is private to libadwaita, so it is recognised by its type name
        // rather than by a cast macro.
        if (std::string(G_OBJECT_TYPE_NAME(w)) == "AdwToastWidget" && findByText(w, text)) shown = w;
      }
      return shown != nullptr;
    });
    // Clicks the first button found in the toast to close it. If no toast came there is nothing to
    // click and the function returns false.
    if (GtkWidget* close = shown ? findByType(shown, GTK_TYPE_BUTTON) : nullptr) click(close);
    return shown != nullptr;
  }
  AdwAlertDialog* dialog() {
    // On a timeout this records a failure and still returns null, so a test that goes on with the
    // dialog may check for that first.
    EXPECT_TRUE(pumpUntil([] { return currentDialog() != nullptr; }));
    return currentDialog();
  }
  void dismiss(AdwAlertDialog* d) {
    // A failed ASSERT leaves only this helper. The wait after it matters: while the old dialog is
    // still closing, the next call of dialog() would return that one.
    ASSERT_TRUE(respond(d, "cancel"));
    pumpUntil([] { return currentDialog() == nullptr; });
  }
};

// ---- Users & registrations ------------------------------------------------

class UsersPageTest : public OpPageTest {
 protected:
  // Hides the base class's open, hence the qualified call. Each page fixture has such a short
  // form.
  GtkWidget* open() { return OpPageTest::open(opUsersPage, "admin.users.list"); }
  // The records differ in one respect each: a real administrator, a plain user, a pending one, one
  // with an empty state but a status, and two whose is_admin is the text true or the number 1.
  json users = json::array({
      {{"id", 1}, {"email", "robin@example.com"}, {"state", "active"}, {"is_admin", true}, {"tenant_name", "Harbour"}},
      {{"id", 3}, {"email", "sam@example.com"}, {"state", "active"}, {"tenant_name", "Harbour"},
       {"created_at", "2026-01-01T00:00:00Z"}},
      {{"id", 6}, {"email", "noor@tideline.example"}, {"state", "pending"}, {"tenant_name", "Tideline"}},
      {{"id", 7}, {"email", "jo@brightmill.example"}, {"state", ""}, {"status", "unconfirmed"}},
      {{"id", 8}, {"email", "text-admin@example.com"}, {"state", "active"}, {"is_admin", "true"}},
      {{"id", 9}, {"email", "one-admin@example.com"}, {"state", "active"}, {"is_admin", 1}},
  });
  // The second tenant has nothing but a name, to show what the page prints for missing numbers and
  // a missing state.
  json tenants = {{"tenants",
                   {{{"name", "Harbour"}, {"purchased_capacity_bytes", 2048 * kGiB}, {"allocated_bytes", 10 * kGiB},
                     {"state", "active"}},
                    {{"name", "Bare"}}}}};
};

TEST_F(UsersPageTest, RegistrationsUsersAndTenantsInTheirGroups) {
  answer("admin.tenants.list", tenants);
  // The list may come wrapped in an object under users or as a bare array; the page has to look
  // the same for both.
  for (const json& a : {json{{"users", users}}, users}) {
    SCOPED_TRACE(a.dump().substr(0, 40));
    answer("admin.users.list", a);
    GtkWidget* page = open();
    // One call fetches users of every state and the page sorts them into groups itself. back() is
    // used because the second round adds another call.
    EXPECT_EQ(calls("admin.users.list").back(), (json{{"state", "all"}}));
    EXPECT_EQ(groupTitles(page), (std::vector<std::string>{"Pending registrations", "Users", "Tenants"}));
    // The user with the empty state lands here too, since its status says unconfirmed.
    EXPECT_EQ(rowTitles(groupOf(page, "Pending registrations")),
              (std::vector<std::string>{"noor@tideline.example", "jo@brightmill.example"}));
    EXPECT_EQ(rowTitles(groupOf(page, "Users")),
              (std::vector<std::string>{"robin@example.com", "sam@example.com", "text-admin@example.com",
                                        "one-admin@example.com"}));
    GtkWidget* jo = findRow(page, "jo@brightmill.example");
    // The status takes the place of the empty state. The missing tenant and date leave gaps, but
    // the separators stay.
    EXPECT_EQ(subtitle(jo), "unconfirmed ·  · registered ");
    EXPECT_TRUE(gtk_widget_has_css_class(findButton(jo, "Approve"), "suggested-action"));
    EXPECT_NE(findButton(jo, "Reject"), nullptr);
    EXPECT_EQ(subtitle(findRow(page, "sam@example.com")),
              "active · Harbour · registered " + ago("2026-01-01T00:00:00Z"));
    // Only the JSON value true marks an administrator.
    EXPECT_EQ(findButton(findRow(page, "robin@example.com"), "Delete"), nullptr);
    // A text or a number that merely looks true does not make an administrator, so these rows keep
    // their Delete button.
    for (const char* email : {"sam@example.com", "text-admin@example.com", "one-admin@example.com"}) {
      GtkWidget* del = findButton(findRow(page, email), "Delete");
      ASSERT_NE(del, nullptr) << email;
      EXPECT_TRUE(gtk_widget_has_css_class(del, "destructive-action"));
      EXPECT_EQ(gtk_widget_get_valign(del), GTK_ALIGN_CENTER);
    }
    // 2048 GiB is shown in the next larger unit as 2.0 TiB, while 10 GiB stays in GiB.
    EXPECT_EQ(subtitle(findRow(page, "Harbour")), "2.0 TiB purchased · 10 GiB allocated · active");
    // Missing amounts count as 0 and the missing state leaves the end of the line empty.
    EXPECT_EQ(subtitle(findRow(page, "Bare")), "0 GiB purchased · 0 GiB allocated · ");
    // The placeholder row appears only when no registration is waiting.
    EXPECT_EQ(findRow(page, "Nothing pending"), nullptr);
  }
}

TEST_F(UsersPageTest, NothingPendingAndEmptyGroupsStay) {
  // json::array keeps the single record a list. The user is active, so the pending group has
  // nobody in it.
  answer("admin.users.list", {{"users", json::array({users[1]})}});
  fail("admin.tenants.list", -32000, "tenants are down");
  GtkWidget* page = open();
  // The banner is checked only after the tenants were asked for; earlier, its absence would say
  // nothing about their failure.
  ASSERT_TRUE(waitCalls("admin.tenants.list", 1));
  EXPECT_FALSE(adw_banner_get_revealed(banner(page))) << "a failed tenant list is not reported";
  EXPECT_EQ(rowTitles(groupOf(page, "Pending registrations")), (std::vector<std::string>{"Nothing pending"}));
  ASSERT_NE(groupOf(page, "Tenants"), nullptr);
  // The group keeps its title without rows. Only the pending group gets a placeholder.
  EXPECT_TRUE(rowTitles(groupOf(page, "Tenants")).empty());

  // An object without the users key counts as an empty list, not as an error.
  answer("admin.users.list", json::object());
  page = open();
  EXPECT_EQ(groupTitles(page), (std::vector<std::string>{"Pending registrations", "Users", "Tenants"}));
  EXPECT_TRUE(rowTitles(groupOf(page, "Users")).empty());
}

TEST_F(UsersPageTest, AFailedListShowsOnlyTheBanner) {
  fail("admin.users.list", -32000, "only an administrator may do this");
  answer("admin.tenants.list", tenants);
  GtkWidget* page = open();
  expectOnlyBanner(page, "only an administrator may do this");
  // Gives a late call time to show up, so that the empty list below really means the tenants are
  // not asked for after the users failed.
  ASSERT_TRUE(settle());
  EXPECT_TRUE(calls("admin.tenants.list").empty());
}

TEST_F(UsersPageTest, ApproveAndRejectCallAtOnceAndReload) {
  answer("admin.users.list", users);
  GtkWidget* page = open();
  // The click goes through the row because several rows have a button with the same text.
  ASSERT_TRUE(click(findButton(findRow(page, "noor@tideline.example"), "Approve")));
  ASSERT_TRUE(waitCalls("admin.users.approve", 1));
  EXPECT_EQ(calls("admin.users.approve")[0], (json{{"user_id", 6}}));
  EXPECT_TRUE(toastCame("approved"));
  // Two calls are the first load and the reload after the action.
  EXPECT_TRUE(waitCalls("admin.users.list", 2));
  // Approving asks for no confirmation, unlike deleting.
  EXPECT_EQ(currentDialog(), nullptr);

  // The reload builds the rows anew, so the next button may be looked up only when loading has
  // finished and the row is back.
  ASSERT_TRUE(pumpUntil([&] { return loaded(page) && findRow(page, "jo@brightmill.example"); }));
  ASSERT_TRUE(click(findButton(findRow(page, "jo@brightmill.example"), "Reject")));
  ASSERT_TRUE(waitCalls("admin.users.reject", 1));
  EXPECT_EQ(calls("admin.users.reject")[0], (json{{"user_id", 7}}));
  EXPECT_TRUE(toastCame("rejected"));
  EXPECT_TRUE(waitCalls("admin.users.list", 3));
}

// Each pending row has an "Approve" and a "Reject", each user a "Delete":
// a screen reader hears whose.
TEST_F(UsersPageTest, RepeatedButtonsAreNamedWithTheirUser) {
  answer("admin.users.list", users);
  GtkWidget* page = open();
  // name is what a screen reader says and button is what the eye sees. The loop checks both, so
  // naming a button must not change its label.
  const struct {
    std::string user, button, name;
  } cases[] = {
      {"noor@tideline.example", "Approve", "Approve noor@tideline.example"},
      {"noor@tideline.example", "Reject", "Reject noor@tideline.example"},
      {"jo@brightmill.example", "Approve", "Approve jo@brightmill.example"},
      {"jo@brightmill.example", "Reject", "Reject jo@brightmill.example"},
      {"sam@example.com", "Delete", "Delete sam@example.com"},
      {"text-admin@example.com", "Delete", "Delete text-admin@example.com"},
  };
  for (const auto& c : cases) {
    GtkWidget* b = findButton(findRow(page, c.user), c.button);
    ASSERT_NE(b, nullptr) << c.name;
    EXPECT_TRUE(namedAs(b, c.name));
    EXPECT_EQ(std::string(gtk_button_get_label(GTK_BUTTON(b))), c.button) << "the visible text stays";
  }
}

TEST_F(UsersPageTest, TheTypedWordsEntryIsNamed) {
  answer("admin.users.list", users);
  GtkWidget* page = open();
  ASSERT_TRUE(click(findButton(findRow(page, "sam@example.com"), "Delete")));
  AdwAlertDialog* d = dialog();
  ASSERT_NE(d, nullptr);
  // The dialog's extra child is the entry. Its name tells the word to type and whose account it is
  // for, which the empty entry itself does not show.
  EXPECT_TRUE(namedAs(adw_alert_dialog_get_extra_child(d), "Type DELETE to delete sam@example.com"));
  dismiss(d);
}

TEST_F(UsersPageTest, DeleteNeedsTheTypedWordAndSendsTheAddress) {
  answer("admin.users.list", users);
  GtkWidget* page = open();
  ASSERT_TRUE(click(findButton(findRow(page, "sam@example.com"), "Delete")));
  AdwAlertDialog* d = dialog();
  // The first pass cancels, and after settling no delete call may have been made.
  dismiss(d);
  ASSERT_TRUE(settle());
  EXPECT_TRUE(calls("admin.users.delete").empty());

  ASSERT_TRUE(click(findButton(findRow(page, "sam@example.com"), "Delete")));
  d = dialog();
  EXPECT_STREQ(adw_alert_dialog_get_heading(d), "Delete sam@example.com?");
  // rfind with position 0 tests for a prefix, so the body may go on after these sentences.
  EXPECT_EQ(std::string(adw_alert_dialog_get_body(d))
                .rfind("The user and their tokens are removed. Their tenant's volumes follow the tenant's own closure "
                       "rules.",
                       0),
            0u);
  EXPECT_STREQ(adw_alert_dialog_get_response_label(d, "go"), "Delete");
  // GTK_TYPE_EDITABLE is an interface, so the entry is found whichever widget class implements it.
  GtkWidget* entry = findByType(GTK_WIDGET(d), GTK_TYPE_EDITABLE);
  ASSERT_NE(entry, nullptr);
  // The match is exact: nothing typed, lower case and a trailing space each keep the go response
  // from being given, and the dialog stays open for the next try.
  for (const char* word : {"", "delete", "DELETE "}) {
    typeInto(entry, word);
    EXPECT_FALSE(respond(d, "go")) << '"' << word << '"';
  }
  typeInto(entry, "DELETE");
  ASSERT_TRUE(respond(d, "go"));
  ASSERT_TRUE(waitCalls("admin.users.delete", 1));
  // The address goes along with the id, so the request names the user in two ways.
  EXPECT_EQ(calls("admin.users.delete")[0], (json{{"user_id", 3}, {"confirm_email", "sam@example.com"}}));
  EXPECT_TRUE(toastCame("deleted"));
  EXPECT_TRUE(waitCalls("admin.users.list", 2));
}

TEST_F(UsersPageTest, AFailedActionIsAToastAndNoReload) {
  answer("admin.users.list", users);
  GtkWidget* page = open();
  // Scripted after the page has loaded, so only the click meets the failure.
  fail("admin.users.approve", -32000, "noor has no registration waiting");
  ASSERT_TRUE(click(findButton(findRow(page, "noor@tideline.example"), "Approve")));
  EXPECT_TRUE(toastCame("noor has no registration waiting"));
  ASSERT_TRUE(settle());
  // Still the one call from opening: a failed action leaves the list as it is, including the row
  // it was for.
  EXPECT_EQ(calls("admin.users.list").size(), 1u);
  EXPECT_NE(findRow(page, "noor@tideline.example"), nullptr);
}

TEST_F(UsersPageTest, AgentTextsAreShownAsText) {
  // Holds tags and an ampersand, which would vanish or break the label if taken as markup, and 300
  // letters to test a very long address.
  const std::string email = "<b>eve</b>&co@" + std::string(300, 'x') + ".example";
  answer("admin.users.list", json::array({{{"id", 4}, {"email", email}, {"state", "active"},
                                           {"tenant_name", "<i>Tide & Co</i>"}}}));
  answer("admin.tenants.list", json::array({{{"name", "<span foreground='red'>T</span>"}}}));
  GtkWidget* page = open();
  // The row is taken by its position in the group, since its title is the very thing under test.
  const auto rows = findAllByType(groupOf(page, "Users"), ADW_TYPE_ACTION_ROW);
  ASSERT_EQ(rows.size(), 1u);
  GtkWidget* r = rows[0];
  EXPECT_EQ(rowTitle(r).rfind("<b>eve</b>&co@xxx", 0), 0u) << "the title reads as the address itself";
  // Compares the text as shown, so escapes inside the subtitle property do not matter.
  EXPECT_NE(findByText(r, "active · <i>Tide & Co</i> · registered "), nullptr) << "the subtitle reads as given";
  EXPECT_NE(findRow(page, "<span foreground='red'>T</span>"), nullptr);
  ASSERT_TRUE(click(findButton(r, "Delete")));
  // The dialog's heading has to carry the full address unshortened and as plain text.
  EXPECT_STREQ(adw_alert_dialog_get_heading(dialog()), ("Delete " + email + "?").c_str());
}

TEST_F(UsersPageTest, AnswersOfTheWrongTypeGiveEmptyGroups) {
  // A text, a number, and a list whose items are no records. None of them counts as a failed load,
  // so the banner stays hidden and the usual groups appear.
  for (const json& a : {json("users"), json(42), json{{"users", {1, "x", nullptr}}}}) {
    SCOPED_TRACE(a.dump());
    answer("admin.users.list", a);
    answer("admin.tenants.list", a);
    GtkWidget* page = open();
    EXPECT_FALSE(adw_banner_get_revealed(banner(page)));
    EXPECT_EQ(groupTitles(page), (std::vector<std::string>{"Pending registrations", "Users", "Tenants"}));
    EXPECT_EQ(rowTitles(groupOf(page, "Pending registrations")), (std::vector<std::string>{"Nothing pending"}));
  }
}

// ---- Export orders ------------------------------------------------------------

class ExportsPageTest : public OpPageTest {
 protected:
  GtkWidget* open() { return OpPageTest::open(opExportsPage, "admin.exports.list"); }
  // The card whose heading is text.
  static GtkWidget* cardOf(GtkWidget* page, const std::string& heading) {
    // Finds the label with the heading and climbs through its parents to the first one with the
    // card class. Null means that the heading is missing or stands outside a card, so tests can
    // also use this to see whether an order is shown.
    for (GtkWidget* w = findByText(page, heading); w; w = gtk_widget_get_parent(w)) {
      if (gtk_widget_has_css_class(w, "card")) return w;
    }
    return nullptr;
  }
  // Cards are not rows, so orders are listed by their h2 labels, in the order they stand on the
  // page.
  static std::vector<std::string> headings(GtkWidget* page) {
    std::vector<std::string> out;
    for (GtkWidget* w : descendants(page)) {
      if (GTK_IS_LABEL(w) && gtk_widget_has_css_class(w, "h2")) out.push_back(shownText(w));
    }
    return out;
  }
  // The media order ready to ship, a link order ready, a shipped one.
  json orders = {{"exports",
                  {{{"id", 304},
                    {"tenant", "northfield"},
                    {"volume", "imaging"},
                    {"email", "lee@northfield.example"},
                    {"tenant_name", "Northfield Clinic"},
                    {"state", "ready"},
                    {"delivery", "media"},
                    {"quote", {{"name", "USB disk, 4 TB"}, {"total", 298}}},
                    {"address", "Northfield Clinic\n12 Mill Lane"},
                    {"link", "https://hub.example/x/304"}},
                   {{"id", 303},
                    {"tenant", "harbour-design"},
                    {"volume", "builds"},
                    {"state", "ready"},
                    {"delivery", "link"},
                    {"link", "https://hub.example/x/303"}},
                   {{"id", 309},
                    {"tenant", "harbour-design"},
                    {"volume", "archive"},
                    {"state", "ready"},
                    {"delivery", "media"},
                    {"shipped_at", "2026-12-01T10:00:00Z"},
                    {"tracking", "1Z999"},
                    {"link", "https://hub.example/x/309"}}}}};
};

TEST_F(ExportsPageTest, EveryOrderOnItsCardWithItsActions) {
  answer("admin.exports.list", orders);
  GtkWidget* page = open();
  EXPECT_EQ(groupTitles(page), (std::vector<std::string>{"Orders"}));
  // The description comes from opExportsSummary over the same records; the next check pins its
  // beginning to fixed words, so an error in that function would not cancel itself out.
  EXPECT_EQ(std::string(adw_preferences_group_get_description(ADW_PREFERENCES_GROUP(groupOf(page, "Orders")))),
            opExportsSummary(orders["exports"]));
  // Orders 304 and 303 are open. Order 309 also has the state ready, but its shipped_at takes it
  // out of the count: 2 open of 3.
  EXPECT_EQ(std::string(adw_preferences_group_get_description(ADW_PREFERENCES_GROUP(groupOf(page, "Orders"))))
                .rfind("2 open · 3 in all. ", 0),
            0u);
  EXPECT_EQ(headings(page), (std::vector<std::string>{"#304 · northfield · imaging", "#303 · harbour-design · builds",
                                                      "#309 · harbour-design · archive"}));

  GtkWidget* media = cardOf(page, "#304 · northfield · imaging");
  ASSERT_NE(media, nullptr);
  // A ready media order reads as ready to write, and the total of 298 is printed with two
  // decimals.
  EXPECT_NE(findByText(media, "ready to write · USB disk, 4 TB · $298.00"), nullptr);
  EXPECT_NE(findByText(media, "lee@northfield.example · Northfield Clinic"), nullptr);
  // The line break of the address becomes a comma and a space, to fit on one line.
  EXPECT_NE(findByText(media, "Northfield Clinic, 12 Mill Lane"), nullptr);
  EXPECT_NE(findByText(media, "Download it for writing, verify, write the medium, verify the medium, then ship:"),
            nullptr);
  // The expected command is built by opExportLink from the same record, so the test does not
  // repeat its wording.
  GtkWidget* command = findByText(media, opExportLink(orders["exports"][0]));
  ASSERT_NE(command, nullptr);
  EXPECT_TRUE(gtk_widget_has_css_class(command, "mono") && gtk_widget_has_css_class(command, "codebox"));
  // Selectable, because the operator has to copy the command.
  EXPECT_TRUE(gtk_label_get_selectable(GTK_LABEL(command)));
  EXPECT_NE(findButton(media, "Mark shipped"), nullptr);
  EXPECT_NE(findButton(media, "Remove"), nullptr);

  GtkWidget* link = cardOf(page, "#303 · harbour-design · builds");
  ASSERT_NE(link, nullptr);
  EXPECT_NE(findByText(link, "The customer's link:"), nullptr);
  EXPECT_NE(findByText(link, "https://hub.example/x/303"), nullptr);
  // An order delivered by link has nothing to send, so it cannot be marked shipped.
  EXPECT_EQ(findButton(link, "Mark shipped"), nullptr);

  GtkWidget* shipped = cardOf(page, "#309 · harbour-design · archive");
  ASSERT_NE(shipped, nullptr);
  // A shipped order keeps one action, taking it off the list. Both other buttons are gone,
  // although its state still says ready.
  EXPECT_EQ(findButton(shipped, "Mark shipped"), nullptr);
  EXPECT_EQ(findButton(shipped, "Remove"), nullptr);
  EXPECT_NE(findButton(shipped, "Remove from the list"), nullptr);
  EXPECT_EQ(findByText(shipped, "https://hub.example/x/309"), nullptr) << "no link once shipped";
}

TEST_F(ExportsPageTest, NoOrdersForAnEmptyOrWrongAnswer) {
  // Unlike the users page, a bare array is not accepted here even when it holds a valid order; it
  // gives the same placeholder as an empty list.
  for (const json& a : {json{{"exports", json::array()}}, json("exports"), json(42),
                        json::array({orders["exports"][0]}), json{{"exports", "none"}}}) {
    SCOPED_TRACE(a.dump());
    answer("admin.exports.list", a);
    GtkWidget* page = open();
    EXPECT_FALSE(adw_banner_get_revealed(banner(page)));
    EXPECT_EQ(rowTitles(groupOf(page, "Orders")), (std::vector<std::string>{"No copies have been requested yet"}));
    EXPECT_TRUE(headings(page).empty());
  }
  // Items that are not records are empty orders: shown, never a crash.
  answer("admin.exports.list", json{{"exports", {1, "x", nullptr}}});
  GtkWidget* page = open();
  // Each item still gets a card, with 0 for the missing id and blanks for tenant and volume. Since
  // there are cards, the placeholder row stays away.
  EXPECT_EQ(headings(page), (std::vector<std::string>{"#0 ·  · ", "#0 ·  · ", "#0 ·  · "}));
  EXPECT_TRUE(rowTitles(groupOf(page, "Orders")).empty());
}

TEST_F(ExportsPageTest, AFailedListShowsOnlyTheBanner) {
  answer("admin.exports.list", orders);
  GtkWidget* page = open();
  // The failure is scripted after a good first load, so it hits the reload that follows the
  // removal. That way the test also sees the existing cards being cleared.
  fail("admin.exports.list", -32000, "only an administrator may do this");
  ASSERT_TRUE(click(findButton(cardOf(page, "#303 · harbour-design · builds"), "Remove")));
  ASSERT_TRUE(respond(dialog(), "go"));
  ASSERT_TRUE(waitCalls("admin.exports.list", 2));
  // The call is recorded before its answer has been shown, so the banner needs a wait of its own.
  ASSERT_TRUE(pumpUntil([&] { return adw_banner_get_revealed(banner(page)); }));
  expectOnlyBanner(page, "only an administrator may do this");
  EXPECT_TRUE(headings(page).empty()) << "the cards went with the group";
}

TEST_F(ExportsPageTest, MarkShippedAsksForTheTrackingNumberAndReloads) {
  answer("admin.exports.list", orders);
  GtkWidget* page = open();
  GtkWidget* card = cardOf(page, "#304 · northfield · imaging");
  ASSERT_TRUE(click(findButton(card, "Mark shipped")));
  AdwAlertDialog* d = dialog();
  EXPECT_STREQ(adw_alert_dialog_get_heading(d), "Mark order #304 shipped");
  EXPECT_STREQ(adw_alert_dialog_get_body(d),
               "The tracking number is e-mailed to the customer with how to open the medium; the hub then drops the "
               "staged files.");
  EXPECT_STREQ(adw_alert_dialog_get_response_label(d, "go"), "Mark shipped");
  GtkWidget* entry = findByType(GTK_WIDGET(d), GTK_TYPE_EDITABLE);
  ASSERT_NE(entry, nullptr);
  EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(entry)), "");
  // Without the spaces around it this is 1Z, two characters and one too few. The dialog accepts
  // the answer and the refusal comes as a toast, with no call sent.
  typeInto(entry, "  1Z ");
  ASSERT_TRUE(respond(d, "go"));
  EXPECT_TRUE(toastCame("a tracking number is needed (3 characters or more)"));
  ASSERT_TRUE(settle());
  EXPECT_TRUE(calls("admin.exports.ship").empty());
  EXPECT_EQ(calls("admin.exports.list").size(), 1u);

  answer("admin.exports.ship", json::object());
  // card is still valid, because the refused attempt caused no reload.
  ASSERT_TRUE(click(findButton(card, "Mark shipped")));
  d = dialog();
  // 1Z9 has the three characters needed, and it is sent without the surrounding spaces.
  typeInto(findByType(GTK_WIDGET(d), GTK_TYPE_EDITABLE), " 1Z9 ");
  ASSERT_TRUE(respond(d, "go"));
  ASSERT_TRUE(waitCalls("admin.exports.ship", 1));
  EXPECT_EQ(calls("admin.exports.ship")[0], (json{{"job_id", 304}, {"tracking", "1Z9"}}));
  EXPECT_TRUE(toastCame("marked shipped; the customer was sent the tracking number"));
  EXPECT_TRUE(waitCalls("admin.exports.list", 2));
}

TEST_F(ExportsPageTest, RemoveConfirmsThenCallsAndReloads) {
  answer("admin.exports.list", orders);
  GtkWidget* page = open();
  // The button's text depends on the order and returns in the heading and in the dialog's
  // confirming button; only the body explains what is lost.
  const struct {
    std::string card, button, heading, body;
    int64_t id;
  } cases[] = {
      {"#303 · harbour-design · builds", "Remove", "Remove order #303?",
       "The hub drops its staged files; the customer's link stops working. The volume itself is not touched.", 303},
      {"#309 · harbour-design · archive", "Remove from the list", "Remove from the list order #309?",
       "The order is finished; this takes it off the list for good.", 309},
  };
  // Running counts across both rounds. loads starts at 1 for opening the page; after the first
  // confirmed removal they are 2 loads and 1 removal, after the second 3 and 2.
  size_t loads = 1, removes = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.card);
    // The answer stays scripted as before, so all the cards return after a reload; the wait is for
    // the new widgets.
    ASSERT_TRUE(pumpUntil([&] { return loaded(page) && cardOf(page, c.card); }));
    ASSERT_TRUE(click(findButton(cardOf(page, c.card), c.button)));
    AdwAlertDialog* d = dialog();
    EXPECT_STREQ(adw_alert_dialog_get_heading(d), c.heading.c_str());
    EXPECT_STREQ(adw_alert_dialog_get_body(d), c.body.c_str());
    EXPECT_STREQ(adw_alert_dialog_get_response_label(d, "go"), c.button.c_str());
    EXPECT_EQ(adw_alert_dialog_get_response_appearance(d, "go"), ADW_RESPONSE_DESTRUCTIVE);
    dismiss(d);
    ASSERT_TRUE(settle());
    // Compared with the running count and not with zero, since the first round has already made a
    // call by the time the second one cancels.
    EXPECT_EQ(calls("admin.exports.delete").size(), removes);

    ASSERT_TRUE(click(findButton(cardOf(page, c.card), c.button)));
    ASSERT_TRUE(respond(dialog(), "go"));
    ASSERT_TRUE(waitCalls("admin.exports.delete", ++removes));
    EXPECT_EQ(calls("admin.exports.delete").back(), (json{{"job_id", c.id}}));
    EXPECT_TRUE(toastCame("removed"));
    EXPECT_TRUE(waitCalls("admin.exports.list", ++loads));
  }
}

TEST_F(ExportsPageTest, EachCardsButtonsAreNamedWithTheOrder) {
  answer("admin.exports.list", orders);
  GtkWidget* page = open();
  // The first card has two buttons and Remove occurs on two cards, so only the order number in the
  // name tells them apart.
  const struct {
    std::string card, button, name;
  } cases[] = {
      {"#304 · northfield · imaging", "Mark shipped", "Mark order #304 shipped"},
      {"#304 · northfield · imaging", "Remove", "Remove order #304"},
      {"#303 · harbour-design · builds", "Remove", "Remove order #303"},
      {"#309 · harbour-design · archive", "Remove from the list", "Remove from the list order #309"},
  };
  for (const auto& c : cases) {
    GtkWidget* b = findButton(cardOf(page, c.card), c.button);
    ASSERT_NE(b, nullptr) << c.name;
    EXPECT_TRUE(namedAs(b, c.name));
  }
}

TEST_F(ExportsPageTest, TheTrackingNumberEntryIsNamed) {
  answer("admin.exports.list", orders);
  GtkWidget* page = open();
  ASSERT_TRUE(click(findButton(cardOf(page, "#304 · northfield · imaging"), "Mark shipped")));
  AdwAlertDialog* d = dialog();
  ASSERT_NE(d, nullptr);
  // The number in the entry's name says which order the tracking number will be attached to.
  EXPECT_TRUE(namedAs(adw_alert_dialog_get_extra_child(d), "Tracking number of order #304"));
  dismiss(d);
}

TEST_F(ExportsPageTest, AFailedActionIsAToastAndNoReload) {
  answer("admin.exports.list", orders);
  GtkWidget* page = open();
  fail("admin.exports.ship", -32000, "order #304 is not ready to ship");
  ASSERT_TRUE(click(findButton(cardOf(page, "#304 · northfield · imaging"), "Mark shipped")));
  AdwAlertDialog* d = dialog();
  // Long enough to pass the page's own check, so the request is really sent and it is the agent
  // that refuses it.
  typeInto(findByType(GTK_WIDGET(d), GTK_TYPE_EDITABLE), "1Z999");
  ASSERT_TRUE(respond(d, "go"));
  EXPECT_TRUE(toastCame("order #304 is not ready to ship"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(calls("admin.exports.list").size(), 1u);
  // The card is still there, so the operator can try again.
  EXPECT_NE(cardOf(page, "#304 · northfield · imaging"), nullptr);
}

TEST_F(ExportsPageTest, AgentTextsAreShownAsText) {
  // Tags, an ampersand, quotes and great length in the fields an agent may fill with anything.
  const std::string volume = "<b>vol</b>&" + std::string(300, 'v');
  const std::string error = "lost <retry> & \"gave up\" " + std::string(200, 'e');
  answer("admin.exports.list",
         json{{"exports",
               {{{"id", 5},
                 {"tenant", "<i>t</i>"},
                 {"volume", volume},
                 {"state", "failed"},
                 {"email", "<span foreground='red'>x</span>@example.com"},
                 {"error", error}}}}});
  GtkWidget* page = open();
  GtkWidget* card = cardOf(page, "#5 · <i>t</i> · " + volume);
  ASSERT_NE(card, nullptr) << "the heading reads as given";
  EXPECT_NE(findByText(card, "<span foreground='red'>x</span>@example.com"), nullptr);
  GtkWidget* err = findByText(card, error);
  ASSERT_NE(err, nullptr) << "the error reads as given";
  // The error is coloured through markup, so its text has to be escaped before it goes in. The
  // shown text above proves the escaping, and the colour in the raw label proves the markup.
  EXPECT_TRUE(gtk_label_get_use_markup(GTK_LABEL(err)));
  EXPECT_NE(std::string(gtk_label_get_label(GTK_LABEL(err))).find(colours::kExportError), std::string::npos);
  // A failed order offers the same wording as a shipped one.
  ASSERT_TRUE(click(findButton(card, "Remove from the list")));
  EXPECT_STREQ(adw_alert_dialog_get_heading(dialog()), "Remove from the list order #5?");
}

// ---- Tokens -----------------------------------------------------------------

class TokensPageTest : public OpPageTest {
 protected:
  // Token 41 is the one this session is signed in with, matching the first sample record. It has
  // to be set before a page is opened, as the page compares against it.
  void SetUp() override {
    OpPageTest::SetUp();
    app.st.auth = {{"signed_in", true}, {"is_admin", true}, {"token_id", 41}};
  }
  GtkWidget* open() { return OpPageTest::open(opTokensPage, "admin.tokens.list"); }
  // One token is this computer's own, one has an expiry and one is revoked; two lack created_at,
  // which shows as a gap.
  json tokens = json::array({
      {{"id", 41}, {"label", "robin-laptop"}, {"email", "robin@example.com"}, {"created_at", "2026-12-01T00:00:00Z"}},
      {{"id", 12}, {"label", "build-server"}, {"email", "sam@example.com"}, {"expires_at", "2027-03-01T10:00:00Z"}},
      {{"id", 31}, {"label", "leaked-ci"}, {"email", "lee@example.com"}, {"revoked", true},
       {"revoked_at", "2026-12-20T00:00:00Z"}},
  });
};

TEST_F(TokensPageTest, EveryTokenWithThisComputersMarked) {
  for (const json& a : {json{{"tokens", tokens}}, tokens}) {
    SCOPED_TRACE(a.dump().substr(0, 30));
    answer("admin.tokens.list", a);
    GtkWidget* page = open();
    GtkWidget* title = findByType(page, ADW_TYPE_WINDOW_TITLE);
    EXPECT_STREQ(adw_window_title_get_title(ADW_WINDOW_TITLE(title)), "Tokens");
    EXPECT_STREQ(adw_window_title_get_subtitle(ADW_WINDOW_TITLE(title)), "Every user's tokens");
    // The count covers every token, the revoked one included.
    EXPECT_EQ(groupTitles(page), (std::vector<std::string>{"3 tokens"}));
    // Prune is a row of its own after the tokens and is not part of the count.
    EXPECT_EQ(rowTitles(page), (std::vector<std::string>{"robin-laptop", "build-server", "leaked-ci", "Prune"}));
    GtkWidget* own = findRow(page, "robin-laptop");
    // The own token has a mark in place of the button, so an operator cannot sign this computer
    // out from here.
    EXPECT_EQ(findButton(own, "Revoke"), nullptr);
    GtkWidget* mark = findByText(own, "this computer");
    ASSERT_NE(mark, nullptr);
    EXPECT_TRUE(gtk_widget_has_css_class(mark, "dim") && gtk_widget_has_css_class(mark, "caption"));
    EXPECT_EQ(subtitle(own), "robin@example.com · created " + ago("2026-12-01T00:00:00Z"));
    // The expiry part appears only when the record has one, whereas the word created stays even
    // without a date.
    EXPECT_EQ(subtitle(findRow(page, "build-server")),
              "sam@example.com · created  · expires " + when("2027-03-01T10:00:00Z"));
    EXPECT_EQ(subtitle(findRow(page, "leaked-ci")), "lee@example.com · created  · revoked");
    EXPECT_NE(findButton(findRow(page, "leaked-ci"), "Revoke"), nullptr) << "a revoked token still offers Revoke";
    EXPECT_EQ(subtitle(findRow(page, "Prune")), "Remove the records of expired and revoked tokens.");
  }
  // json::array keeps the single record a list. The title uses the same plural form for one.
  answer("admin.tokens.list", json::array({tokens[1]}));
  EXPECT_EQ(groupTitles(open()), (std::vector<std::string>{"1 tokens"}));
}

TEST_F(TokensPageTest, RevokeAsksFirstThenCallsAndReloads) {
  answer("admin.tokens.list", tokens);
  GtkWidget* page = open();
  ASSERT_TRUE(click(findButton(findRow(page, "build-server"), "Revoke")));
  AdwAlertDialog* d = dialog();
  EXPECT_STREQ(adw_alert_dialog_get_heading(d), "Revoke this token?");
  EXPECT_STREQ(adw_alert_dialog_get_body(d), "build-server of sam@example.com stops working now.");
  EXPECT_STREQ(adw_alert_dialog_get_response_label(d, "go"), "Revoke");
  EXPECT_EQ(adw_alert_dialog_get_response_appearance(d, "go"), ADW_RESPONSE_DESTRUCTIVE);
  // Cancelled first: after settling there must be no revoke call. The second pass confirms.
  dismiss(d);
  ASSERT_TRUE(settle());
  EXPECT_TRUE(calls("admin.tokens.revoke").empty());

  ASSERT_TRUE(click(findButton(findRow(page, "build-server"), "Revoke")));
  ASSERT_TRUE(respond(dialog(), "go"));
  ASSERT_TRUE(waitCalls("admin.tokens.revoke", 1));
  EXPECT_EQ(calls("admin.tokens.revoke")[0], (json{{"token_id", 12}}));
  EXPECT_TRUE(toastCame("revoked"));
  EXPECT_TRUE(waitCalls("admin.tokens.list", 2));
}

TEST_F(TokensPageTest, EachRevokeIsNamedWithItsToken) {
  answer("admin.tokens.list", tokens);
  GtkWidget* page = open();
  // Labels may repeat between users, so the name has the owner as well.
  EXPECT_TRUE(namedAs(findButton(findRow(page, "build-server"), "Revoke"), "Revoke build-server of sam@example.com"));
  EXPECT_TRUE(namedAs(findButton(findRow(page, "leaked-ci"), "Revoke"), "Revoke leaked-ci of lee@example.com"));
  EXPECT_EQ(findButton(findRow(page, "robin-laptop"), "Revoke"), nullptr);
}

TEST_F(TokensPageTest, PruneCallsAtOnceAndFailuresStayToasts) {
  answer("admin.tokens.list", tokens);
  GtkWidget* page = open();
  // The row and its button share the same text, so the button is searched inside the row.
  ASSERT_TRUE(click(findButton(findRow(page, "Prune"), "Prune")));
  ASSERT_TRUE(waitCalls("admin.tokens.prune", 1));
  // Pruning starts without a confirming dialog, unlike revoking.
  EXPECT_EQ(currentDialog(), nullptr);
  EXPECT_TRUE(toastCame("pruned"));
  EXPECT_TRUE(waitCalls("admin.tokens.list", 2));
  // The reload replaced the row, so the second click needs the new button.
  ASSERT_TRUE(pumpUntil([&] { return loaded(page) && findRow(page, "Prune"); }));

  fail("admin.tokens.prune", -32000, "the control plane is read-only now");
  ASSERT_TRUE(click(findButton(findRow(page, "Prune"), "Prune")));
  EXPECT_TRUE(toastCame("the control plane is read-only now"));
  ASSERT_TRUE(settle());
  // Still two: the load at opening and the reload after the successful prune. The failed one adds
  // none.
  EXPECT_EQ(calls("admin.tokens.list").size(), 2u);
}

TEST_F(TokensPageTest, AFailedListShowsOnlyTheBanner) {
  fail("admin.tokens.list", -32000, "control plane unreachable");
  expectOnlyBanner(open(), "control plane unreachable");
}

TEST_F(TokensPageTest, WithoutATokenIdNoTokenIsThisComputers) {
  // Replaces the sign-in record from SetUp with one that lacks token_id.
  app.st.auth = {{"signed_in", true}, {"is_admin", true}};
  // The 5 is not a record and so has no id, just as the session has none. Two missing ids must not
  // count as a match, so both rows offer Revoke and neither is marked.
  answer("admin.tokens.list", json::array({tokens[0], 5}));
  GtkWidget* page = open();
  EXPECT_EQ(findByText(page, "this computer"), nullptr);
  EXPECT_EQ(findAllByText(page, "Revoke").size(), 2u);
}

// ---- Error reports ----------------------------------------------------------

class ReportsPageTest : public OpPageTest {
 protected:
  GtkWidget* open() { return OpPageTest::open(opReportsPage, "admin.diagnostics.list"); }
  // The page on top of the stack: the list while it is titled section, otherwise the report page
  // pushed over it.
  GtkWidget* visible() { return GTK_WIDGET(adw_navigation_view_get_visible_page(app.nav)); }
  std::string visibleTitle() { return adw_navigation_page_get_title(ADW_NAVIGATION_PAGE(visible())); }
  // Waits for the pushed report page to load.
  GtkWidget* reportPage(const std::string& title) {
    // Waits in two stages, first for the page to be on top and then for its content. Either a
    // group or a banner ends the second wait, so failed reports can be opened in the same way.
    EXPECT_TRUE(pumpUntil([&] { return visibleTitle() == title; })) << visibleTitle();
    GtkWidget* p = visible();
    EXPECT_TRUE(pumpUntil([&] {
      return findByType(p, ADW_TYPE_PREFERENCES_GROUP) || adw_banner_get_revealed(banner(p));
    }));
    return p;
  }
  json mount = {{"id", 1012},        {"user_email", "sam@example.com"}, {"tenant", "harbour"},
                {"where", "mount"},  {"app", "desktop-linux"},          {"version", "0.1.0"},
                {"os", "linux"},     {"arch", "x86_64"},                {"message", "mount.cifs exited <32>"},
                {"received_at", "2026-12-20T09:00:00Z"}};
  // Without a user_email, so the list has to name the sender by tenant; the other missing fields
  // show up as gaps.
  json signin = {{"id", 1013}, {"tenant", "northfield"}, {"where", "sign-in"}};
  // The detail answer for the first report. Only this one has the context, the trace and the time
  // of the event.
  json whole = {{"id", 1012},
                {"user_email", "sam@example.com"},
                {"tenant", "harbour"},
                {"tenant_name", "Harbour Design"},
                {"app", "desktop-linux"},
                {"version", "0.1.0"},
                {"os", "linux"},
                {"arch", "x86_64"},
                {"where", "mount"},
                {"message", "mount.cifs exited <32>"},
                {"occurred_at", "2026-12-20T08:59:00Z"},
                {"received_at", "2026-12-20T09:00:00Z"},
                {"context", {{"attempt", 3}, {"volume", "projects"}}},
                {"trace", "Error: <b>mount</b> failed\n    at mountVolume"}};
};

TEST_F(ReportsPageTest, ReportsListedWithTheirSender) {
  answer("admin.diagnostics.list", {{"reports", {mount, signin}}});
  GtkWidget* page = open();
  GtkWidget* title = findByType(page, ADW_TYPE_WINDOW_TITLE);
  EXPECT_STREQ(adw_window_title_get_title(ADW_WINDOW_TITLE(title)), "Error reports");
  EXPECT_STREQ(adw_window_title_get_subtitle(ADW_WINDOW_TITLE(title)),
               "What the apps sent when something failed: versions, the step, a redacted trace");
  EXPECT_EQ(groupTitles(page), (std::vector<std::string>{"2 reports"}));
  // A title joins the number, the place and the sender, with the tenant standing in when there is
  // no address.
  EXPECT_EQ(rowTitles(page), (std::vector<std::string>{"#1012  mount  sam@example.com", "#1013  sign-in  northfield"}));
  GtkWidget* r = findRow(page, "#1012  mount  sam@example.com");
  // Checked as shown text, because the message contains < and >, which are escaped in the
  // property.
  EXPECT_NE(findByText(r, ago("2026-12-20T09:00:00Z") + " · desktop-linux 0.1.0 · linux x86_64 · mount.cifs exited <32>"),
            nullptr);
  // A long message is cut after three lines in the list; the report page allows six.
  EXPECT_EQ(adw_action_row_get_subtitle_lines(ADW_ACTION_ROW(r)), 3);
  EXPECT_TRUE(gtk_list_box_row_get_activatable(GTK_LIST_BOX_ROW(r)));
  EXPECT_NE(findButton(r, "Open"), nullptr);
  EXPECT_TRUE(gtk_widget_has_css_class(findButton(r, "Delete"), "destructive-action"));
}

TEST_F(ReportsPageTest, NoReportsForAnEmptyOrBareList) {
  // A bare array does not count here even with a valid report in it, unlike the users and tokens
  // pages.
  for (const json& a : {json{{"reports", json::array()}}, json::array({mount}), json{{"reports", "none"}}}) {
    SCOPED_TRACE(a.dump());
    answer("admin.diagnostics.list", a);
    GtkWidget* page = open();
    EXPECT_EQ(groupTitles(page), (std::vector<std::string>{"0 reports"}));
    GtkWidget* none = findRow(page, "No reports yet");
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(subtitle(none),
              "A report arrives when something inside an app fails, or when a user presses Send a report now.");
  }
}

TEST_F(ReportsPageTest, AFailedListShowsOnlyTheBanner) {
  fail("admin.diagnostics.list", -32000, "only an administrator may do this");
  expectOnlyBanner(open(), "only an administrator may do this");
}

TEST_F(ReportsPageTest, DeleteFromTheListCallsAtOnceAndReloads) {
  answer("admin.diagnostics.list", {{"reports", {mount, signin}}});
  GtkWidget* page = open();
  // Replaced before the click, so the reload after the deletion finds the shorter list.
  answer("admin.diagnostics.list", {{"reports", {signin}}});
  ASSERT_TRUE(click(findButton(findRow(page, "#1012  mount  sam@example.com"), "Delete")));
  ASSERT_TRUE(waitCalls("admin.diagnostics.delete", 1));
  EXPECT_EQ(calls("admin.diagnostics.delete")[0], (json{{"report_id", 1012}}));
  EXPECT_EQ(currentDialog(), nullptr);
  EXPECT_TRUE(toastCame("report #1012 deleted"));
  // Waits for the row to go and for the load to end, since between the two the page may have no
  // groups to check.
  EXPECT_TRUE(pumpUntil([&] { return findRow(page, "#1012  mount  sam@example.com") == nullptr && loaded(page); }));
  EXPECT_EQ(groupTitles(page), (std::vector<std::string>{"1 reports"}));
}

TEST_F(ReportsPageTest, TheReportPageShowsEveryFieldContextAndTrace) {
  answer("admin.diagnostics.list", {{"reports", {mount}}});
  answer("admin.diagnostics.get", whole);
  GtkWidget* page = open();
  ASSERT_TRUE(click(findButton(findRow(page, "#1012  mount  sam@example.com"), "Open")));
  GtkWidget* rp = reportPage("Error report #1012");
  // Opening a report sends exactly one request, with the id from the row.
  EXPECT_EQ(calls("admin.diagnostics.get"), (std::vector<json>{json{{"report_id", 1012}}}));
  EXPECT_EQ(groupTitles(rp), (std::vector<std::string>{"Report", "Trace"}));
  // Each context entry becomes a row between the fixed fields and the delete row. The JSON library
  // keeps object keys sorted, so attempt comes before volume.
  EXPECT_EQ(rowTitles(rp), (std::vector<std::string>{"Account", "App", "Where", "Message", "Occurred / received",
                                                     "attempt", "volume", "Delete this report"}));
  EXPECT_EQ(subtitle(findRow(rp, "Account")), "sam@example.com · harbour Harbour Design");
  EXPECT_EQ(subtitle(findRow(rp, "App")), "desktop-linux 0.1.0 · linux x86_64");
  EXPECT_NE(findByText(findRow(rp, "Message"), "mount.cifs exited <32>"), nullptr);
  EXPECT_EQ(adw_action_row_get_subtitle_lines(ADW_ACTION_ROW(findRow(rp, "Message"))), 6);
  // Both times are printed as received, where the list shows how long ago it was.
  EXPECT_EQ(subtitle(findRow(rp, "Occurred / received")), "2026-12-20T08:59:00Z / 2026-12-20T09:00:00Z");
  // The context value is a number in the record and is turned into text.
  EXPECT_EQ(subtitle(findRow(rp, "attempt")), "3");
  EXPECT_EQ(subtitle(findRow(rp, "Delete this report")), "Nothing else is affected");
  GtkWidget* trace = findByText(rp, "Error: <b>mount</b> failed\n    at mountVolume");
  ASSERT_NE(trace, nullptr) << "the trace is shown as text";
  EXPECT_TRUE(gtk_widget_has_css_class(trace, "mono"));
  EXPECT_TRUE(gtk_label_get_selectable(GTK_LABEL(trace)));
  EXPECT_TRUE(gtk_label_get_wrap(GTK_LABEL(trace)));
  EXPECT_FALSE(gtk_spinner_get_spinning(GTK_SPINNER(findByType(rp, GTK_TYPE_SPINNER))));

  // Activating the row opens the page too.
  adw_navigation_view_pop(app.nav);
  // section is the title that open gave the list page, so seeing it means the report page has been
  // left.
  ASSERT_TRUE(pumpUntil([&] { return visibleTitle() == "section"; }));
  ASSERT_TRUE(activateRow(findRow(page, "#1012  mount  sam@example.com")));
  reportPage("Error report #1012");
  // Opening the report again asks the agent again; the first answer is not kept.
  EXPECT_EQ(calls("admin.diagnostics.get").size(), 2u);
}

TEST_F(ReportsPageTest, AReportWithoutContextGoesStraightToDelete) {
  answer("admin.diagnostics.list", {{"reports", {signin}}});
  // An empty object, a text and a null all mean that there is no context, so no rows come between
  // the times and the delete row.
  for (const json& context : {json::object(), json("none"), json()}) {
    json rep = signin;
    rep["context"] = context;
    answer("admin.diagnostics.get", rep);
    GtkWidget* page = open();
    ASSERT_TRUE(click(findButton(findRow(page, "#1013  sign-in  northfield"), "Open")));
    GtkWidget* rp = reportPage("Error report #1013");
    EXPECT_EQ(rowTitles(rp), (std::vector<std::string>{"Account", "App", "Where", "Message", "Occurred / received",
                                                       "Delete this report"}))
        << context.dump();
    // Address and tenant name are missing here, which leaves the separator in front and a space at
    // the end.
    EXPECT_EQ(subtitle(findRow(rp, "Account")), " · northfield ");
  }
}

TEST_F(ReportsPageTest, AFailedOrWrongReportShowsOnlyTheBanner) {
  answer("admin.diagnostics.list", {{"reports", {mount}}});
  GtkWidget* page = open();
  // script sets up the answer of its round and must run before the click. In the second case the
  // answer arrives, but as an array, and the page rejects it with a text of its own.
  const struct {
    std::function<void()> script;
    std::string banner;
  } cases[] = {
      {[&] { fail("admin.diagnostics.get", -32000, "no error report #1012"); }, "no error report #1012"},
      {[&] { answer("admin.diagnostics.get", json::array({whole})); }, "the agent sent no report #1012"},
  };
  for (const auto& c : cases) {
    c.script();
    ASSERT_TRUE(click(findButton(findRow(page, "#1012  mount  sam@example.com"), "Open")));
    GtkWidget* rp = reportPage("Error report #1012");
    expectOnlyBanner(rp, c.banner);
    // Goes back to the list, as the next round clicks on a row there.
    adw_navigation_view_pop(app.nav);
    ASSERT_TRUE(pumpUntil([&] { return visibleTitle() == "section"; }));
  }
}

TEST_F(ReportsPageTest, OpenAndDeleteAreNamedWithTheReport) {
  answer("admin.diagnostics.list", {{"reports", {mount, signin}}});
  answer("admin.diagnostics.get", whole);
  GtkWidget* page = open();
  for (const auto& [row, id] : {std::pair<std::string, std::string>{"#1012  mount  sam@example.com", "1012"},
                                {"#1013  sign-in  northfield", "1013"}}) {
    EXPECT_TRUE(namedAs(findButton(findRow(page, row), "Open"), "Open error report #" + id));
    EXPECT_TRUE(namedAs(findButton(findRow(page, row), "Delete"), "Delete error report #" + id));
  }
  // Enter on a row opens its report, as a click does.
  ASSERT_TRUE(activateRow(findRow(page, "#1012  mount  sam@example.com")));
  // The delete button on the report page has the same name as the one in the list, so both tell
  // which report they remove.
  GtkWidget* rp = reportPage("Error report #1012");
  EXPECT_TRUE(namedAs(findButton(findRow(rp, "Delete this report"), "Delete"), "Delete error report #1012"));
}

TEST_F(ReportsPageTest, DeletingFromTheReportPageGoesBackAndReloadsTheList) {
  answer("admin.diagnostics.list", {{"reports", {mount, signin}}});
  answer("admin.diagnostics.get", whole);
  GtkWidget* page = open();
  ASSERT_TRUE(click(findButton(findRow(page, "#1012  mount  sam@example.com"), "Open")));
  GtkWidget* rp = reportPage("Error report #1012");

  // The first attempt fails: the page stays open and the list below is not loaded again.
  fail("admin.diagnostics.delete", -32000, "the control plane is read-only now");
  ASSERT_TRUE(click(findButton(findRow(rp, "Delete this report"), "Delete")));
  EXPECT_TRUE(toastCame("the control plane is read-only now"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(visibleTitle(), "Error report #1012") << "a failed delete stays";
  EXPECT_EQ(calls("admin.diagnostics.list").size(), 1u);

  // Replaces the scripted failure, so the second click on the same button succeeds. rp still holds
  // because the report page was never left.
  answer("admin.diagnostics.delete", json::object());
  answer("admin.diagnostics.list", {{"reports", {signin}}});
  ASSERT_TRUE(click(findButton(findRow(rp, "Delete this report"), "Delete")));
  ASSERT_TRUE(waitCalls("admin.diagnostics.delete", 2));
  // Index 1 is the second attempt, as the refused one was recorded too.
  EXPECT_EQ(calls("admin.diagnostics.delete")[1], (json{{"report_id", 1012}}));
  EXPECT_EQ(currentDialog(), nullptr);
  EXPECT_TRUE(toastCame("report deleted"));
  EXPECT_TRUE(pumpUntil([&] { return visibleTitle() == "section"; }));
  EXPECT_TRUE(waitCalls("admin.diagnostics.list", 2));
  // The list page under the report is the same widget as before; its rows change only when the
  // reload has finished.
  EXPECT_TRUE(pumpUntil([&] { return findRow(page, "#1012  mount  sam@example.com") == nullptr && loaded(page); }));
  EXPECT_NE(findRow(page, "#1013  sign-in  northfield"), nullptr);
}

}  // namespace
}  // namespace gui
