/*
 * Checks that choosing a theme sets the colour scheme on libadwaita's style manager, replaces the
 * whole stylesheet in app.cssProvider and, through the appearance group, saves the choice.
 * Stylesheets are compared by loading the expected text into a scratch provider and comparing what
 * GTK writes back for both. The style manager is shared by the whole process, so a scheme forced
 * in one test would reach the next; the fixture puts it back to the default. Each test gets a
 * settings directory of its own.
 */
#include "gui/app/appearance.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "gui/app/app.h"
#include "gui/testing/apptest.h"
#include "testutil/settingsdir.h"

namespace {

namespace fs = std::filesystem;
using testutil::SettingsDir;
using testutil::slurp;
using testutil::spit;

// ---- Applying the theme (needs a display) -------------------------------

AdwStyleManager* styleManager() { return adw_style_manager_get_default(); }

// What a provider holds, in GTK's own serialisation, so that two providers
// loaded from the same text compare equal whatever the spelling of colours.
std::string holds(GtkCssProvider* p) {
  char* s = gtk_css_provider_to_string(p);
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

std::string parsed(const std::string& css) {
  // This scratch provider is not added to the display, so loading it restyles nothing.
  GtkCssProvider* p = gtk_css_provider_new();
  gtk_css_provider_load_from_string(p, css.c_str());
  std::string out = holds(p);
  g_object_unref(p);
  return out;
}

class ThemeGui : public gui::AppWindowTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    cfg_ = std::make_unique<SettingsDir>();
  }
  void TearDown() override {
    adw_style_manager_set_color_scheme(styleManager(), ADW_COLOR_SCHEME_DEFAULT);
    cfg_.reset();
    GuiTest::TearDown();
  }
  std::unique_ptr<SettingsDir> cfg_;
};

TEST_F(ThemeGui, EveryStylesheetParsesCleanly) {
  for (const auto& id : gui::themeIds()) {
    GtkCssProvider* p = gtk_css_provider_new();
    std::vector<std::string> errors;
    // GTK reports a parse error through this signal while it loads, then carries on without the
    // bad part, so the handler has to be connected before the load. It may borrow errors because
    // the provider is released in the same round.
    gui::connect(p, "parsing-error", [&errors](GtkCssProvider*, GtkCssSection* section, GError* error) {
      char* where = gtk_css_section_to_string(section);
      errors.push_back(std::string(where ? where : "?") + ": " + (error ? error->message : "?"));
      g_free(where);
    });
    gtk_css_provider_load_from_string(p, gui::cssFor(id).c_str());
    EXPECT_TRUE(errors.empty()) << id << ": " << (errors.empty() ? "" : errors.front());
    g_object_unref(p);
  }
}

TEST_F(ThemeGui, ApplyThemeSetsSchemeThenStylesheet) {
  // An unknown id leaves the scheme at its default and takes the light stylesheet, hence the
  // separate palette column.
  const struct {
    const char* id;
    AdwColorScheme scheme;
    const char* palette;
  } cases[] = {
      {"amber", ADW_COLOR_SCHEME_FORCE_DARK, "amber"},
      {"dark", ADW_COLOR_SCHEME_FORCE_DARK, "dark"},
      {"black", ADW_COLOR_SCHEME_FORCE_DARK, "black"},
      {"lucid", ADW_COLOR_SCHEME_FORCE_LIGHT, "lucid"},
      {"light", ADW_COLOR_SCHEME_FORCE_LIGHT, "light"},
      {"bogus", ADW_COLOR_SCHEME_DEFAULT, "light"},
  };
  ASSERT_FALSE(app.cssProvider);  // applyTheme makes it when there is none
  for (const auto& c : cases) {
    app.applyTheme(c.id);
    ASSERT_TRUE(app.cssProvider) << c.id;
    EXPECT_EQ(adw_style_manager_get_color_scheme(styleManager()), c.scheme) << c.id;
    // The whole stylesheet is replaced, not added to.
    EXPECT_EQ(holds(app.cssProvider.get()), parsed(gui::cssFor(c.palette, false))) << c.id;
  }
  // The last case left the light stylesheet in force, so amber is applied again before its colours
  // are looked for.
  app.applyTheme("amber");
  EXPECT_TRUE(adw_style_manager_get_dark(styleManager()));
  // amber's Accent (#ffb000) and WindowBg (#1b1200) as GTK writes them back.
  const std::string amber = holds(app.cssProvider.get());
  // Worked out from the hex: ff is 255, b0 is 176 and 00 is 0; 1b is 27 and 12 is 18.
  EXPECT_NE(amber.find("rgb(255,176,0)"), std::string::npos) << amber.substr(0, 400);
  EXPECT_NE(amber.find("rgb(27,18,0)"), std::string::npos);
  // Shows that the serialised form tells two themes apart, without which the equalities above
  // would prove nothing.
  EXPECT_NE(amber, parsed(gui::cssFor("light", false)));
}

