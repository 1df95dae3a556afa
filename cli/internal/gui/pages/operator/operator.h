// The administrators' pages: users and registrations, tokens, error
// reports. Each reloads itself after its actions; none follows App's
// refreshes.
#pragma once

#include <adwaita.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <functional>

namespace gui {

class App;

// "Users & registrations": registrations to approve or reject, the other
// users (deletable unless administrators) and the tenants' capacity.
GtkWidget* opUsersPage(App& app);

// "Export orders": every tenant's data copies, to mark shipped (media
// orders, with the tracking number) or remove.
GtkWidget* opExportsPage(App& app);

// "Tokens": every user's tokens, to revoke (never this computer's own),
// and the pruning of expired and revoked ones.
GtkWidget* opTokensPage(App& app);

// "Error reports": the reports the apps sent, each to open or delete.
GtkWidget* opReportsPage(App& app);

// One report on a navigation page of its own, for pushing onto App's
// navigation view; deleting it goes back and runs reloadList.
AdwNavigationPage* opReportPage(App& app, int64_t id, std::function<void()> reloadList);

}  // namespace gui
