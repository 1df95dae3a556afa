/*
 * Builds real GTK widgets and reads back the text, style classes, sizes and accessibility state
 * they end up with; the plain text helpers are tested without widgets. A widget is either handed
 * to show or held by its test through g_object_ref_sink and g_object_unref, because GTK creates
 * widgets with a floating reference. Effects that arrive through the main loop are awaited with
 * pumpUntil or settle before they are checked. The xdg-open tests put a logging script first in
 * PATH and read its log.
 */
#include "gui/toolkit/widgets.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>

#include "gui/core/format.h"
#include "gui/testing/guitest.h"
#include "testutil/scopedenv.h"

namespace gui {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// ---- Text ----------------------------------------------------------------

TEST(ToolkitText, EscWritesTheFiveMarkupCharactersAsReferences) {
  EXPECT_EQ(esc(R"(a&b'c<d>e"f)"), "a&amp;b&#39;c&lt;d&gt;e&#34;f");
  EXPECT_EQ(esc("plain é ✓"), "plain é ✓");
  // esc does not recognise references already in the text, so it must run exactly once on its way
  // to markup: text escaped twice would show the reference itself on screen.
  EXPECT_EQ(esc("&amp;"), "&amp;amp;");
  EXPECT_EQ(esc(""), "");
}

TEST(ToolkitText, Clamp01) {
  struct Case {
    double in, out;
  } cases[] = {{-0.5, 0}, {0, 0}, {0.25, 0.25}, {1, 1}, {1.7, 1}};
  // Exact comparison of doubles works here, since a clamp gives back its input or exactly 0 or 1
  // and has nothing to round.
  for (auto c : cases) EXPECT_EQ(clamp01(c.in), c.out) << c.in;
}

// trimSpace reads UTF-8 and white space as GLib does; GLib is the reference.
TEST(ToolkitText, TrimSpaceAgreesWithGLib) {
  // One pass from the front notes where the first character that is not white space starts and
  // where the last one ends; the trimmed text is the range between. For " a b " that is bytes 1 to
  // 4, "a b": the inner space stays.
  const auto glibTrim = [](std::string_view text) {
    const char* p = text.data();
    const char* end = p + text.size();
    const char* first = nullptr;
    const char* last = p;
    while (p < end) {
      gunichar c = g_utf8_get_char_validated(p, end - p);
      // GLib returns -1 for a broken sequence and -2 for one cut off. From there on everything
      // counts as text, trailing white space included: " \xc3( " becomes "\xc3( ".
      if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
        if (!first) first = p;
        last = end;
        break;
      }
      const char* next = g_utf8_next_char(p);
      if (!g_unichar_isspace(c)) {
        if (!first) first = p;
        last = next;
      }
      p = next;
    }
    // first is still null when only white space was seen or the text was empty, and no range may
    // be formed from it.
    return first ? std::string(first, last) : std::string();
  };
  // Every character alone and between a space and a letter.
  for (gunichar c = 1; c < 0x110000; ++c) {
    // Surrogates have no valid UTF-8 form; the list of broken texts below covers one as ed a0 80.
    if (c >= 0xd800 && c <= 0xdfff) continue;
    char buf[8] = {};
    // g_unichar_to_utf8 writes no terminator and returns the byte count, which bounds the string.
    // Both arguments are evaluated before the string is built, so buf is filled by then.
    const std::string ch(buf, static_cast<size_t>(g_unichar_to_utf8(c, buf)));
    ASSERT_EQ(trimSpace(ch), glibTrim(ch)) << std::hex << c;
    // The character also stands at the very end, so both sides are tested: with U+2003 (a space)
    // the result is "x", with é it is "éxé".
    const std::string framed = " " + ch + "x" + ch;
    ASSERT_EQ(trimSpace(framed), glibTrim(framed)) << std::hex << c;
  }
  // Broken and cut sequences, overlong forms, surrogates, NUL.
  const std::string bad[] = {"\x80", "a \xc3", " \xc3\x28 ", "\xe2\x80", " \xe2\x80\x83\xe2\x80",
                             "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xf8\x88\x80\x80\x80",
                             "\xfe", std::string(" a\0 ", 4), std::string("\0", 1), "\xc2\xa0\xc2"};
  // The texts with a NUL are built with an explicit length, as a bare literal would end at it.
  // PrintToString keeps the bad bytes readable in a failure message.
  for (const auto& s : bad) EXPECT_EQ(trimSpace(s), glibTrim(s)) << testing::PrintToString(s);
}

// ---- Builders ------------------------------------------------------------

class ToolkitBuilder : public GuiTest {};

TEST_F(ToolkitBuilder, BarClampsItsFraction) {
  struct Case {
    double in, shown;
  } cases[] = {{-0.5, 0}, {1.7, 1}, {0.4, 0.4}, {std::numeric_limits<double>::quiet_NaN(), 0}};
  // NaN compares false with both bounds, so a clamp by comparisons alone could let it through; the
  // bar has to show 0 for it.
  for (auto c : cases) {
    GtkWidget* b = bar(c.in, {"dark"});
    g_object_ref_sink(b);
    EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(b)), c.shown) << c.in;
    // "thin" comes from the builder and "dark" from the caller: given classes add to the builder's
    // own and do not replace them.
    EXPECT_TRUE(gtk_widget_has_css_class(b, "thin"));
    EXPECT_TRUE(gtk_widget_has_css_class(b, "dark"));
    g_object_unref(b);
  }
}

