#include "gui/core/theme.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "testutil/settingsdir.h"

namespace {

namespace fs = std::filesystem;
using testutil::SettingsDir;
using testutil::slurp;
using testutil::spit;

const std::vector<std::string> kPaletteIds = {"light", "dark", "black", "amber", "lucid"};

std::set<std::string> keysOf(const gui::Palette& p) {
  std::set<std::string> keys;
  for (const auto& [k, v] : p) keys.insert(k);
  return keys;
}

unsigned modeOf(const fs::path& p) {
  struct stat st{};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

std::set<std::string> listing(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// ---- Palettes and the template ---------------------------------------

TEST(Palettes, FiveOfTheSame26KeysInHexForm) {
  const std::regex hex("#[0-9a-f]{6}");
  const auto reference = keysOf(gui::paletteFor("light", false));
  EXPECT_EQ(reference.size(), 26u);
  std::set<const gui::Palette*> distinct;
  for (const auto& id : kPaletteIds) {
    const auto& p = gui::paletteFor(id, false);
    distinct.insert(&p);
    EXPECT_EQ(keysOf(p), reference) << id;
    for (const auto& [key, colour] : p) {
      EXPECT_TRUE(std::regex_match(colour, hex)) << id << " " << key << " " << colour;
    }
  }
  EXPECT_EQ(distinct.size(), kPaletteIds.size());
}

TEST(Palettes, SampleColoursFromEachTheme) {
  const struct {
    const char* id;
    const char* key;
    const char* colour;
  } cases[] = {
      {"light", "Card", "#ffffff"},        {"light", "OkText", "#0f5a55"},
      {"dark", "WindowBg", "#002b36"},     {"dark", "Fg", "#eee8d5"},
      {"black", "NoteFg", "#ffb3a0"},      {"black", "SidebarBg", "#050506"},
      {"amber", "Accent", "#ffb000"},      {"amber", "DarkMuted", "#a87a00"},
      {"lucid", "AccentFg", "#ffffff"},    {"lucid", "Warn", "#af5109"},
  };
  for (const auto& c : cases) {
    const auto& p = gui::paletteFor(c.id, false);
    auto it = p.find(c.key);
    ASSERT_NE(it, p.end()) << c.id << " " << c.key;
    EXPECT_EQ(it->second, c.colour) << c.id << " " << c.key;
  }
}

// WCAG's contrast ratio of two "#rrggbb" colours.
double contrast(const std::string& a, const std::string& b) {
  auto lum = [](const std::string& hex) {
    double c[3];
    for (int i = 0; i < 3; ++i) {
      const double v = std::stoi(hex.substr(1 + 2 * static_cast<size_t>(i), 2), nullptr, 16) / 255.0;
      c[i] = v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    }
    return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
  };
  const double la = lum(a), lb = lum(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The text and background pairs the stylesheet makes for small text, in
// every palette: 4.5:1 at least, so every palette reads.
TEST(Palettes, SmallTextReadsInEveryPalette) {
  const struct {
    const char* text;
    const char* on;
  } pairs[] = {
      {"Fg", "Card"},          {"Fg", "WindowBg"},        {"Fg", "Inner"},        {"Fg", "Selected"},
      {"Fg", "SidebarBg"},     {"Fg", "Line"},            {"Muted", "Card"},      {"Muted", "WindowBg"},
      {"Muted", "Inner"},      {"Muted", "Selected"},     {"Muted", "SidebarBg"}, {"DarkFg", "DarkCard"},
      {"DarkMuted", "DarkCard"}, {"DarkFg", "DarkTag"},   {"Warn", "Card"},       {"Warn", "Selected"},
      {"Warn", "WarnBg"},      {"Danger", "Card"},        {"Danger", "NoteBg"},   {"AccentDeep", "Card"},
      {"AccentDeep", "Selected"}, {"OkText", "OkBg"},     {"NoteFg", "NoteBg"},   {"AccentFg", "Accent"},
      {"AccentFg", "AccentHover"},
  };
  for (const std::string id : {"light", "dark", "black", "amber", "lucid"}) {
    const auto& p = gui::paletteFor(id, false);
    for (const auto& pair : pairs) {
      const double ratio = contrast(p.at(pair.text), p.at(pair.on));
      EXPECT_GE(ratio, 4.5) << id << ": " << pair.text << " " << p.at(pair.text) << " on " << pair.on << " "
                            << p.at(pair.on);
    }
  }
  EXPECT_NEAR(contrast("#000000", "#ffffff"), 21.0, 1e-9);
  EXPECT_NEAR(contrast("#777777", "#777777"), 1.0, 1e-9);
}

TEST(Palettes, WhichThemeDrawsWithWhich) {
  const auto* light = &gui::paletteFor("light", false);
  const auto* dark = &gui::paletteFor("dark", false);
  EXPECT_EQ(&gui::paletteFor("auto", true), dark);
  EXPECT_EQ(&gui::paletteFor("auto", false), light);
  EXPECT_EQ(&gui::paletteFor("dark", false), &gui::paletteFor("dark", true));
  EXPECT_EQ(&gui::paletteFor("amber", false), &gui::paletteFor("amber", true));
  // Only the exact ids count; anything else is light, whatever the style.
  for (const char* other : {"", "Dark", "AUTO", "light ", "solarized"}) {
    EXPECT_EQ(&gui::paletteFor(other, true), light) << other;
  }
}

TEST(Template, UsesExactlyThe26KeysAndNoLiteralColours) {
  const std::string& t = gui::stylesheetTemplate();
  const std::regex placeholder("@@([A-Za-z0-9]+)@@");
  std::set<std::string> used;
  for (auto it = std::sregex_iterator(t.begin(), t.end(), placeholder); it != std::sregex_iterator(); ++it) {
    used.insert((*it)[1].str());
  }
  EXPECT_EQ(used, keysOf(gui::paletteFor("light", false)));
  // No malformed placeholder once the good ones are gone.
  EXPECT_EQ(std::regex_replace(t, placeholder, "").find("@@"), std::string::npos);
  // Every theme colour comes from the palette; only black shades are fixed.
  EXPECT_FALSE(std::regex_search(t, std::regex("#[0-9a-fA-F]{3,8}"))) << "literal hex colour";
  EXPECT_GT(t.size(), 3000u);
  EXPECT_LT(t.size(), 8000u);
}

// A colour spelled out: a hex colour (#rgb to #rrggbbaa), a 0xRRGGBB
// number, a Pango colour attribute, a cairo source given in numbers, a CSS
// colour property or a CSS rgb()/rgba() with numbers in it.
const std::regex kSpelledColour(
    R"(#[0-9a-fA-F]{3,8}\b|\b0x[0-9a-fA-F]{6}\b)"
    R"(|\b(foreground|background|fgcolor|bgcolor|color|underline_color|strikethrough_color)\s*=)"
    R"(|cairo_set_source_rgba?\s*\(\s*\w+\s*,\s*[-+.0-9])"
    R"(|\bcolor\s*:|\brgba?\s*\(\s*[-+.0-9])");

// Where the colour is in the source, for the failure message.
std::string lineOf(const std::string& text, std::ptrdiff_t pos) {
  return std::to_string(1 + std::count(text.begin(), text.begin() + pos, '\n'));
}

TEST(FixedColours, PagesNameColoursAndNeverSpellThem) {
  // The package's sources around this folder are the program's pages and
  // their toolkit; the theme unit is the one place colours are spelled, and
  // tests and their harness may spell them freely.
  const fs::path dir = fs::path(__FILE__).parent_path().parent_path();
  std::set<std::string> scanned;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    const std::string ext = e.path().extension().string();
    if (ext != ".cpp" && ext != ".h") continue;
    const std::string rel = fs::relative(e.path(), dir).string();
    if (rel.starts_with("core/theme.") || rel.starts_with("testing/") || name.ends_with("_test.cpp")) continue;
    scanned.insert(name);
    const std::string text = slurp(e.path());
    for (auto it = std::sregex_iterator(text.begin(), text.end(), kSpelledColour); it != std::sregex_iterator(); ++it) {
      ADD_FAILURE() << rel << ":" << lineOf(text, it->position()) << ": " << it->str();
    }
  }
  // Reading nothing would pass; the pages that draw in colour must be there.
  for (const char* page : {"shell.cpp", "policy.cpp", "timetravel.cpp", "volsection.cpp", "timeline.cpp"}) {
    EXPECT_TRUE(scanned.contains(page)) << page << " not found in " << dir;
  }
}

TEST(FixedColours, TheDetectorSeesEachSpelling) {
  const struct {
    const char* text;
    bool spelled;
  } cases[] = {
      {R"(<span foreground="#8a5300">x</span>)", true},
      {R"(markup("<span foreground='red'>x</span>"))", true},
      {R"(<span bgcolor="blue">)", true},
      {"rgb(cr, 0x5E5C64, 1);", true},
      {"cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);", true},
      {"cairo_set_source_rgba (cr, 1, 0, 0, .5);", true},
      {R"(css = "label { border-color: rgba(0, 0, 0, 0.5); }";)", true},
      {R"(css = "label { color: red; }";)", true},
      {R"(css = "label { color: #fff; }";)", true},
      {"#define LUMVANE_X 1", false},
      {"#include <cstdint>", false},
      {"rgb(cr, colours::kTimelineBand, 1);", false},
      {"markup(colours::span(colours::kWarning, \"x\"))", false},
      {"cairo_set_source_rgba(cr, ((colour >> 16) & 0xFF) / 255.0, g, b, alpha);", false},
      {"const uint64_t kMask = 0xFFFFFFFFFFFF;", false},
      {"gtk_widget_add_css_class(row, \"colored\");", false},
  };
  for (const auto& c : cases) EXPECT_EQ(std::regex_search(c.text, kSpelledColour), c.spelled) << c.text;
}

TEST(FixedColours, SpanWrapsMarkupInTheColour) {
  EXPECT_EQ(gui::colours::span("#8a5300", "\u25cf"), "<span foreground=\"#8a5300\">\u25cf</span>");
  EXPECT_EQ(gui::colours::span(gui::colours::kPinnedDot, "<b>a &amp; b</b>"),
            "<span foreground=\"#cb4b16\"><b>a &amp; b</b></span>");
}

TEST(Template, RedefinesLibadwaitaColours) {
  const struct {
    const char* name;
    const char* value;
  } cases[] = {
      {"accent_bg_color", "@@Accent@@"},
      {"accent_fg_color", "@@AccentFg@@"},
      {"accent_color", "@@AccentDeep@@"},
      {"window_bg_color", "@@WindowBg@@"},
      {"window_fg_color", "@@Fg@@"},
      {"view_bg_color", "@@Card@@"},
      {"view_fg_color", "@@Fg@@"},
      {"headerbar_bg_color", "@@WindowBg@@"},
      {"headerbar_fg_color", "@@Fg@@"},
      {"headerbar_shade_color", "rgba(0, 0, 0, 0)"},
      {"sidebar_bg_color", "@@SidebarBg@@"},
      {"sidebar_fg_color", "@@Fg@@"},
      {"sidebar_shade_color", "rgba(0, 0, 0, 0.04)"},
      {"card_bg_color", "@@Card@@"},
      {"card_fg_color", "@@Fg@@"},
      {"card_shade_color", "rgba(0, 0, 0, 0.05)"},
      {"destructive_bg_color", "@@Danger@@"},
      {"destructive_color", "@@Danger@@"},
  };
  const std::string& t = gui::stylesheetTemplate();
  for (const auto& c : cases) {
    const std::string line = std::string("@define-color ") + c.name + " " + c.value + ";";
    EXPECT_NE(t.find(line), std::string::npos) << line;
  }
}

TEST(Template, StylesEveryClassThePagesUse) {
  const std::string& t = gui::stylesheetTemplate();
  for (const char* cls :
       {"mono", "muted", "dim", "h1", "h2", "caption-strong", "state-ok", "state-warn", "state-bad",
        "accent", "danger", "brand", "board", "card", "padded", "dark", "danger-card", "selected",
        "inner", "kv", "vrow", "pill", "ok", "warn", "btn", "btn-accent", "btn-secondary",
        "btn-danger", "tall", "small", "plan-choice", "segment", "thin", "plan-card",
        "navigation-sidebar", "note", "codebox", "field", "timeline"}) {
    // A selector for the class: ".name" followed by something that ends a class name.
    const std::regex selector("\\." + std::string(cls) + "[ ,.:>{]");
    EXPECT_TRUE(std::regex_search(t, selector)) << cls;
  }
}

TEST(Template, FillReplacesKnownKeysOnly) {
  const gui::Palette p = {{"A", "#111111"}, {"Bc", "#222222"}};
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"x @@A@@;", "x #111111;"},
      {"@@A@@@@Bc@@", "#111111#222222"},
      {"@@Nope@@ @@A@@", "@@Nope@@ #111111"},
      {"@@A", "@@A"},
      {"@@@@A@@", "@@#111111"},
      {"@@ A@@", "@@ A@@"},
      {"end @@Bc@@", "end #222222"},
  };
  for (const auto& c : cases) EXPECT_EQ(gui::fillTemplate(c.in, p), c.out) << c.in;
}

TEST(Template, CssForFillsEveryPlaceholder) {
  std::vector<std::string> ids = gui::themeIds();
  ids.insert(ids.end(), {"", "nonsense"});
  for (const auto& id : ids) {
    for (bool dark : {false, true}) {
      const std::string css = gui::cssFor(id, dark);
      EXPECT_EQ(css.find("@@"), std::string::npos) << id;
      // The accent of the palette it drew with is in there.
      EXPECT_NE(css.find("@define-color accent_bg_color " + gui::paletteFor(id, dark).at("Accent") + ";"),
                std::string::npos)
          << id;
    }
  }
  EXPECT_EQ(gui::cssFor("auto", true), gui::cssFor("dark", false));
  EXPECT_EQ(gui::cssFor("auto", false), gui::cssFor("light", false));
  EXPECT_EQ(gui::cssFor("Amber", false), gui::cssFor("light", false));
  EXPECT_NE(gui::cssFor("amber", false), gui::cssFor("light", false));
  EXPECT_NE(gui::cssFor("amber", false).find("#ffb000"), std::string::npos);
}

TEST(ThemeIds, OrderLabelsAndIndex) {
  EXPECT_EQ(gui::themeIds(), (std::vector<std::string>{"auto", "light", "dark", "black", "amber", "lucid"}));
  EXPECT_EQ(gui::themeLabels(),
            (std::vector<std::string>{"Auto", "Light", "Dark", "Black", "Amber", "Lucid"}));
  for (size_t i = 0; i < gui::themeIds().size(); ++i) {
    EXPECT_EQ(gui::themeIndex(gui::themeIds()[i]), static_cast<int>(i));
  }
  for (const char* absent : {"", "Dark", "amber\n", "system"}) EXPECT_EQ(gui::themeIndex(absent), 0) << absent;
}

// ---- The settings file -------------------------------------------------

TEST(ThemeFile, ReadTheme) {
  const struct {
    const char* content;  // nullptr: no file
    const char* want;
  } cases[] = {
      {nullptr, "auto"},
      {"{\"theme\":\"auto\"}\n", "auto"},
      {"{\"theme\":\"light\"}\n", "light"},
      {"{\"theme\":\"dark\"}\n", "dark"},
      {"{\"theme\":\"black\"}\n", "black"},
      {"{\"theme\":\"amber\"}\n", "amber"},
      {"{\"theme\":\"lucid\"}\n", "lucid"},
      {" { \"other\": 1, \"theme\": \"amber\" } ", "amber"},
      {"{\"theme\":\"Dark\"}", "auto"},
      {"{\"theme\":2}", "auto"},
      {"{\"theme\":null}", "auto"},
      {"{\"theme\":[\"dark\"]}", "auto"},
      {"{\"theme\":\"dark \"}", "auto"},
      {"{}", "auto"},
      {"", "auto"},
      {"\"dark\"", "auto"},
      {"[{\"theme\":\"dark\"}]", "auto"},
      {"{\"theme\":\"dark\"", "auto"},
      {"\x01garbage\xff", "auto"},
  };
  for (const auto& c : cases) {
    SettingsDir cfg;
    if (c.content) cfg.save(c.content);
    EXPECT_EQ(gui::readTheme(), c.want) << (c.content ? c.content : "(no file)");
  }
}

TEST(ThemeFile, UnreadableFileReadsAsAuto) {
  SettingsDir cfg;
  fs::create_directories(cfg.file());  // a directory where the file should be
  EXPECT_EQ(gui::readTheme(), "auto");
}

TEST(ThemeFile, PathIsInTheSettingsDirectory) {
  SettingsDir cfg;
  EXPECT_EQ(fs::path(gui::themeFile()), cfg.dir() / "gui.json");
}

TEST(ThemeFile, WriteCreatesPrivateDirectoriesAndFile) {
  SettingsDir cfg;
  cfg.use(cfg.root() / "a" / "b" / "cfg");
  // Without a umask the modes show what was asked for.
  const mode_t old = ::umask(0);
  gui::writeTheme("amber");
  ::umask(old);

  EXPECT_EQ(slurp(cfg.file()), "{\"theme\":\"amber\"}\n");
  EXPECT_EQ(modeOf(cfg.file()), 0600u);
  for (const auto& d : {cfg.root() / "a", cfg.root() / "a" / "b", cfg.dir()}) {
    EXPECT_EQ(modeOf(d), 0700u) << d;
  }
  EXPECT_EQ(gui::readTheme(), "amber");
}

TEST(ThemeFile, WriteReplacesTheOldFileAndLeavesNothingElse) {
  SettingsDir cfg;
  cfg.save("{\"theme\":\"dark\",\"stale\":true}\n");
  ::chmod(cfg.file().c_str(), 0644);
  gui::writeTheme("lucid");
  EXPECT_EQ(slurp(cfg.file()), "{\"theme\":\"lucid\"}\n");
  EXPECT_EQ(modeOf(cfg.file()), 0600u);
  EXPECT_EQ(listing(cfg.dir()), std::set<std::string>{"gui.json"});
}

TEST(ThemeFile, WriteFailuresAreIgnored) {
  SettingsDir cfg;
  // The settings directory cannot be made: its parent is a file.
  spit(cfg.root() / "plain", "x");
  cfg.use(cfg.root() / "plain" / "cfg");
  EXPECT_NO_THROW(gui::writeTheme("amber"));
  EXPECT_FALSE(fs::exists(cfg.file()));
  EXPECT_EQ(gui::readTheme(), "auto");

  // The file cannot be replaced: a directory with something in it holds its
  // name. The half-made temporary must not stay behind.
  cfg.use(cfg.root() / "cfg2");
  fs::create_directories(cfg.file() / "inside");
  EXPECT_NO_THROW(gui::writeTheme("amber"));
  EXPECT_TRUE(fs::is_directory(cfg.file() / "inside"));
  EXPECT_EQ(listing(cfg.dir()), std::set<std::string>{"gui.json"});
}

}  // namespace
