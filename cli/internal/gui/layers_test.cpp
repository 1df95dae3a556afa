// The package's folders are layers: core, toolkit, app, pages, the root and,
// above them all, the test harnesses in testing/. A source includes only from
// its own layer or those below it, core knows nothing of GTK, and the one
// arrow between page areas runs from volumes to history. Tests may use all.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "testutil/settingsdir.h"

namespace {

namespace fs = std::filesystem;
using testutil::slurp;

const fs::path kPackage = fs::path(__FILE__).parent_path();

// The layer a path inside the package belongs to: "core", "toolkit", "app",
// "pages/<area>", "root" or "testing".
std::string layerOf(const fs::path& rel) {
  auto it = rel.begin();
  if (!rel.has_parent_path()) return "root";
  const std::string top = it->string();
  if (top == "pages") return "pages/" + (++it)->string();
  return top;
}

int rank(const std::string& layer) {
  static const std::map<std::string, int> ranks = {{"core", 0}, {"toolkit", 1}, {"app", 2}, {"root", 4}, {"testing", 5}};
  if (layer.starts_with("pages/")) return 3;
  auto it = ranks.find(layer);
  return it == ranks.end() ? 99 : it->second;
}

// Every include of one source that breaks the rules, as "what includes what".
std::vector<std::string> breaches(const std::string& from, const std::string& text) {
  static const std::regex include(R"(#include\s+["<]([^">]+)[">])");
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), include); it != std::sregex_iterator(); ++it) {
    const std::string target = (*it)[1];
    if (from == "core" && (target.starts_with("gtk/") || target == "adwaita.h" || target.starts_with("glib"))) {
      out.push_back(target);
      continue;
    }
    if (!target.starts_with("gui/")) continue;
    const std::string to = layerOf(fs::path(target.substr(4)));
    const bool down = rank(to) < rank(from);
    const bool same = to == from;
    const bool areaArrow = from == "pages/volumes" && to == "pages/history";
    if (!down && !same && !areaArrow) out.push_back(target);
  }
  return out;
}

TEST(Layers, IncludesRunOnlyDownwards) {
  size_t scanned = 0;
  for (const auto& e : fs::recursive_directory_iterator(kPackage)) {
    const std::string ext = e.path().extension().string();
    if (ext != ".cpp" && ext != ".h") continue;
    if (e.path().filename().string().ends_with("_test.cpp")) continue;
    const fs::path rel = fs::relative(e.path(), kPackage);
    const std::string layer = layerOf(rel);
    ASSERT_NE(rank(layer), 99) << rel << " lies in no layer";
    ++scanned;
    for (const std::string& b : breaches(layer, slurp(e.path()))) ADD_FAILURE() << rel.string() << " includes " << b;
  }
  EXPECT_GT(scanned, 100u) << "the package's sources were not found at " << kPackage;
}

TEST(Layers, TheCheckSeesEachKindOfBreach) {
  const struct {
    const char* from;
    const char* include;
    bool breach;
  } cases[] = {
      {"core", "#include <gtk/gtk.h>", true},
      {"core", "#include <adwaita.h>", true},
      {"core", "#include \"gui/core/format.h\"", false},
      {"core", "#include \"gui/toolkit/widgets.h\"", true},
      {"toolkit", "#include \"gui/app/app.h\"", true},
      {"app", "#include \"gui/pages/volumes/volumes.h\"", true},
      {"app", "#include \"gui/toolkit/widgets.h\"", false},
      {"pages/data", "#include \"gui/pages/volumes/resize.h\"", true},
      {"pages/volumes", "#include \"gui/pages/history/timetravel.h\"", false},
      {"pages/history", "#include \"gui/pages/volumes/volumes.h\"", true},
      {"pages/data", "#include \"gui/sections.h\"", true},
      {"root", "#include \"gui/pages/data/export.h\"", false},
      {"root", "#include \"gui/testing/guitest.h\"", true},
      {"testing", "#include \"gui/sections.h\"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(!breaches(c.from, c.include).empty(), c.breach) << c.from << ": " << c.include;
}

}  // namespace
