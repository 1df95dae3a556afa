// The history pages draw themselves anew on every choice. So that the
// keyboard focus survives that, a control carries a key (its accessible
// name), and the control that takes its place after the redraw gets the
// focus back.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <string_view>

namespace gui {

// Names w for a screen reader and keys it by that name; returns w.
GtkWidget* keyed(GtkWidget* w, std::string_view name);
// The key of the focused widget inside root (or of its nearest keyed
// ancestor there); empty when the focus is elsewhere or unkeyed.
std::string focusedKey(GtkWidget* root);
// Gives the focus to the widget inside root keyed so, when there is one
// that can take it. An entry keeps its text unselected.
void refocus(GtkWidget* root, std::string_view key);

}  // namespace gui
