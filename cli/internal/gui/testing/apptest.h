// A GuiTest whose App talks to a served stand-in agent on a real socket:
// answers are set per method, and every request is kept for assertions.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/testagent.h"
#include "gui/app/app.h"
#include "gui/testing/guitest.h"

namespace gui {

// A GuiTest with an App on its window, the program's sections in its table,
// and no agent until the test dials one.
class AppWindowTest : public GuiTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Dials agent and makes the connection app.rpc, as activation does; it is
  // closed at the end of the test.
  void connectTo(agent::TestAgent& agent);
  // Takes the window's pages away, and with them their polls and waits: the
  // first step of tearing a test down, so that no page keeps the main loop
  // busy while the rest goes.
  void dropPages();

  // Whether a toast with this text was shown in this test (waiting for it
  // when not yet); every toast seen is noted and dismissed.
  bool toastShown(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // The same without waiting: for "no such toast", after settle().
  bool toastSeen(std::string_view text);
  // Whether any toast was shown in this test, without waiting.
  bool anyToastSeen() {
    noteToasts();
    return !toastsSeen_.empty();
  }
  // Forgets the toasts seen so far, so that one can be looked for again.
  void forgetToasts() { toastsSeen_.clear(); }

  App app;  // app.win is win

 private:
  // Notes the texts of the toasts on show and dismisses them.
  void noteToasts();
  std::set<std::string> toastsSeen_;
};

class AppTest : public AppWindowTest {
 protected:
  using Answer = agent::TestAgent::Answer;

  void SetUp() override;
  void TearDown() override;

  // What the agent answers for method from now on; a method with no answer
  // gets an empty object.
  void on(const std::string& method, std::function<Answer(const nlohmann::json& params)> fn);
  void answer(const std::string& method, nlohmann::json result);
  void fail(const std::string& method, int64_t code, const std::string& message,
            nlohmann::json data = nullptr);
  // The params of every request for method so far, in order.
  std::vector<nlohmann::json> calls(const std::string& method) const;
  // Every method asked for so far, in order.
  std::vector<std::string> methods() const;
  // Waits until method was asked for n times in all.
  bool waitCalls(const std::string& method, size_t n);

  // The window's content (the toast overlay's child).
  GtkWidget* content() const;
  agent::TestAgent agentSide;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::function<Answer(const nlohmann::json&)>> answers_;
};

}  // namespace gui
