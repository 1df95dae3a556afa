/*
 * Keeps the sign-in state and answers the auth methods. An enrolment trims the code, normalises
 * the address, refuses used codes, settles trust in the control plane's authority, and then
 * changes the shared state and publishes it, all checks on that state and the change under one
 * hold of s.mu. The address helpers build on each other: hostOf expects what normalizeApi returns,
 * and both needsOwnCA and caChallenge work from the host it extracts.
 */
#include "agentsim/auth.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "agentsim/volumes.h"
#include "lumvane/build_config.h"

namespace agentsim {

namespace {

// A fixed ASCII set, so the answer does not depend on the locale.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Changes ASCII letters only; other bytes pass through as they are.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The colon and brackets let ports and IPv6 literals such as "[::1]:8443" through.
bool hostByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == ':' || c == '[' || c == ']';
}

// The host of a normalised address, lower case, without port.
std::string hostOf(const std::string& api) {
  std::string_view rest(api);
  // Relies on "://" being present, as it is in a normalised address; the cut would otherwise land
  // in the wrong place.
  rest.remove_prefix(rest.find("://") + 3);
  rest = rest.substr(0, rest.find('/'));
  // An IPv6 literal has colons of its own, so it is cut after the bracket: "[::1]:8443" gives
  // "[::1]".
  if (rest.starts_with('[')) return lower(rest.substr(0, rest.find(']') + 1));
  return lower(rest.substr(0, rest.find(':')));
}

// %q of the house formats: quoted, with quotes, backslashes and control
// bytes escaped, so an address typed by the user reads back unambiguously.
std::string quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      // An escape such as \x1b takes four characters and the terminator, which fits the buffer.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(c));
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The caller supplies the starting value, so one text can yield several different hashes.
std::uint64_t fnv1a(std::string_view s, std::uint64_t h) {
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

Reply status(State& s, const json&) {
  std::lock_guard g(s.mu);
  return Reply::ok(authRecord(s));
}

Reply enroll(State& s, const json& params) {
  // Trimmed before the used-code lookup, so the same code with other white space around it counts
  // as the same.
  const std::string code(trim(textParam(params, "code").value_or("")));
  if (code.empty()) return Reply::fail(kInvalidParams, "invalid params: code is required");
  std::string api = defaultApi();
  if (auto given = textParam(params, "api"); given && !trim(*given).empty()) {
    api = normalizeApi(*given);
    if (api.empty()) return Reply::fail(kFailed, quote(*given) + " is not a control plane address");
  }
  const auto fingerprint = textParam(params, "ca_fingerprint");

  std::lock_guard g(s.mu);
  // Concerns the address already signed in to; enrolling at a different one goes on to the checks
  // below.
  if (s.auth.signedIn && !s.auth.reachable && api == s.auth.api) {
    return Reply::fail(kFailed, s.auth.cpMessage.empty() ? api + " does not answer" : s.auth.cpMessage);
  }
  if (s.usedCodes.count(code)) {
    return Reply::fail(kFailed, "this enrolment code was already used; make a new one on your Download page");
  }
  // Trust is kept per normalised address, so another port on the same host is challenged again.
  if (needsOwnCA(api) && !s.trustedCAs.count(api)) {
    json challenge = caChallenge(api);
    if (!fingerprint || fingerprint->empty()) {
      return Reply::fail(kTrustCA, api + " signs with its own certificate authority; trust it to sign in",
                         challenge);
    }
    // Trust only the authority the control plane showed: a fingerprint that
    // differs is refused, never remembered.
    if (*fingerprint != challenge["fingerprint"].get<std::string>()) {
      return Reply::fail(kFailed, "the certificate authority of " + api +
                                      " has another fingerprint than the one given; nothing was trusted");
    }
    s.trustedCAs[api] = *fingerprint;
  }

  // Every refusal lies above this line, so a code that met a challenge can be sent again with the
  // fingerprint.
  s.usedCodes.insert(code);
  // Must come before the copy into s.auth. With ids 4 and 7 the new one is 8, so each sign-in gets
  // a higher id than the last.
  s.identity.tokenId = std::max(s.identity.tokenId, s.auth.tokenId) + 1;
  s.auth = s.identity;
  s.auth.signedIn = true;
  s.auth.api = api;
  s.auth.reachable = true;
  s.auth.cpMessage.clear();
  // Signed in, the account's volumes can be seen.
  s.publish("auth.changed", authRecord(s));
  s.publish("volumes.changed", volumeList(s));
  return Reply::ok({{"email", s.auth.email}, {"cli_profile", api == defaultApi() ? "default" : hostOf(api)}});
}

Reply signout(State& s, const json&) {
  std::lock_guard g(s.mu);
  if (!s.auth.signedIn) return Reply::fail(kFailed, "this computer is not signed in");
  // Clears the session alone: the identity, used codes and trusted authorities stay for the next
  // sign-in.
  s.auth = Auth{};
  s.publish("auth.changed", authRecord(s));
  s.publish("volumes.changed", json::array());
  return Reply::ok();
}

}  // namespace

json authRecord(const State& s) {
  const Auth& a = s.auth;
  return {
      {"signed_in", a.signedIn},
      {"is_admin", a.isAdmin},
      {"email", a.email},
      {"api", a.api},
      {"tenant", a.tenant},
      {"token_id", a.tokenId},
      {"control_plane", {{"reachable", a.reachable}, {"message", a.cpMessage}}},
      {"purchased_capacity_bytes", a.purchasedCapacityBytes},
  };
}

std::string normalizeApi(std::string_view text) {
  text = trim(text);
  std::string scheme = "https";
  if (auto at = text.find("://"); at != std::string_view::npos) {
    scheme = lower(text.substr(0, at));
    if (scheme != "https" && scheme != "http") return "";
    text.remove_prefix(at + 3);
  }
  while (text.ends_with('/')) text.remove_suffix(1);
  // Still includes the port, if there is one; the path is left for the scan below.
  const std::string_view host = text.substr(0, text.find('/'));
  if (host.empty() || !std::all_of(host.begin(), host.end(), hostByte)) return "";
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7f) return "";
  }
  return scheme + "://" + std::string(text);
}

bool needsOwnCA(const std::string& api) {
  const std::string host = hostOf(api);
  const std::string domain = lower(lumvane::build::hostedDomain);
  // The added dot keeps a name that merely ends in the same letters, such as "evil-" before the
  // domain, from matching.
  return !(host == domain || host.ends_with("." + domain));
}

json caChallenge(const std::string& api) {
  const std::string host = hostOf(api);
  std::string hex, display;
  // Four rounds of eight bytes, highest byte first, give 64 hex digits. They derive from the host
  // alone, so the port does not alter the fingerprint and no connection is made.
  for (std::uint64_t round = 0; round < 4; ++round) {
    std::uint64_t h = fnv1a(host, 0xcbf29ce484222325ULL ^ (round * 0x9e3779b97f4a7c15ULL));
    for (int b = 7; b >= 0; --b) {
      char buf[4];
      const auto byte = static_cast<unsigned>((h >> (b * 8)) & 0xff);
      std::snprintf(buf, sizeof buf, "%02x", byte);
      hex += buf;
      std::snprintf(buf, sizeof buf, "%02X", byte);
      if (!display.empty()) display += ':';
      display += buf;
    }
  }
  return {
      {"fingerprint", hex},
      {"api", api},
      {"subject", "CN=" + host + " root CA, O=" + host},
      {"display", display},
  };
}

void addAuth(Methods& m) {
  m["auth.status"] = status;
  m["auth.enroll"] = enroll;
  m["auth.signout"] = signout;
}

}  // namespace agentsim
