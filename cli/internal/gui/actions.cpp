/*
 * Makes the agent calls behind the pages' actions and turns their outcomes into toasts,
 * notifications and follow-up work. Each flow copies the RPC pointer first, lets async run the
 * blocking call off the main loop, and touches App again in the result handler. When a call fails
 * for want of a volume's key, the handler passes a closure repeating the action to the key prompt,
 * which runs it once the key is stored. Moving a volume here combines these pieces: confirmation,
 * the key if it is needed, then the move, followed by a mount unless the volume is iSCSI.
 */
#include "gui/actions.h"

#include <sys/stat.h>

#include <filesystem>
#include <thread>
#include <utility>

#include "agent/rpc.h"
#include "edition/edition.h"
#include "gui/app.h"
#include "gui/widgets.h"

namespace gui {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Slept after each failed mount try. startAndMount copies it before the work starts, so a later
// setMountPause does not affect a flow already running.
std::chrono::milliseconds mountPause = 5s;


// Searches the state as last loaded. An id that is not listed gives "", which keyNeededRetry takes
// to mean that it cannot prompt.
std::string nameOfVolume(const State& st, int64_t id) {
  for (const auto& v : st.vols) {
    if (agent::num(field(v, "id")) == id) return agent::str(field(v, "name"));
  }
  return "";
}

void toastMoving(App& app, const std::string& name) {
  app.toastf(
      "Moving %s to this computer: the appliance on the other computer stops once its last writes "
      "reach the vault…",
      name.c_str());
}

}  // namespace

// Blocks until the answer or the timeout, so it belongs in async's work function. A null
// connection becomes an ordinary error, which leaves callers one failure path to handle.
agent::Result<json> callOn(const std::shared_ptr<agent::RPC>& rpc, const std::string& method,
                           const json& params, std::chrono::milliseconds timeout) {
  if (!rpc) return agent::Error("not connected");
  return rpc->Call(method, params, timeout);
}

// follow runs after a success only. The retry closure carries every argument along, so the success
// text and follow survive a detour through the key prompt.
void callAndToast(App& app, const std::string& method, const json& params,
                  std::chrono::milliseconds timeout, const std::string& okText,
                  std::function<void()> follow) {
  // The worker uses this copy because App's fields belong to the main loop. A retry reads app.rpc
  // afresh and so uses whatever connection is current by then.
  auto rpc = app.rpc;
  async([rpc, method, params, timeout] { return callOn(rpc, method, params, timeout); },
        [&app, method, params, timeout, okText, follow](agent::Result<json> r) {
          if (!r) {
            auto retry = [&app, method, params, timeout, okText, follow] {
              callAndToast(app, method, params, timeout, okText, follow);
            };
            if (keyNeededRetry(app, r.error(), params, retry)) return;
            app.toastf("%s", r.error().text().c_str());
            return;
          }
          if (!okText.empty()) app.toastf("%s", okText.c_str());
          if (follow) follow();
        });
}

// True means the key prompt has taken over: the caller must stop there, without reporting the
// error, since retry runs later. It needs a positive volume_id in params and a listed volume;
// otherwise it returns false and the caller reports the error itself.
bool keyNeededRetry(App& app, const agent::Error& err, const json& params, std::function<void()> retry) {
  if (agent::rpcCode(err) != agent::kKeyNeeded) return false;
  const int64_t id = agent::num(field(params, "volume_id"));
  if (id <= 0) return false;
  const std::string name = nameOfVolume(app.st, id);
  if (name.empty()) return false;
  supplyKey(app, id, name, std::move(retry));
  return true;
}

// A volume can use another volume's key. With name "b" and key_volume "a" the owner is "a"; with
// key_volume empty it is "b".
std::string keyOwnerOf(const json& vol) {
  std::string owner = agent::str(field(vol, "key_volume"));
  return owner.empty() ? agent::str(field(vol, "name")) : owner;
}

// An owner named "data" gives zorva-data.key in the key directory. A refused name returns the
// default KeyFile.
KeyFile keyFileOf(const json& vol) {
  const std::string owner = keyOwnerOf(vol);
  // The name comes from the agent; one that could leave the key folder
  // ("a/../../x") names no key file of ours.
  if (owner.find('/') != std::string::npos || owner.find('\0') != std::string::npos) return {};
  KeyFile kf;
  kf.path = (std::filesystem::path(edition::KeyDir()) / ("zorva-" + owner + ".key")).lexically_normal().string();
  struct stat sb {};
  // Any failure of stat counts as absent, a denied permission as much as a missing file.
  kf.exists = ::stat(kf.path.c_str(), &sb) == 0;
  return kf;
}

