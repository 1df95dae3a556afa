/*
 * Checks the console's logic without a display: how descriptions are filtered, grouped and
 * ordered, how the JSON box and the path values become params, which operations count as
 * destructive, and how an answer is printed. One mixed list serves both the user's and the
 * administrator's view, and broken boxes are tested for the form of their message as well as for
 * failing.
 */
#include "gui/core/consoletexts.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

std::vector<std::string> titles(const std::vector<gui::MethodGroup>& groups) {
  std::vector<std::string> t;
  for (const auto& g : groups) t.push_back(g.title);
  return t;
}

std::vector<std::string> names(const gui::MethodGroup& g) {
  std::vector<std::string> n;
  for (const auto& m : g.methods) n.push_back(m.value("name", ""));
  return n;
}

TEST(Console, GroupsByPrefixInByteOrder) {
  const json list = json::parse(R"([
    {"name": "volumes.resize", "http": "POST"},
    {"name": "account"},
    {"name": "Zeta.one"},
    {"name": "volumes.list"},
    {"name": "key.put", "local": true},
    {"name": "admin.users.list", "admin": true},
    {"name": "admin.tokens", "admin": "true"},
    "not an object",
    {"name": ".hidden"},
    {"name": "volumes.export.set"},
    {"name": "events.subscribe", "local": "yes"}
  ])");
  const auto user = gui::consoleGroups(list, false);
  // Groups are ordered by their raw keys, before the title gets its capital: "Zeta" comes ahead of
  // "account" because capitals sort first in byte order. "Events" is there because a "local" of
  // "yes" is not JSON true.
  EXPECT_EQ(titles(user), (std::vector<std::string>{"", "Zeta", "Account", "Admin", "Events", "Volumes"}));
  EXPECT_EQ(names(user[0]), (std::vector<std::string>{"", ".hidden"})) << "the non-object item counts as empty";
  EXPECT_EQ(names(user[3]), (std::vector<std::string>{"admin.tokens"})) << "only JSON true hides";
  EXPECT_EQ(names(user[5]), (std::vector<std::string>{"volumes.export.set", "volumes.list", "volumes.resize"}));

  const auto admin = gui::consoleGroups(list, true);
  EXPECT_EQ(names(admin[3]), (std::vector<std::string>{"admin.tokens", "admin.users.list"}));

  // The same list inside an object gives no groups; the answer itself must be the list.
  EXPECT_TRUE(gui::consoleGroups(json::object({{"methods", list}}), true).empty());
  EXPECT_TRUE(gui::consoleGroups(json(), true).empty());
}

TEST(Console, ParamsFromTheBoxAndThePathEntries) {
  const struct {
    const char* box;
    gui::PathValues path;
    json want;
  } good[] = {
      {"", {}, json::object()},
      {"  \n\t ", {}, json::object()},
      {"null", {}, json::object()},
      {"{}", {}, json::object()},
      {R"({"size_bytes": 5, "name": "x"})", {}, {{"size_bytes", 5}, {"name", "x"}}},
      {R"({"volume_id": 7, "live": true})", {{"volume_id", "3"}}, {{"volume_id", "3"}, {"live", true}}},
      {"", {{"volume_id", ""}, {"container", " zorva-a "}}, {{"volume_id", ""}, {"container", " zorva-a "}}},
      {R"({"a": {"b": [1, 2]}})", {{"a", "x"}}, {{"a", "x"}}},
  };
  for (const auto& c : good) {
    auto r = gui::methodParams(c.box, c.path);
    ASSERT_TRUE(r.ok()) << c.box << ": " << r.error().text();
    EXPECT_EQ(*r, c.want) << c.box;
  }

  // One mebibyte of text, to show that the size of the box does not reach the message.
  const std::string big(1 << 20, 'x');
  const char* bad[] = {"[1, 2]", "\"text\"", "12", "true", "{", "{\"a\": 1}}", "{a: 1}", "{\"a\": \"\xff\xfe\"}"};
  std::vector<std::string> cases(std::begin(bad), std::end(bad));
  cases.push_back("{\"key\": \"" + big);  // an unterminated megabyte
  cases.push_back("[" + big);
  for (const auto& box : cases) {
    // A path value is passed as well, and the broken box must still fail the whole call.
    auto r = gui::methodParams(box, {{"volume_id", "1"}});
    ASSERT_FALSE(r.ok()) << box.substr(0, 40);
    const std::string& m = r.error().text();
    EXPECT_TRUE(m.starts_with("the JSON box: ")) << m;
    // The clip at 240 and the 14 characters of the prefix stay well under this bound.
    EXPECT_LT(m.size(), 400u) << "the message stays short";
    // dump throws on invalid UTF-8 by default, which makes it the check for the box holding the
    // bytes ff and fe.
    EXPECT_NO_THROW((void)json(m).dump()) << "valid UTF-8";
  }
  EXPECT_NE(gui::methodParams("[1]", {}).error().text().find("a list"), std::string::npos);
}

// Either sign is enough: the verb DELETE, or one of the words in the name even with GET. Both are
// compared by exact case.
TEST(Console, DestructiveOperations) {
  const struct {
    json desc;
    bool want;
  } cases[] = {
      {{{"name", "stores.delete"}, {"http", "GET"}}, true},
      {{{"name", "volumes.deleted.purge"}, {"http", "POST"}}, true},
      {{{"name", "hubs.retire"}, {"http", "POST"}}, true},
      {{{"name", "views.forget"}, {"http", "DELETE"}}, true},
      {{{"name", "views.forget"}, {"http", "delete"}}, false},
      {{{"name", "volumes.Delete"}, {"http", "POST"}}, false},
      {{{"name", "volumes.list"}, {"http", "GET"}}, false},
      {json("not a record"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(gui::destructive(c.desc), c.want) << c.desc.dump();
}

TEST(Console, AnswerTextIsIndentedInKeyOrder) {
  // The input has b before a; the output must be sorted.
  EXPECT_EQ(gui::answerText(json::parse(R"({"b": 1, "a": [true, null]})")),
            "{\n  \"a\": [\n    true,\n    null\n  ],\n  \"b\": 1\n}");
  EXPECT_EQ(gui::answerText(json::object()), "{}");
  EXPECT_EQ(gui::methodLine({{"http", "GET"}, {"path", "/v1/volumes"}}), "GET /v1/volumes");
}

}  // namespace
