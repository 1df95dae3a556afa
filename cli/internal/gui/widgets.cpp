/*
 * Builds the GTK and libadwaita widgets that pages are put together from, along with the glue
 * beneath them: signal value conversion, timers, lifetime checks, a thread pool and dialogs.
 * Callbacks are moved to the heap and freed by GLib when their source goes. Work that may fire
 * after its widget is gone goes through an Owner, whose shared flag turns false when the object is
 * disposed. The confirming dialogs take one path, alert, addResponses, onGo and presentAlert, and
 * run the caller's function on the "go" response only.
 */
#include "gui/widgets.h"

#include <cmath>
#include <utility>

#include <nlohmann/json.hpp>


namespace gui {

namespace detail {

// The result is borrowed from the value: no reference is taken and no string copied, so it is good
// only as long as the value holds it. Numbers give null.
gpointer valuePointer(const GValue* v) {
  // Objects, strings, boxed types, param specs and plain pointers all peek.
  return g_value_fits_pointer(v) ? g_value_peek_pointer(v) : nullptr;
}

// Switches on the fundamental type, so that a registered enum or flags type, such as
// GtkOrientation, lands in the ENUM or FLAGS case. A type that is not listed reads as 0.
int64_t valueInt(const GValue* v) {
  switch (G_TYPE_FUNDAMENTAL(G_VALUE_TYPE(v))) {
    case G_TYPE_BOOLEAN: return g_value_get_boolean(v);
    case G_TYPE_CHAR: return g_value_get_schar(v);
    case G_TYPE_UCHAR: return g_value_get_uchar(v);
    case G_TYPE_INT: return g_value_get_int(v);
    case G_TYPE_UINT: return g_value_get_uint(v);
    case G_TYPE_LONG: return g_value_get_long(v);
    case G_TYPE_ULONG: return static_cast<int64_t>(g_value_get_ulong(v));
    case G_TYPE_INT64: return g_value_get_int64(v);
    // Values above the signed 64-bit maximum wrap to negative ones: the largest guint64 reads as
    // -1.
    case G_TYPE_UINT64: return static_cast<int64_t>(g_value_get_uint64(v));
    case G_TYPE_ENUM: return g_value_get_enum(v);
    case G_TYPE_FLAGS: return g_value_get_flags(v);
    default: return 0;
  }
}

// Only the two floating types are read here. Everything else goes through valueInt, so an int of 3
// gives 3.0 and a string gives 0.
double valueDouble(const GValue* v) {
  switch (G_TYPE_FUNDAMENTAL(G_VALUE_TYPE(v))) {
    case G_TYPE_DOUBLE: return g_value_get_double(v);
    case G_TYPE_FLOAT: return g_value_get_float(v);
    default: return static_cast<double>(valueInt(v));
  }
}

// The value must already be initialised with the signal's return type, since that type picks the
// setter. The narrower types keep only the low bits of v, and a type not listed leaves the value
// as it was.
void setReturn(GValue* ret, int64_t v) {
  switch (G_TYPE_FUNDAMENTAL(G_VALUE_TYPE(ret))) {
    // Compared with 0 rather than cast, so any nonzero number is TRUE.
    case G_TYPE_BOOLEAN: g_value_set_boolean(ret, v != 0); break;
    case G_TYPE_INT: g_value_set_int(ret, static_cast<int>(v)); break;
    case G_TYPE_UINT: g_value_set_uint(ret, static_cast<guint>(v)); break;
    case G_TYPE_LONG: g_value_set_long(ret, static_cast<long>(v)); break;
    case G_TYPE_ULONG: g_value_set_ulong(ret, static_cast<gulong>(v)); break;
    case G_TYPE_INT64: g_value_set_int64(ret, v); break;
    case G_TYPE_UINT64: g_value_set_uint64(ret, static_cast<guint64>(v)); break;
    case G_TYPE_ENUM: g_value_set_enum(ret, static_cast<int>(v)); break;
    case G_TYPE_FLAGS: g_value_set_flags(ret, static_cast<guint>(v)); break;
    default: break;
  }
}

}  // namespace detail

// ---- Main-loop callbacks --------------------------------------------------

namespace {

// The destroy notify of the sources below. It needs the real type, as deleting a void pointer
// would run no destructor and leak what the function captured. GLib calls it whenever the source
// goes, whether or not it ever ran.
template <class Fn>
void deleteFn(gpointer data) {
  delete static_cast<Fn*>(data);
}

// GTK wants terminated C strings and a string_view need not end in a zero byte, so texts are
// copied before they are handed over.
std::string str(std::string_view s) { return std::string(s); }

}  // namespace

// Runs fn once when the main loop has nothing more urgent to do. The returned id is valid only
// until then; afterwards it must not be passed to g_source_remove.
guint idle(std::function<void()> fn) {
  using Fn = std::function<void()>;
  return g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        (*static_cast<Fn*>(data))();
        // Ending the source here also triggers deleteFn, which frees the function after its single
        // run.
        return G_SOURCE_REMOVE;
      },
      new Fn(std::move(fn)), &deleteFn<Fn>);
}

// The first call comes after the interval, not at once, and fn goes on being called for as long as
// it returns true. GLib may shift timers of whole seconds a little to group wakeups, so this is
// not for exact timing.
guint every(unsigned seconds, std::function<bool()> fn) {
  using Fn = std::function<bool()>;
  return g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, seconds,
      [](gpointer data) -> gboolean {
        return (*static_cast<Fn*>(data))() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      },
      new Fn(std::move(fn)), &deleteFn<Fn>);
}

