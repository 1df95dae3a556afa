/*
 * Builds the GTK 4 and libadwaita widgets of the interface and updates them in place. Text passes
 * through displayText first, as GTK accepts only valid UTF-8, is then cut where a line has to stay
 * short, and is escaped last where the target property is parsed as markup. The set functions
 * compare with what the widget holds and write only a difference, so repeated updates leave
 * carets, selections and layout alone. New widgets are returned without a parent, and the
 * container they are put into takes them over.
 */
#include "gui/toolkit/widgets.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <nlohmann/json.hpp>

#include "agent/utf8.h"


namespace gui {

namespace {

// Every text handed to GTK here goes through displayText.
std::string str(std::string_view s) { return displayText(s); }

}  // namespace

// ---- Text -----------------------------------------------------------------

std::string esc(std::string_view text) {
  // The result is at least as long as the input, so the reserve is a lower bound. The five
  // characters are ASCII and never occur inside a multibyte UTF-8 sequence, so other characters
  // pass through whole. Call it once per text: "a & b" becomes "a &amp; b", and a second pass
  // would escape that ampersand again and show the entity to the user.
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

double clamp01(double fraction) {
  if (fraction < 0) return 0;
  if (fraction > 1) return 1;
  return fraction;  // NaN stays NaN; the progress bar treats it as empty
}

// Valid text is copied as it is; only text that fails the check goes through the repair.
std::string displayText(std::string_view text) {
  if (agent::isUtf8(text)) return std::string(text);
  return agent::validUtf8(text);
}

// Compares with the text as displayed. A real change raises notify::label, which is how labels
// made by label() or oneLine() choose their wrapping or tooltip anew.
void setText(GtkWidget* l, std::string_view text) {
  const std::string t = displayText(text);
  if (t != gtk_label_get_text(GTK_LABEL(l))) gtk_label_set_text(GTK_LABEL(l), t.c_str());
}

// Compares with the label's source string, tags included, since the displayed text has them
// stripped. The second test catches a label that holds the same string as plain text and would
// show its tags literally. Values put into the markup must already have gone through esc().
void setMarkup(GtkWidget* l, std::string_view text) {
  const std::string t = displayText(text);
  if (t != gtk_label_get_label(GTK_LABEL(l)) || !gtk_label_get_use_markup(GTK_LABEL(l)))
    gtk_label_set_markup(GTK_LABEL(l), t.c_str());
}

// An empty text takes the tooltip away, and only if there is one. The pointer is null for a widget
// without a tooltip, so it is tested before the string comparison reads it.
void setTooltip(GtkWidget* w, std::string_view text) {
  const std::string t = displayText(text);
  const char* now = gtk_widget_get_tooltip_text(w);
  if (t.empty()) {
    if (now) gtk_widget_set_tooltip_text(w, nullptr);
  } else if (!now || t != now) {
    gtk_widget_set_tooltip_text(w, t.c_str());
  }
}

// Setting an entry's text moves the caret and emits "changed". Skipping an equal text keeps the
// caret where the user is typing, and stops a "changed" handler that writes the same value back
// from going round in circles.
void setEntryText(GtkWidget* e, std::string_view text) {
  const std::string t = displayText(text);
  if (t != gtk_editable_get_text(GTK_EDITABLE(e))) gtk_editable_set_text(GTK_EDITABLE(e), t.c_str());
}

// Takes either the text view itself or the scrolled window that textView() returns. textView()
// relies on the first form, as it fills the view before the scrolled window exists.
void setViewText(GtkWidget* v, std::string_view text) {
  const std::string t = displayText(text);
  GtkWidget* tv = GTK_IS_TEXT_VIEW(v) ? v : viewOf(v);
  if (t == viewText(tv)) return;  // keeps the caret, the selection and the scroll
  gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(tv)), t.c_str(), static_cast<int>(t.size()));
}

