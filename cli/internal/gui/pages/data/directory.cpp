/*
 * Builds the view at once and fills it when the agent has answered the "preflight.run" call. The
 * answer passes through kerberosFindings, and render makes one row for each finding, or a single
 * fallback row, followed by fixed rows about the domain and directory access. The page state is
 * kept with its view through own.
 */
#include "gui/pages/data/directory.h"

#include <adwaita.h>

#include <memory>

#include "agent/rpc.h"
#include "gui/app/actions.h"
#include "gui/app/app.h"
#include "gui/core/kerberos.h"
#include "gui/toolkit/widgets.h"

namespace gui {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

struct DirectoryPage {
  Page page;
};

void render(const Page& page, const json& checks) {
  GtkWidget* here = group("This computer");
  const auto findings = kerberosFindings(checks);
  for (const auto& info : findings) addRow(here, okRow("Kerberos configured", info));
  // The two kinds of Kerberos row exclude each other: this one stands in when no finding was drawn
  // above.
  if (findings.empty()) {
    addRow(here, row("Kerberos", "Not configured on this computer. SMB and NFS mounts use a password or sys security."));
  }
  addRow(here, row("Domain", "Not joined. Joining uses realmd through the mount helper and needs an administrator."));
  GtkWidget* access = group("Access by group",
                            "Coming with enterprise plans: shares as directory members, access rules from directory "
                            "groups, Kerberos-secured mounts. Until then, access is per volume with a password or "
                            "your SMB/NFS settings.");
  addRow(access, row("Directory-backed shares", "coming with enterprise plans"));
  page.add(here);
  page.add(access);
}

}  // namespace

GtkWidget* directoryPage(App& app) {
  auto s = std::make_shared<DirectoryPage>(DirectoryPage{newPage("Directory & access")});
  GtkWidget* view = s->page.view;
  own(view, s);
  load(s, [rpc = app.rpc] { return callOn(rpc, "preflight.run", json(), 60s); },
       [](DirectoryPage& p, agent::Result<json> r) {
         // A failed check list reads as an empty one: nothing is claimed,
         // and the banner stays hidden.
         p.page.clear();
         // The body has to be cleared first, since render just adds groups to what is already
         // there.
         render(p.page, r ? *r : json::array());
       });
  return view;
}

}  // namespace gui
