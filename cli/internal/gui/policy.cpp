/*
 * Turns a volume's retention policy into text and back, and builds the pages that show and edit
 * it. The per-volume page keeps its edits in one shared PolicyState: handlers change its current
 * policy and the page is then rebuilt from that state, so no widget holds a value of its own. Two
 * background loads, the policy and the lock days, fill the state and rebuild the page when they
 * arrive, in either order. Edits stay local until the save button sends them. Tier numbers are
 * positions in Policy, so the tier table and the presets must keep the same order.
 */
#include "gui/policy.h"

#include <array>
#include <charconv>
#include <cmath>
#include <ctime>
#include <limits>
#include <memory>
#include <vector>

#include "agent/agent.h"
#include "agent/rpc.h"
#include "gui/actions.h"
#include "gui/app.h"
#include "gui/chooser.h"
#include "gui/collapse.h"
#include "gui/format.h"
#include "gui/gui_theme.h"
#include "gui/points.h"
#include "gui/state.h"
#include "gui/widgets.h"

namespace gui {

using agent::num;
using agent::str;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

struct TierChoice {
  int64_t n;
  const char* label;
};

struct TierDef {
  const char* every;
  const char* unit;
  const char* dot;
  std::vector<TierChoice> choices;
  int64_t milliPoints;  // points per unit, in thousandths, so 4.345 stays exact
};

// Row i describes Policy[i], and each choice's n is counted in that row's unit: 720 in the first
// row is 720 minutes, shown as "12 hours". The table is static, so references into it stay valid
// after the call.
const std::array<TierDef, 6>& tiers() {
  static const std::array<TierDef, 6> table{{
      {"every second", "minutes", colours::kTierSecond,
       {{0, "not kept"}, {60, "1 hour"}, {360, "6 hours"}, {720, "12 hours"}, {1440, "24 hours"}, {2880, "48 hours"}},
       60000},
      {"every minute", "hours", colours::kTierMinute,
       {{0, "not kept"}, {6, "6 hours"}, {12, "12 hours"}, {24, "24 hours"}, {48, "2 days"}, {72, "3 days"}},
       60000},
      {"every hour", "days", colours::kTierHour,
       {{0, "not kept"}, {1, "1 day"}, {3, "3 days"}, {7, "7 days"}, {14, "14 days"}, {30, "30 days"}},
       24000},
      {"every day", "weeks", colours::kTierDay,
       {{0, "not kept"}, {1, "1 week"}, {2, "2 weeks"}, {4, "4 weeks"}, {8, "8 weeks"}, {12, "12 weeks"}},
       7000},
      {"every week", "months", colours::kTierWeek,
       {{0, "not kept"}, {1, "1 month"}, {3, "3 months"}, {6, "6 months"}, {12, "12 months"}, {24, "24 months"}},
       4345},
      {"every month", "years", colours::kTierMonth,
       {{0, "not kept"}, {1, "1 year"}, {2, "2 years"}, {3, "3 years"}, {5, "5 years"}, {10, "10 years"}},
       12000},
  }};
  return table;
}

struct Preset {
  const char* name;
  Policy policy;
  const char* description;
};

// Also what a page shows until its own policy has loaded, and what the reset button puts back.
constexpr Policy kStandard{720, 24, 7, 4, 6, 1};

// Every number here is also among its tier's choices, so picking a preset never adds an extra
// entry to a menu. Cards and names are matched by value, so no two presets may hold the same six
// numbers.
const std::array<Preset, 4>& presets() {
  static const std::array<Preset, 4> table{{
      {"No history",
       {0, 0, 0, 0, 0, 0},
       "No history beyond the minimum: one restore point a day is kept for the volume's retention days, and "
       "anything written stays restorable until its protection ends. Nothing else is kept \u2014 this is "
       "ordinary storage with an offsite copy."},
      {"Light", {60, 12, 3, 1, 1, 0}, "An hour of per-second history. For data that is reproducible."},
      {"Standard", kStandard,
       "Half a day of per-second history, a day of per-minute, a week of per-hour. Right for most volumes."},
      {"Extended",
       {2880, 72, 30, 12, 12, 3},
       "Two days of per-second history and a month of per-hour. For changes that might go unnoticed for weeks."},
  }};
  return table;
}

// All six numbers must match: the standard policy with 14 days of hourly points instead of 7 is
// already "Custom".
std::string policyName(const Policy& p) {
  for (const auto& preset : presets()) {
    if (preset.policy == p) return preset.name;
  }
  return "Custom";
}

// One part of the text form: a non-negative number at its start, cut toward
// zero. Infinity, NaN and numbers beyond int64 are refused rather than
// clamped: such a policy is a typo or garbage, not a wish.
std::optional<int64_t> parseTier(std::string_view part) {
  // The copy must outlive the parse, since first and last point into it.
  const std::string t = trimSpace(part);
  const char* first = t.data();
  const char* last = t.data() + t.size();
  // from_chars reads a minus sign but not a plus sign.
  if (first != last && *first == '+') ++first;
  double d = 0;
  // Only the start has to be a number: "7.9" and "7 days" both give 7, and "1e3" gives 1000. The
  // text forms of infinity and NaN are read without an error too, hence the isfinite test below.
  auto [end, ec] = std::from_chars(first, last, d, std::chars_format::general);
  if (ec != std::errc() || end == first) return std::nullopt;
  if (!std::isfinite(d) || d < 0) return std::nullopt;
  // The largest int64 has no exact double, so the bound is the next power of two, itself excluded.
  // Casting anything from there up would be undefined behaviour.
  if (d >= 9223372036854775808.0) return std::nullopt;  // 2^63
  return static_cast<int64_t>(d);
}

// "pinned 11 Oct 09:30" in local time; month names stay English like the
// rest of the program.
std::string pinLabel(Instant at) {
  static constexpr std::array<const char*, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t t = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::floor<std::chrono::seconds>(at)));
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  // tm_mon counts from 0, so it indexes the month names directly.
  std::snprintf(buf, sizeof buf, "pinned %d %s %02d:%02d", tm.tm_mday, months[static_cast<size_t>(tm.tm_mon)],
                tm.tm_hour, tm.tm_min);
  return buf;
}

