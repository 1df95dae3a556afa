// For this area's GUI tests of narrow windows: the width a widget asks for
// at least, and the labels on show that break a word or cut their text.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace gui {

// Every label under root, root included.
inline void labelsUnder(GtkWidget* root, std::vector<GtkLabel*>& out) {
  if (GTK_IS_LABEL(root)) out.push_back(GTK_LABEL(root));
  for (GtkWidget* c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c)) labelsUnder(c, out);
}
inline std::vector<GtkLabel*> labelsUnder(GtkWidget* root) {
  std::vector<GtkLabel*> out;
  labelsUnder(root, out);
  return out;
}

inline int minWidth(GtkWidget* w) {
  int min = 0, nat = 0;
  gtk_widget_measure(w, GTK_ORIENTATION_HORIZONTAL, -1, &min, &nat, nullptr, nullptr);
  return min;
}

// Each label drawn under root whose lines break between two letters or
// digits ("projec" / "ts"), with its text and where it broke.
inline std::vector<std::string> brokenWords(GtkWidget* root) {
  std::vector<std::string> out;
  for (GtkLabel* l : labelsUnder(root)) {
    if (!gtk_widget_get_mapped(GTK_WIDGET(l)) || !gtk_label_get_wrap(l)) continue;
    PangoLayout* layout = gtk_label_get_layout(l);
    const char* text = pango_layout_get_text(layout);
    for (int i = 1; i < pango_layout_get_line_count(layout); ++i) {
      const int at = pango_layout_get_line_readonly(layout, i)->start_index;
      if (at <= 0) continue;
      const gunichar before = g_utf8_get_char(g_utf8_prev_char(text + at)), after = g_utf8_get_char(text + at);
      if (g_unichar_isalnum(before) && g_unichar_isalnum(after)) {
        out.push_back(std::string(text) + " (at " + std::to_string(at) + ")");
      }
    }
  }
  return out;
}

// The texts of the labels drawn under root that are cut with an ellipsis.
inline std::vector<std::string> cutTexts(GtkWidget* root) {
  std::vector<std::string> out;
  for (GtkLabel* l : labelsUnder(root)) {
    if (gtk_widget_get_mapped(GTK_WIDGET(l)) && pango_layout_is_ellipsized(gtk_label_get_layout(l))) {
      out.emplace_back(gtk_label_get_text(l));
    }
  }
  return out;
}

}  // namespace gui
