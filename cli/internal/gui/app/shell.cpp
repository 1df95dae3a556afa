/*
 * Builds the main window's shell, a split view with the section list, its header and a status
 * footer on one side and a banner above a navigation stack on the other. The parts reach each
 * other through App's members (split, nav, side, sections), so buildShell has to create them in a
 * fixed order. Selecting a row leads to showSection, which replaces the stack with that section's
 * page; further pages are pushed on top of it. The footer and the banner are redrawn from st, the
 * footer through a registered refresher and the banner through updateCPBanner.
 */
#include <cstdlib>

#include "agent/agent.h"
#include "agent/rpc.h"
#include "edition/edition.h"
#include "gui/app/actions.h"
#include "gui/app/app.h"
#include "gui/core/accounttexts.h"
#include "gui/core/format.h"
#include "gui/core/startsection.h"
#include "gui/core/theme.h"
#include "gui/core/usage.h"
#include "gui/toolkit/dialogs.h"

namespace gui {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

GtkWidget* sidebarRow(const Section& s) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
  gtk_box_append(GTK_BOX(box), gtk_image_new_from_icon_name(s.icon.c_str()));
  GtkWidget* l = gtk_label_new(s.title.c_str());
  // A title too long for the sidebar is cut with an ellipsis instead of widening it.
  gtk_label_set_ellipsize(GTK_LABEL(l), PANGO_ELLIPSIZE_END);
  gtk_label_set_xalign(GTK_LABEL(l), 0);
  gtk_box_append(GTK_BOX(box), l);
  GtkWidget* row = gtk_list_box_row_new();
  gtk_list_box_row_set_child(GTK_LIST_BOX_ROW(row), box);
  named(row, s.title);
  return row;
}

// Below this width the sidebar and the content share one pane, as
// libadwaita programs do; the content's back button returns to the sidebar.
constexpr const char* kNarrow = "max-width: 860sp";

// The window's one narrow-width breakpoint, made the first time a shell is
// built in it; it collapses whichever split view App shows then.
AdwBreakpoint* narrowBreakpoint(App& app) {
  // Breakpoints belong to the two Adwaita window types. For any other window, or none, the answer
  // is null and buildShell leaves the split view side by side.
  if (!app.win || (!ADW_IS_WINDOW(app.win) && !ADW_IS_APPLICATION_WINDOW(app.win))) return nullptr;
  // The window carries its breakpoint as object data, so a rebuilt shell finds the first one and
  // no second set of handlers is connected.
  if (auto* bp = static_cast<AdwBreakpoint*>(g_object_get_data(G_OBJECT(app.win), "lumvane-narrow"))) return bp;
  AdwBreakpoint* bp = adw_breakpoint_new(adw_breakpoint_condition_parse(kNarrow));
  // app.split is read when the signal fires, not when it is connected, so the handler acts on the
  // split view of the latest shell.
  connect(bp, "apply", [&app] {
    if (app.split) adw_navigation_split_view_set_collapsed(app.split, TRUE);
  });
  connect(bp, "unapply", [&app] {
    if (app.split) adw_navigation_split_view_set_collapsed(app.split, FALSE);
  });
  // This stores a bare pointer without a reference; the window takes ownership of the breakpoint
  // in the add call below.
  g_object_set_data(G_OBJECT(app.win), "lumvane-narrow", bp);
  if (ADW_IS_APPLICATION_WINDOW(app.win)) {
    adw_application_window_add_breakpoint(ADW_APPLICATION_WINDOW(app.win), bp);
  } else {
    adw_window_add_breakpoint(ADW_WINDOW(app.win), bp);
  }
  return bp;
}

// Null means either that no breakpoint applies now or that the window type has none.
AdwBreakpoint* currentBreakpoint(GtkWindow* win) {
  if (ADW_IS_APPLICATION_WINDOW(win)) return adw_application_window_get_current_breakpoint(ADW_APPLICATION_WINDOW(win));
  if (ADW_IS_WINDOW(win)) return adw_window_get_current_breakpoint(ADW_WINDOW(win));
  return nullptr;
}

}  // namespace

