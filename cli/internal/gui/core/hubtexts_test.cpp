/*
 * Runs the text functions over tables of JSON records and compares whole strings, so a change of
 * wording, order or separator shows up here. The clock is fixed for each test, which makes ages
 * such as "10 min ago" and the 15-minute windows exact. Many rows sit on either side of a limit or
 * hold a value of the wrong type, because the functions must give a sensible text for those as
 * well. Most failure messages print the record that caused them.
 */
#include "gui/core/hubtexts.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "gui/core/format.h"

namespace {

using nlohmann::json;
using namespace std::chrono;

// The result is dereferenced unchecked, so the text must be a time that parses.
gui::Instant at(const char* text) { return gui::parseTime(text)->at; }

class HubsText : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test takes 12:00:00 UTC as now, and the times in the tables are chosen relative to it.
    gui::setNowForTesting([] { return at("2026-12-26T12:00:00Z"); });
  }
  // Replaces the hook with an empty one, so that the fixed time does not outlast the test.
  void TearDown() override { gui::setNowForTesting({}); }
};

// Reduces the buttons to their labels, so a table row can state which appear and in what order;
// style and tooltip are checked separately.
std::vector<std::string> labels(const std::vector<gui::HubButton>& bs) {
  std::vector<std::string> out;
  for (const auto& b : bs) out.push_back(b.label);
  return out;
}

TEST_F(HubsText, ReplFacts) {
  struct Case {
    json rec;
    std::string text;
    bool hasPct;
  };
  // Rows next to each other differ by one fact. A lag of 60 is ready to promote and 61 is not, and
  // 901 seconds is past the limit of 900 and reads 15m 1s. In the transfer rows 3 << 20 bytes is 3
  // MB and 1 << 20 is 1 MB/s. The last rows show a failed pass winning over an accepted one, a lag
  // given as text counting as no lag, and an array giving the same text as an empty record.
  const std::vector<Case> cases = {
      {json::object(), "never replicated", false},
      {{{"repl_pct", 42.9}}, "Holds 42% of the primary's data · no completed pass yet", true},
      {{{"repl_pct", 99}, {"lag_s", 60}, {"last_health_ok", true}}, "Holds 99% · Behind 1m\nReady to promote", true},
      {{{"repl_pct", 99}, {"lag_s", 61}, {"last_health_ok", true}}, "Holds 99% · Behind 1m 1s", true},
      {{{"repl_pct", 100}, {"lag_s", 901}, {"last_health_ok", true}}, "Holds 100% · Behind 15m 1s — TOO FAR", true},
      {{{"repl_pct", 100}, {"lag_s", 30}}, "Holds 100% · Behind 30s (stale)", true},
      // A health flag that is not JSON true is no health.
      {{{"repl_pct", 100}, {"lag_s", 30}, {"last_health_ok", "true"}}, "Holds 100% · Behind 30s (stale)", true},
      // A percentage given as text is no percentage.
      {{{"repl_pct", "99"}, {"lag_s", 5}, {"last_health_ok", true}}, "Behind 5s", false},
      {{{"repl_pct", 50}, {"lag_s", 5}, {"last_health_ok", true}, {"pending_bytes", 3 << 20}, {"speed_bps", 1 << 20},
        {"eta_s", 3}},
       "Holds 50% of the primary's data · Behind 5s · To go 3 MB at 1 MB/s (~3s left)", true},
      {{{"repl_pct", 50}, {"lag_s", 5}, {"last_health_ok", true}, {"pending_bytes", 3 << 20}, {"speed_bps", 1 << 20}},
       "Holds 50% of the primary's data · Behind 5s · To go 3 MB at 1 MB/s", true},
      {{{"repl_pct", 99.5}, {"lag_s", 5}, {"last_health_ok", true}, {"pending_bytes", 0}, {"speed_bps", 2048}},
       "Holds 99% · Behind 5s · 2 KB/s, caught up\nReady to promote", true},
      {{{"repl_pct", 98}, {"lag_s", 5}, {"last_health_ok", true}, {"speed_bps", 2048}},
       "Holds 98% of the primary's data · Behind 5s", true},
      {{{"lag_s", 5}, {"last_health_ok", true}, {"last_pass_result", "accepted"}},
       "Behind 5s\nDeletions accepted; a pass is running", false},
      {{{"lag_s", 5}, {"last_health_ok", true}, {"pass_failing", true}, {"last_pass_detail", "delete guard"},
        {"last_pass_result", "accepted"}},
       "Behind 5s\nLast data pass FAILED: delete guard", false},
      {{{"lag_s", "5"}, {"repl_pct", 3}}, "Holds 3% of the primary's data · no completed pass yet", true},
      {json::array({1, 2}), "never replicated", false},
  };
  for (const auto& c : cases) {
    const gui::ReplFacts f = gui::replFacts(c.rec);
    EXPECT_EQ(f.text, c.text) << c.rec.dump();
    EXPECT_EQ(f.hasPct, c.hasPct) << c.rec.dump();
  }
  // The number keeps its fraction although the text shows 42%, so whoever uses pct gets the exact
  // value.
  EXPECT_DOUBLE_EQ(gui::replFacts({{"repl_pct", 42.9}}).pct, 42.9);
  EXPECT_DOUBLE_EQ(gui::replFacts(json::object()).pct, 0);
}

