/*
 * Runs the call, key prompt, mount and move flows against a scripted agent, then checks which
 * calls arrive and what the user sees. A test scripts replies with answer, fail or on, starts a
 * flow and pumps the main loop until a dialog, a toast or a call count appears. The fixture puts
 * the same two volumes in the app state and in the volumes.list reply, because the flows look a
 * volume up by id and may end in a reload. The key file tests need no app and work on a temporary
 * HOME instead.
 */
#include "gui/app/actions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <fstream>

#include <unistd.h>

#include "edition/edition.h"
#include "gui/testing/apptest.h"
#include "testutil/scopedenv.h"

namespace gui {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Builds the error a failed call would give, so keyNeededRetry can be tested without making a
// call. The code has to travel with the message, since the text alone does not count as a key
// request.
agent::Error rpcError(int64_t code, std::string message) {
  agent::RPCError e;
  e.Code = code;
  e.Message = std::move(message);
  return agent::Error(std::move(e));
}

class ActionsTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // The two presentation types take different paths: photos is mounted after a start or move,
    // scans is moved without a mount. Neither record sets encryption, so a test that needs a
    // customer key adds it to a copy.
    vols = json::array({{{"id", 7}, {"name", "photos"}, {"presentation_type", "smb"}},
                        {{"id", 8}, {"name", "scans"}, {"presentation_type", "iscsi"}}});
    app.st.vols = vols;
    // refreshAll reloads the same volumes, so later key lookups still find them.
    answer("auth.status", {{"signed_in", true}});
    answer("volumes.list", vols);
    // Without a pause the failed mount tries follow each other at once, so a test does not wait in
    // real time unless it sets a pause itself.
    setMountPause(0ms);
  }
  void TearDown() override {
    // The pause is set through a free function and not per App, so a value left behind would carry
    // over to later tests in the same process.
    setMountPause(5s);
    AppTest::TearDown();
  }

  // Gives null when no dialog came up in time, so callers check the result before they use it.
  AdwAlertDialog* waitDialog() {
    pumpUntil([] { return currentDialog() != nullptr; });
    return currentDialog();
  }
  // Answers the key prompt with text and "go".
  void enterKey(const std::string& text) {
    AdwAlertDialog* d = waitDialog();
    // A failed ASSERT leaves only this helper and not the calling test, so callers also check what
    // the key led to.
    ASSERT_NE(d, nullptr);
    GtkWidget* entry = findByType(GTK_WIDGET(d), GTK_TYPE_EDITABLE);
    ASSERT_NE(entry, nullptr);
    ASSERT_TRUE(typeInto(entry, text));
    ASSERT_TRUE(respond(d, "go"));
    // Lets the main loop handle the response before the caller looks at calls or toasts.
    pump();
  }

  json vols;
};

TEST_F(ActionsTest, CallAndToastSendsTheCallThenToastsAndFollows) {
  // A counter rather than a flag, so a follow-up that ran twice would fail the test.
  int followed = 0;
  const json params = {{"volume_id", 7}, {"days", 3}};
  callAndToast(app, "volumes.retention.set", params, 60s, "kept", [&] { ++followed; });
  ASSERT_TRUE(waitCalls("volumes.retention.set", 1));
  EXPECT_EQ(calls("volumes.retention.set")[0], params);
  EXPECT_TRUE(toastShown("kept"));
  EXPECT_EQ(followed, 1);
}

// Errors that are not a key request for a known volume stay plain toasts:
// no prompt, no follow-up.
TEST_F(ActionsTest, ErrorsOtherThanAKeyRequestForAKnownVolumeAreToasts) {
  // Taking over an error needs both the key code and a volume the app knows. The first case has
  // the volume but another code; the rest have the code but a volume id that is absent, zero,
  // negative or not in the list.
  const struct {
    int64_t code;
    json params;
    const char* message;
  } cases[] = {
      {-32000, {{"volume_id", 7}}, "disk full"},
      {agent::kKeyNeeded, json::object(), "key needed, no volume"},
      {agent::kKeyNeeded, {{"volume_id", 0}}, "key needed, volume 0"},
      {agent::kKeyNeeded, {{"volume_id", -4}}, "key needed, volume -4"},
      {agent::kKeyNeeded, {{"volume_id", 99}}, "key needed, unknown volume"},
  };
  for (const auto& c : cases) {
    fail("volumes.x", c.code, c.message);
    bool followed = false;
    callAndToast(app, "volumes.x", c.params, 60s, "ok", [&] { followed = true; });
    EXPECT_TRUE(toastShown(c.message)) << c.message;
    // A prompt or follow-up could still arrive after the toast, so the checks for their absence
    // wait until pending work is done.
    ASSERT_TRUE(settle());
    EXPECT_EQ(currentDialog(), nullptr) << c.message;
    EXPECT_FALSE(followed) << c.message;
    EXPECT_FALSE(toastSeen("ok")) << c.message;
    EXPECT_TRUE(calls("key.put").empty());
  }
}

