/*
 * Builds the list of volumes and the page on which one moment of a volume's past is chosen, then
 * opened read-only or copied into a new volume. Everything such a page knows sits in one state
 * object, owned by the page's widget and held weakly by the handlers, so an answer that comes
 * after the page has gone does nothing to it. A reload fetches the restore points and three lists,
 * stores them and renders the body from scratch; the time entry, the range menu and the timeline
 * are carried over from one render to the next. Actions go to the agent and end in another reload,
 * preceded by a load of the app's state where mounts or volumes may have changed. While the agent
 * is still listing points, the page asks again after a pause, a limited number of times.
 */
#include "gui/pages/history/timetravel.h"

#include <chrono>
#include <cstdint>
#include <format>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/agent.h"
#include "agent/rpc.h"
#include "gui/app/actions.h"
#include "gui/app/app.h"
#include "gui/core/format.h"
#include "gui/core/points.h"
#include "gui/core/state.h"
#include "gui/core/theme.h"
#include "gui/core/volumetexts.h"
#include "gui/pages/history/keepfocus.h"
#include "gui/pages/history/volumechooser.h"
#include "gui/toolkit/columns.h"
#include "gui/toolkit/dialogs.h"
#include "gui/toolkit/timeline.h"
#include "gui/toolkit/widgets.h"

