/*
 * Exercises the widgets shared by the hub pages on real GTK widgets: the group of DNS and firewall
 * commands, and the part list that a wizard step renders again and again. The first test finds the
 * command labels by their style class and measures their text once they have a size. The second
 * takes one StepParts through four renders in a row, each building on what the one before left in
 * the page body, and counts builds and updates.
 */
#include "gui/pages/operator/hubparts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gui/testing/guitest.h"
#include "gui/toolkit/wizardparts.h"

namespace gui {
namespace {

class HubPartsTest : public GuiTest {};

TEST_F(HubPartsTest, TheDNSAndUDPGroupShowsItsCommandsWhole) {
  GtkWidget* g = dnsAndUDPGroup("hub-a.example.net");
  gtk_widget_set_size_request(g, 900, -1);
  show(g);
  std::vector<std::string> codes;
  // Command labels are picked out by their CSS class, so the explaining labels beside them stay
  // out of the list.
  for (GtkWidget* w : findAllByClass(g, "code")) codes.push_back(gtk_label_get_text(GTK_LABEL(w)));
  EXPECT_NE(std::find(codes.begin(), codes.end(), "hub-a.example.net    A    <the machine's public IP>"), codes.end());
  EXPECT_TRUE(std::any_of(codes.begin(), codes.end(),
                          [](const std::string& c) { return c.find("('hub-a.example.net',51820)") != std::string::npos; }));
  EXPECT_NE(findByText(g, "Inbound UDP on 51820 — on hub-a.example.net:"), nullptr);
  // Beside wrapping labels each command gets the height of all its lines.
  const std::vector<GtkWidget*> code = findAllByClass(g, "code");
  ASSERT_EQ(code.size(), 3u);
  // A label's height is 0 until GTK has laid it out, so the comparison below must wait for that.
  ASSERT_TRUE(pumpUntil([&] {
    return std::all_of(code.begin(), code.end(), [](GtkWidget* c) { return gtk_widget_get_height(c) > 0; });
  }));
  for (size_t i = 0; i < code.size(); ++i) {
    PangoLayout* layout = gtk_label_get_layout(GTK_LABEL(code[i]));
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    EXPECT_GE(gtk_widget_get_height(code[i]), h) << i;
    // The first command may fit on one line; the other two must hold at least two, so a command
    // flattened to a single line fails here.
    EXPECT_GE(pango_layout_get_line_count(layout), i == 0 ? 1 : 2) << i;
  }
}

// A render's parts: those shown before under the same key keep their
// widgets and run their update; new keys are built; the rest goes.
TEST_F(HubPartsTest, StepPartsKeepWhatTheyShowedUnderTheSameKey) {
  Page page = newPage("Wizard");
  show(page);
  StepParts parts;
  int builds = 0, updates = 0;
  // The counters are shared by reference across all renders, but the key is copied, because build
  // runs after this lambda has returned.
  auto part = [&](const std::string& key) {
    return StepParts::Part{.key = key,
                           .build = [&builds, key] {
                             ++builds;
                             return label(key);
                           },
                           .update = [&updates] { ++updates; }};
  };
  // Reads the body's children from first to last, so the order of the parts is checked along with
  // their presence. It expects labels only, which is what build makes.
  auto shown = [&] {
    std::vector<std::string> out;
    for (GtkWidget* c = gtk_widget_get_first_child(GTK_WIDGET(page.body)); c; c = gtk_widget_get_next_sibling(c)) {
      out.push_back(gtk_label_get_text(GTK_LABEL(c)));
    }
    return out;
  };

  parts.show(page, {part("a"), part("b")});
  EXPECT_EQ(shown(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(builds, 2);
  GtkWidget* b = findByText(GTK_WIDGET(page.body), "b");

  parts.show(page, {part("c"), part("b")});
  EXPECT_EQ(shown(), (std::vector<std::string>{"c", "b"}));
  EXPECT_EQ(findByText(GTK_WIDGET(page.body), "b"), b) << "the same key keeps its widget";
  // The parts a and b cost two builds and c the third; b was only updated, which takes updates
  // from 0 to 1.
  EXPECT_EQ(builds, 3);
  EXPECT_EQ(updates, 1);

  // A kept part moves to where the render lists it.
  parts.show(page, {part("b"), part("d")});
  EXPECT_EQ(shown(), (std::vector<std::string>{"b", "d"}));
  EXPECT_EQ(findByText(GTK_WIDGET(page.body), "b"), b);

  // A body emptied behind its back is built again.
  page.clear();
  parts.show(page, {part("b")});
  EXPECT_EQ(shown(), (std::vector<std::string>{"b"}));
  EXPECT_NE(findByText(GTK_WIDGET(page.body), "b"), b);
}

}  // namespace
}  // namespace gui