TEST_F(HubsText, PassDetailIsCutAt160Bytes) {
  // 200 bytes is 40 over the limit, so exactly 160 must remain after the prefix.
  const std::string detail(200, 'x');
  const auto f = gui::replFacts({{"pass_failing", true}, {"last_pass_detail", detail}});
  EXPECT_EQ(f.text, "never replicated\nLast data pass FAILED: " + std::string(160, 'x'));
  // A cut inside a character moves back to its start.
  const std::string wide = std::string(159, 'x') + "é" + "tail";
  const auto g = gui::replFacts({{"pass_failing", true}, {"last_pass_detail", wide}});
  EXPECT_EQ(g.text, "never replicated\nLast data pass FAILED: " + std::string(159, 'x'));
}

TEST_F(HubsText, HubFacts) {
  // Disk fields count KiB, and 1 << 20 of them make one GiB, which the texts show as 1.0 GB.
  const long long gib = 1 << 20;  // KiB
  struct Case {
    json hub;
    std::vector<std::string> lines;
  };
  // The percentages 85 and 84.9 lie on either side of the FULL mark, and a percentage given as
  // text drops the bracket. An identity_ok of "no" is not JSON false, so that row expects no
  // mismatch line. The retiring row also carries a health time and a false identity to show that
  // neither is printed.
  const std::vector<Case> cases = {
      {json::object(), {"Disk: unknown (not polled yet)", "Last check: never", "never replicated"}},
      {{{"role", "primary"},
        {"disk_total_kb", 100 * gib},
        {"disk_free_kb", 15 * gib},
        {"disk_used_pct", 85},
        {"data_kb", 40 * gib},
        {"last_health_at", "2026-12-26T11:50:00Z"},
        {"last_health_ok", true},
        {"wg_peers", 12},
        {"wg_peers_recent", 9}},
       {"Disk: 85.0 GB of 100.0 GB (85% FULL) · 15.0 GB free · 40.0 GB tenant data", "Last check passed 10 min ago",
        "Appliances: 12 enrolled, 9 active"}},
      {{{"role", "primary"},
        {"disk_total_kb", 100 * gib},
        {"disk_free_kb", 20 * gib},
        {"disk_used_pct", 84.9},
        {"serving_nobody", true},
        {"wg_peers", 3},
        {"identity_ok", false}},
       {"Disk: 80.0 GB of 100.0 GB (84%) · 20.0 GB free", "Last check: never", "Identity MISMATCH — cannot take over",
        "Appliances: 3 enrolled, NONE active — serving nobody"}},
      {{{"role", "secondary"},
        {"disk_total_kb", 100 * gib},
        {"disk_free_kb", 20 * gib},
        {"disk_used_pct", "80"},
        {"last_health_at", "2026-12-26T11:00:00Z"},
        {"last_health_detail", "ssh: connection refused"},
        {"identity_ok", "no"},
        {"repl_pct", 99},
        {"lag_s", 10},
        {"last_health_ok", false}},
       {"Disk: 80.0 GB of 100.0 GB · 20.0 GB free", "Last check FAILED 1 h ago: ssh: connection refused",
        "Holds 99% · Behind 10s (stale)"}},
      {{{"role", "secondary"},
        {"disk_total_kb", 100 * gib},
        {"disk_free_kb", 20 * gib},
        {"retiring", {{"step", "wiping vault copies"}}},
        {"last_health_at", "2026-12-26T11:00:00Z"},
        {"identity_ok", false}},
       {"Disk: 80.0 GB of 100.0 GB · 20.0 GB free", "Being retired · wiping vault copies"}},
      // An empty retiring object is no retirement.
      {{{"role", "secondary"}, {"retiring", json::object()}, {"lag_s", 4}, {"last_health_ok", true}},
       {"Disk: unknown (not polled yet)", "Last check: never", "Behind 4s"}},
  };
  for (const auto& c : cases) EXPECT_EQ(gui::hubFacts(c.hub), c.lines) << c.hub.dump();
}