// The per-volume page's state, owned by its widget and reached weakly;
// touched on the main loop only.
struct PolicyState {
  App* app = nullptr;
  Page page;
  int64_t id = 0;
  std::string name;
  // What the page shows and edits. It differs from saved while there are unsaved changes, and that
  // difference is what enables the save button.
  Policy current = kStandard;
  Policy saved = kStandard;
  // Stays 0 until a positive number has loaded; while it is 0 the lock warning is left out.
  int64_t lockDays = 0;
};
using StatePtr = std::shared_ptr<PolicyState>;

// Declared ahead because the handlers built below rebuild the page that contains them.
void render(const StatePtr& s);

// For handlers of widgets that the render replaces: the widget must finish
// its own signal before it goes.
void renderSoon(const StatePtr& s) {
  idle(weakly(s, [](const StatePtr& st) { render(st); }));
}

GtkWidget* presetCards(const StatePtr& s) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  gtk_box_set_homogeneous(GTK_BOX(box), TRUE);
  for (const auto& preset : presets()) {
    Card card = newPaddedCard(preset.policy == s->current ? Classes{"selected"} : Classes{});
    gtk_box_set_spacing(GTK_BOX(card.box), 4);
    std::vector<GtkWidget*> head{oneLine(h2(preset.name))};
    if (preset.policy == kStandard) head.push_back(pill("recommended", {"ok"}));
    card.append(hrow(head));
    card.append(muted(preset.description));
    // Pressing a card changes only the local policy; nothing reaches the agent before a save. The
    // rebuild then moves the "selected" mark and updates the tier rows.
    onPress(card, weakly(s, [p = preset.policy](const StatePtr& st) {
      st->current = p;
      renderSoon(st);
    }));
    gtk_box_append(GTK_BOX(box), card);
  }
  return box;
}

GtkWidget* tierRow(const StatePtr& s, size_t tier) {
  const TierDef& def = tiers()[tier];
  const int64_t value = s->current[tier];
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  gtk_widget_add_css_class(row, "kv");
  gtk_box_append(GTK_BOX(row), markup(colours::span(def.dot, "\u25cf")));
  GtkWidget* every = oneLine(label(def.every));
  gtk_widget_set_size_request(every, 130, -1);
  gtk_box_append(GTK_BOX(row), every);
  gtk_box_append(GTK_BOX(row), oneLine(muted("for")));

  std::vector<std::string> items;
  int selected = -1;
  for (const auto& c : def.choices) {
    if (c.n == value) selected = static_cast<int>(items.size());
    items.emplace_back(c.label);
  }
  // A policy set elsewhere may hold a number the menu lacks. It gets an entry of its own at the
  // end, so it is shown as it is: 90 in the first tier becomes "90 minutes" at index 6, after the
  // six fixed choices.
  if (selected < 0) {
    selected = static_cast<int>(items.size());
    items.push_back(std::to_string(value) + " " + def.unit);
  }
  GtkWidget* menu = dropdown(items, selected);
  gtk_widget_set_size_request(menu, 160, -1);
  // Connected after the menu has its initial selection, so building a row does not count as a
  // change by the user.
  connect(menu, "notify::selected", [weak = std::weak_ptr<PolicyState>(s), tier](GtkDropDown* d) {
    auto held = weak.lock();
    if (!held) return;
    const guint i = gtk_drop_down_get_selected(d);
    const auto& choices = tiers()[tier].choices;
    // An index past the fixed choices is the extra entry, which stands for the value already held,
    // so there is nothing to store.
    if (i < choices.size()) held->current[tier] = choices[i].n;
    renderSoon(held);
  });
  gtk_box_append(GTK_BOX(row), menu);
  gtk_box_append(GTK_BOX(row), spacer());
  gtk_box_append(GTK_BOX(row), oneLine(mono(tierPoints(static_cast<int>(tier), value), {"muted"})));
  return row;
}

