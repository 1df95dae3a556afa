// A trace of the frames a window paints, for the start-up benchmark: with
// LUMVANE_FRAME_TRACE set, each frame that drew something is reported on
// standard error as one line
//   lumvane-frame t=<monotonic µs> content=<0|1> layout=<hex> look=<hex> walk=<µs>
// where content says whether a label with text is on show, layout is a hash
// of where every mapped widget sits (scrollbars left out: their indicator
// fades by itself), look one of the labels' texts and the widgets' style
// classes, and walk the time the hashes took (spent after the frame's time
// was taken). Unset, nothing is connected.
#pragma once

#include <gtk/gtk.h>

namespace gui {

void traceFramesIfAsked(GtkWindow* win);

}  // namespace gui