namespace {

// The "Operator" heading above the first administrators' section.
void operatorHeader(GtkListBoxRow* row, GtkListBoxRow* before, gpointer data) {
  // Row indexes are used directly as indexes into sections, which holds because sidebarList
  // appends the rows in that order.
  const auto& sections = static_cast<App*>(data)->sections;
  const int i = gtk_list_box_row_get_index(row);
  const int j = before ? gtk_list_box_row_get_index(before) : -1;
  // The heading goes where an administrators' section follows an ordinary one or starts the list.
  // With ordinary sections at 0 to 7 and administrators' at 8 to 12, row 8 gets it (i = 8, j = 7),
  // and row 9 does not, because row 8 is already an admin one.
  const bool first = i >= 0 && i < static_cast<int>(sections.size()) && sections[i].admin &&
                     (j < 0 || !sections[j].admin);
  if (!first) {
    // GTK may call this again for a row that had a heading before, so the heading is cleared
    // explicitly.
    gtk_list_box_row_set_header(row, nullptr);
    return;
  }
  GtkWidget* h = label("Operator", {"dim", "caption"});
  gtk_widget_set_margin_top(h, 12);
  gtk_widget_set_margin_start(h, 12);
  gtk_list_box_row_set_header(row, h);
}

// The entries hold just action names; each works when the application has an action registered
// under the part after "app.".
GtkWidget* appMenuButton() {
  GMenu* menu = g_menu_new();
  g_menu_append(menu, "Stop safely", "app.stop-safely");
  g_menu_append(menu, ("About " + edition::ProductName()).c_str(), "app.about");
  g_menu_append(menu, "Quit", "app.quit");
  GtkWidget* menuBtn = gtk_menu_button_new();
  gtk_menu_button_set_icon_name(GTK_MENU_BUTTON(menuBtn), "io.lumvane.open-menu-symbolic");
  gtk_widget_set_tooltip_text(menuBtn, "Main menu");
  named(menuBtn, "Main menu");
  gtk_menu_button_set_menu_model(GTK_MENU_BUTTON(menuBtn), G_MENU_MODEL(menu));
  // The button keeps its own reference to the model, so the one from g_menu_new is given up here.
  g_object_unref(menu);
  return menuBtn;
}

}  // namespace