void save(const StatePtr& s) {
  // The policy is copied as sent, because the user may go on editing during the call. If a tier
  // goes from 7 to 14 meanwhile, saved becomes the 7 that was sent, current keeps the 14, and the
  // save button stays enabled.
  const Policy sent = s->current;
  callAndToast(*s->app, "history.set", json{{"volume_id", s->id}, {"policy", formatPolicy(sent)}}, 120s,
               "policy saved", weakly(s, [sent](const StatePtr& st) {
                 st->saved = sent;
                 render(st);
               }));
}

GtkWidget* policyCard(const StatePtr& s) {
  App& app = *s->app;
  Card card = newPaddedCard();
  gtk_box_set_spacing(GTK_BOX(card.box), 0);
  card.append(hrow({h2("Keep a restore point\u2026"), spacer(), label(policyName(s->current), {"caption-strong"})}));
  for (size_t t = 0; t < tiers().size(); ++t) card.append(tierRow(s, t));

  GtkWidget* ceiling = app.note(
      "The numbers are a ceiling. When space runs short, the oldest tiers shrink first; recent seconds are never "
      "thinned early.");
  gtk_widget_set_margin_top(ceiling, 10);
  card.append(ceiling);
  // Shown just for the all-zero policy, where the user would otherwise expect the history to
  // vanish at once.
  if (s->current == Policy{} && s->lockDays > 0) card.append(label(lockWarning(s->lockDays), {"state-warn"}));

  GtkWidget* reset = secondaryButton("Reset to standard", weakly(s, [](const StatePtr& st) {
    st->current = kStandard;
    render(st);
  }));
  tall(reset);
  GtkWidget* saveBtn = accentButton("Save policy", weakly(s, [](const StatePtr& st) { save(st); }));
  tall(saveBtn);
  gtk_widget_set_sensitive(saveBtn, s->current != s->saved);
  GtkWidget* buttons = hrow({reset, spacer(), saveBtn});
  gtk_widget_set_margin_top(buttons, 12);
  card.append(buttons);
  card.append(historyProgressView(app, s->id));
  return card;
}

GtkWidget* pinnedCard(const StatePtr& s) {
  App& app = *s->app;
  Card card = newPaddedCard();
  card.append(h2("Pinned snapshots"));
  card.append(app.note("A pinned point is kept for the volume's retention days, whatever the policy says."));
  // The label is made inside the handler, so it carries the time of the press and not the time the
  // page was drawn.
  GtkWidget* pin = secondaryButton("Pin this moment", [&app, id = s->id] {
    callAndToast(app, "volumes.snapshots", json{{"volume_id", id}, {"label", pinLabel(now())}}, 300s, "pinned");
  });
  gtk_widget_set_halign(pin, GTK_ALIGN_START);
  card.append(pin);
  return card;
}

// Rebuilds everything from the state, so any change to the state must be followed by a call to
// this to become visible.
void render(const StatePtr& s) {
  const Page& page = s->page;
  page.clear();
  page.add(h1("Loomhold"));
  page.add(s->app->note("How long each second of " + s->name + " is kept."));
  page.add(presetCards(s));
  page.add(policyCard(s));
  page.add(pinnedCard(s));
}

void loadLockDays(const StatePtr& s) {
  App& app = *s->app;
  // The worker gets its own reference to the connection, so replacing app.rpc meanwhile does not
  // take it away.
  auto rpc = app.rpc;
  async(s->page.view, [&app, rpc, id = s->id] { return collapsePreviewCached(app, rpc, id); },
        [weak = std::weak_ptr<PolicyState>(s)](agent::Result<json> r) {
          auto held = weak.lock();
          // A failed load is ignored here: the lock days only feed a warning, and the page works
          // without it.
          if (!held || !r) return;
          const int64_t days = num(field(*r, "lock_days"));
          if (days <= 0) return;
          held->lockDays = days;
          render(held);
        });
}