// The delay must not be negative and must fit a guint of milliseconds, about 49 days, because it
// is cast without a check.
guint after(std::chrono::milliseconds delay, std::function<void()> fn) {
  using Fn = std::function<void()>;
  return g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
      [](gpointer data) -> gboolean {
        (*static_cast<Fn*>(data))();
        return G_SOURCE_REMOVE;
      },
      new Fn(std::move(fn)), &deleteFn<Fn>);
}

// The version for whole seconds uses GLib's coarser timer, which may fire slightly late but wakes
// the process less often.
guint after(unsigned seconds, std::function<void()> fn) {
  using Fn = std::function<void()>;
  return g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, seconds,
      [](gpointer data) -> gboolean {
        (*static_cast<Fn*>(data))();
        return G_SOURCE_REMOVE;
      },
      new Fn(std::move(fn)), &deleteFn<Fn>);
}

// ---- Lifetimes and the pool ------------------------------------------------

namespace {

using Flag = std::shared_ptr<std::atomic<bool>>;

// One flag per object, made on first use and turned false when the object
// is disposed; every Owner of the object shares it.
Flag aliveFlag(GObject* obj) {
  // Static, which also lets the captureless callback below use it.
  static const GQuark key = g_quark_from_static_string("lumvane-alive");
  if (auto* held = static_cast<Flag*>(g_object_get_qdata(obj, key))) return *held;
  auto* held = new Flag(std::make_shared<std::atomic<bool>>(true));
  g_object_set_qdata(obj, key, held);
  // A weak reference does not keep the object alive; its callback runs while the object is being
  // disposed.
  g_object_weak_ref(
      obj,
      [](gpointer data, GObject* gone) {
        auto* f = static_cast<Flag*>(data);
        (*f)->store(false, std::memory_order_release);
        // The entry is cleared before the flag is deleted, so a later lookup on the same object
        // finds nothing rather than a freed pointer. The Owners have their own shared pointers to
        // the atomic and can still read false from it.
        g_object_set_qdata(gone, key, nullptr);
        delete f;
      },
      held);
  return *held;
}

// Work threads: enough that a slow call does not hold up the others, few
// enough that a round over hundreds of volumes does not start hundreds of
// threads (glibc would give each its own malloc arena).
constexpr int kPoolThreads = 16;

// Made on the first job and kept until the process ends. Initialisation of a local static is
// thread-safe, so the first calls may come from several threads.
GThreadPool* pool() {
  static GThreadPool* p = [] {
    GError* err = nullptr;
    GThreadPool* made = g_thread_pool_new(
        [](gpointer job, gpointer) {
          // Takes over the heap copy made by runInPool. The job and everything it captured are
          // destroyed here on the work thread, so a job must not hold the last reference to a
          // widget.
          std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(job));
          (*fn)();
        },
        nullptr, kPoolThreads, FALSE, &err);
    // g_error aborts the process, so callers never get a null pool.
    if (!made) g_error("lumvane: no work threads: %s", err ? err->message : "unknown error");
    return made;
  }();
  return p;
}

}  // namespace

// Null is allowed and leaves the members at their defaults. For a real object it is the flag that
// tells whether the pointer may still be used.
Owner::Owner(gpointer obj) {
  if (!obj) return;
  obj_ = G_OBJECT(obj);
  alive_ = aliveFlag(obj_);
}

// Gives a strong reference for as long as the caller keeps the result, or null once the object is
// disposed. Testing and referencing are two steps, so call it on the thread that disposes of the
// object, or it could go in between.
Ref<GObject> Owner::hold() const {
  if (!alive()) return nullptr;
  return Ref<GObject>::ref(obj_);
}

namespace detail {

// Each call adds its own weak reference, so one object can keep several things. They are released
// on dispose, and the shared_ptr to void still runs the deleter of the original type.
void keepUntilDisposed(gpointer obj, std::shared_ptr<void> held) {
  g_object_weak_ref(
      G_OBJECT(obj), [](gpointer data, GObject*) { delete static_cast<std::shared_ptr<void>*>(data); },
      new std::shared_ptr<void>(std::move(held)));
}

// Returns at once. When all 16 threads are busy the job waits in the queue, so a 17th long call
// starts only after one of the others ends.
void runInPool(std::function<void()> job) {
  g_thread_pool_push(pool(), new std::function<void()>(std::move(job)), nullptr);
}

}  // namespace detail

// Disposing of the owner does not remove the timer. The next tick finds no object, returns false
// and so ends the source, which means fn's captures may live up to one interval longer than the
// owner.
void every(const Owner& owner, unsigned seconds, std::function<bool()> fn) {
  every(seconds, [owner, fn = std::move(fn)] {
    // Held for the whole call, so fn may take the widget out of its window without it being
    // destroyed under it.
    Ref<GObject> held = owner.hold();
    return held && fn();
  });
}

// The timer still fires after the owner is disposed, but then skips fn.
void after(const Owner& owner, std::chrono::milliseconds delay, std::function<void()> fn) {
  after(delay, [owner, fn = std::move(fn)] {
    if (Ref<GObject> held = owner.hold()) fn();
  });
}

// ---- Text -----------------------------------------------------------------

std::string esc(std::string_view text) {
  // Working byte by byte is fine for UTF-8, as these five characters are ASCII and never occur
  // inside a longer sequence. Pass a text through once only: a second pass would escape the
  // ampersands of the first.
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      default: out += c;
    }
  }
  return out;
}

