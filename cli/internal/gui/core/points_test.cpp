/*
 * Checks how listing answers become restore points or errors, and how counts and dates are worded.
 * The plain tests feed JSON or hand-made points straight to the functions, mostly from tables
 * whose rows carry the input and the wanted result. Expected dates depend on the zone and clock
 * that PointsTest sets before each test and takes back afterwards. PointsAgentTest adds an agent
 * that replies as told, so that restorePointsSince can be checked for both its request and its
 * result.
 */
#include "gui/core/points.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>

#include "agent/rpc.h"
#include "agent/testagent.h"
#include "testutil/scopedenv.h"

namespace gui {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A text that cannot be read fails the test but does not stop it; the default Instant is returned
// so that the caller can go on.
Instant at(const char* text) {
  auto t = parseTime(text);
  EXPECT_TRUE(t.has_value()) << text;
  return t ? t->at : Instant{};
}

json rec(const char* ts, const char* label) { return {{"timestamp", ts}, {"label", label}}; }

// An error becomes a single "error: ..." entry, so a comparison with the wanted labels fails with
// the error's text in the output instead of reading a result that is not there.
std::vector<std::string> labels(const agent::Result<std::vector<RestorePoint>>& r) {
  std::vector<std::string> out;
  if (!r) {
    out.push_back("error: " + r.error().text());
    return out;
  }
  for (const auto& p : *r) out.push_back(p.label);
  return out;
}

// kept must be cleared here, since it defaults to true and pointsCount looks at protectedUntil
// only for points that are not kept.
RestorePoint protectedUntil(const char* until) {
  RestorePoint p;
  p.kept = false;
  p.protectedUntil = until;
  return p;
}

// Two hours east of UTC as a POSIX rule (no zone files needed), and a
// frozen "now" in 2024.
class PointsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A POSIX rule gives what is added to local time to reach UTC, so the minus sign means ahead
    // of UTC: 12:00 UTC is 14:00 here.
    tz_.emplace("XST-2");
    setNowForTesting([] { return at("2024-06-01T12:00:00Z"); });
  }
  void TearDown() override {
    setNowForTesting({});
    tz_.reset();
  }
  // Optional, so that the zone starts in SetUp and ends in TearDown, not with the fixture object's
  // own lifetime.
  std::optional<testutil::ScopedTz> tz_;
};

TEST_F(PointsTest, ListingShapes) {
  const json a = rec("2024-05-01T10:00:00Z", "a"), b = rec("2024-05-02T10:00:00Z", "b");
  // The brackets balance, so the nesting depth alone is what keeps the raw text from being read.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  struct Case {
    const char* name;
    json answer;
    std::vector<std::string> want;
  };
  // Rows with two lists show which shape wins. In the ordering row, "1" comes before "2" because
  // midnight at +02:00 is 22:00 UTC on the day before. In the last row, an empty timestamp gives
  // way to at, while the number 12 is no readable time and drops the record.
  const Case cases[] = {
      {"recovery_points", {{"recovery_points", {a, b}}}, {"a", "b"}},
      {"empty recovery_points wins over points", {{"recovery_points", json::array()}, {"points", {a}}}, {}},
      {"null recovery_points falls to points", {{"recovery_points", nullptr}, {"points", {b}}}, {"b"}},
      {"recovery_points not a list falls to points", {{"recovery_points", "x"}, {"points", {b}}}, {"b"}},
      {"raw", {{"raw", json{{"recovery_points", {a}}}.dump()}, {"points", {b}}}, {"a"}},
      {"raw not JSON falls to points", {{"raw", "{not json"}, {"points", {b}}}, {"b"}},
      {"raw without a list falls to points", {{"raw", "{\"recovery_points\":3}"}, {"points", {b}}}, {"b"}},
      {"raw nested too deep falls to points", {{"raw", "{\"recovery_points\":" + deep + "}"}, {"points", {b}}}, {"b"}},
      {"times the clock cannot hold left out",
       json::array({rec("9999-12-31T23:59:59Z", "far"), rec("0001-01-01T00:00:00Z", "old"), a}),
       {"a"}},
      {"bare list", json::array({b, a}), {"a", "b"}},
      {"listing as text is not listing", {{"listing", "true"}, {"points", {a}}}, {"a"}},
      {"object without any list", {{"other", {a}}}, {}},
      {"not an object or list", "text", {}},
      {"null", nullptr, {}},
      {"oldest first whatever the order",
       json::array({rec("2024-05-03T00:00:00Z", "3"), rec("2024-05-01T00:00:00+02:00", "1"),
                    rec("2024-05-01T00:00:00Z", "2")}),
       {"1", "2", "3"}},
      {"bad elements left out",
       json::array({"not an object", 5, rec("", "no time"), rec("yesterday", "unparsable"),
                    {{"timestamp", ""}, {"at", "2024-05-01T00:00:00Z"}, {"label", "at"}},
                    {{"timestamp", 12}, {"label", "number time"}}, rec("2024-05-02 08:00:00", "space form")}),
       {"at", "space form"}},
  };
  for (const auto& c : cases) EXPECT_EQ(labels(readListing(c.answer)), c.want) << c.name;
}