void loadPolicy(const StatePtr& s) {
  auto rpc = s->app->rpc;
  s->page.busy(true);
  async(
      s->page.view,
      [rpc, id = s->id]() -> agent::Result<json> {
        if (!rpc) return agent::Error("not connected");
        return rpc->Call("history.show", json{{"volume_id", id}}, 60s);
      },
      [weak = std::weak_ptr<PolicyState>(s)](agent::Result<json> r) {
        auto held = weak.lock();
        if (!held) return;
        // Cleared before the result is looked at, so a failure ends the busy state as well.
        held->page.busy(false);
        if (!r) {
          held->page.showError(r.error());
          return;
        }
        auto p = parsePolicy(str(field(*r, "output")));
        if (!p) return;
        // Setting both makes the loaded policy the unchanged one, so the save button starts
        // disabled.
        held->current = *p;
        held->saved = *p;
        render(held);
      });
}

void renderPolicy(App& app, const Page& page) {
  page.clear();
  page.add(h1("Loomhold"));
  page.add(app.note("How long each second is kept."));
  page.add(muted("Choose a volume."));
  GtkWidget* list = volumeChooser(app, {.showSize = false}, [&app](const json& vol) {
    app.push(policyFor(app, vol), "History \u00b7 " + str(field(vol, "name")));
  });
  // The chooser gives null when it has nothing to list, and the card below takes its place.
  if (list) {
    page.add(list);
    return;
  }
  Card empty = newPaddedCard();
  empty.append(label("No volumes yet."));
  page.add(empty);
}

}  // namespace

std::optional<Policy> parsePolicy(std::string_view text) {
  const std::string t = trimSpace(text);
  Policy p{};
  size_t start = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    const size_t comma = t.find(',', start);
    // For "720,24,7,4,6,1" the first five parts each end at a comma and the sixth runs to the end
    // of the text. "720,24,7" fails at its third part, which is not the last but has no comma
    // after it.
    const bool last = i + 1 == p.size();
    // Six parts exactly: a comma after the last, or none before it, fails.
    if (last != (comma == std::string::npos)) return std::nullopt;
    auto v = parseTier(std::string_view(t).substr(start, last ? std::string::npos : comma - start));
    if (!v) return std::nullopt;
    p[i] = *v;
    // After the last part comma is npos and this wraps to 0, but the loop ends there and start is
    // not read again.
    start = comma + 1;
  }
  return p;
}

// Writes the form parsePolicy reads, with no spaces: the standard policy gives "720,24,7,4,6,1".
// Reading goes through a double, so numbers beyond 2^53 may come back rounded.
std::string formatPolicy(const Policy& p) {
  std::string out;
  for (size_t i = 0; i < p.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(p[i]);
  }
  return out;
}

std::string tierPoints(int tier, int64_t value) {
  if (value == 0 || tier < 0 || tier >= static_cast<int>(tiers().size())) return "\u2014";
  const int64_t milli = tiers()[static_cast<size_t>(tier)].milliPoints;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // Rounds to the nearest whole point: 6 months of weekly points is 6 * 4345 = 26070, plus 500 is
  // 26570, which gives 26. The test beforehand is the same sum solved for value, so the product
  // cannot overflow; larger values show the int64 maximum.
  const int64_t points = value > (kMax - 500) / milli ? kMax : (value * milli + 500) / 1000;
  return thousands(points) + " pts";
}

std::string lockWarning(int64_t days) {
  const char* unit = days == 1 ? "day" : "days";
  const std::string d = std::to_string(days);
  return "Every version is locked for " + d + " " + unit +
         " after it is written, so a shorter policy frees space gradually and even \u201cno history\u201d keeps the "
         "last " +
         d + " " + unit + ".";
}

GtkWidget* policyPage(App& app) {
  const Page page = newPage("Loomhold");
  renderPolicy(app, page);
  // Refreshers run only while their widget lives, and the page is only
  // handles of its widgets.
  app.addRefresher(page.view, [&app, page] { renderPolicy(app, page); });
  return page.view;
}

// Unlike the section page, this one registers no refresher, so a general refresh does not rebuild
// it under the user's unsaved edits.
GtkWidget* policyFor(App& app, const json& vol) {
  auto s = std::make_shared<PolicyState>();
  s->app = &app;
  s->id = num(field(vol, "id"));
  s->name = str(field(vol, "name"));
  s->page = newPage("Loomhold", s->name);
  // The widget must own the state before this function returns: the handlers and load callbacks
  // hold it weakly and would otherwise find it gone.
  own(s->page.view, s);
  render(s);
  loadLockDays(s);
  loadPolicy(s);
  return s->page.view;
}

}  // namespace gui
