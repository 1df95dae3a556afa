// The Account & engine page with the stand-in agent's data (an engine
// running with its appliances, tokens), laid out in a wide and a narrow
// window: it asks for no more width than the window has, no label breaks
// inside a word, and layout logs nothing (the fixture fails a test on any
// warning).
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "gui/testing/simtest.h"

namespace gui {
namespace {

using namespace std::chrono_literals;

class AccountWidths : public SimTest {};

TEST_F(AccountWidths, ThePageFitsTheWindowWithWordsWhole) {
  prepareShots();  // the program's stylesheet: its paddings take width too
  for (int width : {1180, 880, 680}) {  // 880: the narrowest content beside the sidebar
    SCOPED_TRACE(width);
    gtk_window_set_default_size(win, width, 700);
    app.selectSection("volumes");
    app.selectSection("account");
    ASSERT_TRUE(pumpUntil([&] { return visible() && findByText(visible(), "Up to date."); }, 30s)) << seen();
    GtkWidget* page = visible();
    ASSERT_NE(findByText(page, "zorva-projects"), nullptr) << "the engine runs with its appliances";
    ASSERT_TRUE(settle());
    EXPECT_LE(gtk_widget_get_width(GTK_WIDGET(win)), width) << "the window is not widened";
    EXPECT_LE(minWidth(page), gtk_widget_get_width(page)) << "the page asks for no more than it has";
    EXPECT_EQ(brokenWords(page), std::vector<std::string>());
      EXPECT_EQ(cutTexts(page), std::vector<std::string>()) << "these texts fit their cap: shown whole";
  }
}

}  // namespace
}  // namespace gui
