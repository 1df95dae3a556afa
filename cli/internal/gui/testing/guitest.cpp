#include "gui/testing/guitest.h"

#include "gui/toolkit/dialogs.h"
#include "gui/toolkit/lifetime.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace gui {

namespace {

std::mutex logMu;
std::thread::id guiThread;  // the thread that set GTK up
std::vector<std::string> logged;

// The alert dialog's own complaint about the one-line copy of a long
// heading (see presentAlert): a measure warning about a label inside an
// alert dialog. Anything else logged still fails the test.
bool alertHeadingMeasure(const std::string& message) {
  void* p = nullptr;
  if (std::this_thread::get_id() != guiThread || std::sscanf(message.c_str(), "Trying to measure GtkLabel %p", &p) != 1)
    return false;
  // Layout runs on the main loop, so the label named is alive while it logs.
  return GTK_IS_LABEL(p) && gtk_widget_get_ancestor(GTK_WIDGET(p), ADW_TYPE_ALERT_DIALOG) != nullptr;
}

GLogWriterOutput recordLog(GLogLevelFlags level, const GLogField* fields, gsize n, gpointer) {
  if (level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) {
    std::string domain, message;
    for (gsize i = 0; i < n; ++i) {
      std::string_view key = fields[i].key;
      if (fields[i].length != -1) continue;  // only text fields
      if (key == "GLIB_DOMAIN") domain = static_cast<const char*>(fields[i].value);
      if (key == "MESSAGE") message = static_cast<const char*>(fields[i].value);
    }
    if (!(level & G_LOG_LEVEL_CRITICAL) && alertHeadingMeasure(message)) return G_LOG_WRITER_HANDLED;
    std::lock_guard l(logMu);
    logged.push_back(domain + ": " + message);
  }
  return g_log_writer_default(level, fields, n, nullptr);
}

}  // namespace

std::vector<std::string> takeLogged() {
  std::lock_guard l(logMu);
  return std::exchange(logged, {});
}

void initGui() {
  static bool done = false;
  if (done) return;
  done = true;
  // GTK's in-process accessibility backend: no bus to talk to, and what a
  // screen reader would be told (names, roles, states) can be read back.
  g_setenv("GTK_A11Y", "test", TRUE);
  g_setenv("ADW_DISABLE_PORTAL", "1", FALSE);
  guiThread = std::this_thread::get_id();
  g_log_set_writer_func(recordLog, nullptr, nullptr);
  if (!gtk_init_check()) {
    std::fprintf(stderr, "GUI tests need a display: run them under xvfb-run\n");
    std::exit(1);
  }
  adw_init();
  g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
}

namespace {

// Before the first test, in case a test makes widgets without the fixture.
class GuiEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { initGui(); }
};
[[maybe_unused]] ::testing::Environment* const guiEnvironment =
    ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

}  // namespace

// ---- Pumping --------------------------------------------------------------