// Makes one row per entry of sections, in the same order. The handlers, operatorHeader,
// selectSection and openStartSection all turn a row index into a section index, so rows must not
// be sorted, inserted or left out without changing them too.
GtkListBox* App::sidebarList() {
  GtkListBox* list = GTK_LIST_BOX(gtk_list_box_new());
  gtk_list_box_set_selection_mode(list, GTK_SELECTION_SINGLE);
  gtk_widget_add_css_class(GTK_WIDGET(list), "navigation-sidebar");
  for (const auto& s : sections) gtk_list_box_append(list, sidebarRow(s));
  gtk_list_box_set_header_func(list, operatorHeader, this, nullptr);
  connect(list, "row-selected", [this](GtkListBox*, GtkListBoxRow* row) {
    // The signal also comes with a null row when the selection is cleared.
    if (!row) return;
    const int i = gtk_list_box_row_get_index(row);
    if (i >= 0 && i < static_cast<int>(sections.size())) showSection(sections[i]);
    // Side by side, the page is what shows when the window narrows to one
    // pane; in one pane, arrows move through the list and only a click or
    // Enter opens the page.
    if (split && !adw_navigation_split_view_get_collapsed(split)) adw_navigation_split_view_set_show_content(split, TRUE);
    // A row chosen from elsewhere (a page's button, the start section) may
    // lie below the footer.
    idle([owner = Owner(row)] {
      // The scrolling waits for an idle turn, and the row may be gone by then, for example after a
      // rebuild; hold() is checked for that.
      if (Ref<GObject> r = owner.hold()) scrollIntoView(GTK_WIDGET(r.get()));
    });
  });
  // In one pane, a click or Enter on a section goes on to its page.
  connect(list, "row-activated", [this] {
    // A click on the row that is already selected emits no row-selected, so after going back to
    // the list this is what opens the page again.
    if (split) adw_navigation_split_view_set_show_content(split, TRUE);
  });
  // Arrows move between sections; Tab leaves the list for the page, Shift+Tab
  // for the header above it, rather than walking through every section.
  GtkEventController* keys = gtk_event_controller_key_new();
  connect(keys, "key-pressed", [this](GtkEventControllerKey*, guint key, guint, GdkModifierType mods) {
    // Shift+Tab can arrive as its own key, ISO_Left_Tab, or as Tab with the shift modifier, so
    // both forms count as going back.
    const bool back = key == GDK_KEY_ISO_Left_Tab || ((mods & GDK_SHIFT_MASK) && key == GDK_KEY_Tab);
    if (key != GDK_KEY_Tab && key != GDK_KEY_KP_Tab && key != GDK_KEY_ISO_Left_Tab) return false;
    if (!split) return false;
    if (back) {
      GtkWidget* bar = sideHeader ? GTK_WIDGET(sideHeader) : nullptr;
      // True stops the key here. When the header has nothing to focus the result is false, and
      // GTK's own Tab handling goes on.
      return bar && gtk_widget_child_focus(bar, GTK_DIR_TAB_BACKWARD) != FALSE;
    }
    // In one pane with the list showing, the page is out of sight, and focus must not move into
    // it.
    if (adw_navigation_split_view_get_collapsed(split) && !adw_navigation_split_view_get_show_content(split)) {
      return false;
    }
    AdwNavigationPage* content = adw_navigation_split_view_get_content(split);
    return content && gtk_widget_child_focus(GTK_WIDGET(content), GTK_DIR_TAB_FORWARD) != FALSE;
  });
  gtk_widget_add_controller(GTK_WIDGET(list), keys);
  return list;
}

// Sidebar: brand, menu and help toggle above the list and the footer.
AdwNavigationPage* App::sidebarPage() {
  GtkWidget* header = adw_header_bar_new();
  // Kept for the Shift+Tab branch in sidebarList, which moves focus into this bar.
  sideHeader = ADW_HEADER_BAR(header);
  adw_header_bar_set_title_widget(ADW_HEADER_BAR(header), brand());
  adw_header_bar_pack_end(ADW_HEADER_BAR(header), appMenuButton());
  GtkWidget* helpToggle = gtk_toggle_button_new_with_label("?");
  gtk_widget_set_tooltip_text(helpToggle, "Show what each thing is and what happens next");
  named(helpToggle, "Help");
  gtk_widget_add_css_class(helpToggle, "flat");
  // Set before the handler is connected, so taking over the present state of help does not count
  // as a click.
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(helpToggle), help);
  helpBtn = GTK_TOGGLE_BUTTON(helpToggle);
  connect(helpToggle, "toggled", [this](GtkToggleButton* b) {
    const bool on = gtk_toggle_button_get_active(b);
    // If the button is merely brought in line with help, the two already agree and setHelp is not
    // called again.
    if (on != help) setHelp(on, true);
  });
  adw_header_bar_pack_end(ADW_HEADER_BAR(header), helpToggle);

  GtkWidget* scroll = gtk_scrolled_window_new();
  // Without horizontal scrolling the list's width counts in the sidebar's own request. Just the
  // list scrolls vertically; the footer sits outside and stays in view.
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroll), GTK_WIDGET(side));
  gtk_widget_set_vexpand(scroll, TRUE);
  GtkWidget* sideBox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_append(GTK_BOX(sideBox), scroll);
  gtk_box_append(GTK_BOX(sideBox), statusFooter());
  GtkWidget* sideView = adw_toolbar_view_new();
  adw_toolbar_view_add_top_bar(ADW_TOOLBAR_VIEW(sideView), header);
  adw_toolbar_view_set_content(ADW_TOOLBAR_VIEW(sideView), sideBox);
  return adw_navigation_page_new(sideView, "Lumvane");
}