// Gives 0 for -0.1 and 1 for 1.2. Both tests are false for NaN, which is why it reaches the last
// line.
double clamp01(double fraction) {
  if (fraction < 0) return 0;
  if (fraction > 1) return 1;
  return fraction;  // NaN stays NaN; the progress bar treats it as empty
}

void addClasses(GtkWidget* w, const Classes& classes) {
  for (const auto& c : classes) gtk_widget_add_css_class(w, c.c_str());
}

// ---- Labels ---------------------------------------------------------------

namespace {

// Agent texts can be of any length, and a label that asks for more width
// than the screen has no window left to be drawn in. A label's natural width
// is capped at this many characters; a wrapping one breaks long words.
constexpr int kWrapChars = 100;
// libadwaita's own one-line labels (row and window titles) ask for their
// whole text's width: they get no more text than a line can show.
constexpr size_t kTitleBytes = 200;
// More than a line can show, and at most what text layout measures safely
// (a megabyte on one line overflows its units).
constexpr size_t kOneLineBytes = 1000;

}  // namespace

// The base of most text here: plain text, aligned left, wrapping. Lines break inside a word when
// there is no better place, so a long path cannot force the window wide. oneLine turns the
// wrapping off again.
GtkWidget* label(std::string_view text, const Classes& classes) {
  GtkWidget* l = gtk_label_new(str(text).c_str());
  gtk_label_set_xalign(GTK_LABEL(l), 0);
  gtk_label_set_wrap(GTK_LABEL(l), TRUE);
  gtk_label_set_wrap_mode(GTK_LABEL(l), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_max_width_chars(GTK_LABEL(l), kWrapChars);
  addClasses(l, classes);
  return l;
}

// The text must be well-formed Pango markup, with anything from outside passed through esc first;
// GTK refuses text it cannot parse and the label stays empty.
GtkWidget* markup(std::string_view text, const Classes& classes) {
  GtkWidget* l = label("", classes);
  gtk_label_set_markup(GTK_LABEL(l), str(text).c_str());
  return l;
}

GtkWidget* h1(std::string_view text) { return label(text, {"h1"}); }
GtkWidget* h2(std::string_view text) { return label(text, {"h2"}); }
GtkWidget* muted(std::string_view text) { return label(text, {"muted"}); }

GtkWidget* mono(std::string_view text, const Classes& extra) {
  GtkWidget* l = label(text, {"mono"});
  addClasses(l, extra);
  return l;
}

namespace {

// A one-line label asks for less still, and at least only the ellipsis.
constexpr int kOneLineChars = 60;
// Longer texts are likely cut somewhere, so they show whole (up to the
// bound above) in the tooltip.
constexpr size_t kTipAfterChars = 40;

void boundOneLine(GtkLabel* l) {
  // This view points into the label's own storage and is invalid once the text is set, hence the
  // second read after a cut.
  std::string_view text = gtk_label_get_text(l);
  if (text.size() > kOneLineBytes) {
    // Plain from here on: cutting markup could leave it unbalanced.
    const std::string cut = clipText(text, kOneLineBytes);
    gtk_label_set_use_markup(l, FALSE);
    // Setting the text can notify "label" and so enter this function again. That settles: 1000
    // ASCII bytes plus 3 for the ellipsis are 1003, still over the limit, but cutting those again
    // stops right before the ellipsis and yields the same text.
    gtk_label_set_text(l, cut.c_str());
    text = gtk_label_get_text(l);
  }
  // The byte count is the cheap test, as a text never has more characters than bytes. Thirty
  // two-byte characters pass it with 60 bytes, then fail the character count and get no tooltip.
  const bool cutLikely = text.size() > kTipAfterChars &&
                         g_utf8_strlen(text.data(), static_cast<gssize>(text.size())) >
                             static_cast<glong>(kTipAfterChars);
  // Setting a tooltip asks the display where the pointer is, a round trip
  // to the server for every label made or changed: set only a change.
  const char* shown = gtk_widget_get_tooltip_text(GTK_WIDGET(l));
  // A text likely to be cut sets the tooltip when it differs, and a short one clears a tooltip
  // that is there. So the tooltip of a one-line label belongs to this function, and one set by a
  // caller is lost at the next change of text.
  if (cutLikely ? (!shown || text != shown) : shown != nullptr) {
    gtk_widget_set_tooltip_text(GTK_WIDGET(l), cutLikely ? std::string(text).c_str() : nullptr);
  }
}

}  // namespace

// The limit applies to the text that is kept. The ellipsis comes on top, so the result may be
// three bytes longer than maxBytes. A text within the limit comes back unchanged.
std::string clipText(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return std::string(text);
  // Starts one past the limit so that a character beginning exactly there counts as a cut point.
  // With a limit of 4, "abcdef" is searched from index 5, finds 4 and keeps "abcd"; if a two-byte
  // character fills bytes 3 and 4, it finds 3 and keeps three bytes.
  const char* end = g_utf8_find_prev_char(text.data(), text.data() + maxBytes + 1);
  size_t n = end ? static_cast<size_t>(end - text.data()) : 0;
  // A text that is not UTF-8 may have no boundary to find.
  if (!g_utf8_validate(text.data(), static_cast<gssize>(n), nullptr)) n = 0;
  return std::string(text.substr(0, n)) + "\u2026";
}

// Takes a GtkLabel and returns the same widget, so it can wrap the call that makes it. It also
// bounds every later text of the label, not just the present one.
GtkWidget* oneLine(GtkWidget* l) {
  GtkLabel* label = GTK_LABEL(l);
  gtk_label_set_wrap(label, FALSE);
  gtk_label_set_ellipsize(label, PANGO_ELLIPSIZE_END);
  const int chars = gtk_label_get_max_width_chars(label);
  // A negative width means no limit. That and label()'s 100 both become 60, while a smaller width
  // set by the caller stays.
  if (chars < 0 || chars > kOneLineChars) gtk_label_set_max_width_chars(label, kOneLineChars);
  boundOneLine(label);
  // The stored pointer is only a mark that the handler is connected. Without it, calling oneLine
  // twice on a label would run the bound twice per change.
  if (!g_object_get_data(G_OBJECT(l), "lumvane-one-line")) {
    g_object_set_data(G_OBJECT(l), "lumvane-one-line", l);
    connect(l, "notify::label", [](GtkLabel* self) { boundOneLine(self); });
  }
  return l;
}

// Starts from a bare GTK label, not label(), so the text stays centred. Vertical centring keeps
// the pill at its own height in a taller row.
GtkWidget* pill(std::string_view text, const Classes& classes) {
  GtkWidget* l = oneLine(gtk_label_new(str(text).c_str()));
  gtk_widget_add_css_class(l, "pill");
  addClasses(l, classes);
  gtk_widget_set_valign(l, GTK_ALIGN_CENTER);
  return l;
}

// ---- Boxes and lines ------------------------------------------------------

Card newCard(const Classes& classes) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_add_css_class(box, "card");
  addClasses(box, classes);
  return Card{box};
}

