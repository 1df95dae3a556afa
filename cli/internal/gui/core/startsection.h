// What LUMVANE_START_SECTION asks the window to show first: "id" or
// "id:volume name". No GTK, so it is tested as plain text in, plain value out.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace gui {

// A page pushed on the section for the named volume.
enum class StartPage { None, VolumePolicy, VolumeTimeTravel };

struct StartSection {
  std::size_t index = 0;   // the sidebar row to select: the matching id, else the first
  bool newVolume = false;  // push the New volume form
  StartPage page = StartPage::None;
  std::string volume;  // the name a page is for; set only with a page
};

// Reads the variable's text against the sidebar's section ids in order.
StartSection parseStartSection(std::string_view text, const std::vector<std::string>& sectionIds);

}  // namespace gui
