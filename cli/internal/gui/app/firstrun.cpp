/*
 * Builds the sign-in page and carries a sign-in through. firstRun puts the widgets together around
 * one shared SignIn that the page's widget owns, while the button handlers and answers hold it
 * weakly. submit sends auth.enroll; a refusal goes to the banner or opens the certificate card,
 * whose button sends the call again with the fingerprint. A success reloads the state, builds the
 * shell and then calls engineSetup, which offers to prepare the engine when there is none. The
 * check list is filled on its own by preflight.run.
 */
#include "agent/agent.h"
#include "agent/rpc.h"
#include "edition/edition.h"
#include "gui/app/actions.h"
#include "gui/app/app.h"
#include "gui/app/reports.h"
#include "gui/toolkit/dialogs.h"
#include "lumvane/build_config.h"

namespace gui {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

GtkWidget* centred(GtkWidget* w) {
  gtk_widget_set_halign(w, GTK_ALIGN_CENTER);
  return w;
}

GtkWidget* centredLabel(GtkWidget* l) {
  gtk_label_set_justify(GTK_LABEL(l), GTK_JUSTIFY_CENTER);
  gtk_label_set_xalign(GTK_LABEL(l), 0.5f);
  return centred(l);
}

// One line of the computer's check list.
GtkWidget* checkRow(GtkWindow* win, const json& c) {
  const std::string name = agent::str(field(c, "name"));
  const std::string info = agent::str(field(c, "info"));
  const std::string fix = agent::str(field(c, "fix"));
  const bool ok = flag(c, "ok");
  // The fix is shown only on a failed check that has one: "not in kvm" then gets the command on a
  // second line, while a passed check shows its info alone.
  GtkWidget* r = row(name, (!ok && !fix.empty()) ? info + "\n" + fix : info);
  GtkWidget* icon = gtk_image_new_from_icon_name(ok ? "io.lumvane.object-select-symbolic"
                                                    : "io.lumvane.dialog-warning-symbolic");
  gtk_widget_add_css_class(icon, ok ? "state-ok" : "state-warn");
  adw_action_row_add_prefix(ADW_ACTION_ROW(r), icon);
  if (!ok && !fix.empty()) {
    GtkWidget* copy = gtk_button_new_from_icon_name("io.lumvane.edit-copy-symbolic");
    gtk_widget_set_valign(copy, GTK_ALIGN_CENTER);
    gtk_widget_set_tooltip_text(copy, "Copy the command");
    // The command is copied into the handler, which runs long after the JSON it came from is gone.
    connect(copy, "clicked", [win, fix](GtkButton* b) {
      GtkWidget* w = win ? GTK_WIDGET(win) : GTK_WIDGET(b);
      gdk_clipboard_set_text(gtk_widget_get_clipboard(w), fix.c_str());
    });
    adw_action_row_add_suffix(ADW_ACTION_ROW(r), copy);
  }
  return r;
}

// The sign-in page's state, owned by its widget; its handlers and answers
// reach it weakly.
struct SignIn {
  App& app;
  // Borrowed pointers into the page's widget tree, null until the add functions have run. The
  // page's widget owns both the tree and this struct, so a handler that can lock its weak pointer
  // may use them.
  GtkWidget* box = nullptr;
  AdwBanner* banner = nullptr;
  GtkWidget *code = nullptr, *address = nullptr, *other = nullptr;
  GtkWidget *go = nullptr, *trust = nullptr, *spin = nullptr, *checks = nullptr;
  // The certificate-authority card, shown when the control plane signs with its own.
  GtkWidget *ca = nullptr, *caTitle = nullptr, *caSubject = nullptr, *caPrint = nullptr;
  std::string fingerprint;  // of the last challenge, for the Trust path
};
using SignInWeak = std::weak_ptr<SignIn>;

void showBanner(const SignIn& s, const std::string& text) {
  setBannerTitle(s.banner, text);
  adw_banner_set_revealed(s.banner, TRUE);
}

void addHeading(SignIn& s, bool signedIn) {
  const State& st = s.app.st;
  GtkWidget* icon = gtk_image_new_from_icon_name("io.lumvane.Lumvane");
  gtk_image_set_pixel_size(GTK_IMAGE(icon), 96);
  gtk_widget_set_margin_bottom(icon, 6);
  gtk_box_append(GTK_BOX(s.box), icon);
  gtk_box_append(GTK_BOX(s.box), centredLabel(h1(signedIn ? "Sign in with another code"
                                                          : "Welcome to " + edition::ProductName())));
  if (signedIn) {
    char* text = g_strdup_printf(
        "This computer is signed in as %s at %s. Signing in with another code replaces that sign-in on this "
        "computer; the volumes of the other account stay where they are.",
        agent::str(field(st.auth, "email")).c_str(), agent::str(field(st.auth, "api")).c_str());
    gtk_box_append(GTK_BOX(s.box), centredLabel(muted(text)));
    g_free(text);
  }
  gtk_box_append(GTK_BOX(s.box), centredLabel(muted("Sign this computer in with the enrolment code from your "
                                                    "Download page. The code works once and expires after a day.")));
  s.banner = ADW_BANNER(adw_banner_new(""));
  gtk_box_append(GTK_BOX(s.box), GTK_WIDGET(s.banner));
}

// The card is built hidden with empty labels; refused fills and shows it. As the Trust button sits
// inside, it cannot be clicked before a challenge has come.
void addCACard(SignIn& s) {
  s.ca = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  gtk_widget_add_css_class(s.ca, "card");
  s.caTitle = label("", {"b"});
  s.caSubject = muted("");
  s.caPrint = mono("");
  gtk_label_set_selectable(GTK_LABEL(s.caPrint), TRUE);
  gtk_box_append(GTK_BOX(s.ca), s.caTitle);
  gtk_box_append(GTK_BOX(s.ca), s.caSubject);
  gtk_box_append(GTK_BOX(s.ca), s.caPrint);
  gtk_box_append(GTK_BOX(s.ca), muted("Compare the fingerprint with the one on the control plane's Download page. "
                                      "Trusting it changes nothing else on this computer."));
  s.trust = button("Trust this authority and sign in", {"btn", "btn-accent"});
  gtk_widget_set_halign(s.trust, GTK_ALIGN_END);
  gtk_box_append(GTK_BOX(s.ca), s.trust);
  gtk_widget_set_visible(s.ca, FALSE);
  gtk_box_append(GTK_BOX(s.box), s.ca);
}

void addSignInGroup(SignIn& s) {
  GtkWidget* signin = group("Sign in", "");
  s.code = entryRow("Enrolment code or link", "");
  s.address = entryRow("Control plane address (IP or name)", "");
  gtk_widget_set_visible(s.address, FALSE);
  s.other = switchRow("Another control plane",
                      std::string("Use a control plane other than ") + lumvane::build::hostedDomain +
                          ", such as a self-hosted Zorva",
                      false);
  // Captures the address row alone, not the SignIn; both rows sit in the same group and go
  // together. Hiding the row keeps what was typed in it, which is why submit looks at the switch
  // too.
  connect(s.other, "notify::active", [address = s.address](GObject* sw, GParamSpec*) {
    gtk_widget_set_visible(address, adw_switch_row_get_active(ADW_SWITCH_ROW(sw)));
  });
  adw_preferences_group_add(ADW_PREFERENCES_GROUP(signin), s.code);
  adw_preferences_group_add(ADW_PREFERENCES_GROUP(signin), s.address);
  adw_preferences_group_add(ADW_PREFERENCES_GROUP(signin), s.other);
  gtk_box_append(GTK_BOX(s.box), signin);
}

void addButtons(SignIn& s, bool signedIn) {
  App& app = s.app;
  s.go = button("Sign in", {"btn", "btn-accent", "tall"});
  if (signedIn) {
    GtkWidget* cancel = secondaryButton("Cancel", [&app] { app.buildShell(); });
    gtk_box_append(GTK_BOX(s.box), centred(hrow({cancel, s.go})));
  } else {
    gtk_box_append(GTK_BOX(s.box), centred(s.go));
  }
  GtkWidget* report = secondaryButton("Save a report to a file", [&app] { saveReport(app, "desktop-linux"); });
  gtk_widget_set_tooltip_text(report,
                              "Writes what the app knows about this computer to a file in your home directory, "
                              "for support; no data or keys");
  gtk_box_append(GTK_BOX(s.box), centred(report));
  s.spin = gtk_spinner_new();
  gtk_box_append(GTK_BOX(s.box), centred(s.spin));
  s.checks = group("This computer",
                   "What the engine needs. Each line that is not right shows the one command that fixes it.");
  gtk_box_append(GTK_BOX(s.box), s.checks);
}

void signedInNow(App& app, const json& answer) {
  const json reply = agent::asMap(answer);
  app.toastf("Signed in as %s. The zorva command works too (profile %s).", agent::str(field(reply, "email")).c_str(),
             agent::str(field(reply, "cli_profile")).c_str());
  app.refreshAll();
  // engineSetup has to wait for the fresh state: it reads st.vm, and with the state from before
  // the sign-in it could offer a set-up for an engine that exists.
  app.loadState([&app] {
    app.buildShell();
    app.engineSetup();
  });
}

// A refusal shows on the page; the CA challenge opens its card.
void refused(SignIn& s, const agent::Error& err) {
  // Code -32004 is the refusal whose data describes the authority; any other error goes to the
  // banner as text. The fingerprint field is kept for sending, while the display field is only
  // shown.
  if (const agent::RPCError* e = agent::asRPCError(err); e && e->Code == -32004) {
    const json d = agent::asMap(e->Data);
    s.fingerprint = agent::str(field(d, "fingerprint"));
    setText(s.caTitle, agent::str(field(d, "api")) + " signs with its own certificate authority.");
    setText(s.caSubject, agent::str(field(d, "subject")));
    setText(s.caPrint, agent::str(field(d, "display")));
    gtk_widget_set_visible(s.ca, TRUE);
    return;
  }
  showBanner(s, err.text());
}

void submit(const SignInWeak& weak, bool withFingerprint) {
  auto s = weak.lock();
  if (!s) return;
  const std::string c = trimSpace(gtk_editable_get_text(GTK_EDITABLE(s->code)));
  if (c.empty()) {
    showBanner(*s, "Paste the code or the link first.");
    return;
  }
  json params{{"code", c}};
  const std::string api = trimSpace(gtk_editable_get_text(GTK_EDITABLE(s->address)));
  // The address counts only with the switch on. With cp.example.org typed and the switch off, the
  // agent gets the code alone.
  if (adw_switch_row_get_active(ADW_SWITCH_ROW(s->other)) && !api.empty()) params["api"] = api;
  if (withFingerprint) params["ca_fingerprint"] = s->fingerprint;
  // The code works once, so neither button may send it again while an answer is awaited.
  gtk_widget_set_sensitive(s->go, FALSE);
  gtk_widget_set_sensitive(s->trust, FALSE);
  gtk_spinner_start(GTK_SPINNER(s->spin));
  adw_banner_set_revealed(s->banner, FALSE);
  auto conn = s->app.rpc;
  if (!conn) return;
  // A sign-in is App's business: its answer counts even when the page was
  // replaced meanwhile (the shell may be built on the auth.changed event
  // first); only what the page shows needs the page.
  App& app = s->app;
  // The App owns the request, unlike the check list's, which is tied to a widget of the page. The
  // copied conn keeps the connection object alive until the call returns, even if the App has
  // moved to another.
  async(app.owner(), [conn, params] { return conn->Call("auth.enroll", params, 60s); },
        [&app, weak](agent::Result<json> r) {
          if (auto held = weak.lock()) {
            gtk_spinner_stop(GTK_SPINNER(held->spin));
            gtk_widget_set_sensitive(held->go, TRUE);
            gtk_widget_set_sensitive(held->trust, TRUE);
            if (r) gtk_widget_set_visible(held->ca, FALSE);
            if (!r) refused(*held, r.error());
          }
          // Comes after the page part, whose strong pointer is released by then, because building
          // the shell replaces the page.
          if (r) signedInNow(app, *r);
        });
}

void loadChecks(const std::shared_ptr<SignIn>& s) {
  auto conn = s->app.rpc;
  if (!conn) return;
  async(s->checks, [conn] { return conn->Call("preflight.run", json(), 60s); },
        [weak = SignInWeak(s)](agent::Result<json> r) {
          auto held = weak.lock();
          if (!held || !r) return;
          for (const auto& item : agent::asList(*r))
            adw_preferences_group_add(ADW_PREFERENCES_GROUP(held->checks), checkRow(held->app.win, agent::asMap(item)));
        });
}

GtkWidget* signInView(GtkWidget* box, GtkWidget* brand) {
  GtkWidget* clamp = adw_clamp_new();
  adw_clamp_set_maximum_size(ADW_CLAMP(clamp), 560);
  gtk_widget_set_margin_top(clamp, 32);
  gtk_widget_set_margin_start(clamp, 16);
  gtk_widget_set_margin_end(clamp, 16);
  adw_clamp_set_child(ADW_CLAMP(clamp), box);
  GtkWidget* scroll = gtk_scrolled_window_new();
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroll), clamp);
  GtkWidget* header = adw_header_bar_new();
  adw_header_bar_set_title_widget(ADW_HEADER_BAR(header), brand);
  GtkWidget* view = adw_toolbar_view_new();
  adw_toolbar_view_add_top_bar(ADW_TOOLBAR_VIEW(view), header);
  adw_toolbar_view_set_content(ADW_TOOLBAR_VIEW(view), scroll);
  return view;
}

}  // namespace

