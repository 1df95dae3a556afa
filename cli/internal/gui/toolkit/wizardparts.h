// The small widgets a step-by-step page (a wizard) is made of: command text
// with a copy button, the row of step pills, note and heading labels, and
// the Back and Next buttons. Main loop only.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace gui {

// Command text in a read-only monospace block with a Copy button, which
// copies what the block shows at the time. A height above 0 scrolls the text
// inside that many pixels (a build's log); 0 shows it whole.
GtkWidget* codeBlock(std::string_view text, int height);
// Shows text in a block made by codeBlock. Text that only grows (a log) is
// appended, so the block keeps its scroll position.
void setCodeText(GtkWidget* block, std::string_view text);
std::string codeText(GtkWidget* block);

// One pill per step, "1 Machine", ...; current counts from 1.
GtkWidget* wizardSteps(const std::vector<std::string>& names, int current);
GtkWidget* noteLabel(std::string_view text);
GtkWidget* headingLabel(std::string_view text);
// "← Back" (when back is set), then the next button (when next is set).
GtkWidget* navButtons(std::function<void()> back, std::string_view nextLabel, std::function<void()> next);

}  // namespace gui
