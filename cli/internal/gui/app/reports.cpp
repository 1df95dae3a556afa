/*
 * Asks the agent over app.rpc to save a diagnostics report, labelled with the calling program's
 * name and the version, and shows the path from the reply in a toast.
 */
#include "gui/app/reports.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "agent/agent.h"
#include "gui/app/actions.h"
#include "gui/app/app.h"
#include "lumvane/build_config.h"

namespace gui {

void saveReport(App& app, const std::string& appName) {
  const nlohmann::json params{{"where", "manual"},
                              {"message", "saved from the app"},
                              {"context", {{"app", appName}, {"app_version", Version()}}}};
  // Without a connection nothing is asked and no toast appears.
  if (!app.rpc) return;
  callAndToast(app, "diagnostics.save", params, std::chrono::seconds(90), "", [&app](const nlohmann::json& r) {
    const std::string path = agent::str(field(agent::asMap(r), "path"));
    app.toastf("Report saved to %s -- send it to %s", path.c_str(), lumvane::build::supportAddress);
  });
}

}  // namespace gui
