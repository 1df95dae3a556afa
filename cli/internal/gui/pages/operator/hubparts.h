// What the hubs page and the two hub wizards share: the poll's period, a
// name for a question's field, command blocks with named Copy buttons, the
// DNS and UDP group, the host-key question, a wizard body that keeps the
// widgets a render shows again, and the widgets that follow a running build.
#pragma once

#include <adwaita.h>
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/agent.h"
#include "gui/app/app.h"
#include "gui/toolkit/lifetime.h"
#include "gui/toolkit/widgets.h"

namespace gui {

// The hub pages follow work that runs elsewhere with a toolkit Poll of
// this many seconds.
inline constexpr unsigned kPagePollSeconds = 5;

// A handler that runs fn(state) while the state weak reaches lives.
template <class S>
std::function<void()> whileLive(const std::weak_ptr<S>& weak,
                                std::type_identity_t<std::function<void(const std::shared_ptr<S>&)>> fn) {
  return [weak, fn = std::move(fn)] {
    if (auto held = weak.lock()) fn(held);
  };
}

// v when it is a record, else an empty one.
nlohmann::json hubRecord(const nlohmann::json& v);

// A codeBlock whose Copy button a screen reader calls copyName: a step
// shows several blocks, and each "Copy" copies something else.
GtkWidget* namedCode(std::string_view text, int height, std::string_view copyName);

// Names the field a question shows (its extra child, or the last widget in
// it): a placeholder or a label beside it is no name a screen reader reads.
void nameDialogField(AdwAlertDialog* dialog, std::string_view name);

// The DNS record to add and the UDP echo and probe commands for address.
GtkWidget* dnsAndUDPGroup(const std::string& address);

// ---- The host-key question ------------------------------------------------
// The machine's SSH host key is read at address and shown; only the
// operator's yes hands it on, so the key pinned is the one they compared.

struct HostKeyQuestion {
  std::string address, heading, body, goLabel;
};
using HostKeyConfirmed = std::function<void(const std::string& fingerprint)>;

// The scan, off the main loop.
agent::Result<nlohmann::json> scanHostKey(const std::shared_ptr<agent::RPC>& rpc, const std::string& address);
// Asks q with the key of a scan's reply; an empty key asks nothing and says so.
void askHostKey(App& app, const HostKeyQuestion& q, const nlohmann::json& scanReply, HostKeyConfirmed confirmed);
// From a hub's row: a failed scan is a toast.
void confirmHostKey(App& app, const HostKeyQuestion& q, HostKeyConfirmed confirmed);
// From a wizard (S has `App& app` and `Page page`): the scan spins the page's
// spinner and a failure shows in its banner.
template <class S>
void confirmHostKeyOnPage(const std::shared_ptr<S>& s, HostKeyQuestion q, HostKeyConfirmed confirmed) {
  auto scan = [rpc = s->app.rpc, address = q.address] { return scanHostKey(rpc, address); };
  load(
      s, std::move(scan),
      [q = std::move(q), confirmed = std::move(confirmed)](S& page, agent::Result<nlohmann::json> r) {
        if (!r) {
          page.page.showError(r);
          return;
        }
        askHostKey(page.app, q, *r, confirmed);
      });
}

// ---- A wizard's body -------------------------------------------------------

// The parts a wizard shows, listed in order at each render. Each part has a
// key that changes whenever it would be built differently; a part whose key
// was shown before keeps its widgets (an entry's caret, a log's scroll
// position) and only runs its update, the others are built anew.
class StepParts {
 public:
  struct Part {
    std::string key;
    std::function<GtkWidget*()> build;
    std::function<void()> update = {};
  };
  void show(const Page& page, const std::vector<Part>& parts);

 private:
  std::vector<std::pair<std::string, Ref<GtkWidget>>> shown_;
};

// The widgets of a running build that follow its record as polls answer:
// the progress bar and line, the seed's bar and line (first hub only) and
// the log, which appear while the record has them.
struct BuildProgress {
  GtkWidget* bar = nullptr;
  GtkWidget* line = nullptr;
  GtkWidget* seedBar = nullptr;
  GtkWidget* seedLine = nullptr;
  GtkWidget* log = nullptr;

  // Adds them to group, then shows build.
  void add(GtkWidget* group, bool withSeed, const nlohmann::json& build);
  void show(const nlohmann::json& build) const;
};

}  // namespace gui
