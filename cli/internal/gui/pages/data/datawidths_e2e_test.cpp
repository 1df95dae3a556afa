// The data pages with the stand-in agent's data, laid out in a wide and a
// narrow window: none asks for more width than the window has, no label
// breaks inside a word, and layout logs nothing (the fixture fails a test
// on any warning, "exceeds AdwWindow width" and "Trying to measure" too).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "edition/edition.h"
#include "gui/testing/simtest.h"

namespace gui {
namespace {

using namespace std::chrono_literals;

class DataWidths : public SimTest {};

TEST_F(DataWidths, EveryPageFitsTheWindowWithWordsWhole) {
  struct Case {
    const char* section;
    const char* shows;                   // a text the loaded page holds
    std::function<void(GtkWidget*)> go;  // what the user does there first
  };
  const Case cases[] = {
      {"export", "Recent copies", {}},
      {"export", "Recent copies",
       [](GtkWidget* page) {
         if (edition::SelfHosted()) return;
         ASSERT_TRUE(press(gtk_widget_get_parent(findByText(page, "Ship it to me"))));
         ASSERT_TRUE(pumpUntil([&] { return findByText(page, "Postal address") != nullptr; }));
       }},
      {"directory", "Kerberos configured", {}},
      {"storage", "studio-archive", {}},
      {"storage", "studio-archive",
       [](GtkWidget* page) {
         ASSERT_TRUE(click(findButton(page, "+ Add a store")));
         ASSERT_TRUE(pumpUntil([&] { return findRow(page, "Secret key") != nullptr; }));
         adw_combo_row_set_selected(ADW_COMBO_ROW(findRow(page, "Provider")), 1);
       }},
      {"advanced", "Housekeeping", {}},
  };
  prepareShots();  // the program's stylesheet: its paddings take width too
  for (int width : {1180, 880, 680}) {  // 880: the narrowest content beside the sidebar
    gtk_window_set_default_size(win, width, 700);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.section) + " at " + std::to_string(width) + (c.go ? ", acted on" : ""));
      app.selectSection("volumes");
      app.selectSection(c.section);
      ASSERT_TRUE(pumpUntil([&] { return visible() && findByText(visible(), c.shows); }, 20s)) << seen();
      GtkWidget* page = visible();
      if (c.go) c.go(page);
      ASSERT_FALSE(HasFatalFailure());
      ASSERT_TRUE(settle());
      EXPECT_LE(gtk_widget_get_width(GTK_WIDGET(win)), width) << "the window is not widened";
      EXPECT_LE(minWidth(page), gtk_widget_get_width(page)) << "the page asks for no more than it has";
      EXPECT_EQ(brokenWords(page), std::vector<std::string>());
      EXPECT_EQ(cutTexts(page), std::vector<std::string>()) << "these texts fit their cap: shown whole";
    }
  }
}

}  // namespace
}  // namespace gui