TEST_F(ActionsTest, KeyNeededAsksForTheKeyStoresItAndRepeatsTheCall) {
  std::atomic<int> tries{0};
  on("volumes.snapshot", [&](const json&) {
    agent::RPCError e;
    e.Code = agent::kKeyNeeded;
    e.Message = "the key of photos is needed";
    // The first call sees 0 and is refused, the second sees 1 and succeeds, so one prompt is
    // enough to finish the flow.
    return tries++ == 0 ? Answer{nullptr, e, false} : Answer{json::object(), std::nullopt, false};
  });
  int followed = 0;
  const json params = {{"volume_id", 7}, {"label", "before upgrade"}};
  callAndToast(app, "volumes.snapshot", params, 120s, "snapshot taken", [&] { ++followed; });

  AdwAlertDialog* d = waitDialog();
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(adw_alert_dialog_get_heading(d), "Key of photos");
  EXPECT_STREQ(adw_alert_dialog_get_body(d),
               "photos is protected by a key only you hold, and the key is not on this computer. "
               "Paste it: Copy key in Lumvane on the computer that ran photos.");
  // The prompt takes the place of the error toast. The same check at the end shows that the toast
  // does not come later either.
  EXPECT_FALSE(toastSeen("the key of photos is needed"));
  EXPECT_NE(findByType(GTK_WIDGET(d), GTK_TYPE_PASSWORD_ENTRY), nullptr) << "the pasted key is masked";
  // Blanks and a line break around the pasted text are dropped before the key is sent: key.put
  // below receives just k3y-material.
  enterKey("  k3y-material \n");

  ASSERT_TRUE(waitCalls("key.put", 1));
  EXPECT_EQ(calls("key.put")[0], (json{{"volume_id", 7}, {"key", "k3y-material"}}));
  EXPECT_TRUE(toastShown("The key of photos is on this computer."));
  ASSERT_TRUE(waitCalls("volumes.snapshot", 2));
  // The repeated call carries the same parameters, label included, and not just the volume id.
  EXPECT_EQ(calls("volumes.snapshot")[1], params);
  EXPECT_TRUE(toastShown("snapshot taken"));
  EXPECT_EQ(followed, 1);
  EXPECT_FALSE(toastSeen("the key of photos is needed"));
}