TEST_F(ToolkitBuilder, OkRowHasTheOkMarkFirst) {
  GtkWidget* r = okRow("Directory linked", "ann@example.com");
  show(r);
  EXPECT_STREQ(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(r)), "Directory linked");
  EXPECT_STREQ(adw_action_row_get_subtitle(ADW_ACTION_ROW(r)), "ann@example.com");
  GtkWidget* icon = findByType(r, GTK_TYPE_IMAGE);
  ASSERT_NE(icon, nullptr);
  EXPECT_STREQ(gtk_image_get_icon_name(GTK_IMAGE(icon)), "io.lumvane.object-select-symbolic");
  EXPECT_TRUE(gtk_widget_has_css_class(icon, "state-ok"));
}

TEST_F(ToolkitBuilder, ComboAndDropdownSelectOnlyAnIndexInRange) {
  const std::vector<std::string> items = {"Auto", "Light", "Dark"};
  struct Case {
    int index;
    guint selected;
  } cases[] = {{-1, 0}, {0, 0}, {2, 2}, {3, 0}, {100, 0}};
  // Index 3 is the first one past three items. An index out of range selects the first entry;
  // passed on as it is, -1 would turn into GTK's value for no selection and leave the control
  // empty.
  for (auto c : cases) {
    GtkWidget* combo = comboRow("Colour scheme", items, c.index);
    GtkWidget* drop = dropdown(items, c.index);
    g_object_ref_sink(combo);
    g_object_ref_sink(drop);
    EXPECT_EQ(adw_combo_row_get_selected(ADW_COMBO_ROW(combo)), c.selected) << c.index;
    EXPECT_EQ(gtk_drop_down_get_selected(GTK_DROP_DOWN(drop)), c.selected) << c.index;
    g_object_unref(combo);
    g_object_unref(drop);
  }
}

TEST_F(ToolkitBuilder, TextsThatLookLikeMarkupShowLiterally) {
  // Holds all five characters that esc replaces, so a title or description read as markup, or
  // escaped once too often, would differ from it.
  const std::string odd = "Tom & Jerry's <b>\"vol\"</b>";
  GtkWidget* g = group(odd, odd);
  GtkWidget* r = row(odd, odd);
  GtkWidget* sw = switchRow(odd, odd, true);
  adw_preferences_group_add(ADW_PREFERENCES_GROUP(g), r);
  adw_preferences_group_add(ADW_PREFERENCES_GROUP(g), sw);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_append(GTK_BOX(box), g);
  gtk_box_append(GTK_BOX(box), status("io.lumvane.dialog-warning-symbolic", odd, odd));
  show(box);
  EXPECT_EQ(rowTitle(r), odd);
  EXPECT_EQ(rowTitle(sw), odd);
  // group title and description, both rows' titles and subtitles, status title and description
  EXPECT_EQ(findAllByText(box, odd).size(), 8u) << ::testing::PrintToString(labelTexts(box));
}