void setBannerTitle(AdwBanner* b, std::string_view text) {
  const std::string t = displayText(text);
  if (t != adw_banner_get_title(b)) adw_banner_set_title(b, t.c_str());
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

// A wrapping label breaks between words only, so a narrow window never
// spells "p-r-o-j-e-c-t-s" down a column; a word longer than this (a key, a
// pasted path, an endless agent text) may break anywhere, else it alone
// would ask for a screen's width.
constexpr int kLongWord = 30;

// Counts characters, not bytes: UTF-8 continuation bytes (10xxxxxx) neither add to a run nor end
// it. "né à" has runs of 2 and 1 and gives 2, although "né" takes three bytes. Only space, newline
// and tab end a word, so a whole path or URL counts as one. An empty text gives 0.
int longestWord(std::string_view text) {
  int longest = 0, run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == ' ' || c == '\n' || c == '\t') {
      run = 0;
    } else if ((c & 0xC0) != 0x80) {  // a character starts here
      longest = std::max(longest, ++run);
    }
  }
  return longest;
}

// A longest word of 30 characters keeps wrapping between words, one of 31 allows a break inside.
// It measures the displayed text, so markup tags do not count. Labels with wrapping off are left
// alone, which lets this handler stay connected on a label that oneLine() has since changed.
void chooseWrap(GtkLabel* l) {
  if (!gtk_label_get_wrap(l)) return;
  const PangoWrapMode mode = longestWord(gtk_label_get_text(l)) > kLongWord ? PANGO_WRAP_WORD_CHAR : PANGO_WRAP_WORD;
  if (gtk_label_get_wrap_mode(l) != mode) gtk_label_set_wrap_mode(l, mode);
}

GtkWidget* label(std::string_view text, const Classes& classes) {
  GtkWidget* l = gtk_label_new(str(text).c_str());
  gtk_label_set_xalign(GTK_LABEL(l), 0);
  gtk_label_set_wrap(GTK_LABEL(l), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(l), kWrapChars);
  // The text was set before the handler below is connected, so the first choice is made by hand.
  chooseWrap(GTK_LABEL(l));
  connect(l, "notify::label", [](GtkLabel* self) { chooseWrap(self); });
  addClasses(l, classes);
  return l;
}

// Starts from an empty label so that setting the markup raises notify::label and the wrap mode is
// chosen from the visible text. The text is parsed as Pango markup: callers escape the values they
// insert with esc().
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

// Runs once from oneLine() and then at each change of the label's text. The tooltip of such a
// label belongs to this function: one set elsewhere is replaced or removed at the next change.
void boundOneLine(GtkLabel* l) {
  std::string_view text = gtk_label_get_text(l);
  if (text.size() > kOneLineBytes) {
    // Plain from here on: cutting markup could leave it unbalanced.
    const std::string cut = clipText(text, kOneLineBytes);
    gtk_label_set_use_markup(l, FALSE);
    // This raises notify::label and so enters the function again once the handler is connected.
    // The nested call must find a text within kOneLineBytes, or it would cut and set again, so
    // clipText has to keep to its limit.
    gtk_label_set_text(l, cut.c_str());
    // The view pointed into the label's own string, which the call above replaced, so it has to be
    // fetched again.
    text = gtk_label_get_text(l);
  }
  // A text never has more characters than bytes, so the cheap byte test settles short texts
  // without counting. 41 ASCII letters pass both tests; 30 Cyrillic letters take 60 bytes, pass
  // the first and fail the second, and get no tooltip.
  const bool cutLikely = text.size() > kTipAfterChars &&
                         g_utf8_strlen(text.data(), static_cast<gssize>(text.size())) >
                             static_cast<glong>(kTipAfterChars);
  // Setting a tooltip asks the display where the pointer is, a round trip
  // to the server for every label made or changed: set only a change.
  const char* shown = gtk_widget_get_tooltip_text(GTK_WIDGET(l));
  // If a tooltip is wanted, it is written when missing or different; if not, it is cleared only
  // when one is there.
  if (cutLikely ? (!shown || text != shown) : shown != nullptr) {
    gtk_widget_set_tooltip_text(GTK_WIDGET(l), cutLikely ? std::string(text).c_str() : nullptr);
  }
}

}  // namespace

// Repairs before it cuts, so maxBytes applies to the repaired text and not to the input.
std::string clipText(std::string_view text, size_t maxBytes) {
  return agent::clip(displayText(text), maxBytes);
}

