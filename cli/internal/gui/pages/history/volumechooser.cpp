/*
 * Turns the volume records in the app state into activatable rows that share one callback. Each
 * row's title, page prefix plus volume name, is both its activation label and its focus key, so
 * with the prefix "History · " the volume docs gives "History · docs".
 */
#include "gui/pages/history/volumechooser.h"

#include "agent/agent.h"
#include "gui/app/app.h"
#include "gui/core/volumetexts.h"
#include "gui/pages/history/keepfocus.h"

namespace gui {

using agent::num;
using agent::str;
using nlohmann::json;

GtkWidget* volumeChooser(App& app, ChooserRow how, std::function<void(const json& vol)> open) {
  if (!app.st.vols.is_array() || app.st.vols.empty()) return nullptr;
  // Each row's handler holds this pointer, so the callback lives on after the function returns,
  // for as long as a row needs it.
  auto shared = std::make_shared<std::function<void(const json&)>>(std::move(open));
  Card card = newCard();
  for (const json& entry : app.st.vols) {
    // A copy, since the handler runs later, when a refresh may have replaced app.st.vols.
    const json vol = entry.is_object() ? entry : json::object();
    // A row opens a page: a button to a screen reader, named for that page.
    GtkWidget* row = GTK_WIDGET(g_object_new(GTK_TYPE_BOX, "orientation", GTK_ORIENTATION_HORIZONTAL, "spacing", 14,
                                             "accessible-role", GTK_ACCESSIBLE_ROLE_BUTTON, nullptr));
    gtk_widget_add_css_class(row, "vrow");
    gtk_box_append(GTK_BOX(row), pill(protoLabel(str(field(vol, "presentation_type")))));
    GtkWidget* name = label(str(field(vol, "name")));
    gtk_widget_set_hexpand(name, TRUE);
    gtk_box_append(GTK_BOX(row), name);
    if (how.showSize) gtk_box_append(GTK_BOX(row), mono(agent::GiB(num(field(vol, "size_bytes"))), {"muted"}));
    gtk_box_append(GTK_BOX(row), gtk_image_new_from_icon_name("io.lumvane.go-next-symbolic"));
    const std::string title = how.page + str(field(vol, "name"));
    activatable(row, title, [shared, vol] { (*shared)(vol); });
    keyed(row, title);
    card.append(row);
  }
  return card;
}

}  // namespace gui
