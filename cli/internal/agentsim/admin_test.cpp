// The administrator's methods over the socket: who may call them, and what
// each action leaves for the next listing.
#include "agentsim/admin.h"

#include <gtest/gtest.h>

#include <set>

#include "agentsim/testing.h"

namespace agentsim {
namespace {

// Stops the clock so that a time the agent writes can be compared.
void freeze(Sim& sim) {
  // The lock is needed because handlers read the clock with mu held, while the test runs beside
  // them. It is released on return, before any call is made.
  std::lock_guard g(sim.state.mu);
  sim.state.frozen = true;
}

// Null stands for an absent id, which the deletion checks below test with is_null().
json byId(const json& list, std::int64_t id) {
  for (const auto& item : list) {
    if (item["id"] == id) return item;
  }
  return nullptr;
}

// Gathers the ids into a set, so listings can be compared without depending on their order.
std::set<std::int64_t> ids(const json& list) {
  std::set<std::int64_t> out;
  for (const auto& item : list) out.insert(item["id"].get<std::int64_t>());
  return out;
}

TEST(Admin, OnlyAnAdministratorIsAnswered) {
  // One call for each admin method, with parameters that are valid. Otherwise a handler that
  // checks its parameters first could answer kInvalidParams and hide whether the administrator
  // check works. A new method should get its row here.
  const std::vector<std::pair<std::string, json>> calls = {
      {"admin.users.list", {{"state", "all"}}}, {"admin.users.approve", {{"user_id", 6}}},
      {"admin.users.reject", {{"user_id", 6}}}, {"admin.users.delete", {{"user_id", 3}, {"confirm_email", "sam@example.com"}}},
      {"admin.tenants.list", nullptr},          {"admin.exports.list", nullptr},
      {"admin.exports.ship", {{"job_id", 304}, {"tracking", "ABC123"}}},
      {"admin.exports.delete", {{"job_id", 301}}}, {"admin.tokens.list", nullptr},
      {"admin.tokens.revoke", {{"token_id", 12}}}, {"admin.tokens.prune", nullptr},
      {"admin.diagnostics.list", nullptr},      {"admin.diagnostics.get", {{"report_id", 1012}}},
      {"admin.diagnostics.delete", {{"report_id", 1012}}},
  };
  // Covers both ways to be refused: signed in without being an administrator, and not signed in at
  // all.
  for (const char* scenario : {"user", "signed-out"}) {
    Sim sim(scenario);
    RawClient c(sim.socket);
    for (const auto& [method, params] : calls) {
      const json r = c.call(method, params);
      EXPECT_EQ(r["error"]["code"], kFailed) << scenario << " " << method << " " << r.dump();
    }
  }
  Sim admin("admin");
  RawClient c(admin.socket);
  for (const auto& [method, params] : calls) {
    // Only the listings are called here as administrator; the methods that act on a record have
    // their own tests below.
    if (method.ends_with(".list")) {
      EXPECT_TRUE(c.call(method, params).contains("result")) << method;
    }
  }
}

TEST(AdminUsers, ApproveRejectAndDeleteChangeTheListing) {
  Sim sim("admin");
  RawClient c(sim.socket);
  json users = ok(c, "admin.users.list", {{"state", "all"}})["users"];
  EXPECT_EQ(byId(users, 6)["state"], "pending");
  EXPECT_EQ(byId(users, 7)["state"], "unconfirmed");
  EXPECT_EQ(byId(users, 1)["is_admin"], true);
  // Compared with the state, not a fixed address, because the scenario takes user 1 from the
  // signed-in account.
  EXPECT_EQ(byId(users, 1)["email"], sim.state.auth.email);
  // The unconfirmed user 7 is expected too: the filter means every waiting registration.
  EXPECT_EQ(ids(ok(c, "admin.users.list", {{"state", "pending"}})["users"]), (std::set<std::int64_t>{6, 7}));

  EXPECT_EQ(ok(c, "admin.users.approve", {{"user_id", 6}})["state"], "active");
  EXPECT_EQ(c.call("admin.users.approve", {{"user_id", 6}})["error"]["code"], kFailed) << "approved already";
  // User 3 is active, so there is no registration left to reject.
  EXPECT_EQ(c.call("admin.users.reject", {{"user_id", 3}})["error"]["code"], kFailed) << "a settled user";
  ok(c, "admin.users.reject", {{"user_id", 7}});
  EXPECT_EQ(c.call("admin.users.approve", {{"user_id", 99}})["error"]["code"], kFailed);
  // An id sent as text fails as a bad parameter, while the unknown id 99 is well formed and simply
  // not found.
  EXPECT_EQ(c.call("admin.users.approve", {{"user_id", "6"}})["error"]["code"], kInvalidParams);
  users = ok(c, "admin.users.list", {{"state", "all"}})["users"];
  EXPECT_EQ(byId(users, 6)["state"], "active");
  EXPECT_TRUE(byId(users, 7).is_null());

  // Deleting takes the exact address, never an administrator, and the user's tokens go too.
  EXPECT_EQ(c.call("admin.users.delete", {{"user_id", 3}})["error"]["code"], kFailed);
  // Differs from the stored address only in capitals, which is enough to be refused.
  EXPECT_EQ(c.call("admin.users.delete", {{"user_id", 3}, {"confirm_email", "SAM@example.com"}})["error"]["code"],
            kFailed);
  // The confirmation is right here, so the refusal comes from the user being an administrator.
  EXPECT_EQ(c.call("admin.users.delete", {{"user_id", 2}, {"confirm_email", "ops@lumvane.example"}})["error"]["code"],
            kFailed);
  ok(c, "admin.users.delete", {{"user_id", 3}, {"confirm_email", "sam@example.com"}});
  users = ok(c, "admin.users.list", {{"state", "all"}})["users"];
  EXPECT_TRUE(byId(users, 3).is_null());
  EXPECT_FALSE(byId(users, 2).is_null());
  const json left = ok(c, "admin.tokens.list")["tokens"];
  // Without this check the loop below would pass on an empty list and prove nothing.
  EXPECT_FALSE(left.empty());
  for (const auto& t : left) EXPECT_NE(t["email"], "sam@example.com") << t.dump();
}

TEST(AdminTokens, RevokeMarksPruneDropsAndThisComputersTokenStays) {
  Sim sim("admin");
  // With the clock stopped, the revocation time written by the agent equals what now() gives later
  // in the test.
  freeze(sim);
  RawClient c(sim.socket);
  const std::int64_t own = sim.state.auth.tokenId;
  json tokens = ok(c, "admin.tokens.list")["tokens"];
  ASSERT_FALSE(byId(tokens, own).is_null()) << "this computer's token is listed";
  std::set<std::string> owners;
  for (const auto& t : tokens) owners.insert(t["email"]);
  // The list reaches beyond this computer's own account: the scenario's tokens belong to four
  // different addresses.
  EXPECT_GE(owners.size(), 3u);
  EXPECT_EQ(byId(tokens, 31)["revoked"], true);
  EXPECT_FALSE(byId(tokens, 31)["revoked_at"].get<std::string>().empty());
  EXPECT_EQ(byId(tokens, 12)["revoked"], false);
  EXPECT_EQ(byId(tokens, 12)["expires_at"], "");

  // The agent's own token is refused although it exists and is active, and must still be there
  // after the prune below.
  EXPECT_EQ(c.call("admin.tokens.revoke", {{"token_id", own}})["error"]["code"], kFailed);
  EXPECT_EQ(c.call("admin.tokens.revoke", {{"token_id", 999}})["error"]["code"], kFailed);
  const json revoked = ok(c, "admin.tokens.revoke", {{"token_id", 12}});
  EXPECT_EQ(revoked["revoked"], true);
  EXPECT_EQ(revoked["revoked_at"], rfc3339(sim.state.now()));
  // Token 31 was revoked two days before the start, so a revoke that wrote a new time would show
  // here.
  const json again = ok(c, "admin.tokens.revoke", {{"token_id", 31}});
  EXPECT_EQ(again["revoked_at"], byId(tokens, 31)["revoked_at"]) << "a second revoke keeps the first time";

  // 12 and 31 are revoked, 17 expired ten days ago.
  EXPECT_EQ(ok(c, "admin.tokens.prune")["pruned"], 3);
  EXPECT_EQ(ids(ok(c, "admin.tokens.list")["tokens"]), (std::set<std::int64_t>{own, 23, 38}));
  // Nothing is left to drop, and pruning again is a success with a count of 0.
  EXPECT_EQ(ok(c, "admin.tokens.prune")["pruned"], 0);
}

TEST(AdminExports, EveryStateIsListedAndShippingChecksTheOrder) {
  Sim sim("admin");
  freeze(sim);
  RawClient c(sim.socket);
  const json orders = ok(c, "admin.exports.list")["exports"];
  std::set<std::string> states;
  for (const auto& o : orders) states.insert(o["state"]);
  // The sets must be equal, so a state added to or dropped from the scenario has to be changed
  // here as well.
  EXPECT_EQ(states, (std::set<std::string>{"preparing", "ready", "awaiting_payment", "failed", "expired", "removed"}));
  EXPECT_FALSE(byId(orders, 309)["shipped_at"].get<std::string>().empty());

  // Each row is stopped by a different check in exportsShip. Order 304 passes every check on the
  // order and fails on its tracking number alone.
  const struct {
    std::int64_t id;
    std::string tracking;
  } refused[] = {
      {303, "ABC123"},  // a download link
      {302, "ABC123"},  // still preparing
      {309, "ABC123"},  // shipped already
      {304, "  AB  "},  // too short once trimmed
      {999, "ABC123"},
  };
  for (const auto& r : refused) {
    EXPECT_EQ(c.call("admin.exports.ship", {{"job_id", r.id}, {"tracking", r.tracking}})["error"]["code"], kFailed)
        << r.id << " " << r.tracking;
  }
  // The same order that was just refused ships now, which shows that a refused call leaves it
  // unchanged. " ABC " has exactly the three characters needed once trimmed.
  const json shipped = ok(c, "admin.exports.ship", {{"job_id", 304}, {"tracking", " ABC "}});
  EXPECT_EQ(shipped["tracking"], "ABC");
  EXPECT_EQ(shipped["shipped_at"], rfc3339(sim.state.now()));
  EXPECT_EQ(shipped["link"], "");
  // Compares the whole record, so the reply and the stored order can't drift apart in any field.
  EXPECT_EQ(byId(ok(c, "admin.exports.list")["exports"], 304), shipped);

  ok(c, "admin.exports.delete", {{"job_id", 308}});
  // The second delete fails, since an unknown order is an error and not a silent success.
  EXPECT_EQ(c.call("admin.exports.delete", {{"job_id", 308}})["error"]["code"], kFailed);
  EXPECT_TRUE(byId(ok(c, "admin.exports.list")["exports"], 308).is_null());
  EXPECT_EQ(ok(c, "admin.exports.list")["exports"].size(), orders.size() - 1);
}

TEST(AdminReports, ListGetAndDelete) {
  Sim sim("admin");
  RawClient c(sim.socket);
  const json reports = ok(c, "admin.diagnostics.list")["reports"];
  ASSERT_EQ(ids(reports), (std::set<std::int64_t>{1012, 1013, 1014}));
  EXPECT_FALSE(byId(reports, 1012).contains("trace")) << "the list is the summary";
  // A report without a known user still has the field, as empty text.
  EXPECT_EQ(byId(reports, 1013)["user_email"], "");
  EXPECT_EQ(byId(reports, 1013)["tenant"], "northfield");

  const json whole = ok(c, "admin.diagnostics.get", {{"report_id", 1012}});
  EXPECT_TRUE(whole["context"].is_object());
  EXPECT_GE(whole["context"].size(), 4u);
  // The line breaks of the trace must survive the trip through JSON.
  EXPECT_NE(whole["trace"].get<std::string>().find('\n'), std::string::npos);
  const json summary = byId(reports, 1012);
  // Each summary field must be in the full report with the same value, so a client can replace one
  // record with the other.
  for (const auto& [k, v] : summary.items()) EXPECT_EQ(whole[k], v) << k;

  ok(c, "admin.diagnostics.delete", {{"report_id", 1012}});
  // A deleted report is unknown to both get and delete afterwards, and the other two stay listed.
  EXPECT_EQ(c.call("admin.diagnostics.get", {{"report_id", 1012}})["error"]["code"], kFailed);
  EXPECT_EQ(c.call("admin.diagnostics.delete", {{"report_id", 1012}})["error"]["code"], kFailed);
  EXPECT_EQ(ids(ok(c, "admin.diagnostics.list")["reports"]), (std::set<std::int64_t>{1013, 1014}));
}

TEST(AdminTenants, ListsCapacity) {
  Sim sim("admin");
  RawClient c(sim.socket);
  const json tenants = ok(c, "admin.tenants.list")["tenants"];
  ASSERT_FALSE(tenants.empty());
  // The tenant's capacity must equal the one in the sign-in state, since the scenario fills one
  // from the other.
  EXPECT_EQ(byName(tenants, "Harbour Design")["purchased_capacity_bytes"], sim.state.auth.purchasedCapacityBytes);
  EXPECT_EQ(byName(tenants, "Tideline Surveys")["allocated_bytes"], 0);
}

}  // namespace
}  // namespace agentsim
