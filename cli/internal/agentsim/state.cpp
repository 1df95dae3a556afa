/*
 * Carries what the method handlers share: reading typed parameters, time texts, the adjustable
 * clock, volume lookup, events and pauses that can be cut short. Bad input leaves the helpers as a
 * thrown Failure that holds the error to answer with. The state's data is guarded by mu, while
 * pauses use a mutex of their own, so a waiting method does not block the others.
 */
#include "agentsim/state.h"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <utility>

#include "edition/edition.h"
#include "lumvane/build_config.h"

namespace agentsim {

namespace {

std::string typeName(const json& v) {
  if (v.is_string()) return "a text";
  if (v.is_boolean()) return "a truth value";
  if (v.is_number()) return "a number";
  if (v.is_array()) return "a list";
  if (v.is_object()) return "an object";
  return "null";
}

[[noreturn]] void badParam(std::string_view key, std::string_view want, const json& got) {
  throw Failure({kInvalidParams,
                 "invalid params: " + std::string(key) + " must be " + std::string(want) + ", not " +
                     typeName(got),
                 nullptr});
}

// Missing, null and params that are no object all count as not given. The pointer leads into
// params and lasts no longer than it.
const json* member(const json& params, std::string_view key) {
  if (!params.is_object()) return nullptr;
  auto it = params.find(key);
  if (it == params.end() || it->is_null()) return nullptr;
  return &*it;
}

}  // namespace

Reply Reply::ok(json result) { return Reply{std::move(result), std::nullopt}; }

Reply Reply::fail(int code, std::string message, json data) {
  return Reply{nullptr, Error{code, std::move(message), std::move(data)}};
}

// The base is built first and reads e.message, so e may be moved only into the member after it.
Failure::Failure(Error e) : std::runtime_error(e.message), error(std::move(e)) {}

std::optional<std::string> textParam(const json& params, std::string_view key) {
  const json* v = member(params, key);
  if (!v) return std::nullopt;
  if (!v->is_string()) badParam(key, "a text", *v);
  return v->get<std::string>();
}

std::optional<std::int64_t> intParam(const json& params, std::string_view key) {
  const json* v = member(params, key);
  if (!v) return std::nullopt;
  if (v->is_number_integer()) return v->get<std::int64_t>();
  // The desktop program writes whole numbers, but a JSON writer may give 7.0.
  if (v->is_number_float()) {
    double d = v->get<double>();
    // Up to this bound, just under 2 to the power 53, a double holds every whole number exactly.
    // 7.0 passes as 7; 7.5, infinity and NaN are refused.
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.0e15) {
      return static_cast<std::int64_t>(d);
    }
  }
  badParam(key, "a whole number", *v);
}

std::optional<bool> boolParam(const json& params, std::string_view key) {
  const json* v = member(params, key);
  if (!v) return std::nullopt;
  if (!v->is_boolean()) badParam(key, "a truth value", *v);
  return v->get<bool>();
}

std::int64_t requireInt(const json& params, std::string_view key) {
  auto v = intParam(params, key);
  if (!v) throw Failure({kInvalidParams, "invalid params: " + std::string(key) + " is required", nullptr});
  return *v;
}

std::string defaultApi() {
  return edition::SelfHosted() ? edition::SelfHostedExampleControlPlane() : edition::HostedControlPlane();
}