void pump() {
  // Bounded, so a source that is always ready cannot hang a test.
  for (int i = 0; i < 100000 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
}

bool pumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // A tick wakes the blocking iteration so the deadline is noticed. It has
  // the lowest priority: at the default one, a predicate that takes 10 ms (a
  // sanitizer build on a busy machine) finds the tick due at every turn, and
  // the main loop then only ever runs the tick, never the idle callbacks
  // that deliver the answers waited for.
  guint tick = g_timeout_add_full(
      G_PRIORITY_LOW, 10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
  bool ok = pred();
  while (!ok && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    ok = pred();
  }
  g_source_remove(tick);
  return ok;
}

bool settle(std::chrono::milliseconds timeout) {
  // Quiet for a while, not for one look: a line the agent wrote, or a drop a
  // reader thread saw, reaches the main loop a moment later.
  constexpr auto kQuiet = std::chrono::milliseconds(25);
  std::optional<std::chrono::steady_clock::time_point> quietSince;
  return pumpUntil(
      [&] {
        const auto now = std::chrono::steady_clock::now();
        if (workInFlight() != 0 || g_main_context_pending(nullptr)) {
          quietSince.reset();
          return false;
        }
        if (!quietSince) quietSince = now;
        if (now - *quietSince >= kQuiet) return true;
        g_usleep(2000);
        return false;
      },
      timeout);
}

void pumpFor(std::chrono::milliseconds d) {
  auto deadline = std::chrono::steady_clock::now() + d;
  pumpUntil([&] { return std::chrono::steady_clock::now() >= deadline; }, d + std::chrono::seconds(1));
}

// ---- Lookup ---------------------------------------------------------------

namespace {

void walk(GtkWidget* w, std::vector<GtkWidget*>& out) {
  out.push_back(w);
  for (GtkWidget* c = gtk_widget_get_first_child(w); c; c = gtk_widget_get_next_sibling(c)) walk(c, out);
}

// Markup read the way the widget shows it; unreadable markup shows as given.
std::string plain(const char* text, bool isMarkup) {
  if (!text) return {};
  if (!isMarkup) return text;
  char* out = nullptr;
  if (!pango_parse_markup(text, -1, 0, nullptr, &out, nullptr, nullptr)) return text;
  std::string s = out ? out : "";
  g_free(out);
  return s;
}

}  // namespace

std::vector<GtkWidget*> descendants(GtkWidget* root) {
  std::vector<GtkWidget*> out;
  if (root) walk(root, out);
  return out;
}

std::vector<GtkWidget*> findAll(GtkWidget* root, const std::function<bool(GtkWidget*)>& pred) {
  std::vector<GtkWidget*> out;
  for (GtkWidget* w : descendants(root))
    if (pred(w)) out.push_back(w);
  return out;
}

GtkWidget* find(GtkWidget* root, const std::function<bool(GtkWidget*)>& pred) {
  for (GtkWidget* w : descendants(root))
    if (pred(w)) return w;
  return nullptr;
}

std::string shownText(GtkWidget* w) {
  if (GTK_IS_LABEL(w)) return gtk_label_get_text(GTK_LABEL(w));
  if (GTK_IS_INSCRIPTION(w)) {
    const char* t = gtk_inscription_get_text(GTK_INSCRIPTION(w));
    return t ? t : "";
  }
  if (GTK_IS_EDITABLE(w)) return gtk_editable_get_text(GTK_EDITABLE(w));
  return {};
}

std::string rowTitle(GtkWidget* row) {
  if (!ADW_IS_PREFERENCES_ROW(row)) return {};
  auto* r = ADW_PREFERENCES_ROW(row);
  return plain(adw_preferences_row_get_title(r), adw_preferences_row_get_use_markup(r));
}

std::vector<GtkWidget*> findAllByText(GtkWidget* root, std::string_view text) {
  return findAll(root, [&](GtkWidget* w) { return GTK_IS_LABEL(w) && shownText(w) == text; });
}

GtkWidget* findByText(GtkWidget* root, std::string_view text) {
  auto all = findAllByText(root, text);
  return all.empty() ? nullptr : all.front();
}

GtkWidget* findButton(GtkWidget* root, std::string_view label) {
  return find(root, [&](GtkWidget* w) {
    if (!GTK_IS_BUTTON(w)) return false;
    const char* l = gtk_button_get_label(GTK_BUTTON(w));
    if (l && label == l) return true;
    // A button whose content is a label (or a box holding one).
    return !findAllByText(w, label).empty();
  });
}

std::vector<GtkWidget*> findAllByClass(GtkWidget* root, const char* cssClass) {
  return findAll(root, [&](GtkWidget* w) { return gtk_widget_has_css_class(w, cssClass); });
}

GtkWidget* findByClass(GtkWidget* root, const char* cssClass) {
  return find(root, [&](GtkWidget* w) { return gtk_widget_has_css_class(w, cssClass); });
}

std::vector<GtkWidget*> findAllByType(GtkWidget* root, GType type) {
  return findAll(root, [&](GtkWidget* w) { return G_TYPE_CHECK_INSTANCE_TYPE(w, type); });
}

GtkWidget* findByType(GtkWidget* root, GType type) {
  return find(root, [&](GtkWidget* w) { return G_TYPE_CHECK_INSTANCE_TYPE(w, type); });
}

GtkWidget* findRow(GtkWidget* root, std::string_view title) {
  return find(root, [&](GtkWidget* w) { return ADW_IS_PREFERENCES_ROW(w) && rowTitle(w) == title; });
}

std::vector<std::string> labelTexts(GtkWidget* root) {
  std::vector<std::string> out;
  for (GtkWidget* w : findAllByType(root, GTK_TYPE_LABEL)) out.push_back(shownText(w));
  return out;
}

bool shown(GtkWidget* w) { return w && gtk_widget_is_visible(w); }

// ---- Acting ---------------------------------------------------------------

bool click(GtkWidget* button) {
  if (!button || !gtk_widget_is_sensitive(button)) return false;
  if (GTK_IS_BUTTON(button)) {
    g_signal_emit_by_name(button, "clicked");
    return true;
  }
  return gtk_widget_activate(button);
}

GtkEventController* controllerOf(GtkWidget* w, GType type) {
  if (!w) return nullptr;
  GListModel* controllers = gtk_widget_observe_controllers(w);
  GtkEventController* found = nullptr;
  for (guint i = 0; i < g_list_model_get_n_items(controllers) && !found; ++i) {
    auto* c = static_cast<GtkEventController*>(g_list_model_get_item(controllers, i));
    if (G_TYPE_CHECK_INSTANCE_TYPE(c, type)) found = c;
    g_object_unref(c);
  }
  g_object_unref(controllers);
  return found;
}

bool press(GtkWidget* w) {
  if (!w || !gtk_widget_is_sensitive(w)) return false;
  GtkEventController* click = controllerOf(w, GTK_TYPE_GESTURE_CLICK);
  if (click) g_signal_emit_by_name(click, "pressed", 1, 1.0, 1.0);
  return click != nullptr;
}

bool activateRow(GtkWidget* row) {
  if (!GTK_IS_LIST_BOX_ROW(row) || !gtk_widget_is_sensitive(row)) return false;
  if (!gtk_list_box_row_get_activatable(GTK_LIST_BOX_ROW(row))) return false;
  // What Enter or a click on the row does: the list reports it activated,
  // and the row runs its handlers and its activatable widget from there.
  if (GTK_IS_LIST_BOX(gtk_widget_get_parent(row))) {
    g_signal_emit_by_name(row, "activate");
  } else if (ADW_IS_ACTION_ROW(row)) {
    adw_action_row_activate(ADW_ACTION_ROW(row));
  } else {
    return false;
  }
  return true;
}

bool typeInto(GtkWidget* editable, std::string_view text) {
  if (!GTK_IS_EDITABLE(editable) || !gtk_widget_is_sensitive(editable)) return false;
  gtk_editable_set_text(GTK_EDITABLE(editable), std::string(text).c_str());
  return true;
}

// ---- Dialogs --------------------------------------------------------------

std::vector<AdwAlertDialog*> alertDialogs() {
  std::vector<AdwAlertDialog*> out;
  GListModel* tops = gtk_window_get_toplevels();
  for (guint i = 0, n = g_list_model_get_n_items(tops); i < n; ++i) {
    auto* top = static_cast<GtkWidget*>(g_list_model_get_item(tops, i));
    for (GtkWidget* w : findAllByType(top, ADW_TYPE_ALERT_DIALOG)) out.push_back(ADW_ALERT_DIALOG(w));
    g_object_unref(top);
  }
  return out;
}

AdwAlertDialog* currentDialog() {
  auto all = alertDialogs();
  return all.empty() ? nullptr : all.back();
}

bool respond(AdwAlertDialog* dialog, std::string_view response) {
  std::string id(response);
  if (!dialog || !adw_alert_dialog_has_response(dialog, id.c_str())) return false;
  if (!adw_alert_dialog_get_response_enabled(dialog, id.c_str())) return false;
  const char* text = adw_alert_dialog_get_response_label(dialog, id.c_str());
  GtkWidget* b = findButton(GTK_WIDGET(dialog), text ? text : "");
  return b && click(b);
}

void closeDialog(AdwAlertDialog* dialog) { adw_dialog_close(ADW_DIALOG(dialog)); }

std::string clipboardText(GtkWidget* w) {
  GdkClipboard* cb = gtk_widget_get_clipboard(w);
  struct Read {
    bool done = false;
    std::string text;
  } read;
  gdk_clipboard_read_text_async(
      cb, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        auto* r = static_cast<Read*>(data);
        char* t = gdk_clipboard_read_text_finish(GDK_CLIPBOARD(src), res, nullptr);
        r->text = t ? t : "";
        g_free(t);
        r->done = true;
      },
      &read);
  // The callback must not outlive `read`: wait for it however long it takes.
  while (!read.done) g_main_context_iteration(nullptr, TRUE);
  return read.text;
}

