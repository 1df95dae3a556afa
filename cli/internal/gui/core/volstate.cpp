/*
 * Turns a volume's record and the kept state into the lines and flags shown for it. factsOf first
 * gathers what the local containers, the retired marks and the status record say; the appliance,
 * offsite, move and silence answers are then decided from those same facts, so they agree within
 * one state. Cases are tested in order and the first that holds wins, so moving one changes the
 * text shown. The resize and write stop texts need just their own record.
 */
#include "gui/core/volstate.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "agent/agent.h"
#include "gui/core/format.h"

namespace gui {

using agent::num;
using agent::str;
using nlohmann::json;

namespace {

// The facts every line is decided from, read once per call.
struct Facts {
  std::string container;
  // Points into st.statuses, so it holds only while that entry stays in place.
  const json* status = nullptr;
  json app = json::object();  // the status's appliance object
  bool here = false;
  bool upHere = false;
  bool retiredHere = false;
  bool online = false;
  // A retired container may still exist or even run here, but it no longer serves the volume.
  bool servedHere() const { return here && !retiredHere; }
};

// A volume with no container name keeps here, upHere and retiredHere false, whatever the local
// lists hold under an empty key.
Facts factsOf(const State& st, const json& vol) {
  Facts f;
  f.container = str(field(field(vol, "appliance"), "container"));
  f.status = statusOf(st, vol);
  if (f.status && field(*f.status, "appliance").is_object()) f.app = field(*f.status, "appliance");
  if (!f.container.empty()) {
    auto it = st.localApps.find(f.container);
    f.here = it != st.localApps.end();
    // A single "U" is no "Up": the text must hold the whole word's start.
    f.upHere = f.here && it->second.size() >= 2 && it->second.compare(0, 2, "Up") == 0;
    f.retiredHere = st.retiredApps.count(f.container) > 0;
  }
  f.online = flag(f.app, "online");
  return f;
}

// A recorded offline time counts only while the container is up and not retired; otherwise it is
// ignored.
std::string offlineSince(const State& st, const Facts& f) {
  if (!f.upHere || f.retiredHere) return "";
  auto it = st.offlineApps.find(f.container);
  return it == st.offlineApps.end() ? "" : it->second;
}

// Every condition must hold: vm Running, the volume not served here, a host_os that is known and
// not linux, connected set and online not set. An unknown host gives false rather than a guess.
bool silent(const State& st, const Facts& f) {
  const std::string os = str(field(f.app, "host_os"));
  return !f.container.empty() && str(field(st.vm, "status")) == "Running" && !f.servedHere() &&
         !os.empty() && os != "linux" && flag(f.app, "connected") && !f.online;
}

}  // namespace

const json* statusOf(const State& st, const json& vol) {
  auto it = st.statuses.find(num(field(vol, "id")));
  return it == st.statuses.end() ? nullptr : &it->second;
}

std::string hostWord(std::string_view hostOS) {
  if (hostOS == "linux") return "Linux";
  if (hostOS == "macos") return "a Mac";
  if (hostOS == "windows") return "Windows";
  return "another computer";
}

// The retired case comes first, since such a container may also be up or stopped. After the
// stopped case a container that is here must be up, and past the upHere block the volume has no
// container here at all.
StateText applianceState(const State& st, const json& vol) {
  const Facts f = factsOf(st, vol);
  const std::string word = hostWord(str(field(f.app, "host_os")));
  if (f.here && f.retiredHere) {
    if (!f.online) return {"Appliance moved to another computer · not heard from there yet", "state-warn"};
    return {"Appliance moved to " + word + " · " + (f.upHere ? "idle" : "stopped") + " here", "state-warn"};
  }
  // The one case that offers Start: the container is here, not retired and not up.
  if (f.here && !f.upHere) return {"Appliance stopped here", "state-warn", true};
  if (f.upHere) {
    // Checked before online, because the status record may still say online while the server is
    // out of reach.
    const std::string since = offlineSince(st, f);
    if (!since.empty()) return {"Appliance running here · server not reached since " + localWhen(since), "state-warn"};
    if (f.online) return {"Appliance running here", "state-ok"};
    return {"Appliance running here · connecting", "state-warn"};
  }
  if (f.online) return {"Appliance running on " + word, "muted"};
  if (silent(st, f)) return {"Appliance on " + word + " · not answering the server", "state-warn"};
  return {"Appliance not running", "muted"};
}

std::string offlineSinceOf(const State& st, const json& vol) { return offlineSince(st, factsOf(st, vol)); }

std::string localWhen(std::string_view text) {
  auto t = parseTime(text);
  if (!t) return std::string(text);
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t tt = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(t->at));
  std::tm tm{};
  localtime_r(&tt, &tm);
  // Hours 0 and 12 both show as 12; 15 shows as 3.
  const int hour12 = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%s %d, %d:%02d %s", kMonths[tm.tm_mon], tm.tm_mday, hour12, tm.tm_min,
                tm.tm_hour < 12 ? "AM" : "PM");
  return buf;
}

