// The history pages driven as a user would, against the real stand-in agent
// program: open a view at a dragged moment, prepare a copy of the past and
// make it a volume, save a retention policy. With LUMVANE_SHOTS=DIR set, a
// second test saves screenshots of both sections' pages.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <format>
#include <optional>
#include <string>

#include "agent/agent.h"
#include "gui/app/app.h"
#include "gui/core/format.h"
#include "gui/core/points.h"
#include "gui/pages/history/timetravel.h"
#include "gui/testing/simtest.h"

namespace gui {
namespace {

using namespace std::chrono_literals;

class HistoryE2E : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    setTimeTravelPollPause(300ms);
  }
  void TearDown() override {
    setTimeTravelPollPause(10s);
    SimTest::TearDown();
  }

  // Shows a section and presses the row of a volume on its page.
  bool openFromSection(const std::string& section, const std::string& volume, const std::string& title) {
    app.selectSection(section);
    if (!pumpUntil([&] { return vrow(volume) != nullptr; })) return false;
    if (!press(vrow(volume))) return false;
    return pumpUntil([&] {
      GtkWidget* v = visible();
      return v && adw_navigation_page_get_title(ADW_NAVIGATION_PAGE(v)) == title;
    });
  }
  GtkWidget* entry() { return findByClass(visible(), "field"); }
  // The chosen moment as the page's entry shows it, in local time.
  std::optional<Instant> chosen() {
    GtkWidget* e = entry();
    if (!e) return std::nullopt;
    std::tm tm{};
    if (!strptime(gtk_editable_get_text(GTK_EDITABLE(e)), "%Y-%m-%d %H:%M:%S", &tm)) return std::nullopt;
    tm.tm_isdst = -1;
    return Instant(std::chrono::seconds(std::mktime(&tm)));
  }
  // Drags on the timeline from fraction f of its width.
  bool dragAt(double f) {
    GtkWidget* area = findByClass(visible(), "timeline");
    if (!area || !pumpUntil([&] { return gtk_widget_get_width(area) > 0; })) return false;
    GtkEventController* drag = controllerOf(area, GTK_TYPE_GESTURE_DRAG);
    if (drag) g_signal_emit_by_name(drag, "drag-begin", f * gtk_widget_get_width(area), 40.0);
    return drag != nullptr;
  }
  bool hasText(const std::string& text) { return visible() && findByText(visible(), text) != nullptr; }
  // Re-reads the page as a user does by picking another window and back.
  void reloadByRange() {
    GtkWidget* menu = findByType(visible(), GTK_TYPE_DROP_DOWN);
    ASSERT_NE(menu, nullptr);
    const guint now = gtk_drop_down_get_selected(GTK_DROP_DOWN(menu));
    gtk_drop_down_set_selected(GTK_DROP_DOWN(menu), now == 0 ? 1 : 0);
  }
};

TEST_F(HistoryE2E, OpenAViewAtADraggedMomentAndMakeAVolumeFromThePast) {
  ASSERT_TRUE(openFromSection("timetravel", "builds", "Morrowglass · builds")) << seen();
  // The agent lists for a few seconds first; then the points come.
  ASSERT_TRUE(pumpUntil([&] { return hasText("Restore points · last 24 hours") && findButton(visible(), "Open"); },
                        30s))
      << seen();

  // About 8.6 hours ago: 0.7 of the way along the log axis from now.
  ASSERT_TRUE(dragAt(0.3));
  pump();
  auto t = chosen();
  ASSERT_TRUE(t);
  const auto age = now() - *t;
  EXPECT_GT(age, 8h);
  EXPECT_LT(age, 9h + 15min);
  const std::string view = std::format("tt-{:%Y%m%d-%H%M%S}", std::chrono::floor<std::chrono::seconds>(*t));

  ASSERT_TRUE(click(findButton(visible(), "Open this second read-only")));
  ASSERT_TRUE(pumpUntil([&] { return hasText(view) && findButton(visible(), "Mount"); }, 30s))
      << "the view never showed: " << seen();
  ASSERT_TRUE(click(findButton(visible(), "Mount")));
  ASSERT_TRUE(pumpUntil([&] { return hasText("/mnt/zorva/builds-view-" + view); }, 30s)) << seen();

  // A writable copy of that second, under its default name.
  const std::string copy = std::format("builds-{:%m%d-%H%M}", std::chrono::floor<std::chrono::seconds>(*t));
  ASSERT_TRUE(click(findButton(visible(), "New volume from this second")));
  ASSERT_TRUE(pumpUntil([] { return currentDialog() != nullptr; }));
  ASSERT_TRUE(respond(currentDialog(), "go"));
  ASSERT_TRUE(pumpUntil([&] { return hasText(copy); }, 30s)) << seen();
  // It fills for some seconds; the page reads it anew when asked to.
  ASSERT_TRUE(pumpUntil(
      [&] {
        if (findButton(visible(), "Make it a volume")) return true;
        reloadByRange();
        pumpFor(500ms);
        return false;
      },
      60s))
      << seen();
  ASSERT_TRUE(click(findButton(visible(), "Make it a volume")));
  ASSERT_TRUE(pumpUntil([] { return currentDialog() != nullptr; }));
  ASSERT_TRUE(respond(currentDialog(), "go"));
  ASSERT_TRUE(pumpUntil(
      [&] {
        for (const auto& v : app.st.vols) {
          if (agent::str(field(v, "name")) == copy) return true;
        }
        return false;
      },
      30s))
      << "the copy never became a volume";
  EXPECT_TRUE(pumpUntil([&] { return !hasText(copy); }, 30s)) << "the copy stayed among those in the making";
}

