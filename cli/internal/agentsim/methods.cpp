/*
 * Holds one table that describes the methods by name, HTTP verb, path and flags, and answers
 * methods.list from it. methodInfos builds and sorts the table on its first call and hands out the
 * same one afterwards. addMethodList goes through it, keeps the entries that have a handler in the
 * Methods map and stores the finished JSON inside the methods.list handler. The list is therefore
 * fixed at that moment, and a family added later would not show up in it.
 */
#include "agentsim/methods.h"

#include <algorithm>
#include <memory>

namespace agentsim {

namespace {

// Whole-number ids travel in the params as numbers (a path's text would
// be refused), so only the texts a path holds are path parameters here.
const std::vector<const char*> kVol = {};

}  // namespace

// The table is a function-local static, so it is built on the first call, and the language makes
// that safe when several threads arrive at once. It is const and lives until the program ends, so
// callers may keep the reference and read it without a lock.
const std::vector<MethodInfo>& methodInfos() {
  static const std::vector<MethodInfo> infos = [] {
    // The fields are positional: name, verb, path, params, local, admin. Flags left out are false,
    // so an entry for administrators has to write false, true; a single true would set local
    // instead, as it does for key.put. The name identifies an entry and the path alone does not:
    // views.open, views.forget and volumes.views share one path and differ in the verb. MethodInfo
    // keeps bare pointers, which stay valid because the texts are string literals; a text built at
    // run time would have to outlive the table.
    std::vector<MethodInfo> v = {
        {"account", "GET", "/v1/account", {}},
        // Answers that carry a secret (a new token, a recovery key) belong to
        // their own dialogs, which show them once.
        {"account.close", "POST", "/v1/account/close", {}, true},
        {"account.reclaim", "POST", "/v1/account/reclaim", {}},
        {"appliance.image.check", "GET", "/agent/appliances/image", {}},
        {"appliance.logs", "GET", "/agent/appliances/{container}/logs", {"container"}},
        {"appliance.update", "POST", "/agent/appliances/update", {}},
        {"auth.enroll_code", "POST", "/v1/enroll/codes", {}},
        {"auth.tokens.create", "POST", "/v1/tokens", {}, true},
        {"auth.tokens.list", "GET", "/v1/tokens", {}},
        {"auth.tokens.revoke", "DELETE", "/v1/tokens/{token_id}", {}},
        {"diagnostics.send", "POST", "/agent/diagnostics/send", {}},
        {"diagnostics.settings", "POST", "/agent/diagnostics/settings", {}},
        {"vm.move_dir", "POST", "/agent/engine/folder", {}},
        {"vm.start", "POST", "/agent/engine/start", {}},
        {"admin.diagnostics.delete", "DELETE", "/v1/admin/diagnostics/{report_id}", {}, false, true},
        {"admin.diagnostics.get", "GET", "/v1/admin/diagnostics/{report_id}", {}, false, true},
        {"admin.diagnostics.list", "GET", "/v1/admin/diagnostics", {}, false, true},
        {"admin.exports.delete", "DELETE", "/v1/admin/exports/{export_id}", {}, false, true},
        {"admin.exports.list", "GET", "/v1/admin/exports", {}, false, true},
        {"admin.exports.ship", "POST", "/v1/admin/exports/{export_id}/ship", {}, false, true},
        {"admin.tenants.list", "GET", "/v1/admin/tenants", {}, false, true},
        {"admin.tokens.list", "GET", "/v1/admin/tokens", {}, false, true},
        {"admin.tokens.prune", "DELETE", "/v1/admin/tokens/stale", {}, false, true},
        {"admin.tokens.revoke", "DELETE", "/v1/admin/tokens/{token_id}", {}, false, true},
        {"admin.users.approve", "POST", "/v1/admin/users/{user_id}/approve", {}, false, true},
        {"admin.users.delete", "DELETE", "/v1/admin/users/{user_id}", {}, false, true},
        {"admin.users.list", "GET", "/v1/admin/users", {}, false, true},
        {"admin.users.reject", "POST", "/v1/admin/users/{user_id}/reject", {}, false, true},
        {"admin.hubs.accept_deletions", "POST", "/v1/admin/hubs/{site_id}/accept-deletions", {}, false, true},
        {"admin.hubs.add", "POST", "/v1/admin/hubs", {}, false, true},
        {"admin.hubs.address", "POST", "/v1/admin/hubs/{site_id}/address", {}, false, true},
        {"admin.hubs.bootstrap", "POST", "/v1/admin/hubs/bootstrap", {}, false, true},
        {"admin.hubs.bootstrap.delete", "DELETE", "/v1/admin/hubs/bootstrap", {}, false, true},
        {"admin.hubs.bootstrap.get", "GET", "/v1/admin/hubs/bootstrap", {}, false, true},
        {"admin.hubs.bootstrap.set", "POST", "/v1/admin/hubs/bootstrap/machine", {}, false, true},
        {"admin.hubs.build", "GET", "/v1/admin/hubs/{site_id}/build", {}, false, true},
        {"admin.hubs.build.set", "POST", "/v1/admin/hubs/{site_id}/build", {}, false, true},
        {"admin.hubs.demote", "POST", "/v1/admin/hubs/{site_id}/demote", {}, false, true},
        {"admin.hubs.enable", "POST", "/v1/admin/hubs/{site_id}/enable", {}, false, true},
        {"admin.hubs.list", "GET", "/v1/admin/hubs", {}, false, true},
        {"admin.hubs.onboard_key", "GET", "/v1/admin/hubs/onboard-key", {}, false, true},
        {"admin.hubs.onboard_revoke", "DELETE", "/v1/admin/hubs/onboard-key", {}, false, true},
        {"admin.hubs.poll", "POST", "/v1/admin/hubs/{site_id}/poll", {}, false, true},
        {"admin.hubs.promote", "POST", "/v1/admin/hubs/{site_id}/promote", {}, false, true},
        {"admin.hubs.promote_status", "GET", "/v1/admin/hubs/promotion", {}, false, true},
        {"admin.hubs.replication", "GET", "/v1/admin/hubs/replication", {}, false, true},
        {"admin.hubs.retire", "DELETE", "/v1/admin/hubs/{site_id}", {}, false, true},
        {"admin.hubs.scan", "POST", "/v1/admin/hubs/scan", {}, false, true},
        {"agent.version", "GET", "/agent/version", {}},
        {"appliance.deploy", "POST", "/v1/volumes/{volume_id}/appliance", kVol},
        {"appliance.list", "GET", "/agent/appliances", {}},
        {"appliance.move", "POST", "/v1/volumes/{volume_id}/appliance/move", kVol},
        {"appliance.orphans", "GET", "/agent/appliances/orphans", {}},
        {"appliance.remove", "DELETE", "/agent/appliances/{container}", {"container"}},
        {"appliance.restart", "POST", "/v1/volumes/{volume_id}/appliance/restart", kVol},
        {"auth.enroll", "POST", "/v1/enroll", {}},
        {"auth.signout", "POST", "/v1/signout", {}},
        {"auth.status", "GET", "/v1/auth", {}},
        {"diagnostics.save", "POST", "/agent/diagnostics", {}},
        {"engine.stop_safely", "POST", "/agent/engine/stop", {}},
        {"events.subscribe", "GET", "/agent/events", {}, true},
        {"export.media", "GET", "/v1/volumes/{volume_id}/export/media", kVol},
        {"export.remove", "DELETE", "/v1/volumes/{volume_id}/export", kVol},
        {"history.collapse", "POST", "/v1/volumes/{volume_id}/history/collapse", kVol},
        {"history.collapse_preview", "GET", "/v1/volumes/{volume_id}/history/collapse", kVol},
        {"history.progress", "GET", "/v1/volumes/{volume_id}/history/progress", kVol},
        {"history.set", "POST", "/v1/volumes/{volume_id}/history", kVol},
        {"history.show", "GET", "/v1/volumes/{volume_id}/history", kVol},
        {"hw.status", "GET", "/agent/hardware", {}},
        // A pasted key belongs in its own masked prompt, never in a text box.
        {"key.put", "POST", "/agent/volumes/{volume_id}/key", kVol, true},
        {"methods.list", "GET", "/agent/methods", {}, true},
        {"mount.attach", "POST", "/agent/volumes/{volume_id}/mount", kVol},
        {"mount.detach", "DELETE", "/agent/volumes/{volume_id}/mount", kVol},
        {"mount.state", "GET", "/agent/mounts", {}},
        {"preflight.run", "GET", "/agent/preflight", {}},
        {"recoveries.list_for_volume", "GET", "/v1/volumes/{volume_id}/recoveries", kVol},
        {"recovery.delete", "DELETE", "/v1/recoveries/{recovery_id}", {}},
        {"recovery.promote", "POST", "/v1/recoveries/{recovery_id}/promote", {}},
        {"restore.start", "POST", "/v1/volumes/{volume_id}/restore", kVol},
        {"restore_points.list", "GET", "/v1/volumes/{volume_id}/restore-points", kVol},
        {"stores.create", "POST", "/v1/stores", {}},
        {"stores.delete", "DELETE", "/v1/stores/{store_id}", {}},
        {"stores.list", "GET", "/v1/stores", {}},
        {"stores.probe", "POST", "/v1/stores/probe", {}},
        {"ui.settings", "POST", "/agent/ui", {}},
        {"update.check", "GET", "/v1/updates", {}},
        {"views.close", "POST", "/v1/volumes/{volume_id}/views/close", kVol},
        {"views.forget", "DELETE", "/v1/volumes/{volume_id}/views", kVol},
        {"views.open", "POST", "/v1/volumes/{volume_id}/views", kVol},
        {"views.prune", "DELETE", "/v1/volumes/{volume_id}/views/released", kVol},
        {"vm.prepare", "POST", "/agent/engine", {}},
        {"vm.status", "GET", "/agent/engine", {}},
        {"volumes.compression", "GET", "/v1/volumes/{volume_id}/compression", kVol},
        {"volumes.compression.set", "POST", "/v1/volumes/{volume_id}/compression", kVol},
        {"volumes.create", "POST", "/v1/volumes", {}},
        {"volumes.deleted.list", "GET", "/v1/volumes/deleted", {}},
        {"volumes.deleted.purge", "DELETE", "/v1/volumes/deleted/{volume_id}", kVol},
        {"volumes.deleted.restore", "POST", "/v1/volumes/deleted/{volume_id}/restore", kVol},
        {"volumes.export", "GET", "/v1/volumes/{volume_id}/export", kVol},
        {"volumes.export.set", "POST", "/v1/volumes/{volume_id}/export", kVol},
        {"volumes.free_space", "POST", "/v1/volumes/{volume_id}/free-space", kVol},
        {"volumes.iscsi", "GET", "/v1/volumes/{volume_id}/iscsi", kVol},
        {"volumes.iscsi.local", "GET", "/agent/volumes/{volume_id}/iscsi", kVol},
        {"volumes.iscsi.set", "POST", "/v1/volumes/{volume_id}/iscsi", kVol},
        {"volumes.list", "GET", "/v1/volumes", {}},
        {"volumes.rediscover", "POST", "/v1/volumes/rediscover", {}},
        {"volumes.reclaim", "GET", "/v1/volumes/{volume_id}/reclaim", kVol},
        {"volumes.reclaim.now", "POST", "/v1/volumes/{volume_id}/reclaim/now", kVol},
        {"volumes.reclaim.set", "POST", "/v1/volumes/{volume_id}/reclaim", kVol},
        {"volumes.remove", "DELETE", "/v1/volumes/{volume_id}", kVol},
        {"volumes.resize", "POST", "/v1/volumes/{volume_id}/resize", kVol},
        {"volumes.retention", "GET", "/v1/volumes/{volume_id}/retention", kVol},
        {"volumes.retention.set", "POST", "/v1/volumes/{volume_id}/retention", kVol},
        {"volumes.snapshots", "POST", "/v1/volumes/{volume_id}/snapshots", kVol},
        {"volumes.snapshots.delete", "DELETE", "/v1/volumes/{volume_id}/snapshots", kVol},
        {"volumes.snapshots.list", "GET", "/v1/volumes/{volume_id}/snapshots/deleted", kVol},
        {"volumes.status", "GET", "/v1/volumes/{volume_id}/status", kVol},
        {"volumes.views", "GET", "/v1/volumes/{volume_id}/views", kVol},
        {"volumes.writeback", "GET", "/v1/volumes/{volume_id}/writeback", kVol},
        {"volumes.writeback.set", "POST", "/v1/volumes/{volume_id}/writeback", kVol},
    };
    // Sorting here frees the entries above from any order, and volumes.rediscover does stand
    // before volumes.reclaim there. The string_view casts are needed because < on two const char*
    // compares addresses and not texts. The order is by bytes: a name comes before its own
    // extensions, as volumes.export before volumes.export.set, and a dot sorts before an
    // underscore, so restore.start comes before restore_points.list.
    std::sort(v.begin(), v.end(), [](const MethodInfo& a, const MethodInfo& b) {
      return std::string_view(a.name) < std::string_view(b.name);
    });
    return v;
  }();
  return infos;
}

// Builds the answer once, from the handlers that are in m at this moment. A handler without a
// description is left out silently, as is a description without a handler, so a new method needs
// both its table entry and its handler; the MethodList test compares the two sets.
void addMethodList(Methods& m) {
  json list = json::array();
  for (const MethodInfo& info : methodInfos()) {
    // methods.list is let through by name because its own handler enters m only after this loop;
    // with the contains check alone it would be missing from its own answer. The string_view makes
    // this a comparison of texts, since info.name and the literal are both plain character
    // pointers.
    if (info.name != std::string_view("methods.list") && !m.contains(info.name)) continue;
    // Starts as an array, so that a method without path parameters answers [] and not null.
    // Entries that use kVol end up like this too, although their path holds {volume_id}.
    json names = json::array();
    for (const char* p : info.params) names.push_back(p);
    // Both flags are written for each entry, also when false, so a reader needs no default for a
    // missing key. A local method is listed like the others and only marked: key.put appears with
    // local set to true.
    list.push_back({{"name", info.name},
                    {"http", info.http},
                    {"path", info.path},
                    {"params", names},
                    {"local", info.local},
                    {"admin", info.admin}});
  }
  // The lambda holds its own copy of the list, because the local one is gone when this function
  // returns. It does not touch State, so it takes no lock, and each call answers the same content.
  m["methods.list"] = [list](State&, const json&) { return Reply::ok(list); };
}

}  // namespace agentsim