bool silentElsewhere(const State& st, const json& vol) { return silent(st, factsOf(st, vol)); }

std::string silentElsewhereText(const State& st, const json& vol) {
  const Facts f = factsOf(st, vol);
  return "The computer that runs this volume (" + hostWord(str(field(f.app, "host_os"))) +
         ") does not answer the server, so it cannot be moved or mounted here. Start that computer or bring it "
         "back online. If it is gone for good: Rebuild.";
}

// The pointer leads into st.vols and goes stale when that list changes.
const json* volumeByID(const State& st, int64_t id) {
  if (!st.vols.is_array()) return nullptr;
  for (const json& v : st.vols) {
    if (num(field(v, "id")) == id) return &v;
  }
  return nullptr;
}

std::string volumeNameByID(const State& st, int64_t id) {
  const json* v = volumeByID(st, id);
  return v ? str(field(*v, "name")) : "";
}

// Needs online, which silent rules out, so the two are never true together.
bool canMoveHere(const State& st, const json& vol) {
  const Facts f = factsOf(st, vol);
  return !f.container.empty() && !f.servedHere() && f.online;
}

StateText offsiteState(const State& st, const json& vol) {
  const Facts f = factsOf(st, vol);
  if (!f.status) return {"…", "muted"};
  if (!offlineSince(st, f).empty()) return {"Waiting for the server", "state-warn"};
  // A pending count of 0, missing or below 0 reads as synced, but only while online.
  if (f.online && num(field(f.app, "pending_bytes")) <= 0) return {"Synced", "state-ok"};
  if (f.online) return {str(field(field(*f.status, "offsite"), "percent")) + "% uploaded", "state-warn"};
  if (flag(f.app, "connected")) return {"Connecting", "muted"};
  return {"Not started · Mount to start", "muted"};
}

// An empty resize in the status does not hide the volume's own. The result is a copy, so it
// outlives both records.
json resizeOf(const State& st, const json& vol) {
  if (const json* s = statusOf(st, vol)) {
    const json& r = field(*s, "resize");
    if (r.is_object() && !r.empty()) return r;
  }
  const json& r = field(vol, "resize");
  return r.is_object() ? r : json::object();
}

bool resizeRunning(const json& resize) { return resize.is_object() && !resize.empty(); }

std::string resizeCell(const json& resize) {
  const int64_t total = num(field(resize, "total"));
  if (total <= 0) return "Resizing";
  return "Resizing · step " + std::to_string(num(field(resize, "index"))) + " of " + std::to_string(total);
}

std::string resizeSentence(const json& resize) {
  std::string text = str(field(resize, "text"));
  if (!text.empty()) return text;
  const std::string phase = str(field(resize, "phase"));
  if (!phase.empty()) return "Resizing: " + phase;
  return "Resizing…";
}

std::string writeStopLine(const json& writeStop) {
  const std::string message = str(field(writeStop, "message"));
  if (message.empty()) return "";
  // Any other state, a missing one included, reads as already in force.
  if (str(field(writeStop, "state")) == "pending_on") return "Read-only soon: " + message;
  return "Read-only: " + message;
}

}  // namespace gui
