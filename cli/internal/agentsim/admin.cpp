/*
 * Answers the admin.* calls of the simulated agent from lists held in memory: users, tenants,
 * export orders, tokens and error reports. addAdmin enters the handlers under their method names.
 * Each handler locks s.mu, passes requireAdmin and then reads or changes the one Admin object that
 * adminOf returns, so a change made by one call shows in the next. Refusals leave either as a
 * failed Reply or as a thrown Failure. fillAdmin loads a sample set whose times count from
 * s.started.
 */
#include "agentsim/admin.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "agent/agent.h"
#include "agentsim/account.h"

namespace agentsim {

using agent::kGiB;
using agent::kTiB;

namespace {

using std::chrono::hours;
using std::chrono::minutes;

// Called with s.mu already held, so it must not lock it again. The control plane check comes
// first: while that fails, its error is returned and the administrator flag is not looked at.
Reply requireAdmin(const State& s) {
  if (Reply r = requireControlPlane(s); r.error) return r;
  if (!s.auth.isAdmin) return Reply::fail(kFailed, "only an administrator may do this");
  return Reply::ok();
}

// Both states count as a registration to decide on; approve and reject demand one of them, and
// delete refuses both.
bool waiting(const AdminUser& u) { return u.state == "pending" || u.state == "unconfirmed"; }

std::string trimmed(std::string_view t) {
  const auto b = t.find_first_not_of(" \t\r\n");
  // Text of nothing but blanks has no first character to keep; without this return, substr would
  // throw on npos.
  if (b == std::string_view::npos) return "";
  return std::string(t.substr(b, t.find_last_not_of(" \t\r\n") - b + 1));
}

json userRecord(const AdminUser& u) {
  return {{"id", u.id},
          {"email", u.email},
          {"state", u.state},
          {"is_admin", u.isAdmin},
          {"tenant_name", u.tenantName},
          {"created_at", rfc3339(u.createdAt)}};
}

// Returns a reference into a.users, good until that list changes; an unknown id leaves by
// exception, so callers need no null check.
AdminUser& requireUser(Admin& a, const json& p) {
  const std::int64_t id = requireInt(p, "user_id");
  for (auto& u : a.users) {
    if (u.id == id) return u;
  }
  throw Failure({kFailed, "no user #" + std::to_string(id), nullptr});
}

Reply usersList(State& s, const json& p) {
  const std::string which = textParam(p, "state").value_or("all");
  // Anything but the two known words is refused before the lock is taken, instead of being treated
  // as one of them.
  if (which != "all" && which != "pending") throw Failure({kInvalidParams, "invalid params: state must be all or pending", nullptr});
  std::lock_guard g(s.mu);
  if (Reply r = requireAdmin(s); r.error) return r;
  json list = json::array();
  for (const auto& u : adminOf(s).users) {
    // The pending filter takes unconfirmed registrations too: of the sample users it lists 6 and
    // 7.
    if (which == "all" || waiting(u)) list.push_back(userRecord(u));
  }
  return Reply::ok({{"users", list}});
}

Reply usersApprove(State& s, const json& p) {
  std::lock_guard g(s.mu);
  if (Reply r = requireAdmin(s); r.error) return r;
  AdminUser& u = requireUser(adminOf(s), p);
  // A second approval of the same user fails here, because the first one has made the state
  // active.
  if (!waiting(u)) return Reply::fail(kFailed, u.email + " has no registration waiting");
  u.state = "active";
  return Reply::ok(userRecord(u));
}

Reply usersReject(State& s, const json& p) {
  std::lock_guard g(s.mu);
  if (Reply r = requireAdmin(s); r.error) return r;
  Admin& a = adminOf(s);
  AdminUser& u = requireUser(a, p);
  if (!waiting(u)) return Reply::fail(kFailed, u.email + " has no registration waiting");
  // Copied before the erase: u refers into the list, and erase_if moves elements over one another
  // while the predicate is still being called.
  const std::int64_t id = u.id;
  std::erase_if(a.users, [id](const AdminUser& x) { return x.id == id; });
  return Reply::ok();
}

// Removes an account that is neither an administrator's nor still waiting, along with its tokens.
// The checks run before anything is erased, so a refused call changes nothing. The confirmation
// must equal the stored address exactly; it is neither trimmed nor compared without regard to
// case.
Reply usersDelete(State& s, const json& p) {
  const std::string confirm = textParam(p, "confirm_email").value_or("");
  std::lock_guard g(s.mu);
  if (Reply r = requireAdmin(s); r.error) return r;
  Admin& a = adminOf(s);
  AdminUser& u = requireUser(a, p);
  if (u.isAdmin) return Reply::fail(kFailed, u.email + " is an administrator and cannot be deleted");
  if (waiting(u)) return Reply::fail(kFailed, "the registration of " + u.email + " is approved or rejected, not deleted");
  if (confirm != u.email) return Reply::fail(kFailed, "the confirmation does not match; send " + u.email);
  // A copy for the same reason as the id in usersReject. Tokens name their owner by email, so
  // deleting sample user 3 also takes tokens 12 and 17.
  const std::string email = u.email;
  std::erase_if(a.tokens, [&](const AdminToken& t) { return t.email == email; });
  std::erase_if(a.users, [&](const AdminUser& x) { return x.email == email; });
  return Reply::ok();
}

Reply tenantsList(State& s, const json&) {
  std::lock_guard g(s.mu);
  if (Reply r = requireAdmin(s); r.error) return r;
  json list = json::array();
  for (const auto& t : adminOf(s).tenants) {
    list.push_back({{"name", t.name},
                    {"purchased_capacity_bytes", t.purchasedBytes},
                    {"allocated_bytes", t.allocatedBytes},
                    {"state", t.state}});
  }
  return Reply::ok({{"tenants", list}});
}

// Gives a pointer into a.exports, or null for an unknown id; it must not be used after the list
// has changed.
json* findOrder(Admin& a, std::int64_t id) {
  for (auto& o : a.exports) {
    if (o.value("id", std::int64_t{0}) == id) return &o;
  }
  return nullptr;
}

Reply exportsList(State& s, const json&) {
  std::lock_guard g(s.mu);
  if (Reply r = requireAdmin(s); r.error) return r;
  json list = json::array();
  for (const auto& o : adminOf(s).exports) list.push_back(o);
  return Reply::ok({{"exports", list}});
}

// Marks a media order as sent. Of the sample orders just 304 passes the checks: 301 is a link, 302
// is still being prepared, 305 awaits payment and 309 has left already.
Reply exportsShip(State& s, const json& p) {
  const std::int64_t id = requireInt(p, "job_id");
  // Trimmed before its length is checked, so two characters padded with blanks are still too
  // short.
  const std::string tracking = trimmed(textParam(p, "tracking").value_or(""));
  std::lock_guard g(s.mu);
  if (Reply r = requireAdmin(s); r.error) return r;
  json* o = findOrder(adminOf(s), id);
  if (!o) return Reply::fail(kFailed, "no export order #" + std::to_string(id));
  if (o->value("delivery", "") != "media") return Reply::fail(kFailed, "order #" + std::to_string(id) + " is a download link, not media");
  // Shipping leaves the state at ready, so shipped_at is what tells a sent order from one to send.
  // Asked before the state, it gives the second call the fitting message.
  if (!o->value("shipped_at", "").empty()) return Reply::fail(kFailed, "order #" + std::to_string(id) + " was shipped already");
  if (o->value("state", "") != "ready") return Reply::fail(kFailed, "order #" + std::to_string(id) + " is not ready to ship");
  if (tracking.size() < 3) return Reply::fail(kFailed, "a tracking number is needed (3 characters or more)");
  (*o)["shipped_at"] = rfc3339(s.now());
  (*o)["tracking"] = tracking;
  // The hub drops the staged files once the medium left.
  (*o)["link"] = "";
  (*o)["expires_at"] = "";
  // The whole order goes back as changed, so the caller need not list the orders again to see its
  // new fields.
  return Reply::ok(*o);
}

Reply exportsDelete(State& s, const json& p) {
  const std::int64_t id = requireInt(p, "job_id");
  std::lock_guard g(s.mu);
  if (Reply r = requireAdmin(s); r.error) return r;
  Admin& a = adminOf(s);
  // Looked up first just to report an unknown id; the order's state does not matter, so one in
  // preparation or already shipped can be deleted too.
  if (!findOrder(a, id)) return Reply::fail(kFailed, "no export order #" + std::to_string(id));
  std::erase_if(a.exports, [id](const json& o) { return o.value("id", std::int64_t{0}) == id; });
  return Reply::ok();
}

// A time that is not set goes out as an empty string, not as null or a missing key. The revoked
// flag speaks of revocation alone: a token that has merely expired has false there.
json tokenRecord(const AdminToken& t) {
  return {{"id", t.id},
          {"label", t.label},
          {"email", t.email},
          {"created_at", rfc3339(t.createdAt)},
          {"expires_at", t.expiresAt ? rfc3339(*t.expiresAt) : ""},
          {"revoked_at", t.revokedAt ? rfc3339(*t.revokedAt) : ""},
          {"revoked", t.revokedAt.has_value()}};
}

Reply tokensList(State& s, const json&) {
  std::lock_guard g(s.mu);
  if (Reply r = requireAdmin(s); r.error) return r;
  json list = json::array();
  for (const auto& t : adminOf(s).tokens) list.push_back(tokenRecord(t));
  return Reply::ok({{"tokens", list}});
}

Reply tokensRevoke(State& s, const json& p) {
  const std::int64_t id = requireInt(p, "token_id");
  std::lock_guard g(s.mu);
  if (Reply r = requireAdmin(s); r.error) return r;
  // Revoking it would sign this computer out from under the program.
  if (id == s.auth.tokenId) return Reply::fail(kFailed, "token #" + std::to_string(id) + " is the one this computer signs in with");
  for (auto& t : adminOf(s).tokens) {
    if (t.id != id) continue;
    // Revoking again succeeds but keeps the first time. The token stays in the list, marked as
    // revoked, until tokensPrune takes it out.
    if (!t.revokedAt) t.revokedAt = s.now();
    return Reply::ok(tokenRecord(t));
  }
  return Reply::fail(kFailed, "no token #" + std::to_string(id));
}

Reply tokensPrune(State& s, const json&) {
  std::lock_guard g(s.mu);
  if (Reply r = requireAdmin(s); r.error) return r;
  // Read once, so every token is measured against the same moment.
  const auto now = s.now();
  // A token whose expiry is exactly now counts as expired, and one without an expiry goes only if
  // revoked. At s.started the sample set loses 17 (expired) and 31 (revoked), so the answer is 2.
  const std::size_t n = std::erase_if(adminOf(s).tokens, [now](const AdminToken& t) {
    return t.revokedAt || (t.expiresAt && *t.expiresAt <= now);
  });
  return Reply::ok({{"pruned", n}});
}

json reportRecord(const ErrorReport& r, bool whole) {
  json rec = {{"id", r.id},
              {"user_email", r.userEmail},
              {"tenant", r.tenant},
              {"tenant_name", r.tenantName},
              {"app", r.app},
              {"version", r.version},
              {"os", r.os},
              {"arch", r.arch},
              {"message", r.message},
              {"where", r.where},
              {"received_at", rfc3339(r.receivedAt)},
              {"occurred_at", rfc3339(r.occurredAt)}};
  // The list leaves out context and trace, which can be long; reportsGet passes true to add them
  // for one report.
  if (whole) {
    rec["context"] = r.context;
    rec["trace"] = r.trace;
  }
  return rec;
}

Reply reportsList(State& s, const json&) {
  std::lock_guard g(s.mu);
  if (Reply r = requireAdmin(s); r.error) return r;
  json list = json::array();
  for (const auto& r : adminOf(s).reports) list.push_back(reportRecord(r, false));
  return Reply::ok({{"reports", list}});
}

Reply reportsGet(State& s, const json& p) {
  const std::int64_t id = requireInt(p, "report_id");
  std::lock_guard g(s.mu);
  if (Reply r = requireAdmin(s); r.error) return r;
  for (const auto& r : adminOf(s).reports) {
    if (r.id == id) return Reply::ok(reportRecord(r, true));
  }
  return Reply::fail(kFailed, "no error report #" + std::to_string(id));
}

Reply reportsDelete(State& s, const json& p) {
  const std::int64_t id = requireInt(p, "report_id");
  std::lock_guard g(s.mu);
  if (Reply r = requireAdmin(s); r.error) return r;
  // The count from erase_if doubles as the test for an unknown id, so no separate search is
  // needed.
  if (std::erase_if(adminOf(s).reports, [id](const ErrorReport& r) { return r.id == id; }) == 0) {
    return Reply::fail(kFailed, "no error report #" + std::to_string(id));
  }
  return Reply::ok();
}

// ---- The admin scenario ---------------------------------------------------

void fillUsers(State& s, Admin& a) {
  // Times are set back from the start of the simulation, so the ages stay the same whenever it
  // runs.
  const auto t0 = s.started;
  // The first user is the signed-in account, taken from s.auth as it is at this moment. Its
  // administrator flag here is part of the record; requireAdmin reads s.auth.isAdmin instead.
  a.users = {
      {1, s.auth.email, "active", true, "Harbour Design", t0 - hours(24 * 400)},
      {2, "ops@lumvane.example", "active", true, "Lumvane Operations", t0 - hours(24 * 700)},
      {3, "sam@example.com", "active", false, "Harbour Design", t0 - hours(24 * 210)},
      {4, "lee@northfield.example", "active", false, "Northfield Clinic", t0 - hours(24 * 35)},
      {5, "ada@quillworks.example", "suspended", false, "Quillworks", t0 - hours(24 * 90)},
      {6, "noor@tideline.example", "pending", false, "Tideline Surveys", t0 - hours(5)},
      {7, "jo@brightmill.example", "unconfirmed", false, "Brightmill", t0 - minutes(40)},
  };
  // The values stand in the order name, state, purchased bytes, allocated bytes, which is not the
  // order of the keys in tenantsList. The third tenant has 480 of 500 GiB allocated, 96 percent.
  a.tenants = {
      {"Harbour Design", "active", s.auth.purchasedCapacityBytes, 1720 * kGiB},
      {"Northfield Clinic", "active", 10 * kTiB, 6 * kTiB + 300 * kGiB},
      {"Quillworks", "suspended", 500 * kGiB, 480 * kGiB},
      {"Tideline Surveys", "pending", 0, 0},
      {"Lumvane Operations", "active", 0, 0},
  };
}

void fillTokens(State& s, Admin& a) {
  const auto t0 = s.started;
  const auto day = hours(24);
  // The last two values are the expiry and the revocation. The first token carries the id from
  // s.auth, which is the one tokensRevoke refuses; 17 has expired and 31 is revoked, while the
  // others are live at the start.
  a.tokens = {
      {s.auth.tokenId, "robin-laptop", s.auth.email, t0 - day * 30, t0 + day * 335, std::nullopt},
      {12, "build-server", "sam@example.com", t0 - day * 120, std::nullopt, std::nullopt},
      {17, "old-phone", "sam@example.com", t0 - day * 300, t0 - day * 10, std::nullopt},
      {23, "clinic-desk", "lee@northfield.example", t0 - day * 20, t0 + day * 70, std::nullopt},
      {31, "leaked-ci", "lee@northfield.example", t0 - day * 60, std::nullopt, t0 - day * 2},
      {38, "monitoring", "ops@lumvane.example", t0 - day * 200, std::nullopt, std::nullopt},
  };
}

// Holds the fields that every sample order has. The rest is added order by order, so readers must
// allow for missing keys, as exportsShip does with its defaults.
json order(std::int64_t id, const std::string& tenant, const std::string& tenantName, const std::string& email,
           const std::string& volume, const std::string& state, const std::string& delivery, Clock::time_point created) {
  return {{"id", id},
          {"tenant", tenant},
          {"tenant_name", tenantName},
          {"email", email},
          {"volume", volume},
          {"state", state},
          {"delivery", delivery},
          {"created_at", rfc3339(created)}};
}

void fillExports(State& s, Admin& a) {
  const auto t0 = s.started;
  const auto day = hours(24);
  const json disk = {{"name", "USB disk, 4 TB"}, {"units", 1}, {"total", 149}};
  // Uneven on purpose-like free text: line breaks, leading and repeated blanks and a final newline
  // reach the client unchanged.
  const std::string address = "Northfield Clinic\n  12 Mill Lane\nLeeds   LS1 4AB\n";
  std::vector<json> list;

  json a1 = order(301, "harbour-design", "Harbour Design", "sam@example.com", "photos", "preparing", "link", t0 - hours(2));
  a1["bytes"] = 0;
  list.push_back(a1);

  json a2 = order(302, "northfield", "Northfield Clinic", "lee@northfield.example", "records", "preparing", "media",
                  t0 - day);
  a2["medium"] = "usb-4t";
  a2["quote"] = disk;
  a2["address"] = address;
  list.push_back(a2);

  // A finished download: ready 7 hours ago, with 41 hours left before the link expires.
  json a3 = order(303, "harbour-design", "Harbour Design", "sam@example.com", "builds", "ready", "link", t0 - hours(9));
  a3["ready_at"] = rfc3339(t0 - hours(7));
  a3["bytes"] = std::int64_t{61} * kGiB;
  a3["parts"] = json::array({"part-1", "part-2", "part-3"});
  a3["expires_at"] = rfc3339(t0 + hours(41));
  a3["link"] = "https://hub.lumvane.example/x/303/9f2c1e";
  list.push_back(a3);

  json a4 = order(304, "northfield", "Northfield Clinic", "lee@northfield.example", "imaging", "ready", "media",
                  t0 - day * 3);
  a4["medium"] = "usb-4t";
  // 5 TiB are about 5.5 TB, more than one 4 TB disk holds, hence two units at 149 and a total of
  // 298.
  a4["quote"] = {{"name", "USB disk, 4 TB"}, {"units", 2}, {"unit_price", 149}, {"total", 298}};
  a4["address"] = address;
  a4["ready_at"] = rfc3339(t0 - day * 2);
  a4["bytes"] = std::int64_t{5} * kTiB;
  a4["parts"] = json::array({"p1", "p2", "p3", "p4", "p5"});
  a4["expires_at"] = rfc3339(t0 + day * 12);
  a4["link"] = "https://hub.lumvane.example/x/304/77ab10";
  a4["scheme"] = "volume-key";
  a4["key_note"] = "the customer opens it with the key of imaging";
  list.push_back(a4);

  json a5 = order(305, "quillworks", "Quillworks", "ada@quillworks.example", "manuscripts", "awaiting_payment", "media",
                  t0 - day * 4);
  // Unlike the other media orders it has no quote, just an amount in cents.
  a5["medium"] = "usb-1t";
  a5["address"] = "Quillworks, 3 Rue Haute, 1000 Brussels";
  a5["amount_cents"] = 8900;
  list.push_back(a5);

  // Has an empty email, and an error text with angle brackets that must survive as plain
  // characters.
  json a6 = order(306, "harbour-design", "Harbour Design", "", "vmstore", "failed", "link", t0 - day * 6);
  a6["error"] = "the hub lost its connection to the vault while reading block 88211 <retry>";
  list.push_back(a6);

  json a7 = order(307, "northfield", "Northfield Clinic", "lee@northfield.example", "scans", "expired", "link",
                  t0 - day * 12);
  a7["expires_at"] = rfc3339(t0 - day * 10);
  list.push_back(a7);

  json a8 = order(308, "quillworks", "Quillworks", "ada@quillworks.example", "drafts", "removed", "link", t0 - day * 20);
  list.push_back(a8);

  // Already sent, though its state is still ready. It has no link or expires_at key at all,
  // whereas an order sent through exportsShip has both as empty strings. Its tenant_name is an
  // email address.
  json a9 = order(309, "harbour-design", "sam@example.com", "sam@example.com", "archive", "ready", "media",
                  t0 - day * 15);
  a9["medium"] = "usb-1t";
  a9["quote"] = {{"name", "USB disk, 1 TB"}, {"units", 1}, {"total", 89}};
  a9["address"] = "Harbour Design\n4 Quay Street\nBristol";
  a9["ready_at"] = rfc3339(t0 - day * 13);
  a9["shipped_at"] = rfc3339(t0 - day * 11);
  a9["tracking"] = "1Z999AA10123456784";
  list.push_back(a9);

  a.exports = std::move(list);
}

void fillReports(State& s, Admin& a) {
  const auto t0 = s.started;
  ErrorReport mount;
  mount.id = 1012;
  mount.userEmail = "sam@example.com";
  mount.tenant = "harbour-design";
  mount.tenantName = "Harbour Design";
  mount.app = "desktop-linux";
  mount.version = "0.1.0";
  mount.os = "linux";
  mount.arch = "x86_64";
  mount.where = "mount";
  mount.message = "mount.cifs exited with status 32: mount error(13): Permission denied <see dmesg>";
  // Two minutes before it was received, so the two times of a report can be told apart.
  mount.occurredAt = t0 - hours(3) - minutes(2);
  mount.receivedAt = t0 - hours(3);
  // One value of each plain JSON kind, text, whole number, boolean, null and fraction, and an
  // array besides.
  mount.context = {{"volume", "projects"}, {"attempt", 3}, {"retried", true}, {"mode", nullptr},
                   {"ports", json::array({14451, 20491})}, {"ratio", 1.5}};
  mount.trace =
      "Error: mount failed\n    at mountVolume (mount.cpp:212)\n    at startAndMount (actions.cpp:388)\n"
      "    at <main loop> (app.cpp:77)\ncaused by: mount error(13): Permission denied [path redacted]";

  // userEmail is not set, as the report tells of a sign-in that was refused; context is left at
  // its default too.
  ErrorReport signin;
  signin.id = 1013;
  signin.tenant = "northfield";
  signin.tenantName = "Northfield Clinic";
  signin.app = "desktop-macos";
  signin.version = "0.1.0";
  signin.os = "macos";
  signin.arch = "arm64";
  signin.where = "sign-in";
  signin.message = "the enrolment code was refused";
  signin.occurredAt = t0 - hours(26);
  signin.receivedAt = t0 - hours(25);
  signin.trace = "Error: 401 from the control plane\n    at enrol (auth.go:88)";

  ErrorReport manual;
  manual.id = 1014;
  manual.userEmail = "lee@northfield.example";
  manual.tenant = "northfield";
  manual.tenantName = "Northfield Clinic";
  manual.app = "desktop-windows";
  manual.version = "0.0.9";
  manual.os = "windows";
  manual.arch = "x86_64";
  manual.where = "manual";
  manual.message = "Sent from the account page";
  // One time for both fields. This report has neither trace nor context set, so reportsGet returns
  // their defaults.
  manual.occurredAt = manual.receivedAt = t0 - hours(24 * 4);

  a.reports = {mount, signin, manual};
}

}  // namespace

// Makes an empty Admin on first use, so the admin calls also work without fillAdmin and then
// answer with empty lists. It takes no lock itself; the handlers call it with s.mu held.
Admin& adminOf(State& s) {
  if (!s.admin) s.admin = std::make_shared<Admin>();
  return *s.admin;
}

// Each part assigns its whole list, so calling this again drops earlier changes and restores the
// sample set. s.auth and s.started must be set before, because the records copy from them. No lock
// is taken here.
void fillAdmin(State& s) {
  Admin& a = adminOf(s);
  fillUsers(s, a);
  fillTokens(s, a);
  fillExports(s, a);
  fillReports(s, a);
}

// The keys are the names that clients send, and the diagnostics names lead to the reports
// handlers. Assigning through the index replaces an entry already there under the same name.
void addAdmin(Methods& m) {
  m["admin.users.list"] = usersList;
  m["admin.users.approve"] = usersApprove;
  m["admin.users.reject"] = usersReject;
  m["admin.users.delete"] = usersDelete;
  m["admin.tenants.list"] = tenantsList;
  m["admin.exports.list"] = exportsList;
  m["admin.exports.ship"] = exportsShip;
  m["admin.exports.delete"] = exportsDelete;
  m["admin.tokens.list"] = tokensList;
  m["admin.tokens.revoke"] = tokensRevoke;
  m["admin.tokens.prune"] = tokensPrune;
  m["admin.diagnostics.list"] = reportsList;
  m["admin.diagnostics.get"] = reportsGet;
  m["admin.diagnostics.delete"] = reportsDelete;
}

}  // namespace agentsim