// Content: the control-plane banner above the navigation stack.
AdwNavigationPage* App::contentPage() {
  // A new banner starts hidden and untitled; updateCPBanner fills and reveals it.
  cpBanner = ADW_BANNER(adw_banner_new(""));
  adw_banner_set_button_label(cpBanner, "Sign in with another code\u2026");
  // This swaps the whole shell for the widget from firstRun, not just the page in the stack.
  connect(cpBanner, "button-clicked", [this](AdwBanner*) { setContent(firstRun()); });
  GtkWidget* contentBox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_append(GTK_BOX(contentBox), GTK_WIDGET(cpBanner));
  gtk_widget_set_vexpand(GTK_WIDGET(nav), TRUE);
  gtk_box_append(GTK_BOX(contentBox), GTK_WIDGET(nav));
  return adw_navigation_page_new(contentBox, "Content");
}

// LUMVANE_START_SECTION: the section to select, and the page to push on it.
void App::openStartSection() {
  const char* env = std::getenv("LUMVANE_START_SECTION");
  std::vector<std::string> ids;
  for (const auto& sec : sections) ids.push_back(sec.id);
  const StartSection start = parseStartSection(env ? env : "", ids);
  // An index past the end means there is nothing to select, which also covers an empty section
  // table.
  if (start.index >= sections.size()) return;
  // Selecting emits row-selected before this call returns, so showSection has already put the
  // section's page in the stack when openNew or openVolume adds to it.
  gtk_list_box_select_row(side, gtk_list_box_get_row_at_index(side, static_cast<int>(start.index)));
  const Section& sec = sections[start.index];
  if (start.newVolume && sec.openNew) sec.openNew(*this);
  // openNew and openVolume are optional in a Section, so each is checked before it is called.
  if (start.page == StartPage::None || !sec.openVolume || !st.vols.is_array()) return;
  // The volumes are those in st at the time the shell is built; if the name is not among them, the
  // section's own page stays on top.
  for (const json& vol : st.vols) {
    if (agent::str(field(vol, "name")) == start.volume) sec.openVolume(*this, vol);
  }
}

// Can be called again in the same window, for instance after is_admin changes. The order matters:
// nav and sections come before sidebarList, side before sidebarPage, which places it, and
// contentPage before updateCPBanner, which needs the banner. The start section comes last because
// it selects a row and may push pages.
void App::buildShell() {
  // The footer's refresher captures plain pointers to the widgets of the shell it was made for, so
  // those of an earlier shell are dropped first.
  refreshers.clear();
  split = ADW_NAVIGATION_SPLIT_VIEW(adw_navigation_split_view_new());
  nav = ADW_NAVIGATION_VIEW(adw_navigation_view_new());
  // Records which variant of the section table this sidebar was built from.
  sideAdmin = flag(st.auth, "is_admin");
  sections = sectionTable ? sectionTable(sideAdmin) : std::vector<Section>{};
  side = sidebarList();
  adw_navigation_split_view_set_sidebar(split, sidebarPage());
  adw_navigation_split_view_set_content(split, contentPage());
  adw_navigation_split_view_set_min_sidebar_width(split, 236);
  adw_navigation_split_view_set_max_sidebar_width(split, 260);
  // The breakpoint signals fire when the width crosses the limit. A shell built in a window that
  // is already narrow would get no signal, so its state is copied from the window here.
  if (AdwBreakpoint* bp = narrowBreakpoint(*this)) adw_navigation_split_view_set_collapsed(split, currentBreakpoint(win) == bp);
  setContent(GTK_WIDGET(split));
  updateCPBanner();
  openStartSection();
}

