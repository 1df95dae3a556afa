#include "gui/core/startsection.h"

namespace gui {

StartSection parseStartSection(std::string_view text, const std::vector<std::string>& sectionIds) {
  // Only the first colon splits, so a volume name may hold more of them.
  std::string_view id = text;
  std::string_view volume;
  bool hasVolume = false;
  if (const auto colon = text.find(':'); colon != std::string_view::npos) {
    id = text.substr(0, colon);
    volume = text.substr(colon + 1);
    hasVolume = true;
  }
  StartSection r;
  for (std::size_t i = 0; i < sectionIds.size(); ++i) {
    if (sectionIds[i] == id) r.index = i;
  }
  r.newVolume = id == "new";
  if (hasVolume && id == "policy") r.page = StartPage::VolumePolicy;
  if (hasVolume && id == "timetravel") r.page = StartPage::VolumeTimeTravel;
  if (r.page != StartPage::None) r.volume = std::string(volume);
  return r;
}

}  // namespace gui