void supplyKey(App& app, int64_t volumeId, const std::string& name, std::function<void()> follow) {
  const std::string body = name +
                           " is protected by a key only you hold, and the key is not on this computer. "
                           "Paste it: Copy key in Lumvane on the computer that ran " +
                           name + ".";
  promptText(app.win, "Key of " + name, body, "the key", "", "Save key",
             [&app, volumeId, name, follow](const std::string& key) {
               // Calls key.put directly, because callAndToast could answer a refusal of the key by
               // opening this same prompt again.
               auto rpc = app.rpc;
               async(
                   [rpc, volumeId, key] {
                     return callOn(rpc, "key.put", json{{"volume_id", volumeId}, {"key", key}}, 60s);
                   },
                   [&app, name, follow](agent::Result<json> r) {
                     if (!r) {
                       app.toastf("%s", r.error().text().c_str());
                       return;
                     }
                     // A notice from the agent replaces the stock message but still counts as
                     // success, so follow runs either way.
                     const std::string notice = agent::str(field(agent::asMap(*r), "notice"));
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

// Both outcomes use the same id: for "data" it is "mount-data" whether the mount worked or failed.
Notice mountNotice(const std::string& name, const std::optional<std::string>& error) {
  if (error) return {"mount-" + name, "Could not mount " + name, *error};
  return {"mount-" + name, name + " is ready", "Mounted at /mnt/zorva/" + name};
}

namespace {

// The start call, then the mount tries with their pauses; runs off the main loop.
agent::Result<void> startThenAttach(const std::shared_ptr<agent::RPC>& rpc, const std::string& method,
                                    int64_t volumeId, const json& attach, std::chrono::milliseconds pause) {
  // A failed start ends the flow before any mount try. The limit of 4200 s is 70 minutes, since a
  // move waits for the other computer's uploads.
  if (auto started = callOn(rpc, method, json{{"volume_id", volumeId}}, 4200s); !started) {
    return started.error();
  }
  std::optional<agent::Error> last;
  for (int i = 0; i < kMountTries; ++i) {
    auto r = callOn(rpc, "mount.attach", attach, 300s);
    if (r) return {};
    // The appliance remounts by itself once a resize is done; trying on
    // would only repeat the refusal.
    if (r.error().text().find("is being resized") != std::string::npos) return r.error();
    last = r.error();
    // Blocks this worker, not the main loop. The last failed try is followed by the pause too, so
    // three tries would mean three pauses.
    std::this_thread::sleep_for(pause);
  }
  // Holds a value only because kMountTries is at least 1; with no tries this would dereference an
  // empty optional.
  return *last;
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
      // Drops empty strings only; false, 0 and null are passed on. For volume 7, {"a": "", "b": 0}
      // becomes {"b": 0, "volume_id": 7}.
      if (v.is_string() && v.get_ref<const std::string&>().empty()) continue;
      attach[k] = v;
    }
  }
  // Set after the loop so that an option of the same name cannot redirect the mount to another
  // volume.
  attach["volume_id"] = volumeId;
  auto rpc = app.rpc;
  async([rpc, method, volumeId, attach, pause = mountPause] {
          return startThenAttach(rpc, method, volumeId, attach, pause);
        },
        [&app, method, volumeId, name, options, follow](agent::Result<void> r) {
          std::optional<std::string> error;
          if (!r) {
            auto retry = [&app, method, volumeId, name, options, follow] {
              startAndMount(app, method, volumeId, name, options, follow);
            };
            // When the prompt takes over, nothing is notified or refreshed yet; the retry repeats
            // the whole flow, start call included.
            if (keyNeededRetry(app, r.error(), json{{"volume_id", volumeId}}, retry)) return;
            error = r.error().text();
            app.toastf("%s", error->c_str());
          }
          const Notice n = mountNotice(name, error);
          app.notify(n.id, n.title, n.body);
          app.refreshAll();
          // Unlike in callAndToast, follow also runs after a failure that was reported.
          if (follow) follow();
        });
}

void moveHere(App& app, const json& vol) {
  const std::string name = agent::str(field(vol, "name"));
  const int64_t id = agent::num(field(vol, "id"));
  const bool iscsi = agent::str(field(vol, "presentation_type")) == "iscsi";
  // Checked before the dialog opens, so that a missing key is asked for before the other
  // computer's appliance is told to stop.
  const bool needKey = agent::str(field(vol, "encryption")) == "customer" && !keyFileOf(vol).exists;
  const std::string body =
      "The appliance on the other computer uploads what it still holds, stops and is retired; then " + name +
      " is served from this computer. Keep that computer awake until this finishes. If it does not answer, "
      "it is disconnected as it is, and what its write cache still held stays there.";
  confirm(app.win, "Move " + name + " to this computer?", body, "Move here", false,
          [&app, id, name, iscsi, needKey] {
            auto move = [&app, id, name, iscsi] {
              // Only volumes that are not iSCSI go on to mount.attach; for iSCSI the move call
              // alone completes the action.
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
