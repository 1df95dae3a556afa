/*
 * Runs both functions over well-formed and malformed JSON, with the clock fixed for the row texts
 * because they contain an age.
 */
#include "gui/core/deletedtexts.h"

#include <gtest/gtest.h>

#include "gui/core/format.h"

namespace {

using nlohmann::json;

// A bare string, a null and a "volumes" holding text must all give an empty array.
TEST(DeletedTexts, TheListOfEitherAnswerShape) {
  const json photos = {{"id", 7}, {"name", "photos"}};
  const struct {
    json answer;
    json want;
  } cases[] = {
      {{{"volumes", {photos}}}, json::array({photos})},
      {json::array({photos}), json::array({photos})},
      {{{"volumes", json::array()}}, json::array()},
      {json::array(), json::array()},
      {{{"volumes", "none"}}, json::array()},
      {json("volumes"), json::array()},
      {json(), json::array()},
  };
  for (const auto& c : cases) EXPECT_EQ(gui::deletedList(c.answer), c.want) << c.answer.dump();
}

TEST(DeletedTexts, RowSubtitle) {
  // With now fixed at 4 December, a deletion on 1 December reads "3 days ago" on whatever day the
  // test runs.
  gui::setNowForTesting([] { return gui::parseTime("2026-12-04T10:00:00Z")->at; });
  // 3 << 29 bytes are 1.5 GiB. An unparsable date is shown as sent, and a missing one leaves its
  // place blank between the separators.
  const struct {
    json record;
    const char* want;
  } cases[] = {
      {{{"size_bytes", int64_t{10} << 30}, {"deleted_at", "2026-12-01T10:00:00Z"}, {"destroy_after", "2026-12-31"}},
       "10 GiB · deleted 3 days ago · 2026-12-31"},
      {{{"size_bytes", int64_t{3} << 29}, {"destroy_after", "in 9 days"}}, "1.5 GiB · deleted  · in 9 days"},
      {{{"deleted_at", "last week"}, {"destroy_after", 30}}, "0 GiB · deleted last week · 30"},
      {json("not a record"), "0 GiB · deleted  · "},
  };
  for (const auto& c : cases) EXPECT_EQ(gui::deletedSubtitle(c.record), c.want) << c.record.dump();
  // Takes the fixed clock away again so that it doesn't reach later tests.
  gui::setNowForTesting({});
}

}  // namespace