TEST_F(ThemeGui, AutoFollowsTheStyleInForce) {
  adw_style_manager_set_color_scheme(styleManager(), ADW_COLOR_SCHEME_FORCE_DARK);
  ASSERT_TRUE(adw_style_manager_get_dark(styleManager()));
  // Compares addresses: auto must give the very palette object of dark, not a copy with equal
  // colours.
  EXPECT_EQ(&gui::paletteFor("auto"), &gui::paletteFor("dark"));
  EXPECT_EQ(gui::cssFor("auto"), gui::cssFor("dark"));
  // A named theme gives the same palette whatever the manager says; here it says dark while the
  // second call passes false.
  EXPECT_EQ(&gui::paletteFor("lucid"), &gui::paletteFor("lucid", false));

  adw_style_manager_set_color_scheme(styleManager(), ADW_COLOR_SCHEME_FORCE_LIGHT);
  ASSERT_FALSE(adw_style_manager_get_dark(styleManager()));
  EXPECT_EQ(&gui::paletteFor("auto"), &gui::paletteFor("light"));
  EXPECT_EQ(&gui::paletteFor("amber"), &gui::paletteFor("amber", false));
}

TEST_F(ThemeGui, ApplyAutoDropsTheForcedSchemeBeforePickingItsPalette) {
  // Starts from a forced dark, because get_dark would still answer true if the palette were picked
  // before the scheme was reset.
  app.applyTheme("dark");
  ASSERT_TRUE(adw_style_manager_get_dark(styleManager()));
  app.applyTheme("auto");
  EXPECT_EQ(adw_style_manager_get_color_scheme(styleManager()), ADW_COLOR_SCHEME_DEFAULT);
  // Whatever the system prefers now decides, not the dark that was forced.
  const bool dark = adw_style_manager_get_dark(styleManager());
  EXPECT_EQ(holds(app.cssProvider.get()), parsed(gui::cssFor("auto", dark)));
}

GtkWidget* comboIn(GtkWidget* root) { return gui::findByType(root, ADW_TYPE_COMBO_ROW); }

std::vector<std::string> items(GtkWidget* combo) {
  std::vector<std::string> out;
  GListModel* m = adw_combo_row_get_model(ADW_COMBO_ROW(combo));
  for (guint i = 0; m && i < g_list_model_get_n_items(m); ++i) {
    out.emplace_back(gtk_string_list_get_string(GTK_STRING_LIST(m), i));
  }
  return out;
}

TEST_F(ThemeGui, AppearanceGroupShowsTheSavedChoice) {
  // The selected value is a position in the list: 0 is Auto, 3 Black, 5 Lucid. A name in the wrong
  // case, a number and a missing key all fall back to Auto.
  const struct {
    const char* saved;  // nullptr: no file
    guint selected;
  } cases[] = {
      {nullptr, 0},
      {"{\"theme\":\"lucid\"}\n", 5},
      {"{\"theme\":\"black\"}\n", 3},
      {"{\"theme\":\"Dark\"}\n", 0},
      {"{\"theme\":2}\n", 0},
      {"{}", 0},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    fs::remove(cfg_->file(), ec);
    if (c.saved) cfg_->save(c.saved);
    GtkWidget* g = app.appearanceGroup();
    show(g);
    EXPECT_STREQ(adw_preferences_group_get_title(ADW_PREFERENCES_GROUP(g)), "Appearance");
    const char* description = adw_preferences_group_get_description(ADW_PREFERENCES_GROUP(g));
    EXPECT_TRUE(!description || !*description);
    GtkWidget* combo = comboIn(g);
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(gui::findAllByType(g, ADW_TYPE_PREFERENCES_ROW).size(), 1u);
    EXPECT_EQ(gui::rowTitle(combo), "Colour scheme");
    EXPECT_EQ(items(combo), gui::themeLabels());
    EXPECT_EQ(adw_combo_row_get_selected(ADW_COMBO_ROW(combo)), c.selected)
        << (c.saved ? c.saved : "(no file)");
  }
}

