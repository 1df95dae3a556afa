// Tokens, enrolment codes, error reports, and closing and recovering the
// account, over the socket.
#include "agentsim/accountops.h"

#include <gtest/gtest.h>

#include <regex>

#include "agentsim/testing.h"

namespace agentsim {
namespace {

// Finds a token record by id. An id that isn't listed gives JSON null, so a caller can tell a
// missing token from a listed one with is_object().
json tokenById(const json& list, std::int64_t id) {
  for (const auto& t : list) {
    if (t["id"] == id) return t;
  }
  return nullptr;
}

// Follows one token from creation to revocation. The "user" scenario starts with four tokens, and
// number 41 is the one this computer signs in with, so it must survive the revoke attempts below.
TEST(Tokens, MadeListedAndRevoked) {
  Sim sim("user");
  RawClient c(sim.socket);
  const json before = ok(c, "auth.tokens.list")["tokens"];
  ASSERT_EQ(before.size(), 4u);
  EXPECT_EQ(tokenById(before, 41)["label"], "desktop") << "the app's own token";

  const json made = ok(c, "auth.tokens.create", {{"label", "backup script"}, {"expires_in_days", 90}});
  const std::string secret = made["token"];
  EXPECT_GE(secret.size(), 20u);
  // The same label and lifetime are sent twice on purpose: a label need not be unique, and each
  // call must still give its own secret.
  const json again = ok(c, "auth.tokens.create", {{"label", "backup script"}, {"expires_in_days", 90}});
  EXPECT_NE(again["token"], made["token"]) << "every secret is new";
  const json listed = ok(c, "auth.tokens.list")["tokens"];
  const json t = tokenById(listed, made["id"]);
  // Stops the test when the token is missing, because t is const and reading a field of a const
  // null is not allowed.
  ASSERT_TRUE(t.is_object()) << listed.dump();
  EXPECT_EQ(t["state"], "active");
  EXPECT_FALSE(t["expires_at"].get<std::string>().empty());
  // Searches the whole listing as text, so the secret is caught under whatever field it might
  // appear.
  EXPECT_EQ(listed.dump().find(secret), std::string::npos) << "the secret is never listed";

  ok(c, "auth.tokens.revoke", {{"token_id", made["id"]}});
  EXPECT_EQ(tokenById(ok(c, "auth.tokens.list")["tokens"], made["id"])["state"], "revoked");
  EXPECT_EQ(tokenById(ok(c, "auth.tokens.list")["tokens"], made["id"])["revoked"], true);
  // A second revoke is an error here, unlike admin.tokens.revoke, which answers it with the
  // unchanged record.
  EXPECT_EQ(c.call("auth.tokens.revoke", {{"token_id", made["id"]}})["error"]["code"], kFailed) << "already revoked";
  EXPECT_EQ(c.call("auth.tokens.revoke", {{"token_id", 41}})["error"]["code"], kFailed) << "this computer's own";
  EXPECT_EQ(c.call("auth.tokens.revoke", {{"token_id", 999}})["error"]["code"], kFailed);
  // An id sent as text is a malformed parameter, told apart from a well-formed id that can't be
  // revoked.
  EXPECT_EQ(c.call("auth.tokens.revoke", {{"token_id", "41"}})["error"]["code"], kInvalidParams);
}

TEST(Tokens, RefusedWithoutALabelOrSignIn) {
  Sim sim("user");
  RawClient c(sim.socket);
  // A label of blanks alone counts as no label.
  EXPECT_EQ(c.call("auth.tokens.create", {{"label", "  "}, {"expires_in_days", 90}})["error"]["code"], kInvalidParams);
  EXPECT_EQ(c.call("auth.tokens.create", {{"label", 5}})["error"]["code"], kInvalidParams);
  Sim out("signed-out");
  RawClient o(out.socket);
  EXPECT_EQ(o.call("auth.tokens.list")["error"]["code"], kFailed);
  EXPECT_EQ(o.call("auth.enroll_code", {{"label", "desktop"}})["error"]["code"], kFailed);
}

TEST(EnrolCode, OneUseCodeThatAnotherComputerSignsInWith) {
  Sim sim("user");
  RawClient c(sim.socket);
  const json code = ok(c, "auth.enroll_code", {{"label", "desktop"}});
  // regex_match must cover the whole text, so extra characters at either end fail too. The digits
  // 0 and 1 are outside the accepted set.
  EXPECT_TRUE(std::regex_match(code["code"].get<std::string>(), std::regex("ENR-[A-Z2-9]{4}-[A-Z2-9]{4}")))
      << code.dump();
  EXPECT_TRUE(parseRfc3339(code["expires_at"].get<std::string>()).has_value());
  // The code is made by one simulated agent and used in another that is signed out.
  Sim other("signed-out");
  RawClient o(other.socket);
  ok(o, "auth.enroll", {{"code", code["code"]}});
}

TEST(Diagnostics, TheSettingIsKeptAndReportsAreNumbered) {
  Sim sim("user");
  RawClient c(sim.socket);
  // Without parameters the method only reads the setting; with "auto" it sets it and answers the
  // new value. The later read shows that the change lasted.
  EXPECT_EQ(ok(c, "diagnostics.settings")["auto"], true);
  EXPECT_EQ(ok(c, "diagnostics.settings", {{"auto", false}})["auto"], false);
  EXPECT_EQ(ok(c, "diagnostics.settings")["auto"], false);
  EXPECT_EQ(c.call("diagnostics.settings", {{"auto", "on"}})["error"]["code"], kInvalidParams);
  const json ctx = {{"app", "desktop-linux"}, {"app_version", "1.0"}};
  const json a = ok(c, "diagnostics.send", {{"where", "manual"}, {"message", "m"}, {"context", ctx}});
  const json b = ok(c, "diagnostics.send", {{"where", "manual"}, {"message", "m"}, {"context", ctx}});
  // Compares the two numbers with each other, so the test doesn't depend on where numbering
  // starts.
  EXPECT_EQ(b["id"].get<std::int64_t>(), a["id"].get<std::int64_t>() + 1);
  EXPECT_EQ(c.call("diagnostics.send", {{"where", "manual"}, {"context", "x"}})["error"]["code"], kInvalidParams);
}

TEST(Close, KeepTheDataThenRecoverItIntoTheNextAccount) {
  Sim sim("user");
  RawClient c(sim.socket);
  // Subscribes before closing, so that the auth.changed event sent by the close reaches this
  // connection.
  c.call("events.subscribe");
  EXPECT_EQ(ok(c, "account")["reclaimable"], false);
  // A wrong confirmation address is a refusal (kFailed), while an unknown mode is a bad parameter
  // (kInvalidParams).
  EXPECT_EQ(c.call("account.close", {{"mode", "preserve"}, {"confirm_email", "someone@else"}})["error"]["code"], kFailed);
  EXPECT_EQ(c.call("account.close", {{"mode", "pause"}, {"confirm_email", "sam@example.com"}})["error"]["code"],
            kInvalidParams);

  const json closed = ok(c, "account.close", {{"mode", "preserve"}, {"confirm_email", "sam@example.com"}});
  const std::string key = closed["recovery_key"];
  EXPECT_TRUE(std::regex_match(key, std::regex("([A-Z2-9]{5}-){4}[A-Z2-9]{5}"))) << key;
  const auto auth = c.waitEvent("auth.changed");
  ASSERT_TRUE(auth);
  EXPECT_EQ((*auth)["result"]["signed_in"], false) << "signed out everywhere";
  EXPECT_EQ(c.call("account.reclaim", {{"recovery_key", key}})["error"]["code"], kFailed) << "not signed in";

  ok(c, "auth.enroll", {{"code", "AFTER-CLOSE"}});
  EXPECT_EQ(ok(c, "volumes.list").size(), 0u) << "a new account starts empty";
  EXPECT_EQ(ok(c, "account")["reclaimable"], true);
  // This key has the right shape, so the refusal comes from its not matching the closed account,
  // not from its format.
  EXPECT_EQ(c.call("account.reclaim", {{"recovery_key", "AAAAA-BBBBB-CCCCC-DDDDD-EEEEE"}})["error"]["code"], kFailed);
  // Simulates a key typed by hand: a leading blank, a trailing line break and small letters must
  // all be accepted.
  std::string typed = " " + key + "\n";
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // plain char may hold.
  for (char& ch : typed) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  EXPECT_EQ(ok(c, "account.reclaim", {{"recovery_key", typed}})["volumes"], 7) << "six volumes and one deleted";
  // Recovered volumes arrive in the deleted list, where both names are looked up. The list is
  // accepted bare or wrapped in an object under "volumes".
  const json deleted = ok(c, "volumes.deleted.list");
  const json list = deleted.is_object() ? deleted["volumes"] : deleted;
  EXPECT_TRUE(byName(list, "projects").is_object()) << deleted.dump();
  EXPECT_TRUE(byName(list, "old-scans").is_object()) << deleted.dump();
  EXPECT_EQ(ok(c, "account")["reclaimable"], false);
  EXPECT_EQ(c.call("account.reclaim", {{"recovery_key", key}})["error"]["code"], kFailed) << "the key is spent";
}

TEST(Close, DeleteEverythingKeepsNoKey) {
  Sim sim("user");
  RawClient c(sim.socket);
  const json closed = ok(c, "account.close", {{"mode", "delete"}, {"confirm_email", "sam@example.com"}});
  EXPECT_FALSE(closed.contains("recovery_key")) << closed.dump();
  ok(c, "auth.enroll", {{"code", "AFTER-DELETE"}});
  EXPECT_EQ(ok(c, "account")["reclaimable"], false);
  const json deleted = ok(c, "volumes.deleted.list");
  EXPECT_EQ((deleted.is_object() ? deleted["volumes"] : deleted).size(), 0u);
}

TEST(Close, PreserveRefusedWhenThePlanCannotKeep) {
  Sim sim("user");
  {
    // The inner block releases mu before the first call. Holding it longer would leave a handler
    // that needs the same mutex waiting while this thread waits for its answer.
    std::lock_guard g(sim.state.mu);
    sim.state.account.preservable = false;
  }
  RawClient c(sim.socket);
  EXPECT_EQ(c.call("account.close", {{"mode", "preserve"}, {"confirm_email", "sam@example.com"}})["error"]["code"],
            kFailed);
  EXPECT_EQ(ok(c, "auth.status")["signed_in"], true) << "nothing changed";
}

TEST(RecoveryKey, FiveGroupsOfFive) {
  // Twenty keys give 500 characters to check, so a character outside the accepted set is far
  // likelier to show than with one key.
  for (int i = 0; i < 20; ++i) {
    EXPECT_TRUE(std::regex_match(recoveryKey(), std::regex("([A-Z2-9]{5}-){4}[A-Z2-9]{5}")));
  }
}

}  // namespace
}  // namespace agentsim
