// The application's own window: first activation and what its first frame
// shows, "Try again" and the rebuild when the administrator flag changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agent/rpc.h"
#include "agent/testagent.h"
#include "gui/app/app.h"
#include "gui/sections.h"
#include "gui/testing/guitest.h"

namespace gui {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Runs a real App against an agent served on a socket. A test sets app.socket and fills answers,
// then calls activate, which builds the window. TearDown takes it apart in order: the ticker, the
// window, the connection, the agent, and the application last.
class LifecycleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { initGui(); }
  void SetUp() override {
    // Discards what was logged earlier, so that the check in TearDown blames this test only for
    // its own messages.
    takeLogged();
    // A name of its own per test: an application stays exported on the bus
    // until the process ends.
    static int n = 0;
    const std::string id = "io.lumvane.LifecycleTest" + std::to_string(++n);
    app.application = adw_application_new(id.c_str(), G_APPLICATION_NON_UNIQUE);
    app.sectionTable = sectionTable;
    GError* err = nullptr;
    // Registered by hand, as the tests call activate themselves rather than going through
    // g_application_run.
    ASSERT_TRUE(g_application_register(G_APPLICATION(app.application), nullptr, &err))
        << (err ? err->message : "");
    agentSide.serve([this](const std::string& method, const json&) {
      // The agent may serve a call while a test changes auth, so both take the lock. A method
      // without a scripted answer gets an empty object.
      std::lock_guard lock(mu);
      if (method == "auth.status") return agent::TestAgent::Answer{auth, std::nullopt, false};
      if (auto a = answers.find(method); a != answers.end()) return a->second;
      return agent::TestAgent::Answer{json::object(), std::nullopt, false};
    });
  }
  void TearDown() override {
    // A ticker left running would fire into an App that no longer exists.
    if (app.ticker) g_source_remove(app.ticker);
    if (app.win) gtk_window_destroy(app.win);
    // Destroying the window took these widgets with it, so the pointers are dropped before
    // setContent or content can follow them.
    app.win = nullptr;
    app.toast = nullptr;
    app.setContent(nullptr);  // forgets the shell's widgets, gone with the window
    if (app.rpc) app.rpc->close();
    agentSide.stop();
    pump();
    g_object_unref(app.application);
    // Checked last, so that messages logged during the teardown count as well.
    for (const auto& m : takeLogged()) ADD_FAILURE() << "logged during the test: " << m;
  }
  GtkWidget* content() { return app.toast ? adw_toast_overlay_get_child(app.toast) : nullptr; }
  size_t sidebarRows() {
    size_t n = 0;
    // Counts rows only; other children of the sidebar list are passed over.
    for (GtkWidget* r = gtk_widget_get_first_child(GTK_WIDGET(app.side)); r; r = gtk_widget_get_next_sibling(r))
      n += GTK_IS_LIST_BOX_ROW(r) ? 1 : 0;
    return n;
  }

  // The texts on show when the window is first shown, which its first frame
  // draws.
  std::vector<std::string> textsWhenShown() {
    // Shared with the handler, which stays connected to the window after this function has
    // returned.
    auto texts = std::make_shared<std::vector<std::string>>();
    // Has to be connected before the window is shown, so this is called straight after activate.
    connect(app.win, "show", [this, texts] {
      for (GtkWidget* l : findAllByType(GTK_WIDGET(app.win), GTK_TYPE_LABEL)) {
        if (shown(l)) texts->push_back(shownText(l));
      }
    });
    EXPECT_TRUE(pumpUntil([&] { return gtk_widget_get_visible(GTK_WIDGET(app.win)); }));
    return *texts;
  }
  static bool has(const std::vector<std::string>& texts, std::string_view text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }

  App app;
  agent::TestAgent agentSide;
  std::mutex mu;
  json auth = {{"signed_in", true}};
  std::map<std::string, agent::TestAgent::Answer> answers;  // by method, besides auth.status
};

// One volume whose appliance runs here and is in touch, and one appliance
// no volume owns.
void oneRunningVolume(std::map<std::string, agent::TestAgent::Answer>& answers) {
  using A = agent::TestAgent;
  // The container name ties the volume to the running appliance in appliance.list, which is what
  // the row's "running here" rests on.
  answers["volumes.list"] = A::answer(json::array(
      {{{"id", 7}, {"name", "projects"}, {"presentation_type", "smb"}, {"appliance", {{"container", "zorva-projects"}}}}}));
  answers["volumes.status"] = A::answer({{"appliance", {{"online", true}, {"connected", true}, {"pending_bytes", 0}}}});
  answers["appliance.list"] = A::answer(json::array({{{"container", "zorva-projects"}, {"status", "Up 2 hours"}}}));
  answers["appliance.orphans"] = A::answer(json::array({{{"container", "zorva-old"}, {"status", "Up 3 days"}}}));
}