// Works on a copy of the classes and adds a gap of 10 between children, where newCard leaves none.
Card newPaddedCard(const Classes& classes) {
  Classes all = classes;
  all.emplace_back("padded");
  Card c = newCard(all);
  gtk_box_set_spacing(GTK_BOX(c.box), 10);
  return c;
}

namespace {

// The key takes all spare width, which pushes whatever is appended next to the right edge.
GtkWidget* kvBox(std::string_view key) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  gtk_widget_add_css_class(box, "kv");
  GtkWidget* k = label(key);
  gtk_label_set_wrap_mode(GTK_LABEL(k), PANGO_WRAP_WORD);  // a long key breaks between words only
  gtk_widget_set_hexpand(k, TRUE);
  gtk_box_append(GTK_BOX(box), k);
  return box;
}

}  // namespace

GtkWidget* kv(std::string_view key, std::string_view value, bool monospace) {
  GtkWidget* box = kvBox(key);
  GtkWidget* v = label(value, monospace ? Classes{"mono", "muted"} : Classes{"muted"});
  gtk_label_set_xalign(GTK_LABEL(v), 1);
  // Alignment and justification are both needed: the first places the text as a block, the second
  // lines up the rows inside it once the value wraps.
  gtk_label_set_justify(GTK_LABEL(v), GTK_JUSTIFY_RIGHT);
  gtk_label_set_selectable(GTK_LABEL(v), TRUE);
  gtk_box_append(GTK_BOX(box), v);
  return box;
}

GtkWidget* kvWidget(std::string_view key, GtkWidget* value) {
  GtkWidget* box = kvBox(key);
  gtk_box_append(GTK_BOX(box), value);
  return box;
}

void append(GtkWidget* box, GtkWidget* child) { gtk_box_append(GTK_BOX(box), child); }

// Asks for the first child again each time, since removing one changes the list. A child that
// nothing else references is destroyed by this.
void clearBox(GtkWidget* box) {
  while (GtkWidget* c = gtk_widget_get_first_child(box)) gtk_box_remove(GTK_BOX(box), c);
}

// Runs fn when the button goes down, not on release, and while the gesture is still reporting. A
// function that would destroy w should put that off, for instance with idle.
void onPress(GtkWidget* w, std::function<void()> fn) {
  GtkGesture* press = gtk_gesture_click_new();
  connect(press, "pressed", std::move(fn));
  // The widget takes over the gesture, so it is not unreferenced here.
  gtk_widget_add_controller(w, GTK_EVENT_CONTROLLER(press));
  gtk_widget_set_cursor_from_name(w, "pointer");
}

GtkWidget* hrow(const std::vector<GtkWidget*>& widgets) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
  for (GtkWidget* w : widgets) gtk_box_append(GTK_BOX(box), w);
  return box;
}

GtkWidget* spacer() {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_hexpand(box, TRUE);
  return box;
}

GtkWidget* bar(double fraction, const Classes& classes) {
  GtkWidget* b = gtk_progress_bar_new();
  double f = clamp01(fraction);
  // clamp01 lets NaN through, so a fraction of 0 out of 0 is turned into an empty bar here.
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(b), std::isnan(f) ? 0 : f);
  gtk_widget_add_css_class(b, "thin");
  addClasses(b, classes);
  gtk_widget_set_hexpand(b, TRUE);
  gtk_widget_set_valign(b, GTK_ALIGN_CENTER);
  return b;
}

// ---- Preference rows and groups -------------------------------------------

namespace {

// The array holds borrowed pointers and needs a null at its end. GTK copies the strings, so items
// may go after the call. The list comes back with a reference that the caller must drop or hand
// on.
GtkStringList* stringList(const std::vector<std::string>& items) {
  std::vector<const char*> ptrs;
  ptrs.reserve(items.size() + 1);
  for (const auto& i : items) ptrs.push_back(i.c_str());
  ptrs.push_back(nullptr);
  return gtk_string_list_new(ptrs.data());
}

// The sign is tested first, because -1 cast to size_t would be a huge index.
bool inRange(int index, const std::vector<std::string>& items) {
  return index >= 0 && static_cast<size_t>(index) < items.size();
}

// Rows other than `row` show their texts as given rather than as markup.
void setTitle(GtkWidget* r, std::string_view title) {
  // Markup is switched off before the title is set, so a title with an ampersand is never parsed.
  adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(r), FALSE);
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(r), str(title).c_str());
}

}  // namespace