void App::showSection(const Section& s) {
  if (!nav) return;
  // The page is looked up by tag in the whole stack, not just at the top. If a detail page lies
  // over the section's page, the section still counts as shown and the detail stays.
  if (adw_navigation_view_find_page(nav, s.id.c_str())) return;
  GtkWidget* w = s.build(*this);
  AdwNavigationPage* p = adw_navigation_page_new(w, s.title.c_str());
  adw_navigation_page_set_tag(p, s.id.c_str());
  AdwNavigationPage* pages[] = {p};
  // Replacing drops the old section's page together with whatever was pushed on it, leaving a
  // stack of one.
  adw_navigation_view_replace(nav, pages, 1);
}

void App::push(GtkWidget* w, const std::string& title) {
  if (!nav) return;
  adw_navigation_view_push(nav, adw_navigation_page_new(w, title.c_str()));
}

void App::push(AdwNavigationPage* page) {
  if (nav) {
    adw_navigation_view_push(nav, page);
  } else {
    // A newly made page has a floating reference that nobody owns. With no stack to take it,
    // sinking and releasing that reference frees the page.
    g_object_unref(g_object_ref_sink(page));
  }
}

void App::pop(AdwNavigationPage* from) {
  // A caller that passes its own page pops it just while it is the visible one, so a late answer
  // cannot close a page opened since. Null pops whatever is on top; the last page in the stack
  // stays.
  if (nav && (!from || adw_navigation_view_get_visible_page(nav) == from)) adw_navigation_view_pop(nav);
}

// Works through the list's row-selected handler, which shows the page. An unknown id changes
// nothing, and neither does the id already selected.
void App::selectSection(const std::string& id) {
  if (!side) return;
  for (size_t i = 0; i < sections.size(); ++i) {
    if (sections[i].id == id) {
      gtk_list_box_select_row(side, gtk_list_box_get_row_at_index(side, static_cast<int>(i)));
      return;
    }
  }
}

GtkWidget* App::brand() {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  GtkWidget* icon = gtk_image_new_from_icon_name("io.lumvane.Lumvane");
  gtk_image_set_pixel_size(GTK_IMAGE(icon), 22);
  gtk_box_append(GTK_BOX(box), icon);
  gtk_box_append(GTK_BOX(box), markup(colours::span(colours::kBrandLum, "lum") +
                                          colours::span(colours::kBrandVane, "vane") +
                                          colours::span(colours::kBrandDesk, ".desk"),
                                      {"brand"}));
  return box;
}

std::string App::planName() const { return gui::planName(st.account, st.auth); }

