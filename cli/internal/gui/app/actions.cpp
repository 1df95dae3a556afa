/*
 * Makes the agent calls behind the pages' actions and reports them through toasts, notifications
 * and callbacks. Blocking calls run in async under App's owner, so their answers arrive only while
 * App lives. The callAndToast overloads share one implementation, which can also disable a widget
 * during the call. Mounting is a chain of callbacks: startAndMount makes the start call, tryAttach
 * makes one try and schedules the next by timer, and finishMount reports the end. A failure for
 * want of a key leads to the key prompt, which repeats the action once the key is stored.
 */
#include "gui/app/actions.h"

#include <sys/stat.h>

#include <filesystem>
#include <utility>

#include "agent/rpc.h"
#include "edition/edition.h"
#include "gui/app/app.h"
#include "gui/toolkit/dialogs.h"
#include "gui/toolkit/widgets.h"

namespace gui {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Read each time a pause begins, so setMountPause also affects a flow already running, from its
// next pause on.
std::chrono::milliseconds mountPause = 5s;


// Returns "" for an id missing from the loaded state; keyNeededRetry then declines to prompt, as
// it would have no name to show.
std::string nameOfVolume(const State& st, int64_t id) {
  for (const auto& v : st.vols) {
    if (agent::num(field(v, "id")) == id) return agent::str(field(v, "name"));
  }
  return "";
}

// Shared by startAndMount and the iSCSI branch of moveHere, which does not pass through
// startAndMount.
void toastMoving(App& app, const std::string& name) {
  app.toastf(
      "Moving %s to this computer: the appliance on the other computer stops once its last writes "
      "reach the vault…",
      name.c_str());
}

}  // namespace

namespace {

// The common body of the callAndToast overloads. withReply gets the agent's answer, and only after
// a success; an empty busy owner means there is no widget to disable.
void callAndToastOn(App& app, const std::string& method, const json& params, std::chrono::milliseconds timeout,
                    const std::string& okText, std::function<void(const json&)> withReply, const Owner& busy) {
  auto setBusy = [busy](bool on) {
    // The widget may be destroyed while the call runs, so it is held afresh for each change and
    // skipped when it is gone.
    if (Ref<GObject> b = busy.hold()) gtk_widget_set_sensitive(GTK_WIDGET(b.get()), !on);
  };
  setBusy(true);
  auto rpc = app.rpc;
  async(app.owner(), [rpc, method, params, timeout] { return callOn(rpc, method, params, timeout); },
        [&app, method, params, timeout, okText, withReply, busy, setBusy](agent::Result<json> r) {
          // Comes before any branch, so the widget is usable again after a success, an error or a
          // key prompt. A retry disables it once more.
          setBusy(false);
          if (!r) {
            // Keeps busy as an Owner instead of a bare pointer, since the user may take any length
            // of time to enter the key.
            auto retry = [&app, method, params, timeout, okText, withReply, busy] {
              callAndToastOn(app, method, params, timeout, okText, withReply, busy);
            };
            if (keyNeededRetry(app, r.error(), params, retry)) return;
            app.toastf("%s", r.error().text().c_str());
            return;
          }
          if (!okText.empty()) app.toastf("%s", okText.c_str());
          if (withReply) withReply(*r);
        });
}

}  // namespace

void callAndToast(App& app, const std::string& method, const json& params, std::chrono::milliseconds timeout,
                  const std::string& okText, std::function<void(const json&)> withReply) {
  callAndToastOn(app, method, params, timeout, okText, std::move(withReply), Owner());
}

void callAndToast(App& app, const std::string& method, const json& params, std::chrono::milliseconds timeout,
                  const std::string& okText, std::function<void(const json&)> withReply, GtkWidget* busy) {
  callAndToastOn(app, method, params, timeout, okText, std::move(withReply), Owner(busy));
}

void callAndToast(App& app, const std::string& method, const json& params,
                  std::chrono::milliseconds timeout, const std::string& okText,
                  std::function<void()> follow) {
  std::function<void(const json&)> withReply;
  // An empty follow has to stay an empty withReply. Wrapped, it would look callable and throw
  // std::bad_function_call after a successful call.
  if (follow) withReply = [follow = std::move(follow)](const json&) { follow(); };
  callAndToast(app, method, params, timeout, okText, std::move(withReply));
}