bool namedAs(GtkWidget* w, std::string_view name) {
  if (!w) return false;
  char* mismatch =
      gtk_test_accessible_check_property(GTK_ACCESSIBLE(w), GTK_ACCESSIBLE_PROPERTY_LABEL, std::string(name).c_str());
  const bool same = mismatch == nullptr;
  g_free(mismatch);
  // Widgets it is labelled by would be read instead of its name.
  return same && !gtk_test_accessible_has_relation(GTK_ACCESSIBLE(w), GTK_ACCESSIBLE_RELATION_LABELLED_BY);
}

std::vector<std::string> brokenWords(GtkWidget* root) {
  // The toolkit's labels may break a word longer than this anywhere.
  constexpr glong kEndless = 30;
  std::vector<std::string> out;
  for (GtkWidget* w : descendants(root)) {
    if (!GTK_IS_LABEL(w) || !gtk_widget_get_mapped(w)) continue;
    PangoLayout* layout = gtk_label_get_layout(GTK_LABEL(w));
    int n = 0;
    const PangoLogAttr* attrs = pango_layout_get_log_attrs_readonly(layout, &n);
    const char* text = pango_layout_get_text(layout);
    bool broken = false;
    for (GSList* l = pango_layout_get_lines_readonly(layout); l && !broken; l = l->next) {
      const int start = static_cast<PangoLayoutLine*>(l->data)->start_index;
      if (start == 0) continue;
      const glong at = g_utf8_pointer_to_offset(text, text + start);
      if (at >= n || attrs[at].is_line_break) continue;
      // Inside a word: the break is a fault unless the word is endless.
      glong from = at, to = at;
      while (from > 0 && !attrs[from - 1].is_white) --from;
      while (to < n - 1 && !attrs[to].is_white) ++to;
      broken = to - from <= kEndless;
    }
    if (broken) out.emplace_back(text);
  }
  return out;
}

