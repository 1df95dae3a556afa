/*
 * Picks the names, folders and link scheme of the built edition and rewrites hosted command texts
 * for the self-hosted one. Current reads a build constant, and the name getters follow it, so the
 * edition cannot change while the program runs. CommandTextFor passes a text through replaceWord
 * four times, each pass working on the result of the one before. Rule functions look at the text
 * before and after a match to decide whether it stands alone.
 */
#include "edition/edition.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

#include "lumvane/build_config.h"

namespace edition {

namespace {

// Takes plain ASCII blanks only, so the result doesn't depend on the locale.
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// An empty HOME counts as unset and falls through to the user database. The result is empty when
// neither source has a folder.
std::string homeDir() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "";
}

// Accepts "~/.zorva/keys" but not "~/.zorva-old", where the folder name goes on.
bool folderEnds(std::string_view after) {
  if (after.empty()) return true;
  auto c = static_cast<unsigned char>(after.front());
  return c < 128 && !isNameByte(c);
}

}  // namespace

Kind Current() { return lumvane::build::selfHosted ? Kind::SelfHosted : Kind::Hosted; }
bool SelfHosted() { return Current() == Kind::SelfHosted; }

std::string ProductName() { return SelfHosted() ? "Lumvane Self-Hosted" : "Lumvane"; }
std::string AgentSocketDir() { return SelfHosted() ? "lumvane-selfhosted" : "lumvane"; }
std::string ConfigDirName() { return SelfHosted() ? ".zorva-selfhosted" : ".zorva"; }
std::string CommandName() { return SelfHosted() ? "zorva-sh" : "zorva"; }
std::string LinkScheme() { return SelfHosted() ? "lumvane-selfhosted" : "lumvane"; }

// Adds a slash only where one is lacking, so "/root" and "/root/" give the same path. With no home
// known the bare folder name comes back, a relative path.
std::string KeyDir() {
  std::string home = homeDir();
  if (home.empty()) return ConfigDirName();
  if (home.back() != '/') home += '/';
  return home + ConfigDirName();
}

std::string HostedControlPlane() { return lumvane::build::controlPlaneURL; }
std::string SelfHostedExampleControlPlane() { return lumvane::build::selfHostedExampleURL; }

bool EnrolLink(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  std::string_view l(lower);
  return l.starts_with("lumvane://") || l.starts_with("lumvane-selfhosted://");
}

// Bytes from 128 up belong to UTF-8 letters and other non-ASCII characters, so a name followed by
// "é" is not cut off as a whole word.
bool isNameByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c >= 128;
}

// Refuses a match that is part of a path, variable, address or longer name. It also refuses one
// with limactl earlier on the same line, since there the word may name the virtual machine.
bool commandWordStarts(std::string_view before) {
  if (!before.empty()) {
    auto c = static_cast<unsigned char>(before.back());
    if (isNameByte(c) || std::string_view("./~@=\\$").find(static_cast<char>(c)) != std::string_view::npos)
      return false;
  }
  std::string_view line = before;
  if (auto nl = line.rfind('\n'); nl != std::string_view::npos) line = line.substr(nl + 1);
  return line.find("limactl") == std::string_view::npos;
}

// A full stop ends the word only at the end of the text or before a non-name byte: "zorva. Next"
// passes, "zorva.conf" doesn't.
bool commandWordEnds(std::string_view after) {
  if (after.empty()) return true;
  auto c = static_cast<unsigned char>(after.front());
  if (isNameByte(c) || c == '/' || c == '=' || c == '\\') return false;
  if (c == '.') {
    if (after.size() == 1) return true;
    auto n = static_cast<unsigned char>(after[1]);
    return n < 128 && !isNameByte(n);
  }
  return true;
}

// Searches the input and never the output, so a replacement that contains old is not matched
// again. An empty old returns the text unchanged; otherwise the loop would never advance.
std::string replaceWord(std::string_view text, std::string_view old, std::string_view repl,
                        Rule endRule, Rule startRule) {
  if (old.empty() || text.find(old) == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (true) {
    size_t at = text.find(old, pos);
    if (at == std::string_view::npos) break;
    out.append(text.substr(pos, at - pos));
    size_t end = at + old.size();
    bool ok = endRule(text.substr(end)) && (!startRule || startRule(text.substr(0, at)));
    out.append(ok ? repl : text.substr(at, old.size()));
    pos = end;
  }
  out.append(text.substr(pos));
  return out;
}

namespace {
std::string replaceAll(std::string_view text, std::string_view old, std::string_view repl) {
  return replaceWord(text, old, repl, [](std::string_view) { return true; });
}
}  // namespace

// An existing "zorva-sh" stays as it is, because the hyphen after "zorva" fails the end rule.
std::string CommandTextFor(Kind kind, std::string_view text) {
  if (kind == Kind::Hosted || text.empty()) return std::string(text);
  std::string s = replaceWord(text, "~/.zorva", "~/.zorva-selfhosted", folderEnds);
  s = replaceAll(s, HostedControlPlane(), SelfHostedExampleControlPlane());
  s = replaceAll(s, "lumvane://", "lumvane-selfhosted://");
  return replaceWord(s, "zorva", "zorva-sh", commandWordEnds, commandWordStarts);
}

std::string CommandText(std::string_view text) { return CommandTextFor(Current(), text); }

}  // namespace edition
