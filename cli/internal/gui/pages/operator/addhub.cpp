/*
 * Runs a three-step wizard that prepares a machine, registers it as a hub and follows its build.
 * One shared state object holds the step, the entries and the latest answers; handlers change it
 * and then call render, which redraws the parts whose key has changed. Registration runs in a
 * fixed order: check the entries, confirm the host key, add the site, start the build, poll until
 * it ends. Answers and button presses reach the state through weak pointers or a reference handed
 * to the callback, so the page's view decides how long it lives.
 */
#include "gui/pages/operator/addhub.h"

#include <adwaita.h>

#include <format>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/agent.h"
#include "agent/rpc.h"
#include "gui/app/app.h"
#include "gui/core/format.h"
#include "gui/core/hubtexts.h"
#include "gui/pages/operator/hubparts.h"
#include "gui/toolkit/widgets.h"
#include "gui/toolkit/wizardparts.h"

namespace gui {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

const char* kExampleDNS = "hub-a.example.net";

std::string text(const json& rec, const std::string& key) { return agent::str(field(rec, key)); }

// The state of one wizard. siteId divides step 3: at 0 nothing is registered and the name form
// shows, above 0 the build shows. The poll is a member, so its handler must go through the weak
// self; a strong pointer there would make the wizard keep itself alive.
struct AddHub {
  AddHub(App& a, Page pg, std::function<void()> r, std::string prim)
      : app(a), page(pg), reload(std::move(r)), primary(std::move(prim)), poll(pg.view, kPagePollSeconds) {}
  App& app;
  Page page;
  std::function<void()> reload;
  std::string primary;
  Poll poll;
  std::weak_ptr<AddHub> self;  // for the handlers
  int step = 1;
  int64_t siteId = 0;
  json key = json::object();
  std::optional<std::string> keyError;
  std::string name, address, fingerprint;
  json build = json::object();
  StepParts parts;
  BuildProgress progress;
  std::string p() const { return primary.empty() ? "The primary" : primary; }
};
using AddPtr = std::shared_ptr<AddHub>;

void render(AddHub& s);

// A handler that runs fn on the wizard while it lives.
std::function<void()> live(const AddHub& s, std::function<void(const AddPtr&)> fn) {
  return whileLive(s.self, std::move(fn));
}
// Moves without checking the step being left: Next works while the key is still being read or
// after reading it failed.
std::function<void()> toStep(const AddHub& s, int step) {
  return live(s, [step](const AddPtr& held) {
    held->step = step;
    render(*held);
  });
}

void loadKey(const AddPtr& s) {
  load(
      s, [rpc = s->app.rpc] { return callOn(rpc, "admin.hubs.onboard_key", json(), 60s); },
      [](AddHub& w, agent::Result<json> r) {
        // Error and key are set together so that one always clears the other: a failed read drops
        // the old commands, and a good read drops the old error. keyGroup relies on this when it
        // tests the error first.
        w.keyError = r ? std::nullopt : std::optional<std::string>(r.error().text());
        w.key = r ? hubRecord(*r) : json::object();
        render(w);
      });
}

void pollTick(const AddPtr& s) {
  async(
      s->page.view,
      [rpc = s->app.rpc, id = s->siteId] { return callOn(rpc, "admin.hubs.build", json{{"site_id", id}}, 60s); },
      [weak = s->self](agent::Result<json> r) {
        auto held = weak.lock();
        // A failed call is passed over without stopping the poll, so one lost answer doesn't end
        // the display of a build that may still be running.
        if (!held || !r || held->poll.hidden()) return;
        held->build = hubRecord(*r);
        const std::string state = text(held->build, "state");
        if (state != "running") {
          // Stopping here ties the toast and the reload to the end of the build; otherwise each
          // later tick would repeat them.
          held->poll.stop();
          if (state == "ok") {
            held->app.toastf("%s is built", held->name.c_str());
          } else {
            held->app.toastf("the build of %s failed", held->name.c_str());
          }
          if (held->reload) held->reload();
        }
        render(*held);
      });
}

// Starts the build for the stored siteId. registerHub calls it after a successful add, and the
// button in buildGroup calls it again for a site that is already registered, so a retry doesn't
// add the site twice.
void startBuild(const AddPtr& s) {
  load(
      s,
      [rpc = s->app.rpc, id = s->siteId] { return callOn(rpc, "admin.hubs.build.set", json{{"site_id", id}}, 120s); },
      [](AddHub& w, agent::Result<json> r) {
        if (!r) {
          w.page.showError(r);
          // A refused start is recorded like a failed build, with the error as its phase, so step
          // 3 shows the reason beside a button to try again.
          w.build = {{"state", "failed"}, {"phase", r.error().text()}};
          render(w);
          return;
        }
        w.page.showError(std::nullopt);
        w.build = {{"state", "running"}, {"step", 0}, {"total", 8}, {"phase", "starting"}};
        w.app.toastf("%s registered; the build is running", w.name.c_str());
        if (w.reload) w.reload();
        w.poll.start(live(w, [](const AddPtr& held) { pollTick(held); }));
        render(w);
      });
}

// Registers the site with the key the operator confirmed; the agent refuses
// the add when the machine shows another key by then.
void registerHub(const AddPtr& s, const std::string& name, const std::string& address, const std::string& fp) {
  load(
      s,
      [rpc = s->app.rpc, name, address, fp] {
        return callOn(rpc, "admin.hubs.add", json{{"name", name}, {"address", address}, {"fingerprint", fp}}, 120s);
      },
      [fp](AddHub& w, agent::Result<json> r) {
        if (!r) {
          w.page.showError(r);
          return;
        }
        const int64_t id = agent::num(field(*r, "id"));
        // siteId 0 means unregistered, so an id of 0 stored here would bring back the name form
        // after the add had gone through.
        if (id <= 0) {
          w.page.showError(std::string("the control plane gave the new hub no site id"));
          return;
        }
        // Set before startBuild, which reads the id from the wizard for its call.
        w.siteId = id;
        w.fingerprint = fp;
        if (auto held = w.self.lock()) startBuild(held);
      });
}

// Checks what can be checked locally before the machine is contacted. The entries are trimmed as
// they are typed, so a name of spaces counts as empty here.
void askRegister(const AddPtr& s) {
  if (s->name.empty() || s->address.empty()) {
    s->app.toastf("enter a name and the machine's address");
    return;
  }
  if (!validHubAddress(s->address)) {
    s->app.toastf("%s is not a DNS name or IP address", s->address.c_str());
    return;
  }
  // Copies, so the name and address sent to the agent are the ones shown in the confirmation, even
  // if the entries change in the meantime.
  const std::string name = s->name, address = s->address;
  confirmHostKeyOnPage(s,
                       {.address = address,
                        .heading = "Trust " + address + "?",
                        .body = "Confirming pins this key for " + name + " and starts its build.",
                        .goLabel = "Register and build"},
                       [weak = s->self, name, address](const std::string& fp) {
                         if (auto held = weak.lock()) registerHub(held, name, address, fp);
                       });
}

// ---- The steps' groups ------------------------------------------------------

GtkWidget* keyGroup(AddHub& s) {
  GtkWidget* g = group("Key");
  const std::string P = s.p();
  const std::string cmd = text(s.key, "prep_command");
  // Three cases in order: an error with a retry, the commands once they have arrived, and
  // otherwise the note that the key is being read, which is what the first render shows.
  if (s.keyError) {
    addRow(g, label("No onboarding key could be read from " + P + ": " + *s.keyError +
                        ". It needs /root/zorva-hub-onboard.sh, which the installer places.",
                    {"state-bad"}));
    addRow(g, secondaryButton("Try again", live(s, [](const AddPtr& held) { loadKey(held); })));
  } else if (!cmd.empty()) {
    addRow(g, headingLabel("On the new machine, as odrell (Debian or Ubuntu):"));
    addRow(g, namedCode(cmd, 0, "Copy the commands for the new machine"));
    if (text(s.key, "api_key_line").empty()) {
      addRow(g, label("This control plane's public key could not be read, so the block is missing it: the hub can be "
                      "pinned but not managed.",
                      {"state-bad"}));
    }
    addRow(g, noteLabel(P + " builds the hub, not this app and not your laptop. The block gives odrell passwordless "
                            "sudo (its login password stays), authorises the primary's onboarding key (does the "
                            "install) and the control plane's management key (locked by command= to one script), and "
                            "makes ssh keys-only (root and password login off), which a hub requires. The new hub "
                            "joins as a passive standby that replicates everything and serves nothing until a failover "
                            "promotes it. After a failover this step shows the new primary's key."));
  } else {
    addRow(g, noteLabel("Reading the onboarding key from " + P + "…"));
  }
  App* app = &s.app;
  addRow(g, navButtons([app] { app->pop(); }, "Next →", toStep(s, 2)));
  return g;
}

// The address comes from the entry in step 3. It is empty on the first visit and filled in when
// the operator types one and goes back.
GtkWidget* dnsGroup(AddHub& s) {
  GtkWidget* g = dnsAndUDPGroup(s.address);
  addRow(g, navButtons(toStep(s, 1), "Next →", toStep(s, 3)));
  return g;
}

GtkWidget* nameGroup(AddHub& s) {
  GtkWidget* g = group("Name the machine");
  GtkWidget* name = entryRow("Name, e.g. hub-b", s.name);
  // Stores the trimmed text without a render: " hub-b " is kept as "hub-b" while the entry still
  // shows what was typed.
  connect(name, "changed", [weak = s.self](GtkEditable* e) {
    if (auto held = weak.lock()) held->name = trimSpace(gtk_editable_get_text(e));
  });
  GtkWidget* address = entryRow(std::string("Address, e.g. ") + kExampleDNS, s.address);
  connect(address, "changed", [weak = s.self](GtkEditable* e) {
    if (auto held = weak.lock()) held->address = trimSpace(gtk_editable_get_text(e));
  });
  addRow(g, name);
  addRow(g, address);
  addRow(g, noteLabel("Register reads and pins the machine's SSH host key (compare it with ssh-keygen -lf "
                      "/etc/ssh/ssh_host_ed25519_key.pub on the machine), registers the site and starts the build. "
                      "The build preflights first and changes nothing until every check passes; progress shows here "
                      "and on the hub's row, and the site stays out of the appliance endpoint list until it "
                      "succeeds."));
  addRow(g, navButtons(toStep(s, 2), "Register and build", live(s, [](const AddPtr& held) { askRegister(held); })));
  return g;
}

// Step 3 in its four forms: name entries while unregistered, then running, built, or failed and
// waiting. The registered forms pass no back handler, since the entries they came from no longer
// apply to the site.
GtkWidget* buildGroup(AddHub& s) {
  if (s.siteId == 0) return nameGroup(s);
  GtkWidget* g = group("Build");
  const std::string P = s.p();
  const json& b = s.build;
  const std::string state = text(b, "state");
  if (state == "running") {
    addRow(g, headingLabel(std::format("Building {} ({})…", s.name, s.address)));
    if (!s.fingerprint.empty()) addRow(g, label("host key " + s.fingerprint, {"mono"}));
    // Kept in s.progress so later renders can update these widgets in place.
    s.progress.add(g, false, b);
    addRow(g, noteLabel(P + " is doing the work; leaving this page does not stop it. The Hubs list shows progress on "
                            "the hub's row."));
  } else if (state == "ok") {
    addRow(g, noteLabel(s.name + " is built. It replicates as a standby of " + P +
                        " and is now in the appliance endpoint list."));
    addRow(g, navButtons({}, "Hubs", live(s, [](const AddPtr& held) {
                           held->poll.stop();
                           if (held->reload) held->reload();
                           held->app.pop();
                         })));
  } else {
    // A failed build offers "Build hub-b again"; a state that is neither running, ok nor failed
    // offers plain "Build hub-b".
    const bool failed = state == "failed";
    addRow(g, failed ? label("The build failed.", {"state-bad"}) : noteLabel("Registered, waiting to be built."));
    if (std::string phase = text(b, "phase"); !phase.empty()) addRow(g, noteLabel(phase));
    if (std::string log = text(b, "log"); !log.empty()) addRow(g, namedCode(log, 180, "Copy the build log"));
    addRow(g, navButtons({}, "Build " + s.name + (failed ? " again" : ""),
                         live(s, [](const AddPtr& held) { startBuild(held); })));
  }
  return g;
}

// What decides how step 3 is built; a running build's progress is updated
// in place, and the name entries stay while nothing is registered.
std::string buildForm(const AddHub& s) {
  // A constant key: if the onboarding key arrives while the operator is typing in step 3, the
  // render it causes leaves the entries, their text and the cursor alone.
  if (s.siteId == 0) return "name";
  const std::string state = text(s.build, "state");
  const std::string who = "\n" + s.name + "\n" + s.address + "\n" + s.fingerprint;
  // The phase is left out on purpose. Going from one phase to the next gives the same key and no
  // rebuild, while running to ok changes the key and draws the new form.
  if (state == "running" || state == "ok") return state + who;
  // Phase and log are both part of the key, so a second failure with a different log replaces the
  // text of the first.
  return "other " + state + who + "\n" + text(s.build, "phase") + "\n" + text(s.build, "log");
}

// Each render lists the step's parts; those shown before with the same key
// stay as they are.
void render(AddHub& s) {
  const int step = s.step;
  std::vector<StepParts::Part> parts{
      {"steps " + std::to_string(step), [step] { return wizardSteps(addHubSteps(), step); }}};
  switch (step) {
    case 1: {
      // The key covers what keyGroup draws from the answer. Before the answer it is "key", a blank
      // line and "no management key"; once a command arrives the key differs and the group is
      // built again.
      const std::string form = (s.keyError ? "error " + *s.keyError : "key") + "\n" + text(s.key, "prep_command") +
                               (text(s.key, "api_key_line").empty() ? "\nno management key" : "");
      parts.push_back({form, [&s] { return keyGroup(s); }});
      break;
    }
    case 2:
      parts.push_back({"dns\n" + s.address, [&s] { return dnsGroup(s); }});
      break;
    default:
      // The last function handles a running build, whose key stays the same from poll to poll: it
      // passes the new record to the progress widgets.
      parts.push_back({"build " + buildForm(s), [&s] { return buildGroup(s); }, [&s] {
                         if (text(s.build, "state") == "running") s.progress.show(s.build);
                       }});
      break;
  }
  s.parts.show(s.page, parts);
}

}  // namespace

GtkWidget* addHubPage(App& app, const std::string& primary, std::function<void()> reload) {
  auto s = std::make_shared<AddHub>(app, newPage("Add a hub", primary.empty() ? "" : "a standby of " + primary),
                                    std::move(reload), primary);
  GtkWidget* view = s->page.view;
  // Must come before render, because the handlers built there copy this weak pointer and would
  // otherwise never find the wizard.
  s->self = s;
  // The local pointer ends with this function and the handlers hold weak ones, so the view has to
  // keep the wizard alive.
  own(view, s);
  // Drawn before the key is asked for, so the page shows its reading note while the call runs.
  render(*s);
  loadKey(s);
  return view;
}

}  // namespace gui