std::vector<std::string> cutTexts(GtkWidget* root) {
  std::vector<std::string> out;
  for (GtkWidget* w : descendants(root)) {
    if (GTK_IS_LABEL(w) && gtk_widget_get_mapped(w) && pango_layout_is_ellipsized(gtk_label_get_layout(GTK_LABEL(w))))
      out.emplace_back(gtk_label_get_text(GTK_LABEL(w)));
  }
  return out;
}

int minWidth(GtkWidget* w) {
  int min = 0, nat = 0;
  gtk_widget_measure(w, GTK_ORIENTATION_HORIZONTAL, -1, &min, &nat, nullptr, nullptr);
  return min;
}

// ---- Fixture --------------------------------------------------------------

void GuiTest::SetUp() {
  initGui();
  takeLogged();  // what earlier tests or set-up left is theirs
  win = GTK_WINDOW(adw_window_new());
  gtk_window_set_default_size(win, 1000, 700);
  gtk_window_present(win);
  pump();
}

void GuiTest::TearDown() {
  for (AdwAlertDialog* d : alertDialogs()) adw_dialog_force_close(ADW_DIALOG(d));
  pump();
  if (win) gtk_window_destroy(win);
  win = nullptr;
  pump();
  for (const auto& m : takeLogged()) ADD_FAILURE() << "logged during the test: " << m;
}

std::string endlessWord() { return std::string(600, 'n'); }

int lineWidth(std::string_view text) {
  GtkWidget* l = gtk_label_new(std::string(text).c_str());
  g_object_ref_sink(l);
  int min = 0, nat = 0;
  gtk_widget_measure(l, GTK_ORIENTATION_HORIZONTAL, -1, &min, &nat, nullptr, nullptr);
  g_object_unref(l);
  return nat;
}

void GuiTest::show(GtkWidget* content) {
  adw_window_set_content(ADW_WINDOW(win), content);
  // content itself may be hidden (a help note while help is off).
  pumpUntil([&] { return gtk_widget_get_mapped(content) || !gtk_widget_get_visible(content); });
  pump();
}


}  // namespace gui