TEST_F(HubsText, RecentISO) {
  struct Case {
    std::string text;
    long span;
    bool recent;
  };
  // With now at 12:00:00, 11:45:01 is 899 seconds old and recent, while 11:45:00 is exactly 900
  // and is not. The rows with +01:00 name the same moments in another zone. The bare date has a
  // span of a whole day, and its midnight would be only 43200 seconds back, so it fails for
  // lacking a time of day and not for its age.
  const std::vector<Case> cases = {
      {"2026-12-26T11:45:01Z", 900, true},
      {"2026-12-26T11:44:59Z", 900, false},
      {"2026-12-26T11:45:00Z", 900, false},
      {"2026-12-26T12:45:01+01:00", 900, true},
      {"2026-12-26T12:44:59+01:00", 900, false},
      {"2026-12-26T11:50:00.250Z", 900, true},
      {"2026-12-26T11:50:00", 900, true},
      {"2026-12-26 11:50:00", 900, true},
      {"2027-01-01T00:00:00Z", 900, true},
      {"2026-12-26", 86400, false},
      {"", 900, false},
      {"yesterday", 900, false},
  };
  for (const auto& c : cases) EXPECT_EQ(gui::recentISO(c.text, seconds(c.span)), c.recent) << c.text;
}

TEST_F(HubsText, PromotionTitle) {
  struct Case {
    json status;
    std::optional<std::string> title;
  };
  // The finish times 11:45:01 and 11:44:59 are 899 and 901 seconds back, on either side of the
  // window. The running row has a finish time years old and still expects its title. A state given
  // as a number matches no known state and gives no title.
  const std::vector<Case> cases = {
      {{{"state", "ok"}, {"site", "hub-b"}, {"finished", "2026-12-26T11:45:01Z"}},
       "hub-b is now primary. Appliances follow on their own."},
      {{{"state", "ok"}, {"site", "hub-b"}, {"finished", "2026-12-26T11:44:59Z"}}, std::nullopt},
      {{{"state", "failed"}, {"site", "hub-b"}, {"finished", "2026-12-26T11:59:00Z"}, {"detail", "lag too high"}},
       "Promoting hub-b failed: lag too high"},
      {{{"state", "failed"}, {"site", "hub-b"}}, std::nullopt},
      {{{"state", "running"}, {"site", "hub-b"}, {"finished", "2020-01-01T00:00:00Z"}},
       "Promoting hub-b… fence, final pull and role swap take a few minutes; this page follows it."},
      {{{"state", "idle"}, {"site", "hub-b"}, {"finished", "2026-12-26T11:59:00Z"}}, std::nullopt},
      {json::array(), std::nullopt},
      {{{"state", 1}}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(gui::promotionTitle(c.status), c.title) << c.status.dump();
}

TEST_F(HubsText, HubListForms) {
  // The same array is given once inside an object and once bare, so the two forms can be compared
  // field by field.
  const json hubs = json::array({{{"name", "a"}}});
  auto wrapped = gui::hubList({{"hubs", hubs}, {"needs_bootstrap", true}, {"primary", "a"}});
  EXPECT_EQ(wrapped.hubs, hubs);
  EXPECT_TRUE(wrapped.needsBootstrap);
  EXPECT_EQ(wrapped.primary, "a");
  EXPECT_TRUE(wrapped.wrapped);

  // A bare list carries no flag and no primary, so those fields keep their defaults.
  auto bare = gui::hubList(hubs);
  EXPECT_EQ(bare.hubs, hubs);
  EXPECT_FALSE(bare.needsBootstrap);
  EXPECT_EQ(bare.primary, "");
  EXPECT_FALSE(bare.wrapped);

  // In the last answer "hubs" is text beside a true needs_bootstrap; the flag must be ignored
  // along with it. All four must give an empty array, not null, so that callers can loop over it.
  for (const json& odd : {json("hubs"), json(3), json::object(), json{{"hubs", "x"}, {"needs_bootstrap", true}}}) {
    auto l = gui::hubList(odd);
    EXPECT_TRUE(l.hubs.is_array() && l.hubs.empty()) << odd.dump();
    EXPECT_FALSE(l.needsBootstrap) << odd.dump();
  }
}

TEST_F(HubsText, RowSubtitleBuildPart) {
  // The role and address shared by the rows; a row's extra fields are laid over them and may
  // replace the role.
  const json base = {{"role", "secondary"}, {"address", "hub-b.example.net"}};
  struct Case {
    json extra;
    json build;
    std::string first;
  };
  // A null or empty build stands for no loaded record, so the hub's own onboard_state decides
  // there. The primary row has an empty onboard_state, which on a standby would ask for a build.
  const std::vector<Case> cases = {
      {json::object(), nullptr, "secondary · hub-b.example.net · not built yet — press Build"},
      {{{"onboard_state", "running"}}, nullptr, "secondary · hub-b.example.net · building"},
      {{{"onboard_state", "running"}},
       {{"state", "running"}, {"step", 3}, {"total", 8}, {"phase", "pair"}},
       "secondary · hub-b.example.net · building 3/8 pair"},
      // A loaded build record decides over the hub's own state.
      {{{"onboard_state", "running"}}, {{"state", "ok"}}, "secondary · hub-b.example.net"},
      {{{"onboard_state", "running"}}, json::object(), "secondary · hub-b.example.net · building"},
      {{{"onboard_state", "failed"}, {"onboard_detail", "preflight: port 22 closed"}},
       nullptr,
       "secondary · hub-b.example.net · build failed: preflight: port 22 closed"},
      {{{"onboard_state", "ok"}, {"sold_pct", 40}, {"state", "active"}},
       nullptr,
       "secondary · hub-b.example.net · 40% sold · active"},
      {{{"role", "primary"}, {"onboard_state", ""}}, nullptr, "primary · hub-b.example.net"},
  };
  for (const auto& c : cases) {
    // Copied for each row, so that one row's extra fields do not carry over into the next.
    json hub = base;
    hub.update(c.extra);
    const std::string s = gui::hubSubtitle(hub, c.build);
    // Only the first line is compared in full, since the fact lines have their own test.
    EXPECT_EQ(s.substr(0, s.find('\n')), c.first) << hub.dump();
    // None of the rows has disk figures, so this line shows that the facts were appended after the
    // build part.
    EXPECT_NE(s.find("\nDisk: unknown"), std::string::npos) << s;
  }
}

TEST_F(HubsText, Buttons) {
  using V = std::vector<std::string>;
  // The two usual hubs. The standby is fully built, so it offers Rebuild and Drop access where a
  // hub without an onboard_state would offer Build.
  const json primary = {{"role", "primary"}, {"name", "hub-a"}};
  const json standby = {{"role", "secondary"}, {"name", "hub-b"}, {"onboard_state", "ok"}};
  struct Case {
    json hub;
    size_t count;
    std::string primaryName;
    bool building;
    V labels;
  };
  // The first two rows differ only in the number of hubs, and the primary loses Retire once there
  // is a second one. An empty primary name takes Resync, Rebuild and Drop access from the standby.
  // Enabled given as the text "no" still offers Disable, because only JSON false disables. The row
  // with role "standby-x" gets no Resync, and its delete guard text has no effect while
  // pass_failing is false. A record that is not an object is treated as a standby that was never
  // built.
  const std::vector<Case> cases = {
      {primary, 1, "hub-a", false, {"Check", "Move", "Retire"}},
      {primary, 2, "hub-a", false, {"Check", "Move"}},
      {{{"role", "primary"}, {"pass_failing", true}, {"last_pass_detail", "refused by delete guard"}},
       2,
       "hub-a",
       false,
       {"Check", "Move", "Accept deletions"}},
      {standby, 2, "hub-a", false, {"Check", "Move", "Disable", "Resync", "Rebuild", "Drop access", "Promote", "Retire"}},
      {standby, 2, "", false, {"Check", "Move", "Disable", "Promote", "Retire"}},
      {{{"role", "secondary"}, {"enabled", false}}, 2, "hub-a", false,
       {"Check", "Move", "Enable", "Resync", "Build", "Promote", "Retire"}},
      {{{"role", "secondary"}, {"enabled", "no"}, {"onboard_state", "running"}}, 2, "hub-a", true,
       {"Check", "Move", "Disable", "Resync", "Promote", "Retire"}},
      {{{"role", "standby-x"}, {"onboard_state", "failed"}, {"pass_failing", false},
        {"last_pass_detail", "delete guard"}},
       3,
       "hub-a",
       false,
       {"Check", "Move", "Disable", "Rebuild", "Promote", "Retire"}},
      {json("not a hub"), 1, "hub-a", false, {"Check", "Move", "Disable", "Build", "Promote", "Retire"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(labels(gui::hubButtons(c.hub, c.count, c.primaryName, c.building)), c.labels) << c.hub.dump();
  }
  auto b = gui::hubButtons(standby, 2, "hub-a", false);
  // In this row's order index 4 is Rebuild and index 5 is Drop access, so a button added before
  // them moves these checks.
  EXPECT_EQ(b[4].cssClass, "suggested-action");
  // The tooltips must name the serving hub, the one whose machine does the work, and not the hub
  // of the row.
  EXPECT_EQ(b[4].tooltip, "hub-a removes any previous Zorva installation there, then installs and pairs it as a standby");
  EXPECT_EQ(b[5].tooltip, "Remove hub-a's shell access to this hub; replication pulls and is unaffected");
  EXPECT_EQ(b.back().cssClass, "destructive-action");
}

TEST_F(HubsText, PromoteInitialLag) {
  // 12.7 is cut to 12 before the minute is added. The other records have a missing, textual or
  // negative lag, and each falls back to the bare 60.
  EXPECT_EQ(gui::promoteInitialLag({{"lag_s", 12.7}}), 72);
  EXPECT_EQ(gui::promoteInitialLag(json::object()), 60);
  EXPECT_EQ(gui::promoteInitialLag({{"lag_s", "30"}}), 60);
  EXPECT_EQ(gui::promoteInitialLag({{"lag_s", -5}}), 60);
}

TEST_F(HubsText, Commands) {
  EXPECT_EQ(gui::dnsRecordText("hub-a.example.net"), "hub-a.example.net    A    <the machine's public IP>");
  // Compared character by character, as the text is meant to be pasted into a shell; the line
  // break inside the quotes is part of the program.
  EXPECT_EQ(gui::udpEchoCommand(),
            "python3 -c \"import socket;s=socket.socket(2,2);s.bind(('',51820))\n"
            "d,a=s.recvfrom(99);s.sendto(b'PONG',a);print('replied to',a)\"");
  EXPECT_EQ(gui::udpProbeCommand("203.0.113.7"),
            "python3 -c \"import socket;s=socket.socket(2,2);s.settimeout(3)\n"
            "s.sendto(b'PING',('203.0.113.7',51820));print(s.recvfrom(99))\"");
  // Text that could break out of the quotes never reaches a command.
  for (const std::string bad : {"x'),__import__('os').system('id", "a\"; rm -rf ~; \"", "$(id)", "a b", "-oProxy", ""}) {
    EXPECT_FALSE(gui::validHubAddress(bad)) << bad;
    // An empty search text would be found at once in any command, so the empty address is looked
    // for as the pair of quotes it would leave behind.
    EXPECT_EQ(gui::udpProbeCommand(bad).find(bad.empty() ? "''" : bad), std::string::npos) << bad;
    // The placeholder must stand exactly where the address would, with the quotes and the port
    // around it intact.
    EXPECT_NE(gui::udpProbeCommand(bad).find("('<server-ip>',51820)"), std::string::npos) << bad;
  }
  // The last address has no letters beyond hexadecimal digits and shows that colons are allowed.
  for (const std::string good : {"hub-a.example.net", "203.0.113.7", "2001:db8::1"}) {
    EXPECT_TRUE(gui::validHubAddress(good)) << good;
  }
}

TEST_F(HubsText, BuildLines) {
  EXPECT_EQ(gui::buildProgress({{"step", 2}, {"total", 8}, {"phase", "install"}}), "2/8 install");
  // The record has no total, so 1 is shown in its place.
  EXPECT_EQ(gui::buildProgress({{"step", 0}, {"phase", "starting"}}), "0/1 starting");
  EXPECT_EQ(gui::bootstrapBuildLine({{"state", "ok"}}), "built");
  EXPECT_EQ(gui::bootstrapBuildLine({{"state", "running"}, {"step", 4}, {"total", 5}, {"phase", "seed"},
                                     {"seed", {{"running", true}, {"text", "vault 2 of 3"}}}}),
            "building 4/5 seed · vault 2 of 3");
  // Here the seed's running field is the number 1 and not JSON true, so its text must not be
  // added.
  EXPECT_EQ(gui::bootstrapBuildLine({{"state", "running"}, {"step", 1}, {"total", 5}, {"phase", "preflight"},
                                     {"seed", {{"running", 1}, {"text", "x"}}}}),
            "building 1/5 preflight");
  EXPECT_EQ(gui::bootstrapBuildLine({{"state", "not started"}}), "not started");
  // A record of the wrong kind has no state and gives an empty line instead of an exception.
  EXPECT_EQ(gui::bootstrapBuildLine(json::array()), "");
}

TEST_F(HubsText, BuildFractionAndSeed) {
  // Each row pairs a build with its expected fraction and seed. A total of 0 counts as 1, which
  // avoids a division by zero. Steps beyond either end are held at 0 or 1, and a seed at 250
  // percent is held at 1.
  const struct {
    json build;
    double fraction;
    std::optional<double> seed;  // none: not seeding
    std::string seedText;
  } cases[] = {
      {{{"step", 2}, {"total", 8}}, 0.25, std::nullopt, ""},
      {{{"step", 0}, {"total", 0}}, 0, std::nullopt, ""},
      {{{"step", 3}}, 1, std::nullopt, ""},  // no total counts as 1
      {{{"step", 9}, {"total", 5}}, 1, std::nullopt, ""},
      {{{"step", -2}, {"total", 5}}, 0, std::nullopt, ""},
      {{{"step", 4}, {"total", 5}, {"seed", {{"running", true}, {"pct", 40}, {"text", "vault 2 of 3"}}}}, 0.8, 0.4,
       "vault 2 of 3"},
      {{{"seed", {{"running", true}, {"pct", 250}}}}, 0, 1.0, ""},
      {{{"seed", {{"running", 1}, {"pct", 40}}}}, 0, std::nullopt, ""},  // only the JSON value true
      {json("not a build"), 0, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    // Adds the record to each failure below, as several checks share one row.
    SCOPED_TRACE(c.build.dump());
    EXPECT_DOUBLE_EQ(gui::buildFraction(c.build), c.fraction);
    const auto seed = gui::buildSeed(c.build);
    // Must stop the test on a mismatch, because the lines below dereference both sides once seed
    // is set.
    ASSERT_EQ(seed.has_value(), c.seed.has_value());
    if (seed) {
      EXPECT_DOUBLE_EQ(seed->fraction, *c.seed);
      EXPECT_EQ(seed->text, c.seedText);
    }
  }
}

TEST_F(HubsText, HostKeyBody) {
  // The fingerprint comes first and the caller's own sentence last, with the command for comparing
  // the key between them.
  EXPECT_EQ(gui::hostKeyBody("SHA256:abc", "Confirming re-pins hub-b to this key and address."),
            "Host key SHA256:abc\n\nCompare with ssh-keygen -lf /etc/ssh/ssh_host_ed25519_key.pub on the machine. "
            "Confirming re-pins hub-b to this key and address.");
}

TEST_F(HubsText, FirstHubStepsAndNotes) {
  const struct {
    int step;
    std::string line;
  } lines[] = {{1, "step 1 of 5 · Machine"}, {4, "step 4 of 5 · Build"}, {5, "step 5 of 5 · Registered"},
               {7, "step 7 of 5 · Registered"}, {0, "step 0 of 5 · Machine"}};
  for (const auto& c : lines) EXPECT_EQ(gui::firstHubStepLine(c.step), c.line);
  // The shorter wizard has no Machine or Registered step, so positions in one list do not fit the
  // other.
  EXPECT_EQ(gui::addHubSteps(), (std::vector<std::string>{"Key", "DNS and UDP", "Build"}));

  const struct {
    json build;
    // Only a running or finished build leads to step 4; a failed one goes back to step 2 like one
    // that has not started.
    int next;
  } moves[] = {{{{"state", "running"}}, 4}, {{{"state", "ok"}}, 4}, {{{"state", "failed"}}, 2},
               {{{"state", "not started"}}, 2}, {json::object(), 2}};
  for (const auto& c : moves) EXPECT_EQ(gui::bootstrapNextStep(c.build), c.next) << c.build.dump();

  const json hub = {{"hub", {{"name", "hub-x"}, {"role", "primary"}}}};
  EXPECT_EQ(gui::firstHubBuiltNote("hub-x.example.net", hub),
            "hub-x.example.net built successfully and registered as the primary, hub-x.");
  // No hub at all, an empty one and one given as text must all count as naming none, so that no
  // note contains an empty name.
  for (const json& none : {json::object(), json{{"hub", json::object()}}, json{{"hub", "hub-x"}}}) {
    EXPECT_EQ(gui::firstHubBuiltNote("hub-x.example.net", none), "hub-x.example.net built successfully.") << none.dump();
    // Searching backwards from position 0 can match only at the start, which makes this a test of
    // the opening words alone.
    EXPECT_EQ(gui::firstHubRegisteredNote("hub-x.example.net", none).rfind("A first hub registers itself", 0), 0u);
  }
  // The name and role in the sentence come from the build's hub record, while the address is the
  // one passed in.
  EXPECT_EQ(gui::firstHubRegisteredNote("hub-x.example.net", hub),
            "hub-x.example.net is registered as hub-x, the primary: the build declared it so on the machine and this "
            "control plane adopted it when the build finished. Nothing to type. Every hub after it is built from it "
            "with Add a hub.");
}

}  // namespace