// Changes the given label and returns the same pointer, so calls can be nested. Calling it again
// on the same label does no harm.
GtkWidget* oneLine(GtkWidget* l) {
  GtkLabel* label = GTK_LABEL(l);
  gtk_label_set_wrap(label, FALSE);
  gtk_label_set_ellipsize(label, PANGO_ELLIPSIZE_END);
  const int chars = gtk_label_get_max_width_chars(label);
  // A negative width means none was set. The 100 characters from label() come down to 60, while a
  // narrower limit such as 20 is kept.
  if (chars < 0 || chars > kOneLineChars) gtk_label_set_max_width_chars(label, kOneLineChars);
  boundOneLine(label);
  // The marker keeps a second call from connecting the handler twice. Only its being non-null
  // counts, so the label's own pointer serves and no reference is taken.
  if (!g_object_get_data(G_OBJECT(l), "lumvane-one-line")) {
    g_object_set_data(G_OBJECT(l), "lumvane-one-line", l);
    connect(l, "notify::label", [](GtkLabel* self) { boundOneLine(self); });
  }
  return l;
}

GtkWidget* pill(std::string_view text, const Classes& classes) {
  // Starts from a bare GTK label, as label() would set up wrapping that oneLine() takes off again.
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

Card newPaddedCard(const Classes& classes) {
  Classes all = classes;
  all.emplace_back("padded");
  Card c = newCard(all);
  gtk_box_set_spacing(GTK_BOX(c.box), 10);
  return c;
}

namespace {

GtkWidget* kvBox(std::string_view key) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  gtk_widget_add_css_class(box, "kv");
  GtkWidget* k = label(key);
  gtk_label_set_wrap_mode(GTK_LABEL(k), PANGO_WRAP_WORD);  // a long key breaks between words only
  // The key takes all spare width, which pushes the value appended after it to the right edge.
  gtk_widget_set_hexpand(k, TRUE);
  gtk_box_append(GTK_BOX(box), k);
  return box;
}

}  // namespace

