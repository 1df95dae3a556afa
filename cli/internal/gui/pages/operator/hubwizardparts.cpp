// The wizards' small widgets and the page poll.
#include <adwaita.h>

#include <format>
#include <memory>
#include <mutex>

#include "agent/agent.h"
#include "gui/app/actions.h"
#include "gui/app/app.h"
#include "gui/core/hubtexts.h"
#include "gui/pages/operator/hubwizard.h"
#include "gui/toolkit/dialogs.h"

namespace gui {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

}  // namespace

GtkWidget* codeBlock(const std::string& text, int height) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_widget_set_margin_top(box, 4);
  gtk_widget_set_margin_bottom(box, 4);
  if (height > 0) {
    GtkWidget* view = gtk_text_view_new();
    gtk_text_view_set_editable(GTK_TEXT_VIEW(view), FALSE);
    gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(view), FALSE);
    gtk_text_view_set_monospace(GTK_TEXT_VIEW(view), TRUE);
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
    gtk_text_view_set_top_margin(GTK_TEXT_VIEW(view), 8);
    gtk_text_view_set_bottom_margin(GTK_TEXT_VIEW(view), 8);
    gtk_text_view_set_left_margin(GTK_TEXT_VIEW(view), 10);
    gtk_text_view_set_right_margin(GTK_TEXT_VIEW(view), 10);
    gtk_widget_set_hexpand(view, TRUE);
    setViewText(view, text);
    GtkWidget* scroll = gtk_scrolled_window_new();
    gtk_widget_set_hexpand(scroll, TRUE);
    gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(scroll), height);
    gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scroll), height);
    gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroll), TRUE);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroll), view);
    gtk_box_append(GTK_BOX(box), scroll);
  } else {
    // A text view beside wrapping labels is measured one line high and
    // clips the rest; a selectable label takes its whole height.
    GtkWidget* l = mono(text, {"inner", "code"});
    gtk_label_set_selectable(GTK_LABEL(l), TRUE);
    gtk_widget_set_hexpand(l, TRUE);
    gtk_label_set_xalign(GTK_LABEL(l), 0);
    gtk_box_append(GTK_BOX(box), l);
  }
  GtkWidget* copy = gtk_button_new_from_icon_name("io.lumvane.edit-copy-symbolic");
  gtk_widget_set_valign(copy, GTK_ALIGN_START);
  gtk_widget_set_tooltip_text(copy, "Copy");
  gtk_accessible_update_property(GTK_ACCESSIBLE(copy), GTK_ACCESSIBLE_PROPERTY_LABEL, "Copy", -1);
  connect(copy, "clicked", [text](GtkWidget* b) { gdk_clipboard_set_text(gtk_widget_get_clipboard(b), text.c_str()); });
  gtk_box_append(GTK_BOX(box), copy);
  return box;
}

GtkWidget* wizardSteps(const std::vector<std::string>& names, int current) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_widget_set_margin_bottom(box, 6);
  for (size_t i = 0; i < names.size(); ++i) {
    const int n = static_cast<int>(i) + 1;
    gtk_box_append(GTK_BOX(box), pill(std::format("{} {}", n, names[i]), {n == current ? "state-ok" : "muted"}));
  }
  return box;
}

GtkWidget* noteLabel(const std::string& text) {
  GtkWidget* l = label(text, {"muted"});
  gtk_widget_set_margin_top(l, 2);
  gtk_widget_set_margin_bottom(l, 6);
  return l;
}

GtkWidget* headingLabel(const std::string& text) {
  GtkWidget* l = label(text, {"heading"});
  gtk_widget_set_margin_top(l, 6);
  return l;
}

GtkWidget* navButtons(std::function<void()> back, const std::string& nextLabel, std::function<void()> next) {
  std::vector<GtkWidget*> parts;
  if (back) parts.push_back(secondaryButton("← Back", std::move(back)));
  parts.push_back(spacer());
  if (next) parts.push_back(accentButton(nextLabel, std::move(next)));
  GtkWidget* r = hrow(parts);
  gtk_widget_set_margin_top(r, 8);
  return r;
}

GtkWidget* dnsAndUDPGroup(const std::string& address) {
  GtkWidget* g = group("DNS and UDP");
  auto add = [g](GtkWidget* w) { adw_preferences_group_add(ADW_PREFERENCES_GROUP(g), w); };
  const std::string shown = shownAddress(address);
  add(headingLabel("DNS"));
  add(codeBlock(dnsRecordText(address), 0));
  add(headingLabel("Inbound UDP on 51820 — on " + shown + ":"));
  add(codeBlock(udpEchoCommand(), 0));
  add(headingLabel("On your own machine:"));
  add(codeBlock(udpProbeCommand(address), 0));
  add(noteLabel("Yours must print (b'PONG', ...). One fixed name per machine; a failover changes no DNS. Some providers "
                "let packets in and drop the replies, giving a hub that passes every health check and serves nobody; "
                "the probe uses the tunnel port, so the only hole it needs is the one the tunnel needs anyway."));
  return g;
}

void askHostKey(App& app, const std::string& address, const std::string& fingerprint, const std::string& heading,
                const std::string& body, const std::string& goLabel, std::function<void(const std::string&)> confirmed) {
  if (fingerprint.empty()) {
    app.toastf("no host key was read from %s", address.c_str());
    return;
  }
  confirm(app.win, heading,
          "Host key " + fingerprint + "\n\nCompare with ssh-keygen -lf /etc/ssh/ssh_host_ed25519_key.pub on the machine. " +
              body,
          goLabel, false, [confirmed, fingerprint] { confirmed(fingerprint); });
}

void confirmHostKey(App& app, const std::string& address, const std::string& heading, const std::string& body,
                    const std::string& goLabel, std::function<void(const std::string&)> confirmed) {
  App* a = &app;
  callAndToast(app, "admin.hubs.scan", json{{"address", address}}, 120s, "",
               [a, address, heading, body, goLabel, confirmed](const json& reply) {
                 askHostKey(*a, address, agent::str(field(reply, "fingerprint")), heading, body, goLabel, confirmed);
               });
}

}  // namespace gui
