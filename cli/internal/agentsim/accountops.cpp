/*
 * Handles requests on tokens, enrollment, diagnostics and closing an account by changing the State
 * in memory. Parameters are checked first where they can be, then s.mu is taken and held to the
 * end, and refusals come before the first change, so a failed request leaves the State as it was.
 * Closing and reclaiming are a pair: close can put the volumes into keptAccounts under a random
 * key, and reclaim trades that key for the volumes, which return in the deleted list under new
 * ids.
 */
#include "agentsim/accountops.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <random>

#include "agentsim/account.h"
#include "agentsim/auth.h"
#include "agentsim/volumes.h"

namespace agentsim {

namespace {

// The generator is shared and has a mutex of its own, since recoveryKey() can be called by code
// that doesn't hold s.mu. The alphabet must not be empty: the bounds are inclusive, and size() - 1
// would wrap round.
std::string randomText(std::string_view alphabet, size_t n) {
  static std::mutex mu;
  static std::mt19937_64 rng{std::random_device{}()};
  std::lock_guard g(mu);
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  std::string out;
  for (size_t i = 0; i < n; ++i) out += alphabet[pick(rng)];
  return out;
}

// No 0/O or 1/I: a key is read off a screen and typed again.
constexpr std::string_view kKeyAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

std::string upper(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char is required: toupper is undefined for the negative values a plain
  // char can have.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string trim(std::string_view s) {
  auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// The e-mail comes from the sign-in, not from the token, and revoked is derived from state so that
// the two can't disagree.
json tokenRecord(const State& s, const Token& t) {
  return {{"id", t.id},
          {"label", t.label},
          {"state", t.state},
          {"created_at", t.createdAt},
          {"expires_at", t.expiresAt},
          {"email", s.auth.email},
          {"revoked", t.state == "revoked"},
          {"revoked_at", t.revokedAt}};
}

Reply tokensList(State& s, const json&) {
  std::lock_guard g(s.mu);
  if (Reply r = requireControlPlane(s); r.error) return r;
  json list = json::array();
  for (const auto& t : s.tokens) list.push_back(tokenRecord(s, t));
  return Reply::ok({{"tokens", list}});
}

Reply tokensCreate(State& s, const json& p) {
  const std::string label = textParam(p, "label").value_or("");
  // A missing value counts as 0, and 0 leaves expiresAt unset below.
  const std::int64_t days = intParam(p, "expires_in_days").value_or(0);
  // Trimmed only for this check; the label is stored with its spaces as given.
  if (trim(label).empty()) return Reply::fail(kInvalidParams, "invalid params: a token needs a label");
  if (days < 0 || days > 3650) return Reply::fail(kInvalidParams, "invalid params: expires_in_days must be 0 to 3650");
  std::lock_guard g(s.mu);
  if (Reply r = requireControlPlane(s); r.error) return r;
  Token t;
  for (const auto& other : s.tokens) t.id = std::max(t.id, other.id);
  // One above the highest id in use, this computer's own token included: with tokens 3 and 7 and
  // own token 9 the new one gets 10. Revoked tokens stay in the list, so their ids aren't given
  // out again.
  t.id = std::max(t.id, s.auth.tokenId) + 1;
  t.label = label;
  const auto now = s.now();
  t.createdAt = rfc3339(now);
  if (days > 0) t.expiresAt = rfc3339(now + std::chrono::hours(24 * days));
  s.tokens.push_back(t);
  // The secret leaves once, in this answer; the agent keeps no copy.
  return Reply::ok({{"id", t.id}, {"token", "zvt_" + randomText("abcdefghijklmnopqrstuvwxyz0123456789", 40)}});
}

Reply tokensRevoke(State& s, const json& p) {
  const std::int64_t id = requireInt(p, "token_id");
  std::lock_guard g(s.mu);
  if (Reply r = requireControlPlane(s); r.error) return r;
  // Checked before the list is searched, so the own token is refused whether or not it is listed.
  if (id == s.auth.tokenId) return Reply::fail(kFailed, "this is this computer's own token; sign out instead");
  for (auto& t : s.tokens) {
    if (t.id != id) continue;
    if (t.state == "revoked") return Reply::fail(kFailed, "the token " + t.label + " is already revoked");
    t.state = "revoked";
    t.revokedAt = rfc3339(s.now());
    return Reply::ok();
  }
  return Reply::fail(kFailed, "no token has the id " + std::to_string(id));
}

Reply enrollCode(State& s, const json& p) {
  const std::string label = textParam(p, "label").value_or("");
  std::lock_guard g(s.mu);
  if (Reply r = requireControlPlane(s); r.error) return r;
  const std::string code = "ENR-" + randomText(kKeyAlphabet, 4) + "-" + randomText(kKeyAlphabet, 4);
  return Reply::ok({{"code", code}, {"label", label}, {"expires_at", rfc3339(s.now() + std::chrono::minutes(15))}});
}

Reply diagnosticsSettings(State& s, const json& p) {
  const auto on = boolParam(p, "auto");
  std::lock_guard g(s.mu);
  // Without auto the request only reads; the answer carries the value in force either way.
  if (on) s.reportsAuto = *on;
  return Reply::ok({{"auto", s.reportsAuto}});
}

Reply diagnosticsSend(State& s, const json& p) {
  const std::string where = textParam(p, "where").value_or("");
  if (where.empty()) return Reply::fail(kInvalidParams, "invalid params: where is required");
  // contains() has to come first: operator[] on a const json must not be given a missing key. An
  // explicit null passes as no context.
  if (p.contains("context") && !p["context"].is_null() && !p["context"].is_object()) {
    return Reply::fail(kInvalidParams, "invalid params: context must be an object");
  }
  std::lock_guard g(s.mu);
  // Only reachability is asked for, not requireControlPlane, so a report can be sent while signed
  // out.
  if (!s.auth.reachable) return Reply::fail(kFailed, "the report cannot be sent while the control plane does not answer");
  // Counted up before the sum: with 2 reports sent, the next gets 4003.
  return Reply::ok({{"id", 4000 + ++s.reportsSent}});
}

// Signs this computer out, as closing does everywhere.
void signOutHere(State& s) {
  // Reset before publishing, so that the record sent out already shows the signed-out state. The
  // caller holds s.mu and has emptied s.volumes, which the empty list reports.
  s.auth = Auth{};
  s.publish("auth.changed", authRecord(s));
  s.publish("volumes.changed", json::array());
}

// Everything that can refuse comes before the first change. In preserve mode the volumes are
// copied away before the lists are cleared; in delete mode they are simply dropped.
Reply close(State& s, const json& p) {
  const std::string mode = textParam(p, "mode").value_or("");
  const std::string mail = textParam(p, "confirm_email").value_or("");
  if (mode != "preserve" && mode != "delete") {
    return Reply::fail(kInvalidParams, "invalid params: mode must be preserve or delete");
  }
  std::lock_guard g(s.mu);
  if (Reply r = requireControlPlane(s); r.error) return r;
  // An exact comparison: other capitals or a stray space are refused.
  if (mail != s.account.email) return Reply::fail(kFailed, "confirm_email is not the account's e-mail address");
  if (mode == "preserve" && !s.account.preservable) {
    return Reply::fail(kFailed, "this plan cannot keep a closed account's data");
  }
  std::string key;
  if (mode == "preserve") {
    KeptAccount kept{s.account.email, s.volumes};
    // Volumes already deleted are kept too, and lose their deletion time here.
    for (const auto& d : s.deleted) kept.volumes.push_back(d.volume);
    for (auto& v : kept.volumes) {
      // No kept volume may still look in use on this computer when it comes back.
      v.local = v.up = v.mounted = v.online = v.connected = false;
      v.mountpoint.clear();
    }
    // Drawn again while taken, as the assignment below would overwrite another closed account.
    do {
      key = recoveryKey();
    } while (s.keptAccounts.count(key));
    s.keptAccounts[key] = std::move(kept);
  }
  s.volumes.clear();
  s.deleted.clear();
  s.tokens.clear();
  // The address can sign up again: a new, empty account of the same plan.
  Account fresh;
  fresh.plan = s.account.plan;
  fresh.email = s.account.email;
  fresh.capacityBytes = s.account.capacityBytes;
  fresh.purchasedCapacityBytes = s.account.purchasedCapacityBytes;
  fresh.capacityGB = s.account.capacityGB;
  fresh.preservable = s.account.preservable;
  // Fields not copied above, such as the used bytes, fall back to their defaults.
  s.account = fresh;
  signOutHere(s);
  json reply = json::object();
  // key is empty only in delete mode, which answers with an empty object.
  if (!key.empty()) reply["recovery_key"] = key;
  return Reply::ok(reply);
}

Reply reclaim(State& s, const json& p) {
  // Keys are made of capitals and digits, so a key typed in lower case or pasted with spaces
  // around it still matches.
  const std::string key = upper(trim(textParam(p, "recovery_key").value_or("")));
  if (key.empty()) return Reply::fail(kInvalidParams, "invalid params: recovery_key is required");
  std::lock_guard g(s.mu);
  if (Reply r = requireControlPlane(s); r.error) return r;
  auto it = s.keptAccounts.find(key);
  if (it == s.keptAccounts.end()) return Reply::fail(kFailed, "no closed account is kept behind this recovery key");
  // Kept ids may clash with those given out since, so the volumes are numbered anew after the
  // highest id in both lists: with volumes 2 and 5 and a deleted 8, they become 9, 10 and so on.
  std::int64_t next = 0;
  for (const auto& v : s.volumes) next = std::max(next, v.id);
  for (const auto& d : s.deleted) next = std::max(next, d.volume.id);
  const auto now = s.now();
  // Taken now, because the erase below invalidates it.
  const auto count = it->second.volumes.size();
  for (Volume v : it->second.volumes) {
    v.id = ++next;
    // They come back as deleted just now, not as live volumes.
    s.deleted.push_back({std::move(v), now});
  }
  // A key works once; the same key again is answered as unknown.
  s.keptAccounts.erase(it);
  return Reply::ok({{"volumes", count}});
}

}  // namespace

std::string recoveryKey() {
  std::string key;
  // Five groups of five joined by dashes, 29 characters in all; the first group gets no dash.
  for (int i = 0; i < 5; ++i) key += (i ? "-" : "") + randomText(kKeyAlphabet, 5);
  return key;
}

void addAccountOps(Methods& m) {
  m["auth.tokens.list"] = tokensList;
  m["auth.tokens.create"] = tokensCreate;
  m["auth.tokens.revoke"] = tokensRevoke;
  m["auth.enroll_code"] = enrollCode;
  m["diagnostics.settings"] = diagnosticsSettings;
  m["diagnostics.send"] = diagnosticsSend;
  m["account.close"] = close;
  m["account.reclaim"] = reclaim;
}

}  // namespace agentsim
