#include "gui/pages/history/policy.h"

#include <memory>
#include <vector>

#include "agent/agent.h"
#include "agent/rpc.h"
#include "gui/app/actions.h"
#include "gui/app/app.h"
#include "gui/core/format.h"
#include "gui/core/points.h"
#include "gui/core/policytexts.h"
#include "gui/core/state.h"
#include "gui/core/theme.h"
#include "gui/pages/history/collapse.h"
#include "gui/pages/history/keepfocus.h"
#include "gui/pages/history/volumechooser.h"
#include "gui/toolkit/columns.h"
#include "gui/toolkit/fold.h"
#include "gui/toolkit/widgets.h"

namespace gui {

using agent::num;
using agent::str;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// The per-volume page's state, owned by its widget and reached weakly;
// touched on the main loop only.
struct PolicyState : std::enable_shared_from_this<PolicyState> {
  App* app = nullptr;
  Page page;
  int64_t id = 0;
  std::string name;
  Policy current = kStandard;
  Policy saved = kStandard;
  int64_t lockDays = 0;
};
using StatePtr = std::shared_ptr<PolicyState>;

void render(const StatePtr& s);

// For handlers of widgets that the render replaces: the widget must finish
// its own signal before it goes.
void renderSoon(const StatePtr& s) {
  idle(weakly(s, [](const StatePtr& st) { render(st); }));
}

// A preset's name with its pill after it, or under it when the card is too
// narrow for both on one line: either reads whole.
GtkWidget* presetHead(const Preset& preset) {
  std::vector<GtkWidget*> parts{h2(preset.name)};
  if (preset.policy == kStandard) {
    GtkWidget* badge = pill("recommended", {"ok"});
    gtk_label_set_ellipsize(GTK_LABEL(badge), PANGO_ELLIPSIZE_NONE);
    parts.push_back(badge);
  }
  return flowBox(10, 4, parts);
}

// The presets are one choice of four: radios to a screen reader, each
// chosen by a click, Enter or Space, four to a line while their texts fit,
// else two, else one.
GtkWidget* presetCards(const StatePtr& s) {
  GtkWidget* box = columns({.counts = {4, 2, 1}, .spacing = 12, .minWidth = 180, .role = GTK_ACCESSIBLE_ROLE_RADIO_GROUP});
  named(box, "Presets");
  for (const auto& preset : presets()) {
    const bool chosen = preset.policy == s->current;
    GtkWidget* card = GTK_WIDGET(g_object_new(GTK_TYPE_BOX, "orientation", GTK_ORIENTATION_VERTICAL, "spacing", 4,
                                              "accessible-role", GTK_ACCESSIBLE_ROLE_RADIO, nullptr));
    addClasses(card, chosen ? Classes{"card", "padded", "selected"} : Classes{"card", "padded"});
    gtk_box_append(GTK_BOX(card), presetHead(preset));
    gtk_box_append(GTK_BOX(card), muted(preset.description));
    gtk_accessible_update_state(GTK_ACCESSIBLE(card), GTK_ACCESSIBLE_STATE_CHECKED,
                                chosen ? GTK_ACCESSIBLE_TRISTATE_TRUE : GTK_ACCESSIBLE_TRISTATE_FALSE, -1);
    gtk_accessible_update_property(GTK_ACCESSIBLE(card), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                   displayText(preset.description).c_str(), -1);
    activatable(card, preset.name, weakly(s, [p = preset.policy](const StatePtr& st) {
      st->current = p;
      renderSoon(st);
    }));
    keyed(card, preset.name);
    columnsAppend(box, card);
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

  const TierMenu shown = tierMenu(static_cast<int>(tier), value);
  GtkWidget* menu = keyed(dropdown(shown.items, shown.selected), "Keep " + std::string(def.every) + " for");
  gtk_widget_set_size_request(menu, 160, -1);
  connect(menu, "notify::selected", [weak = std::weak_ptr<PolicyState>(s), tier](GtkDropDown* d) {
    auto held = weak.lock();
    if (!held) return;
    const guint i = gtk_drop_down_get_selected(d);
    const auto& choices = tiers()[tier].choices;
    if (i < choices.size()) held->current[tier] = choices[i].n;
    renderSoon(held);
  });
  gtk_box_append(GTK_BOX(row), menu);
  gtk_box_append(GTK_BOX(row), spacer());
  gtk_box_append(GTK_BOX(row), oneLine(mono(tierPoints(static_cast<int>(tier), value), {"muted"})));
  return row;
}

void save(const StatePtr& s) {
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
  GtkWidget* pin = secondaryButton("Pin this moment", [&app, id = s->id] {
    callAndToast(app, "volumes.snapshots", json{{"volume_id", id}, {"label", pinLabel(now())}}, 300s, "pinned");
  });
  gtk_widget_set_halign(pin, GTK_ALIGN_START);
  card.append(pin);
  return card;
}

// Every choice renders the page anew; the control that had the focus (a
// preset, a tier's menu) has it again afterwards.
void render(const StatePtr& s) {
  const Page& page = s->page;
  const std::string focus = focusedKey(GTK_WIDGET(page.body));
  page.clear();
  page.add(h1("Loomhold"));
  page.add(s->app->note("How long each second of " + s->name + " is kept."));
  page.add(presetCards(s));
  page.add(policyCard(s));
  page.add(pinnedCard(s));
  refocus(GTK_WIDGET(page.body), focus);
}

// No spinner: the lock days only add a warning to a page already usable.
// The page's widget owns the state, and done runs only while it lives.
void loadLockDays(const StatePtr& s) {
  App& app = *s->app;
  async(s->page.view, [cache = app.history, rpc = app.rpc, id = s->id] { return cache->collapsePreview(rpc, id); },
        [&held = *s](agent::Result<json> r) {
          if (!r) return;
          const int64_t days = num(field(*r, "lock_days"));
          if (days <= 0) return;
          held.lockDays = days;
          render(held.shared_from_this());
        });
}

// A failed load leaves the page as it is, on Standard, with the error above.
void loadPolicy(const StatePtr& s) {
  load(
      s, [rpc = s->app->rpc, id = s->id] { return callOn(rpc, "history.show", json{{"volume_id", id}}, 60s); },
      [](PolicyState& held, agent::Result<json> r) {
        if (!r) {
          held.page.showError(r.error());
          return;
        }
        auto p = parsePolicy(str(field(*r, "output")));
        if (!p) return;
        held.current = *p;
        held.saved = *p;
        render(held.shared_from_this());
      });
}

void renderPolicy(App& app, const Page& page) {
  // Each state load rebuilds the list; a row that had the focus keeps it.
  const std::string focus = focusedKey(GTK_WIDGET(page.body));
  page.clear();
  page.add(h1("Loomhold"));
  page.add(app.note("How long each second is kept."));
  page.add(muted("Choose a volume."));
  GtkWidget* list =
      volumeChooser(app, {.showSize = false, .page = "History \u00b7 "}, [&app](const json& vol) { openPolicyFor(app, vol); });
  if (list) {
    page.add(list);
    refocus(GTK_WIDGET(page.body), focus);
    return;
  }
  Card empty = newPaddedCard();
  empty.append(label("No volumes yet."));
  page.add(empty);
}

}  // namespace

GtkWidget* policyPage(App& app) {
  const Page page = newPage("Loomhold");
  renderPolicy(app, page);
  // Refreshers run only while their widget lives, and the page is only
  // handles of its widgets.
  app.addRefresher(page.view, [&app, page] { renderPolicy(app, page); });
  return page.view;
}

GtkWidget* policyFor(App& app, const json& vol) {
  auto s = std::make_shared<PolicyState>();
  s->app = &app;
  s->id = num(field(vol, "id"));
  s->name = str(field(vol, "name"));
  s->page = newPage("Loomhold", s->name);
  own(s->page.view, s);
  render(s);
  loadLockDays(s);
  loadPolicy(s);
  return s->page.view;
}

void openPolicyFor(App& app, const json& vol) {
  app.push(policyFor(app, vol), "History \u00b7 " + str(field(vol, "name")));
}

}  // namespace gui
