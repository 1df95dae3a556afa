// lumvane-agent-sim: the stand-in agent. Reads its command line, fills the
// state with a scenario and answers on the socket until SIGINT or SIGTERM.
#include <signal.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "agentsim/server.h"
#include "agentsim/scenarios.h"
#include "agentsim/state.h"
#include "edition/edition.h"

namespace {

// Turns the command line into a filled state and a running server, then waits for a stop signal.
// parse gathers everything into an Args, whose options member goes to the server as it stands,
// while the scenario and clock rate shape the state instead. Bad input of any kind ends in
// usageError with exit status 2 before the socket is opened; a failed listen gives 1, and help or
// a stop by signal gives 0. The main thread does no serving itself after listen: it sleeps in
// sigwait and then stops the server.
constexpr const char* kProg = "lumvane-agent-sim";

// The defaults are what a run without arguments uses. An empty socket means none was given, which
// is unambiguous because parse refuses an empty --socket; main then fills in the default path.
struct Args {
  std::string socket;
  std::string scenario = "user";
  agentsim::Options options;
  double clockRate = 1;
  bool quiet = false;
  bool help = false;
};

// The text is assembled at each call, so the socket path it shows is the one this environment
// gives. Each raw string ends at the first parenthesis followed by a quote, so that pair cannot
// appear in the text itself; the piece after the default path starts with the parenthesis that
// closes "(default now:". Options are listed here and matched in parse separately, so a new one
// needs both.
std::string usage() {
  return std::string("Usage: ") + kProg + R"( [OPTION]...

A stand-in for the per-user Lumvane agent: it answers the desktop program's
calls on the agent socket (JSON-RPC 2.0, one JSON object per line) from a
state kept in memory, sends the events that its changes cause, and fails or
lags on request, so that the desktop program can be run, tested and looked
at without the real agent.

Options (each also written --name=VALUE):
  --socket PATH      where to listen (default now: )" +
         agentsim::defaultSocketPath() + R"()
                     The default follows the desktop program: ZORVA_AGENT_SOCKET,
                     else XDG_RUNTIME_DIR (else $TMPDIR or /tmp, with lumvane-UID)
                     and )" + edition::AgentSocketDir() + R"(/agent.sock. Missing directories are made private
                     (0700); a socket left by an agent that is gone is replaced.
  --scenario NAME    what the state holds at the start (default: user)
  --fail METHOD=CODE[:MESSAGE]
                     answer every call of METHOD with the agent error CODE and
                     MESSAGE (a default text when left out); repeatable
  --delay METHOD=SECONDS
                     answer every call of METHOD that late (fractions allowed);
                     repeatable
  --drop-after N     close each connection once it has sent N requests (their
                     answers still go out)
  --log FILE         append each request line received to FILE
  --clock-rate N     let the state's clock run N times as fast as real time
                     (fractions allowed), as a benchmark of long runs wants
  --quiet            print nothing after the start line
  -h, --help         show this text

Scenarios:
  signed-out    not signed in, no engine; signing in with any code works, and
                vm.prepare sets the engine up in a few seconds with progress
  user          signed in, engine running, two volumes of each kind (SMB, NFS,
                iSCSI): mounted ones, two uploading, one stopped here, one
                resizing, one moved to another computer (whose customer-held
                key is not here: it answers -32003 until key.put); one deleted
                volume, one appliance no volume owns and two own stores; four
                API tokens (one revoked), two appliances on an older image
  admin         as user, for an account that administers the control plane:
                two registrations waiting, users (two administrators), tenants,
                export orders in every state, six tokens of four users (one
                expired, one revoked, this computer's), three error reports, and
                a primary hub and a standby ready to promote; hub builds
                and promotions take a few seconds, a machine under .invalid
                does not resolve and one named *broken* fails its preflight
  unreachable   as user, but the control plane cannot be reached: the banner
                shows its message, the account cannot be read, uploads wait
  many          as user, with 200 volumes (for benchmarks)
  no-engine     as user, but the engine is not set up here, no volume runs
                here, and the account uses more than its plan holds

Faults:
  -32003        the volume's customer-held key is needed
  -32004        a certificate authority must be trusted first (auth.enroll);
                the error carries the CA challenge for the address asked for
  any other     shown by the desktop program as it comes, e.g. -32000
  Without --fail, auth.enroll asks for trust by itself for any control plane
  outside the hosted domain, and signs in once its fingerprint comes back.
  Enrolment codes work once.

Examples:
  )" + kProg + R"( --scenario signed-out
  )" + kProg + R"( --fail vm.status=-32000:"engine not answering" --delay volumes.status=3
  )" + kProg + R"( --socket /tmp/sim/agent.sock --drop-after 5 --log /tmp/sim/requests.log
)";
}

// Callers rely on this not returning: they go on to use the checked value without a branch of
// their own.
[[noreturn]] void usageError(const std::string& message) {
  std::cerr << kProg << ": " << message << "\nTry '" << kProg << " --help'.\n";
  std::exit(2);
}

// Base 10 with an optional sign; the whole text must be used up, so "12x" gives nothing.
std::optional<long long> wholeNumber(std::string_view text) {
  // Without this, strtoll would read the empty text as 0 and leave end at the terminator, which
  // looks like success.
  if (text.empty()) return std::nullopt;
  // strtoll needs a terminated string, and a view may stop mid-text, as the code before the colon
  // in --fail does.
  std::string s(text);
  char* end = nullptr;
  // strtoll sets errno on overflow but never clears it, so an old error would otherwise reject a
  // good number.
  errno = 0;
  const long long v = std::strtoll(s.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return std::nullopt;
  return v;
}

// METHOD=REST, both parts present.
std::pair<std::string, std::string> methodAnd(std::string_view option, std::string_view value) {
  // Only the first equals sign splits, so a message may hold more of them: "vm.status=-32000:a=b"
  // gives "vm.status" and "-32000:a=b".
  const auto eq = value.find('=');
  if (eq == std::string_view::npos || eq == 0 || eq + 1 == value.size()) {
    usageError(std::string(option) + " wants METHOD=VALUE, not '" + std::string(value) + "'");
  }
  return {std::string(value.substr(0, eq)), std::string(value.substr(eq + 1))};
}

// The method name is not checked against the known ones. A second --fail for the same method
// replaces the first.
void addFault(Args& a, std::string_view value) {
  auto [method, rest] = methodAnd("--fail", value);
  const auto colon = rest.find(':');
  // With "-32000:engine not answering" the colon is at 6, so the code is the first six characters
  // and the message all after it, further colons included. Without a colon, substr up to npos
  // takes the whole rest.
  const auto code = wholeNumber(std::string_view(rest).substr(0, colon));
  // The range is that of a 32-bit int, so the cast below cannot change the value.
  if (!code || *code < -2147483648LL || *code > 2147483647LL) {
    usageError("--fail wants a whole-number error code, as in auth.enroll=-32004, not '" + rest + "'");
  }
  a.options.failures[method] = {static_cast<int>(*code), colon == std::string::npos ? "" : rest.substr(colon + 1)};
}

void addDelay(Args& a, std::string_view value) {
  auto [method, secs] = methodAnd("--delay", value);
  char* end = nullptr;
  const double d = std::strtod(secs.c_str(), &end);
  // methodAnd has already refused an empty value, which strtod would otherwise pass off as 0. The
  // isfinite test is what stops "nan", since both comparisons are false for it.
  if (*end != '\0' || !std::isfinite(d) || d < 0 || d > 86400) {
    usageError("--delay wants seconds from 0 to 86400, as in volumes.status=2.5, not '" + secs + "'");
  }
  // Rounded to the nearest millisecond: 2.5 becomes 2500, and 0.0004 becomes 0, no delay.
  a.options.delays[method] = std::chrono::milliseconds(static_cast<long long>(std::llround(d * 1000)));
}

Args parse(int argc, char** argv) {
  Args a;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::optional<std::string> inline_;
    if (arg.starts_with("--")) {
      // The first equals sign ends the name, so "--fail=vm.status=-32000" leaves
      // "vm.status=-32000" as the value. Short options are not split.
      if (auto eq = arg.find('='); eq != std::string::npos) {
        inline_ = arg.substr(eq + 1);
        arg.resize(eq);
      }
    }
    auto flag = [&] {
      if (inline_) usageError(arg + " takes no value");
    };
    // Taking the next argument moves i past it, so the loop does not read it as an option. Call
    // this once per option; a second call would consume another argument. An inline value may be
    // empty, as in "--log=", so callers that need text check for it.
    auto value = [&]() -> std::string {
      if (inline_) return *inline_;
      if (i + 1 >= argc) usageError(arg + " wants a value");
      return argv[++i];
    };
    if (arg == "-h" || arg == "--help") {
      flag();
      a.help = true;
    } else if (arg == "--quiet") {
      flag();
      a.quiet = true;
    } else if (arg == "--socket") {
      a.socket = value();
      if (a.socket.empty()) usageError("--socket wants a path");
    } else if (arg == "--scenario") {
      a.scenario = value();
    } else if (arg == "--fail") {
      addFault(a, value());
    } else if (arg == "--delay") {
      addDelay(a, value());
    } else if (arg == "--drop-after") {
      const std::string v = value();
      const auto n = wholeNumber(v);
      if (!n || *n < 1) usageError("--drop-after wants a whole number of 1 or more, not '" + v + "'");
      a.options.dropAfter = *n;
    } else if (arg == "--clock-rate") {
      const std::string v = value();
      char* end = nullptr;
      const double r = std::strtod(v.c_str(), &end);
      if (v.empty() || *end != '\0' || !std::isfinite(r) || r <= 0 || r > 10000) {
        usageError("--clock-rate wants a number above 0 and up to 10000, as in 25, not '" + v + "'");
      }
      a.clockRate = r;
    } else if (arg == "--log") {
      a.options.logPath = value();
      if (a.options.logPath.empty()) usageError("--log wants a file");
    } else {
      // Quotes argv[i] because arg may have lost its "=VALUE" part by now.
      usageError("unknown argument '" + std::string(argv[i]) + "'");
    }
  }
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  Args args = parse(argc, argv);
  if (args.help) {
    std::cout << usage();
    return 0;
  }

  agentsim::State state;
  state.rate = args.clockRate;
  // Comes before any socket work, so a mistyped scenario name leaves no socket behind.
  if (!agentsim::loadScenario(state, args.scenario)) {
    std::string names;
    for (const auto& n : agentsim::scenarioNames()) names += (names.empty() ? "" : ", ") + n;
    usageError("unknown scenario '" + args.scenario + "'; the scenarios are " + names);
  }
  if (args.socket.empty()) args.socket = agentsim::defaultSocketPath();
  if (!args.quiet) {
    // With --quiet this stays unset; the start line and a listen error are written directly and
    // appear regardless.
    args.options.say = [](const std::string& line) { std::cerr << kProg << ": " << line << std::endl; };
  }

  // The signals are taken by sigwait below; every thread started from here
  // on inherits the mask, so none of them is interrupted by one.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // Writing to a connection the client has closed would otherwise kill the process; ignored, the
  // write fails with EPIPE instead.
  signal(SIGPIPE, SIG_IGN);

  agentsim::Server server(state, agentsim::standardMethods(), args.options);
  try {
    server.listen(args.socket);
  } catch (const std::exception& e) {
    std::cerr << kProg << ": " << e.what() << "\n";
    return 1;
  }
  std::cerr << kProg << ": listening on " << args.socket << " (scenario " << args.scenario << ")" << std::endl;

  int sig = 0;
  // A nonzero result is an error, not a signal, so the wait is repeated. A stop signal that came
  // while the server was starting is still pending, because it was blocked, and ends the wait at
  // once.
  while (sigwait(&stopSignals, &sig) != 0) {
  }
  server.stop();
  return 0;
}
