// The stand-in agent's whole state, kept in memory under one lock, and what
// every method family shares: the reply type, the method table and the param
// readers.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "agentsim/hubstate.h"

namespace agentsim {

using json = nlohmann::ordered_json;
using Clock = std::chrono::system_clock;

// JSON-RPC's own codes, and the agent's.
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;
inline constexpr int kFailed = -32000;    // any agent failure the program only shows
inline constexpr int kKeyNeeded = -32003;  // the volume's customer-held key is needed
inline constexpr int kTrustCA = -32004;    // a certificate authority must be trusted first

struct Error {
  int code = kFailed;
  std::string message;
  json data;  // null: no data member
};

// What a handler answers: a result, or an error.
struct Reply {
  json result;
  std::optional<Error> error;

  static Reply ok(json result = json::object());
  static Reply fail(int code, std::string message, json data = nullptr);
};

// Thrown by handlers and the param readers; the server answers with it.
struct Failure : std::runtime_error {
  explicit Failure(Error e);
  Error error;
};

class State;
using Handler = std::function<Reply(State&, const json& params)>;
using Methods = std::map<std::string, Handler, std::less<>>;

// Param readers: absent or null gives nothing; any other type than the one
// asked for is a Failure with kInvalidParams.
std::optional<std::string> textParam(const json& params, std::string_view key);
std::optional<std::int64_t> intParam(const json& params, std::string_view key);
std::optional<bool> boolParam(const json& params, std::string_view key);
std::int64_t requireInt(const json& params, std::string_view key);

// The control plane a sign-in without an address goes to.
std::string defaultApi();

// "%Y-%m-%dT%H:%M:%SZ", whole seconds.
std::string rfc3339(Clock::time_point t);
// Reads an RFC 3339 time ("2026-10-11T09:30:00Z", a fraction or an offset
// allowed) to the whole second; nothing when it is not one.
std::optional<Clock::time_point> parseRfc3339(std::string_view text);

struct Auth {
  bool signedIn = false;
  bool isAdmin = false;
  std::string email;
  std::string api;
  std::string tenant;
  std::int64_t tokenId = 0;
  bool reachable = true;
  std::string cpMessage;
  std::int64_t purchasedCapacityBytes = 0;
};

struct Account {
  std::string plan;
  std::string email;
  std::string state = "active";
  std::string stateDetail;
  std::int64_t usedBytes = 0;
  std::int64_t capacityBytes = 0;
  std::int64_t purchasedCapacityBytes = 0;
  double capacityGB = 0;
  std::string overageMessage;
  bool preservable = false;
  bool reclaimable = false;
};

struct Engine {
  bool exists = false;
  std::string status;  // "Running" while it runs; empty while not set up
  std::string held, stopSays, warning;
  std::string memory, cpus, disk, docker, limactl;
  bool busy = false;  // being set up, started or stopped
};

// How a volume's writes move: settled, or a repeating burst that drains.
enum class Activity { Quiet, Uploading };

// The settings an appliance reads when it starts; saved ones reach it only
// at its next start.
struct Applied {
  std::string compression;
  int level = 0;
  std::string profile;
  int quietSeconds = 0, idleSeconds = 0, maxAgeSeconds = 0;
  bool reclaim = true;
};

struct LastCollapse {
  std::string requestedAt, before, by;
};

// How long each tier of a volume's history keeps its points: seconds for
// minutes, minutes for hours, hours for days, days for weeks, weeks for
// months, months for years; 0 keeps nothing.
using Policy = std::array<std::int64_t, 6>;
inline constexpr Policy kStandardPolicy{720, 24, 7, 4, 6, 1};

// A second the user marked; kept until a time, or for good.
struct Mark {
  Clock::time_point at;
  std::string label;
  std::optional<Clock::time_point> keptUntil;
};

// A deleted mark, whose data stays while its lock lasts.
struct DeletedMark {
  Clock::time_point at;
  std::string label;
  Clock::time_point heldUntil;
};

// A read-only view of one past second.
struct View {
  std::string name;
  Clock::time_point at;
  bool open = true;
  bool mounted = false;
};

struct Volume {
  std::int64_t id = 0;
  std::string name;
  std::string type;  // smb, nfs or iscsi
  std::int64_t sizeBytes = 0;
  std::string encryption = "vault";
  std::string keyVolume;
  std::string compression = "zstd";
  int compressionLevel = 3;
  std::string writebackProfile;
  std::int64_t storageTargetId = 0;
  std::string container;
  int nfsPort = 0, smbPort = 0;

  // The appliance: whether this computer holds its container, whether that
  // runs, and what the server hears from whichever computer serves it.
  bool local = false;
  bool up = false;
  bool retired = false;
  std::string hostOs = "linux";
  bool online = false;
  bool connected = false;
  std::string offlineSince;
  Clock::time_point appSince;  // when the local container started or stopped

  bool mounted = false;
  std::string mountpoint;

  Activity activity = Activity::Quiet;
  Clock::time_point lastWrite;
  std::int64_t usedBytes = 0;
  std::int64_t historyBytes = 0;
  double compressionRatio = 0;  // 0: not measured yet
  double dedupRatio = 0;        // 0: nothing archived yet
  std::int64_t cacheBytes = 0;

  std::int64_t resizeTo = 0;  // above 0 while a resize to that size runs
  int resizeStep = 0;         // the step of a resize that was asked for; 0: the clock picks it
  std::string writeStopMessage, writeStopState;

  bool keyHere = true;  // the customer-held key is on this computer
  bool busy = false;    // an appliance start, move, restart or removal runs

