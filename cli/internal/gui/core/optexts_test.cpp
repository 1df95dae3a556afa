/*
 * Checks the administrators' page texts against tables of records and the exact strings wanted for
 * them. The tests share a fixture that fixes the time zone and the current time, which makes
 * relative times such as "5 h ago" repeatable. Most tables mix ordinary records with absent
 * fields, wrong types and wrong letter case, since the functions must give some text for whatever
 * the agent answers. A failing row prints its record as JSON, so it can be found without a row
 * name.
 */
#include "gui/core/optexts.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gui/core/format.h"
#include "testutil/scopedenv.h"

namespace gui {
namespace {

using nlohmann::json;

// Holds the zone and the clock for the length of one test. A test that reads relative or local
// times has to use this fixture, or its wanted strings would depend on the machine and the day.
class OpText : public ::testing::Test {
 protected:
  void SetUp() override {
    tz_.emplace("UTC0");
    // Noon UTC on 20 December 2026 is "now": a record created at 07:00 that day reads "5 h ago",
    // and one from noon on the 18th reads "2 days ago".
    setNowForTesting([] { return parseTime("2026-12-20T12:00:00Z")->at; });
  }
  void TearDown() override {
    // Takes the fixed clock away again, so that it does not leak into tests that run later in the
    // same process.
    setNowForTesting({});
    tz_.reset();
  }
  // Optional so that the zone is set in SetUp and given back in TearDown, not bound to the
  // fixture's own construction and destruction.
  std::optional<testutil::ScopedTz> tz_;
};

TEST_F(OpText, RecordsAreFoundInTheMemberOrABareList) {
  // Two records in braces make a JSON list. A list of one is written json::array({b}) in the
  // table, because braces around a single json value may just copy that value, depending on the
  // compiler.
  const json a = {{"id", 1}}, b = {{"id", 2}};
  // The two wanted columns differ for the bare list alone, which recordsIn takes and memberRecords
  // does not. The items 7, "x" and null each come back as an empty record, so four items stay
  // four.
  const struct {
    json answer;
    json records;  // through recordsIn
    json member;   // through memberRecords
  } cases[] = {
      {json{{"users", {a, b}}}, {a, b}, {a, b}},
      {json{a, b}, {a, b}, json::array()},
      {json{{"users", {a, 7, "x", nullptr}}}, {a, json::object(), json::object(), json::object()},
       {a, json::object(), json::object(), json::object()}},
      {json{{"users", "none"}}, json::array(), json::array()},
      {json{{"users", json::array({b})}, {"other", 1}}, json::array({b}), json::array({b})},
      {json(), json::array(), json::array()},
      {json("text"), json::array(), json::array()},
      {json::object(), json::array(), json::array()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(recordsIn(c.answer, "users"), c.records) << c.answer.dump();
    EXPECT_EQ(memberRecords(c.answer, "users"), c.member) << c.answer.dump();
  }
}

TEST_F(OpText, UserStatusAndSubtitle) {
  // Covers the order of the two fields: an empty state falls back to status, while "active" hides
  // a "pending" status. The number 5 is shown as "5". Absent parts leave their separators
  // standing, as in " ·  · registered ".
  const struct {
    json user;
    bool waits;
    std::string subtitle;
  } cases[] = {
      {{{"state", "pending"}, {"tenant_name", "Tideline"}, {"created_at", "2026-12-20T07:00:00Z"}}, true,
       "pending · Tideline · registered 5 h ago"},
      {{{"state", ""}, {"status", "pending"}, {"tenant_name", "T"}}, true, "pending · T · registered "},
      {{{"status", "unconfirmed"}}, true, "unconfirmed ·  · registered "},
      {{{"state", "active"}, {"status", "pending"}}, false, "active ·  · registered "},
      {{{"state", "Pending"}}, false, "Pending ·  · registered "},
      {{{"state", 5}}, false, "5 ·  · registered "},
      {json::object(), false, " ·  · registered "},
      {json("not a record"), false, " ·  · registered "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(waitsForApproval(c.user), c.waits) << c.user.dump();
    EXPECT_EQ(userSubtitle(c.user), c.subtitle) << c.user.dump();
  }
}

TEST_F(OpText, TenantCapacity) {
  // 64 bits wide because 2048 of these are 2^41 bytes, more than a 32-bit int can hold.
  constexpr int64_t kGiB = int64_t{1} << 30;
  // 3 * kGiB / 2 is one and a half GiB exactly, so the "1.5" does not hang on rounding.
  EXPECT_EQ(tenantSubtitle({{"purchased_capacity_bytes", 2048 * kGiB}, {"allocated_bytes", 3 * kGiB / 2}, {"state", "active"}}),
            "2.0 TiB purchased · 1.5 GiB allocated · active");
  // A tenant without amounts reads as 0 GiB, and its absent state leaves the end of the line
  // empty.
  EXPECT_EQ(tenantSubtitle({{"name", "Bare"}}), "0 GiB purchased · 0 GiB allocated · ");
}

TEST_F(OpText, TokenSubtitleAndThisComputer) {
  // The number the table's ids are matched against: 41 and 41.0 are this computer's, the text "41"
  // and an absent id are not.
  const json auth = {{"token_id", 41}};
  // The revoked rows show that a filled revoked_at counts even beside a false flag, while the text
  // "true" is not taken as a flag. The expiry is built with when, so this test does not fix how a
  // date is written.
  const struct {
    json token;
    std::string subtitle;
    bool own;
  } cases[] = {
      {{{"id", 41}, {"email", "robin@example.com"}, {"created_at", "2026-12-18T12:00:00Z"}},
       "robin@example.com · created 2 days ago", true},
      {{{"id", 12}, {"email", "sam@example.com"}, {"created_at", "2026-12-20T11:00:00Z"},
        {"expires_at", "2027-01-02T03:04:05Z"}},
       "sam@example.com · created 1 h ago · expires " + when("2027-01-02T03:04:05Z"), false},
      {{{"id", 31}, {"revoked", true}}, " · created  · revoked", false},
      {{{"id", 32}, {"revoked", false}, {"revoked_at", "2026-12-19T00:00:00Z"}}, " · created  · revoked", false},
      {{{"id", 33}, {"revoked", "true"}}, " · created ", false},
      {{{"id", 41.0}}, " · created ", true},
      {{{"id", "41"}}, " · created ", false},
      {json::object(), " · created ", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tokenSubtitle(c.token), c.subtitle) << c.token.dump();
    EXPECT_EQ(isThisComputersToken(c.token, auth), c.own) << c.token.dump();
  }
  // With no token id in the auth record, a record without an id is not this computer's.
  EXPECT_FALSE(isThisComputersToken(json::object(), json::object()));
  EXPECT_EQ(tokensTitle(1), "1 tokens");
  EXPECT_EQ(tokensTitle(0), "0 tokens");
  EXPECT_EQ(revokeBody({{"label", "ci"}, {"email", "a@b"}}), "ci of a@b stops working now.");
}

TEST_F(OpText, ReportTexts) {
  // Each field has its own value, so two fields swapped in a text would show up.
  const json full = {{"id", 1012},
                     {"user_email", "sam@example.com"},
                     {"tenant", "harbour"},
                     {"tenant_name", "Harbour Design"},
                     {"app", "desktop-linux"},
                     {"version", "0.1.0"},
                     {"os", "linux"},
                     {"arch", "x86_64"},
                     {"where", "mount"},
                     {"message", "it failed"},
                     {"received_at", "2026-12-20T09:00:00Z"},
                     {"occurred_at", "2026-12-20T08:59:00Z"}};
  EXPECT_EQ(reportTitle(full), "#1012  mount  sam@example.com");
  EXPECT_EQ(reportPageTitle(1012), "Error report #1012");
  EXPECT_EQ(reportSubtitle(full), "3 h ago · desktop-linux 0.1.0 · linux x86_64 · it failed");
  // Without an email the title ends in the tenant. The same record is used for the rows below,
  // where the account's email part is empty.
  json noEmail = full;
  noEmail.erase("user_email");
  EXPECT_EQ(reportTitle(noEmail), "#1012  mount  harbour");
  EXPECT_EQ(reportsTitle(0), "0 reports");

  const auto lines = reportLines(noEmail);
  // ASSERT, not EXPECT: the loop below indexes lines, and with fewer rows it would read past the
  // end.
  ASSERT_EQ(lines.size(), 5u);
  // The order matters here as well as the texts, since rows are compared by index.
  const std::vector<std::pair<std::string, std::string>> want = {
      {"Account", " · harbour Harbour Design"},
      {"App", "desktop-linux 0.1.0 · linux x86_64"},
      {"Where", "mount"},
      {"Message", "it failed"},
      {"Occurred / received", "2026-12-20T08:59:00Z / 2026-12-20T09:00:00Z"},
  };
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(lines[i].title, want[i].first);
    EXPECT_EQ(lines[i].subtitle, want[i].second);
  }
  // None of these contexts adds a row: a text, a list, an empty object and null all leave the five
  // fixed ones.
  for (const json& context : {json("text"), json::array({1, 2}), json::object(), json()}) {
    json r = full;
    r["context"] = context;
    EXPECT_EQ(reportLines(r).size(), 5u) << context.dump();
  }
  json r = full;
  // One member for each kind of value contextValue can meet: text, whole number, fraction, true or
  // false, null and list.
  r["context"] = {{"volume", "projects"}, {"attempt", 3}, {"ratio", 1.5}, {"retried", false}, {"mode", nullptr},
                  {"ports", {1, 2}}};
  const auto all = reportLines(r);
  // Five fixed rows and six context members make 11. The check also guards the indexing that
  // follows.
  ASSERT_EQ(all.size(), 11u);
  // Collected into a map, so the test fixes the names and values of the context rows but not their
  // order.
  std::map<std::string, std::string> ctx;
  for (size_t i = 5; i < all.size(); ++i) ctx[all[i].title] = all[i].subtitle;
  EXPECT_EQ(ctx, (std::map<std::string, std::string>{{"volume", "projects"},
                                                      {"attempt", "3"},
                                                      {"ratio", "1.5"},
                                                      {"retried", "false"},
                                                      {"mode", "null"},
                                                      {"ports", "[1,2]"}}));
}

// ---- Export orders ------------------------------------------------------------

using Rows = std::vector<std::pair<std::string, std::string>>;

TEST_F(OpText, ExportStateNamesWhereItStandsAndWhatItGoesOn) {
  // The total is a number here and the text "89.50" in a row below; both must come out with two
  // decimals.
  const json disk = {{"name", "USB disk, 4 TB"}, {"total", 149}};
  const std::string shipped = "shipped " + when("2026-12-20T07:00:00Z");
  // Rows with shipped_at show that it wins over "ready" and even over "removed". A quote without a
  // name falls back to the medium, and a quote that is the text "none" gives no price. "Media"
  // with a capital is read as a link order.
  const struct {
    json order;
    std::string state;
  } cases[] = {
      {{{"state", "preparing"}, {"delivery", "link"}}, "preparing · download link"},
      {{{"state", "ready"}, {"delivery", "link"}}, "ready · download link"},
      {{{"state", "ready"}, {"delivery", "media"}, {"quote", disk}}, "ready to write · USB disk, 4 TB · $149.00"},
      {{{"state", "ready"}, {"delivery", "media"}, {"medium", "usb-1t"}, {"quote", {{"total", "89.50"}}}},
       "ready to write · usb-1t · $89.50"},
      {{{"state", "preparing"}, {"delivery", "media"}, {"medium", "usb-1t"}, {"quote", "none"}},
       "preparing · usb-1t"},
      {{{"state", "ready"}, {"delivery", "media"}, {"quote", disk}, {"shipped_at", "2026-12-20T07:00:00Z"}},
       shipped + " · USB disk, 4 TB · $149.00"},
      {{{"state", "removed"}, {"delivery", "link"}, {"shipped_at", "2026-12-20T07:00:00Z"}},
       shipped + " · download link"},
      {{{"state", "awaiting_payment"}, {"delivery", "Media"}}, "awaiting_payment · download link"},
      {json::object(), " · download link"},
  };
  for (const auto& c : cases) EXPECT_EQ(opExportState(c.order), c.state) << c.order.dump();
}

TEST_F(OpText, ExportRowsInOrder) {
  constexpr int64_t kGiB = int64_t{1} << 30;
  // An order with every optional row but tracking. Its address mixes line breaks, runs of spaces
  // and a blank end, which have to come out as one line with commas between the lines.
  const json media = {{"delivery", "media"},
                      {"email", "lee@northfield.example"},
                      {"tenant_name", "Northfield Clinic"},
                      {"created_at", "2026-12-17T12:00:00Z"},
                      {"ready_at", "2026-12-18T12:00:00Z"},
                      {"bytes", 61 * kGiB},
                      {"parts", {"a", "b", "c"}},
                      {"expires_at", "2026-12-30T12:00:00Z"},
                      {"address", "  Northfield Clinic\n  12 Mill Lane\r\nLeeds   LS1 4AB\n"},
                      {"scheme", "volume-key"},
                      {"key_note", "the key of imaging"}};
  const std::string t17 = when("2026-12-17T12:00:00Z"), t18 = when("2026-12-18T12:00:00Z"),
                    t30 = when("2026-12-30T12:00:00Z"), t19 = when("2026-12-19T12:00:00Z");
  // The same order once shipped: "Staged until" goes and "Tracking" comes. The other changes reach
  // further branches: parts that are no list count 0 files, 1 byte rounds to "0.0 kB", and another
  // scheme drops the "Encryption" row.
  json shipped = media;
  shipped["shipped_at"] = "2026-12-19T12:00:00Z";
  shipped["tracking"] = "1Z999";
  shipped["parts"] = "many";
  shipped["bytes"] = 1;
  shipped["scheme"] = "other";
  // The smaller rows each try one rule. A tenant named like the email is shown once, 0 bytes leave
  // the size out, one part gives "file" without an s, and an address of blanks becomes "—". A
  // value that is no order still yields the "Customer" row.
  const struct {
    json order;
    Rows rows;
  } cases[] = {
      {media,
       {{"Customer", "lee@northfield.example · Northfield Clinic"},
        {"Requested", t17},
        {"Ready", t18 + " · 61 GiB in 3 files"},
        {"Staged until", t30},
        {"Ship to", "Northfield Clinic, 12 Mill Lane, Leeds LS1 4AB"},
        {"Encryption", "customer key — the key of imaging"}}},
      {shipped,
       {{"Customer", "lee@northfield.example · Northfield Clinic"},
        {"Requested", t17},
        {"Ready", t18 + " · 0.0 kB in 0 files"},
        {"Ship to", "Northfield Clinic, 12 Mill Lane, Leeds LS1 4AB"},
        {"Tracking", "1Z999 · shipped " + t19}}},
      {{{"email", "sam@example.com"}, {"tenant_name", "sam@example.com"}, {"ready_at", "2026-12-18T12:00:00Z"},
        {"parts", {"one"}}, {"bytes", 1048576}},
       {{"Customer", "sam@example.com"}, {"Ready", t18 + " · 1.0 MB in 1 file"}}},
      {{{"tenant_name", "Quillworks"}, {"ready_at", "2026-12-18T12:00:00Z"}, {"bytes", 0}, {"parts", {"x"}}},
       {{"Customer", "— · Quillworks"}, {"Ready", t18}}},
      {{{"delivery", "media"}, {"address", " \n\t "}, {"tracking", "T-1"}},
       {{"Customer", "—"}, {"Ship to", "—"}, {"Tracking", "T-1 · shipped "}}},
      {{{"tenant_name", "—"}}, {{"Customer", "—"}}},
      {json("not an order"), {{"Customer", "—"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(opExportRows(c.order), c.rows) << c.order.dump();
}

TEST_F(OpText, ExportLinkOnlyWhileReadyAndNotShipped) {
  const json link = {{"id", 303}, {"state", "ready"}, {"delivery", "link"}, {"link", "https://hub.example/x/303"}};
  // The variants are copies that change a field or two, so an empty result can be put down to that
  // change. The media order gets its own id because the number ends up in the command's folder,
  // ~/orders/304.
  json media = link;
  media["delivery"] = "media";
  media["id"] = 304;
  json shipped = media;
  shipped["shipped_at"] = "2026-12-19T12:00:00Z";
  json preparing = link;
  preparing["state"] = "preparing";
  json noLink = media;
  noLink["link"] = "";
  using edition::Kind;
  // A plain link is the same for both kinds, while the media command changes its program name. The
  // last row shows that a media order without a link gives no command at all, not one with a gap
  // in it.
  const struct {
    json order;
    Kind kind;
    std::string text;
  } cases[] = {
      {link, Kind::Hosted, "https://hub.example/x/303"},
      {link, Kind::SelfHosted, "https://hub.example/x/303"},
      {media, Kind::Hosted, "zorva export download https://hub.example/x/303 --to ~/orders/304"},
      {media, Kind::SelfHosted, "zorva-sh export download https://hub.example/x/303 --to ~/orders/304"},
      {shipped, Kind::Hosted, ""},
      {preparing, Kind::Hosted, ""},
      {noLink, Kind::Hosted, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(opExportLink(c.order, c.kind), c.text) << c.order.dump();
}

TEST_F(OpText, ExportCardHeadingAndLinkNote) {
  // The id "7" is a text and gives "#0". Markup in a tenant's name comes through unchanged, so the
  // title is plain text and whoever shows it as markup has to escape it first.
  const struct {
    json order;
    std::string title, note;
  } cases[] = {
      {{{"id", 304}, {"tenant", "northfield"}, {"volume", "imaging"}, {"delivery", "media"}},
       "#304 · northfield · imaging",
       "Download it for writing, verify, write the medium, verify the medium, then ship:"},
      {{{"id", 303}, {"tenant", "harbour-design"}, {"volume", "builds"}, {"delivery", "link"}},
       "#303 · harbour-design · builds", "The customer's link:"},
      {{{"id", "7"}, {"tenant", "<i>t</i>"}, {"delivery", "Media"}}, "#0 · <i>t</i> · ", "The customer's link:"},
      {json("not an order"), "#0 ·  · ", "The customer's link:"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(opExportTitle(c.order), c.title) << c.order.dump();
    EXPECT_EQ(opExportLinkNote(c.order), c.note) << c.order.dump();
  }
}

TEST_F(OpText, ExportActionsAndTheOpenCount) {
  const std::string shippedAt = "2026-12-19T12:00:00Z";
  // Both questions are written out in full, so a change of wording in opExportRemoveBody has to be
  // made here too.
  const std::string staged =
      "The hub drops its staged files; the customer's link stops working. The volume itself is not touched.";
  const std::string finished = "The order is finished; this takes it off the list for good.";
  // Shipping closes an order in whatever state it is, which the two shipped rows show for "ready"
  // and "preparing". "awaiting_payment" is neither open nor finished, so it keeps the plain
  // "Remove", and so does "Ready" with its capital.
  const struct {
    json order;
    bool open, shippable;
    std::string remove;
  } cases[] = {
      {{{"state", "preparing"}, {"delivery", "media"}}, true, false, "Remove"},
      {{{"state", "ready"}, {"delivery", "media"}}, true, true, "Remove"},
      {{{"state", "ready"}, {"delivery", "link"}}, true, false, "Remove"},
      {{{"state", "ready"}, {"delivery", "media"}, {"shipped_at", shippedAt}}, false, false, "Remove from the list"},
      {{{"state", "preparing"}, {"delivery", "link"}, {"shipped_at", shippedAt}}, false, false, "Remove from the list"},
      {{{"state", "awaiting_payment"}, {"delivery", "media"}}, false, false, "Remove"},
      {{{"state", "failed"}}, false, false, "Remove from the list"},
      {{{"state", "expired"}}, false, false, "Remove from the list"},
      {{{"state", "removed"}}, false, false, "Remove from the list"},
      {{{"state", "Ready"}, {"delivery", "media"}}, false, false, "Remove"},
  };
  // The rows are gathered into one list while they are checked, and that list is then fed to
  // opExportsSummary.
  json all = json::array();
  size_t open = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(opExportOpen(c.order), c.open) << c.order.dump();
    EXPECT_EQ(opExportShippable(c.order), c.shippable) << c.order.dump();
    EXPECT_EQ(opExportRemoveLabel(c.order), c.remove) << c.order.dump();
    EXPECT_EQ(opExportRemoveBody(c.order), c.remove == "Remove" ? staged : finished) << c.order.dump();
    all.push_back(c.order);
    open += c.open ? 1 : 0;
  }
  // Checks the table itself: the summary below spells out 3 open of 10, so a row added or changed
  // above needs those numbers changed as well.
  EXPECT_EQ(open, 3u);
  EXPECT_EQ(opExportsSummary(all, edition::Kind::SelfHosted),
            "3 open · 10 in all. A download link lives 48 hours. The same list: zorva-sh admin exports list.");
  // An empty list still gives the whole note, here the longer hosted one with the media sentence.
  EXPECT_EQ(opExportsSummary(json::array(), edition::Kind::Hosted),
            "0 open · 0 in all. A download link lives 48 hours; a media order's staged files stay 14 days on the hub, "
            "and go when the order is shipped or removed. The same list: zorva admin exports list.");
}

}  // namespace
}  // namespace gui