namespace gui {

using agent::num;
using agent::str;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Read each time a poll is armed, so a new value applies from the next poll on.
std::chrono::milliseconds pollPause = 10s;

constexpr const char* kBadTime = "the time must look like 2026-10-11 09:30:00";
const std::string kPinnedDot = colours::span(colours::kPinnedDot, "●");
const std::string kKeptDot = colours::span(colours::kKeptDot, "●");
const std::string kHollowDot = colours::span(colours::kHollowDot, "○");
// Applies separately to the kept points and to the protected ones. Pinned points have no limit.
constexpr size_t kShownPoints = 12;

// The per-volume page. The page's widget owns it; the three widgets kept
// across renders are held here, so their own handlers hold it weakly.
struct TimeTravel : std::enable_shared_from_this<TimeTravel> {
  App* app = nullptr;
  Page page;
  int64_t id = 0;
  std::string name;
  Instant chosen;
  // Must be the value of the first entry in kPointRanges: the menu starts on its first item and
  // does not report that choice.
  std::string range = "24h";
  // Oldest first; the cards read it from the end to show the newest on top.
  std::vector<RestorePoint> points;
  // Why there are no points: the text of a failure, or of a listing still under way. Empty after a
  // successful load.
  std::string status;
  // Tells a real failure from a listing under way. Only the latter is asked for again.
  bool statusError = false;
  // How often the page has asked again in the present wait. It goes back to 0 once a load
  // succeeds.
  int polls = 0;
  json views = json::array(), recoveries = json::array(), deleted = json::array();
  // These references keep the widgets alive while render() has them out of the page; without them,
  // removal from the old row would destroy them.
  Ref<GtkWidget> entry, rangeMenu, timelineArea;
  std::shared_ptr<Timeline> timeline;
  // The lines of the last render that tell the chosen moment.
  GtkWidget* clockLine = nullptr;
  // Both pointers are borrowed from the page body. Clearing it ends the labels, and the same
  // render stores their successors.
  GtkWidget* agoLine = nullptr;
};
using TTPtr = std::shared_ptr<TimeTravel>;
using TTWeak = std::weak_ptr<TimeTravel>;

void render(const TTPtr& s);
void reload(const TTPtr& s);

// ---- Records --------------------------------------------------------------

// The list under key, or the answer itself when bare lists are allowed.
json listIn(const json& answer, const char* key, bool bareToo) {
  // Whatever is not a list becomes an empty one, so callers can loop over the result without a
  // check: an answer whose value under key is null or missing gives [].
  if (bareToo && answer.is_array()) return answer;
  const json& l = field(answer, key);
  return l.is_array() ? l : json::array();
}

GtkWidget* hbox(int spacing) { return gtk_box_new(GTK_ORIENTATION_HORIZONTAL, spacing); }

GtkWidget* expanding(GtkWidget* w) {
  gtk_widget_set_hexpand(w, TRUE);
  return w;
}

// A text column of a view or recovery row.
GtkWidget* column() { return expanding(gtk_box_new(GTK_ORIENTATION_VERTICAL, 2)); }

// ---- Actions --------------------------------------------------------------

// Reloads the page once more when it is still there.
std::function<void()> reloadLater(const TTPtr& s) {
  // The weak pointer keeps a long request from holding the page alive after the user has left it.
  return [weak = TTWeak(s)] {
    if (auto p = weak.lock()) reload(p);
  };
}

// Mounts and volumes changed: the state first, so the page sees the new mounts.
std::function<void()> afterStateChange(const TTPtr& s) {
  // The app's state is loaded and its pages refreshed even when this page has gone meanwhile,
  // since others show mounts and volumes too. Only the last step needs the page.
  return [app = s->app, again = reloadLater(s)] {
    app->loadState([app, again] {
      app->refreshAll();
      again();
    });
  };
}

// An empty name takes the default for that moment. Open again passes the closed view's own name,
// so that it comes back under it.
void openView(const TTPtr& s, Instant t, const std::string& given) {
  const std::string name = given.empty() ? defaultViewName(t) : given;
  // Said at once, because the call may take up to 15 minutes.
  s->app->toastf("Opening %s as it was at %s…", s->name.c_str(), clock(t).c_str());
  callAndToast(*s->app, "views.open", {{"volume_id", s->id}, {"name", name}, {"timestamp", utcStamp(t)}}, 900s,
               "view " + name + " is open (read-only)", afterStateChange(s));
}

void newVolumeFromHere(const TTPtr& s) {
  // Copied now, so that the request matches the moment in the prompt's title even if the chosen
  // one changes before the answer.
  const Instant t = s->chosen;
  const std::string initial = defaultCopyName(s->name, t);
  promptText(s->app->win, "New volume from " + clock(t) + "?",
             "A writable copy of " + s->name +
                 " as it was at that second is prepared (a full copy; a large volume takes a while). When it is "
                 "ready, one click makes it a volume. The original is untouched.",
             "Name", initial, "Prepare", [w = TTWeak(s), t](const std::string& name) {
               auto tt = w.lock();
               if (!tt) return;  // the page went while the prompt was open
               callAndToast(*tt->app, "restore.start",
                            {{"volume_id", tt->id}, {"timestamp", utcStamp(t)}, {"recovery_name", name}}, 600s,
                            "Preparing " + name +
                                ". Watch it under New volumes in the making on this board; when it is fully copied, "
                                "Make it a volume.",
                            afterStateChange(tt));
             });
}

// The id picks the recovery; the current name is merely the text the prompt starts with.
void promote(const TTPtr& s, int64_t recoveryId, const std::string& current) {
  promptText(s->app->win, "Make " + current + " a volume?",
             "It becomes an ordinary volume with its own history from now on.", "Name", current, "Create volume",
             [w = TTWeak(s), recoveryId](const std::string& name) {
               auto tt = w.lock();
               if (!tt) return;
               callAndToast(*tt->app, "recovery.promote", {{"recovery_id", recoveryId}, {"new_name", name}}, 600s,
                            name + " is a volume now; click Mount on it under Volumes to start it on this computer.",
                            afterStateChange(tt));
             });
}

void discard(const TTPtr& s, int64_t recoveryId, const std::string& name) {
  confirm(s->app->win, "Discard " + name + "?", "The copy is deleted. The original volume and its history are untouched.",
          "Discard", true, weakly(s, [recoveryId](const TTPtr& tt) {
            callAndToast(*tt->app, "recovery.delete", {{"recovery_id", recoveryId}}, 300s, "discarded",
                         afterStateChange(tt));
          }));
}

void forget(const TTPtr& s, const std::string& view) {
  confirm(s->app->win, "Forget " + view + "?", "Drops it from this list. Nothing stored is touched.", "Forget", true,
          weakly(s, [view](const TTPtr& tt) {
            // Forgetting changes neither mounts nor volumes, so reloading this page is enough.
            callAndToast(*tt->app, "views.forget", {{"volume_id", tt->id}, {"name", view}}, 120s, "forgot " + view,
                         reloadLater(tt));
          }));
}

void forgetAll(const TTPtr& s, int closed) {
  // The count serves the texts alone. The request names the volume and leaves it to the agent to
  // find the closed views.
  confirm(s->app->win, std::format("Forget all {} closed views?", closed),
          "Open views are kept. Nothing stored is touched.", "Forget all", true, weakly(s, [closed](const TTPtr& tt) {
            callAndToast(*tt->app, "views.prune", {{"volume_id", tt->id}}, 120s,
                         std::format("forgot {} closed views", closed), reloadLater(tt));
          }));
}

void deleteSnapshot(const TTPtr& s, const RestorePoint& p) {
  // The body takes the copies and views of the last load into account, so the question can mention
  // what was made from this moment.
  const std::string body = deleteSnapshotBody(madeFrom(s->recoveries, s->views, p.ts));
  confirm(s->app->win, deleteSnapshotHeading(s->name, p), body, "Delete", true,
          weakly(s, [t = p.ts](const TTPtr& tt) {
            callAndToast(*tt->app, "volumes.snapshots.delete", {{"volume_id", tt->id}, {"timestamp", utcStamp(t)}},
                         120s, "deleted; its data goes when its lock ends", reloadLater(tt));
          }));
}

// ---- Rows -----------------------------------------------------------------

GtkWidget* viewRow(const TTPtr& s, const json& view) {
  // The first button depends on the view's state, tested in this order: mounted gives Open folder,
  // open but not mounted gives Mount, closed gives Open again. The second is Release for an open
  // view and Forget for a closed one.
  const std::string name = str(field(view, "name"));
  const std::string at = str(field(view, "point_in_time"));
  const bool open = flag(view, "open");
  // A view is mounted under a name made of both parts: the view before-cleanup of the volume
  // projects is looked up as projects-view-before-cleanup.
  const std::string mount = mountOf(s->app->st, s->name + "-view-" + name);

  GtkWidget* row = hbox(8);
  GtkWidget* text = column();
  GtkWidget* title = mono(name);
  oneLine(title);
  append(text, title);
  append(text, muted(viewLine(view)));
  if (!mount.empty()) append(text, mono(mount, {"muted"}));
  append(row, text);

  // Every row has the same buttons: each is named for its view.
  auto add = [&](GtkWidget* b, const std::string& what) { append(row, keyed(small(b), what + " " + name)); };
  if (!mount.empty()) {
    add(secondaryButton("Open folder", [mount] { openInFiles(mount); }), "Open folder of");
  } else if (open) {
    add(secondaryButton("Mount", weakly(s, [name](const TTPtr& tt) {
          callAndToast(*tt->app, "mount.attach", {{"volume_id", tt->id}, {"view", name}}, 600s,
                       "view " + name + " mounted", afterStateChange(tt));
        })),
        "Mount");
  } else {
    add(secondaryButton("Open again", weakly(s, [name, at](const TTPtr& tt) {
          // A view whose time does not parse cannot be opened again; the click then does nothing.
          if (auto t = parseTime(at)) openView(tt, t->at, name);
        })),
        "Open again");
  }
  if (open) {
    add(secondaryButton("Release", weakly(s, [name](const TTPtr& tt) {
          callAndToast(*tt->app, "views.close", {{"volume_id", tt->id}, {"name", name}}, 600s, "released " + name,
                       afterStateChange(tt));
        })),
        "Release");
  } else {
    add(secondaryButton("Forget", weakly(s, [name](const TTPtr& tt) { forget(tt, name); })), "Forget");
  }
  return row;
}

GtkWidget* recoveryRow(const TTPtr& s, const json& rec) {
  const std::string name = str(field(rec, "name"));
  const int64_t id = num(field(rec, "id"));

  GtkWidget* row = hbox(8);
  GtkWidget* text = column();
  append(text, mono(name));
  append(text, muted(recoveryLine(rec)));
  append(row, text);
  // Discard is offered in every state, but a copy can become a volume only once canPromote()
  // accepts its record.
  if (canPromote(rec)) {
    append(row, keyed(small(accentButton("Make it a volume", weakly(s, [id, name](const TTPtr& tt) { promote(tt, id, name); }))),
                      "Make it a volume: " + name));
  }
  append(row, keyed(small(dangerButton("Discard", weakly(s, [id, name](const TTPtr& tt) { discard(tt, id, name); }))),
                    "Discard " + name));
  return row;
}

// A moment on one line and whole: a time broken in two or cut reads badly,
// and its text is short and of one length, so the card makes room for it.
GtkWidget* moment(Instant t, const Classes& extra = {}) {
  GtkWidget* l = mono(clock(t), extra);
  gtk_label_set_wrap(GTK_LABEL(l), FALSE);
  return expanding(l);
}

// The dot and the time that start every point row.
GtkWidget* pointRow(std::string_view dot, Instant t) {
  GtkWidget* row = hbox(8);
  append(row, markup(dot));
  append(row, moment(t));
  return row;
}

GtkWidget* openButton(const TTPtr& s, Instant t) {
  // The visible text is the same in every row, so the time goes into the accessible name. The
  // empty view name asks openView() for its default.
  return keyed(small(secondaryButton("Open", weakly(s, [t](const TTPtr& tt) { openView(tt, t, ""); }))),
               "Open " + clock(t) + " read-only");
}

GtkWidget* pinnedRow(const TTPtr& s, const RestorePoint& p) {
  GtkWidget* row = hbox(8);
  append(row, markup(kPinnedDot));
  // What kind it is and how long it stays go under its time, a line each:
  // beside it, in half a window, they would break after every word.
  GtkWidget* text = column();
  append(text, moment(p.ts));
  // Muted texts break between words while they fit: a label from the agent
  // can be one word of any length.
  append(text, muted(kindText(p)));
  if (std::string kept = keptText(p); !kept.empty()) append(text, muted(kept));
  append(row, text);
  append(row, openButton(s, p.ts));
  // Snapshots of other kinds get no Delete button here.
  if (p.kind == "user") {
    append(row, keyed(small(dangerButton("Delete", weakly(s, [p](const TTPtr& tt) { deleteSnapshot(tt, p); }))),
                      "Delete the snapshot of " + clock(p.ts)));
  }
  return row;
}

GtkWidget* deletedRow(const json& rec) {
  GtkWidget* row = hbox(8);
  append(row, markup(kHollowDot));
  GtkWidget* text = column();
  // A record without a readable time still gets its row, just without the line for it. There is no
  // Open button on a deleted snapshot.
  if (auto t = parseTime(str(field(rec, "timestamp")))) append(text, moment(t->at, {"muted"}));
  append(text, muted(deletedLine(rec)));
  append(row, text);
  return row;
}

GtkWidget* restorePointRow(const TTPtr& s, const RestorePoint& p) {
  // A full dot marks a point the policy keeps, a hollow one a point that is merely protected for
  // now.
  GtkWidget* row = pointRow(p.kept ? kKeptDot : kHollowDot, p.ts);
  if (std::string text = pointDetail(p); !text.empty()) append(row, muted(text));
  append(row, openButton(s, p.ts));
  return row;
}

// ---- Cards ----------------------------------------------------------------

GtkWidget* viewsCard(const TTPtr& s) {
  App& app = *s->app;
  Card card = newPaddedCard();
  card.append(h2("Open views"));
  if (s->views.empty()) {
    card.append(muted("None."));
    card.append(app.note("Each view is read-only; release it when done."));
  }
  // Counts views whose open flag is not set. The button for all of them appears from two on, since
  // a single one has its own Forget. With one open view and two closed, it reads "Forget all 2".
  int closed = 0;
  for (const json& entry : s->views) {
    const json view = agent::asMap(entry);
    if (!flag(view, "open")) ++closed;
    card.append(viewRow(s, view));
  }
  if (closed >= 2) {
    const std::string text = std::format("Forget all {}", closed);
    GtkWidget* all = keyed(small(secondaryButton(text, weakly(s, [closed](const TTPtr& tt) { forgetAll(tt, closed); }))),
                           std::format("Forget all {} closed views", closed));
    gtk_widget_set_halign(all, GTK_ALIGN_START);
    card.append(all);
  }
  if (!s->recoveries.empty()) {
    card.append(h2("New volumes in the making"));
    for (const json& entry : s->recoveries) card.append(recoveryRow(s, agent::asMap(entry)));
  }
  return card;
}

// The newest points first, those that pass keep, at most limit (0: all).
std::vector<const RestorePoint*> newest(const std::vector<RestorePoint>& points, bool (*keep)(const RestorePoint&),
                                        size_t limit) {
  // Walks from the end, as the points are stored oldest first. The limit counts points that pass,
  // not points looked at, so older ones fill up when newer ones are refused. The pointers lead
  // into the caller's list and hold until it changes.
  std::vector<const RestorePoint*> out;
  for (auto it = points.rbegin(); it != points.rend() && (limit == 0 || out.size() < limit); ++it) {
    if (keep(*it)) out.push_back(&*it);
  }
  return out;
}

GtkWidget* pointsCard(const TTPtr& s) {
  App& app = *s->app;
  Card card = newPaddedCard();
  // Being pinned does not take a point out of the lists further down, which go by kept alone, so
  // it can show up twice on this card.
  const auto pins = newest(s->points, isPinned, 0);
  card.append(h2(std::format("Pinned snapshots ({})", pins.size())));
  if (pins.empty()) {
    card.append(app.note("None yet. A daily checkpoint is kept whatever the policy says; so is a moment you mark."));
  }
  for (const RestorePoint* p : pins) card.append(pinnedRow(s, *p));
  for (const json& entry : s->deleted) card.append(deletedRow(agent::asMap(entry)));

  card.append(h2(rangeHeading(s->range)));
  // A failed load leaves no points, so the status is looked at only when the list is empty. With
  // neither points nor a status, the volume simply had no changes in the range.
  if (!s->points.empty()) {
    card.append(muted(pointsCount(s->points)));
  } else if (!s->status.empty()) {
    // A listing under way is shown as quiet text, a failure in the danger style.
    card.append(label(s->status, {s->statusError ? "danger" : "muted"}));
  } else {
    card.append(app.note("They appear as the volume changes. A wider window is in the menu above."));
  }
  for (const RestorePoint* p : newest(s->points, [](const RestorePoint& p) { return p.kept; }, kShownPoints)) {
    card.append(restorePointRow(s, *p));
  }
  // The second list gets its heading only when it has rows, while the first always has one, so
  // that the status above has a place to stand.
  const auto held = newest(s->points, [](const RestorePoint& p) { return !p.kept; }, kShownPoints);
  if (!held.empty()) card.append(h2("Protected, not kept by the policy"));
  for (const RestorePoint* p : held) card.append(restorePointRow(s, *p));
  return card;
}

// ---- Render and reload ----------------------------------------------------

void detach(GtkWidget* w) {
  // On the first render the widget has no parent yet and nothing happens. Taking it out of the box
  // gives up the box's reference; the one in the state keeps the widget alive.
  GtkWidget* parent = gtk_widget_get_parent(w);
  if (parent && GTK_IS_BOX(parent)) gtk_box_remove(GTK_BOX(parent), w);
}

// A drag tells only what shows the chosen moment: moving the strip out of
// its card while the pointer holds it would end the drag at its first step.
void showChosen(TimeTravel& s) {
  setEntryText(s.entry.get(), entryText(s.chosen));
  // Null until the first render has made the two lines.
  if (s.clockLine) setText(s.clockLine, clock(s.chosen));
  if (s.agoLine) setText(s.agoLine, agoLine(s.name, s.chosen));
  s.timeline->at = s.chosen;
  s.timeline->refresh();
}

void render(const TTPtr& s) {
  const Page& page = s->page;
  // Must be read before the clear, which destroys the focused control. The key finds its successor
  // at the end.
  const std::string focus = focusedKey(GTK_WIDGET(page.body));
  // The kept widgets come out first: clearing drops their old rows.
  for (const auto& w : {s->entry, s->rangeMenu, s->timelineArea}) detach(w.get());
  page.clear();

  const std::string text = entryText(s->chosen);
  // The entry outlives the render, so its text has to be brought in line with the chosen moment by
  // hand, as does the timeline just below.
  setEntryText(s->entry.get(), text);
  s->timeline->at = s->chosen;
  s->timeline->refresh();

  page.add(label("Viewing the past · read-only", {"accent", "caption-strong"}));
  // Remembered so that a drag can change the text without a render.
  s->clockLine = label(clock(s->chosen), {"mono", "h1"});
  page.add(s->clockLine);
  s->agoLine = muted(agoLine(s->name, s->chosen));
  page.add(s->agoLine);
  Card strip = newPaddedCard();
  strip.append(label("Timeline", {"caption-strong"}));
  strip.append(s->timelineArea.get());
  strip.append(s->app->note("Every second for the last hour, then minutes, hours and days, as set in Loomhold. Drag "
                            "to choose a moment, or type one."));
  page.add(strip);
  // Moves the chosen moment only. The points stay as loaded, so no request is needed.
  GtkWidget* back = secondaryButton("Back to now", weakly(s, [](const TTPtr& tt) {
    tt->chosen = now();
    render(tt);
  }));
  // The entry and the range menu, taken out at the top, go back in here with what the user had in
  // them.
  page.add(hrow({s->entry.get(), keyed(back, "Back to now"), s->rangeMenu.get()}));
  // The moment is read at the click, not at the render: a drag changes it without making new
  // buttons.
  GtkWidget* open = accentButton("Open this second read-only", weakly(s, [](const TTPtr& tt) { openView(tt, tt->chosen, ""); }));
  GtkWidget* copy = secondaryButton("New volume from this second", weakly(s, [](const TTPtr& tt) { newVolumeFromHere(tt); }));
  page.add(hrow({spacer(), tall(keyed(open, "Open this second read-only")), tall(keyed(copy, "New volume from this second"))}));
  // Side by side while both fit whole, else the points under the views.
  GtkWidget* cards = columns({.counts = {2, 1}, .spacing = 16});
  columnsAppend(cards, viewsCard(s));
  columnsAppend(cards, pointsCard(s));
  page.add(cards);
  // Last, because the control must be in the page again before it can take the focus.
  refocus(GTK_WIDGET(page.body), focus);
}

// The points keep their error, since the page shows it and decides from it whether to ask again.
// The lists carry none: a failed one arrives empty.
struct Loaded {
  agent::Result<std::vector<RestorePoint>> points;
  json views, recoveries, deleted;
};

// Each poll asks again only while the same wait goes on.
void armPoll(const TTPtr& s, const std::string& range) {
  // The pause may outlast the wait it was made for, so the conditions are tested again when it
  // ends. If another range was chosen, points have arrived or the load has failed, nothing is
  // sent; a new range arms its own polls.
  after(Owner(s->page.view), pollPause, [weak = TTWeak(s), range] {
    auto p = weak.lock();
    if (!p) return;
    if (p->range == range && p->points.empty() && !p->status.empty() && !p->statusError) reload(p);
  });
}

void loaded(const TTPtr& s, const std::string& range, Loaded l) {
  // A load without points clears the old ones, so the rows never belong to an earlier answer than
  // the status does.
  s->points = l.points ? *l.points : std::vector<RestorePoint>{};
  // An error saying that the points are still being listed is not a failure: its text is shown and
  // the page asks again.
  s->statusError = !l.points && !isPointsListing(l.points.error());
  s->status = l.points ? "" : l.points.error().text();
  // Four conditions for another poll: the answer belongs to the range still chosen, there is a
  // status, it is not a failure, and the limit is not used up. After the last poll the status
  // stays on the page. With the initial pause of 10 s, the wait lasts about 10 s times
  // kTimeTravelPolls, plus the calls themselves.
  if (s->range == range && !s->status.empty() && !s->statusError && s->polls < kTimeTravelPolls) {
    ++s->polls;
    armPoll(s, range);
  } else if (s->status.empty()) {
    s->polls = 0;
  }
  s->views = std::move(l.views);
  s->recoveries = std::move(l.recoveries);
  s->deleted = std::move(l.deleted);
  // The timeline needs only the times. It is redrawn by the render that follows.
  s->timeline->points.clear();
  for (const auto& p : s->points) s->timeline->points.push_back(p.ts);
  render(s);
}

void reload(const TTPtr& s) {
  // A copy, because the user may choose another range before the answer comes; loaded() compares
  // the two.
  const std::string range = s->range;
  load(
      s,
      [rpc = s->app->rpc, id = s->id, range] {
        // The three lists are extras: a failure leaves one empty, unannounced.
        auto list = [&](const char* method, const char* key, bool bareToo) {
          // Without a connection each list is empty, as after a failed call, and the page learns
          // of the problem from the points' result.
          if (!rpc) return json::array();
          auto r = rpc->Call(method, json{{"volume_id", id}}, 60s);
          return r ? listIn(*r, key, bareToo) : json::array();
        };
        auto points = restorePointsSince(rpc, id, range);
        // Only this method may answer with a bare list; the other two must have theirs under the
        // key.
        json views = list("volumes.views", "views", true);
        json recoveries = list("recoveries.list_for_volume", "recoveries", false);
        json deleted = list("volumes.snapshots.list", "deleted", false);
        return Loaded{std::move(points), std::move(views), std::move(recoveries), std::move(deleted)};
      },
      [range](TimeTravel& tt, Loaded l) { loaded(tt.shared_from_this(), range, std::move(l)); });
}

GtkWidget* timeEntry(const TTWeak& weak) {
  GtkWidget* entry = gtk_entry_new();
  addClasses(entry, {"field", "mono"});
  // A time such as 2026-10-11 09:30:00 has 19 characters, so it fits with one to spare.
  gtk_editable_set_width_chars(GTK_EDITABLE(entry), 20);
  keyed(entry, "Time to view");
  gtk_accessible_update_property(GTK_ACCESSIBLE(entry), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                 "Local time as year-month-day hours:minutes:seconds; Enter chooses it", -1);
  connect(entry, "activate", [weak](GtkEntry* e) {
    auto s = weak.lock();
    if (!s) return;
    // Spaces around a pasted time are dropped before parsing. A text that does not parse shows the
    // error and leaves the chosen moment and the typed text alone, so it can be corrected.
    auto t = parseEntry(trimSpace(gtk_editable_get_text(GTK_EDITABLE(e))));
    if (!t) {
      s->page.showError(std::string(kBadTime));
      return;
    }
    s->chosen = *t;
    render(s);
  });
  return entry;
}

GtkWidget* rangeMenu(const TTWeak& weak) {
  std::vector<std::string> labels;
  for (const PointRange& r : kPointRanges) labels.emplace_back(r.label);
  GtkWidget* menu = keyed(dropdown(labels, 0), "Restore points from");
  connect(menu, "notify::selected", [weak](GtkDropDown* d) {
    auto s = weak.lock();
    const guint i = gtk_drop_down_get_selected(d);
    // With nothing selected GTK reports a number far beyond the list, which the bound catches.
    // Choosing the current range again sends nothing.
    if (!s || i >= kPointRanges.size() || s->range == kPointRanges[i].value) return;
    s->range = kPointRanges[i].value;
    // The rows of the old range stay on the page until the new answer replaces them.
    reload(s);
  });
  return menu;
}

}  // namespace