GtkWidget* group(std::string_view title, std::string_view description) {
  GtkWidget* g = adw_preferences_group_new();
  // Both are read as markup; titles like "Hubs & replication" would vanish.
  if (!title.empty()) adw_preferences_group_set_title(ADW_PREFERENCES_GROUP(g), esc(title).c_str());
  if (!description.empty())
    adw_preferences_group_set_description(ADW_PREFERENCES_GROUP(g), esc(description).c_str());
  return g;
}

// Unlike setTitle, this leaves markup on and escapes both texts. Callers therefore pass plain text
// and must not escape it themselves.
GtkWidget* row(std::string_view title, std::string_view subtitle) {
  GtkWidget* r = adw_action_row_new();
  // Clipped first and escaped second: the other way round, the cut could fall inside an escape
  // sequence and make the title invalid.
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(r), esc(clipText(title, kTitleBytes)).c_str());
  adw_action_row_set_title_lines(ADW_ACTION_ROW(r), 1);
  if (!subtitle.empty())
    adw_action_row_set_subtitle(ADW_ACTION_ROW(r), esc(clipText(subtitle, 2 * kTitleBytes)).c_str());
  adw_action_row_set_subtitle_lines(ADW_ACTION_ROW(r), 2);
  // Measured in bytes against the same limits as the cuts above, 200 for the title and 400 for the
  // subtitle. Only a row that lost text gets the tooltip, itself cut at 1000 bytes.
  if (title.size() > kTitleBytes || subtitle.size() > 2 * kTitleBytes) {
    std::string whole(title);
    if (!subtitle.empty()) whole += "\n" + std::string(subtitle);
    gtk_widget_set_tooltip_text(r, clipText(whole, kOneLineBytes).c_str());
  }
  return r;
}

GtkWidget* actionRow(std::string_view title, std::string_view subtitle,
                     std::string_view buttonLabel, std::function<void()> onClick) {
  GtkWidget* r = row(title, subtitle);
  // Without a button label there is no button, and onClick is then dropped unused.
  if (!buttonLabel.empty()) {
    GtkWidget* b = button(buttonLabel);
    if (onClick) connect(b, "clicked", std::move(onClick));
    adw_action_row_add_suffix(ADW_ACTION_ROW(r), b);
    // Activating the row anywhere now clicks the button, so one handler serves both.
    adw_action_row_set_activatable_widget(ADW_ACTION_ROW(r), b);
  }
  return r;
}

GtkWidget* navRow(std::string_view title, std::string_view subtitle,
                  std::function<void()> onActivate) {
  GtkWidget* r = row(title, subtitle);
  adw_action_row_add_suffix(ADW_ACTION_ROW(r),
                            gtk_image_new_from_icon_name("io.lumvane.go-next-symbolic"));
  // An action row does not react to clicks by default; without this "activated" would not fire.
  gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(r), TRUE);
  if (onActivate) connect(r, "activated", std::move(onActivate));
  return r;
}

GtkWidget* entryRow(std::string_view title, std::string_view text) {
  GtkWidget* r = adw_entry_row_new();
  setTitle(r, title);
  if (!text.empty()) gtk_editable_set_text(GTK_EDITABLE(r), str(text).c_str());
  return r;
}

GtkWidget* comboRow(std::string_view title, const std::vector<std::string>& items, int selected) {
  GtkWidget* r = adw_combo_row_new();
  setTitle(r, title);
  GtkStringList* list = stringList(items);
  adw_combo_row_set_model(ADW_COMBO_ROW(r), G_LIST_MODEL(list));
  // The row has taken its own reference to the model, so the one from stringList is released.
  g_object_unref(list);
  // An index out of range, such as -1, is ignored and the row keeps its default selection.
  if (inRange(selected, items)) adw_combo_row_set_selected(ADW_COMBO_ROW(r), static_cast<guint>(selected));
  return r;
}

GtkWidget* dropdown(const std::vector<std::string>& items, int selected) {
  // The drop-down takes over the list's reference.
  GtkWidget* d = gtk_drop_down_new(G_LIST_MODEL(stringList(items)), nullptr);
  if (inRange(selected, items)) gtk_drop_down_set_selected(GTK_DROP_DOWN(d), static_cast<guint>(selected));
  gtk_widget_set_valign(d, GTK_ALIGN_CENTER);
  return d;
}

GtkWidget* switchRow(std::string_view title, std::string_view subtitle, bool active) {
  GtkWidget* r = adw_switch_row_new();
  setTitle(r, title);
  // Not escaped, because setTitle has switched markup off for the whole row, subtitle included.
  if (!subtitle.empty()) adw_action_row_set_subtitle(ADW_ACTION_ROW(r), str(subtitle).c_str());
  adw_switch_row_set_active(ADW_SWITCH_ROW(r), active);
  return r;
}

GtkWidget* spinRow(std::string_view title, double min, double max, double step, double value) {
  GtkWidget* r = adw_spin_row_new_with_range(min, max, step);
  setTitle(r, title);
  // The range is already in place, so a value outside it is clamped to the nearest end.
  adw_spin_row_set_value(ADW_SPIN_ROW(r), value);
  return r;
}