GtkWidget* kv(std::string_view key, std::string_view value, bool monospace) {
  GtkWidget* box = kvBox(key);
  GtkWidget* v = label(value, monospace ? Classes{"mono", "muted"} : Classes{"muted"});
  // xalign moves the text as a block to the right edge of the label, and justify lines up the rows
  // of a wrapped value with each other; a value that can be both short and long needs both.
  gtk_label_set_xalign(GTK_LABEL(v), 1);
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

// Each removal changes the child list, so the first child is asked for anew until none is left.
// The box drops its reference, which destroys a child that nothing else holds.
void clearBox(GtkWidget* box) {
  while (GtkWidget* c = gtk_widget_get_first_child(box)) gtk_box_remove(GTK_BOX(box), c);
}

// The callback runs when the button goes down, not on release, and again for each press of a
// double click. The widget takes ownership of the gesture.
void onPress(GtkWidget* w, std::function<void()> fn) {
  GtkGesture* press = gtk_gesture_click_new();
  connect(press, "pressed", std::move(fn));
  gtk_widget_add_controller(w, GTK_EVENT_CONTROLLER(press));
  gtk_widget_set_cursor_from_name(w, "pointer");
}

// The first button becomes the one that later buttons join. No reference is taken on it here, so
// it must still exist when more are added.
GtkWidget* RadioGroup::add(std::string_view text, bool active) {
  GtkWidget* b = text.empty() ? gtk_check_button_new() : gtk_check_button_new_with_label(str(text).c_str());
  if (!first_) {
    first_ = GTK_CHECK_BUTTON(b);
    // The hidden member lives as long as the first button and is in no
    // widget tree, so nothing shows it or moves focus to it.
    GtkWidget* anchor = gtk_check_button_new();
    // A new widget has a floating reference that a parent would normally take. This one gets no
    // parent, so the reference is claimed here and handed to the button's data below, which
    // releases it with the button.
    g_object_ref_sink(anchor);
    // GTK draws and toggles a check button as a radio button only while it is in a group. The
    // anchor gives even a single button a partner, so it looks right and a click cannot switch it
    // off.
    gtk_check_button_set_group(GTK_CHECK_BUTTON(anchor), first_);
    g_object_set_data_full(G_OBJECT(b), "lumvane-radio-anchor", anchor, g_object_unref);
  } else {
    gtk_check_button_set_group(GTK_CHECK_BUTTON(b), first_);
  }
  // Activating one member deactivates the rest of its group, so if several are added as active,
  // the last one wins.
  gtk_check_button_set_active(GTK_CHECK_BUTTON(b), active);
  return b;
}

GtkWidget* named(GtkWidget* w, std::string_view name) {
  // The property list is variadic and ends at the -1. The temporary string lives until the call
  // returns.
  gtk_accessible_update_property(GTK_ACCESSIBLE(w), GTK_ACCESSIBLE_PROPERTY_LABEL, displayText(name).c_str(), -1);
  // A button or drop-down is labelled by its own text, and a screen reader
  // takes that over the label given here.
  gtk_accessible_reset_relation(GTK_ACCESSIBLE(w), GTK_ACCESSIBLE_RELATION_LABELLED_BY);
  return w;
}

// Gives a plain widget the behaviour of a button: pointer, keyboard focus, and a name for screen
// readers.
void activatable(GtkWidget* w, std::string_view name, std::function<void()> fn) {
  // The press handler and the key handler need the same callback. Sharing it avoids a second copy
  // whose captured state could drift apart, and it lives until both handlers are gone.
  auto run = std::make_shared<std::function<void()>>(std::move(fn));
  onPress(w, [run] { (*run)(); });
  gtk_widget_set_focusable(w, TRUE);
  named(w, name);
  GtkEventController* keys = gtk_event_controller_key_new();
  connect(keys, "key-pressed", [run](GtkEventControllerKey*, guint key) {
    // False passes other keys on, so Tab still moves the focus; true, after the callback ran,
    // keeps the key from being handled again further up.
    if (key != GDK_KEY_Return && key != GDK_KEY_KP_Enter && key != GDK_KEY_space && key != GDK_KEY_KP_Space)
      return false;
    (*run)();
    return true;
  });
  gtk_widget_add_controller(w, keys);
}

void scrollIntoView(GtkWidget* w) {
  GtkWidget* scroll = gtk_widget_get_ancestor(w, GTK_TYPE_SCROLLED_WINDOW);
  if (!scroll) return;
  GtkWidget* child = gtk_scrolled_window_get_child(GTK_SCROLLED_WINDOW(scroll));
  graphene_rect_t r;
  if (!child || !gtk_widget_compute_bounds(w, child, &r)) return;
  GtkAdjustment* adj = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroll));
  const double top = r.origin.y, bottom = r.origin.y + r.size.height;
  const double value = gtk_adjustment_get_value(adj), page = gtk_adjustment_get_page_size(adj);
  if (bottom > value + page) gtk_adjustment_set_value(adj, bottom - page);
  // The value is read again because the line above may have changed it. As this test comes last,
  // it decides when both apply.
  if (top < gtk_adjustment_get_value(adj)) gtk_adjustment_set_value(adj, top);
}

GtkWidget* hrow(const std::vector<GtkWidget*>& widgets) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
  for (GtkWidget* w : widgets) gtk_box_append(GTK_BOX(box), w);
  return box;
}

// An empty box that takes the spare width: in an hrow, whatever comes after it moves to the right
// end.
GtkWidget* spacer() {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_hexpand(box, TRUE);
  return box;
}

GtkWidget* bar(double fraction, const Classes& classes) {
  GtkWidget* b = gtk_progress_bar_new();
  double f = clamp01(fraction);
  // A share computed as 0.0 / 0.0 is NaN and passes through clamp01, so it is turned into an empty
  // bar here.
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(b), std::isnan(f) ? 0 : f);
  gtk_widget_add_css_class(b, "thin");
  addClasses(b, classes);
  gtk_widget_set_hexpand(b, TRUE);
  gtk_widget_set_valign(b, GTK_ALIGN_CENTER);
  return b;
}

// ---- Preference rows and groups -------------------------------------------