// On true the prompt owns the rest of the action and the caller must return without a toast. False
// covers other errors, a volume_id of zero or less and a volume not in the state, all of which the
// caller reports.
bool keyNeededRetry(App& app, const agent::Error& err, const json& params, std::function<void()> retry) {
  if (agent::rpcCode(err) != agent::kKeyNeeded) return false;
  const int64_t id = agent::num(field(params, "volume_id"));
  if (id <= 0) return false;
  const std::string name = nameOfVolume(app.st, id);
  if (name.empty()) return false;
  supplyKey(app, id, name, std::move(retry));
  return true;
}

// The key may belong to another volume: name "b" with key_volume "a" gives "a", and an empty
// key_volume gives "b".
std::string keyOwnerOf(const json& vol) {
  std::string owner = agent::str(field(vol, "key_volume"));
  return owner.empty() ? agent::str(field(vol, "name")) : owner;
}

KeyFile keyFileOf(const json& vol) {
  const std::string owner = keyOwnerOf(vol);
  // The name comes from the agent; one that could leave the key folder
  // ("a/../../x") names no key file of ours.
  if (owner.find('/') != std::string::npos || owner.find('\0') != std::string::npos) return {};
  KeyFile kf;
  // For the owner "data" the file is zorva-data.key in the edition's key directory.
  kf.path = (std::filesystem::path(edition::KeyDir()) / ("zorva-" + owner + ".key")).lexically_normal().string();
  struct stat sb {};
  // False for every stat failure, so a file in a folder that cannot be searched counts as missing
  // too.
  kf.exists = ::stat(kf.path.c_str(), &sb) == 0;
  return kf;
}

// follow runs only once the agent has accepted the key; after a refusal the error is shown and the
// pending action is dropped.
void supplyKey(App& app, int64_t volumeId, const std::string& name, std::function<void()> follow) {
  const std::string body = name +
                           " is protected by a key only you hold, and the key is not on this computer. "
                           "Paste it: Copy key in Lumvane on the computer that ran " +
                           name + ".";
  promptText(app.win, "Key of " + name, body, "the key", "", "Save key",
             [&app, volumeId, name, follow](const std::string& key) {
               // Not through callAndToast: a refusal of the key itself must
               // not open this prompt again.
               auto rpc = app.rpc;
               async(
                   app.owner(),
                   [rpc, volumeId, key] {
                     return callOn(rpc, "key.put", json{{"volume_id", volumeId}, {"key", key}}, 60s);
                   },
                   [&app, name, follow](agent::Result<json> r) {
                     if (!r) {
                       app.toastf("%s", r.error().text().c_str());
                       return;
                     }
                     const std::string notice = agent::str(field(agent::asMap(*r), "notice"));
                     // The agent's notice takes the place of the stock message without turning the
                     // answer into a failure.
                     if (!notice.empty()) {
                       app.toastf("%s", notice.c_str());
                     } else {
                       app.toastf("The key of %s is on this computer.", name.c_str());
                     }
                     if (follow) follow();
                   });
             },
             Echo::Hidden);
}

void setMountPause(std::chrono::milliseconds pause) { mountPause = pause; }

// The id depends on the name alone, so success and failure of the same volume's mount share it.
Notice mountNotice(const std::string& name, const std::optional<std::string>& error) {
  if (error) return {"mount-" + name, "Could not mount " + name, *error};
  return {"mount-" + name, name + " is ready", "Mounted at /mnt/zorva/" + name};
}