TEST_F(ToolkitBuilder, ActivatingRowsRunsTheirFunctions) {
  int clicked = 0, opened = 0;
  GtkWidget* g = group("", "");
  GtkWidget* act = actionRow("Keys", "", "Show", [&] { ++clicked; });
  GtkWidget* nav = navRow("History", "every second", [&] { ++opened; });
  // With an empty button label the row gets no button, so its function has no way to run even
  // though one was given.
  GtkWidget* bare = actionRow("Plain", "", "", [&] { ++clicked; });
  for (GtkWidget* r : {act, nav, bare}) adw_preferences_group_add(ADW_PREFERENCES_GROUP(g), r);
  show(g);

  GtkWidget* btn = findButton(act, "Show");
  ASSERT_NE(btn, nullptr);
  EXPECT_TRUE(click(btn));
  EXPECT_EQ(clicked, 1);
  EXPECT_TRUE(activateRow(act));  // the row clicks its button
  // The click that the row passes to its button arrives through the main loop, so the count is
  // awaited instead of read at once.
  EXPECT_TRUE(pumpUntil([&] { return clicked == 2; }));

  EXPECT_TRUE(activateRow(nav));
  pump();
  EXPECT_EQ(opened, 1);
  GtkWidget* icon = find(nav, [](GtkWidget* w) {
    return GTK_IS_IMAGE(w) &&
           g_strcmp0(gtk_image_get_icon_name(GTK_IMAGE(w)), "io.lumvane.go-next-symbolic") == 0;
  });
  EXPECT_TRUE(shown(icon));

  EXPECT_EQ(findByType(bare, GTK_TYPE_BUTTON), nullptr);
  EXPECT_FALSE(activateRow(bare));
  // Lets the main loop finish what is pending, so that a late click from the bare row would be
  // counted before the final check.
  ASSERT_TRUE(settle());
  EXPECT_EQ(clicked, 2);
}

TEST_F(ToolkitBuilder, ButtonsConnectOnlyAGivenHandler) {
  int n = 0;
  GtkWidget* box = hrow({accentButton("Go", [&] { ++n; }), spacer(), dangerButton("Delete")});
  show(box);
  EXPECT_TRUE(click(findButton(box, "Go")));
  EXPECT_TRUE(click(findButton(box, "Delete")));  // no handler: nothing happens
  EXPECT_EQ(n, 1);
  GtkWidget* del = findButton(box, "Delete");
  EXPECT_TRUE(gtk_widget_has_css_class(del, "btn"));
  EXPECT_TRUE(gtk_widget_has_css_class(del, "btn-danger"));
}

