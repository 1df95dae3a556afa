#include "gui/pages/account/account.h"

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "agent/agent.h"
#include "agent/rpc.h"
#include "edition/edition.h"
#include "gui/app/actions.h"
#include "gui/app/app.h"
#include "gui/core/accounttexts.h"
#include "gui/core/state.h"
#include "gui/core/theme.h"
#include "gui/core/usage.h"
#include "gui/pages/account/closeaccount.h"
#include "gui/pages/account/enginedir.h"
#include "gui/pages/account/enginerows.h"
#include "gui/toolkit/dialogs.h"
#include "lumvane/build_config.h"

namespace gui {

// ---- The Account & engine page ---------------------------------------------

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The page's state, owned by its widget; handlers hold it weakly. The
// account and vm records are the last load's own: App's are the state
// load's to keep.
struct AccountPage {
  App& app;
  Page page;
  json account = json::object();
  json vm = json::object();
};
using AccountWeak = std::weak_ptr<AccountPage>;

// One load's answers, past its account call; a failed optional call leaves
// its part out.
struct AccountLoad {
  json account, tokens, vm, version, apps, hw;
};

void loadAccount(const AccountWeak& weak);

std::function<void()> reloader(const AccountWeak& weak) {
  return [weak] { loadAccount(weak); };
}

std::string hostName() {
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

GtkWidget* planCard(App& app, const json& account) {
  Card card = newPaddedCard();
  card.append(h2("Plan"));
  const int64_t capacity = capacityBytes(account);
  const int64_t used = usedBytes(account, app.st.vols);
  card.append(label(planLine(planName(account, app.st.auth), capacity), {"mono", "h2"}));
  card.append(bar(usageFraction(used, capacity)));
  card.append(muted(usedLine(used, agent::str(field(app.st.auth, "email")))));
  if (const std::string over = overageMessage(account); !over.empty()) card.append(label(over, {"state-warn"}));
  if (const std::string note = accountStateNote(account); !note.empty()) card.append(label(note, {"note"}));
  GtkWidget* other = tall(secondaryButton("Sign in with another code\u2026", [&app] { app.setContent(app.firstRun()); }));
  gtk_widget_set_tooltip_text(other,
                              "Replace this computer's sign-in with another enrolment code: another account, or a "
                              "control plane that moved");
  GtkWidget* signOut = tall(secondaryButton("Sign out this computer", [&app] {
    confirm(app.win, "Sign out this computer?",
            edition::CommandText("Both of this computer's tokens (the app's and the zorva command's) are revoked. "
                                 "Your volumes and their history stay in the vault; another sign-in brings them back."),
            "Sign out", true, [&app] {
              // What follows comes with the agent's auth.changed event.
              callAndToast(app, "auth.signout", json(), 120s, "", [&app](const json& reply) {
                const std::string note = agent::str(field(reply, "note"));
                app.toastf("%s", note.empty() ? "signed out" : note.c_str());
              });
            });
  }));
  card.append(hrow({other, signOut}));
  return card;
}

// A line of parts that folds onto more lines where the card is narrower
// than they are side by side; homogeneous, every part is as wide as the
// widest.
GtkWidget* foldingLine(int spacing, bool homogeneous, const std::vector<GtkWidget*>& parts) {
  GtkWidget* f = gtk_flow_box_new();
  GtkFlowBox* box = GTK_FLOW_BOX(f);
  gtk_flow_box_set_selection_mode(box, GTK_SELECTION_NONE);
  gtk_flow_box_set_homogeneous(box, homogeneous);
  gtk_flow_box_set_column_spacing(box, spacing);
  gtk_flow_box_set_row_spacing(box, spacing);
  gtk_flow_box_set_max_children_per_line(box, static_cast<guint>(parts.size()));
  for (GtkWidget* p : parts) {
    gtk_flow_box_append(box, p);
    // The parts take focus where they act, the places that hold them never.
    gtk_widget_set_focusable(gtk_widget_get_parent(p), FALSE);
  }
  return f;
}

// The most of a tile's value that it asks room for; a longer one is cut,
// whole in the tooltip.
constexpr int kTileChars = 24;

// An inner panel, not a nested .card: that would take the light card's
// text colour onto the dark card.
GtkWidget* tile(const std::string& title, const std::string& value) {
  GtkWidget* t = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
  gtk_widget_add_css_class(t, "inner");
  append(t, muted(title));
  GtkWidget* v = oneLine(mono(value));
  // Asks for its whole text up to the bound, so that the tiles fold onto
  // another line before a value is cut.
  const int chars = static_cast<int>(g_utf8_strlen(gtk_label_get_text(GTK_LABEL(v)), -1));
  gtk_label_set_width_chars(GTK_LABEL(v), std::min(chars, kTileChars));
  append(t, v);
  return t;
}

void runningEngine(App& app, Card& card, const json& vm, const json& hwRec, const json& apps) {
  card.append(foldingLine(10, true,
                          {tile("Memory", agent::str(field(vm, "memory"))), tile("CPU", agent::str(field(vm, "cpus"))),
                           tile("Cache disk", agent::str(field(vm, "disk"))),
                           tile("Docker", agent::str(field(vm, "docker"))),
                           tile("Engine", "limactl " + agent::str(field(vm, "limactl")))}));
  if (const std::string warn = agent::str(field(vm, "warning")); !warn.empty()) card.append(label(warn, {"state-warn"}));
  if (hwRec.is_object() && !hwRec.empty()) card.append(muted(roomText(hwRec)));
  if (apps.is_array()) {
    for (const json& item : apps) {
      const std::string container = agent::str(field(item, "container"));
      GtkWidget* line = kv(container, agent::str(field(item, "status")), true);
      oneLine(gtk_widget_get_last_child(line));  // a status never breaks beside its button
      GtkWidget* log = small(secondaryButton("Log", [&app, container] { showLogs(app, container); }));
      // Every line has a "Log": a screen reader says whose.
      named(log, "Log of " + container);
      append(line, log);
      card.append(line);
    }
  }
  if (const std::string held = agent::str(field(vm, "held")); !held.empty()) {
    card.append(label(held));
  } else {
    card.append(hrow({tall(secondaryButton("Stop safely", [&app] { app.stopSafely(); })),
                      app.note("Stop safely finishes uploading before the engine shuts down.")}));
  }
}

GtkWidget* engineCard(App& app, const AccountWeak& weak, const json& vm, const AccountLoad& l) {
  Card card = newPaddedCard({"dark"});
  const std::string status = agent::str(field(vm, "status"));
  GtkWidget* dot = markup(colours::span(status == "Running" ? colours::kEngineRunning : colours::kWarning, "\u25cf"));
  gtk_widget_set_hexpand(dot, FALSE);
  card.append(hrow({dot, h2("Lumvane engine on this computer")}));
  if (status == "Running") {
    runningEngine(app, card, vm, l.hw, l.apps);
  } else if (!status.empty()) {
    card.append(muted("Engine " + status));
    card.append(hrow({tall(accentButton("Start the engine", [&app, weak] {
      callAndToast(app, "vm.start", json(), 600s, "engine started", [&app, weak] {
        app.refreshAll();
        loadAccount(weak);
      });
    }))}));
  } else {
    card.append(muted(std::string("Not set up. Setting it up downloads about 600 MB from download.") +
                      lumvane::build::hostedDomain + "."));
    card.append(hrow({tall(accentButton("Set up the engine", [&app] { app.engineSetup(); }))}));
  }
  if (hasEngineFolder(l.hw)) card.append(engineFolderRow(app, l.hw));
  card.append(label(edition::ProductName() + " " + Version() + " · agent " + agent::str(field(l.version, "version")),
                    {"mono", "muted"}));
  card.append(updateRow(app));
  card.append(appliancesRow(app));
  card.append(diagnosticsRow(app));
  return card;
}

GtkWidget* tokenRow(App& app, const AccountWeak& weak, const json& token, const std::string& host) {
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  gtk_widget_add_css_class(row, "kv");
  const TokenOwner owner = tokenOwner(token, app.st.auth, host);
  GtkWidget* name = oneLine(label(tokenName(token, owner)));
  gtk_label_set_ellipsize(GTK_LABEL(name), PANGO_ELLIPSIZE_END);
  gtk_widget_set_size_request(name, 240, -1);
  GtkWidget* created = oneLine(muted(tokenCreated(token)));
  gtk_widget_set_size_request(created, 140, -1);
  GtkWidget* expires = oneLine(muted(tokenExpires(token)));
  // As wide in every row as "Expires Mar 18, 2027", so that every row
  // folds at the same width.
  gtk_label_set_width_chars(GTK_LABEL(expires), 20);
  // The dates fold under the name where the card is narrow. Each part gets
  // only the width it asks for, so they line up from row to row.
  GtkWidget* texts = foldingLine(12, false, {name, created, expires});
  gtk_widget_set_hexpand(texts, TRUE);
  gtk_widget_set_halign(texts, GTK_ALIGN_START);
  gtk_widget_set_valign(texts, GTK_ALIGN_CENTER);
  append(row, texts);
  if (owner == TokenOwner::Other) {
    const std::string tokenLabel = agent::str(field(token, "label"));
    const int64_t id = agent::num(field(token, "id"));
    GtkWidget* revoke = small(dangerButton("Revoke", [&app, weak, tokenLabel, id] {
      confirm(app.win, "Revoke " + tokenLabel + "?", "Whatever uses this token stops working now.", "Revoke", true,
              [&app, weak, id] {
                callAndToast(app, "auth.tokens.revoke", json{{"token_id", id}}, 30s, "revoked", reloader(weak));
              });
    }));
    named(revoke, "Revoke " + tokenLabel);
    append(row, revoke);
  }
  return row;
}

GtkWidget* tokensCard(App& app, const AccountWeak& weak, const AccountLoad& l) {
  Card card = newPaddedCard();
  gtk_box_set_spacing(GTK_BOX(card.box), 0);
  GtkWidget* create = secondaryButton("Create token", [&app, weak] { newTokenDialog(app, reloader(weak)); });
  GtkWidget* enrol = secondaryButton("Enrol another computer", [&app] {
    callAndToast(app, "auth.enroll_code", json{{"label", "desktop"}}, 30s, "", [&app](const json& reply) {
      app.showKey(enrolmentName(reply), agent::str(field(reply, "code")));
    });
  });
  // The buttons fold under the heading where the card is narrow; the
  // heading asks for its whole width, so it is never cut.
  GtkWidget* heading = h2("API tokens & command line");
  gtk_label_set_wrap(GTK_LABEL(heading), FALSE);
  gtk_widget_set_hexpand(heading, TRUE);
  GtkWidget* buttons = hrow({create, enrol});
  gtk_widget_set_halign(buttons, GTK_ALIGN_END);
  GtkWidget* header = foldingLine(10, false, {heading, buttons});
  gtk_widget_set_margin_bottom(header, 8);
  card.append(header);
  const std::string host = shortHost(hostName());
  for (const json& token : tokenList(l.tokens)) {
    if (tokenListed(token)) card.append(tokenRow(app, weak, token, host));
  }
  GtkWidget* code = mono(edition::CommandText("zorva volume list   # the zorva command is installed with this app"),
                         {"codebox"});
  gtk_label_set_selectable(GTK_LABEL(code), TRUE);
  gtk_widget_set_margin_top(code, 12);
  card.append(code);
  return card;
}

GtkWidget* dangerCard(App& app, const AccountWeak& weak, const json& account) {
  Card card = newPaddedCard({"danger-card"});
  card.append(label("Close or recover account", {"h2", "danger"}));
  card.append(muted("Closing stops new backups. Locked history stays until its retention ends, so a closed account "
                    "can still be recovered for a while. Removing the app from this computer (sudo apt remove "
                    "lumvane) unmounts the volumes first; the vault keeps everything."));
  std::vector<GtkWidget*> buttons{secondaryButton("Get a copy of my data", [&app] { app.selectSection("export"); })};
  if (flag(account, "reclaimable")) {
    GtkWidget* recover = secondaryButton("Recover a closed account\u2026", [&app, weak] {
      recoverAccountPrompt(app, reloader(weak));
    });
    gtk_widget_set_tooltip_text(recover,
                                "The recovery key shown when an account was closed with its data kept: its volumes "
                                "join this account, ready to restore");
    buttons.push_back(recover);
  }
  buttons.push_back(spacer());
  const std::string email = agent::str(field(account, "email"));
  const bool preservable = flag(account, "preservable");
  buttons.push_back(dangerButton("Close account\u2026", [&app, weak, email, preservable] {
    closeAccountDialog(app, email, preservable, reloader(weak));
  }));
  card.append(hrow(buttons));
  return card;
}

void renderAccount(AccountPage& s, const AccountWeak& weak, const AccountLoad& l) {
  App& app = s.app;
  s.account = agent::asMap(l.account);
  s.vm = agent::asMap(l.vm);
  s.page.add(h1("Account & engine"));
  s.page.add(planCard(app, s.account));
  s.page.add(engineCard(app, weak, s.vm, l));
  s.page.add(tokensCard(app, weak, l));
  s.page.add(dangerCard(app, weak, s.account));
}

// The six load calls, one after the other; only a failed account call
// stops the load.
agent::Result<AccountLoad> readAccount(const std::shared_ptr<agent::RPC>& rpc) {
  auto call = [&](const char* method, std::chrono::seconds timeout) -> json {
    auto r = callOn(rpc, method, json(), timeout);
    return r ? std::move(*r) : json();
  };
  auto account = callOn(rpc, "account", json(), 30s);
  if (!account) return account.error();
  AccountLoad l;
  l.account = std::move(*account);
  l.tokens = call("auth.tokens.list", 30s);
  l.vm = call("vm.status", 30s);
  l.version = call("agent.version", 5s);
  l.apps = call("appliance.list", 30s);
  l.hw = call("hw.status", 30s);
  return l;
}

void loadAccount(const AccountWeak& weak) {
  auto s = weak.lock();
  if (!s) return;  // the page is gone
  load(s, [rpc = s->app.rpc] { return readAccount(rpc); },
       [weak](AccountPage& p, agent::Result<AccountLoad> r) {
         if (p.page.settle(r)) renderAccount(p, weak, *r);
       });
}

}  // namespace

GtkWidget* accountPage(App& app) {
  auto s = std::make_shared<AccountPage>(AccountPage{app, newPage("Account & engine")});
  GtkWidget* view = s->page.view;
  loadAccount(own(view, std::move(s)));
  return view;
}

void showLogs(App& app, const std::string& container) {
  callAndToast(app, "appliance.logs", json{{"container", container}, {"lines", 80}}, 60s, "",
               [&app, container](const json& reply) {
                 AdwAlertDialog* d = ADW_ALERT_DIALOG(adw_alert_dialog_new(displayText(container).c_str(), nullptr));
                 GtkWidget* log = textView(logText(reply), {.height = 400});
                 gtk_scrolled_window_set_min_content_width(GTK_SCROLLED_WINDOW(log), 700);
                 adw_alert_dialog_set_extra_child(d, log);
                 adw_alert_dialog_add_response(d, "close", "Close");
                 presentAlert(d, app.win);
               });
}

void newTokenDialog(App& app, std::function<void()> reload) {
  // The label goes as typed, blanks and all: the agent decides what it takes.
  promptText(app.win, "New token", "A label, so you recognise it later.", "backup script on nas", "", "Create",
             [&app, reload = std::move(reload)](const std::string& tokenLabel) {
               callAndToast(app, "auth.tokens.create", json{{"label", tokenLabel}, {"expires_in_days", 90}}, 30s, "",
                            [&app, tokenLabel, reload](const json& reply) {
                              app.showKey("token " + tokenLabel, agent::str(field(reply, "token")));
                              if (reload) reload();
                            });
             },
             Echo::Shown, Take::AsTyped);
}

}  // namespace gui