GtkWidget* App::firstRun() {
  // The sign-in page takes the place of the shell, so the pointer to its split view is forgotten.
  split = nullptr;
  const bool signedIn = flag(st.auth, "signed_in");
  auto s = std::make_shared<SignIn>(SignIn{.app = *this, .fingerprint = {}});
  s->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 18);
  // The add functions append to the same box, so the order of these calls is the order on the
  // page. The heading also makes the banner that submit needs.
  addHeading(*s, signedIn);
  addCACard(*s);
  addSignInGroup(*s);
  addButtons(*s, signedIn);
  GtkWidget* view = signInView(s->box, brand());
  // From here the view keeps s alive; the local pointer goes at the end of this function.
  const SignInWeak weak = own(view, s);
  connect(s->go, "clicked", [weak](GtkButton*) { submit(weak, false); });
  connect(s->trust, "clicked", [weak](GtkButton*) { submit(weak, true); });
  loadChecks(s);
  if (!pendingEnrol.empty()) {
    setEntryText(s->code, pendingEnrol);
    // Cleared so that a page built later does not submit the same link again.
    pendingEnrol.clear();
    // Put off until the main loop runs, as the caller can place the page in the window only after
    // this returns. The press takes the same path as a click on Sign in.
    idle([weak] {
      if (auto held = weak.lock()) gtk_widget_activate(held->go);
    });
  }
  return view;
}

void App::engineSetup() {
  // Relies on st.vm being loaded. A state without the field counts as no engine.
  if (flag(st.vm, "exists")) return;
  confirm(win, "Set up the engine?",
          std::string("Lumvane runs your volumes in a small virtual machine on this computer. Setting it up "
                      "downloads about 600 MB from download.") +
              lumvane::build::hostedDomain + " and takes a few minutes.",
          "Set up", false, [this] {
            toastf("Setting up the engine\u2026");
            if (!rpc) return;
            // Waits up to an hour, against 60 seconds for the sign-in calls, since the download is
            // part of it. The last callback reports the engine ready and reloads the state.
            callAndToast(*this, "vm.prepare", json(), 3600s, "", [this] {
              notify("engine", "Lumvane engine ready", "You can create your first volume.");
              refreshAll();
            });
          });
}

}  // namespace gui
