/*
 * Feeds hand-written JSON orders and media options to the text functions and compares whole
 * strings, so a changed separator, word or order of parts fails a test. Most tests walk a table of
 * input and wanted text and print the input on a mismatch; the details tests compare complete
 * lists, so a missing or extra row counts too. Orders with wrong types, absent keys or no object
 * at all stand among the good ones, because these functions must still give a text for them.
 * Wanted times are written in UTC, which holds only because the fixture sets the zone.
 */
#include "gui/core/exporttexts.h"

#include <gtest/gtest.h>

#include <optional>

#include "testutil/scopedenv.h"

namespace {

using nlohmann::json;

class ExportText : public ::testing::Test {
 protected:
  // Held for the life of each test: "2026-12-01T10:00:00Z" must read 10:00:00, and the texts show
  // local time, so another zone would shift the figures.
  testutil::ScopedTz tz{"UTC0"};
};

TEST_F(ExportText, Money) {
  // The integer 149 and the fraction 149.0 are different JSON kinds and must both give "149.00". A
  // text passes through even when it holds a price, and null gives an empty text. 0.005 gives
  // "0.01" because the nearest double lies slightly above the half.
  const struct {
    json value;
    const char* want;
  } cases[] = {
      {json::parse("149"), "149.00"},      {json::parse("12.5"), "12.50"},  {json::parse("149.0"), "149.00"},
      {json::parse("0.005"), "0.01"},      {json::parse("-3"), "-3.00"},    {"89.90 incl. VAT", "89.90 incl. VAT"},
      {json(), ""},                         {true, "true"},
  };
  for (const auto& c : cases) EXPECT_EQ(gui::money(c.value), c.want) << c.value.dump();
}

// The unit changes at binary limits while the figure below 1 GiB is decimal. So 1048575 bytes are
// still kB (1048575 / 1000 = 1048.6) and one byte more is 1.048576 million, "1.0 MB". From 1 GiB
// on the figure is binary too: 3 << 29 is 1.5 GiB. A whole GiB count has no decimals, but TiB
// keeps one.
TEST_F(ExportText, SizeLabelIsDecimalBelowOneGiB) {
  const struct {
    int64_t bytes;
    const char* want;
  } cases[] = {
      {0, "0.0 kB"},
      {999, "1.0 kB"},
      {1000000, "1000.0 kB"},
      {1048575, "1048.6 kB"},
      {1048576, "1.0 MB"},
      {250000000, "250.0 MB"},
      {1073741823, "1073.7 MB"},
      {1073741824, "1 GiB"},
      {int64_t{3} << 29, "1.5 GiB"},
      {int64_t{2} << 40, "2.0 TiB"},
  };
  for (const auto& c : cases) EXPECT_EQ(gui::sizeLabel(c.bytes), c.want) << c.bytes;
}

// Codes match by exact case: "eu" is an unknown code and comes back as it is.
TEST_F(ExportText, RegionNames) {
  EXPECT_EQ(gui::regionName("EU"), "the European Union");
  EXPECT_EQ(gui::regionName("US"), "the United States");
  EXPECT_EQ(gui::regionName("other"), "elsewhere");
  EXPECT_EQ(gui::regionName("eu"), "eu");
  EXPECT_EQ(gui::regionName(""), "");
}

TEST_F(ExportText, Title) {
  // An order without a delivery reads as a download link, and a link ignores its quote. For media
  // the quote's name comes first, then the medium code when the name is absent or the quote is no
  // object. The count shows only above one: units 3 gives "× 3", units 1 gives nothing.
  const struct {
    json order;
    const char* want;
  } cases[] = {
      {json::object(), "photos · download link"},
      {{{"delivery", "link"}, {"quote", {{"name", "BD-R XL"}}}}, "photos · download link"},
      {{{"delivery", "media"}, {"medium", "bdxl"}, {"region", "other"}, {"quote", {{"name", "BD-R XL 100 GB"}, {"units", 3}}}},
       "photos · BD-R XL 100 GB × 3 to elsewhere"},
      {{{"delivery", "media"}, {"medium", "ssd"}, {"region", "EU"}, {"quote", {{"units", 1}}}},
       "photos · ssd to the European Union"},
      {{{"delivery", "media"}, {"medium", "lto9"}, {"region", "Mars"}, {"quote", "not an object"}}, "photos · lto9 to Mars"},
  };
  for (const auto& c : cases) EXPECT_EQ(gui::exportTitle("photos", c.order), c.want) << c.order.dump();
}

TEST_F(ExportText, StateLineOfEveryState) {
  const json link = {{"delivery", "link"}};
  const json media = {{"delivery", "media"}};
  // Takes the base by value, so link and media stay unchanged from one row to the next; update()
  // replaces keys that are already there.
  auto with = [](json base, const json& more) {
    base.update(more);
    return base;
  };
  // A shipped_at outweighs the state: the first row is still "ready" but reads as shipped.
  // Awaiting payment differs by delivery, as media is packed after payment and a link before it.
  // Amounts are in cents, so 1234 is $12.34. The progress text appears for links only; its notes
  // follow one per line, the empty one is skipped, the number 7 is printed, and notes that are no
  // list are dropped. With notes the e-mail sentence gets a line of its own, without progress it
  // follows a dot.
  const struct {
    json order;
    const char* want;
  } cases[] = {
      {with(media, {{"state", "ready"}, {"shipped_at", "2026-12-01T10:00:00Z"}, {"tracking", "JD0142"}}),
       "Shipped Tue 1 Dec 2026, 10:00:00 · tracking JD0142"},
      {with(media, {{"state", "awaiting_payment"}, {"amount_cents", 14900}, {"pay_url", "https://pay.example/7"}}),
       "Awaiting payment · $149.00 · pay on the dashboard: https://pay.example/7 · the hub packs it once it is paid"},
      {with(link, {{"state", "awaiting_payment"}, {"amount_cents", 1234}, {"pay_url", "https://pay.example/8"}}),
       "Packed · $12.34 to release the link · pay on the dashboard: https://pay.example/8"},
      {with(media, {{"state", "preparing"}, {"progress", {{"text", "packing"}}}}),
       "Preparing · the hub is preparing the copy for writing; nothing to do on your side"},
      {with(link, {{"state", "preparing"},
                   {"email", "sam@example.com"},
                   {"progress", {{"text", "packing 40%"}, {"notes", {"first note", "", 7, "last"}}}}}),
       "Preparing · packing 40%\nfirst note\n7\nlast\nAn e-mail goes out when the link is ready."},
      {with(link, {{"state", "preparing"}, {"progress", {{"text", "packing"}, {"notes", "no list"}}}}),
       "Preparing · packing"},
      {with(link, {{"state", "preparing"}, {"email", "sam@example.com"}}),
       "Preparing · an e-mail goes out when the link is ready"},
      {with(link, {{"state", "preparing"}}), "Preparing"},
      {with(media, {{"state", "ready"}}),
       "Prepared, waiting to be written, verified and posted · the tracking number comes by e-mail"},
      {with(link, {{"state", "ready"}}), "Ready"},
      {with(link, {{"state", "ready"}, {"bytes", 1048576}, {"parts", {"a"}}}), "Ready · 1.0 MB in 1 file"},
      {with(link, {{"state", "ready"},
                   {"bytes", int64_t{5} << 30},
                   {"parts", {"a", "b", "c"}},
                   {"expires_at", "2026-12-03T08:30:00Z"}}),
       "Ready · 5 GiB in 3 files · the link works until Thu 3 Dec 2026, 08:30:00"},
      {with(link, {{"state", "ready"}, {"bytes", 2000}, {"parts", "two"}}), "Ready · 2.0 kB in 0 files"},
      {with(link, {{"state", "failed"}, {"error", "the vault did not answer"}}),
       "Failed · the vault did not answer · ask for it again, or write to support"},
      {with(media, {{"state", "expired"}, {"expires_at", "2026-11-30T00:00:00Z"}}),
       "Expired Mon 30 Nov 2026, 00:00:00 · the files were deleted from the hub"},
      {with(link, {{"state", "removed"}}), "Removed"},
      {with(link, {{"state", "on_hold"}}), "On_hold"},
      {with(link, {{"state", ""}}), ""},
      {json::object(), ""},
      {json("not an order"), ""},
  };
  // An unknown state must come back with its first letter raised ("on_hold" gives "On_hold"), so a
  // state the texts do not know still shows; an order without one gives an empty text.
  for (const auto& c : cases) EXPECT_EQ(gui::exportStateLine(c.order), c.want) << c.order.dump();
}

TEST_F(ExportText, Payment) {
  // A paid_by of "waived", alone or with a reason after it, wins over paid_at, while "waiver" is
  // no waiver and the date decides. A payer's name without paid_at says nothing. Amounts of zero
  // or less give no text, except while payment is awaited: there $0.00 is shown with the link to
  // pay.
  const struct {
    json order;
    const char* want;
  } cases[] = {
      {{{"state", "ready"}, {"amount_cents", 1234}, {"paid_by", "waived: goodwill"}}, "$12.34 waived"},
      {{{"state", "ready"}, {"amount_cents", 1234}, {"paid_by", "waived"}, {"paid_at", "2026-12-01T10:00:00Z"}},
       "$12.34 waived"},
      {{{"state", "ready"}, {"amount_cents", 1234}, {"paid_by", "waiver"}, {"paid_at", "2026-12-01T10:00:00Z"}},
       "$12.34 paid Tue 1 Dec 2026, 10:00:00"},
      {{{"state", "ready"}, {"amount_cents", 1234}, {"paid_by", "sam"}}, ""},
      {{{"state", "ready"}, {"amount_cents", 0}, {"paid_by", "waived"}}, ""},
      {{{"state", "ready"}, {"amount_cents", -5}, {"paid_at", "2026-12-01T10:00:00Z"}}, ""},
      {{{"state", "awaiting_payment"}, {"amount_cents", 0}, {"pay_url", "https://pay.example/1"}},
       "awaiting payment of $0.00 · pay on the dashboard: https://pay.example/1"},
  };
  for (const auto& c : cases) EXPECT_EQ(gui::exportPayment(c.order), c.want) << c.order.dump();
}

TEST_F(ExportText, DetailsOfAMediaOrder) {
  // Covers every row a media order can show here. The total 149.5 is a number and becomes $149.50;
  // the address has runs of blanks, a CRLF and a trailing break, which must fold into "Sam Doe, 12
  // Quay Road, Bristol". With amount_cents at 0 and nothing paid, the payment row tells of the
  // invoice instead.
  const json order = {{"delivery", "media"},
                      {"state", "preparing"},
                      {"created_at", "2026-12-01T10:00:00Z"},
                      {"size_bytes", int64_t{500} << 30},
                      {"quote",
                       {{"name", "LTO-9"}, {"units", 3}, {"unit_price", 40}, {"total", 149.5},
                        {"includes", "shipping"}, {"priced_on", "2026-11-01"}}},
                      {"address", "  Sam Doe\n  12   Quay Road\r\nBristol  \n"},
                      {"email", "sam@example.com"},
                      {"amount_cents", 0}};
  const gui::Details want = {
      {"Requested", "Tue 1 Dec 2026, 10:00:00"},
      {"Volume size", "500 GiB"},
      {"Price", "3 × $40.00 = $149.50 all in · shipping · price list of 2026-11-01"},
      {"Ships to", "Sam Doe, 12 Quay Road, Bristol"},
      {"Receipt and tracking to", "sam@example.com"},
      {"Payment", "invoiced by e-mail; shipped once paid"},
  };
  // Details is a vector of pairs, so this compares the order of the rows as well as their texts.
  EXPECT_EQ(gui::exportDetails(order), want);

  // One medium, paid, shipped: no count in the price and no payment line.
  json shipped = order;
  // Replaces the whole quote, so name, unit price, included items and price date are gone with it.
  // The total is now a text and keeps its form: "$149", not "$149.00".
  shipped["quote"] = {{"units", 1}, {"total", "149"}};
  shipped["shipped_at"] = "2026-12-04T09:00:00Z";
  shipped["amount_cents"] = 14900;
  shipped["paid_at"] = "2026-12-02T09:00:00Z";
  // An address of white space alone counts as none, but the row stays and shows a dash.
  shipped["address"] = " \n ";
  shipped.erase("email");
  const gui::Details wantShipped = {
      {"Requested", "Tue 1 Dec 2026, 10:00:00"},
      {"Volume size", "500 GiB"},
      {"Price", "$149 all in"},
      {"Ships to", "—"},
  };
  EXPECT_EQ(gui::exportDetails(shipped), wantShipped);

  // Without created_at, size_bytes and quote their rows drop out, while "Ships to" remains. The
  // payment row is back because this order is paid but not shipped.
  json unpriced = json{{"delivery", "media"}, {"amount_cents", 2500}, {"paid_at", "2026-12-02T09:00:00Z"}};
  const gui::Details wantUnpriced = {{"Ships to", "—"}, {"Payment", "$25.00 paid Wed 2 Dec 2026, 09:00:00"}};
  EXPECT_EQ(gui::exportDetails(unpriced), wantUnpriced);
}

// An empty object and an array both give no rows, not even "Ships to", since a missing delivery
// means a link. In the filled order a size of 0 gives no row and the quote is ignored, so only the
// recipient and the payment are left.
TEST_F(ExportText, DetailsOfALinkOrder) {
  EXPECT_EQ(gui::exportDetails(json::object()), gui::Details{});
  EXPECT_EQ(gui::exportDetails(json::array()), gui::Details{});
  const json order = {{"state", "ready"}, {"email", "sam@example.com"}, {"amount_cents", 900},
                      {"paid_by", "waived"},  {"size_bytes", 0},           {"quote", {{"total", 5}}}};
  const gui::Details want = {{"Link goes to", "sam@example.com"}, {"Payment", "$9.00 waived"}};
  EXPECT_EQ(gui::exportDetails(order), want);
}

TEST_F(ExportText, Commands) {
  // The shipped order shows its open_note even though link and next are there too. For a download,
  // next counts only together with a link, and a link alone gives no commands. Trimming takes
  // white space off the ends only; the break between two commands must survive.
  const struct {
    json order;
    const char* want;
  } cases[] = {
      {{{"shipped_at", "2026-12-04T09:00:00Z"}, {"open_note", "\n  zorva open /media/disc\n"}, {"link", "https://x"},
        {"next", "curl x"}},
       "zorva open /media/disc"},
      {{{"next", "curl -O https://x"}}, ""},
      {{{"link", "https://dl.example/1"}, {"next", "  curl -O https://dl.example/1\nzorva unpack copy.tar  "}},
       "curl -O https://dl.example/1\nzorva unpack copy.tar"},
      {{{"link", "https://dl.example/1"}}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(gui::exportCommands(c.order), c.want) << c.order.dump();
}

TEST_F(ExportText, MediaOptionLine) {
  // Parts that are absent leave no separator behind. Prices here keep the agent's form, 18 and not
  // 18.00, unlike in the details. With packs at 0 the pack is left out even when described; a pack
  // that is no object reads as 0 units and an empty price, which leaves the blank after "at".
  const struct {
    json option;
    const char* want;
  } cases[] = {
      {{{"unit_price", 18}, {"packs", 2}, {"pack", {{"units", 5}, {"price", 80.5}}}, {"includes", "shipping"},
        {"note", "writes in two days"}},
       "18 each · 2 pack(s) of 5 at 80.5 · shipping · writes in two days"},
      {{{"unit_price", "on request"}, {"packs", 0}, {"pack", {{"units", 5}, {"price", 80}}}}, "on request each"},
      {{{"packs", 1}, {"pack", "none"}}, "1 pack(s) of 0 at "},
      {{{"note", "fragile"}}, "fragile"},
      {json::object(), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(gui::mediaOptionLine(c.option), c.want) << c.option.dump();
}

TEST_F(ExportText, MediaOptionName) {
  // The count is cut to a whole number before the test for more than one, so 2.7 gives "× 2". A
  // count sent as the text "3" is no number and adds nothing. Without a name the suffix stands
  // alone with its leading blank.
  const struct {
    json option;
    const char* want;
  } cases[] = {
      {{{"name", "BD-R XL"}, {"units", 4}}, "BD-R XL × 4"},
      {{{"name", "SSD 2 TB"}, {"units", 1}}, "SSD 2 TB"},
      {{{"name", "LTO-9"}, {"units", 2.7}}, "LTO-9 × 2"},
      {{{"name", "HDD"}, {"units", "3"}}, "HDD"},
      {{{"units", 3}}, " × 3"},
      {json("not an option"), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(gui::mediaOptionName(c.option), c.want) << c.option.dump();
}

}  // namespace
