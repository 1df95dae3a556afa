/*
 * Keeps the app's copy of the agent's state current and has the pages redrawn from it. A load
 * fetches a snapshot on a worker, while a separate thread passes pushed events on; both change st
 * on the main loop only. Volume statuses come in a round of their own after a successful load and
 * on a 15 second ticker, so slow volumes do not hold up the pages. Work off the main loop uses its
 * own copy of the connection, and its results are dropped once the app is gone.
 */
#include <malloc.h>

#include <utility>
#include <vector>

#include "agent/agent.h"
#include "agent/rpc.h"
#include "edition/edition.h"
#include "gui/app/app.h"

namespace gui {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Carries one load from the worker to the main loop. When ok is false only error is set. An empty
// optional means that the read failed or, for vols and account, was not made because nobody is
// signed in.
struct Loaded {
  bool ok = false;
  std::string error;
  json auth;
  std::optional<json> vm, mounts, ui, vols, account;
};

// The optional reads of a state load: kept only when the call succeeded.
std::optional<json> tryCall(agent::RPC& rpc, const char* method, std::chrono::seconds timeout) {
  auto r = rpc.Call(method, json(), timeout);
  if (!r) return std::nullopt;
  return *r;
}

}  // namespace

// There is no call to unregister: the entry lasts as long as owner does and is swept out in the
// next round after that.
void App::addRefresher(GtkWidget* owner, std::function<void()> fn) {
  refreshers.push_back({Owner(owner), std::move(fn)});
}

void App::runRefreshers() {
  std::erase_if(refreshers, [](const Refresher& r) { return !r.owner.alive(); });
  // A refresher may rebuild pages that register refreshers of their own; run
  // the ones present when this round started.
  auto list = refreshers;
  for (auto& r : list) {
    // An earlier refresher of this round may have destroyed the widget, so it is checked again
    // here and held while fn runs.
    if (Ref<GObject> held = r.owner.hold()) r.fn();
  }
}

void App::loadState(std::function<void()> follow) {
  // Copied on the main loop, so the worker does not read a member that may be replaced meanwhile.
  auto conn = rpc;
  if (!conn) return;
  async(
      owner(),
      [conn] {
        Loaded l;
        auto auth = conn->Call("auth.status", json(), 10s);
        if (!auth) {
          l.error = auth.error().text();
          return l;
        }
        l.ok = true;
        l.auth = *auth;
        l.vm = tryCall(*conn, "vm.status", 30s);
        l.mounts = tryCall(*conn, "mount.state", 10s);
        l.ui = tryCall(*conn, "ui.settings", 10s);
        if (flag(agent::asMap(l.auth), "signed_in")) {
          l.vols = tryCall(*conn, "volumes.list", 30s);
          l.account = tryCall(*conn, "account", 30s);
        }
        return l;
      },
      [this, follow = std::move(follow)](Loaded l) {
        if (!l.ok) {
          if (toast) setContent(agentDownPage(l.error));
          if (win) gtk_window_present(win);
          // st keeps its old contents and follow does not run, so a caller cannot count on follow.
          return;
        }
        // The false applies the value without saving it back to the agent it was just read from.
        if (l.ui) setHelp(flag(agent::asMap(*l.ui), "help"), false);
        st.auth = agent::asMap(l.auth);
        updateCPBanner();
        st.vm = l.vm ? agent::asMap(*l.vm) : json::object();
        st.mounts = l.mounts ? agent::asList(*l.mounts) : json::array();
        st.vols = l.vols ? agent::asList(*l.vols) : json::array();
        // A failed or empty reply keeps the last account, while the engine, mounts and volumes
        // above fall back to empty.
        if (l.account && l.account->is_object() && !l.account->empty()) st.account = *l.account;
        if (follow) follow();
        refreshStatuses();
      });
}

void App::refreshAll() {
  loadState([this] { runRefreshers(); });
}

