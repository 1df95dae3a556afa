// Fuzzes the command line, the checks and the listing. Input: arguments
// separated by NUL bytes (the first is the verb; a single byte 0-7 stands
// for one of the eight verbs), then a 0xFF byte, then standard input.
//
// Besides not crashing: every built argument is free of control bytes and
// every tool path is absolute; an error is one line; mask hides exactly what
// it should; and the listing does not depend on the secrets at all, which is
// checked by building again with every secret byte changed.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "helper/args.h"
#include "helper/build.h"
#include "helper/run.h"

namespace {

using helper::Secrets;

const char* const kVerbs[] = {"mount-smb", "mount-nfs",  "iscsi-login",    "iscsi-logout",
                              "iscsi-grow", "umount",    "directory-join", "directory-leave"};

void require(bool ok) {
  if (!ok) std::abort();
}

// The same secrets with every byte changed but each rule still met or
// failed as before: line 1 keeps its character classes, lines 2 and 3 keep
// their line breaks and NUL bytes.
Secrets changed(const Secrets& s) {
  Secrets out = s;
  for (char& c : out[0]) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) c = c == 'a' ? 'b' : 'a';
    if (c >= '0' && c <= '9') c = c == '0' ? '1' : '0';
  }
  for (int i = 1; i < 3; ++i) {
    for (char& c : out[i]) {
      if (c != '\r' && c != '\n' && c != '\0') c = c == 'x' ? 'y' : 'x';
    }
  }
  return out;
}

std::string listing(const helper::Result<helper::Request>& r) {
  if (!r.ok()) return "error: " + r.error();
  std::ostringstream out;
  helper::Print(r.value(), out);
  return out.str();
}

void checkRequest(const helper::Request& r) {
  require(!r.Steps.empty());
  for (const auto* list : {&r.Steps, &r.Cleanup}) {
    for (const auto& s : *list) {
      require(s.Argv.empty() ? !s.GrowFS.empty() : s.Argv[0].rfind('/', 0) == 0);
      // Secret values (the ones the listing masks) may hold any byte but a
      // line break or NUL; every other argument holds no control byte.
      const auto masked = helper::mask(s.Argv);
      for (std::size_t i = 0; i < s.Argv.size(); ++i) {
        for (unsigned char c : s.Argv[i]) {
          require(masked[i] == "<secret>" ? c != '\0' && c != '\n' && c != '\r' : c >= 0x20 && c != 0x7F);
        }
      }
    }
  }
  std::ostringstream out;
  helper::Print(r, out);
  std::size_t lines = 0;
  for (char c : out.str()) lines += c == '\n';
  require(lines == r.Steps.size() + r.Cleanup.size());
}

void checkMask(const std::vector<std::string>& argv) {
  const auto m = helper::mask(argv);
  require(m.size() == argv.size());
  for (std::size_t i = 0; i < argv.size(); ++i) {
    const bool hide = i >= 2 && argv[i - 1] == "-v" && argv[i - 2].find("password") != std::string::npos;
    require(hide ? m[i] == "<secret>" : m[i] == argv[i]);
  }
}

void checkEntry(const std::vector<std::string>& argv, const std::string& input) {
  std::vector<std::string> args = {"--print"};
  args.insert(args.end(), argv.begin(), argv.end());
  std::istringstream in(input);
  std::ostringstream out, err;
  helper::Process p;
  p.in = &in;
  p.out = &out;
  p.err = &err;
  p.lookup = [](std::int64_t uid) -> helper::Result<std::int64_t> { return uid; };
  p.uid = 1000;
  p.gid = 1000;
  p.euid = 1000;
  p.runRequest = [](const helper::Request&, std::ostream&, std::ostream&) -> std::optional<helper::Error> {
    std::abort();  // print mode never runs anything
  };
  const int code = helper::run(args, p);
  require(code == 0 || code == 2);
  const std::string e = err.str();
  if (code == 2) require(!e.empty() && e.find('\n') == e.size() - 1 && out.str().empty());
  if (code == 0) require(e.empty());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::unsetenv("PKEXEC_UID");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const auto split = input.find('\xff');
  const std::string argText = input.substr(0, split);
  const std::string stdinText = split == std::string::npos ? "" : input.substr(split + 1);
  std::vector<std::string> argv;
  for (std::size_t pos = 0;;) {
    const auto nul = argText.find('\0', pos);
    argv.push_back(argText.substr(pos, nul - pos));
    if (nul == std::string::npos) break;
    pos = nul + 1;
  }
  if (const auto v = static_cast<unsigned char>(argv[0].empty() ? 0xFF : argv[0][0]); argv[0].size() == 1 && v < 8) {
    argv[0] = kVerbs[v];
  }

  checkMask(argv);
  checkEntry(argv, stdinText);

  const auto args = helper::ParseArgs(std::vector<std::string>(argv.begin() + 1, argv.end()));
  if (!args.ok()) return 0;
  std::istringstream in(stdinText);
  const Secrets s = helper::ReadSecrets(in);
  const auto req = helper::Build(argv[0], args.value(), 1000, 1000, s[0], s[1], s[2]);
  if (req.ok()) checkRequest(req.value());
  const Secrets t = changed(s);
  const auto other = helper::Build(argv[0], args.value(), 1000, 1000, t[0], t[1], t[2]);
  require(listing(req) == listing(other));
  return 0;
}
