/*
 * Runs tables of input records through the text functions and compares the whole results, so a
 * change of wording, separator or rounding shows up as a failing row. Two pieces of process-wide
 * state shape much of the output: the TZ variable, which LocalTime sets and clears, and the clock
 * override of setNowForTesting, which TimeTravelTexts adds on top. A test that replaces either
 * must put it back, or later tests in the same process inherit it. Most failure messages print the
 * input, which is how the failing row is found.
 */
#include "gui/core/volumetexts.h"

#include <gtest/gtest.h>

#include <limits>

#include <cstdlib>
#include <ctime>

#include "gui/core/usage.h"
#include "lumvane/build_config.h"

namespace gui {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The 64-bit type matters in the products below: 8 * kGiB is 8589934592, more than a 32-bit int
// holds.
constexpr int64_t kGiB = int64_t{1} << 30;
constexpr int64_t kMiB = int64_t{1} << 20;

// A text that does not parse is recorded as a failure and the epoch is returned, so the test goes
// on. ASSERT_TRUE cannot be used here because it returns without a value, and this function has to
// return one.
Instant at(const char* text) {
  auto t = parseTime(text);
  EXPECT_TRUE(t.has_value()) << text;
  return t ? t->at : Instant{};
}

// Times read and shown in a zone of the test's choosing (POSIX rules, so no
// zone files are needed).
class LocalTime : public ::testing::Test {
 protected:
  // TZ is removed rather than set back to an earlier value, so what runs next gets the system's
  // default zone. The tzset call is needed for the C library to take the change in.
  void TearDown() override {
    unsetenv("TZ");
    tzset();
  }
  // POSIX counts the offset westwards, so "XST-2" means two hours east of UTC: 10:00 UTC is 12:00
  // local. tzset must follow setenv, since functions such as localtime_r are not required to
  // reread TZ themselves.
  static void zone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
};

// ---- History ---------------------------------------------------------------

TEST(IsRecovery, OnlyAnIsRecoveryBlockerInTheList) {
  // nlohmann::json makes a brace list an object when each element is a pair starting with a
  // string, and an array otherwise. That is why {{"code", "is_recovery"}} is an object here while
  // the list of two blockers is an array. The rows with a wrong shape, no key or null must answer
  // false without throwing.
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

// A part that is missing or an empty string takes its separator with it. The day must be taken
// after the change to local time: 22:00 UTC on 10 October is 00:00 on 11 October in this zone.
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
  // The fraction is cut, not rounded: .999 stays in second 30.
  EXPECT_EQ(utcStamp(at("2026-10-11T09:30:00.999Z")), "2026-10-11T09:30:00Z");
  EXPECT_EQ(utcStamp(at("2026-10-11T11:30:05+02:00")), "2026-10-11T09:30:05Z");
  // Half a second before the epoch must go down to second -1. Cutting towards zero would give
  // second 0 and print 1970-01-01T00:00:00Z.
  EXPECT_EQ(utcStamp(at("1969-12-31T23:59:59.5Z")), "1969-12-31T23:59:59Z");
}

TEST_F(LocalTime, EntryTextAndParseEntryRoundTripInLocalTime) {
  // One hour east of UTC, with summer time from the last Sunday of March to the last Sunday of
  // October at 03:00. In 2026 it starts on 29 March at 01:00 UTC, when the local clock goes from
  // 02:00 straight to 03:00.
  zone("CET-1CEST,M3.5.0,M10.5.0/3");
  // Each row is checked in both directions, so it needs a whole second, because the entry form has
  // no fraction. It must also stay out of the hour that repeats in October, where one entry text
  // stands for two instants.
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
    // ASSERT, not EXPECT, because the next check dereferences back, which is undefined on an empty
    // optional.
    ASSERT_TRUE(back.has_value()) << c.entry;
    EXPECT_EQ(*back, at(c.utc)) << c.entry;
  }
  EXPECT_EQ(entryText(at("2026-07-01T10:00:00.9Z")), "2026-07-01 12:00:00") << "the fraction is cut";
}

TEST_F(LocalTime, ParseEntryTakesTheEntryFormOnly) {
  zone("XST-2");
  // Each text breaks the form in its own way: a T between date and time, no seconds, a trailing Z,
  // a leading space, month 13, hour 25, letters, nothing at all. The ones with the T, the space
  // and the letters are 19 characters long like a good entry, so a check of the length alone would
  // let them through.
  for (const char* bad : {"2026-07-01T12:00:00", "2026-07-01 12:00", "2026-07-01 12:00:00Z", " 2026-07-01 12:00:0",
                          "2026-13-01 12:00:00", "2026-07-01 25:00:00", "abcdefghij klmnopqr", ""}) {
    EXPECT_FALSE(parseEntry(bad).has_value()) << bad;
  }
  // The counterpart to the refusals: a good entry is accepted, and 12:00 is read as local time,
  // which is 10:00 UTC here.
  EXPECT_EQ(parseEntry("2026-07-01 12:00:00"), std::optional<Instant>(at("2026-07-01T10:00:00Z")));
}