namespace {

// GTK reads a null-terminated array and copies the strings, so the pointers into items need to
// last only for this call. The returned list carries a reference that the caller must release or
// hand on.
GtkStringList* stringList(const std::vector<std::string>& items) {
  std::vector<const char*> ptrs;
  ptrs.reserve(items.size() + 1);
  for (const auto& i : items) ptrs.push_back(i.c_str());
  ptrs.push_back(nullptr);
  return gtk_string_list_new(ptrs.data());
}

// An index out of range is no error: callers then leave the widget's own initial choice. With
// three items 0 to 2 pass and -1 and 3 do not; an empty list accepts none.
bool inRange(int index, const std::vector<std::string>& items) {
  return index >= 0 && static_cast<size_t>(index) < items.size();
}

// Rows other than `row` show their texts as given rather than as markup.
void setTitle(GtkWidget* r, std::string_view title) {
  // Markup goes off before the title is set, or a title like "a & b" would first be parsed as
  // markup.
  adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(r), FALSE);
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(r), str(title).c_str());
}

}  // namespace

GtkWidget* group(std::string_view title, std::string_view description) {
  GtkWidget* g = adw_preferences_group_new();
  // Both are read as markup; titles like "Hubs & replication" would vanish.
  if (!title.empty()) adw_preferences_group_set_title(ADW_PREFERENCES_GROUP(g), esc(str(title)).c_str());
  if (!description.empty())
    adw_preferences_group_set_description(ADW_PREFERENCES_GROUP(g), esc(str(description)).c_str());
  return g;
}

void addRow(GtkWidget* g, GtkWidget* r) { adw_preferences_group_add(ADW_PREFERENCES_GROUP(g), r); }
// The row must be an action row or derived from one, as combo, switch and spin rows are; an entry
// row is not.
void addSuffix(GtkWidget* r, GtkWidget* suffix) {
  gtk_widget_set_valign(suffix, GTK_ALIGN_CENTER);
  adw_action_row_add_suffix(ADW_ACTION_ROW(r), suffix);
}

GtkWidget* row(std::string_view title, std::string_view subtitle) {
  GtkWidget* r = adw_action_row_new();
  // Cut first, escape second: cutting escaped text could split an entity such as "&amp;" and leave
  // invalid markup. The limit therefore counts the bytes of the text itself, not of its escaped
  // form.
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(r), esc(clipText(title, kTitleBytes)).c_str());
  adw_action_row_set_title_lines(ADW_ACTION_ROW(r), 1);
  if (!subtitle.empty())
    adw_action_row_set_subtitle(ADW_ACTION_ROW(r), esc(clipText(subtitle, 2 * kTitleBytes)).c_str());
  adw_action_row_set_subtitle_lines(ADW_ACTION_ROW(r), 2);
  // The tooltip is set only if the title went over 200 bytes or the subtitle over 400. It holds
  // both, up to 1000 bytes, and is plain text, so it is not escaped.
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
  // Without a button label the row has no button, and onClick is dropped.
  if (!buttonLabel.empty()) {
    GtkWidget* b = button(buttonLabel);
    // An empty std::function is not connected, since calling one throws std::bad_function_call.
    if (onClick) connect(b, "clicked", std::move(onClick));
    adw_action_row_add_suffix(ADW_ACTION_ROW(r), b);
    // Activating the row anywhere now activates the button, so one "clicked" handler serves both.
    adw_action_row_set_activatable_widget(ADW_ACTION_ROW(r), b);
  }
  return r;
}

GtkWidget* navRow(std::string_view title, std::string_view subtitle,
                  std::function<void()> onActivate) {
  GtkWidget* r = row(title, subtitle);
  adw_action_row_add_suffix(ADW_ACTION_ROW(r),
                            gtk_image_new_from_icon_name("io.lumvane.go-next-symbolic"));
  // No activatable widget is set here, so the row itself has to be made activatable or clicks on
  // it would not emit "activated".
  gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(r), TRUE);
  if (onActivate) connect(r, "activated", std::move(onActivate));
  return r;
}

GtkWidget* okRow(std::string_view title, std::string_view subtitle) {
  GtkWidget* r = row(title, subtitle);
  GtkWidget* icon = gtk_image_new_from_icon_name("io.lumvane.object-select-symbolic");
  gtk_widget_add_css_class(icon, "state-ok");
  adw_action_row_add_prefix(ADW_ACTION_ROW(r), icon);
  return r;
}

