// The method descriptions a console lists, and path parameters as texts.
#include "agentsim/methods.h"

#include <gtest/gtest.h>

#include <set>

#include "agentsim/server.h"
#include "agentsim/testing.h"

namespace agentsim {
namespace {

// Checks both directions: each description has a handler and each handler has a description. This
// first half needs no server; the second asks one over its socket.
TEST(MethodList, DescribesExactlyTheMethodsAnswered) {
  const Methods all = standardMethods();
  std::set<std::string> described;
  for (const MethodInfo& info : methodInfos()) {
    described.insert(info.name);
    EXPECT_TRUE(all.contains(info.name)) << info.name << " is described but not answered";
    const std::string path = info.path;
    for (const char* p : info.params) {
      // A path parameter has to stand in the path in braces, as container does in
      // /agent/appliances/{container}.
      EXPECT_NE(path.find("{" + std::string(p) + "}"), std::string::npos) << info.name << " " << p;
    }
  }
  for (const auto& [name, handler] : all) EXPECT_TRUE(described.contains(name)) << name << " is not described";

  Sim sim("user");
  RawClient c(sim.socket);
  const json list = ok(c, "methods.list");
  ASSERT_TRUE(list.is_array());
  // Equal sizes mean that addMethodList skipped no description for want of a handler.
  EXPECT_EQ(list.size(), methodInfos().size());
  const json resize = byName(list, "volumes.resize");
  EXPECT_EQ(resize, (json{{"name", "volumes.resize"},
                          {"http", "POST"},
                          {"path", "/v1/volumes/{volume_id}/resize"},
                          {"params", json::array()},
                          {"local", false},
                          {"admin", false}}));
  // A local method is still in the list, so a console has to go by the flag.
  EXPECT_EQ(byName(list, "key.put")["local"], true);
}

TEST(MethodList, ATextPathParameterReachesTheMethod) {
  Sim sim("user");
  RawClient c(sim.socket);
  const json list = ok(c, "methods.list");
  EXPECT_EQ(byName(list, "appliance.remove")["params"], json::array({"container"}));
  EXPECT_EQ(byName(list, "volumes.status")["params"], json::array()) << "ids are numbers in the params";
  ok(c, "appliance.remove", {{"container", "zorva-render-old"}});
  // Once that container is removed no orphan is left, which shows that its name reached the
  // handler.
  EXPECT_EQ(ok(c, "appliance.orphans"), json::array());
}

}  // namespace
}  // namespace agentsim
