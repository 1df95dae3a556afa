/*
 * Opens the page against canned answers to "preflight.run" and reads the rows back from the widget
 * tree. Every test goes through open, which waits for the call and for the "Domain" row, so what
 * follows looks at a filled page. The helpers turn rows into strings, and expectFixedParts checks
 * what holds whatever the answer was.
 */
#include "gui/pages/data/directory.h"

#include <gtest/gtest.h>

#include "gui/testing/apptest.h"

namespace gui {
namespace {

using nlohmann::json;

class DirectoryPageTest : public AppTest {
 protected:
  GtkWidget* open() {
    // Counted before the page is built, since one test opens several pages: with two calls made so
    // far, the wait is for a third.
    const size_t before = calls("preflight.run").size();
    GtkWidget* page = directoryPage(app);
    adw_toast_overlay_set_child(app.toast, page);
    EXPECT_TRUE(waitCalls("preflight.run", before + 1));
    EXPECT_TRUE(pumpUntil([&] { return findRow(page, "Domain") != nullptr; }));
    return page;
  }
  static std::string subtitle(GtkWidget* row) {
    // A missing row or subtitle reads as an empty string, so a comparison fails instead of null
    // going to GTK.
    const char* s = row ? adw_action_row_get_subtitle(ADW_ACTION_ROW(row)) : nullptr;
    return s ? s : "";
  }
  static std::vector<std::string> configured(GtkWidget* page) {
    std::vector<std::string> out;
    for (GtkWidget* r : findAllByType(page, ADW_TYPE_ACTION_ROW)) {
      if (rowTitle(r) == "Kerberos configured") out.push_back(subtitle(r));
    }
    return out;
  }
  // The parts that never change.
  void expectFixedParts(GtkWidget* page) {
    EXPECT_EQ(subtitle(findRow(page, "Domain")),
              "Not joined. Joining uses realmd through the mount helper and needs an administrator.");
    EXPECT_EQ(subtitle(findRow(page, "Directory-backed shares")), "coming with enterprise plans");
    EXPECT_FALSE(adw_banner_get_revealed(ADW_BANNER(findByType(page, ADW_TYPE_BANNER))));
    for (GtkWidget* g : findAllByType(page, ADW_TYPE_PREFERENCES_GROUP)) {
      EXPECT_EQ(findByType(g, GTK_TYPE_BUTTON), nullptr) << "nothing here joins or changes anything";
    }
  }
};

TEST_F(DirectoryPageTest, NotConfiguredWithoutAPassedKerberosCheck) {
  // Five answers with no passed Kerberos check: an empty list, another check, a failed check, and
  // two that are no lists at all, an object and a bare string.
  const json answers[] = {
      json::array(),
      json::parse(R"([{"name": "kvm", "ok": true, "info": "fine"}])"),
      json::parse(R"([{"name": "kerberos", "ok": false, "info": "no realm in /etc/krb5.conf"}])"),
      json::object({{"name", "kerberos"}, {"ok", true}}),
      json("kerberos"),
  };
  for (const json& a : answers) {
    SCOPED_TRACE(a.dump());
    answer("preflight.run", a);
    GtkWidget* page = open();
    EXPECT_EQ(subtitle(findRow(page, "Kerberos")),
              "Not configured on this computer. SMB and NFS mounts use a password or sys security.");
    EXPECT_TRUE(configured(page).empty());
    expectFixedParts(page);
  }
  // An error reply must look like an empty list, not leave the page blank.
  fail("preflight.run", -32000, "the agent is busy");
  GtkWidget* page = open();
  EXPECT_NE(findRow(page, "Kerberos"), nullptr);
  expectFixedParts(page);
}

TEST_F(DirectoryPageTest, EachPassedKerberosCheckHasItsRow) {
  answer("preflight.run", json::parse(R"([
    {"name": "kerberos", "ok": true, "info": "realm A"},
    {"name": "nfs", "ok": false, "info": "missing"},
    {"name": "kerberos", "ok": true, "info": "realm B"}])"));
  GtkWidget* page = open();
  // Two passed checks give two rows in the order of the answer; the failed one between them gives
  // none.
  EXPECT_EQ(configured(page), (std::vector<std::string>{"realm A", "realm B"}));
  EXPECT_EQ(findRow(page, "Kerberos"), nullptr);
  expectFixedParts(page);
}

}  // namespace
}  // namespace gui
