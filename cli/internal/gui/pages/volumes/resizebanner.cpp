#include "gui/pages/volumes/resizebanner.h"

#include <algorithm>

#include "agent/agent.h"
#include "gui/core/volstate.h"
#include "gui/toolkit/widgets.h"

namespace gui {

using agent::num;
using nlohmann::json;

GtkWidget* resizeBanner(const json& resize) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  const int64_t total = num(field(resize, "total"));
  if (total > 0) {
    const int64_t index = std::min(num(field(resize, "index")), total);
    gtk_box_append(GTK_BOX(box), bar(static_cast<double>(index) / static_cast<double>(total)));
  }
  gtk_box_append(GTK_BOX(box), label(resizeSentence(resize), {"state-warn"}));
  return box;
}

}  // namespace gui
