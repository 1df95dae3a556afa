#include "gui/app/appearance.h"

#include <adwaita.h>

#include "gui/app/app.h"
#include "gui/core/theme.h"
#include "gui/toolkit/widgets.h"

namespace gui {

namespace {

bool styleManagerDark() {
  // Before libadwaita is set up there is no style to follow.
  if (!adw_is_initialized()) return false;
  return adw_style_manager_get_dark(adw_style_manager_get_default()) != FALSE;
}

AdwColorScheme schemeFor(std::string_view id) {
  if (id == "dark" || id == "amber" || id == "black") return ADW_COLOR_SCHEME_FORCE_DARK;
  if (id == "light" || id == "lucid") return ADW_COLOR_SCHEME_FORCE_LIGHT;
  return ADW_COLOR_SCHEME_DEFAULT;
}

}  // namespace

const Palette& paletteFor(std::string_view id) {
  return paletteFor(id, id == "auto" && styleManagerDark());
}

std::string cssFor(std::string_view id) { return fillTemplate(stylesheetTemplate(), paletteFor(id)); }

void App::applyTheme(const std::string& id) {
  // The scheme goes first: "auto" picks its palette from the style that is
  // in force once any forced scheme of the previous theme is dropped.
  adw_style_manager_set_color_scheme(adw_style_manager_get_default(), schemeFor(id));
  if (!cssProvider) cssProvider = Ref<GtkCssProvider>::adopt(gtk_css_provider_new());
  gtk_css_provider_load_from_string(cssProvider.get(), cssFor(id).c_str());
}

GtkWidget* App::appearanceGroup() {
  GtkWidget* g = group("Appearance");
  GtkWidget* combo = comboRow("Colour scheme", themeLabels(), themeIndex(readTheme()));
  connect(combo, "notify::selected", [this](AdwComboRow* row) {
    const guint i = adw_combo_row_get_selected(row);
    if (i >= themeIds().size()) return;  // nothing selected
    const std::string id = themeIds()[i];
    writeTheme(id);
    applyTheme(id);
  });
  adw_preferences_group_add(ADW_PREFERENCES_GROUP(g), combo);
  return g;
}

}  // namespace gui
