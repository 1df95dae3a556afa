#include "gui/pagetexts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace gui {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// ---- Volumes ---------------------------------------------------------------

TEST(VolumesText, ProtoLabelByContainment) {
  const struct {
    const char* type;
    const char* want;
  } cases[] = {{"iscsi", "iSCSI"}, {"block-iscsi", "iSCSI"}, {"nfs", "NFS"}, {"nfs4", "NFS"},
               {"smb", "SMB"},     {"", "SMB"},             {"ISCSI", "SMB"}};
  for (const auto& c : cases) EXPECT_EQ(protoLabel(c.type), c.want) << c.type;
}

TEST(VolumesText, MountOfMatchesNamesExactlyAndTakesTheFirst) {
  State st;
  st.mounts = json::array({{{"name", "Docs"}, {"mountpoint", "/mnt/zorva/Docs"}},
                           {{"name", "docs"}, {"mountpoint", "/mnt/zorva/docs"}},
                           {{"name", "docs"}, {"mountpoint", "/second"}}});
  EXPECT_EQ(mountOf(st, "docs"), "/mnt/zorva/docs");
  EXPECT_EQ(mountOf(st, "DOCS"), "");
  EXPECT_EQ(mountOf(st, "doc"), "");
  EXPECT_EQ(whereIs(st, {{"name", "Docs"}}), "/mnt/zorva/Docs");
  EXPECT_EQ(whereIs(st, {{"name", "media"}}), "not mounted on this computer");
}

// ---- Volume settings -------------------------------------------------------

TEST(Secs, SecondsMinutesHours) {
  const struct {
    int64_t in;
    const char* want;
  } cases[] = {{0, "0 s"},        {89, "89 s"},       {90, "2 min"},      {149, "2 min"},
               {150, "3 min"},    {5399, "90 min"},   {5400, "1.5 h"},    {7200, "2.0 h"}};
  for (const auto& c : cases) EXPECT_EQ(secs(c.in), c.want) << c.in;
}

TEST(WritebackText, BacklogCatchUpAndState) {
  const int64_t gib = int64_t{1} << 30;
  const struct {
    json wb;
    const char* want;
  } cases[] = {
      {json::object(), "synced, nothing waiting"},
      {{{"backlog_blocks", 0}, {"backlog_bytes", gib}}, "synced, nothing waiting"},
      {{{"backlog_blocks", 3}, {"backlog_bytes", 2 * gib}, {"oldest_unuploaded_seconds", 45}, {"catch_up_seconds", 0}},
       "2 GiB — oldest write 45 s old"},
      {{{"backlog_blocks", 3}, {"backlog_bytes", 2 * gib}, {"oldest_unuploaded_seconds", 600},
        {"catch_up_seconds", 130.7}, {"state", "uploading"}},
       "2 GiB — oldest write 10 min old, about 2 min to catch up (uploading)"},
      {{{"backlog_blocks", 1}, {"backlog_bytes", gib}, {"catch_up_seconds", "12"}, {"state", "quiet"},
        {"quiet_seconds", 30}},
       "1 GiB — oldest write 0 s old (starts 30 s after writes pause)"},
      {{{"backlog_blocks", 1}, {"backlog_bytes", gib}, {"state", "busy"}},
       "1 GiB — oldest write 0 s old (held while the volume is written)"},
      {{{"backlog_blocks", 1}, {"backlog_bytes", gib}, {"state", "paused"}}, "1 GiB — oldest write 0 s old"},
      {"not an object", "synced, nothing waiting"},
  };
  for (const auto& c : cases) EXPECT_EQ(writebackText(c.wb), c.want) << c.wb.dump();
}

TEST(WritebackText, NamesTheLastConsistentPoint) {
  const Instant t = parseTime("2026-05-01T12:00:00Z").value().at;
  setNowForTesting([t] { return t; });
  EXPECT_EQ(writebackText({{"backlog_blocks", 0}, {"last_consistent_at", "2026-05-01T11:55:00Z"}}),
            "synced, nothing waiting — last consistent point " + ago("2026-05-01T11:55:00Z"));
  setNowForTesting({});
}

}  // namespace
}  // namespace gui
