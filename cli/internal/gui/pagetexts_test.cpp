/*
 * Checks the page texts against literal strings, mostly as tables pairing an input with the text
 * it must give. Rows sit on the boundaries where a wording or unit changes, and on malformed JSON,
 * which must fall back instead of failing. Tests that need a known local time run on a fixture
 * that sets the process-wide TZ and clears it afterwards. Table assertions stream the row's input,
 * since all rows share one assertion line.
 */
#include "gui/pagetexts.h"

#include <gtest/gtest.h>

#include <limits>

#include <cstdlib>
#include <ctime>

namespace gui {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr int64_t kGiB = int64_t{1} << 30;
constexpr int64_t kMiB = int64_t{1} << 20;

// EXPECT rather than ASSERT, as ASSERT needs a void function; a text that does not parse is
// reported and a default Instant returned, so an empty optional is never read.
Instant at(const char* text) {
  auto t = parseTime(text);
  EXPECT_TRUE(t.has_value()) << text;
  return t ? t->at : Instant{};
}

// Times read and shown in a zone of the test's choosing (POSIX rules, so no
// zone files are needed).
class LocalTime : public ::testing::Test {
 protected:
  // TZ belongs to the whole process, so without this a later test would run in this one's zone.
  void TearDown() override {
    unsetenv("TZ");
    tzset();
  }
  // tzset is needed because POSIX does not oblige localtime_r to look at TZ itself. Offsets in TZ
  // count westwards, so XST-2 is two hours ahead of UTC.
  static void zone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
};

// ---- History ---------------------------------------------------------------

TEST(IsRecovery, OnlyAnIsRecoveryBlockerInTheList) {
  // Besides a match that is not the first entry, the rows feed shapes that must read as no, such
  // as a bare string for an entry or a null record.
  const struct {
    json preview;
    bool want;
  } cases[] = {
      {{{"blockers", {{{"code", "open_views"}}, {{"code", "is_recovery"}}}}}, true},
      {{{"blockers", {{{"code", "open_views"}}}}}, false},
      {{{"blockers", json::array()}}, false},
      {{{"blockers", {{"code", "is_recovery"}}}}, false},  // an object, not a list
      {{{"blockers", {"is_recovery"}}}, false},
      {json::object(), false},
      {nullptr, false},
  };
  for (const auto& c : cases) EXPECT_EQ(isRecovery(c.preview), c.want) << c.preview;
}

// Two hours ahead, 07:30Z shows as 09:30 and 22:00Z as midnight of the next day, so a text left in
// UTC would miss both hour and date. Empty and absent fields must give the same text.
TEST_F(LocalTime, LastCollapseText) {
  zone("XST-2");
  const struct {
    json last;
    const char* want;
  } cases[] = {
      {json::object(), ""},
      {{{"requested_at", "2026-10-11T07:30:00Z"}, {"before", "2026-10-10T22:00:00Z"}, {"by", "ana"}},
       "Last collapse: Sun 11 Oct 2026, 09:30:00 \u00b7 up to Sun 11 Oct 2026, 00:00:00 \u00b7 ana"},
      {{{"before", "2026-10-10T22:00:00Z"}}, "Last collapse: up to Sun 11 Oct 2026, 00:00:00"},
      {{{"requested_at", ""}, {"before", "2026-10-10T22:00:00Z"}, {"by", ""}},
       "Last collapse: up to Sun 11 Oct 2026, 00:00:00"},
      // A time that does not read as one is shown as it came.
      {{{"before", "yesterday"}}, "Last collapse: up to yesterday"},
  };
  for (const auto& c : cases) EXPECT_EQ(lastCollapseText(c.last), c.want) << c.last;
}

TEST(UtcStamp, TheWholeSecondInUTC) {
  EXPECT_EQ(utcStamp(at("2026-10-11T09:30:00.999Z")), "2026-10-11T09:30:00Z");
  EXPECT_EQ(utcStamp(at("2026-10-11T11:30:05+02:00")), "2026-10-11T09:30:05Z");
  // Before 1970 the count is negative: -0.5 s must floor to -1, as cutting toward zero would print
  // 1970-01-01T00:00:00Z.
  EXPECT_EQ(utcStamp(at("1969-12-31T23:59:59.5Z")), "1969-12-31T23:59:59Z");
}

TEST_F(LocalTime, EntryTextAndParseEntryRoundTripInLocalTime) {
  // The rule moves the clock on the last Sunday of March, here 29 March 2026, when 02:00 becomes
  // 03:00 at 01:00Z; the last two rows stand on either side. An entry inside October's repeated
  // hour would name two instants, so it could not promise a round trip.
  zone("CET-1CEST,M3.5.0,M10.5.0/3");
  const struct {
    const char* utc;
    const char* entry;
  } cases[] = {
      {"2026-07-01T10:00:00Z", "2026-07-01 12:00:00"},  // summer time
      {"2026-01-15T10:00:00Z", "2026-01-15 11:00:00"},
      {"2026-12-31T23:30:15Z", "2027-01-01 00:30:15"},
      {"2026-03-29T00:59:59Z", "2026-03-29 01:59:59"},  // the last second before the change
      {"2026-03-29T01:00:00Z", "2026-03-29 03:00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(entryText(at(c.utc)), c.entry) << c.utc;
    auto back = parseEntry(c.entry);
    // ASSERT stops the test here, as the next line reads the optional.
    ASSERT_TRUE(back.has_value()) << c.entry;
    EXPECT_EQ(*back, at(c.utc)) << c.entry;
  }
  EXPECT_EQ(entryText(at("2026-07-01T10:00:00.9Z")), "2026-07-01 12:00:00") << "the fraction is cut";
}

TEST_F(LocalTime, ParseEntryTakesTheEntryFormOnly) {
  zone("XST-2");
  // The T form and the one with a leading space are 19 characters long but lack the space at index
  // 10. Month 13, hour 25 and the letters have the right shape, so parseTime has to refuse them.
  for (const char* bad : {"2026-07-01T12:00:00", "2026-07-01 12:00", "2026-07-01 12:00:00Z", " 2026-07-01 12:00:0",
                          "2026-13-01 12:00:00", "2026-07-01 25:00:00", "abcdefghij klmnopqr", ""}) {
    EXPECT_FALSE(parseEntry(bad).has_value()) << bad;
  }
  EXPECT_EQ(parseEntry("2026-07-01 12:00:00"), std::optional<Instant>(at("2026-07-01T10:00:00Z")));
}

TEST_F(LocalTime, LocalDayKindAndKeptTexts) {
  zone("XST-2");
  EXPECT_EQ(localDay("2026-03-05T23:30:00Z"), "6 Mar 2026");  // already the next day here
  // 10:00 at -05:00 is 15:00Z and 17:00 here, so the day stays.
  EXPECT_EQ(localDay("2026-03-05T10:00:00-05:00"), "5 Mar 2026");
  EXPECT_EQ(localDay("soon"), "soon");
  EXPECT_EQ(localDay(""), "");

  const auto point = [](const char* kind, const char* label, const char* keptUntil) {
    RestorePoint p;
    p.kind = kind;
    p.label = label;
    p.keptUntil = keptUntil;
    return p;
  };
  // The policy and odd points carry a date that keptText must ignore, while kindText shows their
  // kind as it came.
  const struct {
    RestorePoint p;
    const char* kind;
    const char* kept;
  } cases[] = {
      {point("user", "", ""), "Marked by you", "kept for good"},
      {point("user", "before upgrade", "2026-03-05T23:30:00Z"), "Marked by you \u00b7 before upgrade",
       "kept until 6 Mar 2026"},
      {point("system", "", ""), "Daily checkpoint", ""},
      {point("system", "nightly", "2026-04-01T00:00:00Z"), "Daily checkpoint \u00b7 nightly", "kept until 1 Apr 2026"},
      {point("policy", "", "2026-04-01T00:00:00Z"), "policy", ""},
      {point("odd", "x", "2026-04-01T00:00:00Z"), "odd \u00b7 x", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kindText(c.p), c.kind) << c.p.kind << "/" << c.p.label;
    EXPECT_EQ(keptText(c.p), c.kept) << c.p.kind << "/" << c.p.keptUntil;
  }
}

// ---- Volumes ---------------------------------------------------------------

TEST(VolumesText, ProtoLabelByContainment) {
  // The search is case-sensitive, so ISCSI lands on the SMB default together with the empty type.
  const struct {
    const char* type;
    const char* want;
  } cases[] = {{"iscsi", "iSCSI"}, {"block-iscsi", "iSCSI"}, {"nfs", "NFS"}, {"nfs4", "NFS"},
               {"smb", "SMB"},     {"", "SMB"},             {"ISCSI", "SMB"}};
  for (const auto& c : cases) EXPECT_EQ(protoLabel(c.type), c.want) << c.type;
}

TEST(VolumesText, MountOfMatchesNamesExactlyAndTakesTheFirst) {
  State st;
  // Two names differ only in case and one appears twice, so a loose comparison or a last-wins
  // lookup would show.
  st.mounts = json::array({{{"name", "Docs"}, {"mountpoint", "/mnt/zorva/Docs"}},
                           {{"name", "docs"}, {"mountpoint", "/mnt/zorva/docs"}},
                           {{"name", "docs"}, {"mountpoint", "/second"}}});
  EXPECT_EQ(mountOf(st, "docs"), "/mnt/zorva/docs");
  EXPECT_EQ(mountOf(st, "DOCS"), "");
  EXPECT_EQ(mountOf(st, "doc"), "");
  EXPECT_EQ(whereIs(st, {{"name", "Docs"}}), "/mnt/zorva/Docs");
  EXPECT_EQ(whereIs(st, {{"name", "media"}}), "not mounted on this computer");
  // The list's index answers as the scan does.
  st.mounts.push_back({{"name", "empty"}, {"mountpoint", ""}});
  st.mounts.push_back({{"name", 12}, {"mountpoint", "/mnt/zorva/12"}});
  const MountPoints index = mountPoints(st);
  // The two lookups are held to each other, not to fixed strings: hits, misses, the doubled name,
  // the empty mount point and the numeric name must agree.
  for (const json& name : {json("docs"), json("Docs"), json("DOCS"), json("doc"), json("media"), json("empty"),
                           json("12"), json(12)}) {
    EXPECT_EQ(whereIs(index, {{"name", name}}), whereIs(st, {{"name", name}})) << name;
  }
}

TEST(UsageText, FromTheStatusUsageOnlyWhenPositive) {
  // The status is found by this id, so the rows store theirs under key 7.
  const json vol = {{"id", 7}};
  const struct {
    json usage;
    const char* want;
  } cases[] = {
      {{{"used_bytes", 3 * kGiB}}, "3 GiB used"},
      {{{"used_bytes", 3 * kGiB + kGiB / 2}, {"source", "filesystem"}}, "3.5 GiB used"},
      {{{"used_bytes", 3 * kGiB}, {"source", "blocks"}}, "\u2248 3 GiB written"},
      {{{"used_bytes", 0}, {"source", "blocks"}}, ""},
      {{{"used_bytes", -1}}, ""},
      {{{"used_bytes", "lots"}}, ""},
      {json::object(), ""},
  };
  for (const auto& c : cases) {
    State st;
    st.statuses[7] = {{"usage", c.usage}};
    EXPECT_EQ(usageText(st, vol), c.want) << c.usage;
  }
  State none;
  none.statuses[8] = {{"usage", {{"used_bytes", kGiB}}}};
  EXPECT_EQ(usageText(none, vol), "") << "another volume's status";
}

TEST(CacheText, LimitAloneOrUsedOfLimit) {
  // One byte below a GiB must stay in MB, and exactly one GiB switches the unit. A null used
  // figure is not an absent one: it gives 0 MB instead of the limit alone.
  const struct {
    json app;
    const char* want;
  } cases[] = {
      {{{"cache_bytes", 8 * kGiB}}, "up to 8 GiB"},
      {{{"cache_bytes", 8 * kGiB}, {"cache_used_bytes", 512 * kMiB}}, "512 MB of 8 GiB"},
      {{{"cache_bytes", 8 * kGiB}, {"cache_used_bytes", kGiB - 1}}, "1023 MB of 8 GiB"},
      {{{"cache_bytes", 8 * kGiB}, {"cache_used_bytes", kGiB}}, "1 GiB of 8 GiB"},
      {{{"cache_bytes", 8 * kGiB}, {"cache_used_bytes", 2 * kGiB + kGiB / 2}}, "2.5 GiB of 8 GiB"},
      {{{"cache_bytes", 8 * kGiB}, {"cache_used_bytes", nullptr}}, "0 MB of 8 GiB"},
  };
  for (const auto& c : cases) EXPECT_EQ(cacheText(c.app), c.want) << c.app;
}

TEST(Gib1, OneDecimalOfAByteCount) {
  EXPECT_EQ(gib1(kGiB + kGiB / 2), "1.5 GiB");
  EXPECT_EQ(gib1(0), "0.0 GiB");
  // Just under 0.05 GiB, which must not round up to 0.1.
  EXPECT_EQ(gib1(kGiB / 20 - 1), "0.0 GiB");
  EXPECT_EQ(gib1(nullptr), "0.0 GiB");
  EXPECT_EQ(gib1(1024 * kGiB), "1024.0 GiB");
}

// ---- Volume settings -------------------------------------------------------

TEST(Secs, SecondsMinutesHours) {
  // The neighbours test the edges: 89 and 90 for the unit, 149 and 150 for the rounding, 5399 and
  // 5400 for the step to hours.
  const struct {
    int64_t in;
    const char* want;
  } cases[] = {{0, "0 s"},        {89, "89 s"},       {90, "2 min"},      {149, "2 min"},
               {150, "3 min"},    {5399, "90 min"},   {5400, "1.5 h"},    {7200, "2.0 h"}};
  for (const auto& c : cases) EXPECT_EQ(secs(c.in), c.want) << c.in;
}

TEST(WritebackText, BacklogCatchUpAndState) {
  const int64_t gib = int64_t{1} << 30;
  // A catch-up of 130.7 s shows as 2 min, since (130 + 30) / 60 cuts to 2, while 0 or the string
  // "12" leaves that part out. An absent oldest write reads as 0 s.
  const struct {
    json wb;
    const char* want;
  } cases[] = {
      {json::object(), "synced, nothing waiting"},
      {{{"backlog_blocks", 0}, {"backlog_bytes", gib}}, "synced, nothing waiting"},
      {{{"backlog_blocks", 3}, {"backlog_bytes", 2 * gib}, {"oldest_unuploaded_seconds", 45}, {"catch_up_seconds", 0}},
       "2 GiB — oldest write 45 s old"},
      {{{"backlog_blocks", 3}, {"backlog_bytes", 2 * gib}, {"oldest_unuploaded_seconds", 600},
        {"catch_up_seconds", 130.7}, {"state", "uploading"}},
       "2 GiB — oldest write 10 min old, about 2 min to catch up (uploading)"},
      {{{"backlog_blocks", 1}, {"backlog_bytes", gib}, {"catch_up_seconds", "12"}, {"state", "quiet"},
        {"quiet_seconds", 30}},
       "1 GiB — oldest write 0 s old (starts 30 s after writes pause)"},
      {{{"backlog_blocks", 1}, {"backlog_bytes", gib}, {"state", "busy"}},
       "1 GiB — oldest write 0 s old (held while the volume is written)"},
      {{{"backlog_blocks", 1}, {"backlog_bytes", gib}, {"state", "paused"}}, "1 GiB — oldest write 0 s old"},
      {"not an object", "synced, nothing waiting"},
  };
  for (const auto& c : cases) EXPECT_EQ(writebackText(c.wb), c.want) << c.wb.dump();
}

TEST(WritebackText, NamesTheLastConsistentPoint) {
  const Instant t = parseTime("2026-05-01T12:00:00Z").value().at;
  // ago depends on the current time and runs twice, inside writebackText and for the expected
  // text, so the clock is held still between them.
  setNowForTesting([t] { return t; });
  EXPECT_EQ(writebackText({{"backlog_blocks", 0}, {"last_consistent_at", "2026-05-01T11:55:00Z"}}),
            "synced, nothing waiting — last consistent point " + ago("2026-05-01T11:55:00Z"));
  // Taken back so that the fixed time does not outlast this test.
  setNowForTesting({});
}

TEST(CompressionPair, AlgorithmAndLevelUnlessOff) {
  EXPECT_EQ(compressionPair({{"compression", "zstd"}, {"level", 3}}), "zstd 3");
  // The level is joined as text, so 9.0 must read as 9.
  EXPECT_EQ(compressionPair({{"compression", "deflate"}, {"level", 9.0}}), "deflate 9");
  EXPECT_EQ(compressionPair({{"compression", "off"}, {"level", 3}}), "off");
}

TEST(TimingText, SavedSecondsAndWhatTheApplianceStillUses) {
  const json saved = {{"quiet_seconds", 20}, {"idle_seconds", 60}, {"max_age_seconds", 3600}};
  const std::string base =
      "Uploads wait 20 s after a block's last write and 60 s without any write, never longer than 60 min.";
  // A change in one figure must bring the whole second sentence; in the last row only idle_seconds
  // differs. 3600 s stays 60 min because hours begin at 5400, and 7200 reads 2.0 h.
  const struct {
    json inUse;
    std::string want;
  } cases[] = {
      {nullptr, base},
      {json::object(), base},
      {{{"quiet_seconds", 20}, {"idle_seconds", 60}, {"max_age_seconds", 3600}}, base},
      // The same numbers in another JSON form are the same setting.
      {{{"quiet_seconds", 20.0}, {"idle_seconds", 60}, {"max_age_seconds", 3600.0}}, base},
      {{{"quiet_seconds", 10}, {"idle_seconds", 60}, {"max_age_seconds", 7200}},
       base + " The appliance still uses 10 s / 60 s / 2.0 h until it restarts."},
      {{{"quiet_seconds", 20}, {"idle_seconds", 30}, {"max_age_seconds", 3600}},
       base + " The appliance still uses 20 s / 30 s / 60 min until it restarts."},
  };
  for (const auto& c : cases) {
    // A copy for each row keeps one in_use from reaching the next. A null row leaves the key out,
    // which is a different case from the empty object.
    json a = saved;
    if (!c.inUse.is_null()) a["in_use"] = c.inUse;
    EXPECT_EQ(timingText(a), c.want) << c.inUse;
  }
}

TEST(RoundedMinutes, HalfAMinuteRoundsUpAndTheEdgesNeverWrap) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max(), kMin = std::numeric_limits<int64_t>::min();
  // kMax is 60 times 153722867280912930 plus 7, so kMax - 38 plus 30 falls one short of that
  // minute and gives the one below, while kMax - 30 reaches it. At the bottom the sum moves away
  // from the limit and the division cuts toward zero.
  const struct {
    // Held as JSON because 1e19 and -1e19 lie outside int64_t and must come out of num near its
    // edges.
    json in;
    int64_t want;
  } cases[] = {{0, 0},
               {29, 0},
               {30, 1},
               {89, 1},
               {90, 2},
               {kMax, 153722867280912930},
               {kMax - 30, 153722867280912930},
               {kMax - 38, 153722867280912929},
               {1e19, 153722867280912930},
               {kMin, -153722867280912929},
               {-1e19, -153722867280912929}};
  for (const auto& c : cases) EXPECT_EQ(roundedMinutes(agent::num(c.in)), c.want) << c.in.dump();
}

}  // namespace
}  // namespace gui
