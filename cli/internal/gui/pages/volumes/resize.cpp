#include "gui/pages/volumes/resize.h"

#include <adwaita.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "agent/agent.h"
#include "gui/app/actions.h"
#include "gui/app/app.h"
#include "gui/toolkit/dialogs.h"
#include "gui/toolkit/widgets.h"
#include "lumvane/build_config.h"

namespace gui {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr int64_t kGiB = int64_t{1} << 30;
constexpr int64_t kMaxGiB = 65536;

std::chrono::milliseconds reloadPause = 4s;

// The resize itself, once the dialog said "go" with a new size.
void grow(App& app, int64_t id, const std::string& name, int64_t current, int64_t wanted,
          const std::function<void()>& follow) {
  if (wanted <= current) return;
  app.toastf("%s %s to %lld GiB. Its row shows the progress; the mount comes back by itself when the appliance is done.",
             "Growing", name.c_str(), static_cast<long long>(wanted));
  // The agent answers only when the resize is over; an early reload lets
  // the row show it under way.
  after(app.owner(), reloadPause, [&app] { app.refreshAll(); });
  callAndToast(app, "volumes.resize", json{{"volume_id", id}, {"size_bytes", wanted * kGiB}}, 21600s,
               name + " is now " + std::to_string(wanted) + " GiB", [&app, follow] {
                 app.refreshAll();
                 if (follow) follow();
               });
}

}  // namespace

void setResizeReloadPause(std::chrono::milliseconds pause) { reloadPause = pause; }

void resizeDialog(App& app, const json& vol, std::function<void()> follow) {
  const std::string name = agent::str(field(vol, "name"));
  const int64_t id = agent::num(field(vol, "id"));
  const int64_t current = std::max<int64_t>(0, agent::num(field(vol, "size_bytes")) / kGiB);
  const std::string body = "Now " + std::to_string(current) + " GiB. Whole GiB only.";
  auto* d = ADW_ALERT_DIALOG(adw_alert_dialog_new(displayText("Resize " + name).c_str(), body.c_str()));
  GtkWidget* spin = gtk_spin_button_new_with_range(static_cast<double>(current),
                                                   static_cast<double>(std::max(current, kMaxGiB)), 1);
  gtk_spin_button_set_digits(GTK_SPIN_BUTTON(spin), 0);
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(spin), static_cast<double>(current));
  named(spin, "New size in GiB");
  adw_alert_dialog_set_extra_child(d, spin);
  adw_alert_dialog_add_response(d, "cancel", "Cancel");
  adw_alert_dialog_add_response(d, "go", "Resize");
  adw_alert_dialog_set_response_appearance(d, "go", ADW_RESPONSE_SUGGESTED);
  adw_alert_dialog_set_default_response(d, "cancel");
  adw_alert_dialog_set_close_response(d, "cancel");
  // The spin button lives inside the dialog, which outlives its response.
  connect(d, "response", [&app, id, name, current, follow, spin](AdwAlertDialog*, const char* resp) {
    if (!resp || std::strcmp(resp, "go") != 0) return;
    gtk_spin_button_update(GTK_SPIN_BUTTON(spin));
    const auto wanted = static_cast<int64_t>(gtk_spin_button_get_value(GTK_SPIN_BUTTON(spin)));
    grow(app, id, name, current, wanted, follow);
  });
  presentAlert(d, app.win);
}

}  // namespace gui