// Creates the labels and the bar once and leaves the changing values to the refresh closure, which
// reads st each time it runs.
GtkWidget* App::statusFooter() {
  GtkWidget* outer = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_margin_start(outer, 10);
  gtk_widget_set_margin_end(outer, 10);
  gtk_widget_set_margin_bottom(outer, 10);
  GtkWidget* card = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  gtk_widget_add_css_class(card, "plan-card");
  gtk_box_append(GTK_BOX(outer), card);

  GtkWidget* plan = oneLine(label("", {"muted"}));
  GtkWidget* usage = gtk_label_new("");
  gtk_widget_add_css_class(usage, "mono");
  gtk_label_set_xalign(GTK_LABEL(usage), 1);
  gtk_widget_set_hexpand(usage, TRUE);
  gtk_widget_set_halign(usage, GTK_ALIGN_END);
  GtkWidget* top = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_box_append(GTK_BOX(top), plan);
  gtk_box_append(GTK_BOX(top), usage);
  gtk_box_append(GTK_BOX(card), top);
  GtkWidget* meter = bar(0, {});
  gtk_box_append(GTK_BOX(card), meter);
  GtkWidget* overage = label("", {"caption", "state-warn"});
  gtk_label_set_max_width_chars(GTK_LABEL(overage), 24);
  gtk_widget_set_visible(overage, FALSE);
  gtk_box_append(GTK_BOX(card), overage);
  // The address is read once here and is not part of refresh, so a different one shows after the
  // next buildShell.
  GtkWidget* mail = label(agent::str(field(st.auth, "email")), {"caption", "muted"});
  oneLine(mail);
  gtk_box_append(GTK_BOX(card), mail);
  GtkWidget* engine = oneLine(markup("", {"caption"}));
  gtk_box_append(GTK_BOX(card), engine);

  auto refresh = [this, plan, usage, meter, overage, engine] {
    setText(plan, planName());
    const std::string over = overageMessage(st.account);
    setText(overage, over);
    gtk_widget_set_visible(overage, !over.empty());
    int64_t c = capacityBytes(st.account);
    // The account's capacity comes first, and the purchased figure from st.auth steps in when it
    // is 0. With no account capacity and 2147483648 purchased, the label ends in "/ 2 GiB".
    if (c == 0) c = agent::num(field(st.auth, "purchased_capacity_bytes"));
    const int64_t u = usedBytes(st.account, st.vols);
    setText(usage, agent::GiB(u) + " / " + agent::GiB(c));
    // Without a capacity there is nothing to divide by, and the bar keeps its last fraction. 1 GiB
    // used of 4 GiB gives 0.25.
    if (c > 0)
      gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(meter),
                                    clamp01(static_cast<double>(u) / static_cast<double>(c)));
    const std::string status = agent::str(field(st.vm, "status"));
    std::string m;
    if (status.empty()) {
      m = colours::span(colours::kWarning, "\u25cf") + " Engine not set up";
    } else if (status == "Running") {
      m = colours::span(colours::kRunning, "\u25cf") + " Engine running";
    } else {
      // The status is text from the agent placed inside markup, so it is escaped; a status of
      // "Stopped <b>&" then shows literally.
      m = colours::span(colours::kWarning, "\u25cf") + " Engine " + esc(status);
    }
    setMarkup(engine, m);
  };
  // The first run fills the labels at once; later ones come through the registered refresher.
  refresh();
  addRefresher(outer, refresh);
  return outer;
}

void App::updateCPBanner() {
  if (!cpBanner) return;
  const json cp = agent::asMap(field(st.auth, "control_plane"));
  const json& reachable = field(cp, "reachable");
  // The banner needs an explicit false. A missing key or a value of another type counts as not
  // known and keeps it hidden.
  if (!cp.empty() && reachable.is_boolean() && !reachable.get<bool>()) {
    setBannerTitle(cpBanner, agent::str(field(cp, "message")));
    adw_banner_set_revealed(cpBanner, TRUE);
  } else {
    adw_banner_set_revealed(cpBanner, FALSE);
  }
}

// A "held" text in st.vm means that stopping is not possible now: it is shown as a toast and
// neither the dialog nor the request follows. Otherwise the dialog prefers the agent's own
// "stop_says" to the built-in text.
void App::stopSafely() {
  const std::string held = agent::str(field(st.vm, "held"));
  if (!held.empty()) {
    // The text goes through "%s" because a percent sign in it would otherwise be read as a format.
    toastf("%s", held.c_str());
    return;
  }
  std::string body = agent::str(field(st.vm, "stop_says"));
  if (body.empty())
    body =
        "Every volume on this computer is unmounted after its last change has reached the vault; then the engine "
        "stops. Nothing is lost, and it can take a while if much is waiting to upload.";
  confirm(win, "Stop safely?", body, "Stop safely", false, [this] {
    toastf("stopping safely\u2026");
    if (!rpc) return;
    // 4200 seconds is 70 minutes, a long limit because the answer may have to wait for uploads to
    // finish.
    callAndToast(*this, "engine.stop_safely", json(), 4200s, "", [this](const json& r) {
            const std::string note = agent::str(field(agent::asMap(r), "note"));
            // A note from the agent takes the place of the standard notification; the state is
            // reloaded in both cases.
            if (!note.empty()) {
              toastf("%s", note.c_str());
            } else {
              notify("stopped", edition::ProductName() + " stopped safely",
                     "Every change reached the vault before the engine stopped.");
            }
            refreshAll();
          });
  });
}

}  // namespace gui
