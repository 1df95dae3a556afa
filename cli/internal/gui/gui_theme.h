// The program's own stylesheet over libadwaita's: one template whose colours
// are @@Key@@ placeholders, five fixed palettes to fill it with, and the
// user's choice of theme kept in gui.json. Following libadwaita's style and
// applying a theme are in appearance.h.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace gui {

// Colour key (Card, Accent, ...) to "#rrggbb".
using Palette = std::map<std::string, std::string, std::less<>>;

// auto, light, dark, black, amber, lucid: the combo's order.
const std::vector<std::string>& themeIds();
// The same, first letter upper-cased: what the combo shows.
const std::vector<std::string>& themeLabels();
// Position of id in themeIds(); 0 (the first row) when it is not there.
int themeIndex(std::string_view id);

// The stylesheet with its placeholders still in.
const std::string& stylesheetTemplate();
// Every @@Key@@ replaced by palette's colour; unknown keys are left as they are.
std::string fillTemplate(std::string_view tmpl, const Palette& palette);

// The palette a theme draws with. "auto" takes the dark palette when
// styleDark, else the light one; an unknown id gets the light palette.
const Palette& paletteFor(std::string_view id, bool styleDark);
std::string cssFor(std::string_view id, bool styleDark);

// <ConfigDir>/gui.json.
std::string themeFile();
// The saved theme, or "auto" when the file is missing, damaged or names
// no known theme.
std::string readTheme();
// Saves the choice; a failure is ignored (the theme still applies this run).
void writeTheme(std::string_view id);

}  // namespace gui