  // Settings the agent keeps per volume, and what the running appliance
  // took at its start when that differs (nothing: the saved ones).
  std::optional<Applied> ran;
  int quietSeconds = 0, idleSeconds = 0, maxAgeSeconds = 0;  // the custom upload timing
  int retentionDays = 30;
  Clock::time_point retentionSetAt;  // the hub takes a new value a minute later
  bool reclaim = true;
  std::int64_t lastReclaimBytes = 0;
  std::string lastReclaimAt;

  bool chap = true;
  std::string chapSecret;  // made when first needed
  bool chapIssued = false;  // the agent holds the secret (it made it here)
  std::string portal;      // empty: this computer only

  bool collapsing = false;
  Clock::time_point collapseStarted;
  std::int64_t collapseBlocks = 0;
  std::int64_t collapsedBytes = 0;
  LastCollapse lastCollapse;

  Policy policy = kStandardPolicy;
  Clock::time_point historyFrom;  // the oldest second the history holds
  int lockDays = 7;               // written data cannot be dropped before this
  std::vector<Mark> marks;
  std::vector<DeletedMark> deletedMarks;
  std::vector<View> views;
  // The first listing of the restore points takes a few work steps.
  std::optional<Clock::time_point> listingSince;
  bool pointsListed = false;
};

struct DeletedVolume {
  Volume volume;
  Clock::time_point deletedAt;
};

// A writable copy of a past second being filled, until it becomes a volume.
struct Recovery {
  std::int64_t id = 0;
  std::int64_t volumeId = 0;
  std::string name;
  Clock::time_point rewindTo;
  Clock::time_point startedAt;
  Volume from;  // the volume it copies, as it was when the copy began
};

struct Store {
  std::int64_t id = 0;
  std::string name, provider, bucket, endpoint, state;
};

// A copy of a volume's data ordered by the user; it moves through its states
// with the clock, one exportStep per stage.
struct ExportOrder {
  std::string delivery;  // "link" or "media"
  std::string medium, region, address;
  json quote;  // the option chosen, for media
  std::int64_t amountCents = 0;
  Clock::time_point createdAt;
  bool removed = false;
};

// An appliance container here that no volume of the account owns.
struct Orphan {
  std::string container, status, ports;
};

struct PreflightCheck {
  std::string name, info;
  bool ok = true;
  std::string fix;
};

// An API token of the account.
struct Token {
  std::int64_t id = 0;
  std::string label;
  std::string state = "active";  // or "revoked"
  std::string createdAt, expiresAt, revokedAt;
};

// An account closed with its data kept: its volumes wait for the key.
struct KeptAccount {
  std::string email;
  std::vector<Volume> volumes;
};
struct Admin;  // admin.h

using Publisher = std::function<void(const std::string& event, const json& payload)>;

class State {
 public:
  State();
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // Guards every field below it.
  std::mutex mu;

  std::string scenario;
  Auth auth;
  Auth identity;  // who a sign-in signs in as
  Account account;
  Engine engine;
  Engine engineReady;  // the engine's figures once it is set up
  std::vector<Volume> volumes;
  std::vector<DeletedVolume> deleted;
  std::vector<Recovery> recoveries;
  std::int64_t lastRecoveryId = 0;
  std::vector<Store> stores;
  std::map<std::int64_t, ExportOrder> exports;  // volume id to its last order
  std::vector<Orphan> orphans;
  std::vector<PreflightCheck> preflight;
  bool help = false;
  std::string latestVersion;
  bool updateAvailable = false;
  std::set<std::string> usedCodes;
  std::map<std::string, std::string> trustedCAs;  // control plane to fingerprint
  std::string reportDir;
  std::int64_t reportsSaved = 0;
  // Account & engine: tokens, error reports, closed accounts, the engine's
  // folder and the appliances still on an older image.
  std::vector<Token> tokens;
  bool reportsAuto = true;
  std::int64_t reportsSent = 0;
  std::map<std::string, KeptAccount> keptAccounts;  // by recovery key
  std::string engineDir;
  std::int64_t engineFilesBytes = 0;
  std::set<std::string> olderImage;  // containers
  Hubs hubs;
  std::shared_ptr<Admin> admin;  // what an administrator sees of the control plane

  // The clock every record reads. Tests stop it at started (frozen) and
  // move it on with skew; a benchmark runs it rate times as fast, to see
  // an hour's changes in minutes.
  Clock::time_point started;
  std::chrono::seconds skew{0};
  bool frozen = false;
  double rate = 1;
  Clock::time_point now() const;
  // The length of one step of long work (engine set-up, safe stop).
  std::chrono::milliseconds workStep{1500};
  // The length of one stage of a data copy (paying, preparing, posting).
  std::chrono::milliseconds exportStep{6000};

  Volume* findVolume(std::int64_t id);
  // The volume that params' volume_id names, for a signed-in computer;
  // a Failure otherwise. Call it with mu held.
  Volume& requireVolume(const json& params);

  // Sends an event to every subscribed connection. Call it with mu held, so
  // that events leave in the order of the changes they tell.
  void publish(const std::string& event, const json& payload);
  // Set while no handler runs (before serving, after stopping).
  void setPublisher(Publisher p);

  // Waits for d; false when interrupt() came first. Call it without mu.
  bool pause(std::chrono::milliseconds d);
  // Long work of the engine: each message is told as an event of kind, then
  // takes one work step. False when the agent stops meanwhile (the engine is
  // then no longer busy). Call it without mu.
  bool workSteps(const char* kind, const std::vector<std::string>& messages);
  void interrupt();

 private:
  Publisher publisher_;
  std::mutex waitMu_;
  std::condition_variable waitCv_;
  bool interrupted_ = false;
};

}  // namespace agentsim