// What storing the key can come to: its notice, a failure that ends the
// flow, or the user giving up at the prompt.
TEST_F(ActionsTest, KeyPromptOutcomes) {
  const struct {
    const char* name;
    std::optional<json> stored;  // nullopt: key.put fails with "bad key"
    bool cancel;
    const char* toast;
    bool retried;
  } cases[] = {
      {"notice", json{{"notice", "Key saved for photos and 2 copies."}}, false,
       "Key saved for photos and 2 copies.", true},
      {"put fails", std::nullopt, false, "bad key", false},
      {"cancelled", json::object(), true, nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Recorded calls add up over the cases, so each case compares with the counts from before it
    // began.
    const size_t putsBefore = calls("key.put").size();
    const size_t triesBefore = calls("volumes.y").size();
    fail("volumes.y", agent::kKeyNeeded, "key needed");
    if (c.stored) {
      answer("key.put", *c.stored);
    } else {
      fail("key.put", -32000, "bad key");
    }
    int followed = 0;
    // The empty success text means no toast marks the end of the call, so the follow-up counter is
    // what shows it.
    callAndToast(app, "volumes.y", {{"volume_id", 7}}, 60s, "", [&] { ++followed; });
    // Once the prompt is up, the first volumes.y call has had its refusal. Scripting the success
    // any earlier could let that first call pass without a prompt.
    AdwAlertDialog* d = waitDialog();
    ASSERT_NE(d, nullptr);
    // The retried call is answered, so the flow ends after it.
    answer("volumes.y", json::object());
    if (c.cancel) {
      ASSERT_TRUE(respond(d, "cancel"));
    } else {
      enterKey("secret");
    }
    if (c.toast) {
      EXPECT_TRUE(toastShown(c.toast));
    }
    if (c.retried) {
      EXPECT_TRUE(pumpUntil([&] { return followed == 1; }));
    } else {
      ASSERT_TRUE(settle());  // no retry, no follow-up may come
    }
    EXPECT_EQ(calls("key.put").size(), putsBefore + (c.cancel ? 0 : 1));
    // A retried flow makes two calls, the refused one and its repeat. After a failed key.put or a
    // cancel only the refused one is counted.
    EXPECT_EQ(calls("volumes.y").size(), triesBefore + (c.retried ? 2 : 1));
    EXPECT_EQ(followed, c.retried ? 1 : 0);
    // The old prompt must be gone before the next case, or waitDialog would return it instead of
    // the new one.
    pumpUntil([] { return currentDialog() == nullptr; });
  }
}

TEST_F(ActionsTest, KeyNeededIsFoundUnderAddedContext) {
  int retried = 0;
  // The wrapping adds text in front and leaves the coded error further down the chain, which is
  // where keyNeededRetry has to find it.
  const agent::Error wrapped = agent::Error::wrap("saving the policy", rpcError(agent::kKeyNeeded, "key needed"));
  // True is returned while the prompt is still open. The retry runs only after the key has been
  // entered and stored.
  EXPECT_TRUE(keyNeededRetry(app, wrapped, {{"volume_id", 8}}, [&] { ++retried; }));
  AdwAlertDialog* d = waitDialog();
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(adw_alert_dialog_get_heading(d), "Key of scans");
  enterKey("k");
  ASSERT_TRUE(pumpUntil([&] { return retried == 1; }));

  // The same added context around another code is left to the caller, so the code decides and not
  // the wrapping.
  const agent::Error other = agent::Error::wrap("saving the policy", rpcError(-32000, "busy"));
  EXPECT_FALSE(keyNeededRetry(app, other, {{"volume_id", 8}}, [&] { ++retried; }));
  // The words "key needed" without an RPC code are not enough to open the prompt.
  EXPECT_FALSE(keyNeededRetry(app, agent::Error("key needed"), {{"volume_id", 8}}, [&] { ++retried; }));
}

// A scripted agent whose mount.attach fails a given number of times.
TEST_F(ActionsTest, StartAndMountTriesTheMountUpToTwelveTimes) {
  // failures is how many tries are refused before one succeeds, so 3 failures need 4 tries and 11
  // need the full 12. With 100 the limit is reached first, and a message about resizing ends the
  // loop after a single try.
  const struct {
    const char* name;
    int failures;
    const char* error;
    size_t wantTries;
    bool ok;
  } cases[] = {
      {"first try", 0, "not yet", 1, true},
      {"fourth try", 3, "not yet", 4, true},
      {"twelfth try", 11, "not yet", 12, true},
      {"never", 100, "share not exported", 12, false},
      {"resizing", 100, "volume photos is being resized", 1, false},
  };
  // A real pause replaces the fixture's zero so that the elapsed time can show how often the flow
  // waited.
  setMountPause(15ms);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t deploysBefore = calls("appliance.deploy").size();
    const size_t triesBefore = calls("mount.attach").size();
    const size_t loadsBefore = calls("auth.status").size();
    std::atomic<int> attempts{0};
    on("mount.attach", [&, c](const json&) {
      // With failures at 3 the tries numbered 0, 1 and 2 are refused and number 3 succeeds. The
      // counter is new for each case.
      if (attempts++ < c.failures) {
        agent::RPCError e;
        e.Code = -32000;
        e.Message = c.error;
        return Answer{nullptr, e, false};
      }
      return Answer{json::object(), std::nullopt, false};
    });
    int followed = 0;
    const auto start = std::chrono::steady_clock::now();
    startAndMount(app, "appliance.deploy", 7, "photos", json{{"vers", "4.2"}, {"sec", ""}, {"port", 2049}},
                  [&] { ++followed; });
    EXPECT_TRUE(toastShown("Starting the appliance for photos\u2026"));
    ASSERT_TRUE(pumpUntil([&] { return followed == 1; }));
    const auto took = std::chrono::steady_clock::now() - start;

    ASSERT_EQ(calls("appliance.deploy").size(), deploysBefore + 1);
    // The mount options stay out of the start call and reach mount.attach only.
    EXPECT_EQ(calls("appliance.deploy").back(), (json{{"volume_id", 7}}));
    const auto tries = calls("mount.attach");
    ASSERT_EQ(tries.size(), triesBefore + c.wantTries);
    // An empty option is left out; others go as given.
    EXPECT_EQ(tries.back(), (json{{"volume_id", 7}, {"vers", "4.2"}, {"port", 2049}}));
    // Every failed try but a resize refusal is followed by the pause.
    const size_t paused = c.ok ? c.wantTries - 1 : (c.wantTries == 1 ? 0 : c.wantTries);
    // The fourth-try case waits 3 times, at least 45 ms. The case that never succeeds waits 12
    // times, at least 180 ms, because the last failure is followed by a pause too. Only a lower
    // bound is checked, since a busy machine can take longer.
    EXPECT_GE(took, paused * 15ms);
    if (!c.ok) {
      EXPECT_TRUE(toastShown(c.error));
    }
    // auth.status is the first call of a state load, so one more of them shows that the reload
    // began.
    EXPECT_TRUE(waitCalls("auth.status", loadsBefore + 1)) << "refreshAll after the flow";
  }
}

