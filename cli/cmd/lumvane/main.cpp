// lumvane: the desktop program.
#include <cstdio>
#include <string>
#include <vector>

#include "gui/app/app.h"
#include "gui/sections.h"
#include "lumvane/build_config.h"

// Answers --version only as the first argument, before any gui call; otherwise both setup calls
// precede gui::Run, whose result is the exit code.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (args.size() >= 2 && args[1] == "--version") {
    std::printf("lumvane %s\n", lumvane::build::version);
    return 0;
  }
  gui::SetVersion(lumvane::build::version);
  gui::sshDefaults();
  return gui::Run(args, gui::sectionTable);
}