void setTimeTravelPollPause(std::chrono::milliseconds pause) { pollPause = pause; }

GtkWidget* timeTravelPage(App& app) {
  const Page page = newPage("Morrowglass");
  // Refreshers run only while their widget lives, and the page is only
  // handles of its widgets.
  auto renderTimeTravel = [&app, page] {
    // Each state load rebuilds the list; a row that had the focus keeps it.
    const std::string focus = focusedKey(GTK_WIDGET(page.body));
    page.clear();
    page.add(h1("Morrowglass"));
    page.add(app.note("Any second of any volume, read-only."));
    page.add(muted("Choose a volume."));
    GtkWidget* list =
        volumeChooser(app, ChooserRow{.showSize = true, .page = "Morrowglass · "},
                      [&app](const json& vol) { openTimeTravelFor(app, vol); });
    // No list comes back when there are no volumes, and the card below takes its place.
    if (list) {
      page.add(list);
      refocus(GTK_WIDGET(page.body), focus);
      return;
    }
    Card none = newPaddedCard();
    none.append(label("No volumes yet. Morrowglass opens a volume as it was at any moment."));
    page.add(none);
  };
  // Drawn once here so that the page is filled at once, then again by the same function on every
  // refresh, which is why it starts by clearing.
  renderTimeTravel();
  app.addRefresher(page.view, renderTimeTravel);
  return page.view;
}