GtkWidget* entryRow(std::string_view title, std::string_view text) {
  GtkWidget* r = adw_entry_row_new();
  setTitle(r, title);
  // The text goes in whole, unlike the clipped titles of row(): it is the value being edited, and
  // a cut would change it.
  if (!text.empty()) gtk_editable_set_text(GTK_EDITABLE(r), str(text).c_str());
  return r;
}

GtkWidget* comboRow(std::string_view title, const std::vector<std::string>& items, int selected) {
  GtkWidget* r = adw_combo_row_new();
  setTitle(r, title);
  GtkStringList* list = stringList(items);
  adw_combo_row_set_model(ADW_COMBO_ROW(r), G_LIST_MODEL(list));
  // The combo row holds its own reference to the model, so the one from stringList is released
  // here.
  g_object_unref(list);
  // An index refers to the model, so the selection has to come after the model is set.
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
  // Not escaped, because setTitle has turned markup off for the whole row, subtitle included. It
  // must therefore run before this line.
  if (!subtitle.empty()) adw_action_row_set_subtitle(ADW_ACTION_ROW(r), str(subtitle).c_str());
  adw_switch_row_set_active(ADW_SWITCH_ROW(r), active);
  return r;
}

GtkWidget* spinRow(std::string_view title, double min, double max, double step, double value) {
  GtkWidget* r = adw_spin_row_new_with_range(min, max, step);
  setTitle(r, title);
  // The value is held within the range: with 1 to 10, a value of 50 shows as 10.
  adw_spin_row_set_value(ADW_SPIN_ROW(r), value);
  return r;
}

GtkWidget* status(std::string_view icon, std::string_view title, std::string_view description) {
  GtkWidget* s = adw_status_page_new();
  adw_status_page_set_icon_name(ADW_STATUS_PAGE(s), str(icon).c_str());
  // The title, unlike the description, is not parsed as markup, so escaping it would show the
  // entities.
  adw_status_page_set_title(ADW_STATUS_PAGE(s), str(title).c_str());
  // The description is read as markup; error texts often hold < or &.
  adw_status_page_set_description(ADW_STATUS_PAGE(s), esc(str(description)).c_str());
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
  // This is a switch and not a counter: one busy(false) stops the spinner however many busy(true)
  // calls came before.
  if (on) {
    gtk_spinner_start(spinner);
  } else {
    gtk_spinner_stop(spinner);
  }
}

// Without an error the banner is only hidden and keeps its old title, so the text does not vanish
// while the banner slides away. An empty error string still reveals it.
void Page::showError(const std::optional<std::string>& error) const {
  if (error) setBannerTitle(banner, *error);
  adw_banner_set_revealed(banner, error.has_value());
}

void Page::add(GtkWidget* w) const { gtk_box_append(body, w); }

// Empties only the body; the banner, header and spinner lie outside it and stay.
void Page::clear() const {
  while (GtkWidget* c = gtk_widget_get_first_child(GTK_WIDGET(body))) gtk_box_remove(body, c);
}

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

  // The banner sits above the scrolled window and not inside it, so an error stays in sight
  // however far the page is scrolled.
  GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* banner = adw_banner_new("");
  // Error texts are shown as they are, not read as markup.
  adw_banner_set_use_markup(ADW_BANNER(banner), FALSE);
  adw_banner_set_revealed(ADW_BANNER(banner), FALSE);
  gtk_box_append(GTK_BOX(content), banner);

  GtkWidget* scroll = gtk_scrolled_window_new();
  gtk_widget_set_vexpand(scroll, TRUE);
  // With horizontal scrolling off, the widest minimum width in the body becomes that of the page.
  // One unbreakable long word would widen the window, which chooseWrap prevents for labels.
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  GtkWidget* clamp = adw_clamp_new();
  // Up to a width of 700 the body fills the page; beyond that it grows more slowly, until it stops
  // at 900.
  adw_clamp_set_maximum_size(ADW_CLAMP(clamp), 900);
  adw_clamp_set_tightening_threshold(ADW_CLAMP(clamp), 700);
  GtkWidget* body = gtk_box_new(GTK_ORIENTATION_VERTICAL, 18);
  gtk_widget_add_css_class(body, "board");
  adw_clamp_set_child(ADW_CLAMP(clamp), body);
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroll), clamp);
  gtk_box_append(GTK_BOX(content), scroll);
  adw_toolbar_view_set_content(ADW_TOOLBAR_VIEW(view), content);

  // No references are taken: the widgets belong to the tree under view, so the other members are
  // valid only as long as view is.
  page.view = view;
  page.header = ADW_HEADER_BAR(header);
  page.title = ADW_WINDOW_TITLE(heading);
  page.banner = ADW_BANNER(banner);
  page.body = GTK_BOX(body);
  page.spinner = GTK_SPINNER(spinner);
  return page;
}