TEST_F(LifecycleTest, FirstFrameShowsTheFirstStatusRoundAndWhatThePageAskedFor) {
  oneRunningVolume(answers);
  app.startWait = 20s;  // a sanitizer build on a loaded machine must not run out of it
  app.socket = agentSide.path();
  app.activate();
  const auto texts = textsWhenShown();
  ASSERT_NE(app.split, nullptr) << "the shell is up when the window shows";
  EXPECT_TRUE(has(texts, "Appliance running here")) << ::testing::PrintToString(texts);
  EXPECT_TRUE(has(texts, "Synced"));
  EXPECT_FALSE(has(texts, "Appliance not running"));
  EXPECT_FALSE(has(texts, "\u2026")) << "no status left unknown";
  EXPECT_TRUE(has(texts, "Appliances with no volume in this account")) << "the orphans are in: nothing jumps later";
}

TEST_F(LifecycleTest, ASlowStatusRoundDoesNotHoldTheWindowBack) {
  oneRunningVolume(answers);
  // The call stays open, so the window can only show because the App stops waiting for the status
  // round.
  answers["volumes.status"] = agent::TestAgent::noAnswer();
  app.socket = agentSide.path();
  app.activate();
  const auto texts = textsWhenShown();
  ASSERT_NE(app.split, nullptr);
  EXPECT_TRUE(has(texts, "projects")) << ::testing::PrintToString(texts);
  // No status came: the row says what the state load alone tells.
  EXPECT_TRUE(has(texts, "\u2026"));
}

TEST_F(LifecycleTest, TryAgainDialsAnewKeepingTheTickerAndStylesheet) {
  // A path in the agent's directory with no listener, so that dialling fails.
  app.socket = agentSide.dir() + "/nobody-listens.sock";
  app.activate();
  ASSERT_NE(app.win, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return content() && findButton(content(), "Try again"); }));
  EXPECT_EQ(app.rpc, nullptr);
  EXPECT_NE(findByText(content(), "The Lumvane agent is not running"), nullptr);
  // Kept to compare addresses: trying again must reuse the provider, not make a second one.
  GtkCssProvider* css = app.cssProvider.get();
  ASSERT_NE(css, nullptr);
  EXPECT_EQ(app.ticker, 0u) << "no ticker before a connection";

  app.socket = agentSide.path();
  ASSERT_TRUE(click(findButton(content(), "Try again")));
  ASSERT_TRUE(pumpUntil([&] { return app.split != nullptr; }));
  EXPECT_NE(app.rpc, nullptr);
  EXPECT_EQ(content(), GTK_WIDGET(app.split));
  EXPECT_EQ(app.cssProvider.get(), css);
  EXPECT_NE(app.ticker, 0u);
  EXPECT_EQ(sidebarRows(), 8u);
}

TEST_F(LifecycleTest, AdministratorFlagChangeRebuildsTheWindow) {
  app.socket = agentSide.path();
  app.activate();
  ASSERT_TRUE(pumpUntil([&] { return app.split != nullptr; }));
  GtkWindow* first = app.win;
  // GObject sets first to null when the window is disposed of, so the test does not rely on an
  // address that a new window might reuse.
  g_object_add_weak_pointer(G_OBJECT(first), reinterpret_cast<gpointer*>(&first));
  auto firstRpc = app.rpc;
  const guint ticker = app.ticker;
  {
    // The rebuild asks for auth.status again, so the agent's answer has to change before the event
    // is delivered.
    std::lock_guard lock(mu);
    auth = {{"signed_in", true}, {"is_admin", true}};
  }
  app.handleEvent("auth.changed", auth);
  ASSERT_TRUE(pumpUntil([&] { return app.split != nullptr && app.sideAdmin; }));
  EXPECT_EQ(first, nullptr) << "the first window is gone";
  EXPECT_NE(app.rpc, firstRpc) << "a rebuild dials a new connection";
  // Five more rows than the eight a plain account gets.
  EXPECT_EQ(sidebarRows(), 13u);
  EXPECT_EQ(app.ticker, ticker) << "one ticker per run";
  // The older connection's drop no longer speaks for the agent.
  firstRpc->close();
  ASSERT_TRUE(settle());
  EXPECT_EQ(content(), GTK_WIDGET(app.split));
}

TEST_F(LifecycleTest, CurrentConnectionDroppingShowsTheAgentDownPage) {
  app.socket = agentSide.path();
  app.activate();
  ASSERT_TRUE(pumpUntil([&] { return app.split != nullptr; }));
  // Ends the connection in use, unlike the older one closed in the test before.
  agentSide.stop();
  ASSERT_TRUE(pumpUntil([&] { return content() && findButton(content(), "Try again"); }));
  EXPECT_NE(findByText(content(), "The Lumvane agent is not running"), nullptr);
}

}  // namespace
}  // namespace gui