TEST_F(PointsTest, RecordFields) {
  // The first record has both time fields, and the 2020 one must lose: 10:00:00.5 at +02:00 is
  // expected as 08:00:00.5 UTC. The later records have only at, and are listed in time order so
  // that the indexes below match the input.
  const json answer = {{"recovery_points",
                        {{{"timestamp", "2024-05-01T10:00:00.5+02:00"},
                          {"at", "2020-01-01T00:00:00Z"},
                          {"kind", "user"},
                          {"label", "before upgrade"},
                          {"kept_until", "2024-07-01T00:00:00Z"},
                          {"kept", false},
                          {"protected_until", "2024-06-10T00:00:00Z"}},
                         {{"at", "2024-05-02T00:00:00Z"}, {"kind", 7}, {"label", nullptr}, {"kept", 0}},
                         {{"at", "2024-05-03T00:00:00Z"}, {"kept", "false"}},
                         {{"at", "2024-05-04T00:00:00Z"}, {"kept", true}}}}};
  auto r = readListing(answer);
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ(r->size(), 4u);
  const RestorePoint& p = (*r)[0];
  EXPECT_EQ(p.ts, at("2024-05-01T08:00:00.5Z"));
  EXPECT_EQ(p.kind, "user");
  EXPECT_EQ(p.label, "before upgrade");
  EXPECT_EQ(p.keptUntil, "2024-07-01T00:00:00Z");
  EXPECT_FALSE(p.kept);
  EXPECT_EQ(p.protectedUntil, "2024-06-10T00:00:00Z");

  EXPECT_EQ((*r)[1].ts, at("2024-05-02T00:00:00Z"));
  // A number is taken over as its text, whereas the null label on the next line becomes an empty
  // string.
  EXPECT_EQ((*r)[1].kind, "7");
  EXPECT_EQ((*r)[1].label, "");
  EXPECT_EQ((*r)[1].keptUntil, "");
  EXPECT_TRUE((*r)[1].kept) << "the number 0 is not the boolean false";
  EXPECT_TRUE((*r)[2].kept) << "the text false is not the boolean false";
  EXPECT_TRUE((*r)[3].kept);
}

TEST_F(PointsTest, StillListing) {
  struct Case {
    json answer;
    const char* text;
  };
  // The last row also carries a point, which must not turn the answer into a finished listing.
  const Case cases[] = {
      {{{"listing", true}}, "Listing the restore points."},
      {{{"listing", true}, {"note", ""}}, "Listing the restore points."},
      {{{"listing", true}, {"note", "Reading 2 of 9 snapshots…"}, {"recovery_points", {rec("2024-05-01T00:00:00Z", "a")}}},
       "Reading 2 of 9 snapshots…"},
  };
  for (const auto& c : cases) {
    auto r = readListing(c.answer);
    ASSERT_FALSE(r) << c.answer.dump();
    EXPECT_EQ(r.error().text(), c.text);
    EXPECT_TRUE(isPointsListing(r.error())) << c.answer.dump();
  }
  // Wrapping puts the marker one level deeper, so this fails if only the direct cause is looked
  // at.
  EXPECT_TRUE(isPointsListing(agent::Error::wrap("volume 7", errPointsListing(""))));
  EXPECT_EQ(errPointsListing("").text(), "Listing the restore points.");
  // The same text from anywhere else is an ordinary error.
  EXPECT_FALSE(isPointsListing(agent::Error("Listing the restore points.")));
  EXPECT_FALSE(isPointsListing(agent::Error(agent::RPCError{-32000, "Listing the restore points.", 0, nullptr})));
}

TEST_F(PointsTest, PointsCount) {
  // Default-made points suffice, as kept is true unless cleared.
  const auto kept = [](int n) { return std::vector<RestorePoint>(static_cast<size_t>(n)); };
  std::vector<RestorePoint> mixed = kept(40);
  // Compared as text: 21:00 UTC sorts after 20:00-10:00 although it is the
  // earlier moment (Mar 5 23:00 local against Mar 6 08:00 local).
  for (const char* u : {"2024-03-05T20:00:00-10:00", "2024-03-05T21:00:00+00:00", ""})
    mixed.push_back(protectedUntil(u));
  struct Case {
    const char* name;
    std::vector<RestorePoint> pts;
    const char* want;
  };
  // The mixed row has 43 points, of which 3 are protected; the one without a date still counts.
  // Rows whose date is empty or unreadable keep the count and lose only the "until" part.
  const Case cases[] = {
      {"empty", {}, "0 kept by the policy"},
      {"thousands", kept(1234), "1,234 kept by the policy"},
      {"greatest until as text", mixed, "40 kept by the policy \u00b7 3 protected until Mar 5"},
      {"empty until", {protectedUntil("")}, "0 kept by the policy \u00b7 1 protected"},
      {"unparsable until", {protectedUntil("next week")}, "0 kept by the policy \u00b7 1 protected"},
      {"until in another year", {protectedUntil("2025-01-02T00:00:00Z")},
       "0 kept by the policy \u00b7 1 protected until Jan 2, 2025"},
  };
  for (const auto& c : cases) EXPECT_EQ(pointsCount(c.pts), c.want) << c.name;

  // With nothing protected, the given date must not show up.
  EXPECT_EQ(pointsCountText(1234567, 0, "2024-03-05T00:00:00Z"), "1,234,567 kept by the policy");
  EXPECT_EQ(pointsCountText(0, 1000, "2024-03-05T12:00:00Z"), "0 kept by the policy \u00b7 1,000 protected until Mar 5");
}