// ---- Text views -------------------------------------------------------------

GtkWidget* textView(std::string_view text, TextViewLook look) {
  GtkWidget* view = gtk_text_view_new();
  gtk_text_view_set_editable(GTK_TEXT_VIEW(view), look.editable);
  gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(view), look.editable);
  gtk_text_view_set_monospace(GTK_TEXT_VIEW(view), TRUE);
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
  for (auto margin : {gtk_text_view_set_top_margin, gtk_text_view_set_bottom_margin}) margin(GTK_TEXT_VIEW(view), 8);
  for (auto margin : {gtk_text_view_set_left_margin, gtk_text_view_set_right_margin}) margin(GTK_TEXT_VIEW(view), 10);
  setViewText(view, text);
  GtkWidget* scroll = gtk_scrolled_window_new();
  gtk_widget_set_hexpand(scroll, TRUE);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  // Equal minimum and maximum fix the height, and longer text scrolls. At zero or below, the
  // window asks for the height of its text instead.
  if (look.height > 0) {
    gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(scroll), look.height);
    gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scroll), look.height);
  } else {
    gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroll), TRUE);
  }
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroll), view);
  return scroll;
}

// A text view scrolls by itself, so GTK puts no viewport between it and the scrolled window, and
// the child is the view. The argument must be the scrolled window.
GtkWidget* viewOf(GtkWidget* textView) { return gtk_scrolled_window_get_child(GTK_SCROLLED_WINDOW(textView)); }

std::string viewText(GtkWidget* textView) {
  GtkWidget* v = GTK_IS_TEXT_VIEW(textView) ? textView : viewOf(textView);
  GtkTextBuffer* b = gtk_text_view_get_buffer(GTK_TEXT_VIEW(v));
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(b, &start, &end);
  // GTK returns a newly allocated string, which is copied and then freed. FALSE leaves out text
  // hidden by tags.
  char* t = gtk_text_buffer_get_text(b, &start, &end, FALSE);
  std::string out = t ? t : "";
  g_free(t);
  return out;
}

// ---- Desktop --------------------------------------------------------------

namespace {

bool openable(const std::string& path) {
  if (path.starts_with('/')) return true;
  auto scheme = [&](std::string_view s) {
    return path.size() > s.size() && g_ascii_strncasecmp(path.c_str(), s.data(), s.size()) == 0;
  };
  return scheme("http://") || scheme("https://");
}

}  // namespace

// True means that xdg-open was started, not that it managed to open anything; the call does not
// wait for it.
bool openInFiles(const std::string& path) {
  if (!openable(path)) return false;
  std::string prog = "xdg-open";
  // The arguments go to the program directly, without a shell, so spaces and quotes in the path
  // need no quoting.
  char* argv[] = {prog.data(), const_cast<char*>(path.c_str()), nullptr};
  GPid pid{};
  // The child watch below needs G_SPAWN_DO_NOT_REAP_CHILD: without it GLib would deal with the
  // child itself, and the pid could not be watched.
  auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD);
  if (!g_spawn_async(nullptr, argv, nullptr, flags, nullptr, nullptr, &pid, nullptr)) return false;
  // Reaped when it ends, so no zombie stays behind.
  g_child_watch_add(pid, [](GPid p, gint, gpointer) { g_spawn_close_pid(p); }, nullptr);
  return true;
}

}  // namespace gui
