/*
 * Runs a five-step wizard on one FirstHub object that the page's widget owns, while handlers hold
 * it only weakly. Input changes that state, and step 4 is reached with an address that has been
 * looked up. loadBootstrap fetches the state of the machine and may pick the step, startBuild
 * sends the confirmed fingerprint, and pollTick follows the build until its state is no longer
 * "running". Replies that succeed store their record and end in render, which rebuilds only the
 * parts of the step whose key changed.
 */
#include "gui/pages/operator/firsthub.h"

#include <adwaita.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/agent.h"
#include "agent/rpc.h"
#include "gui/app/actions.h"
#include "gui/app/app.h"
#include "gui/core/format.h"
#include "gui/core/hubtexts.h"
#include "gui/pages/operator/hubparts.h"
#include "gui/toolkit/dialogs.h"
#include "gui/toolkit/widgets.h"
#include "gui/toolkit/wizardparts.h"

namespace gui {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

const char* kExampleDNS = "hub-a.example.net";
const char* kFingerprintCommand = "ssh-keygen -lf /etc/ssh/ssh_host_ed25519_key.pub";

std::string text(const json& rec, const std::string& key) { return agent::str(field(rec, key)); }
// True only for an explicit false. A missing, null or non-boolean value gives no answer, so a
// reply without the key neither blocks the wizard nor warns.
bool isFalse(const json& rec, const std::string& key) {
  const json& v = field(rec, key);
  return v.is_boolean() && !v.get<bool>();
}

// The state behind the page's widgets. Worker lambdas copy what they need out of it, and replies
// come back through a weak pointer, so a late answer does not touch a wizard that is gone.
struct FirstHub {
  FirstHub(App& a, Page p, std::function<void()> r)
      : app(a), page(p), reload(std::move(r)), poll(p.view, kPagePollSeconds) {}
  App& app;
  Page page;
  std::function<void()> reload;
  Poll poll;
  // Must be set before the first render: handlers copy it as they are made, and a copy of an empty
  // pointer would never lock.
  std::weak_ptr<FirstHub> self;  // for the handlers
  int step = 1;
  std::string address, name;
  // Set by the switch on step 1 or by the mint button on step 2, and sent with both the bootstrap
  // lookup and the build request.
  bool rebuild = false;
  // The last reply of the lookup, with the list of builds and the key commands. The build record
  // is kept apart because polls replace it alone.
  json bootstrap = json::object();
  json build = json::object();
  StepParts parts;
  BuildProgress progress;
};
using FirstPtr = std::shared_ptr<FirstHub>;

void render(FirstHub& s);
void loadBootstrap(const FirstPtr& s, bool move);

// A handler that runs fn on the wizard while it lives.
std::function<void()> live(const FirstHub& s, std::function<void(const FirstPtr&)> fn) {
  return whileLive(s.self, std::move(fn));
}
// Moves between steps without a call to the server; the step is drawn from the records already
// held.
std::function<void()> toStep(const FirstHub& s, int step) {
  return live(s, [step](const FirstPtr& held) {
    held->step = step;
    render(*held);
  });
}

// Asks once for the build's record. The address is copied first, since the call runs apart from
// the wizard's state.
void pollTick(const FirstPtr& s) {
  const std::string address = s->address;
  async(
      s->page.view,
      [rpc = s->app.rpc, address] { return callOn(rpc, "admin.hubs.bootstrap.get", json{{"address", address}}, 60s); },
      [weak = s->self](agent::Result<json> r) {
        auto held = weak.lock();
        // A failed poll is dropped without a message, as the timer goes on and the next tick asks
        // again.
        if (!held || !r || held->poll.hidden()) return;
        held->build = hubRecord(*r);
        const std::string state = text(held->build, "state");
        // Any state but "running" ends the polling, an empty one included. Success moves on to
        // step 5 and refreshes the Hubs page; a failure keeps the step, where render shows the log
        // and the button to build again.
        if (state != "running") {
          held->poll.stop();
          if (state == "ok") {
            held->step = 5;
            held->app.toastf("%s is built and registered", held->address.c_str());
            if (held->reload) held->reload();
          }
        }
        render(*held);
      });
}

void startPoll(FirstHub& s) {
  s.poll.start(live(s, [](const FirstPtr& held) { pollTick(held); }));
}

// Looks up the address and redraws. With move the reply also chooses the step, as after Next or
// Use; without it the current step stays, as after Forget or minting a key.
void loadBootstrap(const FirstPtr& s, bool move) {
  json params = json::object();
  if (!s->address.empty()) params["address"] = s->address;
  if (s->rebuild) params["rebuild"] = true;
  // With no address and no rebuild, null is passed as the parameters instead of an empty object.
  // This is the call made when the page opens.
  if (params.empty()) params = json();
  load(
      s, [rpc = s->app.rpc, params] { return callOn(rpc, "admin.hubs.bootstrap", params, 120s); },
      [move](FirstHub& w, agent::Result<json> r) {
        if (!r) {
          w.page.showError(r);
          return;
        }
        w.bootstrap = hubRecord(*r);
        w.build = hubRecord(field(w.bootstrap, "build"));
        // Without an address the reply serves only to list the builds on step 1, so the checks on
        // one machine below are skipped.
        if (w.address.empty()) {
          render(w);
          return;
        }
        const std::string state = text(w.build, "state");
        // A serving hub rules out this wizard, except when this address has a finished build: its
        // record must still open. The refusal returns before the step changes.
        if (isFalse(w.bootstrap, "needs_bootstrap") && state != "ok") {
          w.page.showError(std::string(
              "A hub is already serving. Go back and use Add a hub: it builds a standby from the serving hub."));
          return;
        }
        // The old banner is cleared before the DNS check, so the warning below stays visible. That
        // warning does not stop the wizard, because the key step needs no DNS record.
        w.page.showError(std::nullopt);
        if (isFalse(w.bootstrap, "resolves")) {
          w.page.showError(w.address +
                           " does not resolve yet. Add its DNS record (step 3) before building; the key step works now.");
        }
        if (move) w.step = bootstrapNextStep(w.build);
        // Picks up a build that was already running when the operator came to this address, for
        // instance after leaving the page and pressing Use.
        if (state == "running") startPoll(w);
        render(w);
      });
}

// Requests the build with the fingerprint the operator confirmed. On failure the banner shows the
// error and the step stays as it was, so the build can be pressed again.
void startBuild(const FirstPtr& s, const std::string& fingerprint) {
  json params = {{"address", s->address}, {"fingerprint", fingerprint}};
  if (s->rebuild) params["rebuild"] = true;
  // The name is stored as typed and trimmed only here; a blank one is left out of the request.
  if (std::string n = trimSpace(s->name); !n.empty()) params["name"] = n;
  load(
      s, [rpc = s->app.rpc, params] { return callOn(rpc, "admin.hubs.bootstrap.set", params, 180s); },
      [](FirstHub& w, agent::Result<json> r) {
        if (!r) {
          w.page.showError(r);
          return;
        }
        w.page.showError(std::nullopt);
        w.app.toastf("building %s (host key %s)", w.address.c_str(), text(*r, "fingerprint").c_str());
        // Keeps the step count of an earlier build of this machine: a total of 7 stays 7, while 0
        // or less becomes 5.
        int64_t total = agent::num(field(w.build, "total"));
        if (total <= 0) total = 5;
        // A provisional record, so that step 4 shows progress at once instead of waiting for the
        // first poll. It also drops the state and log of a failed attempt.
        w.build = {{"state", "running"}, {"step", 0}, {"total", total}, {"phase", "starting"}};
        startPoll(w);
        render(w);
      });
}

// The key is read and shown before the build pins it, so what is pinned is
// what the operator compared.
void askBuild(const FirstPtr& s) {
  const std::string& a = s->address;
  // A failed scan, an empty fingerprint or a refusal ends here without a build; only the confirmed
  // fingerprint reaches startBuild.
  confirmHostKeyOnPage(s,
                       {.address = a,
                        .heading = "Trust " + a + "?",
                        .body = "Confirming pins this key for " + a + " and starts the build.",
                        .goLabel = "Build"},
                       [weak = s->self](const std::string& fp) {
                         if (auto held = weak.lock()) startBuild(held, fp);
                       });
}

// ---- The steps' groups ------------------------------------------------------

GtkWidget* buildsGroup(FirstHub& s) {
  GtkWidget* g = group("Builds",
                       "A failed build keeps its key on purpose: press build again and nothing needs re-pasting. "
                       "Forget abandons a machine and deletes its provisioning key here. A machine listed not started "
                       "has a key and no build, usually a mistyped address; forget is the whole of the cleanup.");
  // The Forget dialog needs the app but not the wizard: once confirmed, the deletion is sent even
  // if the page has gone, and only the reload is skipped.
  App* app = &s.app;
  for (const json& item : field(s.bootstrap, "builds")) {
    const json b = hubRecord(item);
    const std::string address = text(b, "address");
    GtkWidget* r = row(address, bootstrapBuildLine(b));
    // Named with the address: every build listed has its "Use" and "Forget".
    GtkWidget* use = named(button("Use"), "Use " + address);
    connect(use, "clicked", live(s, [address](const FirstPtr& held) {
              held->address = address;
              loadBootstrap(held, true);
            }));
    addSuffix(r, use);
    // A running build offers no Forget, as that would delete the key it is working with.
    if (text(b, "state") != "running") {
      GtkWidget* forget = named(button("Forget", {"destructive-action"}), "Forget " + address);
      connect(forget, "clicked", [app, weak = s.self, address] {
        confirm(app->win, "Forget " + address + "?",
                "Its provisioning key is deleted here; the next attempt needs a new one pasted.", "Forget", true,
                [app, weak, address] {
                  callAndToast(*app, "admin.hubs.bootstrap.delete", json{{"address", address}}, 60s, "forgotten",
                               [weak] {
                                 // The reload fetches the list again. Its text is part of the
                                 // group's key in render, so a changed list rebuilds the rows.
                                 if (auto held = weak.lock()) loadBootstrap(held, false);
                               });
                });
      });
      addSuffix(r, forget);
    }
    addRow(g, r);
  }
  return g;
}

GtkWidget* machineGroup(FirstHub& s) {
  GtkWidget* g =
      group("Machine", "This hub will be empty; it restores nothing. If any replica still stands, promote it instead.");
  // Filled from the state, because leaving step 1 drops these widgets and coming back builds them
  // anew, perhaps with an address chosen through Use.
  GtkWidget* address = entryRow(std::string("Address (DNS name or IP), e.g. ") + kExampleDNS, s.address);
  connect(address, "changed", [weak = s.self](GtkEditable* e) {
    // Trimmed at each change, so the checks, the requests and the commands shown use the same
    // text. The entry itself keeps what was typed.
    if (auto held = weak.lock()) held->address = trimSpace(gtk_editable_get_text(e));
  });
  GtkWidget* name = entryRow("Name (optional: the address's first label)", s.name);
  connect(name, "changed", [weak = s.self](GtkEditable* e) {
    if (auto held = weak.lock()) held->name = gtk_editable_get_text(e);
  });
  GtkWidget* rebuild = switchRow("This machine was a hub before",
                                 "Remove that installation and rebuild it: its data is gone, the new hub gets a new "
                                 "identity, and appliances must re-enrol.",
                                 s.rebuild);
  connect(rebuild, "notify::active", [weak = s.self](GtkWidget* w) {
    if (auto held = weak.lock()) held->rebuild = adw_switch_row_get_active(ADW_SWITCH_ROW(w));
  });
  for (GtkWidget* w : {address, name, rebuild}) addRow(g, w);
  addRow(g, noteLabel("Every command on the next steps is written for the address entered here."));
  App* app = &s.app;
  addRow(g, navButtons([app] { app->pop(); }, "Next →", live(s, [](const FirstPtr& held) {
                         if (held->address.empty()) {
                           held->app.toastf("enter the machine's address");
                         } else if (!validHubAddress(held->address)) {
                           held->app.toastf("%s is not a DNS name or IP address", held->address.c_str());
                         } else {
                           // The step is not advanced here. The reply decides it, so a failed
                           // lookup leaves the operator on step 1 with the error.
                           loadBootstrap(held, true);
                         }
                       })));
  return g;
}

// The presence of a prep command decides the form: with one, the key has to be installed on the
// machine; without one, the machine counts as built and only a rebuild can mint a new key.
GtkWidget* keyGroup(FirstHub& s) {
  GtkWidget* g = group("Key");
  const std::string cmd = text(s.bootstrap, "prep_command");
  const std::string& a = s.address;
  if (!cmd.empty()) {
    addRow(g, headingLabel("On " + a + ", as odrell (Debian or Ubuntu):"));
    addRow(g, namedCode(cmd, 0, "Copy the commands for " + a));
    addRow(g, noteLabel("Passwordless sudo for odrell (keep the account's password: how you log in is unchanged), one "
                        "provisioning key that is only for " +
                        a + " (its comment ends zorva-provision-" + a +
                        "; check that when you paste it), used for no other host, revoked on the machine and deleted "
                        "here when the build finishes, and ssh keys-only (root and password login off), which a hub "
                        "requires. Change the address and this key changes too: paste the one shown now and delete the "
                        "old entry from ~/.ssh/authorized_keys. The management key, the one locked by command= to one "
                        "script and never a shell, is installed by the build."));
  } else {
    addRow(g, noteLabel(a + " is built; its provisioning key is revoked there and deleted here."));
    addRow(g, secondaryButton("Mint a key to rebuild " + a, live(s, [](const FirstPtr& held) {
                                // Set before the lookup, which sends it, and left set so that the
                                // later build request asks for a rebuild too. The new command
                                // changes this part's key, so the same step is redrawn with it.
                                held->rebuild = true;
                                loadBootstrap(held, false);
                              })));
    addRow(g, noteLabel("A rebuild is a full reinstall: the previous installation is removed, including /srv, and the "
                        "hub comes back empty with a new identity, so appliances must re-enrol. If the machine is "
                        "serving customers, promote a replica instead."));
  }
  addRow(g, navButtons(toStep(s, 1), "Next →", toStep(s, 3)));
  return g;
}

GtkWidget* dnsGroup(FirstHub& s) {
  GtkWidget* g = dnsAndUDPGroup(s.address);
  addRow(g, navButtons(toStep(s, 2), "Next →", toStep(s, 4)));
  return g;
}

// Has three forms: built, running, and ready to build. The last covers both a failed build and a
// machine that never had one.
GtkWidget* buildGroup(FirstHub& s) {
  GtkWidget* g = group("Build");
  const json& b = s.build;
  const std::string state = text(b, "state");
  const std::string& a = s.address;
  if (state == "ok") {
    addRow(g, noteLabel(firstHubBuiltNote(a, b)));
    addRow(g, navButtons(toStep(s, 3), "Next →", toStep(s, 5)));
  } else if (state == "running") {
    addRow(g, headingLabel("Building " + a + "…"));
    // Stores pointers to the new widgets in the state, so that later polls can update them without
    // rebuilding the group.
    s.progress.add(g, true, b);
    addRow(g, noteLabel("Leaving this page does not stop it; the Hubs list shows the result."));
  } else {
    // Only a failure shows the message and log and adds "again" to the button; an empty state
    // gives the plain first-time form.
    const bool failed = state == "failed";
    if (failed) {
      addRow(g, label("The last build failed. The provisioning key is still in place: fix the cause and build again.",
                      {"state-bad"}));
      if (std::string log = text(b, "log"); !log.empty()) addRow(g, namedCode(log, 180, "Copy the build log"));
    }
    addRow(g, headingLabel("Check the fingerprint on the machine:"));
    addRow(g, namedCode(kFingerprintCommand, 0, "Copy the fingerprint command"));
    addRow(g, noteLabel("The control plane reads and pins the machine's SSH host key now, preflights, removes any "
                        "previous Zorva installation (everything under /srv, hub scripts, tunnel, containers), then "
                        "installs Docker, WireGuard, the object store, the firewall, the hub scripts and the management "
                        "key, declares it primary and verifies through the same path the dashboard uses."));
    addRow(g, navButtons(toStep(s, 3), "Build " + a + (failed ? " again" : ""),
                         live(s, [](const FirstPtr& held) { askBuild(held); })));
  }
  return g;
}

GtkWidget* registeredGroup(FirstHub& s) {
  GtkWidget* g = group("Registered");
  addRow(g, noteLabel(firstHubRegisteredNote(s.address, s.build)));
  addRow(g, navButtons(toStep(s, 4), "Hubs", live(s, [](const FirstPtr& held) {
                         // Polling stops and the Hubs page reloads before the page is popped. The
                         // handler's own shared pointer keeps the state alive until it returns.
                         held->poll.stop();
                         if (held->reload) held->reload();
                         held->app.pop();
                       })));
  return g;
}

// What decides how step 4 is built; a running build's progress is updated
// in place.
std::string buildForm(const FirstHub& s) {
  const std::string state = text(s.build, "state");
  // Progress and log are left out of the key on purpose: going from step 2 to step 3 of a build
  // still gives "running", so the widgets stay and are only updated.
  if (state == "running") return "running";
  if (state == "ok") return "ok " + field(s.build, "hub").dump();
  // Nothing updates these texts in place, so a different state or log has to give a different key.
  return "other " + state + "\n" + text(s.build, "log");
}

// Each render lists the step's parts; those shown before with the same key
// stay as they are (the entries of step 1 keep what is typed, a running
// build's log its scroll position).
void render(FirstHub& s) {
  adw_window_title_set_subtitle(s.page.title, firstHubStepLine(s.step).c_str());
  const int step = s.step;
  // The build functions may hold s by reference, since they run inside the show call below, before
  // render returns.
  std::vector<StepParts::Part> parts{
      {"steps " + std::to_string(step), [step] { return wizardSteps(firstHubSteps(), step); }}};
  // The address goes into the key of each part from step 2 on, because their texts and commands
  // contain it. Step 1 leaves it out, or typing could replace the entry being typed in.
  const std::string at = "\n" + s.address;
  switch (step) {
    case 1:
      parts.push_back({"machine", [&s] { return machineGroup(s); }});
      if (const json& builds = field(s.bootstrap, "builds"); builds.is_array() && !builds.empty()) {
        parts.push_back({"builds " + builds.dump(), [&s] { return buildsGroup(s); }});
      }
      break;
    case 2:
      parts.push_back({"key" + at + "\n" + text(s.bootstrap, "prep_command"), [&s] { return keyGroup(s); }});
      break;
    case 3:
      parts.push_back({"dns" + at, [&s] { return dnsGroup(s); }});
      break;
    case 4:
      parts.push_back({"build " + buildForm(s) + at, [&s] { return buildGroup(s); },
                       [&s] { s.progress.show(s.build); }});
      break;
    default:
      parts.push_back({"registered" + at + field(s.build, "hub").dump(), [&s] { return registeredGroup(s); }});
      break;
  }
  s.parts.show(s.page, parts);
}

}  // namespace

GtkWidget* firstHubPage(App& app, std::function<void()> reload) {
  auto s = std::make_shared<FirstHub>(app, newPage("Set up the first hub"), std::move(reload));
  GtkWidget* view = s->page.view;
  // The self pointer and the ownership by the view come first; render then draws step 1 at once,
  // and the lookup adds the list of builds when it answers.
  s->self = s;
  own(view, s);
  render(*s);
  loadBootstrap(s, false);
  return view;
}

}  // namespace gui