GtkWidget* status(std::string_view icon, std::string_view title, std::string_view description) {
  GtkWidget* s = adw_status_page_new();
  adw_status_page_set_icon_name(ADW_STATUS_PAGE(s), str(icon).c_str());
  // Not escaped, unlike the description: a status page shows its title as plain text.
  adw_status_page_set_title(ADW_STATUS_PAGE(s), str(title).c_str());
  // The description is read as markup; error texts often hold < or &.
  adw_status_page_set_description(ADW_STATUS_PAGE(s), esc(description).c_str());
  return s;
}

// ---- Buttons --------------------------------------------------------------

GtkWidget* button(std::string_view text, const Classes& classes) {
  GtkWidget* b = gtk_button_new_with_label(str(text).c_str());
  addClasses(b, classes);
  gtk_widget_set_valign(b, GTK_ALIGN_CENTER);
  return b;
}

namespace {

// Every button of this family has the "btn" class plus one look. An empty onClick connects
// nothing, which leaves the caller free to connect its own handler.
GtkWidget* styledButton(std::string_view text, const char* look, std::function<void()> onClick) {
  GtkWidget* b = button(text, {"btn", look});
  if (onClick) connect(b, "clicked", std::move(onClick));
  return b;
}

}  // namespace

GtkWidget* accentButton(std::string_view text, std::function<void()> onClick) {
  return styledButton(text, "btn-accent", std::move(onClick));
}
GtkWidget* secondaryButton(std::string_view text, std::function<void()> onClick) {
  return styledButton(text, "btn-secondary", std::move(onClick));
}
GtkWidget* dangerButton(std::string_view text, std::function<void()> onClick) {
  return styledButton(text, "btn-danger", std::move(onClick));
}

GtkWidget* small(GtkWidget* b) {
  gtk_widget_add_css_class(b, "small");
  return b;
}

GtkWidget* tall(GtkWidget* b) {
  gtk_widget_add_css_class(b, "tall");
  return b;
}

// ---- Pages ----------------------------------------------------------------

void Page::busy(bool on) const {
  // Not counted: the first busy(false) stops the spinner, however many busy(true) calls came
  // before.
  if (on) {
    gtk_spinner_start(spinner);
  } else {
    gtk_spinner_stop(spinner);
  }
}

void Page::showError(const std::optional<std::string>& error) const {
  // The title changes only when there is an error. On hiding, the old text stays, so the banner
  // does not go blank while it slides away.
  if (error) adw_banner_set_title(banner, error->c_str());
  adw_banner_set_revealed(banner, error.has_value());
}

void Page::add(GtkWidget* w) const { gtk_box_append(body, w); }

// Empties the body only. The banner and the header lie outside it, so an error on show survives a
// rebuild.
void Page::clear() const {
  while (GtkWidget* c = gtk_widget_get_first_child(GTK_WIDGET(body))) gtk_box_remove(body, c);
}

// The view holds the header on top and below it the banner and a scrolled, clamped body. The Page
// is a set of plain pointers into that tree: they are valid only while the view lives, and the
// caller has to place the view somewhere.
Page newPage(std::string_view title, std::string_view subtitle) {
  Page page;

  GtkWidget* view = adw_toolbar_view_new();
  GtkWidget* header = adw_header_bar_new();
  GtkWidget* heading =
      adw_window_title_new(clipText(title, kTitleBytes).c_str(), clipText(subtitle, kTitleBytes).c_str());
  adw_header_bar_set_title_widget(ADW_HEADER_BAR(header), heading);
  GtkWidget* spinner = gtk_spinner_new();
  adw_header_bar_pack_end(ADW_HEADER_BAR(header), spinner);
  adw_toolbar_view_add_top_bar(ADW_TOOLBAR_VIEW(view), header);

  GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* banner = adw_banner_new("");
  // Error texts are shown as they are, not read as markup.
  adw_banner_set_use_markup(ADW_BANNER(banner), FALSE);
  adw_banner_set_revealed(ADW_BANNER(banner), FALSE);
  // The banner sits above the scrolled part, so an error stays in sight however far the page is
  // scrolled.
  gtk_box_append(GTK_BOX(content), banner);

  GtkWidget* scroll = gtk_scrolled_window_new();
  gtk_widget_set_vexpand(scroll, TRUE);
  // With no sideways scrolling, the least width of the content becomes that of the window, which
  // is why the labels above limit what they ask for.
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  GtkWidget* clamp = adw_clamp_new();
  // Up to a width of 700 the body fills the window; beyond that it grows more slowly and stops at
  // 900.
  adw_clamp_set_maximum_size(ADW_CLAMP(clamp), 900);
  adw_clamp_set_tightening_threshold(ADW_CLAMP(clamp), 700);
  GtkWidget* body = gtk_box_new(GTK_ORIENTATION_VERTICAL, 18);
  gtk_widget_add_css_class(body, "board");
  adw_clamp_set_child(ADW_CLAMP(clamp), body);
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroll), clamp);
  gtk_box_append(GTK_BOX(content), scroll);
  adw_toolbar_view_set_content(ADW_TOOLBAR_VIEW(view), content);

  page.view = view;
  page.header = ADW_HEADER_BAR(header);
  page.title = ADW_WINDOW_TITLE(heading);
  page.banner = ADW_BANNER(banner);
  page.body = GTK_BOX(body);
  page.spinner = GTK_SPINNER(spinner);
  return page;
}