void App::refreshStatuses() {
  if (st.vols.empty() || !rpc) return;
  auto conn = rpc;
  // One work per volume and one for the appliance list, on the bounded
  // pool; every volume is asked in each round.
  std::vector<std::function<std::optional<json>()>> works;
  // Runs parallel to works, so got[i] belongs to ids[i]. The appliance list is added last: with 2
  // volumes it is got[2], which got.back() picks out.
  std::vector<int64_t> ids;
  for (const auto& v : st.vols) {
    const int64_t id = agent::num(field(v, "id"));
    ids.push_back(id);
    works.emplace_back([conn, id]() -> std::optional<json> {
      auto r = conn->Call("volumes.status", json{{"volume_id", id}}, 60s);
      if (!r) return std::nullopt;
      // A reply of another type still counts as an answer and replaces the old status with an
      // empty one; only a failed call keeps it.
      return r->is_object() ? std::move(*r) : json::object();
    });
  }
  works.emplace_back([conn]() -> std::optional<json> {
    auto apps = conn->Call("appliance.list", json(), 30s);
    if (!apps) return std::nullopt;
    return std::move(*apps);
  });
  asyncEach(owner(), std::move(works), [this, ids = std::move(ids)](std::vector<std::optional<json>> got) {
    // Cleared even when the list call failed, so the tables are then empty rather than out of
    // date.
    st.localApps.clear();
    st.retiredApps.clear();
    st.offlineApps.clear();
    if (const auto& apps = got.back(); apps && apps->is_array()) {
      for (const auto& item : *apps) {
        const json a = agent::asMap(item);
        const std::string c = agent::str(field(a, "container"));
        st.localApps[c] = agent::str(field(a, "status"));
        if (flag(a, "retired")) st.retiredApps[c] = true;
        if (auto since = agent::str(field(a, "offline_since")); !since.empty()) st.offlineApps[c] = since;
      }
    }
    for (size_t i = 0; i < ids.size(); ++i) {
      if (got[i]) st.statuses[ids[i]] = std::move(*got[i]);
    }
    runRefreshers();
    // The queue is emptied before it runs, so a callback that adds another one queues it for the
    // next round.
    for (auto& fn : std::exchange(afterStatusRound, {})) fn();
#ifdef __GLIBC__
    // The round's replies and the records they replace were made and freed
    // on several threads; the pages they left free go back to the system
    // rather than stay with the program (a millisecond or two at 200 volumes).
    malloc_trim(0);
#endif
  });
}

void App::startStatusTicker() {
  if (ticker) return;
  ticker = every(15, [this] {
    // Signed out, no statuses are asked for, but the update check goes on.
    if (rpc && flag(st.auth, "signed_in")) refreshStatuses();
    checkUpdateWhenDue();
    return true;
  });
}

void App::checkUpdateWhenDue() {
  if (!rpc) return;
  const auto now = std::chrono::system_clock::now();
  const auto wait = updateErr ? std::chrono::system_clock::duration(10min)
                              : std::chrono::system_clock::duration(6h);
  // A zero time means no check has been made yet, which is due at once.
  if (updateCheckedAt.time_since_epoch().count() != 0 && now - updateCheckedAt < wait) return;
  // Set before the call is made, so a tick that comes while it is still running does not start a
  // second one.
  updateCheckedAt = now;
  auto conn = rpc;
  async(owner(), [conn] { return conn->Call("update.check", json(), 20s); },
        [this](agent::Result<json> r) {
          updateErr = !r;
          if (!r) return;
          const json info = agent::asMap(*r);
          const std::string latest = agent::str(field(info, "latest"));
          if (flag(info, "available") && !latest.empty() && latest != updateAnnounced) {
            updateAnnounced = latest;
            notify("lumvane-update", edition::ProductName() + " " + latest + " is available",
                   "Account & engine > Update now installs it.");
          }
        });
}

void App::startEventLoop() {
  auto conn = rpc;
  // One thread per connection, for as long as it delivers events.
  startLongLived("lumvane-events", [this, life = owner(), conn] {
    if (!conn->Subscribe().ok()) return;
    while (auto ev = conn->Events().pop()) {
      if (!life.alive()) return;
      std::string name = ev->Event;
      json payload = std::move(ev->Result);
      // Events of a connection that is no longer current are dropped.
      idle([this, life, conn, name = std::move(name), payload = std::move(payload)] {
        // Checked on the main loop, because the app or its connection may have changed since the
        // event was read.
        if (Ref<GObject> held = life.hold(); held && rpc == conn) handleEvent(name, payload);
      });
    }
  });
}

void App::handleEvent(const std::string& name, const json& payload) {
  if (name == "vm.progress" || name == "appliance.progress") {
    // The message goes in as an argument, so a percent sign in it, as in "40%", is not read as a
    // format.
    toastf("%s", agent::str(field(agent::asMap(payload), "message")).c_str());
    return;
  }
  if (name == "vm.changed") {
    st.vm = agent::asMap(payload);
  } else if (name == "mount.changed") {
    st.mounts = agent::asList(payload);
  } else if (name == "volumes.changed") {
    st.vols = agent::asList(payload);
  } else if (name == "auth.changed") {
    st.auth = agent::asMap(payload);
    updateCPBanner();
    if (!flag(st.auth, "signed_in")) {
      setContent(firstRun());
    } else if (split && flag(st.auth, "is_admin") != sideAdmin) {
      rebuild();
      // The rebuild replaces the refresher round for this event.
      return;
    } else if (!split) {
      buildShell();
    }
  }
  runRefreshers();
}

}  // namespace gui
