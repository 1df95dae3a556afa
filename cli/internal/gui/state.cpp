/*
 * Keeps the window's copy of the agent's state current and tells the pages when it changed. Agent
 * calls are made in the first function given to async, which works on its own copies; the second
 * function stores the result in st. A load hands over to its follow function and then starts a
 * status refresh, which runs the registered refreshers once its results are stored. Pushed events
 * replace single records of st between loads.
 */
#include <thread>
#include <vector>

#include "agent/agent.h"
#include "agent/rpc.h"
#include "edition/edition.h"
#include "gui/app.h"

namespace gui {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// When ok is false, auth.status failed and error holds its text. An unset optional means that the
// call failed or, for vols and account, was not made.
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

// The owner is held weakly, so registering does not keep the widget alive, and fn is no longer run
// once the widget is gone.
void App::addRefresher(GtkWidget* owner, std::function<void()> fn) {
  refreshers.push_back({weakRef(owner), std::move(fn)});
}

void App::runRefreshers() {
  std::erase_if(refreshers, [](const Refresher& r) {
    // g_weak_ref_get returns a strong reference or null, so a hit must be unreffed or the widget
    // would never be freed.
    GObject* o = static_cast<GObject*>(g_weak_ref_get(r.owner.get()));
    if (o) g_object_unref(o);
    return o == nullptr;
  });
  // A refresher may rebuild pages that register refreshers of their own; run
  // the ones present when this round started.
  auto list = refreshers;
  for (auto& r : list) {
    // Looked up again because an earlier refresher of this round may have destroyed this owner.
    // The reference is held across fn so that the widget outlives the call.
    GObject* o = static_cast<GObject*>(g_weak_ref_get(r.owner.get()));
    if (!o) continue;
    r.fn();
    g_object_unref(o);
  }
}

void App::loadState(std::function<void()> follow) {
  auto conn = rpc;
  if (!conn) return;
  async(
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
        // Without an auth answer st stays as it was, and neither follow nor the status refresh
        // runs.
        if (!l.ok) {
          if (toast) setContent(agentDownPage(l.error));
          if (win) gtk_window_present(win);
          return;
        }
        // A failed ui.settings read leaves the help setting as it is.
        if (l.ui) setHelp(flag(agent::asMap(*l.ui), "help"), false);
        st.auth = agent::asMap(l.auth);
        updateCPBanner();
        // A failed read empties vm, mounts and vols instead of keeping old records; signed out,
        // vols was not read and is emptied too.
        st.vm = l.vm ? agent::asMap(*l.vm) : json::object();
        st.mounts = l.mounts ? agent::asList(*l.mounts) : json::array();
        st.vols = l.vols ? agent::asList(*l.vols) : json::array();
        if (l.account && l.account->is_object() && !l.account->empty()) st.account = *l.account;
        // follow sees the new lists but still the old statuses; the refreshers run again when the
        // new statuses arrive.
        if (follow) follow();
        refreshStatuses();
      });
}

void App::refreshAll() {
  loadState([this] { runRefreshers(); });
}

void App::refreshStatuses() {
  if (st.vols.empty() || !rpc) return;
  struct Fetched {
    std::map<int64_t, json> statuses;
    std::map<std::string, std::string> local, offline;
    std::map<std::string, bool> retired;
  };
  auto conn = rpc;
  json vols = st.vols;
  async(
      [conn, vols] {
        Fetched f;
        std::mutex mu;
        std::vector<std::thread> tasks;
        tasks.reserve(vols.size());
        for (const auto& v : vols) {
          const int64_t id = agent::num(field(v, "id"));
          // Each volume gets its own thread, so the calls need not wait in turn. A failed call
          // adds no entry, which leaves the earlier status in place at the merge.
          tasks.emplace_back([conn, id, &f, &mu] {
            auto r = conn->Call("volumes.status", json{{"volume_id", id}}, 60s);
            if (!r) return;
            json status = r->is_object() ? *r : json::object();
            std::lock_guard lock(mu);
            f.statuses[id] = std::move(status);
          });
        }
        // Needs no lock beside the running tasks: they write only f.statuses, and this part writes
        // only the other maps.
        if (auto apps = conn->Call("appliance.list", json(), 30s); apps && apps->is_array()) {
          for (const auto& item : *apps) {
            const json a = agent::asMap(item);
            const std::string c = agent::str(field(a, "container"));
            f.local[c] = agent::str(field(a, "status"));
            if (flag(a, "retired")) f.retired[c] = true;
            if (auto since = agent::str(field(a, "offline_since")); !since.empty()) f.offline[c] = since;
          }
        }
        // The threads hold references to f and mu, so they must end before f is returned.
        for (auto& t : tasks) t.join();
        return f;
      },
      [this](Fetched f) {
        // The appliance tables are replaced whole, so a failed list empties them, while statuses
        // are merged by id.
        st.localApps = std::move(f.local);
        st.retiredApps = std::move(f.retired);
        st.offlineApps = std::move(f.offline);
        for (auto& [id, s] : f.statuses) st.statuses[id] = std::move(s);
        runRefreshers();
      });
}

void App::startStatusTicker() {
  if (ticker) return;
  ticker = every(15, [this] {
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
  // A zero updateCheckedAt means no check yet, so the first call goes ahead. After a check at
  // 12:00 the next is due at 18:00, or at 12:10 if it failed.
  if (updateCheckedAt.time_since_epoch().count() != 0 && now - updateCheckedAt < wait) return;
  // Set before the answer comes, so that calls made meanwhile do not start a second check.
  updateCheckedAt = now;
  auto conn = rpc;
  async([conn] { return conn->Call("update.check", json(), 20s); },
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
  std::thread([this, conn] {
    if (!conn->Subscribe().ok()) return;
    while (auto ev = conn->Events().pop()) {
      std::string name = ev->Event;
      json payload = std::move(ev->Result);
      // Events of a connection that is no longer current are dropped.
      idle([this, conn, name = std::move(name), payload = std::move(payload)] {
        if (rpc == conn) handleEvent(name, payload);
      });
    }
  }).detach();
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
      // The shell was built for the other admin state, so it is built anew, and this round of
      // refreshers is skipped.
      rebuild();
      return;
    } else if (!split) {
      buildShell();
    }
  }
  // Event names not handled above get here too and run the refreshers with st unchanged.
  runRefreshers();
}

}  // namespace gui
