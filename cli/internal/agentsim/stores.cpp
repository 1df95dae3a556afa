/*
 * Tries, adds and removes object stores in the simulated state. Probe and create both begin with
 * probeFailure, which judges the params alone and so runs before the mutex is taken; the sign-in
 * test follows under the lock. Create and remove hold that lock from the search of s.stores to its
 * change, so no other request can slip in between. Remove also reads s.volumes, because a volume
 * refers to its store by id.
 */
#include "agentsim/stores.h"

#include <algorithm>

namespace agentsim {

namespace {

// Both ends of the range count: "ab" fails with 2 characters and "abc" passes. "Blocks" fails on
// its capital letter.
bool bucketName(const std::string& b) {
  if (b.size() < 3 || b.size() > 63) return false;
  return std::all_of(b.begin(), b.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
  });
}

struct StoreParams {
  std::string name, provider, endpoint, region, bucket, accessKey;
  bool hasSecret = false;
};

// The secret is only looked at, never kept: the real agent hands it on.
StoreParams read(const json& p) {
  // A missing or null param becomes an empty string here, so the checks in probeFailure need one
  // test for both. A param of the wrong type makes textParam throw instead.
  StoreParams sp;
  sp.name = textParam(p, "name").value_or("");
  sp.provider = textParam(p, "provider").value_or("");
  sp.endpoint = textParam(p, "endpoint_url").value_or("");
  sp.region = textParam(p, "region").value_or("");
  sp.bucket = textParam(p, "bucket").value_or("");
  sp.accessKey = textParam(p, "access_key").value_or("");
  sp.hasSecret = !textParam(p, "secret_key").value_or("").empty();
  return sp;
}

Reply probe(State& s, const json& p) {
  if (auto why = probeFailure(p)) return Reply::fail(kFailed, *why);
  std::lock_guard g(s.mu);
  if (!s.auth.signedIn) return Reply::fail(kFailed, "this computer is not signed in");
  return Reply::ok({{"ok", true}});
}

Reply create(State& s, const json& p) {
  // The same checks as in probe run again, since nothing obliges a client to probe first.
  if (auto why = probeFailure(p)) return Reply::fail(kFailed, *why);
  const StoreParams sp = read(p);
  std::lock_guard g(s.mu);
  if (!s.auth.signedIn) return Reply::fail(kFailed, "this computer is not signed in");
  // One pass finds both a duplicate name and the highest id: stores 1 and 2 give the new one id 3,
  // and an empty list gives 1.
  std::int64_t id = 0;
  for (const auto& st : s.stores) {
    if (st.name == sp.name) return Reply::fail(kFailed, "a store named " + sp.name + " exists already");
    id = std::max(id, st.id);
  }
  s.stores.push_back({id + 1, sp.name, sp.provider, sp.bucket, sp.endpoint, "verified"});
  return Reply::ok({{"id", id + 1}});
}

Reply remove(State& s, const json& p) {
  const std::int64_t id = requireInt(p, "store_id");
  std::lock_guard g(s.mu);
  auto it = std::find_if(s.stores.begin(), s.stores.end(), [id](const Store& st) { return st.id == id; });
  if (it == s.stores.end()) return Reply::fail(kFailed, "no store has the id " + std::to_string(id));
  // The volumes are searched before the erase, so a refusal leaves the list as it was and can name
  // both the volume and the store.
  for (const auto& v : s.volumes) {
    if (v.storageTargetId == id) return Reply::fail(kFailed, "the volume " + v.name + " uses " + it->name);
  }
  s.stores.erase(it);
  return Reply::ok();
}

}  // namespace

std::optional<std::string> probeFailure(const json& p) {
  const StoreParams sp = read(p);
  // The first check that fails supplies the message, so the order decides what a client with
  // several wrong params is told.
  if (sp.name.empty()) return "the store needs a name";
  if (sp.provider != "aws" && sp.provider != "minio" && sp.provider != "other") {
    return "the provider must be aws, minio or other";
  }
  if (!sp.endpoint.starts_with("https://") && !sp.endpoint.starts_with("http://")) {
    return "the endpoint must be an http or https address";
  }
  if (!bucketName(sp.bucket)) {
    return "the bucket name must be 3 to 63 lower-case letters, digits, dots or hyphens";
  }
  if (sp.accessKey.empty() || !sp.hasSecret) return "the store refused the access key (access denied)";
  // No connection is made: an endpoint with this word in it plays the host that does not answer.
  // It comes last, so the other params must already be in order.
  if (sp.endpoint.find("unreachable") != std::string::npos) return "the endpoint did not answer";
  return std::nullopt;
}

void addStores(Methods& m) {
  m["stores.probe"] = probe;
  m["stores.create"] = create;
  m["stores.delete"] = remove;
}

}  // namespace agentsim
