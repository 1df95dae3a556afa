// The action machinery the volume pages share: one agent call with its
// outcome as a toast, the customer-key prompt that retries an action,
// starting and mounting a volume, and moving a volume to this computer.
// Everything here is called on the main loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtk/gtk.h>

#include <nlohmann/json.hpp>

#include "agent/agent.h"

#include "agent/rpc.h"

namespace gui {

class App;

// One call on a connection captured on the main loop (agent/rpc.h).
using agent::callOn;

// Calls method off the main loop; an error becomes a toast (or the key
// prompt, after which the same call is made again), success shows okText
// when it is not empty and then runs follow, or hands the reply to
// withReply. Both run while App lives; a page they touch is reached weakly.
void callAndToast(App& app, const std::string& method, const nlohmann::json& params,
                  std::chrono::milliseconds timeout, const std::string& okText,
                  std::function<void()> follow = {});
void callAndToast(App& app, const std::string& method, const nlohmann::json& params,
                  std::chrono::milliseconds timeout, const std::string& okText,
                  std::function<void(const nlohmann::json&)> withReply);
// The same for a button that started the call: it is insensitive while the
// call runs and usable again whatever the answer (the button is held weakly).
void callAndToast(App& app, const std::string& method, const nlohmann::json& params,
                  std::chrono::milliseconds timeout, const std::string& okText,
                  std::function<void(const nlohmann::json&)> withReply, GtkWidget* busy);

// Takes over a key-needed error (-32003 anywhere in err's chain) of a call on
// a known volume: asks for the key, stores it and runs retry. False when it
// left the error to the caller.
bool keyNeededRetry(App& app, const agent::Error& err, const nlohmann::json& params,
                    std::function<void()> retry);

// The volume whose key protects vol: its key_volume, else its own name.
std::string keyOwnerOf(const nlohmann::json& vol);

struct KeyFile {
  std::string path;
  bool exists = false;
};
// Where vol's key file lives and whether there is one.
KeyFile keyFileOf(const nlohmann::json& vol);

// Asks for the key of volume name, stores it with the agent, then runs follow.
void supplyKey(App& app, int64_t volumeId, const std::string& name, std::function<void()> follow = {});

// Starts (appliance.deploy) or moves here (appliance.move) a volume's
// appliance, then mounts it with a few tries; the outcome is a desktop
// notification, then refreshAll and follow. options: an object of mount
// options (vers, sec, mode, fstype) or null.
void startAndMount(App& app, const std::string& method, int64_t volumeId, const std::string& name,
                   const nlohmann::json& options = nullptr, std::function<void()> follow = {});

// How many mount tries startAndMount makes, and the pause after a failed
// one. Tests shorten the pause.
inline constexpr int kMountTries = 12;
void setMountPause(std::chrono::milliseconds pause);

// The "mount-" notification for a volume: ready, or the mount error.
struct Notice {
  std::string id;
  std::string title;
  std::string body;
};
Notice mountNotice(const std::string& name, const std::optional<std::string>& error);

// The Move here flow for a volume record: confirmation, the key when this
// computer lacks it, then the move.
void moveHere(App& app, const nlohmann::json& vol);

}  // namespace gui