TEST_F(HistoryE2E, SaveAPolicyAndReadItBack) {
  ASSERT_TRUE(openFromSection("policy", "photos", "History · photos")) << seen();
  // What the agent keeps comes first; until then the page shows Standard.
  ASSERT_TRUE(pumpUntil([&] { return !gtk_spinner_get_spinning(GTK_SPINNER(findByType(visible(), GTK_TYPE_SPINNER))); },
                        30s));
  ASSERT_FALSE(gtk_widget_get_sensitive(findButton(visible(), "Save policy")));
  EXPECT_TRUE(hasText("43,200 pts"));
  // The Extended card: the card around its name.
  GtkWidget* extended = nullptr;
  for (GtkWidget* h : findAllByClass(visible(), "h2")) {
    if (shownText(h) != "Extended") continue;
    extended = h;
    while (extended && !gtk_widget_has_css_class(extended, "card")) extended = gtk_widget_get_parent(extended);
  }
  ASSERT_NE(extended, nullptr);
  ASSERT_TRUE(press(extended));
  ASSERT_TRUE(pumpUntil([&] { return hasText("172,800 pts"); })) << seen();
  ASSERT_TRUE(click(findButton(visible(), "Save policy")));
  ASSERT_TRUE(pumpUntil([&] { return !gtk_widget_get_sensitive(findButton(visible(), "Save policy")); }, 30s));

  // A new page reads what the agent kept.
  adw_navigation_view_pop(app.nav);
  ASSERT_TRUE(openFromSection("policy", "photos", "History · photos")) << seen();
  ASSERT_TRUE(pumpUntil([&] { return hasText("172,800 pts"); }, 30s)) << seen();
  EXPECT_FALSE(hasText("43,200 pts"));
}

TEST_F(HistoryE2E, Screenshots) {
  prepareShots();
  // The volume section's history lines: restore points and the collapse row.
  ASSERT_TRUE(pumpUntil([&] { return vrow("projects") != nullptr; }));
  ASSERT_TRUE(press(vrow("projects")));
  ASSERT_TRUE(pumpUntil([&] { return findButton(visible(), "Collapse history…") != nullptr; }, 30s)) << seen();
  // The agent lists the points first; a later rebuild of the section (the
  // status refresh, done here by hand) shows their count.
  ASSERT_TRUE(pumpUntil([&] {
    GtkWidget* k = findByText(visible(), "Restore points");
    GtkWidget* v = k ? gtk_widget_get_last_child(gtk_widget_get_parent(k)) : nullptr;
    if (v && GTK_IS_LABEL(v) && shownText(v) != "…" && shownText(v) != "—") return true;
    app.refreshAll();
    pumpFor(1s);
    return false;
  }, 60s));
  // The card of facts and settings, whole, though the page shows its top only.
  GtkWidget* card = findByText(visible(), "Restore points");
  while (card && !gtk_widget_has_css_class(card, "card")) card = gtk_widget_get_parent(card);
  ASSERT_NE(card, nullptr);
  saveShot("volumes-history", card);
  app.selectSection("timetravel");
  ASSERT_TRUE(pumpUntil([&] { return vrow("projects") != nullptr; }));
  saveShot("timetravel");
  ASSERT_TRUE(openFromSection("timetravel", "projects", "Morrowglass · projects"));
  ASSERT_TRUE(pumpUntil([&] { return findButton(visible(), "Open") != nullptr; }, 30s)) << seen();
  saveShot("timetravel-projects");
  app.selectSection("policy");
  ASSERT_TRUE(pumpUntil([&] { return vrow("projects") != nullptr; }));
  saveShot("policy");
  ASSERT_TRUE(openFromSection("policy", "projects", "History · projects"));
  ASSERT_TRUE(pumpUntil([&] {
    GtkWidget* spinner = findByType(visible(), GTK_TYPE_SPINNER);
    return findButton(visible(), "Pin this moment") != nullptr &&
           !(spinner && gtk_spinner_get_spinning(GTK_SPINNER(spinner)));
  }, 30s)) << seen();
  saveShot("policy-projects");
  // The whole page body, its lower cards included.
  GtkWidget* pin = findButton(visible(), "Pin this moment");
  ASSERT_NE(pin, nullptr);
  GtkWidget* body = gtk_widget_get_ancestor(pin, GTK_TYPE_VIEWPORT);
  ASSERT_NE(body, nullptr);
  saveShot("policy-projects-body", gtk_widget_get_first_child(body));
}

}  // namespace
}  // namespace gui