TEST_F(ActionsTest, StartAndMountStopsWhenTheStartFails) {
  fail("appliance.deploy", -32000, "no space for the appliance");
  bool followed = false;
  startAndMount(app, "appliance.deploy", 7, "photos", nullptr, [&] { followed = true; });
  EXPECT_TRUE(toastShown("no space for the appliance"));
  // The follow-up runs after a failed start as well, unlike in callAndToast, so it can serve as
  // the sign that the flow is over. Only then does the missing mount call mean anything.
  ASSERT_TRUE(pumpUntil([&] { return followed; }));
  EXPECT_TRUE(calls("mount.attach").empty());
}

TEST_F(ActionsTest, StartAndMountAfterTheKeyStartsOverFromTheStart) {
  std::atomic<int> moves{0};
  on("appliance.move", [&](const json&) {
    agent::RPCError e;
    e.Code = agent::kKeyNeeded;
    e.Message = "key of photos needed";
    // Only the first move is refused, so the flow that starts over after the prompt gets through.
    return moves++ == 0 ? Answer{nullptr, e, false} : Answer{json::object(), std::nullopt, false};
  });
  int followed = 0;
  startAndMount(app, "appliance.move", 7, "photos", nullptr, [&] { ++followed; });
  const std::string moving =
      "Moving photos to this computer: the appliance on the other computer stops once its last writes reach "
      "the vault\u2026";
  EXPECT_TRUE(toastShown(moving));
  ASSERT_NE(waitDialog(), nullptr);
  // Taken over: no error toast, no reload, no follow-up yet.
  EXPECT_TRUE(calls("auth.status").empty());
  EXPECT_EQ(followed, 0);
  // The second start shows the same text as the first. Without clearing the record, the next check
  // would be met by the old toast.
  forgetToasts();
  enterKey("k");
  EXPECT_TRUE(toastShown(moving)) << "the retried flow toasts its start again";
  ASSERT_TRUE(pumpUntil([&] { return followed == 1; }));
  // Two moves and one mount show that the retry goes back to the move and does not continue at the
  // mount.
  EXPECT_EQ(calls("appliance.move").size(), 2u);
  EXPECT_EQ(calls("mount.attach").size(), 1u);
  EXPECT_FALSE(toastSeen("key of photos needed"));
}

TEST(MountNotice, ReadyOrTheError) {
  const Notice ready = mountNotice("photos", std::nullopt);
  EXPECT_EQ(ready.id, "mount-photos");
  EXPECT_EQ(ready.title, "photos is ready");
  EXPECT_EQ(ready.body, "Mounted at /mnt/zorva/photos");
  const Notice failed = mountNotice("photos", std::string("share not exported"));
  // Both outcomes use one id per volume, so the id does not tell success from failure; the title
  // and body do.
  EXPECT_EQ(failed.id, "mount-photos");
  EXPECT_EQ(failed.title, "Could not mount photos");
  EXPECT_EQ(failed.body, "share not exported");
}

// Runs with HOME pointing at a fresh folder.
class KeyFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folders.
    home = std::filesystem::temp_directory_path() / ("keyfile-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home / edition::ConfigDirName());
    // HOME ends in a slash here, while the expected paths have single separators, so keyFileOf has
    // to normalise what it joins.
    homeEnv.emplace("HOME", (home.string() + "/").c_str());
  }
  void TearDown() override {
    // Ends the override before the folder it points to is removed.
    homeEnv.reset();
    std::filesystem::remove_all(home);
  }
  std::filesystem::path home;
  // Optional so that the override can begin in SetUp and end in TearDown, rather than last as long
  // as the object.
  std::optional<testutil::ScopedEnv> homeEnv;
};

