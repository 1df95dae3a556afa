/*
 * Stores a string on each keyed widget, finds it again by walking up from the focused widget, and
 * after a redraw searches down the new tree for the widget that carries the same string.
 */
#include "gui/pages/history/keepfocus.h"

#include "gui/toolkit/widgets.h"

namespace gui {

namespace {

constexpr const char* kKey = "lumvane-focus-key";

const char* keyOf(GtkWidget* w) { return static_cast<const char*>(g_object_get_data(G_OBJECT(w), kKey)); }

// Depth first, parent before children: with duplicate keys the first in tree order wins.
GtkWidget* findKeyed(GtkWidget* w, std::string_view key) {
  if (const char* k = keyOf(w); k && key == k) return w;
  for (GtkWidget* c = gtk_widget_get_first_child(w); c; c = gtk_widget_get_next_sibling(c)) {
    if (GtkWidget* found = findKeyed(c, key)) return found;
  }
  return nullptr;
}

}  // namespace

GtkWidget* keyed(GtkWidget* w, std::string_view name) {
  named(w, name);
  // The key is the displayText form of the name; the widget owns the copy.
  g_object_set_data_full(G_OBJECT(w), kKey, g_strdup(displayText(name).c_str()), g_free);
  return w;
}

std::string focusedKey(GtkWidget* root) {
  GtkRoot* top = gtk_widget_get_root(root);
  GtkWidget* focus = top ? gtk_root_get_focus(top) : nullptr;
  if (!focus || (focus != root && !gtk_widget_is_ancestor(focus, root))) return {};
  // Stops at root, so a key above it is not returned.
  for (GtkWidget* w = focus; w; w = w == root ? nullptr : gtk_widget_get_parent(w)) {
    if (const char* k = keyOf(w)) return k;
  }
  return {};
}

void refocus(GtkWidget* root, std::string_view key) {
  if (key.empty()) return;
  GtkWidget* w = findKeyed(root, key);
  if (!w) return;
  if (GTK_IS_ENTRY(w)) {
    gtk_entry_grab_focus_without_selecting(GTK_ENTRY(w));
  } else {
    gtk_widget_grab_focus(w);
  }
}

}  // namespace gui
