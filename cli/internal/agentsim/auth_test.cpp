// Signing in over the socket: codes, the certificate-authority step, the
// auth.changed events, and the address rules behind them.
#include "agentsim/auth.h"

#include <gtest/gtest.h>

#include <regex>

#include "agentsim/testing.h"

namespace agentsim {
namespace {

// Empty arguments are left out of the request, so the method sees a missing key rather than an
// empty text.
json enroll(RawClient& c, const std::string& code, const std::string& api = "", const std::string& fp = "") {
  json p = {{"code", code}};
  if (!api.empty()) p["api"] = api;
  if (!fp.empty()) p["ca_fingerprint"] = fp;
  return c.call("auth.enroll", p);
}

// Starts each test signed out and already subscribed, so no event of a sign-in is missed. The
// client is declared after the simulator because it needs its socket.
class SignIn : public ::testing::Test {
 protected:
  Sim sim{"signed-out"};
  RawClient c{sim.socket};
  void SetUp() override { ASSERT_FALSE(c.call("events.subscribe").contains("error")); }
};

TEST_F(SignIn, ACodeSignsInOnceAndTellsEverySubscriber) {
  json before = c.call("auth.status")["result"];
  EXPECT_EQ(before["signed_in"], false);
  EXPECT_EQ(before["email"], "");

  // The blanks and the newline must be trimmed away for the later retry with the bare code to
  // count as a repeat.
  json r = enroll(c, "  code-1\n");
  ASSERT_TRUE(r.contains("result")) << r.dump();
  EXPECT_EQ(r["result"]["email"], "sam@example.com");
  EXPECT_EQ(r["result"]["cli_profile"], "default");

  auto ev = c.waitEvent("auth.changed");
  ASSERT_TRUE(ev);
  const json& rec = (*ev)["result"];
  EXPECT_EQ(rec["signed_in"], true);
  EXPECT_EQ(rec["email"], "sam@example.com");
  EXPECT_EQ(rec["api"], defaultApi());
  EXPECT_GT(rec["token_id"].get<std::int64_t>(), 0);
  EXPECT_EQ(rec["control_plane"]["reachable"], true);
  // The event and the status answer come from the same record builder, so they must agree in full.
  EXPECT_EQ(c.call("auth.status")["result"], rec);
  // Now the account and the volumes can be read, and subscribers hear of them.
  EXPECT_EQ(c.call("account")["result"]["plan"], "personal");
  auto vols = c.waitEvent("volumes.changed");
  ASSERT_TRUE(vols);
  // Compares with the list method rather than fixed values, so the event must hold what a client
  // would read itself.
  EXPECT_EQ((*vols)["result"], c.call("volumes.list")["result"]);

  // Codes work once, also written with other white space around them.
  json again = enroll(c, "code-1");
  EXPECT_EQ(again["error"]["code"], kFailed);
  EXPECT_NE(again["error"]["message"].get<std::string>().find("already used"), std::string::npos);
}

TEST_F(SignIn, AnOwnAuthorityIsTrustedOnlyWithItsFingerprint) {
  json r = enroll(c, "code-2", "cp.example.org:8443");
  ASSERT_EQ(r["error"]["code"], kTrustCA) << r.dump();
  const json ca = r["error"]["data"];
  EXPECT_EQ(ca["api"], "https://cp.example.org:8443");
  EXPECT_EQ(ca["subject"], "CN=cp.example.org root CA, O=cp.example.org");
  const std::string fp = ca["fingerprint"];
  // Thirty-two bytes at two lower-case digits each.
  EXPECT_TRUE(std::regex_match(fp, std::regex("[0-9a-f]{64}"))) << fp;
  // What the user compares: the same bytes, grouped.
  std::string display;
  // Rebuilds the grouped form two digits at a time, so "ab12" becomes "AB:12", with no colon in
  // front.
  for (std::size_t i = 0; i < fp.size(); i += 2) {
    if (i) display += ':';
    display += static_cast<char>(std::toupper(fp[i]));
    display += static_cast<char>(std::toupper(fp[i + 1]));
  }
  EXPECT_EQ(ca["display"], display);
  EXPECT_EQ(c.call("auth.status")["result"]["signed_in"], false);

  // A fingerprint that differs trusts nothing: the next try is challenged again.
  std::string wrong = fp;
  // Picks another valid hex digit whatever the first one is, so the text keeps its form and
  // differs in value.
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  json bad = enroll(c, "code-2", "cp.example.org:8443", wrong);
  EXPECT_EQ(bad["error"]["code"], kFailed);
  EXPECT_EQ(c.call("auth.status")["result"]["signed_in"], false);
  // Had the wrong fingerprint been stored, this try would sign in instead of being challenged.
  EXPECT_EQ(enroll(c, "code-2", "cp.example.org:8443")["error"]["code"], kTrustCA);
  // Refused tries must leave subscribers undisturbed.
  EXPECT_TRUE(c.events.empty());

  // Written with scheme and trailing slash this time; it normalises to the same address. The code
  // still works because the refusals did not use it up.
  json ok = enroll(c, "code-2", "https://cp.example.org:8443/", fp);
  ASSERT_TRUE(ok.contains("result")) << ok.dump();
  EXPECT_EQ(ok["result"]["cli_profile"], "cp.example.org");
  auto ev = c.waitEvent("auth.changed");
  ASSERT_TRUE(ev);
  EXPECT_EQ((*ev)["result"]["api"], "https://cp.example.org:8443");

  // Trusted once, that control plane needs no fingerprint again.
  EXPECT_TRUE(enroll(c, "code-3", "cp.example.org:8443").contains("result"));
  // Another one does.
  EXPECT_EQ(enroll(c, "code-4", "10.0.0.5")["error"]["code"], kTrustCA);
}

TEST_F(SignIn, RefusesWhatCannotBeAControlPlane) {
  // The scheme is refused before the host is looked at, and the message shows the typed quote
  // escaped.
  json r = enroll(c, "code-5", "ftp://cp\"x");
  EXPECT_EQ(r["error"]["code"], kFailed);
  EXPECT_EQ(r["error"]["message"], "\"ftp://cp\\\"x\" is not a control plane address");
  EXPECT_EQ(enroll(c, "")["error"]["code"], kInvalidParams);
  // A number in place of text is refused just like an empty code.
  EXPECT_EQ(c.call("auth.enroll", {{"code", 7}})["error"]["code"], kInvalidParams);
  // None of them used the code.
  EXPECT_TRUE(enroll(c, "code-5").contains("result"));
}

TEST(SignInAgain, FailsWhileTheControlPlaneDoesNotAnswer) {
  Sim sim("unreachable");
  RawClient c(sim.socket);
  const json before = c.call("auth.status")["result"];
  // No address is given, so the default one is used; the refusal depends on this scenario being
  // signed in there.
  const json r = enroll(c, "code-6");
  EXPECT_EQ(r["error"]["code"], kFailed);
  EXPECT_EQ(r["error"]["message"], before["control_plane"]["message"]);
  // A failed attempt must leave the whole record as it was, not just the sign-in flag.
  EXPECT_EQ(c.call("auth.status")["result"], before);
}

TEST(SignOut, EndsTheSignInAndSaysSo) {
  Sim sim("user");
  RawClient c(sim.socket);
  // Events reach this client only from here on, so it subscribes before signing out.
  c.call("events.subscribe");
  EXPECT_FALSE(c.call("auth.signout").contains("error"));
  auto ev = c.waitEvent("auth.changed");
  ASSERT_TRUE(ev);
  EXPECT_EQ((*ev)["result"]["signed_in"], false);
  EXPECT_EQ((*ev)["result"]["is_admin"], false);
  auto vols = c.waitEvent("volumes.changed");
  ASSERT_TRUE(vols);
  // An empty array, not null, so clients can treat it like any other list.
  EXPECT_EQ((*vols)["result"], json::array());
  EXPECT_EQ(c.call("volumes.list")["error"]["code"], kFailed);
  // A second sign-out is an error rather than a silent success.
  EXPECT_EQ(c.call("auth.signout")["error"]["code"], kFailed);
}

TEST(AuthRecord, HasEveryKeyWithItsType) {
  // Includes the signed-out state, where each key must still be present with its type instead of
  // being dropped or null.
  for (const char* scenario : {"signed-out", "user", "admin", "unreachable", "many"}) {
    Sim sim(scenario);
    RawClient c(sim.socket);
    json a = c.call("auth.status")["result"];
    EXPECT_TRUE(a["signed_in"].is_boolean()) << scenario;
    EXPECT_TRUE(a["is_admin"].is_boolean()) << scenario;
    EXPECT_TRUE(a["email"].is_string()) << scenario;
    EXPECT_TRUE(a["api"].is_string()) << scenario;
    EXPECT_TRUE(a["tenant"].is_string()) << scenario;
    // Fails for a floating-point number as well as for text.
    EXPECT_TRUE(a["token_id"].is_number_integer()) << scenario;
    EXPECT_TRUE(a["control_plane"]["reachable"].is_boolean()) << scenario;
    EXPECT_TRUE(a["control_plane"]["message"].is_string()) << scenario;
    EXPECT_TRUE(a["purchased_capacity_bytes"].is_number_integer()) << scenario;
  }
}

TEST(NormalizeApi, AddsTheSchemeAndRefusesNonAddresses) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"cp.example.org", "https://cp.example.org"},
      {"  HTTPS://cp.example.org/ ", "https://cp.example.org"},
      {"10.0.0.5:8443", "https://10.0.0.5:8443"},
      {"[::1]:8443", "https://[::1]:8443"},
      {"http://cp.example.org/base", "http://cp.example.org/base"},
      {"ftp://cp.example.org", ""},
      {"https://", ""},
      {"cp example.org", ""},
      {"cp.example.org/a b", ""},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(normalizeApi(in), want) << in;
}

// Covers upper case with a port, a name that shares only the ending, and the hosted name placed in
// front of another domain.
TEST(NeedsOwnCA, OnlyOutsideTheHostedDomain) {
  EXPECT_FALSE(needsOwnCA("https://control.lumvane.io"));
  EXPECT_FALSE(needsOwnCA("https://LUMVANE.IO:443"));
  EXPECT_TRUE(needsOwnCA("https://evil-lumvane.io"));
  EXPECT_TRUE(needsOwnCA("https://lumvane.io.example.org"));
  EXPECT_TRUE(needsOwnCA("https://10.0.0.5"));
}

}  // namespace
}  // namespace agentsim
