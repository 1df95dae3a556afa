/*
 * Runs kerberosFindings over a table of check lists and compares the texts it returns, in list
 * order, with the wanted ones.
 */
#include "gui/core/kerberos.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

TEST(Kerberos, OnlyPassedKerberosChecksCount) {
  // An object in place of a list gives nothing, even with a passing check's fields. Of the mixed
  // list, "junk" is skipped and the number 7 comes out as "7". The text "true" is no pass, and
  // "Kerberos" with a capital is another name.
  const struct {
    json checks;
    std::vector<std::string> want;
  } cases[] = {
      {json::array(), {}},
      {json(), {}},
      {json::object({{"name", "kerberos"}, {"ok", true}}), {}},
      {json::parse(R"([{"name": "kvm", "ok": true, "info": "fine"}])"), {}},
      {json::parse(R"([{"name": "kerberos", "ok": true, "info": "realm A"}, "junk",
                       {"name": "kerberos", "ok": true, "info": 7}])"),
       {"realm A", "7"}},
      {json::parse(R"([{"name": "kerberos", "ok": false, "info": "no realm"},
                       {"name": "kerberos", "ok": "true", "info": "text true"},
                       {"name": "kerberos", "info": "no ok"},
                       {"name": "Kerberos", "ok": true, "info": "other case"}])"),
       {}},
  };
  for (const auto& c : cases) EXPECT_EQ(gui::kerberosFindings(c.checks), c.want) << c.checks.dump();
}

}  // namespace
