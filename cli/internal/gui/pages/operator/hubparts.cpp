/*
 * Supplies the pieces that the hub pages build on: labelled command blocks, the host-key question,
 * and redrawing that keeps widgets. The question runs from a scan to a dialog, and only a yes
 * passes the fingerprint on. StepParts matches parts by key between renders, while BuildProgress
 * writes each new record into widgets it has already added.
 */
#include "gui/pages/operator/hubparts.h"

#include <adwaita.h>

#include <chrono>

#include "gui/app/actions.h"
#include "gui/core/hubtexts.h"
#include "gui/toolkit/dialogs.h"
#include "gui/toolkit/wizardparts.h"

namespace gui {

using nlohmann::json;
using namespace std::chrono_literals;

json hubRecord(const json& v) { return v.is_object() ? v : json::object(); }

GtkWidget* namedCode(std::string_view text, int height, std::string_view copyName) {
  GtkWidget* block = codeBlock(text, height);
  // The block's button comes last, after its text.
  GtkWidget* copy = gtk_widget_get_last_child(block);
  // The button is found by its position; if the last child is something else, the block is
  // returned without the name.
  if (GTK_IS_BUTTON(copy)) named(copy, copyName);
  return block;
}

void nameDialogField(AdwAlertDialog* dialog, std::string_view name) {
  GtkWidget* field = dialog ? adw_alert_dialog_get_extra_child(dialog) : nullptr;
  if (field && GTK_IS_BOX(field)) field = gtk_widget_get_last_child(field);
  if (field) named(field, name);
}

GtkWidget* dnsAndUDPGroup(const std::string& address) {
  GtkWidget* g = group("DNS and UDP");
  const std::string shown = shownAddress(address);
  addRow(g, headingLabel("DNS"));
  addRow(g, namedCode(dnsRecordText(address), 0, "Copy the DNS record"));
  addRow(g, headingLabel("Inbound UDP on 51820 — on " + shown + ":"));
  addRow(g, namedCode(udpEchoCommand(), 0, "Copy the UDP echo command"));
  addRow(g, headingLabel("On your own machine:"));
  addRow(g, namedCode(udpProbeCommand(address), 0, "Copy the UDP probe command"));
  addRow(g, noteLabel("Yours must print (b'PONG', ...). One fixed name per machine; a failover changes no DNS. Some "
                      "providers let packets in and drop the replies, giving a hub that passes every health check and "
                      "serves nobody; the probe uses the tunnel port, so the only hole it needs is the one the tunnel "
                      "needs anyway."));
  return g;
}

// ---- The host-key question ------------------------------------------------

agent::Result<json> scanHostKey(const std::shared_ptr<agent::RPC>& rpc, const std::string& address) {
  return callOn(rpc, "admin.hubs.scan", json{{"address", address}}, 120s);
}

void askHostKey(App& app, const HostKeyQuestion& q, const json& scanReply, HostKeyConfirmed confirmed) {
  const std::string fingerprint = agent::str(field(scanReply, "fingerprint"));
  if (fingerprint.empty()) {
    app.toastf("no host key was read from %s", q.address.c_str());
    return;
  }
  // The callback keeps its own copy of the fingerprint, so what is handed on is exactly what the
  // dialog showed.
  confirm(app.win, q.heading, hostKeyBody(fingerprint, q.body), q.goLabel, false,
          [confirmed = std::move(confirmed), fingerprint] { confirmed(fingerprint); });
}

void confirmHostKey(App& app, const HostKeyQuestion& q, HostKeyConfirmed confirmed) {
  // The reply comes after this function has returned, so the question is copied and the app is
  // held by pointer.
  App* a = &app;
  callAndToast(app, "admin.hubs.scan", json{{"address", q.address}}, 120s, "",
               [a, q, confirmed = std::move(confirmed)](const json& reply) { askHostKey(*a, q, reply, confirmed); });
}

// ---- A wizard's body -------------------------------------------------------

void StepParts::show(const Page& page, const std::vector<Part>& parts) {
  GtkBox* body = page.body;
  std::vector<std::pair<std::string, Ref<GtkWidget>>> now;
  GtkWidget* prev = nullptr;
  for (const Part& p : parts) {
    Ref<GtkWidget> w;
    for (auto& [key, old] : shown_) {
      // A widget that has left the body by another way is not reused, even when its key matches.
      if (old && key == p.key && gtk_widget_get_parent(old.get()) == GTK_WIDGET(body)) {
        // Emptying the old entry keeps a repeated key from claiming the same widget twice, and
        // leaves in shown_ only what the last loop must remove.
        w = std::exchange(old, nullptr);
        break;
      }
    }
    if (w) {
      if (p.update) p.update();
    } else {
      w = Ref<GtkWidget>::ref(p.build());
      gtk_box_append(body, w.get());
    }
    // A null prev puts the first part at the top; each later one goes right after the part before
    // it.
    gtk_box_reorder_child_after(body, w.get(), prev);
    prev = w.get();
    now.emplace_back(p.key, std::move(w));
  }
  for (auto& [key, old] : shown_) {
    if (old && gtk_widget_get_parent(old.get()) == GTK_WIDGET(body)) gtk_box_remove(body, old.get());
  }
  shown_ = std::move(now);
}

// ---- A running build --------------------------------------------------------

void BuildProgress::add(GtkWidget* group, bool withSeed, const json& build) {
  // The gui:: prefix is needed because the member bar hides the function of that name.
  addRow(group, bar = gui::bar(0));
  addRow(group, line = label("", {"mono"}));
  if (withSeed) {
    addRow(group, seedBar = gui::bar(0));
    addRow(group, seedLine = label("", {"mono"}));
  }
  addRow(group, log = namedCode("", 180, "Copy the build log"));
  // Comes last, as show writes to the bar, the line and the log without checking that they exist.
  show(build);
}

void BuildProgress::show(const json& build) const {
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar), buildFraction(build));
  setText(line, buildProgress(build));
  // Null when the widgets were added without a seed; otherwise bar and line appear only while the
  // record has one.
  if (seedBar) {
    const std::optional<BuildSeed> seed = buildSeed(build);
    gtk_widget_set_visible(seedBar, seed.has_value());
    gtk_widget_set_visible(seedLine, seed.has_value());
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(seedBar), seed ? seed->fraction : 0);
    setText(seedLine, seed ? seed->text : "");
  }
  const std::string text = agent::str(field(build, "log"));
  gtk_widget_set_visible(log, !text.empty());
  setCodeText(log, text);
}

}  // namespace gui