TEST_F(ThemeGui, ChoosingAThemeWritesItThenAppliesIt) {
  // Light first, so that Amber, which forces dark, really changes the scheme: libadwaita sends no
  // notify when the same scheme is set again. Lucid then changes it back to light.
  app.applyTheme("light");
  GtkWidget* g = app.appearanceGroup();
  show(g);
  GtkWidget* combo = comboIn(g);
  ASSERT_NE(combo, nullptr);

  // When the scheme changes (inside applyTheme) the file must already hold
  // the new choice.
  std::string fileAtSchemeChange;
  const gulong id = gui::connect(styleManager(), "notify::color-scheme",
                                 [&] { fileAtSchemeChange = slurp(cfg_->file()); });

  adw_combo_row_set_selected(ADW_COMBO_ROW(combo), 4);  // Amber
  EXPECT_EQ(slurp(cfg_->file()), "{\"theme\":\"amber\"}\n");
  EXPECT_EQ(fileAtSchemeChange, "{\"theme\":\"amber\"}\n");
  EXPECT_EQ(adw_style_manager_get_color_scheme(styleManager()), ADW_COLOR_SCHEME_FORCE_DARK);
  EXPECT_EQ(holds(app.cssProvider.get()), parsed(gui::cssFor("amber")));

  adw_combo_row_set_selected(ADW_COMBO_ROW(combo), 5);  // Lucid
  EXPECT_EQ(slurp(cfg_->file()), "{\"theme\":\"lucid\"}\n");
  EXPECT_EQ(fileAtSchemeChange, "{\"theme\":\"lucid\"}\n");
  EXPECT_EQ(adw_style_manager_get_color_scheme(styleManager()), ADW_COLOR_SCHEME_FORCE_LIGHT);
  EXPECT_EQ(holds(app.cssProvider.get()), parsed(gui::cssFor("lucid")));
  // The style manager outlives the test, and the handler holds references to its locals, so it
  // must be disconnected here.
  g_signal_handler_disconnect(styleManager(), id);

  // A fresh group, as at the next start, shows the choice.
  GtkWidget* again = app.appearanceGroup();
  show(again);
  EXPECT_EQ(adw_combo_row_get_selected(ADW_COMBO_ROW(comboIn(again))), 5u);
}

TEST_F(ThemeGui, ChoosingAThemeRestylesEvenWhenItCannotBeSaved) {
  // A plain file stands where the parent directory should be, so nothing can be created below it
  // and saving fails whatever the user's permissions.
  spit(cfg_->root() / "plain", "x");
  cfg_->use(cfg_->root() / "plain" / "cfg");
  app.applyTheme("light");
  GtkWidget* g = app.appearanceGroup();
  show(g);
  adw_combo_row_set_selected(ADW_COMBO_ROW(comboIn(g)), 3);  // Black
  EXPECT_EQ(adw_style_manager_get_color_scheme(styleManager()), ADW_COLOR_SCHEME_FORCE_DARK);
  EXPECT_EQ(holds(app.cssProvider.get()), parsed(gui::cssFor("black")));
  EXPECT_FALSE(fs::exists(cfg_->file()));
  // The next start shows what was there before: nothing, so Auto.
  GtkWidget* again = app.appearanceGroup();
  show(again);
  EXPECT_EQ(adw_combo_row_get_selected(ADW_COMBO_ROW(comboIn(again))), 0u);
}

}  // namespace
