#include "gui/pages/volumes/resize.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

#include "gui/testing/apptest.h"
#include "lumvane/build_config.h"

namespace gui {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr int64_t kGiB = int64_t{1} << 30;

class ResizeTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    answer("auth.status", {{"signed_in", true}});
  }
  void TearDown() override {
    setResizeReloadPause(4s);
    AppTest::TearDown();
  }
  // Opens the dialog for a volume of 10.5 GiB and answers it with size.
  void resizeTo(int64_t size, std::function<void()> follow, const char* response = "go") {
    resizeDialog(app, vol, std::move(follow));
    ASSERT_TRUE(pumpUntil([] { return currentDialog() != nullptr; }));
    AdwAlertDialog* d = currentDialog();
    GtkWidget* spin = findByType(GTK_WIDGET(d), GTK_TYPE_SPIN_BUTTON);
    ASSERT_NE(spin, nullptr);
    ASSERT_TRUE(typeInto(spin, std::to_string(size)));
    ASSERT_TRUE(respond(d, response));
    pump();
  }

  json vol = {{"id", 5}, {"name", "media"}, {"size_bytes", 10 * kGiB + kGiB / 2}};
};

TEST_F(ResizeTest, DialogStartsAtTheWholeGiBBelowTheSize) {
  resizeDialog(app, vol, {});
  ASSERT_TRUE(pumpUntil([] { return currentDialog() != nullptr; }));
  AdwAlertDialog* d = currentDialog();
  EXPECT_STREQ(adw_alert_dialog_get_heading(d), "Resize media");
  EXPECT_STREQ(adw_alert_dialog_get_body(d), "Now 10 GiB. Whole GiB only.");
  EXPECT_STREQ(adw_alert_dialog_get_response_label(d, "go"), "Resize");
  EXPECT_EQ(adw_alert_dialog_get_response_appearance(d, "go"), ADW_RESPONSE_SUGGESTED);
  auto* spin = GTK_SPIN_BUTTON(findByType(GTK_WIDGET(d), GTK_TYPE_SPIN_BUTTON));
  ASSERT_NE(spin, nullptr);
  double lo = 0, hi = 0;
  gtk_spin_button_get_range(spin, &lo, &hi);
  EXPECT_EQ(lo, 10);
  EXPECT_EQ(hi, 65536);
  EXPECT_EQ(gtk_spin_button_get_value(spin), 10);
  EXPECT_TRUE(namedAs(GTK_WIDGET(spin), "New size in GiB"));
}

TEST_F(ResizeTest, TheSameSizeOrCancelSendsNothing) {
  bool followed = false;
  resizeTo(10, [&] { followed = true; });
  resizeTo(12, [&] { followed = true; }, "cancel");
  ASSERT_TRUE(settle());
  EXPECT_TRUE(calls("volumes.resize").empty());
  EXPECT_TRUE(calls("auth.status").empty());
  EXPECT_FALSE(anyToastSeen());
  EXPECT_FALSE(followed);
}

TEST_F(ResizeTest, GrowsReloadsAndFollows) {
  // The early reload out of the way: the reload seen comes with the answer.
  setResizeReloadPause(1h);
  int followed = 0;
  resizeTo(11, [&] { ++followed; });
  EXPECT_TRUE(toastShown("Growing media to 11 GiB. Its row shows the progress; the mount comes back by itself when "
                       "the appliance is done."));
  ASSERT_TRUE(waitCalls("volumes.resize", 1));
  EXPECT_EQ(calls("volumes.resize")[0], (json{{"volume_id", 5}, {"size_bytes", 11 * kGiB}}));
  EXPECT_TRUE(toastShown("media is now 11 GiB"));
  ASSERT_TRUE(pumpUntil([&] { return followed == 1; }));
  EXPECT_TRUE(pumpUntil([&] { return !calls("auth.status").empty(); }));
  ASSERT_TRUE(settle());
  EXPECT_EQ(calls("auth.status").size(), 1u);
}

// The early reload is scheduled before the answer and runs after a failure
// too, once its pause is over.
TEST_F(ResizeTest, AFailedResizeToastsAndStillReloadsAfterThePause) {
  constexpr auto pause = 300ms;
  setResizeReloadPause(pause);
  fail("volumes.resize", -32000, "not enough room in the pool");
  bool followed = false;
  const auto start = std::chrono::steady_clock::now();
  resizeTo(20, [&] { followed = true; });
  EXPECT_TRUE(toastShown("not enough room in the pool"));
  EXPECT_EQ(calls("volumes.resize")[0]["size_bytes"], 20 * kGiB);
  ASSERT_TRUE(pumpUntil([&] { return !calls("auth.status").empty(); }));
  // A timer never runs early: a reload sooner came from somewhere else.
  EXPECT_GE(std::chrono::steady_clock::now() - start, pause) << "reloaded before the pause";
  pump();
  EXPECT_FALSE(followed);
}


}  // namespace
}  // namespace gui
