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

// ---------------------------------------------------------------------------
// Fixed colours: the ones no palette changes, named here so that a page
// names a colour and never spells one. Markup colours as Pango reads them,
// the timeline's as 0xRRGGBB for cairo.

#include <cstdint>

namespace gui::colours {

// The brand word: "lum", "vane", ".desk".
inline constexpr char kBrandLum[] = "#586e75";
inline constexpr char kBrandVane[] = "#2aa198";
inline constexpr char kBrandDesk[] = "#839496";

// The engine's dot when it runs; the warning colour of a stopped engine
// and of a key that is not on this computer.
inline constexpr char kRunning[] = "#1c7a73";
// The account page's engine dot when the engine runs.
inline constexpr char kEngineRunning[] = "#859900";
inline constexpr char kWarning[] = "#8a5300";

// Restore point dots.
inline constexpr char kPinnedDot[] = "#cb4b16";
inline constexpr char kKeptDot[] = "#2aa198";
inline constexpr char kHollowDot[] = "#93a1a1";

// A data copy's dot: ready, or anything else.
inline constexpr char kCopyReady[] = "#2aa198";
inline constexpr char kCopyPending[] = "#e3a33b";

// Retention tier dots, one per tier.
inline constexpr char kTierSecond[] = "#cb4b16";
inline constexpr char kTierMinute[] = "#e3a33b";
inline constexpr char kTierHour[] = "#2aa198";
inline constexpr char kTierDay[] = "#268bd2";
inline constexpr char kTierWeek[] = "#6c71c4";
inline constexpr char kTierMonth[] = "#586e75";

// Why an export order failed.
inline constexpr char kExportError[] = "#b3261e";

// The timeline.
inline constexpr uint32_t kTimelineBand = 0xF3F3F5;
inline constexpr uint32_t kTimelineTick = 0xDCDCE0;
// The labels' colour where no stylesheet gives one; the stylesheet gives the
// strip the palette's Muted, which is this in the light palette.
inline constexpr uint32_t kTimelineText = 0x5E5C64;
inline constexpr uint32_t kTimelineBar = 0x2AA198;
inline constexpr uint32_t kTimelineMarker = 0xCB4B16;

// Pango markup: text, itself markup, in the colour.
inline std::string span(std::string_view colour, std::string_view text) {
  std::string s = "<span foreground=\"";
  s.append(colour).append("\">").append(text).append("</span>");
  return s;
}

}  // namespace gui::colours
