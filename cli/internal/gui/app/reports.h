// Saving an error report to a file: asked of the agent, its path shown in a
// toast. The sign-in page and the account page offer it.
#pragma once

#include <string>

namespace gui {

class App;

// appName names the program the report is about ("desktop-linux").
void saveReport(App& app, const std::string& appName);

}  // namespace gui
