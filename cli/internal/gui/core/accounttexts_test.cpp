/*
 * Checks the account page's texts word for word, mostly with tables of small JSON records and the
 * text each must give. Besides ordinary records the tables hold missing keys, wrong types and
 * values that are no record, because the functions must still answer for those. Tests that print
 * dates fix the time zone, and the one for token dates also pins the clock. Wording is compared in
 * full, so a change to a sentence in the code needs the same change here.
 */
#include "gui/core/accounttexts.h"

#include <gtest/gtest.h>

#include <optional>

#include "gui/core/format.h"
#include "testutil/scopedenv.h"

namespace {

using nlohmann::json;

// Binary unit for the plan card's numbers, 64 bits wide because 2048 * GiB does not fit in 32. The
// engine folder tests count in decimal gigabytes instead and write their bytes out.
constexpr int64_t GiB = int64_t{1} << 30;

TEST(AccountTexts, RoomText) {
  // The record the other cases are copied from. Its 7.9 GB must print as 7, and its want_vm_*
  // values must stay out of the text until vm_resizes_at_restart is set.
  const json base = {{"host", {{"cpus", 8}, {"mem_gib", 16}}},
                     {"vm", {{"cpus", 4}, {"mem_gib", 8}}},
                     {"engine_cpus", 4},
                     {"engine_mem_gib", 7.9},
                     {"os_reserve_cpus", 2},
                     {"os_reserve_mem_gib", 4},
                     {"running", 3},
                     {"want_vm_cpus", 6},
                     {"want_vm_mem_gib", 12}};
  // Shared by three cases: the base record, the one whose flag is a text, and, as the beginning,
  // the one that resizes.
  const std::string plain =
      "The engine: 4 cores, 7 GB; this computer: 8 cores, 16 GB, 2 cores and 4 GB kept for the operating system; 3 running.";
  json byHand = base;
  byHand["engine_size_by_hand"] = true;
  // The flag as a text instead of a truth value; the expected sentence is the plain one, without
  // "(set by hand)".
  json byHandText = base;
  byHandText["engine_size_by_hand"] = "true";
  json resizes = base;
  resizes["vm_resizes_at_restart"] = true;
  // Three ways to have no number: a text where the host record belongs, a number written as text,
  // and null. The remaining keys are absent, and all of them must print as 0.
  json wrongTypes = {{"host", "big"}, {"engine_cpus", "4"}, {"running", nullptr}};
  const struct {
    const char* what;
    json hw;
    std::string want;
  } cases[] = {
      {"fractions cut", base, plain},
      {"set by hand", byHand,
       "The engine: 4 cores, 7 GB (set by hand); this computer: 8 cores, 16 GB, 2 cores and 4 GB kept for the "
       "operating system; 3 running."},
      {"only JSON true counts", byHandText, plain},
      {"resizes at its next start", resizes,
       plain + " The engine (4 cores, 8 GB now) is set to 6 cores and 12 GB at its next start."},
      {"wrong types read 0", wrongTypes,
       "The engine: 0 cores, 0 GB; this computer: 0 cores, 0 GB, 0 cores and 0 GB kept for the operating system; 0 "
       "running."},
  };
  for (const auto& c : cases) EXPECT_EQ(gui::roomText(c.hw), c.want) << c.what;
}

// The rows follow the order of choice: the plan first, then the tenant, then the fixed text.
// "team" gains a capital and "Pro" keeps its own, an empty plan counts as none, and a tenant with
// an @ is passed over.
TEST(AccountTexts, PlanName) {
  const struct {
    json account, auth;
    const char* want;
  } cases[] = {
      {{{"plan", "team"}}, {{"tenant", "acme"}}, "Team plan"},
      {{{"plan", "Pro"}}, json::object(), "Pro plan"},
      {json::object(), {{"tenant", "acme"}}, "acme"},
      {json::object(), {{"tenant", "a@b.c"}}, "Your plan"},
      {{{"plan", ""}}, json::object(), "Your plan"},
      {json("not a record"), json("nor this"), "Your plan"},
  };
  for (const auto& c : cases) EXPECT_EQ(gui::planName(c.account, c.auth), c.want) << c.account.dump();
}

TEST(AccountTexts, EnrolmentName) {
  // The expiry is printed in local time, so the zone is fixed to UTC; otherwise 12:30:00 would
  // change with the machine that runs the test.
  testutil::ScopedTz tz("UTC0");
  // A time that cannot be read is shown as it came, so the user still sees what the agent sent.
  EXPECT_EQ(gui::enrolmentName({{"code", "X"}, {"expires_at", "not a time"}}),
            "another computer (enrolment code, one use, valid until not a time)");
  EXPECT_EQ(gui::enrolmentName({{"expires_at", "2026-12-26T12:30:00Z"}}),
            "another computer (enrolment code, one use, valid until Sat 26 Dec 2026, 12:30:00)");
  // A list has no expires_at, which leaves the place after "until" empty.
  EXPECT_EQ(gui::enrolmentName(json::array()), "another computer (enrolment code, one use, valid until )");
}

TEST(AccountTexts, PlanCard) {
  // The unit follows the size: 2048 GiB is printed as 2.0 TiB, while 212 GiB below stays in GiB.
  EXPECT_EQ(gui::planLine("Team plan", 2048 * GiB), "Team plan · 2.0 TiB");
  EXPECT_EQ(gui::planLine("Your plan", 0), "Your plan · 0 GiB");
  EXPECT_EQ(gui::usedLine(212 * GiB, "sam@example.com"), "212 GiB used, locked history included · sam@example.com");
  const struct {
    int64_t used, capacity;
    // Capacities 0 and -3 are both replaced by 1, so 5 used gives 5.0 in either row. The last row
    // shows that use above the capacity is passed on as 3.0 and not cut to 1.
    double want;
  } fractions[] = {{50, 100, 0.5}, {5, 0, 5.0}, {5, -3, 5.0}, {0, 0, 0.0}, {300, 100, 3.0}};
  for (const auto& f : fractions)
    EXPECT_DOUBLE_EQ(gui::usageFraction(f.used, f.capacity), f.want) << f.used << "/" << f.capacity;
}

// An active, empty or missing state gives no note, even when a detail is present. States are
// compared by exact case, so "Active" does get one, and a detail sent as the number 3 is printed
// as text.
TEST(AccountTexts, StateNote) {
  const struct {
    json account;
    const char* want;
  } cases[] = {
      {{{"state", "active"}, {"state_detail", "x"}}, ""},
      {{{"state", ""}}, ""},
      {json::object(), ""},
      {{{"state", "suspended"}, {"state_detail", "The last payment failed."}},
       "Account suspended. The last payment failed."},
      {{{"state", "closing"}}, "Account closing. "},
      {{{"state", "overdue"}, {"state_detail", 3}}, "Account overdue. 3"},
      {{{"state", "Active"}}, "Account Active. "},
      {json("active"), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(gui::accountStateNote(c.account), c.want) << c.account.dump();
}

TEST(AccountTexts, TokenListForms) {
  // Both are objects, so the braces around a and b in the table make a JSON list of two and not a
  // key with its value.
  const json a = {{"id", 1}}, b = {{"id", 2}};
  // A "tokens" member that is no list does not make the answer itself a list, so that row expects
  // an empty one, as do a text and null.
  const struct {
    const char* what;
    json answer;
    json want;
  } cases[] = {
      {"wrapped", {{"tokens", {a, b}}}, {a, b}},
      {"bare", json{a, b}, {a, b}},
      {"wrapped but not a list", {{"tokens", "none"}}, json::array()},
      {"neither", json("x"), json::array()},
      {"null", json(), json::array()},
  };
  for (const auto& c : cases) EXPECT_EQ(gui::tokenList(c.answer), c.want) << c.what;
}

TEST(AccountTexts, TokenRows) {
  // The one auth record for all rows: a token is the app's when its id reads as 41, whatever its
  // label says.
  const json auth = {{"token_id", 41}};
  const struct {
    const char* what;
    json token;
    // Already the short name, as tokenOwner expects it. With "studio" the label "cli:studio" is
    // this computer's command, while "cli:nas" belongs to another computer and is shown as it
    // stands.
    std::string host;
    gui::TokenOwner owner;
    const char* name;
    bool listed;
  } cases[] = {
      {"the app's own", {{"id", 41}, {"label", "desktop"}}, "nas", gui::TokenOwner::ThisApp, "This computer (app)", true},
      {"id as a fraction", {{"id", 41.7}, {"label", "desktop"}}, "nas", gui::TokenOwner::ThisApp, "This computer (app)", true},
      {"the command line's, whatever its id",
       {{"id", 9}, {"label", "cli:studio"}, {"state", "active"}},
       "studio",
       gui::TokenOwner::ThisCommand,
       "This computer (zorva command)",
       true},
      {"another computer's command line", {{"id", 9}, {"label", "cli:nas"}}, "studio", gui::TokenOwner::Other, "cli:nas", true},
      {"a script's", {{"id", 12}, {"label", "backup script on nas"}, {"state", ""}}, "studio", gui::TokenOwner::Other,
       "backup script on nas", true},
      {"revoked stays off the page", {{"id", 13}, {"label", "old"}, {"state", "revoked"}}, "studio",
       gui::TokenOwner::Other, "old", false},
      {"any other state too", {{"id", 14}, {"label", "x"}, {"state", "Active"}}, "studio", gui::TokenOwner::Other, "x",
       false},
  };
  for (const auto& c : cases) {
    // The owner found here goes on into tokenName, so each row checks the two steps together, the
    // way a caller joins them. Whether the token is listed does not depend on the owner.
    const auto owner = gui::tokenOwner(c.token, auth, c.host);
    EXPECT_EQ(owner, c.owner) << c.what;
    EXPECT_EQ(gui::tokenName(c.token, owner), c.name) << c.what;
    EXPECT_EQ(gui::tokenListed(c.token), c.listed) << c.what;
  }
  // Items that are no object must stay off the page although they have no state either; an empty
  // state alone would have let them through.
  for (const json& junk : {json("desktop"), json(41), json(nullptr), json::array()}) {
    EXPECT_FALSE(gui::tokenListed(junk)) << junk.dump();
  }
  EXPECT_EQ(gui::tokenOwner({{"label", "cli:"}}, json::object(), ""), gui::TokenOwner::ThisApp)
      << "an absent id equals an absent token_id";
}

// The cut is at the first dot, so "a.b.c" gives "a". A name without a dot stays whole, and one
// that starts with a dot leaves nothing.
TEST(AccountTexts, ShortHost) {
  const struct {
    const char* host;
    const char* want;
  } cases[] = {{"studio.lan", "studio"}, {"studio", "studio"}, {"a.b.c", "a"}, {"", ""}, {".hidden", ""}};
  for (const auto& c : cases) EXPECT_EQ(gui::shortHost(c.host), c.want) << c.host;
}

TEST(AccountTexts, TokenDates) {
  testutil::ScopedTz tz("UTC0");
  // Short dates depend on today: with the clock at 26 December 2026, 1 October 2026 prints as "Oct
  // 1", while 3 January 2027 carries its year.
  gui::setNowForTesting([] { return gui::parseTime("2026-12-26T12:00:00Z")->at; });
  // An empty expiry and a missing one both mean "Never". Values that are no date pass through
  // unchanged, as in "Created yesterday" and "Expires 5".
  const struct {
    json token;
    const char* created;
    const char* expires;
  } cases[] = {
      {{{"created_at", "2026-10-01T09:00:00Z"}, {"expires_at", "2027-01-03T09:00:00Z"}}, "Created Oct 1",
       "Expires Jan 3, 2027"},
      {{{"created_at", "2026-10-01T09:00:00Z"}, {"expires_at", ""}}, "Created Oct 1", "Never"},
      {{{"created_at", "2026-10-01T09:00:00Z"}}, "Created Oct 1", "Never"},
      {{{"created_at", "yesterday"}, {"expires_at", 5}}, "Created yesterday", "Expires 5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gui::tokenCreated(c.token), c.created) << c.token.dump();
    EXPECT_EQ(gui::tokenExpires(c.token), c.expires) << c.token.dump();
  }
  // Takes the pinned clock away again, because it was set outside this test's own variables and
  // would otherwise stay for the tests that run after it.
  gui::setNowForTesting({});
}

TEST(AccountTexts, EngineFolder) {
  // The sizes are decimal: 1500000000 bytes round to "2 GB" and 400000000 print as "0.4 GB".
  // Without a total above 0 the free space is left out as well, since it would have nothing to be
  // compared with.
  const struct {
    const char* what;
    json hw;
    bool shown;
    const char* text;
  } cases[] = {
      {"sizes in decimal gigabytes",
       {{"disk", {{"path", "/home/sam/engine"}, {"total_bytes", 1500000000}, {"free_bytes", 400000000}}}},
       true,
       "Engine folder: /home/sam/engine · 0.4 GB free of 2 GB"},
      {"no total", {{"disk", {{"path", "/e"}, {"free_bytes", 400000000}}}}, true, "Engine folder: /e"},
      {"total 0", {{"disk", {{"path", "/e"}, {"total_bytes", 0}}}}, true, "Engine folder: /e"},
      {"empty disk", {{"disk", json::object()}}, false, "Engine folder: "},
      {"no disk", json::object(), false, "Engine folder: "},
      {"disk not an object", {{"disk", "/e"}}, false, "Engine folder: "},
  };
  // Both functions get the same record. The rows that are not shown still fix the text, a prefix
  // with no path, so the call is harmless even when there is no folder.
  for (const auto& c : cases) {
    EXPECT_EQ(gui::hasEngineFolder(c.hw), c.shown) << c.what;
    EXPECT_EQ(gui::engineFolderText(c.hw), c.text) << c.what;
  }
}

TEST(AccountTexts, MoveFolderConfirmation) {
  // 40000000000 bytes is more than 32 bits hold, so this also checks that the size stays 64 bits
  // wide on its way to "40 GB".
  const auto running = gui::moveFolderConfirmation(true, 40000000000, "/mnt/big", "/home/sam/engine");
  EXPECT_EQ(running.heading, "Stop the engine and move its folder?");
  EXPECT_EQ(running.go, "Stop and move");
  EXPECT_EQ(running.body,
            "The engine stops safely first: every volume on this computer is unmounted after its last change has "
            "reached the vault, which can take a while if much is waiting to upload. Its files (40 GB) are then "
            "copied to /mnt/big, checked, and removed from /home/sam/engine, and the engine starts again from there "
            "with the volumes mounted as before.");
  // With the engine stopped the body must not speak of unmounting or restarting; it keeps just the
  // copy, the check and the removal.
  const auto stopped = gui::moveFolderConfirmation(false, 400000000, "/mnt/big", "/e");
  EXPECT_EQ(stopped.heading, "Move the engine folder?");
  EXPECT_EQ(stopped.go, "Move");
  EXPECT_EQ(stopped.body, "Its files (0.4 GB) are copied to /mnt/big, checked, and removed from /e.");
}

TEST(AccountTexts, ImageCheck) {
  // A reply with both a count of 3 and an error shows the error and offers no update. A count of
  // 1.9 is cut to 1 before the text is chosen, so it takes the singular "appliance".
  const struct {
    json reply;
    const char* text;
    bool offer;
  } cases[] = {
      {{{"behind", 1}}, "1 appliance run an older image.", true},
      {{{"behind", 2}}, "2 appliances run an older image.", true},
      {{{"behind", 0}}, "Every appliance runs the current image.", false},
      {json::object(), "Every appliance runs the current image.", false},
      {{{"behind", 3}, {"error", "the image registry does not answer"}},
       "Appliance images: the image registry does not answer", false},
      {{{"behind", "2"}}, "Every appliance runs the current image.", false},
      {{{"behind", 1.9}}, "1 appliance run an older image.", true},
      {json::array(), "Every appliance runs the current image.", false},
  };
  for (const auto& c : cases) {
    const auto got = gui::imageCheckText(c.reply);
    EXPECT_EQ(got.text, c.text) << c.reply.dump();
    EXPECT_EQ(got.offerUpdate, c.offer) << c.reply.dump();
  }
}

// Every item ends in a line feed, the last one too, and null still takes up a line: "a", 7 and
// null give "a\n7\n\n". Lines that are no list, or an answer that is itself a list, give the empty
// text.
TEST(AccountTexts, LogText) {
  const struct {
    json answer;
    const char* want;
  } cases[] = {
      {{{"lines", {"started", "listening on 445"}}}, "started\nlistening on 445\n"},
      {{{"lines", {"a", 7, nullptr}}}, "a\n7\n\n"},
      {{{"lines", json::array()}}, ""},
      {{{"lines", "one"}}, ""},
      {json::array({"x"}), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(gui::logText(c.answer), c.want) << c.answer.dump();
}

TEST(AccountTexts, CloseBody) {
  // Expected alone when the data cannot be kept, and as the end of the longer body when it can, so
  // the request to type CLOSE comes last in both.
  const std::string del =
      "Delete everything: every volume and its history is destroyed, with no undo.\n\nType CLOSE to continue.";
  EXPECT_EQ(gui::closeBody(false), del);
  EXPECT_EQ(gui::closeBody(true),
            "Keep the data: your volumes stay in the vault behind a recovery key (shown once; without it nobody can "
            "get them back) and you are signed out everywhere. " +
                del);
}

TEST(AccountTexts, ReportContext) {
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  // JSON objects are compared by their members, not by the order they were written in.
  EXPECT_EQ(gui::reportContext("1.4.2"), (json{{"app", "desktop-linux"}, {"app_version", "1.4.2"}}));
}

}  // namespace
