/*
 * Builds the table that links each section's key, title and icon to the functions that open its
 * pages. Rows are filled by position, so a change to the order of Section's members has to be
 * followed in every row here. The table is built afresh on each call and depends on nothing but
 * the admin argument.
 */
#include "gui/sections.h"

#include "gui/pages/account/account.h"
#include "gui/pages/data/advanced.h"
#include "gui/pages/data/directory.h"
#include "gui/pages/data/export.h"
#include "gui/pages/data/stores.h"
#include "gui/pages/history/policy.h"
#include "gui/pages/history/timetravel.h"
#include "gui/pages/operator/hubspage.h"
#include "gui/pages/operator/operator.h"
#include "gui/pages/volumes/newvolume.h"
#include "gui/pages/volumes/volumes.h"

namespace gui {

std::vector<Section> sectionTable(bool admin) {
  // The last two places are optional functions, left empty with {} where a section has none:
  // volumes fills the first of them, timetravel and policy the second. The true or false before
  // the page builder is true in the operator rows alone.
  std::vector<Section> s = {
      {"volumes", "Volumes", "io.lumvane.drive-harddisk-symbolic", false, volumesPage, openNewVolume, {}},
      {"timetravel", "Morrowglass", "io.lumvane.document-open-recent-symbolic", false, timeTravelPage, {},
       openTimeTravelFor},
      {"policy", "Loomhold", "io.lumvane.preferences-system-time-symbolic", false, policyPage, {}, openPolicyFor},
      {"export", "Get a copy of my data", "io.lumvane.folder-download-symbolic", false, exportPage, {}, {}},
      {"directory", "Directory & access", "io.lumvane.system-users-symbolic", false, directoryPage, {}, {}},
      {"storage", "Storage", "io.lumvane.folder-remote-symbolic", false, storesPage, {}, {}},
      {"account", "Account & engine", "io.lumvane.preferences-system-symbolic", false, accountPage, {}, {}},
      {"advanced", "Advanced", "io.lumvane.utilities-terminal-symbolic", false, advancedPage, {}, {}},
  };
  if (admin) {
    // Appended at the end, so the common sections keep the same positions for everyone.
    s.insert(s.end(), {
                          {"op-hubs", "Hubs & replication", "io.lumvane.network-server-symbolic", true, opHubsPage, {}, {}},
                          {"op-users", "Users & registrations", "io.lumvane.avatar-default-symbolic", true, opUsersPage,
                           {}, {}},
                          {"op-exports", "Export orders", "io.lumvane.mail-send-symbolic", true, opExportsPage, {}, {}},
                          {"op-tokens", "Tokens", "io.lumvane.dialog-password-symbolic", true, opTokensPage, {}, {}},
                          {"op-reports", "Error reports", "io.lumvane.dialog-warning-symbolic", true, opReportsPage, {},
                           {}},
                      });
  }
  return s;
}

}  // namespace gui
