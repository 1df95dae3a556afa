/*
 * Asks for a larger whole-GiB size for a volume, has the agent resize it and reports the outcome
 * by toast; it also builds a row with a leading icon and words the label of the default storage.
 * Control runs from resizeDialog through its response handler to grow, which does nothing unless
 * the new size exceeds the current one. Sizes are bytes in the volume's JSON and in the request,
 * and whole GiB in between.
 */
#include "gui/resize.h"

#include <adwaita.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "agent/agent.h"
#include "gui/actions.h"
#include "gui/app.h"
#include "gui/widgets.h"
#include "lumvane/build_config.h"

namespace gui {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr int64_t kGiB = int64_t{1} << 30;
constexpr int64_t kMaxGiB = 65536;

// The resize itself, once the dialog said "go" with a new size.
void grow(App& app, int64_t id, const std::string& name, int64_t current, int64_t wanted,
          const std::function<void()>& follow) {
  // The spin button starts at the current size, so accepting it untouched ends here with no toast,
  // call or reload.
  if (wanted <= current) return;
  app.toastf("%s %s to %lld GiB. Its row shows the progress; the mount comes back by itself when the appliance is done.",
             "Growing", name.c_str(), static_cast<long long>(wanted));
  // The agent answers only when the resize is over; an early reload lets
  // the row show it under way.
  after(app.owner(), std::chrono::seconds(4), [&app] { app.refreshAll(); });
  // The request carries bytes: 11 GiB goes out as 11811160064.
  callAndToast(app, "volumes.resize", json{{"volume_id", id}, {"size_bytes", wanted * kGiB}}, 21600s,
               name + " is now " + std::to_string(wanted) + " GiB", [&app, follow] {
                 app.refreshAll();
                 if (follow) follow();
               });
}

}  // namespace

void resizeDialog(App& app, const json& vol, std::function<void()> follow) {
  const std::string name = agent::str(field(vol, "name"));
  const int64_t id = agent::num(field(vol, "id"));
  // The division drops a part GiB, so 10.5 GiB counts as 10 and 11 is the smallest growth; max
  // keeps a negative size out of the range.
  const int64_t current = std::max<int64_t>(0, agent::num(field(vol, "size_bytes")) / kGiB);
  const std::string body = "Now " + std::to_string(current) + " GiB. Whole GiB only.";
  auto* d = ADW_ALERT_DIALOG(adw_alert_dialog_new(("Resize " + name).c_str(), body.c_str()));
  GtkWidget* spin = gtk_spin_button_new_with_range(static_cast<double>(current),
                                                   static_cast<double>(std::max(current, kMaxGiB)), 1);
  gtk_spin_button_set_digits(GTK_SPIN_BUTTON(spin), 0);
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(spin), static_cast<double>(current));
  adw_alert_dialog_set_extra_child(d, spin);
  adw_alert_dialog_add_response(d, "cancel", "Cancel");
  adw_alert_dialog_add_response(d, "go", "Resize");
  adw_alert_dialog_set_response_appearance(d, "go", ADW_RESPONSE_SUGGESTED);
  // Enter and closing the dialog both answer cancel, so a resize takes a deliberate choice.
  adw_alert_dialog_set_default_response(d, "cancel");
  adw_alert_dialog_set_close_response(d, "cancel");
  // The spin button lives inside the dialog, which outlives its response.
  connect(d, "response", [&app, id, name, current, follow, spin](AdwAlertDialog*, const char* resp) {
    if (!resp || std::strcmp(resp, "go") != 0) return;
    // Takes in digits typed but not yet committed; without it the value read next could be the old
    // one.
    gtk_spin_button_update(GTK_SPIN_BUTTON(spin));
    const auto wanted = static_cast<int64_t>(gtk_spin_button_get_value(GTK_SPIN_BUTTON(spin)));
    grow(app, id, name, current, wanted, follow);
  });
  presentAlert(d, app.win);
}

GtkWidget* okRow(std::string_view title, std::string_view subtitle) {
  GtkWidget* r = row(title, subtitle);
  GtkWidget* icon = gtk_image_new_from_icon_name("io.lumvane.object-select-symbolic");
  gtk_widget_add_css_class(icon, "state-ok");
  adw_action_row_add_prefix(ADW_ACTION_ROW(r), icon);
  return r;
}

std::string homeStore(const State& st) {
  const std::string domain = lumvane::build::hostedDomain;
  const std::string api = agent::str(field(st.auth, "api"));
  std::string host;
  // Text that is no absolute URI gives null and leaves host empty, which counts as hosted below.
  if (GUri* uri = g_uri_parse(api.c_str(), G_URI_FLAGS_NONE, nullptr)) {
    if (const char* h = g_uri_get_host(uri)) host = h;
    g_uri_unref(uri);
  }
  // The leading dot ties the match to a whole label: "eu." before the domain is hosted, "not" run
  // together with it is a foreign host.
  const std::string sub = "." + domain;
  const bool hosted = host.empty() || host == domain ||
                      (host.size() > sub.size() && host.compare(host.size() - sub.size(), sub.size(), sub) == 0);
  if (hosted) return domain + " hosted storage";
  return "Storage of the control plane " + host;
}

std::string homeStore(const App& app) { return homeStore(app.st); }

}  // namespace gui
