#include "gui/toolkit/wizardparts.h"

#include <format>
#include <utility>

#include "gui/toolkit/lifetime.h"
#include "gui/toolkit/widgets.h"

namespace gui {

namespace {

// The widget of a block that holds its text: a scrolled text view, or a label.
GtkWidget* textOf(GtkWidget* block) { return gtk_widget_get_first_child(block); }

}  // namespace

GtkWidget* codeBlock(std::string_view text, int height) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_widget_set_margin_top(box, 4);
  gtk_widget_set_margin_bottom(box, 4);
  if (height > 0) {
    GtkWidget* scroll = textView(text, {.editable = false, .height = height});
    gtk_widget_set_hexpand(viewOf(scroll), TRUE);
    gtk_box_append(GTK_BOX(box), scroll);
  } else {
    // A text view beside wrapping labels is measured one line high and
    // clips the rest; a selectable label takes its whole height.
    GtkWidget* l = mono(text, {"inner", "code"});
    gtk_label_set_selectable(GTK_LABEL(l), TRUE);
    gtk_widget_set_hexpand(l, TRUE);
    gtk_label_set_xalign(GTK_LABEL(l), 0);
    gtk_box_append(GTK_BOX(box), l);
  }
  GtkWidget* copy = gtk_button_new_from_icon_name("io.lumvane.edit-copy-symbolic");
  gtk_widget_set_valign(copy, GTK_ALIGN_START);
  setTooltip(copy, "Copy");
  gtk_accessible_update_property(GTK_ACCESSIBLE(copy), GTK_ACCESSIBLE_PROPERTY_LABEL, "Copy", -1);
  connect(copy, "clicked", [box](GtkWidget* b) {
    gdk_clipboard_set_text(gtk_widget_get_clipboard(b), codeText(box).c_str());
  });
  gtk_box_append(GTK_BOX(box), copy);
  return box;
}

void setCodeText(GtkWidget* block, std::string_view text) {
  GtkWidget* w = textOf(block);
  if (GTK_IS_LABEL(w)) {
    setText(w, text);
    return;
  }
  const std::string now = viewText(w), shown = displayText(text);
  if (shown == now) return;
  if (!now.empty() && shown.starts_with(now)) {
    // Only the new lines go in: the view stays where the reader scrolled it.
    GtkTextBuffer* b = gtk_text_view_get_buffer(GTK_TEXT_VIEW(viewOf(w)));
    GtkTextIter end;
    gtk_text_buffer_get_end_iter(b, &end);
    const std::string rest = shown.substr(now.size());
    gtk_text_buffer_insert(b, &end, rest.c_str(), static_cast<int>(rest.size()));
    return;
  }
  setViewText(w, shown);
}

std::string codeText(GtkWidget* block) {
  GtkWidget* w = textOf(block);
  return GTK_IS_LABEL(w) ? gtk_label_get_text(GTK_LABEL(w)) : viewText(w);
}

GtkWidget* wizardSteps(const std::vector<std::string>& names, int current) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_widget_set_margin_bottom(box, 6);
  for (size_t i = 0; i < names.size(); ++i) {
    const int n = static_cast<int>(i) + 1;
    gtk_box_append(GTK_BOX(box), pill(std::format("{} {}", n, names[i]), {n == current ? "state-ok" : "muted"}));
  }
  return box;
}

GtkWidget* noteLabel(std::string_view text) {
  GtkWidget* l = label(text, {"muted"});
  gtk_widget_set_margin_top(l, 2);
  gtk_widget_set_margin_bottom(l, 6);
  return l;
}

GtkWidget* headingLabel(std::string_view text) {
  GtkWidget* l = label(text, {"heading"});
  gtk_widget_set_margin_top(l, 6);
  return l;
}

GtkWidget* navButtons(std::function<void()> back, std::string_view nextLabel, std::function<void()> next) {
  std::vector<GtkWidget*> parts;
  // A screen reader reads the words, not the arrows drawn beside them.
  if (back) parts.push_back(named(secondaryButton("← Back", std::move(back)), "Back"));
  parts.push_back(spacer());
  if (next) {
    std::string_view words = nextLabel;
    if (words.ends_with(" →")) words.remove_suffix(std::string_view(" →").size());
    parts.push_back(named(accentButton(nextLabel, std::move(next)), words));
  }
  GtkWidget* r = hrow(parts);
  gtk_widget_set_margin_top(r, 8);
  return r;
}

}  // namespace gui
