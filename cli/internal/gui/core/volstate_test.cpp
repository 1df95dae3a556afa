/*
 * Sets up small states by hand and checks the texts, classes and flags drawn from them. A Fixture
 * holds one volume and the state around it; its chained methods each add one fact, such as a local
 * container, a retired mark or a status record, so a table row reads as the situation it tests.
 * The tests pin the order in which cases win as well as the wording, and they run in UTC so that
 * local times come out the same on each computer.
 */
#include "gui/core/volstate.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "testutil/scopedenv.h"

namespace gui {
namespace {

using nlohmann::json;

// One volume (id 7, container "c7") and the state around it.
struct Fixture {
  State st;
  json vol = {{"id", 7}, {"name", "docs"}, {"appliance", {{"container", "c7"}}}};
  // Each setter returns the object itself by reference, so calls chain even on a temporary; a
  // table row then copies the result.
  Fixture& local(const std::string& status) {
    st.localApps["c7"] = status;
    return *this;
  }
  Fixture& retired() {
    st.retiredApps["c7"] = true;
    return *this;
  }
  Fixture& offline(const std::string& since) {
    st.offlineApps["c7"] = since;
    return *this;
  }
  // appliance becomes the record's appliance object, and rest carries its other keys, such as
  // offsite or resize. The record replaces any earlier one for id 7, so a second call does not
  // merge.
  Fixture& status(json appliance, json rest = json::object()) {
    rest["appliance"] = std::move(appliance);
    st.statuses[7] = std::move(rest);
    return *this;
  }
  Fixture& engineRunning() {
    st.vm = {{"status", "Running"}};
    return *this;
  }
};

class VolStateTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so tz_ is made before the test body runs
  // and lives until after it ends.
  testutil::ScopedTz tz_{"UTC"};
};

// After the first row, the rows follow the order of the checks in applianceState: retired,
// stopped, up, then elsewhere.
TEST_F(VolStateTest, ApplianceLineFollowsWhereTheApplianceRuns) {
  const json on = {{"online", true}, {"host_os", "macos"}};
  const struct {
    const char* name;
    Fixture f;
    const char* text;
    const char* cls;
    bool canStart;
  } cases[] = {
      {"no status, not here", Fixture{}, "Appliance not running", "muted", false},
      {"retired, not heard", Fixture{}.local("Up 2 hours").retired(),
       "Appliance moved to another computer · not heard from there yet", "state-warn", false},
      {"retired, up, online elsewhere", Fixture{}.local("Up 2 hours").retired().status(on),
       "Appliance moved to a Mac · idle here", "state-warn", false},
      {"retired, exited", Fixture{}.local("Exited (0)").retired().status(on),
       "Appliance moved to a Mac · stopped here", "state-warn", false},
      {"stopped here", Fixture{}.local("Exited (1)"), "Appliance stopped here", "state-warn", true},
      {"a lone U is not up", Fixture{}.local("U"), "Appliance stopped here", "state-warn", true},
      {"up, server offline", Fixture{}.local("Up 1 minute").offline("2026-03-05T15:04:00Z").status(on),
       "Appliance running here · server not reached since Mar 5, 3:04 PM", "state-warn", false},
      {"up and online", Fixture{}.local("Up 5 s").status(on), "Appliance running here", "state-ok", false},
      {"up, not online", Fixture{}.local("Up 5 s"), "Appliance running here · connecting", "state-warn", false},
      {"elsewhere online", Fixture{}.status({{"online", true}, {"host_os", "windows"}}),
       "Appliance running on Windows", "muted", false},
      {"elsewhere silent", Fixture{}.engineRunning().status({{"connected", true}, {"host_os", "macos"}}),
       "Appliance on a Mac · not answering the server", "state-warn", false},
      {"elsewhere silent but engine stopped", Fixture{}.status({{"connected", true}, {"host_os", "macos"}}),
       "Appliance not running", "muted", false},
  };
  // Exactly the stopped rows expect canStart true; a retired container that has exited must not
  // offer it.
  for (const auto& c : cases) {
    StateText s = applianceState(c.f.st, c.f.vol);
    EXPECT_EQ(s.text, c.text) << c.name;
    EXPECT_EQ(s.cls, c.cls) << c.name;
    EXPECT_EQ(s.canStart, c.canStart) << c.name;
  }
}

// With no container name a volume can match nothing local, and silence and moving are ruled out
// even when the status record alone would allow them.
TEST_F(VolStateTest, VolumeWithoutContainerIsNeverHere) {
  Fixture f;
  f.vol["appliance"] = json::object();
  f.st.localApps[""] = "Up 1 h";  // an empty name must not match
  // Apart from the missing container name, these facts would make the volume silent elsewhere.
  f.engineRunning().status({{"connected", true}, {"host_os", "macos"}, {"online", false}});
  EXPECT_EQ(applianceState(f.st, f.vol).text, "Appliance not running");
  EXPECT_FALSE(silentElsewhere(f.st, f.vol));
  EXPECT_FALSE(canMoveHere(f.st, f.vol));
  // Online alone is enough for the running line, and an unknown host_os reads as another computer;
  // moving still needs the container name.
  f.status({{"online", true}, {"host_os", "weird"}});
  EXPECT_EQ(applianceState(f.st, f.vol).text, "Appliance running on another computer");
  EXPECT_FALSE(canMoveHere(f.st, f.vol));
}

// The mark T comes back as it stands, since offlineSinceOf does no time parsing. Each of the other
// cases lacks the mark, the up state, the served state or the container.
TEST_F(VolStateTest, OfflineSinceOnlyForAnApplianceUpAndServedHere) {
  EXPECT_EQ(offlineSinceOf(Fixture{}.local("Up 1 h").offline("T").st, Fixture{}.vol), "T");
  EXPECT_EQ(offlineSinceOf(Fixture{}.local("Up 1 h").st, Fixture{}.vol), "");
  EXPECT_EQ(offlineSinceOf(Fixture{}.local("Exited").offline("T").st, Fixture{}.vol), "");
  EXPECT_EQ(offlineSinceOf(Fixture{}.local("Up 1 h").retired().offline("T").st, Fixture{}.vol), "");
  EXPECT_EQ(offlineSinceOf(Fixture{}.offline("T").st, Fixture{}.vol), "");
}

// Hour 0 shows as 12 AM and hour 12 as 12 PM. An offset is applied first: 23:59 at +02:00 is 21:59
// UTC, so 9:59 PM.
TEST_F(VolStateTest, LocalWhenUsesTwelveHourClockAndKeepsUnreadableText) {
  EXPECT_EQ(localWhen("2026-01-09T00:07:00Z"), "Jan 9, 12:07 AM");
  EXPECT_EQ(localWhen("2026-12-25T12:30:00Z"), "Dec 25, 12:30 PM");
  EXPECT_EQ(localWhen("2026-07-01T23:59:00+02:00"), "Jul 1, 9:59 PM");
  EXPECT_EQ(localWhen("yesterday"), "yesterday");
  EXPECT_EQ(localWhen(""), "");
}

// The first row meets every condition; the later ones each break one, except the last, where a
// retired container counts as not served here and silence holds again.
TEST_F(VolStateTest, SilentElsewhereNeedsEveryCondition) {
  const json silentApp = {{"connected", true}, {"host_os", "windows"}};
  const struct {
    const char* name;
    Fixture f;
    bool want;
  } cases[] = {
      {"all hold", Fixture{}.engineRunning().status(silentApp), true},
      {"engine not running", Fixture{}.status(silentApp), false},
      {"linux", Fixture{}.engineRunning().status({{"connected", true}, {"host_os", "linux"}}), false},
      {"no host os", Fixture{}.engineRunning().status({{"connected", true}}), false},
      {"not connected", Fixture{}.engineRunning().status({{"host_os", "windows"}}), false},
      {"connected as text", Fixture{}.engineRunning().status({{"connected", "true"}, {"host_os", "windows"}}),
       false},
      {"online", Fixture{}.engineRunning().status({{"connected", true}, {"online", true}, {"host_os", "macos"}}),
       false},
      {"served here", Fixture{}.engineRunning().local("Exited").status(silentApp), false},
      {"retired here", Fixture{}.engineRunning().local("Exited").retired().status(silentApp), true},
  };
  for (const auto& c : cases) EXPECT_EQ(silentElsewhere(c.f.st, c.f.vol), c.want) << c.name;
  Fixture f = Fixture{}.engineRunning().status(silentApp);
  EXPECT_EQ(silentElsewhereText(f.st, f.vol),
            "The computer that runs this volume (Windows) does not answer the server, so it cannot be moved or "
            "mounted here. Start that computer or bring it back online. If it is gone for good: Rebuild.");
}

// A retired container leaves the volume free to move back; one in use here does not, and connected
// without online is not enough.
TEST_F(VolStateTest, CanMoveHereWhenOnlineAndNotServedHere) {
  const json on = {{"online", true}};
  EXPECT_TRUE(canMoveHere(Fixture{}.status(on).st, Fixture{}.vol));
  EXPECT_TRUE(canMoveHere(Fixture{}.local("Up").retired().status(on).st, Fixture{}.vol));
  EXPECT_FALSE(canMoveHere(Fixture{}.local("Up").status(on).st, Fixture{}.vol));
  EXPECT_FALSE(canMoveHere(Fixture{}.status({{"connected", true}}).st, Fixture{}.vol));
}

TEST_F(VolStateTest, VolumeNameByID) {
  State st;
  st.vols = json::array({{{"id", 1}, {"name", "a"}}, {{"id", 2}, {"name", "b"}}, {{"id", 2}, {"name", "c"}}});
  EXPECT_EQ(volumeNameByID(st, 2), "b");
  EXPECT_EQ(volumeNameByID(st, 3), "");
  ASSERT_NE(volumeByID(st, 2), nullptr);
  // Compares addresses: the result must be the element in st.vols, not a copy.
  EXPECT_EQ(volumeByID(st, 2), &st.vols[1]) << "the first with that id";
  EXPECT_EQ(volumeByID(st, 3), nullptr);
  st.vols = json::object();
  EXPECT_EQ(volumeNameByID(st, 1), "");
  EXPECT_EQ(volumeByID(st, 1), nullptr);
}

// Rows run in the order of the checks. The first has an offline mark as well, so it shows that a
// missing status wins; the second is online too, so it shows that the mark wins over that.
TEST_F(VolStateTest, OffsiteStateInOrder) {
  const struct {
    const char* name;
    Fixture f;
    const char* text;
    const char* cls;
  } cases[] = {
      {"no status", Fixture{}.local("Up").offline("T"), "…", "muted"},
      {"server not reached", Fixture{}.local("Up").offline("T").status({{"online", true}}), "Waiting for the server",
       "state-warn"},
      {"synced", Fixture{}.status({{"online", true}, {"pending_bytes", 0}}), "Synced", "state-ok"},
      {"whole percent", Fixture{}.status({{"online", true}, {"pending_bytes", 5}}, {{"offsite", {{"percent", 42}}}}),
       "42% uploaded", "state-warn"},
      {"fraction percent",
       Fixture{}.status({{"online", true}, {"pending_bytes", 5}}, {{"offsite", {{"percent", 99.5}}}}),
       "99.5% uploaded", "state-warn"},
      {"text percent", Fixture{}.status({{"online", true}, {"pending_bytes", 5}}, {{"offsite", {{"percent", "7"}}}}),
       "7% uploaded", "state-warn"},
      {"connecting", Fixture{}.status({{"connected", true}}), "Connecting", "muted"},
      {"not started", Fixture{}.status(json::object()), "Not started · Mount to start", "muted"},
  };
  for (const auto& c : cases) {
    StateText s = offsiteState(c.f.st, c.f.vol);
    EXPECT_EQ(s.text, c.text) << c.name;
    EXPECT_EQ(s.cls, c.cls) << c.name;
  }
}

// Walks through the sources in turn: none, the volume's own record, an empty status record that
// must not hide it, a filled status record that wins, and a volume record of the wrong type.
TEST_F(VolStateTest, ResizeOfPrefersANonEmptyStatusRecord) {
  Fixture f;
  EXPECT_EQ(resizeOf(f.st, f.vol), json::object());
  EXPECT_FALSE(resizeRunning(resizeOf(f.st, f.vol)));
  f.vol["resize"] = {{"phase", "grow"}};
  EXPECT_EQ(resizeOf(f.st, f.vol), f.vol["resize"]);
  f.status(json::object(), {{"resize", json::object()}});
  EXPECT_EQ(resizeOf(f.st, f.vol), f.vol["resize"]);
  f.status(json::object(), {{"resize", {{"index", 2}}}});
  EXPECT_EQ(resizeOf(f.st, f.vol), json({{"index", 2}}));
  EXPECT_TRUE(resizeRunning(resizeOf(f.st, f.vol)));
  // With the statuses gone, the text busy is the one source left; it is no object, so the result
  // is the empty one.
  f.vol["resize"] = "busy";
  f.st.statuses.clear();
  EXPECT_EQ(resizeOf(f.st, f.vol), json::object());
}

TEST_F(VolStateTest, ResizeTexts) {
  EXPECT_EQ(resizeCell({{"total", 0}, {"index", 3}}), "Resizing");
  EXPECT_EQ(resizeCell({{"total", 4}, {"index", 2}}), "Resizing · step 2 of 4");
  EXPECT_EQ(resizeSentence({{"text", "Growing the disk."}, {"phase", "grow"}}), "Growing the disk.");
  EXPECT_EQ(resizeSentence({{"phase", "grow"}}), "Resizing: grow");
  EXPECT_EQ(resizeSentence(json::object()), "Resizing…");
}

// The message decides whether there is a line at all; the state only picks the wording, and null
// gives the empty text.
TEST_F(VolStateTest, WriteStopLine) {
  EXPECT_EQ(writeStopLine({{"message", "over quota"}, {"state", "pending_on"}}), "Read-only soon: over quota");
  EXPECT_EQ(writeStopLine({{"message", "over quota"}, {"state", "on"}}), "Read-only: over quota");
  EXPECT_EQ(writeStopLine({{"message", "over quota"}}), "Read-only: over quota");
  EXPECT_EQ(writeStopLine({{"state", "pending_on"}}), "");
  EXPECT_EQ(writeStopLine(nullptr), "");
}

}  // namespace
}  // namespace gui