// ---- Dialogs --------------------------------------------------------------

namespace {

// Heading and body are shown as plain text, so names and error messages need no escaping here.
AdwAlertDialog* alert(std::string_view heading, std::string_view body) {
  return ADW_ALERT_DIALOG(adw_alert_dialog_new(str(heading).c_str(), str(body).c_str()));
}

// The ids "cancel" and "go" are what onGo and cancelByDefault go by; renaming one means changing
// them all.
void addResponses(AdwAlertDialog* d, std::string_view goLabel, AdwResponseAppearance look) {
  adw_alert_dialog_add_response(d, "cancel", "Cancel");
  adw_alert_dialog_add_response(d, "go", str(goLabel).c_str());
  adw_alert_dialog_set_response_appearance(d, "go", look);
}

// Makes Enter choose "cancel" and makes closing the dialog, with Escape for example, count as
// "cancel" too.
void cancelByDefault(AdwAlertDialog* d) {
  adw_alert_dialog_set_default_response(d, "cancel");
  adw_alert_dialog_set_close_response(d, "cancel");
}

AdwResponseAppearance goLook(bool destructive) {
  return destructive ? ADW_RESPONSE_DESTRUCTIVE : ADW_RESPONSE_SUGGESTED;
}

// Runs fn on "go" only.
template <class Fn>
void onGo(AdwAlertDialog* d, Fn fn) {
  // Any other response, including the one reported when the dialog is dismissed, does nothing.
  connect(d, "response", [fn = std::move(fn)](AdwAlertDialog*, const char* id) {
    if (id && std::string_view(id) == "go") fn();
  });
}

std::string text(GtkWidget* editable) { return gtk_editable_get_text(GTK_EDITABLE(editable)); }

}  // namespace

AdwAlertDialog* presentAlert(AdwAlertDialog* d, GtkWindow* win) {
  // This libadwaita keeps a one-line copy of the heading that it measures
  // against the dialog's narrow width, so a heading longer than that logs
  // "Trying to measure GtkLabel ..." at each layout. Only the dialog's
  // private children could change that; the warning is accepted here, the
  // one place that causes it, and the dialog shows the heading in full.
  adw_dialog_present(ADW_DIALOG(d), win ? GTK_WIDGET(win) : nullptr);
  return d;
}

// Returns as soon as the dialog is up; the answer arrives later through done, and a cancel is not
// reported. The returned pointer belongs to the dialog on screen and should not be kept after it
// closes.
AdwAlertDialog* confirm(GtkWindow* win, std::string_view heading, std::string_view body,
                        std::string_view goLabel, bool destructive, std::function<void()> done) {
  AdwAlertDialog* d = alert(heading, body);
  addResponses(d, goLabel, goLook(destructive));
  cancelByDefault(d);
  onGo(d, [done = std::move(done)] {
    if (done) done();
  });
  return presentAlert(d, win);
}

AdwAlertDialog* typedConfirm(GtkWindow* win, std::string_view heading, std::string_view body,
                             std::string_view word, std::string_view goLabel,
                             std::function<void()> done) {
  AdwAlertDialog* d = alert(heading, str(body) + "\n\nType " + str(word) + " to continue.");
  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_placeholder_text(GTK_ENTRY(entry), str(word).c_str());
  adw_alert_dialog_set_extra_child(d, entry);
  addResponses(d, goLabel, ADW_RESPONSE_DESTRUCTIVE);
  // Disabled until the typed text equals the word exactly; case and spaces count.
  adw_alert_dialog_set_response_enabled(d, "go", FALSE);
  // The entry lives inside the dialog, so the raw pointers outlive neither.
  connect(entry, "changed", [d, entry, w = str(word)] {
    adw_alert_dialog_set_response_enabled(d, "go", text(entry) == w);
  });
  onGo(d, [entry, w = str(word), done = std::move(done)] {
    // Compared once more at the answer, so that the button's state is not the only thing standing
    // before done.
    if (text(entry) == w && done) done();
  });
  return presentAlert(d, win);
}

AdwAlertDialog* nameConfirm(GtkWindow* win, std::string_view heading, std::string_view body,
                            std::string_view expected, std::string_view goLabel,
                            std::function<void(const std::string&)> done) {
  AdwAlertDialog* d = alert(heading, body);
  GtkWidget* entry = gtk_entry_new();
  adw_alert_dialog_set_extra_child(d, entry);
  addResponses(d, goLabel, ADW_RESPONSE_DESTRUCTIVE);
  adw_alert_dialog_set_response_enabled(d, "go", FALSE);
  cancelByDefault(d);
  // One test serves both the button and the final answer. An empty expected name never matches, so
  // when the name is not known the dialog can only be cancelled.
  auto matches = [entry, want = str(expected)] { return !want.empty() && text(entry) == want; };
  connect(entry, "changed", [d, matches] { adw_alert_dialog_set_response_enabled(d, "go", matches()); });
  onGo(d, [entry, matches, done = std::move(done)] {
    if (matches() && done) done(text(entry));
  });
  return presentAlert(d, win);
}

