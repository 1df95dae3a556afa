/*
 * Builds two GTK wizard pages: one bootstraps a first hub on a bare machine, the other registers a
 * further machine and has it built as a standby. Each page keeps its state in one struct handed to
 * own() with the page's view, and callbacks carry a weak pointer that they lock and test before
 * use. Remote calls run through async and callOn; their result handlers change the state and then
 * redraw the whole page from it with renderFirst or renderAdd. While a build runs, a Poll repeats
 * the status call until the state is no longer running. Both wizards scan the machine's host key
 * and have it confirmed through askHostKey before a fingerprint is sent.
 */
#include "gui/pages/operator/hubwizard.h"

#include <adwaita.h>

#include <format>
#include <memory>
#include <optional>
#include <string>

#include "agent/agent.h"
#include "gui/app/actions.h"
#include "gui/app/app.h"
#include "gui/core/hubtexts.h"
#include "gui/core/state.h"
#include "gui/toolkit/dialogs.h"

namespace gui {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

const char* kExampleDNS = "hub-a.example.net";
const char* kFingerprintCommand = "ssh-keygen -lf /etc/ssh/ssh_host_ed25519_key.pub";

// Replies are stored through this, so later field lookups start from an object even when the reply
// is null, a list or a plain value.
json objectOr(const json& v) { return v.is_object() ? v : json::object(); }
std::string text(const json& rec, const std::string& key) { return agent::str(field(rec, key)); }
// True just for an explicit boolean false. Null or a value of another type gives false here, so
// loadFirst acts on a definite "no" and not on a missing answer.
bool isFalse(const json& rec, const std::string& key) {
  const json& v = field(rec, key);
  return v.is_boolean() && !v.get<bool>();
}

// Runs fn with the trimmed text on every change, so an entry holding just blanks counts as empty
// in the later checks. The widget itself keeps what was typed.
void onText(GtkWidget* editable, std::function<void(const std::string&)> fn) {
  connect(editable, "changed", [fn](GtkEditable* e) { fn(trimSpace(gtk_editable_get_text(e))); });
}

// Does nothing when the app has no navigation view, so callers need no test of their own.
void popWizard(App& app) {
  if (app.nav) adw_navigation_view_pop(app.nav);
}

// A total below 1 is raised to 1, which keeps the division defined before the build has reported
// its length. Step 2 of 8 fills the bar to 0.25.
void addBuildProgress(GtkWidget* g, const json& build) {
  int64_t total = agent::num(field(build, "total"));
  if (total < 1) total = 1;
  addRow(g, bar(static_cast<double>(agent::num(field(build, "step"))) / static_cast<double>(total)));
  addRow(g, label(buildProgress(build), {"mono"}));
}

// ---- First hub ------------------------------------------------------------

const std::vector<std::string> kFirstSteps = {"Machine", "Key", "DNS and UDP", "Build", "Registered"};

// State of the first-hub page. It holds App by reference, so the App must outlive the page. The
// entries and buttons write here at once, because each redraw throws the widgets away and
// recreates them from these fields.
struct FirstHub {
  FirstHub(App& a, Page p, std::function<void()> r)
      : app(a), page(p), reload(std::move(r)), poll(p.view, kPagePollSeconds) {}
  App& app;
  Page page;
  std::function<void()> reload;
  Poll poll;
  // Counts from 1, so the label of a step is kFirstSteps[step - 1].
  int step = 1;
  std::string address, name;
  // Set by the switch on step 1 or by the mint button on the key step. It is sent with both the
  // bootstrap query and the build request, and left out of the parameters when false.
  bool rebuild = false;
  // The last reply to admin.hubs.bootstrap, with the prep command and the list of builds. The
  // build field starts as its "build" part and is then replaced by poll results.
  json bootstrap = json::object();
  json build = json::object();
};
using FirstWeak = std::weak_ptr<FirstHub>;

// Declared ahead because the calls form a loop: renderFirst creates buttons, the buttons call
// loadFirst, and its result handler calls renderFirst again.
void renderFirst(const FirstWeak& weak);
void loadFirst(const FirstWeak& weak, bool move);

// One poll of the build for the current address. A failed call is ignored and leaves both the last
// known state on screen and the poll running, so a brief connection loss does not end the progress
// view.
void firstPollTick(const FirstWeak& weak) {
  auto s = weak.lock();
  if (!s) return;
  auto rpc = s->app.rpc;
  // Copied so that the call lambda owns its data and does not reach into the page state.
  const std::string address = s->address;
  async(
      s->page.view, [rpc, address] { return callOn(rpc, "admin.hubs.bootstrap.get", json{{"address", address}}, 60s); },
      [weak](agent::Result<json> r) {
        auto held = weak.lock();
        // A result that arrives while the poll reports itself hidden is dropped without stopping
        // the poll; a later tick brings the state up to date.
        if (!held || !r || held->poll.hidden()) return;
        held->build = objectOr(*r);
        const std::string state = text(held->build, "state");
        // Whatever is not "running" ends the polling. Just "ok" moves on to step 5 and reloads the
        // hub list; after "failed" the step stays, and the build step then draws its retry form.
        if (state != "running") {
          held->poll.stop();
          if (state == "ok") {
            held->step = 5;
            held->app.toastf("%s is built and registered", held->address.c_str());
            if (held->reload) held->reload();
          }
        }
        renderFirst(weak);
      });
}

// The tick captures the weak pointer because the state owns the poll. A shared pointer in there
// would make the state keep itself alive.
void startFirstPoll(const FirstWeak& weak) {
  if (auto s = weak.lock()) s->poll.start([weak] { firstPollTick(weak); });
}

// Queries the bootstrap state for the current address and rebuild choice. With move true (Next and
// Use) a good reply also picks the step to show; with false (first load, after Forget, minting a
// key) the page stays on its step and is just redrawn.
void loadFirst(const FirstWeak& weak, bool move) {
  auto s = weak.lock();
  if (!s) return;
  s->page.busy(true);
  auto rpc = s->app.rpc;
  json params = json::object();
  if (!s->address.empty()) params["address"] = s->address;
  if (s->rebuild) params["rebuild"] = true;
  // With neither address nor rebuild set, the call gets null parameters instead of an empty
  // object.
  if (params.empty()) params = json();
  async(
      s->page.view, [rpc, params] { return callOn(rpc, "admin.hubs.bootstrap", params, 120s); },
      [weak, move](agent::Result<json> r) {
        auto held = weak.lock();
        if (!held) return;
        const Page& page = held->page;
        page.busy(false);
        if (!r) {
          page.showError(r);
          return;
        }
        held->bootstrap = objectOr(*r);
        held->build = objectOr(field(held->bootstrap, "build"));
        // Without an address the reply serves just to fill the builds list on step 1, so the
        // checks below, which concern one machine, are skipped.
        if (held->address.empty()) {
          renderFirst(weak);
          return;
        }
        const std::string state = text(held->build, "state");
        // Stops on the current step when no bootstrap is needed. A build that ended "ok" is let
        // through, since its finished machine would otherwise be turned away here and its result
        // could not be opened.
        if (isFalse(held->bootstrap, "needs_bootstrap") && state != "ok") {
          page.showError(std::string(
              "A hub is already serving. Go back and use Add a hub: it builds a standby from the serving hub."));
          return;
        }
        // The old message is cleared before the DNS test; the other way round would wipe the
        // warning that the test may set.
        page.showError(std::nullopt);
        // This is a warning and not a stop: the wizard still moves on, because the key step does
        // not depend on the DNS record.
        if (isFalse(held->bootstrap, "resolves")) {
          page.showError(held->address +
                         " does not resolve yet. Add its DNS record (step 3) before building; the key step works now.");
        }
        // A running or finished build opens at step 4. Everything else, including "failed" and no
        // build at all, opens at step 2, so the prep command is seen again before a new attempt.
        if (move) held->step = state == "running" || state == "ok" ? 4 : 2;
        // Picks up a build that was started earlier, for instance before the page was left and
        // opened again.
        if (state == "running") startFirstPoll(weak);
        renderFirst(weak);
      });
}

// Runs after the operator has confirmed the key in askHostKey and sends that fingerprint with the
// request. On failure the build state is left as it was, so the form with its build button
// remains.
void startFirstBuild(const FirstWeak& weak, const std::string& fingerprint) {
  auto s = weak.lock();
  if (!s) return;
  s->page.busy(true);
  auto rpc = s->app.rpc;
  json params = {{"address", s->address}, {"fingerprint", fingerprint}};
  if (s->rebuild) params["rebuild"] = true;
  // The name entry stores its text untrimmed, so trimming happens here. A blank name is left out
  // of the request altogether.
  if (std::string n = trimSpace(s->name); !n.empty()) params["name"] = n;
  async(
      s->page.view, [rpc, params] { return callOn(rpc, "admin.hubs.bootstrap.set", params, 180s); },
      [weak](agent::Result<json> r) {
        auto held = weak.lock();
        if (!held) return;
        held->page.busy(false);
        if (!r) {
          held->page.showError(r);
          return;
        }
        held->page.showError(std::nullopt);
        held->app.toastf("building %s (host key %s)", held->address.c_str(), text(*r, "fingerprint").c_str());
        int64_t total = agent::num(field(held->build, "total"));
        if (total <= 0) total = 5;
        held->build = {{"state", "running"}, {"step", 0}, {"total", total}, {"phase", "starting"}};
        startFirstPoll(weak);
        renderFirst(weak);
      });
}

// The key is read and shown before the build pins it, so what is pinned is
// what the operator compared.
void askFirstBuild(const FirstWeak& weak) {
  auto s = weak.lock();
  if (!s) return;
  s->page.busy(true);
  auto rpc = s->app.rpc;
  const std::string address = s->address;
  async(
      s->page.view, [rpc, address] { return callOn(rpc, "admin.hubs.scan", json{{"address", address}}, 120s); },
      [weak, address](agent::Result<json> r) {
        auto held = weak.lock();
        if (!held) return;
        held->page.busy(false);
        if (!r) {
          held->page.showError(r);
          return;
        }
        askHostKey(held->app, address, text(*r, "fingerprint"), "Trust " + address + "?",
                   "Confirming pins this key for " + address + " and starts the build.", "Build",
                   [weak](const std::string& fp) { startFirstBuild(weak, fp); });
      });
}

// Does not check the range. renderFirst treats any number outside 1 to 4 as the last page.
void setFirstStep(const FirstWeak& weak, int step) {
  if (auto s = weak.lock()) {
    s->step = step;
    renderFirst(weak);
  }
}

// Returns null when the reply lists no builds, and the caller then adds nothing to the page.
GtkWidget* buildsGroup(const std::shared_ptr<FirstHub>& s, const FirstWeak& weak) {
  const json& builds = field(s->bootstrap, "builds");
  if (!builds.is_array() || builds.empty()) return nullptr;
  GtkWidget* g = group("Builds",
                       "A failed build keeps its key on purpose: press build again and nothing needs re-pasting. "
                       "Forget abandons a machine and deletes its provisioning key here. A machine listed not started "
                       "has a key and no build, usually a mistyped address; forget is the whole of the cleanup.");
  // The handlers capture the App pointer and the weak state, not s. A handler holding s would keep
  // the state alive through a widget of its own page.
  App* app = &s->app;
  for (const json& item : builds) {
    const json b = objectOr(item);
    const std::string address = text(b, "address");
    GtkWidget* r = row(address, bootstrapBuildLine(b));
    GtkWidget* use = button("Use");
    connect(use, "clicked", [weak, address] {
      if (auto held = weak.lock()) {
        // Replaces whatever was typed in the address entry, then lets the reply choose the step: a
        // listed build that is running opens at step 4, one not started at step 2.
        held->address = address;
        loadFirst(weak, true);
      }
    });
    adw_action_row_add_suffix(ADW_ACTION_ROW(r), use);
    // A running build offers no Forget, so its provisioning key cannot be deleted from this row
    // while the build is using it.
    if (text(b, "state") != "running") {
      GtkWidget* forget = button("Forget", {"destructive-action"});
      connect(forget, "clicked", [app, weak, address] {
        confirm(app->win, "Forget " + address + "?",
                "Its provisioning key is deleted here; the next attempt needs a new one pasted.", "Forget", true,
                [app, weak, address] {
                  callAndToast(*app, "admin.hubs.bootstrap.delete", json{{"address", address}}, 60s, "forgotten",
                               [weak] { loadFirst(weak, false); });
                });
      });
      adw_action_row_add_suffix(ADW_ACTION_ROW(r), forget);
    }
    addRow(g, r);
  }
  return g;
}

// Step 1. Each change goes straight into the state, so the typed values survive the redraw that
// the first load or a Forget causes.
void firstMachineStep(const std::shared_ptr<FirstHub>& s, const FirstWeak& weak) {
  GtkWidget* g =
      group("Machine", "This hub will be empty; it restores nothing. If any replica still stands, promote it instead.");
  GtkWidget* address = entryRow(std::string("Address (DNS name or IP), e.g. ") + kExampleDNS, s->address);
  onText(address, [weak](const std::string& t) {
    if (auto held = weak.lock()) held->address = t;
  });
  GtkWidget* name = entryRow("Name (optional: the address's first label)", s->name);
  connect(name, "changed", [weak](GtkEditable* e) {
    if (auto held = weak.lock()) held->name = gtk_editable_get_text(e);
  });
  GtkWidget* rebuild = switchRow("This machine was a hub before",
                                 "Remove that installation and rebuild it: its data is gone, the new hub gets a new "
                                 "identity, and appliances must re-enrol.",
                                 s->rebuild);
  connect(rebuild, "notify::active", [weak](GtkWidget* w) {
    if (auto held = weak.lock()) held->rebuild = adw_switch_row_get_active(ADW_SWITCH_ROW(w));
  });
  for (GtkWidget* w : {address, name, rebuild}) addRow(g, w);
  addRow(g, noteLabel("Every command on the next steps is written for the address entered here."));
  App* app = &s->app;
  // Next does not set the step itself. It checks the address locally and then calls loadFirst, so
  // the page stays here if the call fails or a hub is already serving.
  addRow(g, navButtons([app] { popWizard(*app); }, "Next →", [weak] {
          auto held = weak.lock();
          if (!held) return;
          if (held->address.empty()) {
            held->app.toastf("enter the machine's address");
          } else if (!validHubAddress(held->address)) {
            held->app.toastf("%s is not a DNS name or IP address", held->address.c_str());
          } else {
            loadFirst(weak, true);
          }
        }));
  s->page.add(g);
  if (GtkWidget* b = buildsGroup(s, weak)) s->page.add(b);
}

// Step 2. An empty prep_command is read as a machine that is already built with its key gone, and
// the page then offers to mint a new key instead of showing a command.
void firstKeyStep(const std::shared_ptr<FirstHub>& s, const FirstWeak& weak) {
  GtkWidget* g = group("Key");
  const std::string cmd = text(s->bootstrap, "prep_command");
  const std::string& a = s->address;
  if (!cmd.empty()) {
    addRow(g, headingLabel("On " + a + ", as odrell (Debian or Ubuntu):"));
    addRow(g, codeBlock(cmd, 0));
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
    addRow(g, secondaryButton("Mint a key to rebuild " + a, [weak] {
            if (auto held = weak.lock()) {
              // The flag stays set, so the later build request also asks for a rebuild and the
              // switch on step 1 shows as on. Loading with move false keeps the page here, where
              // the new command appears once the reply has one.
              held->rebuild = true;
              loadFirst(weak, false);
            }
          }));
    addRow(g, noteLabel("A rebuild is a full reinstall: the previous installation is removed, including /srv, and the "
                       "hub comes back empty with a new identity, so appliances must re-enrol. If the machine is "
                       "serving customers, promote a replica instead."));
  }
  addRow(g, navButtons([weak] { setFirstStep(weak, 1); }, "Next →", [weak] { setFirstStep(weak, 3); }));
  s->page.add(g);
}

// Step 4, drawn by build state: a result for "ok", progress for "running", and the build form for
// the rest. "failed" and no build share that form and differ in the error line, the log and the
// button label.
void firstBuildStep(const std::shared_ptr<FirstHub>& s, const FirstWeak& weak) {
  GtkWidget* g = group("Build");
  const json& b = s->build;
  const std::string state = text(b, "state");
  const std::string& a = s->address;
  if (state == "ok") {
    const json& hub = field(b, "hub");
    addRow(g, noteLabel(!hub.is_object() || hub.empty()
                           ? a + " built successfully."
                           : a + " built successfully and registered as the primary, " + text(hub, "name") + "."));
    addRow(g, navButtons([weak] { setFirstStep(weak, 3); }, "Next →", [weak] { setFirstStep(weak, 5); }));
  } else if (state == "running") {
    addRow(g, headingLabel("Building " + a + "…"));
    addBuildProgress(g, b);
    const json& seed = field(b, "seed");
    // The seed is a separate transfer with its own bar below the build's. Its pct runs to 100
    // while the bar takes a fraction, so 45 becomes 0.45.
    if (flag(seed, "running")) {
      addRow(g, bar(static_cast<double>(agent::num(field(seed, "pct"))) / 100));
      addRow(g, label(text(seed, "text"), {"mono"}));
    }
    if (std::string log = text(b, "log"); !log.empty()) addRow(g, codeBlock(log, 180));
    addRow(g, noteLabel("Leaving this page does not stop it; the Hubs list shows the result."));
  } else {
    const bool failed = state == "failed";
    if (failed) {
      addRow(g, label("The last build failed. The provisioning key is still in place: fix the cause and build again.",
                     {"state-bad"}));
      if (std::string log = text(b, "log"); !log.empty()) addRow(g, codeBlock(log, 180));
    }
    addRow(g, headingLabel("Check the fingerprint on the machine:"));
    addRow(g, codeBlock(kFingerprintCommand, 0));
    addRow(g, noteLabel("The control plane reads and pins the machine's SSH host key now, preflights, removes any "
                       "previous Zorva installation (everything under /srv, hub scripts, tunnel, containers), then "
                       "installs Docker, WireGuard, the object store, the firewall, the hub scripts and the management "
                       "key, declares it primary and verifies through the same path the dashboard uses."));
    // A retry goes through askFirstBuild too, so the host key is scanned and confirmed anew for
    // each attempt.
    addRow(g, navButtons([weak] { setFirstStep(weak, 3); }, "Build " + a + (failed ? " again" : ""),
                        [weak] { askFirstBuild(weak); }));
  }
  s->page.add(g);
}

// Step 5. It can also be drawn without a hub in the build result, and then explains the
// registration rule instead of naming a hub.
void firstRegisteredStep(const std::shared_ptr<FirstHub>& s, const FirstWeak& weak) {
  GtkWidget* g = group("Registered");
  const json& hub = field(s->build, "hub");
  if (!hub.is_object() || hub.empty()) {
    addRow(g, noteLabel("A first hub registers itself as the primary the moment its build completes. If a primary is "
                       "already registered, this machine is NOT added: a bootstrap builds a first hub; additional hubs "
                       "are built from the primary with Add a hub."));
  } else {
    addRow(g, noteLabel(s->address + " is registered as " + text(hub, "name") + ", the " + text(hub, "role") +
                       ": the build declared it so on the machine and this control plane adopted it when the build "
                       "finished. Nothing to type. Every hub after it is built from it with Add a hub."));
  }
  addRow(g, navButtons([weak] { setFirstStep(weak, 4); }, "Hubs", [weak] {
          auto held = weak.lock();
          if (!held) return;
          // The poll is stopped and the list reloaded before the page is popped. The locked
          // pointer keeps the state alive until the handler ends, even if popping releases the
          // view.
          held->poll.stop();
          if (held->reload) held->reload();
          popWizard(held->app);
        }));
  s->page.add(g);
}

// Clears the page and builds the current step from the state. Poll ticks come through here as
// well, so anything kept just in a widget is lost at the next tick.
void renderFirst(const FirstWeak& weak) {
  auto s = weak.lock();
  if (!s) return;
  s->page.clear();
  const int step = s->step;
  // The clamp keeps the index within 0 to 4 for any step. Step 3 reads "step 3 of 5 · DNS and
  // UDP".
  const std::string& name = kFirstSteps[static_cast<size_t>(std::clamp(step, 1, 5) - 1)];
  adw_window_title_set_subtitle(s->page.title, std::format("step {} of {} · {}", step, 5, name).c_str());
  s->page.add(wizardSteps(kFirstSteps, step));
  switch (step) {
    case 1:
      firstMachineStep(s, weak);
      break;
    case 2:
      firstKeyStep(s, weak);
      break;
    case 3: {
      GtkWidget* g = dnsAndUDPGroup(s->address);
      addRow(g, navButtons([weak] { setFirstStep(weak, 2); }, "Next →", [weak] { setFirstStep(weak, 4); }));
      s->page.add(g);
      break;
    }
    case 4:
      firstBuildStep(s, weak);
      break;
    default:
      firstRegisteredStep(s, weak);
      break;
  }
}

// ---- Added hub ------------------------------------------------------------

const std::vector<std::string> kAddSteps = {"Key", "DNS and UDP", "Build"};

// State of the add-a-hub page, with the same lifetime rules as FirstHub. The site id decides
// whether the last step shows the registration form or the build.
struct AddHub {
  AddHub(App& a, Page pg, std::function<void()> r, std::string prim)
      : app(a), page(pg), reload(std::move(r)), primary(std::move(prim)), poll(pg.view, kPagePollSeconds) {}
  App& app;
  Page page;
  std::function<void()> reload;
  std::string primary;
  Poll poll;
  int step = 1;
  // Zero means not registered yet. registerHub sets it once the add call returns a positive id,
  // and the build calls then use it in place of the address.
  int64_t siteId = 0;
  json key = json::object();
  // Tells a failed key read from one still pending: with no error and no command, the key step
  // says it is reading.
  std::optional<std::string> keyError;
  std::string name, address, fingerprint;
  json build = json::object();
  // Gives the page texts a subject when the page was opened without a primary's name.
  std::string p() const { return primary.empty() ? "The primary" : primary; }
};
using AddWeak = std::weak_ptr<AddHub>;

void renderAdd(const AddWeak& weak);

// Runs when the page opens and again from Try again. A failure is kept in keyError and drawn
// inside the key step, and the key is reset with it so that no command from an earlier read stays
// on show.
void loadKey(const AddWeak& weak) {
  auto s = weak.lock();
  if (!s) return;
  s->page.busy(true);
  auto rpc = s->app.rpc;
  async(
      s->page.view, [rpc] { return callOn(rpc, "admin.hubs.onboard_key", json(), 60s); },
      [weak](agent::Result<json> r) {
        auto held = weak.lock();
        if (!held) return;
        held->page.busy(false);
        held->keyError = r ? std::nullopt : std::optional<std::string>(r.error().text());
        held->key = r ? objectOr(*r) : json::object();
        renderAdd(weak);
      });
}

// Polls by site id. Unlike the first-hub tick it changes no step, and it reloads the hub list
// after a failure as well as a success. Any end state other than "ok" is announced as failed.
void addPollTick(const AddWeak& weak) {
  auto s = weak.lock();
  if (!s) return;
  auto rpc = s->app.rpc;
  const int64_t id = s->siteId;
  async(
      s->page.view, [rpc, id] { return callOn(rpc, "admin.hubs.build", json{{"site_id", id}}, 60s); },
      [weak](agent::Result<json> r) {
        auto held = weak.lock();
        if (!held || !r || held->poll.hidden()) return;
        held->build = objectOr(*r);
        const std::string state = text(held->build, "state");
        if (state != "running") {
          held->poll.stop();
          if (state == "ok") {
            held->app.toastf("%s is built", held->name.c_str());
          } else {
            held->app.toastf("the build of %s failed", held->name.c_str());
          }
          if (held->reload) held->reload();
        }
        renderAdd(weak);
      });
}

// Needs a site id, so it runs after registerHub or from the build button shown once the site
// exists. A retry therefore starts the build again without registering the machine a second time.
void startAddBuild(const AddWeak& weak) {
  auto s = weak.lock();
  if (!s) return;
  s->page.busy(true);
  auto rpc = s->app.rpc;
  const int64_t id = s->siteId;
  async(
      s->page.view, [rpc, id] { return callOn(rpc, "admin.hubs.build.set", json{{"site_id", id}}, 120s); },
      [weak](agent::Result<json> r) {
        auto held = weak.lock();
        if (!held) return;
        held->page.busy(false);
        if (!r) {
          held->page.showError(r);
          // A refused start is recorded as a failed build with the error text as its phase. The
          // build step then shows the reason next to a "Build … again" button, although no build
          // ever ran.
          held->build = {{"state", "failed"}, {"phase", r.error().text()}};
          renderAdd(weak);
          return;
        }
        held->page.showError(std::nullopt);
        // Shown until the first poll replaces it, as an empty bar at 0 of 8.
        held->build = {{"state", "running"}, {"step", 0}, {"total", 8}, {"phase", "starting"}};
        held->app.toastf("%s registered; the build is running", held->name.c_str());
        // The site exists by now, so the list behind this page is refreshed at the start of the
        // build and again at its end.
        if (held->reload) held->reload();
        held->poll.start([weak] { addPollTick(weak); });
        renderAdd(weak);
      });
}

// Registers the site with the key the operator confirmed; the agent refuses
// the add when the machine shows another key by then.
void registerHub(const AddWeak& weak, const std::string& name, const std::string& address, const std::string& fp) {
  auto s = weak.lock();
  if (!s) return;
  s->page.busy(true);
  auto rpc = s->app.rpc;
  async(
      s->page.view,
      [rpc, name, address, fp] {
        return callOn(rpc, "admin.hubs.add", json{{"name", name}, {"address", address}, {"fingerprint", fp}}, 120s);
      },
      [weak, fp](agent::Result<json> r) {
        auto held = weak.lock();
        if (!held) return;
        held->page.busy(false);
        if (!r) {
          held->page.showError(r);
          return;
        }
        const int64_t id = agent::num(field(*r, "id"));
        // An id of 0 would read as "not registered" in siteId, so anything below 1 is reported as
        // an error and no build is started.
        if (id <= 0) {
          held->page.showError(std::string("the control plane gave the new hub no site id"));
          return;
        }
        held->siteId = id;
        // Kept for display, so the operator can still see the pinned key while the build runs.
        held->fingerprint = fp;
        startAddBuild(weak);
      });
}

// Checks the entries locally, scans the machine and asks about its key. Nothing is registered
// until the operator confirms.
void askRegister(const AddWeak& weak) {
  auto s = weak.lock();
  if (!s) return;
  if (s->name.empty() || s->address.empty()) {
    s->app.toastf("enter a name and the machine's address");
    return;
  }
  if (!validHubAddress(s->address)) {
    s->app.toastf("%s is not a DNS name or IP address", s->address.c_str());
    return;
  }
  s->page.busy(true);
  auto rpc = s->app.rpc;
  // These copies travel through the scan, the dialog and registerHub, so an edit made to the
  // entries meanwhile does not change which machine gets registered.
  const std::string name = s->name, address = s->address;
  async(
      s->page.view, [rpc, address] { return callOn(rpc, "admin.hubs.scan", json{{"address", address}}, 120s); },
      [weak, name, address](agent::Result<json> r) {
        auto held = weak.lock();
        if (!held) return;
        held->page.busy(false);
        if (!r) {
          held->page.showError(r);
          return;
        }
        askHostKey(held->app, address, text(*r, "fingerprint"), "Trust " + address + "?",
                   "Confirming pins this key for " + name + " and starts its build.", "Register and build",
                   [weak, name, address](const std::string& fp) { registerHub(weak, name, address, fp); });
      });
}

void setAddStep(const AddWeak& weak, int step) {
  if (auto s = weak.lock()) {
    s->step = step;
    renderAdd(weak);
  }
}

// Step 1, with the error tested first, then the command, and "reading" as what is left. Next works
// in all three cases, so a failed key read does not block the rest of the wizard.
void addKeyStep(const std::shared_ptr<AddHub>& s, const AddWeak& weak) {
  GtkWidget* g = group("Key");
  const std::string P = s->p();
  const std::string cmd = text(s->key, "prep_command");
  if (s->keyError) {
    addRow(g, label("No onboarding key could be read from " + P + ": " + *s->keyError +
                       ". It needs /root/zorva-hub-onboard.sh, which the installer places.",
                   {"state-bad"}));
    addRow(g, secondaryButton("Try again", [weak] { loadKey(weak); }));
  } else if (!cmd.empty()) {
    addRow(g, headingLabel("On the new machine, as odrell (Debian or Ubuntu):"));
    addRow(g, codeBlock(cmd, 0));
    // The command is still shown when the control plane's key line is empty; the warning under it
    // tells what the finished hub will lack.
    if (text(s->key, "api_key_line").empty()) {
      addRow(g, label("This control plane's public key could not be read, so the block is missing it: the hub can be "
                     "pinned but not managed.",
                     {"state-bad"}));
    }
    addRow(g, noteLabel(P + " builds the hub, not this app and not your laptop. The block gives odrell passwordless "
                           "sudo (its login password stays), authorises the primary's onboarding key (does the "
                           "install) and the control plane's management key (locked by command= to one script), and "
                           "makes ssh keys-only (root and password login off), which a hub requires. The new hub joins "
                           "as a passive standby that replicates everything and serves nothing until a failover "
                           "promotes it. After a failover this step shows the new primary's key."));
  } else {
    addRow(g, noteLabel("Reading the onboarding key from " + P + "…"));
  }
  App* app = &s->app;
  addRow(g, navButtons([app] { popWizard(*app); }, "Next →", [weak] { setAddStep(weak, 2); }));
  s->page.add(g);
}

// Way out after a finished build: stops the poll, reloads the list and leaves, in that order,
// while the locked pointer holds the state.
void hubsButton(GtkWidget* g, const AddWeak& weak) {
  addRow(g, navButtons({}, "Hubs", [weak] {
          auto held = weak.lock();
          if (!held) return;
          held->poll.stop();
          if (held->reload) held->reload();
          popWizard(held->app);
        }));
}

// Step 3. Until a site id exists it is the registration form and returns early; afterwards it
// follows the build state, and the name and address can no longer be edited here.
void addBuildStep(const std::shared_ptr<AddHub>& s, const AddWeak& weak) {
  GtkWidget* g = group("Build");
  const std::string P = s->p();
  if (s->siteId == 0) {
    adw_preferences_group_set_title(ADW_PREFERENCES_GROUP(g), "Name the machine");
    GtkWidget* name = entryRow("Name, e.g. hub-b", s->name);
    onText(name, [weak](const std::string& t) {
      if (auto held = weak.lock()) held->name = t;
    });
    GtkWidget* address = entryRow(std::string("Address, e.g. ") + kExampleDNS, s->address);
    onText(address, [weak](const std::string& t) {
      if (auto held = weak.lock()) held->address = t;
    });
    addRow(g, name);
    addRow(g, address);
    addRow(g, noteLabel("Register reads and pins the machine's SSH host key (compare it with ssh-keygen -lf "
                       "/etc/ssh/ssh_host_ed25519_key.pub on the machine), registers the site and starts the build. "
                       "The build preflights first and changes nothing until every check passes; progress shows here "
                       "and on the hub's row, and the site stays out of the appliance endpoint list until it "
                       "succeeds."));
    addRow(g, navButtons([weak] { setAddStep(weak, 2); }, "Register and build", [weak] { askRegister(weak); }));
    s->page.add(g);
    return;
  }
  const json& b = s->build;
  const std::string state = text(b, "state");
  if (state == "running") {
    addRow(g, headingLabel(std::format("Building {} ({})…", s->name, s->address)));
    if (!s->fingerprint.empty()) addRow(g, label("host key " + s->fingerprint, {"mono"}));
    addBuildProgress(g, b);
    if (std::string log = text(b, "log"); !log.empty()) addRow(g, codeBlock(log, 180));
    addRow(g, noteLabel(P + " is doing the work; leaving this page does not stop it. The Hubs list shows progress on "
                           "the hub's row."));
  } else if (state == "ok") {
    addRow(g, noteLabel(s->name + " is built. It replicates as a standby of " + P +
                       " and is now in the appliance endpoint list."));
    hubsButton(g, weak);
  } else {
    const bool failed = state == "failed";
    // A state that is neither running, "ok" nor "failed", such as an empty one before the first
    // start is answered, is shown as registered and waiting.
    addRow(g, failed ? label("The build failed.", {"state-bad"}) : noteLabel("Registered, waiting to be built."));
    if (std::string phase = text(b, "phase"); !phase.empty()) addRow(g, noteLabel(phase));
    if (std::string log = text(b, "log"); !log.empty()) addRow(g, codeBlock(log, 180));
    // Calls startAddBuild directly, with no new scan, because the site was already registered with
    // the confirmed key.
    addRow(g, navButtons({}, "Build " + s->name + (failed ? " again" : ""), [weak] { startAddBuild(weak); }));
  }
  s->page.add(g);
}

// Same scheme as renderFirst: clear, then rebuild from the state. Any step other than 1 or 2 draws
// the build step.
void renderAdd(const AddWeak& weak) {
  auto s = weak.lock();
  if (!s) return;
  s->page.clear();
  s->page.add(wizardSteps(kAddSteps, s->step));
  switch (s->step) {
    case 1:
      addKeyStep(s, weak);
      break;
    case 2: {
      GtkWidget* g = dnsAndUDPGroup(s->address);
      addRow(g, navButtons([weak] { setAddStep(weak, 1); }, "Next →", [weak] { setAddStep(weak, 3); }));
      s->page.add(g);
      break;
    }
    default:
      addBuildStep(s, weak);
      break;
  }
}

}  // namespace

// The view is read out before the state is moved into own(). Step 1 is drawn before the load, so
// the form can be used while the call is pending; with no address yet, that first load just brings
// the list of earlier builds.
GtkWidget* firstHubPage(App& app, std::function<void()> reload) {
  auto s = std::make_shared<FirstHub>(app, newPage("Set up the first hub"), std::move(reload));
  GtkWidget* view = s->page.view;
  FirstWeak weak = own(view, std::move(s));
  renderFirst(weak);
  loadFirst(weak, false);
  return view;
}

// Follows the same order as firstHubPage. The first draw shows the key step as reading, and
// loadKey redraws it with the command or the error.
GtkWidget* addHubPage(App& app, const std::string& primary, std::function<void()> reload) {
  auto s = std::make_shared<AddHub>(app, newPage("Add a hub", primary.empty() ? "" : "a standby of " + primary),
                                    std::move(reload), primary);
  GtkWidget* view = s->page.view;
  AddWeak weak = own(view, std::move(s));
  renderAdd(weak);
  loadKey(weak);
  return view;
}

}  // namespace gui
