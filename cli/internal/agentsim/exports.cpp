/*
 * Quotes, orders and follows copies of a volume's data, sent as a download link or on shipped
 * media. State keeps one ExportOrder per volume id, and no step of its progress is stored: stateOf
 * works it out from createdAt, exportStep and the clock at every question. set prices media
 * through the same options that media quotes from, and exportRecord adds to a common record the
 * fields of the delivery chosen. The handlers hold mu from the volume lookup to the reply, because
 * they work on references into the state.
 */
#include "agentsim/exports.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "agent/agent.h"
#include "edition/edition.h"

namespace agentsim {

using agent::kGiB;
using agent::kTiB;

namespace {

constexpr std::int64_t kPartBytes = 50 * kGiB;  // one downloadable piece at most
// Counted from the moment the copy is ready, two steps after the order, not from the order itself.
constexpr auto kLinkLife = std::chrono::hours(48);

// A pack of 0 also keeps option from dividing by it, and an empty note leaves "note" out of the
// quote.
struct Medium {
  const char* id;
  const char* name;
  std::int64_t capacity;  // bytes on one medium
  double price;           // one medium, in the United States
  std::int64_t pack;      // media sold together; 0: one by one
  double packPrice;
  const char* note;
};

constexpr Medium kMedia[] = {
    {"bdxl", "BD-R XL 100 GB", 100'000'000'000, 18, 5, 80, "write-once; slow to read back for a big volume"},
    {"ssd", "SSD 2 TB", 2'000'000'000'000, 189.5, 0, 0, ""},
    {"hdd", "Hard disk 8 TB", 8'000'000'000'000, 229, 0, 0, ""},
    {"lto9", "LTO-9 tape 18 TB", 18'000'000'000'000, 149, 0, 0, "needs an LTO-9 drive to read"},
};

// The price helpers below treat whatever is neither US nor EU as "other", so an unknown region has
// to be refused here before anything is priced. Case counts: "us" is unknown.
bool knownRegion(const std::string& r) { return r == "US" || r == "EU" || r == "other"; }

double shipping(const std::string& region) { return region == "US" ? 12 : region == "EU" ? 19 : 45; }
double regionFactor(const std::string& region) { return region == "US" ? 1.0 : region == "EU" ? 1.2 : 1.3; }

const char* regionWords(const std::string& region) {
  return region == "US" ? "the United States" : region == "EU" ? "the European Union" : "elsewhere";
}

// Rounds to whole cents, halves up, for amounts from 0 up: 12.346 becomes 1234.6 + 0.5, cut to
// 1235, so 12.35.
double cents(double v) { return static_cast<double>(static_cast<std::int64_t>(v * 100 + 0.5)) / 100; }

// Prices one medium for the whole volume. 600 GB on "bdxl" for the EU takes 6 discs at 21.60; one
// pack of 5 at 96.00 and one single disc make 117.60, and shipping of 19 brings the total to
// 136.60.
json option(const Medium& m, const Volume& v, const std::string& region) {
  // At least one byte, so that an empty volume still takes one medium and not none.
  const std::int64_t size = std::max<std::int64_t>(v.sizeBytes, 1);
  // Rounds up, since a medium that is partly filled is still a whole one to pay for.
  const std::int64_t units = (size + m.capacity - 1) / m.capacity;
  const double each = cents(m.price * regionFactor(region));
  double goods = each * static_cast<double>(units);
  json o = {{"medium", m.id}, {"name", m.name}, {"units", units}, {"unit_price", each}};
  // Replaces the sum for single media as soon as one pack is filled. Only full packs get the pack
  // price; the rest, units % pack, are charged one by one.
  if (m.pack > 0 && units >= m.pack) {
    const std::int64_t packs = units / m.pack;
    const double packPrice = cents(m.packPrice * regionFactor(region));
    o["packs"] = packs;
    o["pack"] = {{"units", m.pack}, {"price", packPrice}};
    goods = packPrice * static_cast<double>(packs) + each * static_cast<double>(units % m.pack);
  }
  o["includes"] = std::string("writing, verification and tracked shipping to ") + regionWords(region);
  if (*m.note) o["note"] = m.note;
  o["total"] = cents(goods + shipping(region));
  return o;
}

json options(const Volume& v, const std::string& region) {
  json list = json::array();
  for (const auto& m : kMedia) list.push_back(option(m, v, region));
  return list;
}

// Copies are made of the vault's data; a volume in the user's own store
// has none there.
void requireVaultData(const Volume& v) {
  if (v.storageTargetId >= 1) {
    throw Failure({kFailed, v.name + " lives in your own object store; the vault holds none of its data", nullptr});
  }
}

// Applies to media alone: set calls it inside its media branch, so a download link can still be
// ordered where nothing is shipped.
void requireShipping() {
  if (edition::SelfHosted()) throw Failure({kFailed, "this control plane does not ship copies on media", nullptr});
}

// Text of nothing but white space gives an empty string. The casts matter because std::isspace is
// undefined for negative char values.
std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// Where an order stands: 0 paying (media), then preparing, ready, posted.
std::string stateOf(const State& s, const ExportOrder& o, const Clock::time_point now) {
  // Removal outranks the clock; without this test first, a removed order would go on through the
  // states.
  if (o.removed) return "removed";
  // With a step of one minute, media await payment for the first minute, are prepared in the
  // second and then stay ready for good. A link is prepared for two minutes, ready until 48 hours
  // and 2 minutes after the order, and expired from then on.
  const auto step = s.exportStep;
  const auto age = now - o.createdAt;
  if (o.delivery == "media") {
    if (age < step) return "awaiting_payment";
    if (age < 2 * step) return "preparing";
    return "ready";
  }
  if (age < 2 * step) return "preparing";
  if (age < 2 * step + kLinkLife) return "ready";
  return "expired";
}

// Adds the media fields to r, the common record that exportRecord hands over.
json mediaRecord(const State& s, const Volume& v, const ExportOrder& o, const std::string& state, json r) {
  const auto step = s.exportStep;
  const auto now = s.now();
  r["medium"] = o.medium;
  r["region"] = o.region;
  r["address"] = o.address;
  r["quote"] = o.quote;
  r["quote"]["priced_on"] = "2026-11-01";
  r["amount_cents"] = o.amountCents;
  // Leaves before the payment fields, so an order carries either pay_url or paid_by and paid_at,
  // never both.
  if (state == "awaiting_payment") {
    r["pay_url"] = s.auth.api + "/dashboard/exports/" + std::to_string(v.id) + "/pay";
    return r;
  }
  r["paid_by"] = s.auth.email;
  r["paid_at"] = rfc3339(o.createdAt + step);
  if (o.removed) return r;
  // Posting comes one step after "ready" and has no state of its own: the state stays "ready", and
  // a reader tells a posted order by shipped_at.
  if (now >= o.createdAt + 3 * step) {
    r["shipped_at"] = rfc3339(o.createdAt + 3 * step);
    // Derived from the volume id, so it is the same at every call: id 3 gives 100000 + 23757, thus
    // "1Z123757".
    r["tracking"] = "1Z" + std::to_string(100000 + v.id * 7919);
    r["open_note"] = "Plug the medium in; it shows the folder " + v.name +
                     "-copy. Disc sets: insert them in the order of their labels.";
  }
  return r;
}

json linkRecord(const State& s, const Volume& v, const ExportOrder& o, const std::string& state, json r) {
  const auto step = s.exportStep;
  if (state == "preparing") {
    const auto age = s.now() - o.createdAt;
    const auto percent = std::chrono::duration_cast<std::chrono::milliseconds>(age).count() * 100 /
                         std::max<std::int64_t>(1, (2 * step).count());
    // Capped at 99, so that a copy still being prepared never reads as complete.
    r["progress"] = {{"text", "packing " + v.name},
                     {"notes", {"blocks are read from the vault as they were at the order"}},
                     {"percent", std::min<std::int64_t>(percent, 99)}};
    return r;
  }
  // A removed order ends here with the common fields alone.
  if (state != "ready" && state != "expired") return r;
  const std::int64_t bytes = std::max<std::int64_t>(v.usedBytes, 1);
  json parts = json::array();
  // One part for each 50 GiB begun: 120 GiB gives three, starting at 0, 50 and 100 GiB, and
  // exactly 100 GiB gives two. As bytes is at least 1, there is always a first part.
  for (std::int64_t i = 0; i * kPartBytes < bytes; ++i) {
    parts.push_back(v.name + ".part" + std::to_string(i + 1));
  }
  r["bytes"] = bytes;
  r["parts"] = parts;
  // The same sum by which stateOf decides on "expired"; change the two together.
  r["expires_at"] = rfc3339(o.createdAt + 2 * step + kLinkLife);
  // An expired order still shows its size, parts and expiry, but no link.
  if (state == "ready") {
    const std::string link = s.auth.api + "/exports/" + std::to_string(v.id) + "/" + v.name + "-copy.tar";
    r["link"] = link;
    r["next"] = "curl -fL -o " + v.name + "-copy.tar '" + link + "'\ntar -xf " + v.name + "-copy.tar";
    r["retrieval_note"] = "The link needs no sign-in; keep it to yourself.";
  }
  return r;
}

Reply media(State& s, const json& p) {
  const std::string region = textParam(p, "region").value_or("US");
  std::lock_guard g(s.mu);
  const Volume& v = s.requireVolume(p);
  requireShipping();
  requireVaultData(v);
  if (!knownRegion(region)) return Reply::fail(kInvalidParams, "invalid params: region must be US, EU or other");
  return Reply::ok({{"options", options(v, region)}});
}

Reply get(State& s, const json& p) {
  std::lock_guard g(s.mu);
  return Reply::ok(exportRecord(s, s.requireVolume(p)));
}

// Places an order. The state is written only at the very end, so a refused request leaves an
// earlier order as it was.
Reply set(State& s, const json& p) {
  const std::string delivery = textParam(p, "delivery").value_or("link");
  const std::string medium = textParam(p, "medium").value_or("");
  const std::string region = textParam(p, "region").value_or("");
  const std::string address = trim(textParam(p, "address").value_or(""));
  std::lock_guard g(s.mu);
  const Volume& v = s.requireVolume(p);
  requireVaultData(v);
  if (delivery != "link" && delivery != "media") {
    return Reply::fail(kInvalidParams, "invalid params: delivery must be link or media");
  }
  // Only an order still awaiting payment or being prepared blocks a new one. One that is ready,
  // expired or removed is overwritten below, as there is a single order per volume.
  if (auto it = s.exports.find(v.id); it != s.exports.end()) {
    const std::string state = stateOf(s, it->second, s.now());
    if (state == "awaiting_payment" || state == "preparing") {
      return Reply::fail(kFailed, "a copy of " + v.name + " is already under way");
    }
  }
  ExportOrder o;
  o.delivery = delivery;
  o.createdAt = s.now();
  if (delivery == "media") {
    requireShipping();
    if (!knownRegion(region)) return Reply::fail(kInvalidParams, "invalid params: region must be US, EU or other");
    // Counts bytes after trimming, so blanks around the text do not help it over the limit.
    if (address.size() < 10) return Reply::fail(kFailed, "the postal address is too short to ship to");
    // The quote is worked out afresh from the region and not taken from the caller; it is then
    // kept with the order, so its price stays as ordered.
    for (const json& opt : options(v, region)) {
      if (opt["medium"] == medium) o.quote = opt;
    }
    // A quote still null means that no id in the table matched, which also covers a missing
    // medium.
    if (o.quote.is_null()) return Reply::fail(kFailed, "no medium " + medium + " is offered for " + v.name);
    o.medium = medium;
    o.region = region;
    o.address = address;
    // The half cent keeps the cast from cutting a cent off a total that a double holds slightly
    // too low, as 136.60 times 100 may come out just under 13660.
    o.amountCents = static_cast<std::int64_t>(o.quote["total"].get<double>() * 100 + 0.5);
  }
  s.exports[v.id] = std::move(o);
  return Reply::ok();
}

// Marks the order and keeps it, so that volumes.export can answer "removed". A second removal is
// refused like one without an order.
Reply remove(State& s, const json& p) {
  std::lock_guard g(s.mu);
  const Volume& v = s.requireVolume(p);
  auto it = s.exports.find(v.id);
  if (it == s.exports.end() || it->second.removed) return Reply::fail(kFailed, "there is no copy of " + v.name);
  it->second.removed = true;
  return Reply::ok();
}

}  // namespace

// A volume never ordered for answers its size and an empty state, with no other field.
json exportRecord(const State& s, const Volume& v) {
  json r = {{"size_bytes", v.sizeBytes}};
  auto it = s.exports.find(v.id);
  if (it == s.exports.end()) {
    r["state"] = "";
    return r;
  }
  const ExportOrder& o = it->second;
  const std::string state = stateOf(s, o, s.now());
  r["state"] = state;
  r["delivery"] = o.delivery;
  r["email"] = s.auth.email;
  r["created_at"] = rfc3339(o.createdAt);
  // With a customer's key, the note names the volume that holds the key: keyVolume, or the volume
  // itself when that is empty.
  if (v.encryption == "customer") {
    r["key_note"] = "The copy stays encrypted: it opens only with the key of " +
                    (v.keyVolume.empty() ? v.name : v.keyVolume) + ".";
  }
  return o.delivery == "media" ? mediaRecord(s, v, o, state, std::move(r)) : linkRecord(s, v, o, state, std::move(r));
}

void addExports(Methods& m) {
  m["export.media"] = media;
  m["volumes.export"] = get;
  m["volumes.export.set"] = set;
  m["export.remove"] = remove;
}

}  // namespace agentsim