TEST_F(LocalTime, LocalDayKindAndKeptTexts) {
  zone("XST-2");
  EXPECT_EQ(localDay("2026-03-05T23:30:00Z"), "6 Mar 2026");  // already the next day here
  // 10:00 at five hours west is 15:00 UTC and 17:00 here, so the offset written in the text is
  // honoured before the local day is taken.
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
  // Only the kinds "user" and "system" get a kept text. Without a date "user" says "kept for good"
  // and "system" says nothing, and the policy's own points and unknown kinds stay empty even with
  // a date. An unknown kind is shown as it came, and an empty label leaves no separator behind.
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

// Now frozen at 12:00:00.750 UTC on 11 October 2026, two hours east of UTC.
class TimeTravelTexts : public LocalTime {
 protected:
  void SetUp() override {
    zone("XST-2");
    // With the clock fixed, texts that depend on the present come out the same on each run: "1 h
    // ago", or a date whose year is left out because it is the current one.
    setNowForTesting([] { return at("2026-10-11T12:00:00.750Z"); });
  }
  // This override replaces the one in LocalTime, so it has to call it; otherwise the zone set in
  // SetUp would stay in the environment for later tests.
  void TearDown() override {
    setNowForTesting({});
    LocalTime::TearDown();
  }
  // The time is 10:00:00 local on Sunday 11 October. The defaults give an ordinary kept point;
  // passing kept as false makes it a protected one, whose removal date comes from until.
  static RestorePoint point(const char* kind, const char* label, bool kept = true, const char* until = "") {
    RestorePoint p;
    p.ts = at("2026-10-11T08:00:00Z");
    p.kind = kind;
    p.label = label;
    p.kept = kept;
    p.protectedUntil = until;
    return p;
  }
};

TEST_F(TimeTravelTexts, WhatARestorePointRowSays) {
  // The rows fix the order of choice: a point that is not kept tells its protection first, then a
  // pinned point tells its kind, and only then does the label show. Pinning depends on the kind
  // alone, so the protected "user" point still counts as pinned. With the clock in 2026, 20
  // October is shown without its year and 2 January 2027 with it, and a missing date leaves just
  // "will be removed".
  const struct {
    RestorePoint p;
    bool pinned;
    const char* detail;
  } cases[] = {
      {point("policy", ""), false, ""},
      {point("policy", "hourly"), false, "hourly"},
      {point("", "loose"), false, "loose"},
      {point("user", "before-upgrade"), true, "Marked by you \u00b7 before-upgrade"},
      {point("system", ""), true, "Daily checkpoint"},
      {point("replica", ""), true, "replica"},
      // Protection is told whatever the kind: it is why the point is there.
      {point("policy", "hourly", false, "2026-10-20T00:00:00Z"), false, "protected, will be removed Oct 20"},
      {point("user", "x", false, "2027-01-02T00:00:00Z"), true, "protected, will be removed Jan 2, 2027"},
      {point("policy", "", false, ""), false, "protected, will be removed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isPinned(c.p), c.pinned) << c.p.kind;
    EXPECT_EQ(pointDetail(c.p), c.detail) << c.p.kind << "/" << c.p.label;
  }
}

TEST(RangeHeading, TheRangesLabelInLowerCase) {
  // The last two rows expect the first entry of kPointRanges, so putting another range first in
  // that table changes what an unknown value shows.
  const struct {
    const char* range;
    const char* want;
  } cases[] = {
      {"24h", "Restore points \u00b7 last 24 hours"}, {"7d", "Restore points \u00b7 last 7 days"},
      {"30d", "Restore points \u00b7 last 30 days"},  {"all", "Restore points \u00b7 all history"},
      {"1y", "Restore points \u00b7 last 24 hours"},  {"", "Restore points \u00b7 last 24 hours"},
  };
  for (const auto& c : cases) EXPECT_EQ(rangeHeading(c.range), c.want) << c.range;
}

TEST_F(TimeTravelTexts, ViewRecoveryAndDeletedLines) {
  // 08:00 UTC as seen two hours east; the recovery rows with a readable time share this start.
  const std::string from = "from Sun 11 Oct 2026, 10:00:00 \u00b7 ";
  // A hydration_pct of null counts as absent, but 0 is a real figure: it is shown, and it blocks
  // promotion even when the state is "ready". 99.6 is cut to 99, so an unfinished copy does not
  // read as 100%. The state is compared with its case, which is why "Ready" cannot be promoted.
  const struct {
    json rec;
    std::string line;
    bool promote;
  } recoveries[] = {
      {{{"rewind_to", "2026-10-11T08:00:00Z"}, {"state", "ready"}}, from + "ready", true},
      {{{"rewind_to", "2026-10-11T08:00:00Z"}, {"state", "ready"}, {"hydration_pct", nullptr}}, from + "ready", true},
      {{{"rewind_to", "2026-10-11T08:00:00Z"}, {"state", "ready"}, {"hydration_pct", 42}},
       from + "ready \u00b7 42% copied", false},
      {{{"rewind_to", "2026-10-11T08:00:00Z"}, {"state", "ready"}, {"hydration_pct", 0}},
       from + "ready \u00b7 0% copied", false},
      {{{"rewind_to", "2026-10-11T08:00:00Z"}, {"state", "copying"}, {"hydration_pct", 99.6}},
       from + "copying \u00b7 99% copied", false},
      {{{"rewind_to", "2026-10-11T08:00:00Z"}, {"state", "Ready"}}, from + "Ready", false},
      {{{"rewind_to", "soon"}}, "from soon \u00b7 ", false},
  };
  for (const auto& c : recoveries) {
    EXPECT_EQ(recoveryLine(c.rec), c.line) << c.rec;
    EXPECT_EQ(canPromote(c.rec), c.promote) << c.rec;
  }

  // Only the JSON value true counts as open, so the string "yes" reads as closed. The last time
  // would fall in the year 10000 two hours east of UTC, and its text is shown as it came.
  const struct {
    json view;
    const char* line;
  } views[] = {
      {{{"point_in_time", "2026-10-11T08:00:00Z"}, {"open", true}}, "as of Sun 11 Oct 2026, 10:00:00"},
      {{{"point_in_time", "2026-10-11T08:00:00Z"}, {"open", false}}, "as of Sun 11 Oct 2026, 10:00:00 \u00b7 closed"},
      {{{"point_in_time", "2026-10-11T08:00:00Z"}, {"open", "yes"}}, "as of Sun 11 Oct 2026, 10:00:00 \u00b7 closed"},
      {{{"point_in_time", "9999-12-31T23:59:59Z"}, {"open", true}}, "as of 9999-12-31T23:59:59Z"},
  };
  for (const auto& c : views) EXPECT_EQ(viewLine(c.view), c.line) << c.view;

  // Without a label the line starts at "deleted", with no separator before it. 23:00 UTC on 24
  // December is already the 25th here. A hold that is no time goes in unchanged, which is where
  // the doubled "until" comes from.
  const struct {
    json deleted;
    const char* line;
  } deleted[] = {
      {{{"label", "old"}, {"held_until", "2026-12-24T12:00:00Z"}}, "old \u00b7 deleted, held until 24 Dec 2026"},
      {{{"held_until", "2026-12-24T23:00:00Z"}}, "deleted, held until 25 Dec 2026"},
      {{{"label", "old"}, {"held_until", "until the lock ends"}}, "old \u00b7 deleted, held until until the lock ends"},
  };
  for (const auto& c : deleted) EXPECT_EQ(deletedLine(c.deleted), c.line) << c.deleted;
}

// The names come from the second in UTC, whatever the local zone, without
// its fraction.
TEST_F(TimeTravelTexts, DefaultNamesAndTheAgoLine) {
  // 23:30:15 UTC is 01:30:15 on 12 October in this zone, so a name built from local time would
  // carry the wrong day.
  EXPECT_EQ(defaultViewName(at("2026-10-11T23:30:15.900Z")), "tt-20261011-233015");
  EXPECT_EQ(defaultCopyName("data", at("2026-10-11T09:30:59.999Z")), "data-1011-0930");
  // The input is written two hours east on the 12th; in UTC it is 23:30 on the 11th, and that is
  // what the name holds.
  EXPECT_EQ(defaultCopyName("data", at("2026-10-12T01:30:00+02:00")), "data-1011-2330");
  EXPECT_EQ(agoLine("docs", at("2026-10-11T11:00:00Z")), "docs as it was 1 h ago \u00b7 1-second precision");
}

TEST_F(TimeTravelTexts, WhatWasMadeFromASecondAndTheDeleteDialog) {
  // Fractions are cut on both sides of the comparison, so 08:00:00.900 matches 08:00:00 while
  // 08:00:01 does not. An element that is not an object and a time that cannot be read are passed
  // over without stopping the search.
  const json recoveries = json::array({{{"name", "r-other"}, {"rewind_to", "2026-10-11T08:00:01Z"}},
                                       {{"name", "r-same"}, {"rewind_to", "2026-10-11T08:00:00.900Z"}},
                                       "not a record",
                                       {{"name", "r-bad"}, {"rewind_to", "yesterday"}}});
  // v-open gives its time with an offset and a fraction; 10:00:00.3 at +02:00 is 08:00:00.3 UTC,
  // the second asked for. v-closed has exactly that time and is still left out, because it is
  // closed.
  const json views = json::array({{{"name", "v-closed"}, {"open", false}, {"point_in_time", "2026-10-11T08:00:00Z"}},
                                  {{"name", "v-open"}, {"open", true}, {"point_in_time", "2026-10-11T10:00:00.3+02:00"}},
                                  {{"name", "v-later"}, {"open", true}, {"point_in_time", "2026-10-11T09:00:00Z"}}});
  const Instant t = at("2026-10-11T08:00:00Z");
  EXPECT_EQ(madeFrom(recoveries, views, t), (std::vector<std::string>{"r-same", "v-open"}));
  // An object or null in place of a list counts as an empty list.
  EXPECT_TRUE(madeFrom(json::object(), nullptr, t).empty());

  // With a label the snapshot is called by it; without one the sentence changes to "the snapshot".
  // The time is local, 10:00:00 for a point taken at 08:00 UTC.
  EXPECT_EQ(deleteSnapshotHeading("docs", point("user", "before-upgrade")),
            "Delete snapshot before-upgrade of docs from Sun, Oct 11 \u00b7 10:00:00?");
  EXPECT_EQ(deleteSnapshotHeading("docs", point("user", "")), "Delete the snapshot of docs from Sun, Oct 11 \u00b7 10:00:00?");
  const std::string body = "It cannot be opened or restored from afterwards. Its data goes when its lock ends.";
  // An empty list adds no sentence, so the text ends after the one about the lock. Several names
  // are joined by a comma and a space.
  EXPECT_EQ(deleteSnapshotBody({}), body);
  EXPECT_EQ(deleteSnapshotBody({"r-same"}), body + " r-same, made from it, keeps what it needs.");
  EXPECT_EQ(deleteSnapshotBody({"r-same", "v-open"}), body + " r-same, v-open, made from it, keeps what it needs.");
}

// ---- Volumes ---------------------------------------------------------------

TEST(VolumesText, ProtoLabelByContainment) {
  // The match is on part of the text and keeps its case: "block-iscsi" and "nfs4" are recognised,
  // while "ISCSI" is not and falls to SMB like the empty string.
  const struct {
    const char* type;
    const char* want;
  } cases[] = {{"iscsi", "iSCSI"}, {"block-iscsi", "iSCSI"}, {"nfs", "NFS"}, {"nfs4", "NFS"},
               {"smb", "SMB"},     {"", "SMB"},             {"ISCSI", "SMB"}};
  for (const auto& c : cases) EXPECT_EQ(protoLabel(c.type), c.want) << c.type;
}

TEST(VolumesText, MountOfMatchesNamesExactlyAndTakesTheFirst) {
  State st;
  // Two names differ only in case, and the last two records share one name. The lookups below
  // therefore fail if names are folded, matched by prefix, or if a later duplicate replaces the
  // first.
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
  // The index holds its own strings, so it has to be built after the last mount is added; a mount
  // added later would be missing from it.
  const MountPoints index = mountPoints(st);
  // The two forms of whereIs are compared with each other, not with fixed texts, so they must
  // agree even on an empty mount point and on a name that is a number, given both as "12" and as
  // 12.
  for (const json& name : {json("docs"), json("Docs"), json("DOCS"), json("doc"), json("media"), json("empty"),
                           json("12"), json(12)}) {
    EXPECT_EQ(whereIs(index, {{"name", name}}), whereIs(st, {{"name", name}})) << name;
  }
}

TEST(UsageText, FromTheStatusUsageOnlyWhenPositive) {
  // The id ties the volume to its status: usageText has to find statuses[7], and the last check
  // has only statuses[8], which must not be used.
  const json vol = {{"id", 7}};
  // The source changes the wording only when there is a figure to show: 0 from "blocks" still
  // gives an empty text. A negative count and a text in place of a number do the same.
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

// A row is one item for a screen reader: its name says what every cell
// shows, the volume first, and leaves out the usage cell a row does not have.
TEST(VolumeRow, CellsAndTheNameThatSaysThemAll) {
  State st;
  st.mounts = json::array({{{"name", "docs"}, {"mountpoint", "/mnt/zorva/docs"}}});
  st.statuses[1] = {{"appliance", {{"online", true}, {"pending_bytes", 0}}},
                    {"usage", {{"used_bytes", 3 * kGiB}, {"source", "blocks"}}}};
  // This status has a resize as well, which takes over the last cell. The index is shown as given:
  // 2 of 3 becomes "step 2 of 3".
  st.statuses[2] = {{"appliance", {{"online", true}}}, {"resize", {{"total", 3}, {"index", 2}}}};
  const MountPoints mounts = mountPoints(st);
  // Only mounts and statuses are filled in, so an online appliance reads as running on another
  // computer. The third volume has no status and no presentation type, and shows the defaults:
  // SMB, an appliance that is not running, and an ellipsis. Where the usage is empty, the spoken
  // name goes straight from the place to the appliance, with no doubled comma.
  const struct {
    json vol;
    VolumeRowCells want;
    const char* name;
  } cases[] = {
      {{{"id", 1}, {"name", "docs"}, {"presentation_type", "nfs"}},
       {"NFS", "docs", "/mnt/zorva/docs", "\u2248 3 GiB written", {"Appliance running on another computer", "muted"},
        {"Synced", "state-ok"}},
       "docs, NFS, /mnt/zorva/docs, \u2248 3 GiB written, Appliance running on another computer, Synced"},
      {{{"id", 2}, {"name", "disk"}, {"presentation_type", "iscsi"}},
       {"iSCSI", "disk", "not mounted on this computer", "", {"Appliance running on another computer", "muted"},
        {"Resizing \u00b7 step 2 of 3", "state-warn"}},
       "disk, iSCSI, not mounted on this computer, Appliance running on another computer, Resizing \u00b7 step 2 of 3"},
      {{{"id", 3}, {"name", "fresh"}},
       {"SMB", "fresh", "not mounted on this computer", "", {"Appliance not running", "muted"}, {"\u2026", "muted"}},
       "fresh, SMB, not mounted on this computer, Appliance not running, \u2026"},
  };
  // The cells are compared one at a time because VolumeRowCells declares no equality, and this way
  // a failure points to the cell that differs.
  for (const auto& c : cases) {
    const VolumeRowCells got = volumeRowCells(st, c.vol, mounts);
    EXPECT_EQ(got.proto, c.want.proto) << c.vol;
    EXPECT_EQ(got.name, c.want.name) << c.vol;
    EXPECT_EQ(got.where, c.want.where) << c.vol;
    EXPECT_EQ(got.usage, c.want.usage) << c.vol;
    EXPECT_EQ(got.appliance.text, c.want.appliance.text) << c.vol;
    EXPECT_EQ(got.appliance.cls, c.want.appliance.cls) << c.vol;
    EXPECT_EQ(got.last.text, c.want.last.text) << c.vol;
    EXPECT_EQ(got.last.cls, c.want.last.cls) << c.vol;
    EXPECT_EQ(volumeRowName(got), c.name) << c.vol;
  }
}

TEST(CacheText, LimitAloneOrUsedOfLimit) {
  // Below 1 GiB the used part is told in whole units of 2^20 bytes, cut down, so one byte less
  // than 1 GiB is "1023 MB" and not "1024 MB". From 1 GiB on it is told in GiB. A missing
  // cache_used_bytes gives "up to", but one that is present and null counts as 0.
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
  // 53687090 bytes is just under 0.05 GiB, the point where one decimal would turn to 0.1.
  EXPECT_EQ(gib1(kGiB / 20 - 1), "0.0 GiB");
  EXPECT_EQ(gib1(nullptr), "0.0 GiB");
  // The unit stays GiB however large the count, with no step up to a larger one.
  EXPECT_EQ(gib1(1024 * kGiB), "1024.0 GiB");
}

TEST(VolumesText, SectionSummaryAndConnectionLines) {
  // One port is a string and the other a number on purpose: both forms must print the same way in
  // the connection lines.
  const auto vol = [](const char* type) {
    return json{{"name", "docs"},
                {"presentation_type", type},
                {"size_bytes", 10 * kGiB},
                {"appliance", {{"smb_port", "4450"}, {"nfs_port", 2049}}}};
  };
  using Lines = std::vector<std::pair<std::string, std::string>>;
  // The volume is the same in each row; only its type and the mount point change. An empty mount
  // point turns the last line into a dash with a hint, which for shares names the place the mount
  // would get.
  const struct {
    json vol;
    const char* mount;
    const char* summary;
    Lines lines;
  } cases[] = {
      {vol("smb"), "", "SMB \u00b7 not mounted \u00b7 10 GiB",
       {{"Share", "//127.0.0.1/docs \u00b7 port 4450 \u00b7 SMB 3.1.1"},
        {"Mounted at", "\u2014 (Mount puts it under /mnt/zorva/docs)"}}},
      {vol("smb"), "/mnt/zorva/docs", "SMB \u00b7 mounted \u00b7 10 GiB",
       {{"Share", "//127.0.0.1/docs \u00b7 port 4450 \u00b7 SMB 3.1.1"}, {"Mounted at", "/mnt/zorva/docs"}}},
      {vol("nfs"), "/mnt/zorva/docs", "NFS \u00b7 mounted \u00b7 10 GiB",
       {{"Export", "127.0.0.1:/docs \u00b7 port 2049 \u00b7 NFSv4.1"}, {"Mounted at", "/mnt/zorva/docs"}}},
      {vol("iscsi"), "", "iSCSI \u00b7 not mounted \u00b7 10 GiB",
       {{"Authentication", "CHAP (target, portal and secret below)"},
        {"Device", "\u2014 (Connect logs the initiator in; the disk appears as /dev/sdX)"}}},
      {vol("iscsi"), "/dev/sdc", "iSCSI \u00b7 connected \u00b7 10 GiB",
       {{"Authentication", "CHAP (target, portal and secret below)"}, {"Device", "/dev/sdc"}}},
      // Only "iscsi" itself is a block device here; the label goes by containment.
      {vol("block-iscsi"), "/dev/sdc", "iSCSI \u00b7 mounted \u00b7 10 GiB",
       {{"Share", "//127.0.0.1/docs \u00b7 port 4450 \u00b7 SMB 3.1.1"}, {"Mounted at", "/dev/sdc"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sectionSummary(c.vol, c.mount), c.summary) << c.vol;
    Lines got;
    for (const Figure& f : connectionLines(c.vol, c.mount)) {
      got.emplace_back(f.key, f.value);
      // Connection lines hold addresses, paths and device names, so each of them must be marked
      // monospace.
      EXPECT_TRUE(f.mono) << f.key;
    }
    EXPECT_EQ(got, c.lines) << c.vol;
  }
}

TEST(VolumesText, FiguresOfTheStatusInTheirThreePlaces) {
  using Keys = std::vector<std::string>;
  // Comparing the keys as one list checks which lines there are and their order at the same time.
  auto keys = [](const std::vector<Figure>& fs) {
    Keys out;
    for (const Figure& f : fs) out.push_back(f.key);
    return out;
  };
  const json vol = {{"id", 7}};
  State none;
  const FigureGroups bare = figuresOf(none, vol);
  // ASSERT stops the test before bare.status[0] is read from an empty vector.
  ASSERT_EQ(bare.status.size(), 1u);
  EXPECT_EQ(bare.status[0].key, "Waiting to upload");
  EXPECT_EQ(bare.status[0].value, "\u2026");
  EXPECT_TRUE(bare.composition.empty());
  EXPECT_TRUE(bare.ratio.empty());

  State st;
  st.statuses[7] = {
      {"appliance", {{"pending_bytes", 3 * kGiB}, {"cache_bytes", 8 * kGiB}}},
      {"offsite", {{"percent", "97"}}},
      {"composition", {{"data_bytes", 2 * kGiB}, {"history_bytes", kGiB / 2}}},
      {"upload_compression",
       {{"ratio", 2}, {"logical_bytes", 4 * kGiB}, {"stored_bytes", 2 * kGiB}, {"saved_pct", 50}}},
  };
  const FigureGroups g = figuresOf(st, vol);
  EXPECT_EQ(keys(g.status), (Keys{"Waiting to upload", "Offsite copy", "Local cache"}));
  EXPECT_EQ(g.status[0].value, "3 GiB");
  EXPECT_EQ(g.status[1].value, "97% of what was written");
  EXPECT_EQ(g.status[2].value, "up to 8 GiB");
  // Without occupied bytes there is no Loomhold line.
  EXPECT_EQ(keys(g.composition), (Keys{"Stored now", "Kept as history"}));
  EXPECT_EQ(g.composition[1].value, "0.5 GiB");
  EXPECT_EQ(keys(g.ratio), (Keys{"Compression saved", "History dedup"}));
  // The two byte counts differ in precision, "4.0 GiB" against "2.00 GiB". The ratio and the
  // percentage go through ratioText here as well, so this test follows that function's number
  // format instead of fixing it.
  EXPECT_EQ(g.ratio[0].value, ratioText(2) + "\u00d7 \u2014 4.0 GiB of current blocks stored in 2.00 GiB (" +
                                   ratioText(50) + "% saved)");
  EXPECT_FALSE(g.ratio[0].mono);
  // The status has no dedup figures, and the line is still there, saying so, rather than left out.
  EXPECT_TRUE(g.ratio[1].value.starts_with("nothing archived yet"));

  // A writeback record tells the backlog in place of the pending bytes.
  st.statuses[7] = {{"sync", {{"writeback", {{"backlog_blocks", 0}}}}}};
  // The status was replaced as a whole, so no pending_bytes are left to fall back on, and zero
  // backlog blocks must read as synced. Using at(0) makes an empty list throw instead of reading
  // past its end.
  EXPECT_EQ(figuresOf(st, vol).status.at(0).value, "synced, nothing waiting");
}

TEST_F(TimeTravelTexts, PointsSummaryNamesTheOldestLocalDay) {
  RestorePoint oldest;
  // 23:00 UTC on 4 March is 01:00 on the 5th here, which is the day the summary must name.
  oldest.ts = at("2026-03-04T23:00:00Z");
  RestorePoint newest;
  newest.ts = at("2026-03-06T09:00:00Z");
  // Without points there is no oldest day, and its part is left out along with the separator.
  EXPECT_EQ(pointsSummary({}), "0 kept by the policy");
  EXPECT_EQ(pointsSummary({oldest, newest}), "2 kept by the policy \u00b7 oldest Mar 5");
}

TEST(VolumesText, KeyPlaceAndOrphanLine) {
  // The two leading spaces are part of the text, since it is appended straight to the path or to
  // the closing bracket.
  const std::string advice =
      "  \u00b7 back it up somewhere that is not this computer; without it nobody can read this volume, Lumvane "
      "included.";
  // The key's owner is mentioned only when it differs from the volume, as in the second check.
  EXPECT_EQ(keyPlace("~/.lumvane/zorva-docs.key", "docs", "docs"), "~/.lumvane/zorva-docs.key" + advice);
  EXPECT_EQ(keyPlace("/keys/zorva-base.key", "base", "copy"),
            "/keys/zorva-base.key (the key of base, which this copy was made from)" + advice);

  const struct {
    json orphan;
    const char* want;
  } cases[] = {
      {{{"status", "Up 2 hours"}, {"ports", "4451, 2050"}}, "Up 2 hours \u00b7 4451, 2050"},
      {{{"status", "Exited (0)"}, {"ports", ""}}, "Exited (0)"},
      {{{"status", "Exited (0)"}}, "Exited (0)"},
      {{{"ports", "4451"}}, " \u00b7 4451"},
  };
  for (const auto& c : cases) EXPECT_EQ(orphanLine(c.orphan), c.want) << c.orphan;
}

// ---- Volume settings -------------------------------------------------------

TEST(Secs, SecondsMinutesHours) {
  // The rows sit on both sides of each change of unit. 89 stays in seconds and 90 becomes 1.5
  // minutes, rounded up to 2; 149 is 2.48 minutes and gives 2, while 150 is 2.5 and gives 3. 5399
  // is still "90 min", and 5400 starts the hours, with one decimal.
  const struct {
    int64_t in;
    const char* want;
  } cases[] = {{0, "0 s"},        {89, "89 s"},       {90, "2 min"},      {149, "2 min"},
               {150, "3 min"},    {5399, "90 min"},   {5400, "1.5 h"},    {7200, "2.0 h"}};
  for (const auto& c : cases) EXPECT_EQ(secs(c.in), c.want) << c.in;
}

TEST(WritebackText, BacklogCatchUpAndState) {
  const int64_t gib = int64_t{1} << 30;
  // The block count decides whether something waits: with 0 blocks the text is "synced" even
  // though a GiB is given in bytes. A catch-up time of 0, or one sent as a string, is left out,
  // and 130.7 s becomes "about 2 min". A missing age counts as 0 s. A state without a wording of
  // its own, such as "paused", adds nothing.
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
  // ago is called twice, once inside writebackText and once in the expectation. With a running
  // clock the two calls could fall on different sides of a change in the text.
  setNowForTesting([t] { return t; });
  EXPECT_EQ(writebackText({{"backlog_blocks", 0}, {"last_consistent_at", "2026-05-01T11:55:00Z"}}),
            "synced, nothing waiting — last consistent point " + ago("2026-05-01T11:55:00Z"));
  // No fixture cleans up after this test, so it clears the clock override itself.
  setNowForTesting({});
}

TEST(CompressionPair, AlgorithmAndLevelUnlessOff) {
  EXPECT_EQ(compressionPair({{"compression", "zstd"}, {"level", 3}}), "zstd 3");
  // A level stored as 9.0 must print as 9.
  EXPECT_EQ(compressionPair({{"compression", "deflate"}, {"level", 9.0}}), "deflate 9");
  EXPECT_EQ(compressionPair({{"compression", "off"}, {"level", 3}}), "off");
}

TEST(TimingText, SavedSecondsAndWhatTheApplianceStillUses) {
  const json saved = {{"quiet_seconds", 20}, {"idle_seconds", 60}, {"max_age_seconds", 3600}};
  const std::string base =
      "Uploads wait 20 s after a block's last write and 60 s without any write, never longer than 60 min.";
  // A null in_use means that the record has no such key; see the loop. An absent and an empty
  // in_use both add no sentence. One differing number is enough to add it, and then the three
  // values are shown, each in the form secs gives: 7200 becomes "2.0 h".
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
    // Each row starts from a fresh copy, so the in_use of one row does not carry over to the next.
    json a = saved;
    if (!c.inUse.is_null()) a["in_use"] = c.inUse;
    EXPECT_EQ(timingText(a), c.want) << c.inUse;
  }
}

TEST(RoundedMinutes, HalfAMinuteRoundsUpAndTheEdgesNeverWrap) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max(), kMin = std::numeric_limits<int64_t>::min();
  // Adding 30 to kMax before dividing would overflow. kMax is 60 * 153722867280912930 + 7, and the
  // 7 seconds are dropped. kMax - 38 is 60 * 153722867280912929 + 29, one second short of rounding
  // up. 1e19 does not fit in int64_t, and its row expects the same minutes as kMax.
  const struct {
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
  // The value goes through agent::num first, so integers and floating-point numbers are tested as
  // they would be read from a record.
  for (const auto& c : cases) EXPECT_EQ(roundedMinutes(agent::num(c.in)), c.want) << c.in.dump();
}

}  // namespace
// The tests from here on stand outside the unnamed namespace but can still use json, kGiB and
// LocalTime, because its names are visible in the enclosing gui namespace.
TEST(CompressionNote, SavedAgainstInUse) {
  // The sentence about a restart needs restart_needed to be the JSON value true. Otherwise the
  // pair in use is named alone, and an in_use that is empty or absent gives no text. A pair that
  // is "off" needs no level.
  const struct {
    json a;
    const char* want;
  } cases[] = {
      {{{"compression", "zstd"}, {"level", 9}, {"restart_needed", true}, {"in_use", {{"compression", "off"}}}},
       "Saved zstd 9; the appliance still uses off until it restarts."},
      {{{"compression", "zstd"}, {"level", 9}, {"in_use", {{"compression", "deflate"}, {"level", 6}}}},
       "In use: deflate 6"},
      {{{"compression", "zstd"}, {"level", 9}, {"restart_needed", "yes"}, {"in_use", json::object()}}, ""},
      {{{"compression", "zstd"}, {"level", 9}}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(compressionNote(c.a), c.want) << c.a;
}

TEST(RetentionTexts, NotePendingAndEstimate) {
  EXPECT_EQ(retentionNote({{"note", "Applies to new checkpoints."}}), "Applies to new checkpoints.");
  EXPECT_EQ(retentionNote({{"note", "Applies to new checkpoints."}, {"pending", true}}),
            "Applies to new checkpoints. Not in force yet: the hub has not taken it.");
  // The pending sentence is added with its leading space whether or not a note comes before it.
  EXPECT_EQ(retentionNote({{"pending", true}}), " Not in force yet: the hub has not taken it.");
  // Only the JSON value true counts as pending; the number 1 does not.
  EXPECT_EQ(retentionNote({{"pending", 1}}), "");

  // A tenth of a GiB a day over 30 days comes to 3 GiB.
  EXPECT_EQ(retentionEstimate(static_cast<double>(kGiB) / 10, 30), "\u2248 3 GiB");
  EXPECT_EQ(retentionEstimate(0, 30), "\u2248 0 GiB");
  // A wild daily figure is held below the 64-bit range rather than wrapping.
  const std::string huge = retentionEstimate(1e300, 60);
  // The limit is half of the largest int64_t, about 4.6e18 bytes. Asking for that amount over one
  // day gives the text to expect, so its exact digits need not be written here.
  EXPECT_EQ(huge, retentionEstimate(static_cast<double>(std::numeric_limits<int64_t>::max() / 2), 1));
  // Comparisons with NaN are false, so a plain "greater than the limit" check would let it
  // through. It is expected to end at the limit too.
  EXPECT_EQ(retentionEstimate(std::numeric_limits<double>::quiet_NaN(), 30), huge);
}

TEST(ReclaimText, StateWhoTrimsLastReclaimAndWhatStillRuns) {
  const std::string fs = " The appliance trims its own filesystem.";
  const std::string disk = " The computer that mounted this disk trims it; the target advertises UNMAP in 4 MiB units.";
  // The kind decides who trims, and without one it is the appliance. The string "true" does not
  // switch reclaim on. The time of the last reclaim is shown as it came. The sentence about the
  // other setting appears only when in_use differs from the saved value, so the last row has none.
  const struct {
    json a;
    std::string want;
  } cases[] = {
      {{{"enabled", true}}, "On." + fs},
      {{{"enabled", "true"}}, "Off." + fs},
      {{{"enabled", false}, {"kind", "iscsi"}}, "Off." + disk},
      {{{"enabled", true}, {"last_reclaim", {{"bytes", 2 * kGiB}, {"at", "03:00"}}}},
       "On." + fs + " Last reclaim: 2 GiB at 03:00."},
      {{{"enabled", true}, {"in_use", {{"enabled", false}}}},
       "On." + fs + " The appliance still runs the other setting until its next start."},
      {{{"enabled", true}, {"in_use", {{"enabled", true}}}}, "On." + fs},
  };
  for (const auto& c : cases) EXPECT_EQ(reclaimText(c.a), c.want) << c.a;
  EXPECT_EQ(reclaimLimits({{"limits", {"Needs ext4.", "Not on a snapshot."}}}), "Needs ext4. Not on a snapshot.");
  // Limits that are not a list give an empty text, even when they are a readable string.
  EXPECT_EQ(reclaimLimits({{"limits", "Needs ext4."}}), "");
}

// ---- iSCSI ------------------------------------------------------------------

TEST(IscsiTexts, PortalAsShownAndCopied) {
  // portalAddress is the bare address and portalText the shown form. With portal_is_set true the
  // two are equal.
  const json set = {{"portal", "192.168.1.20"}, {"port", 3260}, {"portal_is_set", true}};
  EXPECT_EQ(portalAddress(set), "192.168.1.20:3260");
  EXPECT_EQ(portalText(set), "192.168.1.20:3260");
  // The port is a string here and a number above, and both must print alike. Without portal_is_set
  // only the shown form gets the remark.
  const json local = {{"portal", "127.0.0.1"}, {"port", "3260"}};
  EXPECT_EQ(portalAddress(local), "127.0.0.1:3260");
  EXPECT_EQ(portalText(local), "127.0.0.1:3260  (this computer only)");
}

TEST(IscsiTexts, CommandsMaskTheSecretFromTheLogWhereShown) {
  // The placeholder stands twice in one line, so replacing just the first would leave one behind
  // in both texts.
  const json lines = {"iscsiadm --login", "secret=<CHAP secret> and again <CHAP secret>"};
  const CommandText fromLog = commandText(lines, "s3cret", true);
  EXPECT_EQ(fromLog.shown, std::string("iscsiadm --login\nsecret=") + kSecretMask + " and again " + kSecretMask);
  EXPECT_EQ(fromLog.copied, "iscsiadm --login\nsecret=s3cret and again s3cret");
  // A secret the agent gave is in its lines already; the placeholder stays.
  const CommandText given = commandText(lines, "s3cret", false);
  EXPECT_EQ(given.shown, "iscsiadm --login\nsecret=<CHAP secret> and again <CHAP secret>");
  EXPECT_EQ(given.copied, given.shown);
  // Commands that are not a list give an empty text.
  EXPECT_EQ(commandText("iscsiadm", "s", true).shown, "");
  EXPECT_EQ(commandText(json::array({"", "b"}), "s", false).shown, "b") << "no line break before the first text";
}

TEST(HomeStore, NamesTheControlPlaneUnlessItIsTheHostedOne) {
  // The domain is read from the build configuration, so the rows hold for whatever domain the
  // build is given.
  const std::string domain = lumvane::build::hostedDomain;
  const std::string hosted = domain + " hosted storage";
  // The hosted domain matches itself and its subdomains, and the match has to begin at a dot:
  // "not" plus the domain merely ends in the same letters, and the domain followed by
  // ".example.org" merely starts with them. An address that is empty or no URL counts as hosted.
  const struct {
    std::string api;
    std::string want;
  } cases[] = {
      {"", hosted},
      {"not a url", hosted},
      {"https://" + domain, hosted},
      {"https://eu." + domain + ":8443/v1", hosted},
      {"https://cp.example.org:8443/v1", "Storage of the control plane cp.example.org"},
      {"https://not" + domain, "Storage of the control plane not" + domain},
      {"https://" + domain + ".example.org", "Storage of the control plane " + domain + ".example.org"},
  };
  for (const auto& c : cases) {
    State st;
    st.auth = {{"api", c.api}};
    EXPECT_EQ(homeStore(st), c.want) << c.api;
  }
}

TEST(UrlHost, TakesTheHostOfAnAbsoluteUrl) {
  // The user part before "@" and the port are cut off, but the colons inside the brackets of an
  // IPv6 address belong to the host. A scheme is required and must start with a letter, which is
  // why "1http" and a bare "://" give an empty host.
  const struct {
    const char* url;
    const char* host;
  } cases[] = {
      {"https://cp.example.org:8443/v1", "cp.example.org"},
      {"https://ann:pw@cp.example.org/x?y#z", "cp.example.org"},
      {"http://[fd00::1]:8080/", "fd00::1"},
      {"https://cp.example.org", "cp.example.org"},
      {"cp.example.org", ""},
      {"://cp.example.org", ""},
      {"1http://cp.example.org", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(urlHost(c.url), c.host) << c.url;
}

}  // namespace gui
