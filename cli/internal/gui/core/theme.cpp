/*
 * Builds the window's stylesheet from one template and five colour palettes, and keeps the chosen
 * theme in a small JSON file. A theme id picks a palette, whose colours replace the @@Name@@ marks
 * in the template; "auto" follows the desktop's dark setting. The colour rows are turned into
 * lookup tables once, on first use. Reading the choice falls back to "auto" on any problem, and
 * writing it gives up silently, so neither reports an error to the caller.
 */
#include "gui/core/theme.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "paths/paths.h"

namespace gui {

namespace {

// Palette columns, in the order of the rows below.
enum Column { kLight, kDark, kBlack, kAmber, kLucid, kColumns };

// One colour name with its value in each palette. The key is what stands between the @@ marks in
// the template, and colour follows the order of Column, so a new palette needs a value at the same
// place in every row.
struct Row {
  const char* key;
  std::array<const char*, kColumns> colour;
};

// Small text reads at 4.5:1 or better against what it sits on in every
// palette (theme_test checks the pairs the stylesheet makes).
constexpr Row kRows[] = {
    {"Card", {"#ffffff", "#073642", "#0b0b0d", "#241800", "#ffffff"}},
    {"Inner", {"#ececef", "#0d4552", "#1c1c20", "#2e2000", "#e9eef3"}},
    {"Fg", {"#1e1e22", "#eee8d5", "#ffffff", "#ffcc66", "#0f1f33"}},
    {"Danger", {"#a33a0f", "#e5825a", "#ff6b4a", "#ff5c33", "#bb3f0c"}},
    {"Accent", {"#2aa198", "#2aa198", "#2aa198", "#ffb000", "#1e6fd9"}},
    {"Selected", {"#eef6f4", "#0b4a4f", "#0f2a2b", "#332400", "#e9f1fb"}},
    {"DarkTag", {"#4a4a50", "#4a4a50", "#2a2a2f", "#3d2a00", "#24395e"}},
    {"AccentDeep", {"#1c7a73", "#5fc4bc", "#9fded7", "#ffd27a", "#0f4aa8"}},
    {"WindowBg", {"#fafafb", "#002b36", "#000000", "#1b1200", "#ffffff"}},
    {"NoteBg", {"#f8e9dd", "#40241a", "#3a1f1a", "#3d1a0f", "#fde8e0"}},
    {"DangerLine", {"#e3b7a6", "#6b3420", "#5a2a1f", "#5a2a1a", "#f1c2ad"}},
    {"Line2", {"#e1e1e4", "#0d4552", "#232327", "#3d2a00", "#e4e9ef"}},
    {"Line", {"#dcdce0", "#0d4552", "#232327", "#3d2a00", "#dfe5ec"}},
    {"DarkMuted", {"#c0bfbc", "#8599a1", "#8b8b92", "#a87a00", "#7f93ad"}},
    {"Warn", {"#8a5300", "#e3a33b", "#e3a33b", "#ff8c1a", "#af5109"}},
    {"Muted", {"#5e5c64", "#a7b3b3", "#c8c8cc", "#e0a000", "#3d4b5c"}},
    {"DarkInner", {"#3a3a3f", "#0d4552", "#1c1c20", "#2e2000", "#24395e"}},
    {"DarkCard", {"#2e2e32", "#01323d", "#121214", "#1f1500", "#16294a"}},
    {"AccentFg", {"#002b36", "#002b36", "#000000", "#1b1200", "#ffffff"}},
    {"WarnBg", {"#fbe9c6", "#3d3310", "#2e2410", "#3d2200", "#fff3dd"}},
    {"SidebarBg", {"#ebebed", "#01323d", "#050506", "#150e00", "#f2f5f8"}},
    {"DarkFg", {"#deddda", "#b5bfbf", "#c8c8cc", "#e0a000", "#b9c6d8"}},
    {"OkBg", {"#d9eee9", "#0d4552", "#0d2b29", "#3a2800", "#e3edfb"}},
    {"NoteFg", {"#7a2e0c", "#f3bfa9", "#ffb3a0", "#ffb3a0", "#7a2e0c"}},
    {"AccentHover", {"#34ada4", "#5fc4bc", "#9fded7", "#ffd27a", "#0f4aa8"}},
    {"OkText", {"#0f5a55", "#9fded7", "#9fded7", "#ffd27a", "#0f4aa8"}},
};

// Turns the rows into one map per palette on the first call; the references handed out stay valid
// until the program ends.
const Palette& palette(Column c) {
  static const std::array<Palette, kColumns> all = [] {
    std::array<Palette, kColumns> p;
    for (const Row& r : kRows) {
      // Column i of a row goes to palette i: "Card" puts "#ffffff" in kLight and "#073642" in
      // kDark.
      for (size_t i = 0; i < p.size(); ++i) p[i].emplace(r.key, r.colour[i]);
    }
    return p;
  }();
  // kColumns is the count, not a palette, and must not be passed here.
  return all[static_cast<size_t>(c)];
}

// libadwaita's own colours come first, so its widgets match the palette.
constexpr const char* kTemplate = R"css(
@define-color accent_bg_color @@Accent@@;
@define-color accent_fg_color @@AccentFg@@;
@define-color accent_color @@AccentDeep@@;
@define-color window_bg_color @@WindowBg@@;
@define-color window_fg_color @@Fg@@;
@define-color view_bg_color @@Card@@;
@define-color view_fg_color @@Fg@@;
@define-color headerbar_bg_color @@WindowBg@@;
@define-color headerbar_fg_color @@Fg@@;
@define-color headerbar_shade_color rgba(0, 0, 0, 0);
@define-color sidebar_bg_color @@SidebarBg@@;
@define-color sidebar_fg_color @@Fg@@;
@define-color sidebar_shade_color rgba(0, 0, 0, 0.04);
@define-color card_bg_color @@Card@@;
@define-color card_fg_color @@Fg@@;
@define-color card_shade_color rgba(0, 0, 0, 0.05);
@define-color destructive_bg_color @@Danger@@;
@define-color destructive_color @@Danger@@;

headerbar { box-shadow: none; border: none; }

/* text */
.mono { font-family: "IBM Plex Mono", "DejaVu Sans Mono", monospace; }
.muted { color: @@Muted@@; }
.dim { opacity: 0.7; }
.h1 { font-size: 24px; font-weight: bold; }
.h2 { font-size: 17px; font-weight: bold; }
.caption-strong { font-size: 12px; font-weight: bold; color: @@Muted@@; }
.state-ok { color: @@AccentDeep@@; font-weight: 600; }
.state-warn { color: @@Warn@@; font-weight: 600; }
.state-bad { color: @@Danger@@; font-weight: 600; }
.accent { color: @@AccentDeep@@; }
.danger { color: @@Danger@@; }
.brand { font-family: "IBM Plex Mono", "DejaVu Sans Mono", monospace; font-weight: bold; font-size: 15px; }

/* layout */
.board { padding: 24px 36px 36px 36px; }

/* cards */
.card { background-color: @@Card@@; border-radius: 12px; border: 1px solid rgba(0, 0, 0, 0.06); }
.card.padded { padding: 16px; }
.card.dark { background-color: @@DarkCard@@; border-color: @@DarkCard@@; color: @@DarkFg@@; }
.card.dark .muted { color: @@DarkMuted@@; }
.card.dark .h2,
.card.dark .kv > label:first-child { color: @@DarkFg@@; }
.card.dark .kv > .muted { color: @@DarkMuted@@; }
.card.dark .kv { border-bottom-color: @@DarkInner@@; }
.card.dark .inner { background-color: @@DarkInner@@; }
.card.dark .btn-secondary { background-color: @@DarkTag@@; color: @@DarkFg@@; }
.card.danger-card { border: 1px solid @@DangerLine@@; }
.card.selected { background-color: @@Selected@@; border: 1px solid @@Accent@@; }
.inner { background-color: @@Inner@@; border: none; border-radius: 8px; padding: 10px 12px; }

/* lines */
.kv { padding-top: 11px; padding-bottom: 11px; border-bottom: 1px solid @@Inner@@; }
.kv:last-child { border-bottom: none; }
.vrow { padding: 12px 16px; border-bottom: 1px solid @@Inner@@; }
.vrow:last-child { border-bottom: none; }
.vrow.selected { background-color: @@Selected@@; }

/* pills */
label.pill {
  font-family: "IBM Plex Mono", "DejaVu Sans Mono", monospace;
  font-weight: 600;
  font-size: 12px;
  min-width: 46px;
  padding: 3px 6px;
  border-radius: 6px;
  background-color: @@Inner@@;
  color: @@Fg@@;
}
label.pill.ok { background-color: @@OkBg@@; color: @@OkText@@; }
label.pill.warn { background-color: @@WarnBg@@; color: @@Warn@@; }
label.pill.dark { background-color: @@DarkTag@@; color: @@DarkFg@@; }

/* buttons */
.btn {
  font-weight: bold;
  border-radius: 8px;
  min-height: 34px;
  padding-left: 14px;
  padding-right: 14px;
  box-shadow: none;
  border: none;
  background-image: none;
}
.btn-accent { background-color: @@Accent@@; color: @@AccentFg@@; }
.btn-accent:hover { background-color: @@AccentHover@@; }
.btn-secondary { background-color: @@Inner@@; color: @@Fg@@; }
.btn-secondary:hover { background-color: @@Line2@@; }
.btn-danger { background-color: transparent; color: @@Danger@@; border: 1px solid @@DangerLine@@; }
.btn-danger:hover { background-color: @@NoteBg@@; }
.btn.tall { min-height: 44px; border-radius: 10px; padding-left: 18px; padding-right: 18px; }
.btn.small { min-height: 30px; font-size: 13px; padding-left: 10px; padding-right: 10px; }

/* choices */
.plan-choice { border-radius: 10px; border: 1px solid @@Inner@@; background-color: @@Card@@; padding: 12px; }
.plan-choice:checked { background-color: @@Selected@@; border-color: @@Accent@@; }
.segment { padding: 3px; background-color: @@Inner@@; border-radius: 10px; }
.segment button {
  border-radius: 8px;
  min-height: 36px;
  font-weight: bold;
  background: none;
  border: none;
  box-shadow: none;
}
.segment button:checked { background-color: @@Card@@; }

/* progress */
progressbar.thin trough { min-height: 6px; border-radius: 999px; border: none; background-color: @@Line2@@; }
progressbar.thin progress { min-height: 6px; border-radius: 999px; border: none; background-color: @@Accent@@; }
progressbar.thin.dark trough { background-color: @@DarkTag@@; }

/* other boxes */
.plan-card { background-color: @@Card@@; border-radius: 12px; padding: 12px; }
.navigation-sidebar > row { border-radius: 8px; padding: 10px 12px; }
.navigation-sidebar > row:selected { background-color: @@Line@@; color: @@Fg@@; }
.note { background-color: @@NoteBg@@; color: @@NoteFg@@; border-radius: 10px; padding: 12px 14px; }
.codebox { background-color: @@Inner@@; border-radius: 8px; padding: 10px 12px; }
entry.field,
.field { border-radius: 8px; background-color: @@Card@@; border: 1px solid @@Line@@; min-height: 34px; }
.timeline { background-color: @@Card@@; color: @@Muted@@; border-radius: 12px; border: 1px solid rgba(0, 0, 0, 0.06); }

/* keyboard focus: a ring in the palette's deep accent, solid, on every control
   (on the focused one only: its ancestors are focus-visible too) */
button:focus:focus-visible,
row:focus:focus-visible,
checkbutton:focus:focus-visible,
switch:focus:focus-visible,
.card:focus:focus-visible,
.vrow:focus:focus-visible,
.timeline:focus:focus-visible,
entry:focus-within,
spinbutton:focus-within {
  outline: 2px solid @@AccentDeep@@;
  outline-offset: -2px;
}
)css";

// Plain ASCII ranges, so the locale has no say. A key ends at the first other character, so a name
// with a dash or underscore would never be filled in.
bool keyChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// mkdir -p, each directory it makes private to the user.
bool makeDirs(const std::filesystem::path& dir) {
  // Grows by one part per round: for "/a/b" it is "/", then "/a", then "/a/b", so each parent
  // exists before its child is made.
  std::filesystem::path sofar;
  for (const auto& part : dir) {
    sofar /= part;
    // Parents usually exist already, which is no failure; they keep the mode they have.
    if (::mkdir(sofar.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  std::error_code ec;
  // EEXIST also comes back when a plain file has the name, so the end result is checked. The error
  // code keeps this call from throwing.
  return std::filesystem::is_directory(dir, ec);
}

// Plain reads: a stream over something that is not a regular file (a
// directory in the file's place) throws instead of failing.
bool readFile(const std::string& path, std::string& out) {
  // Opening a directory for reading succeeds on Linux; it is the read below that fails and makes
  // the result false.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[4096];
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      // A signal interrupted the call before any data came, so the read is tried again.
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  // After a failed read, out may already hold the first part of the file, so the caller must not
  // use it on false.
  return ok;
}

// One write may take fewer bytes than asked for, so the loop goes on from where the last one
// stopped: if 10 of 17 bytes were taken, the next call offers the remaining 7.
bool writeAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// The ids as stored in the settings file. "auto" has to stay first, because themeIndex returns 0
// for an id it does not know.
const std::vector<std::string>& themeIds() {
  static const std::vector<std::string> ids = {"auto", "light", "dark", "black", "amber", "lucid"};
  return ids;
}

// Same order and length as themeIds, since an index from themeIndex is the link between the two.
const std::vector<std::string>& themeLabels() {
  static const std::vector<std::string> labels = {"Auto", "Light", "Dark", "Black", "Amber", "Lucid"};
  return labels;
}

// Matches exactly, so "amber" gives 4 while "Amber" gives 0.
int themeIndex(std::string_view id) {
  const auto& ids = themeIds();
  for (size_t i = 0; i < ids.size(); ++i) {
    if (ids[i] == id) return static_cast<int>(i);
  }
  return 0;
}

const std::string& stylesheetTemplate() {
  static const std::string t = kTemplate;
  return t;
}

// Copies the template in one pass and replaces each @@Name@@ the palette knows. Inserted colours
// are not scanned again, and unknown names stay in the text as they are.
std::string fillTemplate(std::string_view tmpl, const Palette& palette) {
  std::string out;
  out.reserve(tmpl.size());
  size_t pos = 0;
  while (pos < tmpl.size()) {
    size_t open = tmpl.find("@@", pos);
    if (open == std::string_view::npos) break;
    out.append(tmpl.substr(pos, open - pos));
    // In "a @@Fg@@;" open is 2, the key runs from 4 up to 6, and copying goes on at 8.
    size_t keyStart = open + 2;
    size_t keyEnd = keyStart;
    while (keyEnd < tmpl.size() && keyChar(tmpl[keyEnd])) ++keyEnd;
    // The key must not be empty and the closing pair must follow it directly. keyEnd is at most
    // the template's size, so substr cannot throw here, even at the end of the text.
    if (keyEnd > keyStart && tmpl.substr(keyEnd, 2) == "@@") {
      if (auto it = palette.find(tmpl.substr(keyStart, keyEnd - keyStart)); it != palette.end()) {
        out += it->second;
        pos = keyEnd + 2;
        continue;
      }
    }
    // Not a known mark: only the opening pair is copied, and the search resumes right behind it.
    // The closing pair may thus open the next mark, so in "@@Nope@@Fg@@" Fg is still replaced.
    out += "@@";
    pos = keyStart;
  }
  // The rest after the last mark, or the whole template if it has none.
  if (pos < tmpl.size()) out.append(tmpl.substr(pos));
  return out;
}

// styleDark matters for "auto" alone. The last line serves both "light" and ids not listed here.
const Palette& paletteFor(std::string_view id, bool styleDark) {
  if (id == "dark") return palette(kDark);
  if (id == "black") return palette(kBlack);
  if (id == "amber") return palette(kAmber);
  if (id == "lucid") return palette(kLucid);
  if (id == "auto") return palette(styleDark ? kDark : kLight);
  return palette(kLight);
}

std::string cssFor(std::string_view id, bool styleDark) {
  return fillTemplate(stylesheetTemplate(), paletteFor(id, styleDark));
}

std::string themeFile() { return (std::filesystem::path(paths::ConfigDir()) / "gui.json").string(); }

// Returns an id from themeIds whatever the file holds: a missing file, broken JSON, a wrong type
// or an unknown name all give "auto".
std::string readTheme() {
  std::string text;
  if (!readFile(themeFile(), text)) return "auto";
  // The false turns exceptions off: a syntax error gives a discarded value, which is not an object
  // and so is caught by the next check.
  const auto doc = nlohmann::json::parse(text, nullptr, false);
  if (!doc.is_object()) return "auto";
  auto it = doc.find("theme");
  // Must come before get_ref, which throws when the value is not a string.
  if (it == doc.end() || !it->is_string()) return "auto";
  const auto& id = it->get_ref<const std::string&>();
  for (const auto& known : themeIds()) {
    if (id == known) return id;
  }
  return "auto";
}

// If any step fails before the rename, the previous file stays as it was.
void writeTheme(std::string_view id) {
  const std::filesystem::path file = themeFile();
  const std::filesystem::path dir = file.parent_path();
  // A path without a directory part has nothing to create; the file then goes in the working
  // directory.
  if (!dir.empty() && !makeDirs(dir)) return;

  // One compact line such as {"theme":"dark"}. With the replace handler, invalid UTF-8 in the id
  // becomes a replacement character; the default handler would throw.
  const std::string data =
      nlohmann::json{{"theme", std::string(id)}}.dump(-1, ' ', false,
                                                      nlohmann::json::error_handler_t::replace) +
      "\n";
  // A temporary beside the file and a rename, so a crash mid-write never
  // leaves a torn gui.json behind.
  std::string tmp = (dir.empty() ? std::filesystem::path(".gui.json.XXXXXX")
                                 : dir / ".gui.json.XXXXXX")
                        .string();
  // Writes the real name over the X's in tmp, so tmp must be a writable string, and the rename and
  // unlink below use the result.
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return;
  // The order matters: the data is flushed to disk before the rename, so the final name is not
  // given to a file whose content might still be lost in a crash.
  bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, data) && ::fsync(fd) == 0;
  // close stands first so that it runs even when an earlier step failed; it can also report a late
  // write error, which then stops the rename.
  ok = (::close(fd) == 0) && ok;
  // The rename replaces the old file in one step; if that or anything before it failed, the
  // temporary is removed.
  if (!ok || std::rename(tmp.c_str(), file.c_str()) != 0) ::unlink(tmp.c_str());
}

}  // namespace gui
