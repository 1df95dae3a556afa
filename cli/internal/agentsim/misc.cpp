/*
 * Holds the small handlers that need little more than a look at State: settings, the update check,
 * the check list, the version and the event subscription. The larger one, diagnostics.save,
 * gathers the caller's texts and a summary of State into a JSON report and writes it to a new file
 * through writeAll. Handlers that use State check their params first and then hold s.mu until they
 * answer.
 */
#include "agentsim/misc.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "agentsim/appliance.h"
#include "agentsim/mount.h"
#include "lumvane/build_config.h"

namespace agentsim {

namespace {

// A call without help changes nothing and answers the current value, so it also serves as the
// read.
Reply uiSettings(State& s, const json& params) {
  const auto help = boolParam(params, "help");
  std::lock_guard g(s.mu);
  if (help) s.help = *help;
  return Reply::ok({{"help", s.help}});
}

Reply updateCheck(State& s, const json&) {
  std::lock_guard g(s.mu);
  return Reply::ok({{"latest", s.latestVersion}, {"available", s.updateAvailable}});
}

// write may take only a part of the text, so the loop goes on behind what was taken: if 4 of 10
// bytes went out, the next call starts at offset 4 with 6 left. A call interrupted by a signal is
// repeated.
bool writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 counts as a failure too, or the loop could go round without progress.
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The name is ours alone: nothing the caller sends reaches the path, and the
// file is made new (never through a link, never over another file), readable
// by its owner only.
Reply diagnosticsSave(State& s, const json& params) {
  const std::string where = textParam(params, "where").value_or("");
  const std::string message = textParam(params, "message").value_or("");
  json context = json::object();
  if (params.contains("context") && !params["context"].is_null()) {
    if (!params["context"].is_object()) return Reply::fail(kInvalidParams, "invalid params: context must be an object");
    context = params["context"];
  }

  std::lock_guard g(s.mu);
  // Read once, so that saved_at and the stamp in the file name show the same moment.
  const auto now = s.now();
  json report = {
      {"saved_at", rfc3339(now)},
      {"where", where},
      {"message", message},
      {"context", context},
      {"agent", {{"version", agentVersion()}, {"scenario", s.scenario}}},
      {"computer",
       {{"signed_in", s.auth.signedIn},
        {"control_plane", s.auth.api},
        {"control_plane_reachable", s.auth.reachable},
        {"engine", s.engine.status},
        {"volumes", s.volumes.size()},
        {"mounts", mountList(s).size()},
        {"appliances", applianceList(s).size()}}},
  };
  // dump throws on invalid UTF-8 by default; replace puts U+FFFD in its place, so odd bytes in the
  // caller's texts do not stop the report.
  const std::string text = report.dump(2, ' ', false, json::error_handler_t::replace) + "\n";

  std::time_t secs = Clock::to_time_t(now);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
  std::string dir = s.reportDir.empty() ? "/tmp" : s.reportDir;
  // The length check keeps a plain "/" from becoming empty.
  if (dir.size() > 1 && dir.back() == '/') dir.pop_back();

  for (int attempt = 0; attempt < 100; ++attempt) {
    // The counter goes up at each attempt, so a name that is taken is followed by a different one.
    const std::string path = dir + "/lumvane-report-" + stamp + "-" + std::to_string(getpid()) + "-" +
                             std::to_string(++s.reportsSaved) + ".json";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return Reply::fail(kFailed, "cannot save the report in " + dir + ": " + std::strerror(errno));
    const bool ok = writeAll(fd, text);
    // Kept before close and unlink, which may overwrite errno.
    const int err = errno;
    ::close(fd);
    if (!ok) {
      ::unlink(path.c_str());
      return Reply::fail(kFailed, "cannot write the report " + path + ": " + std::strerror(err));
    }
    return Reply::ok({{"path", path}});
  }
  return Reply::fail(kFailed, "cannot save the report in " + dir + ": no free file name");
}

Reply preflightRun(State& s, const json&) {
  std::lock_guard g(s.mu);
  json list = json::array();
  for (const auto& c : s.preflight) {
    list.push_back({{"name", c.name}, {"info", c.info}, {"ok", c.ok}, {"fix", c.fix}});
  }
  return Reply::ok(list);
}

}  // namespace

// The build's version with "-sim" behind it; saved reports carry the same text as agent.version.
std::string agentVersion() { return std::string(lumvane::build::version) + "-sim"; }

void addMisc(Methods& m) {
  m["ui.settings"] = uiSettings;
  m["update.check"] = updateCheck;
  m["diagnostics.save"] = diagnosticsSave;
  m["preflight.run"] = preflightRun;
  m["events.subscribe"] = [](State&, const json&) { return Reply::ok(); };
  m["agent.version"] = [](State&, const json&) { return Reply::ok({{"version", agentVersion()}}); };
}

}  // namespace agentsim