GtkWidget* timeTravelFor(App& app, const json& vol) {
  auto s = std::make_shared<TimeTravel>();
  s->app = &app;
  s->id = num(field(vol, "id"));
  s->name = str(field(vol, "name"));
  // An hour back, so that the page opens on a past moment rather than on the present.
  s->chosen = now() - 1h;
  s->page = newPage("Morrowglass", s->name);
  // From here on the widget owns the state. The state in turn holds the entry, the menu and the
  // timeline, so a strong pointer in their handlers would form a cycle and neither would be freed.
  const TTWeak weak = own(s->page.view, s);
  s->entry = Ref<GtkWidget>::ref(timeEntry(weak));
  // Called for each step of a drag, so it takes the light update instead of a render.
  s->timeline = newTimeline([weak](Instant t) {
    if (auto p = weak.lock()) {
      p->chosen = t;
      showChosen(*p);
    }
  });
  s->timelineArea = Ref<GtkWidget>::ref(keyed(s->timeline->area, "Timeline"));
  s->rangeMenu = Ref<GtkWidget>::ref(rangeMenu(weak));

  // The entry, the timeline and the menu must all exist by now, because render() places them. This
  // first render shows the page with empty lists; the reload then fills them.
  render(s);
  reload(s);
  return s->page.view;
}

void openTimeTravelFor(App& app, const json& vol) {
  app.push(timeTravelFor(app, vol), "Morrowglass · " + str(field(vol, "name")));
}

}  // namespace gui