std::string rfc3339(Clock::time_point t) {
  std::time_t secs = Clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::optional<Clock::time_point> parseRfc3339(std::string_view t) {
  // Fixed places: "YYYY-MM-DDTHH:MM:SS", then a fraction, then Z or an offset.
  if (t.size() < 20) return std::nullopt;
  for (std::size_t i = 0; i < 19; ++i) {
    // '0' stands for any digit. Once this loop is through, num can read its places without
    // checking.
    const char want = i == 4 || i == 7 ? '-' : i == 10 ? 'T' : i == 13 || i == 16 ? ':' : '0';
    const char c = t[i];
    if (want == '0' ? (c < '0' || c > '9') : (want == 'T' ? (c != 'T' && c != 't') : c != want)) return std::nullopt;
  }
  const auto num = [&](std::size_t at, std::size_t n) {
    int x = 0;
    for (std::size_t i = at; i < at + n; ++i) x = x * 10 + (t[i] - '0');
    return x;
  };
  const int y = num(0, 4), mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2), sec = num(17, 2);
  if (y < 1970 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 59) return std::nullopt;
  std::size_t i = 19;
  if (t[i] == '.') {
    // The fraction is checked but dropped: 10:00:00.9 reads as 10:00:00. A dot without digits is
    // refused.
    const std::size_t digits = ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    if (i == digits) return std::nullopt;
  }
  // Empty when the text ends after the fraction, which is refused below: a zone is required.
  const std::string_view zone = t.substr(i);
  long offset = 0;
  if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
    for (std::size_t k : {1, 2, 4, 5}) {
      if (zone[k] < '0' || zone[k] > '9') return std::nullopt;
    }
    // num counts places in t, not in zone, hence the i.
    const int oh = num(i + 1, 2), om = num(i + 4, 2);
    if (oh > 23 || om > 59) return std::nullopt;
    offset = (zone[0] == '-' ? -1 : 1) * (oh * 3600L + om * 60L);
  } else if (zone != "Z" && zone != "z") {
    return std::nullopt;
  }
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = sec;
  const std::time_t secs = timegm(&tm);
  // timegm folds 31 April into 1 May; such a day is no date.
  std::tm back{};
  gmtime_r(&secs, &back);
  if (back.tm_mday != d) return std::nullopt;
  // Local time less its offset is UTC: 12:00:00+02:00 gives 10:00:00Z.
  return Clock::from_time_t(secs - offset);
}

State::State() : started(Clock::now()) {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  reportDir = tmp && *tmp ? tmp : "/tmp";
  latestVersion = lumvane::build::version;
}

Clock::time_point State::now() const {
  // Frozen time moves only when skew is changed. Otherwise real time since the start is scaled by
  // rate and skew is added unscaled: at rate 60, two seconds read as two minutes.
  if (frozen) return started + skew;
  const auto passed = std::chrono::duration<double>(Clock::now() - started) * rate;
  return started + std::chrono::duration_cast<Clock::duration>(passed) + skew;
}

// The pointer leads into volumes, so keep mu held and neither add nor remove volumes while using
// it.
Volume* State::findVolume(std::int64_t id) {
  for (auto& v : volumes) {
    if (v.id == id) return &v;
  }
  return nullptr;
}

Volume& State::requireVolume(const json& params) {
  // Read before the sign-in check, so a bad volume_id answers kInvalidParams even when signed out.
  const std::int64_t id = requireInt(params, "volume_id");
  if (!auth.signedIn) throw Failure({kFailed, "this computer is not signed in", nullptr});
  Volume* v = findVolume(id);
  if (!v) throw Failure({kFailed, "no volume has the id " + std::to_string(id), nullptr});
  return *v;
}

void State::publish(const std::string& event, const json& payload) {
  // Without a publisher the event is dropped. workSteps calls this with mu held, so a publisher
  // must not wait for another holder of mu.
  if (publisher_) publisher_(event, payload);
}

void State::setPublisher(Publisher p) { publisher_ = std::move(p); }

bool State::pause(std::chrono::milliseconds d) {
  std::unique_lock lk(waitMu_);
  // True after the full time, false when interrupted; once interrupted, later pauses return false
  // at once.
  return !waitCv_.wait_for(lk, d, [this] { return interrupted_; });
}

bool State::workSteps(const char* kind, const std::vector<std::string>& messages) {
  for (const auto& m : messages) {
    // Copied under the lock so that the pause below runs without mu and other methods can go on.
    // The caller must not hold mu either.
    std::chrono::milliseconds step;
    {
      std::lock_guard g(mu);
      publish(kind, {{"message", m}});
      step = workStep;
    }
    if (!pause(step)) {
      std::lock_guard g(mu);
      // Cleared here only when cut short; after a full run busy is left to the caller.
      engine.busy = false;
      return false;
    }
  }
  return true;
}

void State::interrupt() {
  {
    // Set under the lock, or a pause between its check and its sleep could miss the wake-up.
    std::lock_guard lk(waitMu_);
    interrupted_ = true;
  }
  waitCv_.notify_all();
}

}  // namespace agentsim