namespace {

// One start-and-mount flow. The pauses between mount tries are main-loop
// timers, so no work thread sleeps through them, and the flow ends with App.
struct MountRun {
  // A plain reference that does not keep App alive. It stays valid in the callbacks because each
  // is tied to App's owner.
  App& app;
  std::shared_ptr<agent::RPC> rpc;  // the connection current when it started
  std::string method;
  int64_t volumeId = 0;
  std::string name;
  // Kept unfiltered for a retry, which builds its attach parameters from them again.
  json options;
  std::function<void()> follow;
  // The parameters of mount.attach, built once and sent unchanged with each try.
  json attach;
  // Counts failed tries that may be repeated; a success or a resize refusal ends the flow without
  // adding to it.
  int tries = 0;
};

// The single end of the flow, for a failed start as well as for the mount result. follow runs
// after success and reported failure alike, but not when the key prompt takes over.
void finishMount(const std::shared_ptr<MountRun>& m, const agent::Result<json>& r) {
  App& app = m->app;
  std::optional<std::string> error;
  if (!r) {
    // Starts a fresh MountRun, with the count back at 0 and the connection current at that moment;
    // this one only supplies the arguments.
    auto retry = [&app, m] { startAndMount(app, m->method, m->volumeId, m->name, m->options, m->follow); };
    if (keyNeededRetry(app, r.error(), json{{"volume_id", m->volumeId}}, retry)) return;
    error = r.error().text();
    app.toastf("%s", error->c_str());
  }
  const Notice n = mountNotice(m->name, error);
  app.notify(n.id, n.title, n.body);
  app.refreshAll();
  if (m->follow) m->follow();
}

void tryAttach(const std::shared_ptr<MountRun>& m) {
  async(m->app.owner(), [rpc = m->rpc, attach = m->attach] { return callOn(rpc, "mount.attach", attach, 300s); },
        [m](agent::Result<json> r) {
          // The appliance remounts by itself once a resize is done; trying on
          // would only repeat the refusal.
          if (r || r.error().text().find("is being resized") != std::string::npos) {
            finishMount(m, r);
            return;
          }
          // Every other failed try is followed by the pause, the last one too.
          const bool last = ++m->tries >= kMountTries;
          // The timer's closure holds m, which keeps the run alive between tries. If kMountTries
          // were 3, the first two failures would each wait and try again, and the third would wait
          // and then report its own error.
          after(m->app.owner(), mountPause, [m, r = std::move(r), last] {
            if (last) {
              finishMount(m, r);
            } else {
              tryAttach(m);
            }
          });
        });
}

}  // namespace

void startAndMount(App& app, const std::string& method, int64_t volumeId, const std::string& name,
                   const json& options, std::function<void()> follow) {
  if (method == "appliance.move") {
    toastMoving(app, name);
  } else {
    app.toastf("Starting the appliance for %s…", name.c_str());
  }
  json attach = json::object();
  if (options.is_object()) {
    for (const auto& [k, v] : options.items()) {
      // Only empty strings are left out; false, 0 and null still reach the agent. For volume 7,
      // {"a": "", "b": 0} becomes {"b": 0, "volume_id": 7}.
      if (v.is_string() && v.get_ref<const std::string&>().empty()) continue;
      attach[k] = v;
    }
  }
  // Written last so that a volume_id among the options cannot replace the real one.
  attach["volume_id"] = volumeId;
  // The list stops before tries, which keeps its default of 0.
  auto m = std::make_shared<MountRun>(MountRun{app, app.rpc, method, volumeId, name, options, std::move(follow),
                                               std::move(attach)});
  // Allows 4200 s, or 70 minutes, because a move first waits for the other computer to upload what
  // it holds.
  async(app.owner(), [rpc = m->rpc, method, volumeId] { return callOn(rpc, method, json{{"volume_id", volumeId}}, 4200s); },
        [m](agent::Result<json> r) {
          if (!r) {
            finishMount(m, r);
            return;
          }
          tryAttach(m);
        });
}

void moveHere(App& app, const json& vol) {
  const std::string name = agent::str(field(vol, "name"));
  const int64_t id = agent::num(field(vol, "id"));
  const bool iscsi = agent::str(field(vol, "presentation_type")) == "iscsi";
  // Worked out before the dialog opens, so the key is asked for before the move begins. A key
  // found missing later is still caught by keyNeededRetry.
  const bool needKey = agent::str(field(vol, "encryption")) == "customer" && !keyFileOf(vol).exists;
  const std::string body =
      "The appliance on the other computer uploads what it still holds, stops and is retired; then " + name +
      " is served from this computer. Keep that computer awake until this finishes. If it does not answer, "
      "it is disconnected as it is, and what its write cache still held stays there.";
  confirm(app.win, "Move " + name + " to this computer?", body, "Move here", false,
          [&app, id, name, iscsi, needKey] {
            auto move = [&app, id, name, iscsi] {
              // iSCSI volumes skip mount.attach: the move call is the whole action, and its
              // success refreshes the app.
              if (!iscsi) {
                startAndMount(app, "appliance.move", id, name);
                return;
              }
              toastMoving(app, name);
              callAndToast(app, "appliance.move", json{{"volume_id", id}}, 4200s,
                           name + " is served from this computer", [&app] { app.refreshAll(); });
            };
            if (needKey) {
              supplyKey(app, id, name, move);
            } else {
              move();
            }
          });
}

}  // namespace gui
