// The administrators' pages driven as an administrator would, against the
// real stand-in agent program: approve a registration, mark an export order
// shipped, revoke a token, delete an error report. With LUMVANE_SHOTS=DIR set, a second test saves
// screenshots of each page in the light and the dark palette.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "gui/app/app.h"
#include "gui/testing/simtest.h"

namespace gui {
namespace {

using namespace std::chrono_literals;

class OperatorE2E : public SimTest {
 protected:
  OperatorE2E() { scenario = "admin"; }

  // Shows a section and waits for its page to hold row.
  bool openSection(const std::string& id, const std::string& row) {
    app.selectSection(id);
    return pumpUntil([&] { return visible() && findRow(visible(), row) && !spinning(); });
  }
  bool spinning() {
    GtkWidget* s = findByType(visible(), GTK_TYPE_SPINNER);
    return s && gtk_spinner_get_spinning(GTK_SPINNER(s));
  }
  std::string subtitleOf(const std::string& row) {
    GtkWidget* r = visible() ? findRow(visible(), row) : nullptr;
    const char* s = r ? adw_action_row_get_subtitle(ADW_ACTION_ROW(r)) : nullptr;
    return s ? s : "";
  }
  std::string visibleTitle() {
    GtkWidget* v = visible();
    return v ? adw_navigation_page_get_title(ADW_NAVIGATION_PAGE(v)) : "";
  }
  // The group that holds row, by its title.
  std::string groupOfRow(const std::string& row) {
    GtkWidget* r = visible() ? findRow(visible(), row) : nullptr;
    for (GtkWidget* w = r; w; w = gtk_widget_get_parent(w)) {
      if (ADW_IS_PREFERENCES_GROUP(w)) return adw_preferences_group_get_title(ADW_PREFERENCES_GROUP(w));
    }
    return "";
  }
};

TEST_F(OperatorE2E, ApproveARegistration) {
  ASSERT_TRUE(openSection("op-users", "noor@tideline.example")) << seen();
  EXPECT_EQ(groupOfRow("noor@tideline.example"), "Pending registrations");
  EXPECT_EQ(findButton(findRow(visible(), "robin@example.com"), "Delete"), nullptr) << "an administrator";
  EXPECT_NE(findButton(findRow(visible(), "sam@example.com"), "Delete"), nullptr);
  ASSERT_TRUE(click(findButton(findRow(visible(), "noor@tideline.example"), "Approve")));
  ASSERT_TRUE(pumpUntil([&] { return groupOfRow("noor@tideline.example") == "Users"; })) << seen();
  EXPECT_EQ(subtitleOf("noor@tideline.example").rfind("active · Tideline Surveys · registered ", 0), 0u);
  EXPECT_NE(findButton(findRow(visible(), "noor@tideline.example"), "Delete"), nullptr);
}

TEST_F(OperatorE2E, MarkAnOrderShipped) {
  const std::string heading = "#304 · northfield · imaging";
  app.selectSection("op-exports");
  auto card = [&]() -> GtkWidget* {
    for (GtkWidget* w = visible() ? findByText(visible(), heading) : nullptr; w; w = gtk_widget_get_parent(w)) {
      if (gtk_widget_has_css_class(w, "card")) return w;
    }
    return nullptr;
  };
  ASSERT_TRUE(pumpUntil([&] { return card() && !spinning(); })) << seen();
  EXPECT_NE(findByText(card(), "Download it for writing, verify, write the medium, verify the medium, then ship:"),
            nullptr);
  EXPECT_NE(find(card(), [](GtkWidget* w) {
              return GTK_IS_LABEL(w) && gtk_widget_has_css_class(w, "codebox") &&
                     shownText(w).find("export download https://hub.lumvane.example/x/304/77ab10 --to ~/orders/304") !=
                         std::string::npos;
            }),
            nullptr)
      << seen();
  ASSERT_TRUE(click(findButton(card(), "Mark shipped")));
  ASSERT_TRUE(pumpUntil([] { return currentDialog() != nullptr; }));
  ASSERT_TRUE(typeInto(findByType(GTK_WIDGET(currentDialog()), GTK_TYPE_EDITABLE), "  JD0146 "));
  ASSERT_TRUE(respond(currentDialog(), "go"));
  ASSERT_TRUE(pumpUntil([&] { return card() && findButton(card(), "Remove from the list") && !spinning(); })) << seen();
  EXPECT_EQ(findButton(card(), "Mark shipped"), nullptr);
  EXPECT_NE(find(card(), [](GtkWidget* w) { return GTK_IS_LABEL(w) && shownText(w).starts_with("JD0146 · shipped "); }),
            nullptr)
      << seen();
  EXPECT_EQ(findByText(card(), "Download it for writing, verify, write the medium, verify the medium, then ship:"),
            nullptr)
      << "the staged files went";
}

TEST_F(OperatorE2E, RevokeAToken) {
  ASSERT_TRUE(openSection("op-tokens", "build-server")) << seen();
  GtkWidget* own = findRow(visible(), "robin-laptop");
  ASSERT_NE(own, nullptr);
  EXPECT_NE(findByText(own, "this computer"), nullptr);
  EXPECT_EQ(findButton(own, "Revoke"), nullptr);
  EXPECT_EQ(subtitleOf("build-server").find("revoked"), std::string::npos);
  ASSERT_TRUE(click(findButton(findRow(visible(), "build-server"), "Revoke")));
  ASSERT_TRUE(pumpUntil([] { return currentDialog() != nullptr; }));
  ASSERT_TRUE(respond(currentDialog(), "go"));
  ASSERT_TRUE(pumpUntil([&] { return subtitleOf("build-server").ends_with(" · revoked"); })) << seen();

  // Pruning drops it with the others that no longer work; this computer's stays.
  ASSERT_TRUE(click(findButton(findRow(visible(), "Prune"), "Prune")));
  ASSERT_TRUE(pumpUntil([&] { return !findRow(visible(), "build-server") && findRow(visible(), "Prune"); })) << seen();
  EXPECT_NE(findRow(visible(), "robin-laptop"), nullptr);
  EXPECT_EQ(findRow(visible(), "leaked-ci"), nullptr);
}

TEST_F(OperatorE2E, DeleteAnErrorReport) {
  const std::string row = "#1012  mount  sam@example.com";
  ASSERT_TRUE(openSection("op-reports", row)) << seen();
  ASSERT_TRUE(click(findButton(findRow(visible(), row), "Open")));
  ASSERT_TRUE(pumpUntil([&] { return visibleTitle() == "Error report #1012" && findRow(visible(), "volume"); }))
      << seen();
  EXPECT_EQ(subtitleOf("volume"), "projects");
  EXPECT_EQ(subtitleOf("attempt"), "3");
  EXPECT_NE(find(visible(),
                 [](GtkWidget* w) { return GTK_IS_LABEL(w) && shownText(w).starts_with("Error: mount failed\n"); }),
            nullptr)
      << "the trace";
  ASSERT_TRUE(click(findButton(findRow(visible(), "Delete this report"), "Delete")));
  ASSERT_TRUE(pumpUntil([&] { return visibleTitle() == "Error reports"; })) << seen();
  ASSERT_TRUE(pumpUntil([&] { return findRow(visible(), "#1013  sign-in  northfield") && !findRow(visible(), row); }))
      << seen();
}

TEST_F(OperatorE2E, Screenshots) {
  prepareShots();
  for (const char* palette : {"light", "dark"}) {
    app.applyTheme(palette);
    const std::string p = palette;
    ASSERT_TRUE(openSection("op-users", "noor@tideline.example"));
    saveShot("op-users-" + p);
    app.selectSection("op-exports");
    ASSERT_TRUE(pumpUntil([&] { return visible() && findByText(visible(), "#301 · harbour-design · photos"); }));
    ASSERT_TRUE(pumpUntil([&] { return !spinning(); }));
    saveShot("op-exports-" + p);
    ASSERT_TRUE(openSection("op-tokens", "robin-laptop"));
    saveShot("op-tokens-" + p);
    ASSERT_TRUE(openSection("op-reports", "#1012  mount  sam@example.com"));
    saveShot("op-reports-" + p);
    ASSERT_TRUE(click(findButton(findRow(visible(), "#1012  mount  sam@example.com"), "Open")));
    ASSERT_TRUE(pumpUntil([&] { return visibleTitle() == "Error report #1012" && findRow(visible(), "volume"); }));
    saveShot("op-report-" + p);
    saveShot("op-report-body-" + p, findByClass(visible(), "board"));
    adw_navigation_view_pop(app.nav);
    pumpUntil([&] { return visibleTitle() == "Error reports"; });
  }
}

}  // namespace
}  // namespace gui
