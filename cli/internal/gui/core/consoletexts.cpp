/*
 * Prepares what the console shows and sends: consoleGroups filters and sorts the method
 * descriptions, methodLine and destructive each read one of them, methodParams builds the params
 * from the form, and answerText prints the reply. Input that is no JSON comes back as an
 * agent::Error with a short message, not as an exception.
 */
#include "gui/core/consoletexts.h"

#include <algorithm>
#include <map>

#include "agent/utf8.h"
#include "gui/core/format.h"
#include "gui/core/state.h"

namespace gui {

using nlohmann::json;

namespace {

constexpr size_t kMessageMax = 240;  // a pasted megabyte must not become the banner

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The result is a view into the caller's text and must not outlive it.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

// The reader's message without its exception tag.
std::string readerMessage(const json::parse_error& e) {
  std::string m = e.what();
  if (m.starts_with("[json.exception.")) {
    const size_t close = m.find("] ");
    if (close != std::string::npos) m.erase(0, close + 2);
  }
  // The reader may quote bytes of the input, so the message is made valid UTF-8 before it is
  // clipped.
  return agent::clip(agent::validUtf8(m), kMessageMax);
}

// Expects a value that is neither an object nor null; what remains after the three checks is a
// number.
const char* typeName(const json& v) {
  if (v.is_array()) return "a list";
  if (v.is_string()) return "a text";
  if (v.is_boolean()) return "a truth value";
  return "a number";
}

}  // namespace

std::vector<MethodGroup> consoleGroups(const json& answer, bool isAdmin) {
  if (!answer.is_array()) return {};
  std::map<std::string, std::vector<json>> byKey;  // byte order
  for (const json& item : answer) {
    // An item that is no object counts as an empty record and lands in the group with the empty
    // key.
    const json d = item.is_object() ? item : json::object();
    if (flag(d, "local")) continue;
    if (flag(d, "admin") && !isAdmin) continue;
    const std::string name = agent::str(field(d, "name"));
    // "volumes.export.set" goes under "volumes"; a name without a dot is its own key.
    byKey[name.substr(0, name.find('.'))].push_back(d);
  }
  std::vector<MethodGroup> groups;
  for (auto& [key, methods] : byKey) {
    // Stable, so methods of the same name keep the answer's order.
    std::stable_sort(methods.begin(), methods.end(), [](const json& a, const json& b) {
      return agent::str(field(a, "name")) < agent::str(field(b, "name"));
    });
    groups.push_back({title(key), std::move(methods)});
  }
  return groups;
}

std::string methodLine(const json& desc) {
  return agent::str(field(desc, "http")) + " " + agent::str(field(desc, "path"));
}

agent::Result<json> methodParams(std::string_view box, const PathValues& path) {
  json params = json::object();
  const std::string_view text = trimmed(box);
  if (!text.empty()) {
    json parsed;
    try {
      parsed = json::parse(text);
    } catch (const json::parse_error& e) {
      return agent::Error("the JSON box: " + readerMessage(e));
    }
    if (parsed.is_object()) {
      params = std::move(parsed);
    } else if (!parsed.is_null()) {
      return agent::Error(std::string("the JSON box: it holds ") + typeName(parsed) + ", not an object");
    }
  }
  // Comes after the box so that path values win, and they stay texts: "3" replaces 7.
  for (const auto& [name, value] : path) params[name] = value;
  return params;
}

bool destructive(const json& desc) {
  if (agent::str(field(desc, "http")) == "DELETE") return true;
  // Matches parts of words and exact case: "volumes.deleted.purge" counts, "volumes.Delete" does
  // not.
  const std::string name = agent::str(field(desc, "name"));
  for (const char* word : {"delete", "purge", "retire"}) {
    if (name.find(word) != std::string::npos) return true;
  }
  return false;
}

// Invalid UTF-8 is replaced, where the library's default would throw.
std::string answerText(const json& answer) { return answer.dump(2, ' ', false, json::error_handler_t::replace); }

}  // namespace gui