// A screen reader takes the text a button or drop-down is labelled by over
// its label: a name given must replace that, the visible text staying.
TEST_F(ToolkitBuilder, NamedControlsReadByTheirNameNotTheirText) {
  const struct {
    const char* what;
    GtkWidget* w;
    const char* text;
  } cases[] = {
      {"button", secondaryButton("Save"), "Save"},
      {"drop-down", dropdown({"zstd", "lz4"}, 0), "zstd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    g_object_ref_sink(c.w);
    // Without this relation at the start, the check below that it is gone would pass without named
    // having done anything.
    ASSERT_TRUE(gtk_test_accessible_has_relation(GTK_ACCESSIBLE(c.w), GTK_ACCESSIBLE_RELATION_LABELLED_BY))
        << "the fixture is labelled by its text";
    // named returns its argument so that it can wrap a builder inside a larger call, as navButtons
    // does.
    EXPECT_EQ(named(c.w, "Save compression"), c.w);
    EXPECT_TRUE(namedAs(c.w, "Save compression"));
    EXPECT_FALSE(gtk_test_accessible_has_relation(GTK_ACCESSIBLE(c.w), GTK_ACCESSIBLE_RELATION_LABELLED_BY));
    const char* shownNow = GTK_IS_BUTTON(c.w) ? gtk_button_get_label(GTK_BUTTON(c.w))
                                              : gtk_string_object_get_string(GTK_STRING_OBJECT(
                                                    gtk_drop_down_get_selected_item(GTK_DROP_DOWN(c.w))));
    EXPECT_STREQ(shownNow, c.text) << "the visible text stays";
    g_object_unref(c.w);
  }
}

TEST_F(ToolkitBuilder, KvShowsTheValueSelectableAtTheEnd) {
  GtkWidget* line = kv("Size", "10 GiB", true);
  show(line);
  GtkWidget* v = findByText(line, "10 GiB");
  ASSERT_NE(v, nullptr);
  EXPECT_TRUE(gtk_label_get_selectable(GTK_LABEL(v)));
  EXPECT_FLOAT_EQ(gtk_label_get_xalign(GTK_LABEL(v)), 1);
  EXPECT_TRUE(gtk_widget_has_css_class(v, "mono"));
  // The key takes the spare width of the line, which pushes the value to the end.
  EXPECT_TRUE(gtk_widget_get_hexpand(findByText(line, "Size")));
}

TEST(ToolkitText, ClipTextCutsOnACharacterBoundary) {
  const struct {
    std::string in;
    // Limits the bytes kept of the input; the ellipsis comes on top. "docs" at 3 keeps three bytes
    // and gains three more for U+2026.
    size_t max;
    std::string want;
  } cases[] = {
      {"docs", 4, "docs"},
      {"docs", 3, "doc\u2026"},
      {"", 0, ""},
      {"\u00e9\u00e9\u00e9", 3, "\u00e9\u2026"},  // two bytes each: the second is not split
      {"\u00e9\u00e9\u00e9", 4, "\u00e9\u00e9\u2026"},
      {"a\u20acb", 3, "a\u2026"},
  };
  // In "a€b" the a takes one byte and the euro sign three, so a cut at 3 would fall inside the
  // sign and moves back to after the a.
  for (const auto& c : cases) EXPECT_EQ(clipText(c.in, c.max), c.want) << c.in << " " << c.max;
}

// Bytes that are no UTF-8 (a child program's output, a cut text) reach
// widgets as valid text, with U+FFFD for each bad byte, through builders and
// setters alike; text layout would warn at the first measure otherwise.
TEST_F(ToolkitBuilder, TextsThatAreNoUtf8ShowWithReplacementCharacters) {
  // C3 opens a two-byte character, but a space follows: only C3 is replaced and the space
  // survives. FF occurs nowhere in UTF-8.
  const std::string bad = "caf\xC3 \xFF!";
  const std::string good = "caf\xEF\xBF\xBD \xEF\xBF\xBD!";
  EXPECT_EQ(displayText(bad), good);
  EXPECT_EQ(displayText("caf\u00e9"), "caf\u00e9");
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  g_object_ref_sink(box);
  GtkWidget* built = label(bad);
  GtkWidget* one = oneLine(label(""));
  GtkWidget* entry = gtk_entry_new();
  for (GtkWidget* w : {built, one, entry}) gtk_box_append(GTK_BOX(box), w);
  setText(one, bad);
  setTooltip(one, bad);
  setEntryText(entry, bad);
  // This row is not put into the box, so it needs a reference of its own; the other widgets go
  // when the box does.
  GtkWidget* r = row(bad, bad);
  g_object_ref_sink(r);
  EXPECT_EQ(gtk_label_get_text(GTK_LABEL(built)), good);
  EXPECT_EQ(gtk_label_get_text(GTK_LABEL(one)), good);
  EXPECT_EQ(std::string(gtk_widget_get_tooltip_text(one)), good);
  EXPECT_EQ(gtk_editable_get_text(GTK_EDITABLE(entry)), good);
  EXPECT_EQ(rowTitle(r), good);
  // Measuring forces text layout, the step that would complain about invalid bytes; a natural
  // width above 0 shows that text was laid out.
  for (GtkWidget* w : {built, one}) {
    int min = 0, nat = 0;
    gtk_widget_measure(w, GTK_ORIENTATION_HORIZONTAL, -1, &min, &nat, nullptr, nullptr);
    EXPECT_GT(nat, 0);
  }
  g_object_unref(r);
  g_object_unref(box);
}

// Texts of any length from the agent: no label asks for more width than a
// screen has, one-line labels cut with an ellipsis and keep the text they
// cut in the tooltip.
// A wrapping label breaks between words only, unless a word is longer than
// any line ought to be; a text set later chooses again.
TEST_F(ToolkitBuilder, LabelsBreakBetweenWordsUnlessAWordIsEndless) {
  const struct {
    std::string text;
    PangoWrapMode mode;
  } cases[] = {
      {"projects", PANGO_WRAP_WORD},
      {"Resizing · step 2 of 3 · growing the filesystem", PANGO_WRAP_WORD},
      {"/mnt/zorva/projects/with/a/path", PANGO_WRAP_WORD_CHAR},  // 31 characters, no space
      {std::string(30, 'x'), PANGO_WRAP_WORD},
      {std::string(31, 'x'), PANGO_WRAP_WORD_CHAR},
      {"\u00e9" + std::string(29, 'x'), PANGO_WRAP_WORD},  // 30 characters, 31 bytes
      {endlessWord(), PANGO_WRAP_WORD_CHAR},
  };
  // The "Resizing" text has more than 30 characters in all and still breaks between words only:
  // the longest word decides, not the whole length.
  for (const auto& c : cases) {
    GtkWidget* l = label(c.text);
    g_object_ref_sink(l);
    EXPECT_EQ(gtk_label_get_wrap_mode(GTK_LABEL(l)), c.mode) << c.text;
    g_object_unref(l);
  }
  GtkWidget* l = label("short");
  g_object_ref_sink(l);
  setText(l, endlessWord());
  EXPECT_EQ(gtk_label_get_wrap_mode(GTK_LABEL(l)), PANGO_WRAP_WORD_CHAR);
  // The mode has to go back as well; a label that kept the earlier one could break ordinary words
  // in the middle.
  setText(l, "short again");
  EXPECT_EQ(gtk_label_get_wrap_mode(GTK_LABEL(l)), PANGO_WRAP_WORD);
  g_object_unref(l);
}

TEST_F(ToolkitBuilder, NoLabelAsksForMoreThanTheScreen) {
  constexpr int kScreen = kScreenPx;
  // Far wider than any screen; longer ones only make text layout slow in the
  // sanitizer builds.
  std::string words;
  while (words.size() < 1000) words += "word ";
  // The texts must be wider than the screen on one line, or the limits checked below would hold
  // without any wrapping or cutting.
  ASSERT_GT(lineWidth(endlessWord()), kScreen);
  ASSERT_GT(lineWidth(words), kScreen);
  const std::string texts[] = {"docs", endlessWord(), std::string(1 << 20, 'm'), words};
  const struct {
    const char* name;
    // Marks builders that give a single line: these also get the megabyte text, and their ellipsis
    // and tooltip are checked.
    bool oneLine;
    std::function<GtkWidget*(const std::string&)> make;
  } builders[] = {
      {"label", false, [](const std::string& t) { return label(t); }},
      {"h1", false, [](const std::string& t) { return h1(t); }},
      {"mono", false, [](const std::string& t) { return mono(t); }},
      {"kv", false, [](const std::string& t) { return kv("Name", t); }},
      {"row", false,
       [](const std::string& t) {
         GtkWidget* g = group("Volumes");
         adw_preferences_group_add(ADW_PREFERENCES_GROUP(g), row(t, t));
         return g;
       }},
      {"page", false, [](const std::string& t) { return newPage(t, t).view; }},
      {"oneLine", true, [](const std::string& t) { return oneLine(label(t)); }},
      {"oneLine markup", true, [](const std::string& t) { return oneLine(markup("<b>" + esc(t) + "</b>")); }},
      {"pill", true, [](const std::string& t) { return pill(t); }},
      {"set later", true,
       [](const std::string& t) {
         // Sets the text with GTK's own setter, not setText: the cut and the tooltip have to
         // follow the label's text however it changes.
         GtkWidget* l = oneLine(label("short"));
         gtk_label_set_text(GTK_LABEL(l), t.c_str());
         return l;
       }},
      {"set after a long one", true,
       [](const std::string& t) {
         // The first text is long enough for a tooltip, so a later "docs" also checks that the old
         // tooltip is taken away.
         GtkWidget* l = oneLine(label(std::string(80, 'x')));
         gtk_label_set_text(GTK_LABEL(l), t.c_str());
         return l;
       }},
  };
  for (const auto& b : builders) {
    for (const std::string& t : texts) {
      // Wrapping a megabyte takes text layout minutes; one-line labels cut it first.
      if (!b.oneLine && t.size() > 100000) continue;
      const std::string what = std::string(b.name) + " of " + std::to_string(t.size()) + " bytes";
      GtkWidget* w = b.make(t);
      show(w);
      int min = 0, nat = 0;
      gtk_widget_measure(w, GTK_ORIENTATION_HORIZONTAL, -1, &min, &nat, nullptr, nullptr);
      EXPECT_LE(min, kScreen) << what;
      EXPECT_LE(nat, kScreen) << what;
      if (!b.oneLine) continue;
      GtkLabel* l = GTK_LABEL(w);
      EXPECT_FALSE(gtk_label_get_wrap(l)) << what;
      EXPECT_EQ(gtk_label_get_ellipsize(l), PANGO_ELLIPSIZE_END) << what;
      const std::string shownNow = gtk_label_get_text(l);
      // A line keeps at most 1000 bytes of its text. words is exactly that long (200 times five
      // bytes) and shows uncut; the megabyte text shows 1000 letters and an ellipsis.
      EXPECT_EQ(shownNow, clipText(t, 1000)) << what;
      const char* tip = gtk_widget_get_tooltip_text(w);
      if (t.size() > 40) {
        EXPECT_EQ(tip ? std::string(tip) : "", shownNow) << what;
      } else {
        EXPECT_EQ(tip, nullptr) << what;
      }
    }
  }
}

TEST_F(ToolkitBuilder, LongRowTitlesAreCutAndKeptWholeInTheTooltip) {
  const std::string name(5000, 'n');
  GtkWidget* g = group("Volumes");
  GtkWidget* longRow = row(name, "10 GiB");
  GtkWidget* shortRow = row("docs", "10 GiB");
  adw_preferences_group_add(ADW_PREFERENCES_GROUP(g), longRow);
  adw_preferences_group_add(ADW_PREFERENCES_GROUP(g), shortRow);
  show(g);
  EXPECT_EQ(rowTitle(longRow), clipText(name, 200));
  const char* tip = gtk_widget_get_tooltip_text(longRow);
  // The tooltip joins title and subtitle and is itself cut at 1000 bytes. With a title of 5000 the
  // cut falls inside the title, so the subtitle does not appear.
  EXPECT_EQ(tip ? std::string(tip) : "", clipText(name + "\n10 GiB", 1000));
  EXPECT_EQ(rowTitle(shortRow), "docs");
  EXPECT_EQ(gtk_widget_get_tooltip_text(shortRow), nullptr);
}

// ---- Pages ---------------------------------------------------------------

class ToolkitPage : public GuiTest {};

TEST_F(ToolkitPage, ShowErrorShowsAndHidesTheBanner) {
  const Page p = newPage("Volumes", "");
  show(p);
  EXPECT_FALSE(adw_banner_get_revealed(p.banner));
  // The text holds markup characters on purpose; the banner must show them literally.
  p.showError("agent said <no> & left");
  EXPECT_TRUE(adw_banner_get_revealed(p.banner));
  pump();
  EXPECT_NE(findByText(GTK_WIDGET(p.banner), "agent said <no> & left"), nullptr);
  p.showError(std::nullopt);
  EXPECT_FALSE(adw_banner_get_revealed(p.banner));
  p.showError("second");
  EXPECT_TRUE(adw_banner_get_revealed(p.banner));
  EXPECT_STREQ(adw_banner_get_title(p.banner), "second");
}

TEST_F(ToolkitPage, ClearEmptiesTheBodyAndAddAppendsInOrder) {
  const Page p = newPage("Account", "plan");
  p.add(label("one"));
  p.add(label("two"));
  show(p);
  // Looks in the body only, since the page's header has labels of its own.
  EXPECT_EQ(labelTexts(GTK_WIDGET(p.body)), (std::vector<std::string>{"one", "two"}));
  p.clear();
  EXPECT_EQ(gtk_widget_get_first_child(GTK_WIDGET(p.body)), nullptr);
  EXPECT_NE(findByText(p, "Account"), nullptr) << "the header stays";
  // The body can be filled again after clear, which Page::settle relies on when a reload builds
  // new content.
  p.add(label("three"));
  EXPECT_EQ(labelTexts(GTK_WIDGET(p.body)), std::vector<std::string>{"three"});
}

TEST_F(ToolkitPage, BusyRunsTheHeaderSpinner) {
  const Page p = newPage("Volumes", "");
  show(p);
  EXPECT_FALSE(gtk_spinner_get_spinning(p.spinner));
  p.busy(true);
  EXPECT_TRUE(gtk_spinner_get_spinning(p.spinner));
  p.busy(false);
  EXPECT_FALSE(gtk_spinner_get_spinning(p.spinner));
}

// ---- Desktop -------------------------------------------------------------

// Zombie children of this process, from /proc.
int zombieChildren() {
  int n = 0;
  DIR* dir = opendir("/proc");
  // -1 keeps a caller that waits for 0 from taking an unreadable /proc for a process without
  // zombies.
  if (!dir) return -1;
  while (dirent* e = readdir(dir)) {
    std::ifstream f(std::string("/proc/") + e->d_name + "/stat");
    std::string line;
    // Tries each entry of /proc; those without a readable stat file, or whose process has just
    // ended, drop out here.
    if (!std::getline(f, line)) continue;
    // The command name stands in parentheses and may hold spaces or a ")" itself, so the last one
    // ends it. In "42 (a) b) Z 7" the rest starts at "Z 7", the state and the parent's id.
    auto close = line.rfind(')');
    // The entry "." leads to /proc/stat, whose first line has no parenthesis.
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    int ppid = 0;
    rest >> state >> ppid;
    if (ppid == getpid() && state == 'Z') ++n;
  }
  closedir(dir);
  return n;
}

class ToolkitOpen : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    char tmpl[] = "/tmp/lumvane-open-XXXXXX";
    // mkdtemp writes the final name into its argument, so tmpl has to be a writable array.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    log = dir + "/calls";
    // Records each call's arguments, one per line, and its argument count.
    std::ofstream s(dir + "/xdg-open");
    // The argument count shows whether a path with spaces arrived as one argument; appending keeps
    // the lines of earlier calls.
    s << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$*\" >> '" << log << "'\n";
    // Closed before any test runs the script: Linux refuses to execute a file that is still open
    // for writing.
    s.close();
    chmod((dir + "/xdg-open").c_str(), 0755);
    const char* path = g_getenv("PATH");
    // The script's directory goes first, so it is found ahead of an installed xdg-open, and the
    // old PATH stays behind it.
    pathEnv.emplace("PATH", (dir + ":" + (path ? path : "")).c_str());
  }
  void TearDown() override {
    pathEnv.reset();
    // Both files go before rmdir, which removes only an empty directory. The log is missing when
    // nothing was called; that failure is ignored.
    std::remove(log.c_str());
    std::remove((dir + "/xdg-open").c_str());
    rmdir(dir.c_str());
    GuiTest::TearDown();
  }
  // Reads the log afresh each time. Before the script has first run there is no file and the
  // result is empty, so it can be polled at once.
  std::vector<std::string> calls() {
    std::ifstream f(log);
    std::vector<std::string> out;
    for (std::string l; std::getline(f, l);) out.push_back(l);
    return out;
  }
  std::string dir, log;
  // Optional because the value is known only once SetUp has made the directory, and so that
  // TearDown can end it early.
  std::optional<testutil::ScopedEnv> pathEnv;
};

