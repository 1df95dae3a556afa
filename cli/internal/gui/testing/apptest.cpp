/*
 * Sets up an App on a test window and, for AppTest, a served agent whose answers each test chooses
 * by method name. Requests go over a real socket and are recorded by the agent, so a test sets its
 * answers, acts on widgets, pumps the main loop and then checks the calls or the toasts. Teardown
 * runs from the pages to the connection to the agent and the window.
 */
#include "gui/testing/apptest.h"

#include "agent/rpc.h"
#include "gui/sections.h"

namespace gui {

using nlohmann::json;

void AppWindowTest::SetUp() {
  GuiTest::SetUp();
  app.win = win;
  app.sectionTable = sectionTable;
}

void AppWindowTest::dropPages() {
  app.setContent(nullptr);
  pump();
}

void AppWindowTest::TearDown() {
  // Pages go first, while the connection and window they may use still exist.
  dropPages();
  if (app.rpc) app.rpc->close();
  app.rpc.reset();
  GuiTest::TearDown();
  app.win = nullptr;
}

void AppWindowTest::connectTo(agent::TestAgent& agent) {
  auto rpc = agent::Dial(agent.path());
  ASSERT_TRUE(rpc.ok()) << rpc.error().text();
  app.rpc = *rpc;
}

void AppTest::SetUp() {
  AppWindowTest::SetUp();
  app.toast = ADW_TOAST_OVERLAY(adw_toast_overlay_new());
  show(GTK_WIDGET(app.toast));
  agentSide.serve([this](const std::string& method, const json& params) {
    std::function<Answer(const json&)> fn;
    {
      // The lock covers only the lookup. The copied function runs after it is released, so an
      // answer may itself call on() without a deadlock, and replacing an answer does not disturb
      // one already running.
      std::lock_guard lock(mu_);
      if (auto it = answers_.find(method); it != answers_.end()) fn = it->second;
    }
    return fn ? fn(params) : Answer{json::object(), std::nullopt, false};
  });
  auto rpc = agent::Dial(agentSide.path());
  ASSERT_TRUE(rpc) << rpc.error().text();
  app.rpc = *rpc;
  app.socket = agentSide.path();
}

void AppTest::TearDown() {
  dropPages();
  if (app.rpc) app.rpc->close();
  // Stopped only after the client side has closed its connection.
  agentSide.stop();
  AppWindowTest::TearDown();
}

void AppTest::on(const std::string& method, std::function<Answer(const json&)> fn) {
  std::lock_guard lock(mu_);
  answers_[method] = std::move(fn);
}

void AppTest::answer(const std::string& method, json result) {
  on(method, [result](const json&) { return Answer{result, std::nullopt, false}; });
}

void AppTest::fail(const std::string& method, int64_t code, const std::string& message, json data) {
  agent::RPCError e;
  e.Code = code;
  e.Message = message;
  e.Data = std::move(data);
  on(method, [e](const json&) { return Answer{nullptr, e, false}; });
}

std::vector<json> AppTest::calls(const std::string& method) const {
  std::vector<json> out;
  for (const auto& r : agentSide.requests()) {
    // A request without params adds a null, so the number of entries still equals the number of
    // requests.
    if (r.value("method", "") == method) out.push_back(r.contains("params") ? r["params"] : json());
  }
  return out;
}

std::vector<std::string> AppTest::methods() const {
  std::vector<std::string> out;
  for (const auto& r : agentSide.requests()) out.push_back(r.value("method", ""));
  return out;
}

bool AppTest::waitCalls(const std::string& method, size_t n) {
  // Counts from the start of the test, not from this call, so to await a further request pass the
  // earlier count plus one.
  return pumpUntil([&] { return calls(method).size() >= n; });
}

GtkWidget* AppTest::content() const { return adw_toast_overlay_get_child(app.toast); }

bool AppWindowTest::toastShown(std::string_view text, std::chrono::milliseconds timeout) {
  return pumpUntil([&] { return toastSeen(text); }, timeout);
}

bool AppWindowTest::toastSeen(std::string_view text) {
  noteToasts();
  // Matches the whole text of a label, not a part of it.
  return toastsSeen_.count(std::string(text)) > 0;
}

void AppWindowTest::noteToasts() {
  // Toasts show one at a time, each for seconds: each is noted and
  // dismissed, so the next in the queue shows now.
  for (GtkWidget* w : descendants(GTK_WIDGET(app.toast))) {
    // Marked on the widget itself: a freed one's address comes back for the next toast.
    if (std::string_view(G_OBJECT_TYPE_NAME(w)) != "AdwToastWidget" || g_object_get_data(G_OBJECT(w), "seen")) continue;
    g_object_set_data(G_OBJECT(w), "seen", w);
    for (const auto& t : labelTexts(w)) toastsSeen_.insert(t);
    if (GtkWidget* close = findByType(w, GTK_TYPE_BUTTON)) click(close);
  }
}

}  // namespace gui
