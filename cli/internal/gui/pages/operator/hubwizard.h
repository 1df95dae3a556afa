// The hub wizards (first hub, added hub), the small widgets they are built
// from, and the page poll that the hubs page and both wizards follow
// remote work with.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "gui/toolkit/widgets.h"

namespace gui {

class App;

// Command text in a read-only monospace view with a Copy button; a height
// above 0 scrolls it inside that many pixels.
GtkWidget* codeBlock(const std::string& text, int height);
// One pill per step, "1 Machine", ...; current counts from 1.
GtkWidget* wizardSteps(const std::vector<std::string>& names, int current);
GtkWidget* noteLabel(const std::string& text);
GtkWidget* headingLabel(const std::string& text);
// "← Back" (when back is set), then the next button (when next is set).
GtkWidget* navButtons(std::function<void()> back, const std::string& nextLabel, std::function<void()> next);
// The DNS record to add and the UDP echo and probe commands for address.
GtkWidget* dnsAndUDPGroup(const std::string& address);

// The hub pages follow work that runs elsewhere with a toolkit Poll of
// this many seconds.
inline constexpr unsigned kPagePollSeconds = 5;

// "Set up the first hub": Machine, Key, DNS and UDP, Build, Registered.
GtkWidget* firstHubPage(App& app, std::function<void()> reload);
// "Add a hub": Key, DNS and UDP, Build, for a standby of primary.
GtkWidget* addHubPage(App& app, const std::string& primary, std::function<void()> reload);

// Shows the host key read at address and asks the operator to confirm it;
// confirmed(fingerprint) runs only on their yes. An empty key asks nothing.
void askHostKey(App& app, const std::string& address, const std::string& fingerprint, const std::string& heading,
                const std::string& body, const std::string& goLabel, std::function<void(const std::string&)> confirmed);
// Reads the SSH host key at address (a failure is a toast) and asks the operator to confirm it;
// confirmed(fingerprint) runs only after they did. The key pinned is then
// the one they saw.
void confirmHostKey(App& app, const std::string& address, const std::string& heading, const std::string& body,
                    const std::string& goLabel, std::function<void(const std::string&)> confirmed);

}  // namespace gui