AdwAlertDialog* numberConfirm(GtkWindow* win, std::string_view heading, std::string_view body,
                              std::string_view fieldLabel, int64_t initial, bool destructive,
                              std::string_view goLabel, std::function<void(int64_t)> done) {
  AdwAlertDialog* d = alert(heading, body);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_box_append(GTK_BOX(box), label(fieldLabel));
  // Steps of 60 apply to the buttons only; a number in between can be typed. An initial value
  // outside 0 to 10,000,000 is brought to the nearest end.
  GtkWidget* spin = gtk_spin_button_new_with_range(0, 10'000'000, 60);
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(spin), static_cast<double>(initial));
  gtk_box_append(GTK_BOX(box), spin);
  adw_alert_dialog_set_extra_child(d, box);
  addResponses(d, goLabel, goLook(destructive));
  cancelByDefault(d);
  onGo(d, [spin, done = std::move(done)] {
    // Take a number still being typed into account.
    gtk_spin_button_update(GTK_SPIN_BUTTON(spin));
    if (done) done(static_cast<int64_t>(std::trunc(gtk_spin_button_get_value(GTK_SPIN_BUTTON(spin)))));
  });
  return presentAlert(d, win);
}

// Entered text reaches done trimmed, in both echo modes. A blank entry closes the dialog without
// calling done, so the caller hears nothing, just as after a cancel.
AdwAlertDialog* promptText(GtkWindow* win, std::string_view heading, std::string_view body,
                           std::string_view placeholder, std::string_view initial,
                           std::string_view goLabel, std::function<void(const std::string&)> done,
                           Echo echo) {
  AdwAlertDialog* d = alert(heading, body);
  GtkWidget* entry = nullptr;
  if (echo == Echo::Hidden) {
    entry = gtk_password_entry_new();
    gtk_password_entry_set_show_peek_icon(GTK_PASSWORD_ENTRY(entry), TRUE);
    // The password entry gets these through properties; the list of names and values must end with
    // a null.
    g_object_set(entry, "placeholder-text", str(placeholder).c_str(), "activates-default", TRUE, nullptr);
  } else {
    entry = gtk_entry_new();
    gtk_entry_set_placeholder_text(GTK_ENTRY(entry), str(placeholder).c_str());
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
  }
  gtk_editable_set_text(GTK_EDITABLE(entry), str(initial).c_str());
  adw_alert_dialog_set_extra_child(d, entry);
  addResponses(d, goLabel, ADW_RESPONSE_SUGGESTED);
  // Together with "activates-default" on the entry this makes Enter submit the text.
  adw_alert_dialog_set_default_response(d, "go");
  onGo(d, [entry, done = std::move(done)] {
    std::string t = trimSpace(text(entry));
    if (!t.empty() && done) done(t);
  });
  return presentAlert(d, win);
}

// Shows the value until the user says it is saved or dismisses the dialog. Any response closes an
// alert dialog, so "copy" puts the value on the clipboard and opens a new dialog with the same
// content.
AdwAlertDialog* showSecret(GtkWindow* win, const std::string& what, const std::string& value) {
  AdwAlertDialog* d =
      alert("Your " + what, "This is the only time it is shown. Store it in your password manager now.");
  GtkWidget* v = label(value, {"mono"});
  gtk_label_set_selectable(GTK_LABEL(v), TRUE);
  adw_alert_dialog_set_extra_child(d, v);
  adw_alert_dialog_add_response(d, "copy", "Copy");
  adw_alert_dialog_add_response(d, "done", "I have saved it");
  adw_alert_dialog_set_response_appearance(d, "done", ADW_RESPONSE_SUGGESTED);
  // The window is held weakly: the dialog may outlive it.
  connect(d, "response", [owner = Owner(win), what, value](AdwAlertDialog* self, const char* id) {
    // "done" and a dismissal both end here.
    if (!id || std::string_view(id) != "copy") return;
    Ref<GObject> w = owner.hold();
    // With the window gone, the clipboard is reached through the dialog itself.
    GdkClipboard* cb = w ? gtk_widget_get_clipboard(GTK_WIDGET(w.get())) : gtk_widget_get_clipboard(GTK_WIDGET(self));
    gdk_clipboard_set_text(cb, value.c_str());
    // Copying closed this one; the user still confirms they saved it.
    showSecret(w ? GTK_WINDOW(w.get()) : nullptr, what, value);
  });
  return presentAlert(d, win);
}

// ---- Desktop --------------------------------------------------------------

namespace {

// Lets through absolute paths and web addresses only. Relative paths, other schemes and anything
// starting with a dash, which the opener could read as an option, are refused.
bool openable(const std::string& path) {
  if (path.starts_with('/')) return true;
  auto scheme = [&](std::string_view s) {
    // Something must follow the scheme, so a bare one is refused. Case is ignored, as schemes may
    // be written in capitals.
    return path.size() > s.size() && g_ascii_strncasecmp(path.c_str(), s.data(), s.size()) == 0;
  };
  return scheme("http://") || scheme("https://");
}

}  // namespace

// True means that the opener was started, not that it managed to show anything; its exit status is
// not looked at.
bool openInFiles(const std::string& path) {
  if (!openable(path)) return false;
  std::string prog = "xdg-open";
  // No shell is involved: the path is passed as one argument, so spaces and quotes in it need no
  // treatment.
  char* argv[] = {prog.data(), const_cast<char*>(path.c_str()), nullptr};
  GPid pid{};
  // Leaving the child unreaped is what allows the watch below to be told of its end; GLib would
  // otherwise give no usable pid to watch.
  auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD);
  if (!g_spawn_async(nullptr, argv, nullptr, flags, nullptr, nullptr, &pid, nullptr)) return false;
  // Reaped when it ends, so no zombie stays behind.
  g_child_watch_add(pid, [](GPid p, gint, gpointer) { g_spawn_close_pid(p); }, nullptr);
  return true;
}

}  // namespace gui