TEST_F(ToolkitOpen, HandsOnePathToXdgOpenAndReapsIt) {
  for (const char* refused : {"relative/dir", "smb://nas/share", "-h", "javascript:alert(1)", ""})
    EXPECT_FALSE(openInFiles(refused)) << refused;
  // The semicolon and spaces would split the path or start a second command if a shell read it; it
  // has to arrive as one argument.
  EXPECT_TRUE(openInFiles("/mnt/zorva/my vol; touch x"));
  EXPECT_TRUE(openInFiles("https://example.org/dl?a=1&b=2"));
  ASSERT_TRUE(pumpUntil([&] { return calls().size() == 2; }));
  // The ended children are collected while the main loop runs, so this too is awaited.
  EXPECT_TRUE(pumpUntil([] { return zombieChildren() == 0; }));
  auto got = calls();
  // The two programs run side by side and may log in either order.
  std::sort(got.begin(), got.end());
  EXPECT_THAT(got, ElementsAre("1|/mnt/zorva/my vol; touch x", "1|https://example.org/dl?a=1&b=2"));
}

TEST_F(ToolkitOpen, AMissingProgramIsIgnored) {
  // No xdg-open can be found on this PATH, so the start itself fails and the caller gets false.
  pathEnv->set("/nonexistent");
  EXPECT_FALSE(openInFiles("/home"));
}

}  // namespace
}  // namespace gui
