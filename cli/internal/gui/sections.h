// The program's sections: the one place that names every page. App builds
// its sidebar from this table.
#pragma once

#include <vector>

#include "gui/app/app.h"

namespace gui {

// The eight sections everyone sees, then, for an administrator, the five
// operator sections; each row with its page's builder.
std::vector<Section> sectionTable(bool admin);

}  // namespace gui