TEST_F(PointsTest, PointDay) {
  // Local time is UTC+2 and the current local year 2024.
  struct Case {
    const char* text;
    const char* want;
  };
  // The day and the year are both judged in local time. 23:30 UTC on Mar 5 is 01:30 on Mar 6;
  // 23:00 UTC on Dec 31, 2023 is already Jan 1 of the current year, so no year is shown, while the
  // same hour in 2024 falls in 2025 and shows it.
  const Case cases[] = {
      {"2024-03-05T10:00:00Z", "Mar 5"},
      {"2024-03-05T23:30:00Z", "Mar 6"},
      {"2023-12-31T23:00:00Z", "Jan 1"},
      {"2024-12-31T23:00:00Z", "Jan 1, 2025"},
      {"2025-03-05T10:00:00+01:00", "Mar 5, 2025"},
      {"2019-11-25T10:00:00-05:00", "Nov 25, 2019"},
      {"2024-03-05T10:00:00.123456789Z", "Mar 5"},
      {"2024-03-15T01:00:00+03:00", "Mar 15"},
      // Forms parseTime reads that are not RFC 3339.
      {"2024-03-05 10:00:00Z", ""},
      {"2024-03-05T10:00:00", ""},
      {"2024-03-05T10:00:00.5", ""},
      {"2024-03-05", ""},
      {" 2024-03-05T10:00:00Z", ""},
      {"2024-03-05T10:00:00Z ", ""},
      // Not times at all.
      {"", ""},
      {"next week", ""},
      {"2024-13-05T10:00:00Z", ""},
      {"2024-03-05T10:00:00+0100", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(pointDay(c.text), c.want) << '"' << c.text << '"';
}

TEST(Thousands, Groups) {
  struct Case {
    int64_t n;
    const char* want;
  };
  // 999 and 1000 sit on either side of the first comma, and -123 shows that the minus sign is not
  // counted as a digit. The smallest int64 has no positive counterpart, so its row would break a
  // version that negates first.
  const Case cases[] = {
      {0, "0"},
      {7, "7"},
      {999, "999"},
      {1000, "1,000"},
      {123456, "123,456"},
      {1234567, "1,234,567"},
      {-123, "-123"},
      {-1234, "-1,234"},
      {std::numeric_limits<int64_t>::max(), "9,223,372,036,854,775,807"},
      {std::numeric_limits<int64_t>::min(), "-9,223,372,036,854,775,808"},
  };
  for (const auto& c : cases) EXPECT_EQ(thousands(c.n), c.want) << c.n;
}

// The calls over a real socket to a served stand-in agent.
class PointsAgentTest : public PointsTest {
 protected:
  void answer(json result) { agentSide.answer(std::move(result)); }
  void fail(int64_t code, const std::string& message) { agentSide.fail(code, message); }
  // Holds the parameters of the restore_points.list requests that the agent received.
  std::vector<json> calls() const { return agentSide.calls("restore_points.list"); }

  agent::ReplyingAgent agentSide;
  // Binds to a member of agentSide, so it has to be declared after it: members are initialised in
  // declaration order.
  std::shared_ptr<agent::RPC>& rpc = agentSide.rpc;
};

// The agent replies newest first, so the wanted order also proves that the answer goes through the
// sorting in readListing. The whole parameter object is compared, so an extra or missing field
// fails too.
TEST_F(PointsAgentTest, SinceAsksForTheRangeAndReadsTheAnswer) {
  answer({{"recovery_points", {rec("2024-05-02T00:00:00Z", "b"), rec("2024-05-01T00:00:00Z", "a")}}});
  auto r = restorePointsSince(rpc, 7, "7d");
  EXPECT_EQ(labels(r), (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(calls().size(), 1u);
  EXPECT_EQ(calls()[0], (json{{"volume_id", 7}, {"cached", true}, {"since", "7d"}}));
}

// An agent failure must arrive with its text and code unchanged and must not pass for the
// still-listing state, which a caller handles by asking again.
TEST_F(PointsAgentTest, SinceErrors) {
  fail(-32000, "no such volume");
  auto r = restorePointsSince(rpc, 9, "all");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "no such volume");
  EXPECT_EQ(agent::rpcCode(r.error()), -32000);
  EXPECT_FALSE(isPointsListing(r.error()));

  answer({{"listing", true}, {"note", "Still counting."}});
  r = restorePointsSince(rpc, 9, "all");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Still counting.");
  EXPECT_TRUE(isPointsListing(r.error()));

  // Without a connection the result is an error, returned before any request is made.
  EXPECT_FALSE(restorePointsSince(nullptr, 9, "all"));
}

}  // namespace
}  // namespace gui
