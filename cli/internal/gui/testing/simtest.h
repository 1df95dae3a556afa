// A GuiTest whose App talks to the real stand-in agent program, started on a
// socket of its own with the "user" scenario (or the one a test names), the
// shell built as at start.
#pragma once

#include <sys/types.h>

#include <string>

#include "gui/testing/apptest.h"

namespace gui {

class SimTest : public AppWindowTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The page the navigation view shows now.
  GtkWidget* visible();
  // The row of class "vrow" on the shown page that names name.
  GtkWidget* vrow(const std::string& name);
  // What the window shows, for failure messages.
  std::string seen();

  // The directory LUMVANE_SHOTS names; empty when it is not set.
  static std::string shotsDir();
  // Sizes the window as the program does and applies the light theme.
  void prepareShots();
  // Renders the window (or one widget of it) as it is now into DIR/e1-NAME.png.
  void saveShot(const std::string& name, GtkWidget* what = nullptr);

  std::string scenario = "user";  // the stand-in's --scenario; set it before SetUp
  pid_t pid = -1;
  std::string dir;
};

}  // namespace gui