TEST_F(KeyFileTest, OwnerAndFile) {
  std::ofstream(home / edition::ConfigDirName() / "zorva-master.key") << "k";
  // The copy is protected by the key of master, so the file looked for is zorva-master.key and not
  // one named after the copy.
  const json copy = {{"name", "copy"}, {"key_volume", "master"}};
  EXPECT_EQ(keyOwnerOf(copy), "master");
  const KeyFile kc = keyFileOf(copy);
  EXPECT_EQ(kc.path, (home / edition::ConfigDirName() / "zorva-master.key").string());
  EXPECT_TRUE(kc.exists);

  // An empty key_volume counts as none, and the volume's own name is used.
  const json own = {{"name", "solo"}, {"key_volume", ""}};
  EXPECT_EQ(keyOwnerOf(own), "solo");
  const KeyFile ko = keyFileOf(own);
  // The path is filled in even though no such file exists; exists alone tells the two cases apart.
  EXPECT_EQ(ko.path, (home / edition::ConfigDirName() / "zorva-solo.key").string());
  EXPECT_FALSE(ko.exists);
}

TEST_F(KeyFileTest, ANameThatWouldLeaveTheKeyFolderHasNoFile) {
  // zorva-x/../../outside.key would clean to a path outside the key folder.
  std::ofstream(home / "outside.key") << "k";
  const KeyFile kf = keyFileOf({{"name", "x/../../outside"}});
  // The file written above does exist, so false here comes from refusing the name and not from
  // finding nothing. The path stays empty too, unlike for a key that is merely absent.
  EXPECT_FALSE(kf.exists);
  EXPECT_EQ(kf.path, "");
}

TEST_F(ActionsTest, MoveHereOfAnIscsiVolumeMovesWithoutMounting) {
  moveHere(app, vols[1]);
  AdwAlertDialog* d = waitDialog();
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(adw_alert_dialog_get_heading(d), "Move scans to this computer?");
  EXPECT_STREQ(adw_alert_dialog_get_body(d),
               "The appliance on the other computer uploads what it still holds, stops and is retired; then scans "
               "is served from this computer. Keep that computer awake until this finishes. If it does not answer, "
               "it is disconnected as it is, and what its write cache still held stays there.");
  EXPECT_EQ(adw_alert_dialog_get_response_appearance(d, "go"), ADW_RESPONSE_SUGGESTED);
  ASSERT_TRUE(respond(d, "go"));
  EXPECT_TRUE(toastShown("scans is served from this computer"));
  // Comparing the whole list also proves that the move was sent once and carried nothing but the
  // id.
  EXPECT_EQ(calls("appliance.move"), (std::vector<json>{json{{"volume_id", 8}}}));
  EXPECT_TRUE(waitCalls("auth.status", 1));
  EXPECT_TRUE(calls("mount.attach").empty());
}

TEST_F(ActionsTest, MoveHereWithoutTheKeyAsksForItFirst) {
  const auto home = std::filesystem::temp_directory_path() / ("movehere-" + std::to_string(::getpid()));
  std::filesystem::create_directories(home);
  // An empty HOME guarantees that no key file is found. With the real one, the outcome would
  // depend on the files of whoever runs the test.
  const testutil::ScopedEnv homeEnv("HOME", home.c_str());
  json vol = vols[0];
  // The customer setting is what makes the missing key file matter; the fixture's records do not
  // have it.
  vol["encryption"] = "customer";
  moveHere(app, vol);
  ASSERT_TRUE(respond(waitDialog(), "go"));
  // Lets the confirmation finish, so that the next wait finds the key prompt and not the dialog
  // just answered.
  pump();
  AdwAlertDialog* prompt = waitDialog();
  ASSERT_NE(prompt, nullptr);
  EXPECT_STREQ(adw_alert_dialog_get_heading(prompt), "Key of photos");
  EXPECT_TRUE(calls("appliance.move").empty());
  enterKey("k");
  ASSERT_TRUE(waitCalls("mount.attach", 1));
  const auto order = methods();
  // Gives the position of the first call of a method, or the length of the list when it was not
  // called. As mount.attach is known to be there, a missing key.put or appliance.move makes one of
  // the comparisons fail.
  const auto at = [&](const char* m) { return std::find(order.begin(), order.end(), m) - order.begin(); };
  EXPECT_LT(at("key.put"), at("appliance.move"));
  EXPECT_LT(at("appliance.move"), at("mount.attach"));
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace gui
