/*
 * Runs real child processes, mostly small shell scripts in a throwaway directory, and judges them
 * by what they leave behind. A step made by the mark helper adds its name to a log file, so the
 * log's contents show which steps ran and in what order, while error text and string streams show
 * the rest. Mount conditions are tested against hand-written mount tables, so nothing has to be
 * mounted. The entry routine is driven separately, with string streams, a fake user lookup and a
 * runner that only records verbs. A stop request outlives the run it interrupts, so a test that
 * makes one must clear it before later runs.
 */
#include "helper/run.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "testutil/scopedenv.h"

namespace helper {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

class TempDir : public ::testing::Test {
 protected:
  // mkdtemp replaces the X characters in place, which is why the name is a writable array and not
  // a string literal. If it fails, dir_ stays empty, and the assertion keeps the test body from
  // running with paths that would start at the root directory.
  void SetUp() override {
    char name[] = "/tmp/helper-run-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    dir_ = name;
    log_ = dir_ + "/log";
    // mark LOG NAME appends NAME; fail MESSAGE CODE says MESSAGE and exits with CODE.
    tool("mark", "#!/bin/sh\necho \"$2\" >>\"$1\"\n");
    tool("fail", "#!/bin/sh\necho \"fail says $1\" >&2\nexit \"$2\"\n");
  }
  void TearDown() override {
    std::error_code ec;
    // The overload with an error code does not throw, so a directory that cannot be fully removed
    // does not turn into a test failure.
    fs::remove_all(dir_, ec);
  }

  std::string tool(const std::string& name, const std::string& script) {
    const std::string path = dir_ + "/" + name;
    write(path, script, 0755);
    return path;
  }
  // Replaces whatever the file held. The temporary stream is closed at the end of its statement,
  // so the text is on file before the mode changes and before a script is executed. The explicit
  // chmod makes the mode exact, whatever the umask is.
  static void write(const std::string& path, const std::string& text, mode_t mode) {
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
  }
  // A missing file reads as an empty string. The tests rely on this: an empty log also means that
  // no marking step ran, because the log file is first created by one.
  static std::string read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Uses lstat, so a symbolic link would report its own mode and not its target's. Returns 0 when
  // the path does not exist, which cannot be mistaken for the modes expected here.
  static mode_t mode(const std::string& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
  // The script's file name also matters: Run puts it in front of the step's error, as in "mark:
  // ... did not appear within 1 s".
  Step mark(const std::string& name) const {
    Step s;
    s.Argv = {dir_ + "/mark", log_, name};
    return s;
  }
  Step fail(const std::string& message, int code) const {
    Step s;
    s.Argv = {dir_ + "/fail", message, std::to_string(code)};
    return s;
  }
  std::string log() const { return read(log_); }

  std::string dir_, log_;
  std::ostringstream out_, err_;
};

using Runner = TempDir;

// Whether a child of this process runs the program named comm now (past its
// exec, not yet ended).
bool childRuns(const std::string& comm) {
  std::error_code ec;
  // Processes come and go during the scan, so the iteration uses error codes in place of
  // exceptions. An error ends the loop and gives false, which the caller treats as "not yet" and
  // tries again.
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    std::ifstream f(it->path() / "stat");
    std::string stat;
    // Entries of /proc that are not processes have no stat file below them, and a process may end
    // before it is read; both are skipped here.
    if (!std::getline(f, stat)) continue;
    // The program name may itself contain spaces or parentheses, so it is bounded by the first
    // opening and the last closing one. For "42 (sleep) S 7 ..." open is 3 and close is 9; the
    // state starts at close + 2 = 11, and the name is the 5 characters from position 4.
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 > stat.size()) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    long ppid = 0;
    // Only children of this process count. A zombie has already ended but keeps its name, so it is
    // excluded. Between fork and exec a child still carries its parent's name, which is why a
    // match on the name means the exec is done.
    if (!(rest >> state >> ppid) || ppid != ::getpid() || state == 'Z') continue;
    if (stat.compare(open + 1, close - open - 1, comm) == 0) return true;
  }
  return false;
}

// Three kinds of failure meet in one run. The optional step's exit 1 is reported and passed over,
// exit 15 is on the ignore list and passes without a report, and exit 3 stops the run, so s3 is
// never logged. A failing clean-up step neither stops c2 nor replaces the error of the step that
// failed first.
TEST_F(Runner, FailingStepStopsTheRunAndCleanupStillRuns) {
  Request r;
  Step optional = fail("optional", 1);
  optional.Optional = true;
  Step ignored = fail("exists already", 15);
  ignored.IgnoreExit = {15};
  r.Steps = {mark("s1"), optional, ignored, mark("s2"), fail("hard", 3), mark("s3")};
  r.Cleanup = {mark("c1"), fail("cleanup", 9), mark("c2")};
  const auto e = helper::Run(r, out_, err_);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->text, "fail: exit status 3");
  EXPECT_EQ(log(), "s1\ns2\nc1\nc2\n");
  EXPECT_EQ(err_.str(),
            "fail says optional\n"
            "zorva-mount-helper: fail failed (continuing): exit status 1\n"
            "fail says exists already\n"
            "fail says hard\n");  // clean-up output is discarded
}

TEST_F(Runner, CleanupRunsAfterSuccess) {
  Request r;
  r.Steps = {mark("s1")};
  r.Cleanup = {mark("c1")};
  EXPECT_FALSE(helper::Run(r, out_, err_).has_value());
  EXPECT_EQ(log(), "s1\nc1\n");
}

TEST_F(Runner, FilesAreWrittenFirstAndRemovedByCleanup) {
  // The directories made in the first round are still there in the second, but the credentials
  // file is gone, so both a fresh and an existing parent directory are covered.
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "failing run" : "good run");
    const std::string cred = dir_ + "/run/lumvane/1000/smb-docs.cred";
    Request r;
    r.Files[cred] = "username=ann\npassword=pw\n";
    Step show;
    // The step reports the file's mode and contents itself, which proves that the file was
    // complete before the first step began. The path is passed as $1, after "sh" as $0, so the
    // shell does not parse it as script text.
    show.Argv = {"/bin/sh", "-c", "stat -c %a \"$1\"; cat \"$1\"", "sh", cred};
    r.Steps = {show};
    if (fails) r.Steps.push_back(fail("mount", 32));
    // The fields are given by position, so this line depends on the order in which Step declares
    // them.
    r.Cleanup = {Step{{"/bin/rm", "-f", cred}, {}, false, "", "", "", {}, ""}};
    std::ostringstream out;
    const auto e = helper::Run(r, out, err_);
    EXPECT_EQ(e.has_value(), fails);
    EXPECT_EQ(out.str(), "600\nusername=ann\npassword=pw\n");
    EXPECT_FALSE(fs::exists(cred));
    // Parent directories that had to be created are private as well, from the topmost new one
    // down.
    EXPECT_EQ(mode(dir_ + "/run"), 0700u);
    EXPECT_EQ(mode(dir_ + "/run/lumvane/1000"), 0700u);
  }
}

TEST_F(Runner, ExistingFileKeepsItsModeAndLosesItsContents) {
  const std::string keep = dir_ + "/keep";
  ASSERT_TRUE(fs::create_directory(keep));
  ::chmod(keep.c_str(), 0755);
  // The old text is longer on purpose. Overwriting without truncation would leave "newolder and
  // longer text", and the tail of an earlier secret could survive in the same way.
  write(keep + "/f", "an older and longer text", 0640);
  Request r;
  r.Files[keep + "/f"] = "new";
  EXPECT_FALSE(helper::Run(r, out_, err_).has_value());
  EXPECT_EQ(read(keep + "/f"), "new");
  EXPECT_EQ(mode(keep + "/f"), 0640u);
  EXPECT_EQ(mode(keep), 0755u);
}

// A file that cannot be written ends the run before the first step, and the clean-up is skipped
// too, as the empty log shows. The three paths fail differently: one needs a directory below a
// plain file, one is a symbolic link, which is refused and not followed, and one is itself a
// directory.
TEST_F(Runner, UnwritableFileStopsBeforeAnyStepOrCleanup) {
  write(dir_ + "/plain", "", 0644);
  write(dir_ + "/target", "untouched", 0644);
  fs::create_symlink(dir_ + "/target", dir_ + "/link");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {dir_ + "/plain/sub/f", "mkdir " + dir_ + "/plain: Not a directory"},
      {dir_ + "/link", "open " + dir_ + "/link: Too many levels of symbolic links"},
      {dir_, "open " + dir_ + ": Is a directory"},
  };
  for (const auto& [path, want] : cases) {
    Request r;
    r.Files[path] = "secret";
    r.Steps = {mark("s1")};
    r.Cleanup = {mark("c1")};
    const auto e = helper::Run(r, out_, err_);
    ASSERT_TRUE(e.has_value()) << path;
    EXPECT_EQ(e->text, want);
  }
  EXPECT_EQ(log(), "");
  EXPECT_EQ(read(dir_ + "/target"), "untouched");
}

// Calls run for a single step, so the errors lack the tool name that Run puts in front: "exit
// status 1" here would be "false: exit status 1" there. Death by a signal is matched in the ignore
// list as -1, and a tool that cannot be started is reported with its full path and the system's
// reason.
TEST_F(Runner, OutcomeOfATool) {
  const std::string noexec = tool("noexec", "#!/bin/sh\n");
  ::chmod(noexec.c_str(), 0644);
  struct Case {
    std::vector<std::string> argv;
    std::vector<int> ignore;
    std::string error;  // empty: success
  };
  const std::vector<Case> cases = {
      {{"/bin/true"}, {}, ""},
      {{"/bin/false"}, {}, "exit status 1"},
      {{"/bin/sh", "-c", "exit 15"}, {15}, ""},
      {{"/bin/sh", "-c", "exit 16"}, {15}, "exit status 16"},
      {{"/bin/sh", "-c", "kill -KILL $$"}, {}, "signal: killed"},
      {{"/bin/sh", "-c", "kill -TERM $$"}, {}, "signal: terminated"},
      {{"/bin/sh", "-c", "kill -KILL $$"}, {-1}, ""},
      {{dir_ + "/absent"}, {}, "start " + dir_ + "/absent: No such file or directory"},
      {{noexec}, {}, "start " + noexec + ": Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.argv));
    Step s;
    s.Argv = c.argv;
    s.IgnoreExit = c.ignore;
    const auto e = run(out_, err_, s);
    EXPECT_EQ(e ? e->text : "", c.error);
  }
}

TEST_F(Runner, ToolsGetOnlyPathAndLang) {
  // Set in the test process, where a child would normally inherit it. Since env prints its whole
  // environment, the exact comparison below shows that nothing but the two fixed variables gets
  // through.
  testutil::ScopedEnv leak("HELPER_TEST_LEAK", "must not pass");
  Step s;
  s.Argv = {"/usr/bin/env"};
  EXPECT_FALSE(run(out_, err_, s).has_value());
  EXPECT_EQ(out_.str(), "PATH=/usr/sbin:/usr/bin:/sbin:/bin\nLANG=C\n");
}

TEST_F(Runner, StandardInputIsTheStepsBytesOrEmpty) {
  Step cat;
  cat.Argv = {"/bin/cat"};
  cat.Stdin = "pw\nsecond";
  EXPECT_FALSE(run(out_, err_, cat).has_value());
  EXPECT_EQ(out_.str(), "pw\nsecond");

  cat.Stdin.reset();  // cat must see an end at once, not wait on a terminal
  std::ostringstream none;
  EXPECT_FALSE(run(none, err_, cat).has_value());
  EXPECT_EQ(none.str(), "");

  // More than a pipe holds, both through and into a tool that never reads it.
  const std::string big(3 << 20, 'x');
  // This is 3 MiB. cat writes while it still reads, so its input must be fed and its output
  // drained at the same time; doing one after the other would block both sides once the pipes are
  // full.
  cat.Stdin = big;
  std::ostringstream copy;
  EXPECT_FALSE(run(copy, err_, cat).has_value());
  EXPECT_EQ(copy.str().size(), big.size());
  // This tool ends without reading, so writing its input breaks off part way. That must neither
  // count as a failure of the step nor kill the test process with SIGPIPE.
  Step deaf;
  deaf.Argv = {"/bin/true"};
  deaf.Stdin = big;
  EXPECT_FALSE(run(out_, err_, deaf).has_value());
}

TEST_F(Runner, OutputsAreJoined) {
  Step s;
  s.Argv = {"/bin/sh", "-c", "echo to-out; echo to-err >&2"};
  EXPECT_FALSE(run(out_, err_, s).has_value());
  EXPECT_EQ(out_.str(), "to-out\n");
  EXPECT_EQ(err_.str(), "to-err\n");
}

TEST_F(Runner, OutputOfSomethingLeftBehindIsNotWaitedFor) {
  Step s;
  // The background sleep inherits the shell's standard output and keeps that pipe open for 30
  // seconds. Reading until the end of the pipe would take that long, so run has to return soon
  // after the shell itself exits, yet still deliver what was printed before.
  s.Argv = {"/bin/sh", "-c", "echo started; sleep 30 & exit 0"};
  const auto start = steady_clock::now();
  EXPECT_FALSE(run(out_, err_, s).has_value());
  EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(out_.str(), "started\n");
}

TEST_F(Runner, WaitsForAPathThatAppearsLate) {
  const std::string late = dir_ + "/late";
  std::thread maker([&] {
    std::this_thread::sleep_for(milliseconds(600));
    write(late, "", 0644);
  });
  Request r;
  Step s = mark("ran");
  s.WaitFor = late;
  r.Steps = {s};
  RunOptions opts;
  opts.waitLimit = milliseconds(10000);
  const auto start = steady_clock::now();
  const auto e = helper::Run(r, out_, err_, opts);
  const auto took = steady_clock::now() - start;
  // Joined before the checks, since a thread that is still joinable when destroyed ends the whole
  // program.
  maker.join();
  EXPECT_FALSE(e.has_value()) << e->text;
  EXPECT_EQ(log(), "ran\n");
  // The lower bound is a little under the 600 ms delay because the thread may begin its sleep
  // before start is read. The upper bound shows that the step ran soon after the path appeared and
  // did not sit out the 10 second limit.
  EXPECT_GE(took, milliseconds(550));
  EXPECT_LT(took, milliseconds(5000));
}

TEST_F(Runner, GivesUpOnAPathThatNeverAppears) {
  Request r;
  Step s = mark("ran");
  s.WaitFor = dir_ + "/never";
  r.Steps = {s};
  r.Cleanup = {mark("c1")};
  RunOptions opts;
  opts.waitLimit = milliseconds(1000);
  const auto start = steady_clock::now();
  const auto e = helper::Run(r, out_, err_, opts);
  // The whole limit must pass before the step is given up. It then fails like any other step: its
  // command is not run, and the clean-up is.
  EXPECT_GE(steady_clock::now() - start, milliseconds(1000));
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->text, "mark: " + dir_ + "/never did not appear within 1 s");
  EXPECT_EQ(log(), "c1\n");
  EXPECT_EQ(RunOptions().waitLimit, milliseconds(30000));
}

TEST_F(Runner, MountTable) {
  const std::string table = dir_ + "/mounts";
  // The lines cover a row with one field, fields separated by several blanks or a tab, a row with
  // only two fields, and two mounts on the same directory.
  write(table,
        "/dev/sda1 / ext4 rw 0 0\n"
        "short-line\n"
        "/dev/loop3 /mnt/zorva/a xfs rw 0 0\n"
        "tmpfs  /mnt/zorva/b\ttmpfs rw 0 0\n"
        "/dev/loop4 /mnt/zorva/a ext4 rw 0 0\n"
        "/dev/x /mnt/zorva/two-fields\n",
        0644);
  EXPECT_TRUE(isMounted("/mnt/zorva/a", table));
  EXPECT_TRUE(isMounted("/mnt/zorva/b", table));
  EXPECT_TRUE(isMounted("/mnt/zorva/two-fields", table));
  // Mount points are compared as whole strings: a trailing slash or a parent directory does not
  // match, and the next line shows that a name in the source column does not either.
  EXPECT_FALSE(isMounted("/mnt/zorva/a/", table));
  EXPECT_FALSE(isMounted("/mnt/zorva", table));
  EXPECT_FALSE(isMounted("short-line", table));
  // Two rows name this directory, and the first one, loop3 with xfs, is the answer.
  EXPECT_EQ(mountSource("/mnt/zorva/a", table), std::make_pair(std::string("/dev/loop3"), std::string("xfs")));
  EXPECT_EQ(mountSource("/mnt/zorva/b", table), std::make_pair(std::string("tmpfs"), std::string("tmpfs")));
  // The row has no type field, so the pair is empty although isMounted is true for the same path.
  EXPECT_EQ(mountSource("/mnt/zorva/two-fields", table), std::make_pair(std::string(), std::string()));
  // An unreadable table counts as mounted, and as no source.
  EXPECT_TRUE(isMounted("/anything", dir_ + "/absent"));
  EXPECT_EQ(mountSource("/anything", dir_ + "/absent"), std::make_pair(std::string(), std::string()));
  EXPECT_TRUE(isMounted("/proc"));  // the real table
}

TEST_F(Runner, OnlyIfMounted) {
  RunOptions opts;
  opts.mountTable = dir_ + "/mounts";
  write(opts.mountTable, "tmpfs /mnt/zorva/here tmpfs rw 0 0\n", 0644);
  Request r;
  Step here = mark("here"), gone = mark("gone");
  here.OnlyIfMounted = "/mnt/zorva/here";
  gone.OnlyIfMounted = "/mnt/zorva/gone";
  // The skipped step comes first, which shows that an unmet condition is not an error and does not
  // hold back the steps after it.
  r.Steps = {gone, here};
  EXPECT_FALSE(helper::Run(r, out_, err_, opts).has_value());
  EXPECT_EQ(log(), "here\n");
}

TEST_F(Runner, GrowChoosesTheToolByFilesystemType) {
  RunOptions opts;
  opts.mountTable = dir_ + "/mounts";
  write(opts.mountTable,
        "/dev/sdz1 /mnt/zorva/fat vfat rw 0 0\n"
        "/dev/sdz2 /mnt/zorva/b btrfs rw 0 0\n",
        0644);
  struct Case {
    std::string mp, error, said;
  };
  const bool btrfs = fs::exists("/usr/bin/btrfs");
  // Until a tool has been chosen the step is called "grow" in errors; afterwards it carries the
  // tool's name. The announcement is written before the tool starts, so it is expected even where
  // the start fails.
  const std::vector<Case> cases = {
      {"/mnt/zorva/fat", "grow: /mnt/zorva/fat: a vfat filesystem is not grown here", ""},
      {"/mnt/zorva/none", "grow: /mnt/zorva/none is not mounted", ""},
      // The chosen tool names the step, also when it cannot start.
      {"/mnt/zorva/b", btrfs ? "" : "btrfs: start /usr/bin/btrfs: No such file or directory",
       "zorva-mount-helper: growing /mnt/zorva/b (btrfs on /dev/sdz2)\n"},
  };
  for (const auto& c : cases) {
    if (c.error.empty()) continue;  // a real btrfs would try to grow /dev/sdz2
    SCOPED_TRACE(c.mp);
    Request r;
    Step g;
    g.GrowFS = c.mp;
    r.Steps = {g};
    std::ostringstream err;
    const auto e = helper::Run(r, out_, err, opts);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->text, c.error);
    // Only the beginning is compared, so further output does not matter. For the cases with an
    // empty text this check holds trivially.
    EXPECT_EQ(err.str().substr(0, c.said.size()), c.said);
  }
}

// Tests that need real filesystem tools, working on ordinary files in the temporary directory in
// place of block devices. Skipping in SetUp also keeps the test body from running where the tools
// are not installed.
class Images : public TempDir {
 protected:
  void SetUp() override {
    TempDir::SetUp();
    if (!fs::exists("/usr/sbin/mkfs.ext4") || !fs::exists("/usr/sbin/blkid")) {
      GTEST_SKIP() << "mkfs.ext4 or blkid is not installed";
    }
  }
  std::string image(const std::string& name, std::uintmax_t size, bool ext4) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path).close();
    // Extending an empty file fills it with zeros, so an image without a filesystem is blank to
    // blkid. The file has to exist first, because resize_file does not create one.
    fs::resize_file(path, size);
    if (ext4) {
      Step mkfs;
      // -F makes mkfs.ext4 accept a regular file, which is not a block device.
      mkfs.Argv = {"/usr/sbin/mkfs.ext4", "-q", "-F", path};
      std::ostringstream ignore;
      const auto e = run(ignore, ignore, mkfs);
      EXPECT_FALSE(e.has_value()) << e->text << ignore.str();
    }
    return path;
  }
  // With -p blkid probes the device itself and bypasses its cache, so a second call after growing
  // sees the new size. The result is the number with its newline; a failing blkid shows up as a
  // size that does not match.
  static std::string fsSize(const std::string& dev) {
    Step s;
    s.Argv = {"/usr/sbin/blkid", "-p", "-o", "value", "-s", "FSSIZE", dev};
    std::ostringstream out, err;
    run(out, err, s);
    return out.str();
  }
};

TEST_F(Images, OnlyIfBlankUsesBlkid) {
  const std::string zeros = image("zeros.img", 8 << 20, false);
  const std::string ext4 = image("ext4.img", 8 << 20, true);
  Request r;
  Step onZeros = mark("zeros"), onExt4 = mark("ext4");
  onZeros.OnlyIfBlank = zeros;
  onExt4.OnlyIfBlank = ext4;
  // The image with a filesystem comes first, so its step must be skipped quietly and the run must
  // go on to the blank one.
  r.Steps = {onExt4, onZeros};
  EXPECT_FALSE(helper::Run(r, out_, err_).has_value());
  EXPECT_EQ(log(), "zeros\n");
  EXPECT_EQ(err_.str(), "zorva-mount-helper: " + zeros + " is blank; making its filesystem\n");

  Step odd = mark("odd");
  // blkid takes this for an option and fails in a way that does not mean "nothing found". Such a
  // failure must be reported and the step not run, since taking it for blank would lead to
  // formatting a device whose contents are unknown.
  odd.OnlyIfBlank = "--no-such-option";
  const auto e = run(out_, err_, odd);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->text.rfind("blkid --no-such-option: exit status ", 0), 0u) << e->text;
  EXPECT_EQ(log(), "zeros\n");
}

TEST_F(Images, GrowsAnExt4ImageThroughItsSource) {
  const std::string img = image("grow.img", 8 << 20, true);
  const std::string before = fsSize(img);
  // This enlarges only the container; the filesystem inside stays at 8 MiB until the step grows
  // it. The table names the image as the source of a mount that does not exist, so the growth from
  // 8388608 to 16777216 bytes shows that the tool was given the source.
  fs::resize_file(img, 16 << 20);
  RunOptions opts;
  opts.mountTable = dir_ + "/mounts";
  write(opts.mountTable, img + " /mnt/zorva/g ext4 rw 0 0\n", 0644);
  Request r;
  Step g;
  g.GrowFS = "/mnt/zorva/g";
  r.Steps = {g};
  std::ostringstream out, err;
  const auto e = helper::Run(r, out, err, opts);
  EXPECT_FALSE(e.has_value()) << e->text << err.str();
  EXPECT_EQ(err.str().rfind("zorva-mount-helper: growing /mnt/zorva/g (ext4 on " + img + ")\n", 0), 0u)
      << err.str();
  EXPECT_EQ(before, "8388608\n");
  EXPECT_EQ(fsSize(img), "16777216\n");
}

TEST_F(Runner, StopRequestEndsTheToolAndKeepsTheCleanup) {
  Request r;
  Step wait;
  wait.Argv = {"/bin/sleep", "20"};
  r.Steps = {mark("s1"), wait, mark("s2")};
  r.Cleanup = {mark("c1")};
  // The stop comes while the tool runs, so it is the tool that gets it.
  std::thread stopper([] {
    const auto deadline = steady_clock::now() + std::chrono::seconds(20);
    while (!childRuns("sleep") && steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(5));
    requestStop(SIGTERM);
  });
  const auto start = steady_clock::now();
  const auto e = helper::Run(r, out_, err_);
  stopper.join();
  // The request stays in force after Run returns, so it is cleared once the stopper thread can no
  // longer set it.
  clearStop();
  EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(10));
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->text, "sleep: signal: terminated");
  EXPECT_EQ(log(), "s1\nc1\n");

  // A stop that comes before the run starts writes and runs nothing.
  requestStop(SIGINT);
  Request later;
  later.Files[dir_ + "/f"] = "x";
  later.Steps = {mark("s3")};
  const auto e2 = helper::Run(later, out_, err_);
  clearStop();
  ASSERT_TRUE(e2.has_value());
  EXPECT_EQ(e2->text, "interrupted (signal: interrupt)");
  EXPECT_FALSE(fs::exists(dir_ + "/f"));
  EXPECT_EQ(log(), "s1\nc1\n");
}

// A value is hidden when it follows a "-v" that itself directly follows an argument naming a
// password. In {"password", "-v", "x", "-v", "y"} that holds for x but not for y, whose "-v" comes
// after x. The option is matched exactly, so "-V" hides nothing, and a password name standing as a
// value is left as it is.
TEST(Mask, HidesOnlyPasswordValues) {
  using V = std::vector<std::string>;
  const std::vector<std::pair<V, V>> cases = {
      {{"iscsiadm", "-n", "node.session.auth.password", "-v", "pw"},
       {"iscsiadm", "-n", "node.session.auth.password", "-v", "<secret>"}},
      {{"-n", "node.session.auth.password_in", "-v", "pw"}, {"-n", "node.session.auth.password_in", "-v", "<secret>"}},
      {{"-n", "node.session.auth.username", "-v", "ann"}, {"-n", "node.session.auth.username", "-v", "ann"}},
      {{"password", "-V", "pw"}, {"password", "-V", "pw"}},
      {{"-v", "password"}, {"-v", "password"}},
      {{"password", "-v", "x", "-v", "y"}, {"password", "-v", "<secret>", "-v", "y"}},
      {{}, {}},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(mask(in), want) << ::testing::PrintToString(in);
}

// The entry routine, driven without a real process around it.
class Entry : public ::testing::Test {
 protected:
  testutil::ScopedEnv uid_{"PKEXEC_UID", nullptr};

  struct Outcome {
    int code;
    std::string out, err;
    std::vector<std::string> ran;  // verbs handed to the runner
    std::string unread;            // what was left on standard input
  };
  // Runs the entry routine once with a made-up caller and collects what it did. No pkexecUID means
  // that the variable is unset; uid serves as the real group as well, and runError is what the
  // fake runner returns.
  Outcome call(const std::vector<std::string>& args, std::optional<std::string> pkexecUID, std::int64_t uid = 0,
               std::int64_t euid = 0, const std::string& input = "", std::optional<Error> runError = {}) {
    uid_.set(pkexecUID ? pkexecUID->c_str() : nullptr);
    std::istringstream in(input);
    std::ostringstream out, err;
    Outcome o;
    Process p;
    p.in = &in;
    p.out = &out;
    p.err = &err;
    // Only 1000 and 1001 are known users, each with a group of the same number; others fail as an
    // unknown user would.
    p.lookup = [](std::int64_t id) -> Result<std::int64_t> {
      if (id == 1000 || id == 1001) return id;
      return Error{"user: unknown userid " + std::to_string(id)};
    };
    p.uid = uid;
    p.gid = uid;
    p.euid = euid;
    p.runRequest = [&](const Request& r, std::ostream&, std::ostream&) {
      o.ran.push_back(r.Verb);
      return runError;
    };
    o.code = run(args, p);
    o.out = out.str();
    o.err = err.str();
    // The inputs contain no null character, so this takes everything that is left, line breaks
    // included, and shows exactly how much the routine consumed.
    std::getline(in, o.unread, '\0');
    return o;
  }
};

TEST_F(Entry, BadInputGetsOneLineAndItsCodeAndNothingRuns) {
  const std::string usage =
      "usage: zorva-mount-helper [--print] <mount-smb|mount-nfs|iscsi-login|iscsi-logout|iscsi-grow|umount|"
      "directory-join|directory-leave> --key value ...\n";
  const std::vector<std::string> um = {"umount", "--mountpoint", "/mnt/zorva/data"};
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> pkexec;
    std::int64_t euid;
    int code;
    std::string err;
  };
  // The cases also fix the order of the checks. A malformed command line gives 2 even without
  // PKEXEC_UID, as with --Mountpoint. The caller is checked next, so the unknown verb "mount"
  // gives 3 when the variable is missing and 2 only when it is good.
  const std::vector<Case> cases = {
      {{}, "1000", 0, 2, usage},
      {{"--print"}, "1000", 0, 2, usage},
      {{"umount", "--mountpoint"}, "1000", 0, 2, "zorva-mount-helper: --mountpoint needs a value\n"},
      {{"umount", "data"}, "1000", 0, 2,
       "zorva-mount-helper: unexpected argument \"data\" (options are --key value)\n"},
      {{"umount", "--Mountpoint=x"}, std::nullopt, 0, 2, "zorva-mount-helper: unknown option --Mountpoint\n"},
      {um, std::nullopt, 0, 3,
       "zorva-mount-helper: PKEXEC_UID is not set: zorva-mount-helper runs through pkexec only\n"},
      {um, "0", 0, 3, "zorva-mount-helper: PKEXEC_UID \"0\" is not a user id\n"},
      {um, "root", 0, 3, "zorva-mount-helper: PKEXEC_UID \"root\" is not a user id\n"},
      {um, "4242", 0, 3, "zorva-mount-helper: user: unknown userid 4242\n"},
      {{"mount", "--server=x"}, "1000", 0, 2, "zorva-mount-helper: unknown verb \"mount\"\n"},
      {{"mount", "--server=x"}, std::nullopt, 0, 3,
       "zorva-mount-helper: PKEXEC_UID is not set: zorva-mount-helper runs through pkexec only\n"},
      {{"umount"}, "1000", 0, 2, "zorva-mount-helper: --mountpoint is required\n"},
      {{"umount", "--mountpoint=/mnt/zorva/x", "--server=s"}, "1000", 0, 2,
       "zorva-mount-helper: option --server is not accepted by this verb\n"},
      {um, "1000", 1000, 3, "zorva-mount-helper: not root -- it is started through pkexec, never by hand\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args) + " PKEXEC_UID=" + c.pkexec.value_or("(unset)"));
    const auto o = call(c.args, c.pkexec, 1000, c.euid);
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(o.out, "");
    EXPECT_TRUE(o.ran.empty());
  }
}

TEST_F(Entry, RunsAsRootAndMapsTheOutcome) {
  const std::vector<std::string> um = {"umount", "--mountpoint", "/mnt/zorva/data"};
  const auto ok = call(um, "1000", 1000, 0);
  EXPECT_EQ(ok.code, 0);
  EXPECT_EQ(ok.ran, std::vector<std::string>{"umount"});
  EXPECT_EQ(ok.err, "");

  // The runner's error is printed behind the program's name and gives exit code 1, which keeps it
  // apart from the codes for bad usage and a bad caller.
  const auto failed = call(um, "1000", 1000, 0, "", Error{"umount: exit status 32"});
  EXPECT_EQ(failed.code, 1);
  EXPECT_EQ(failed.err, "zorva-mount-helper: umount: exit status 32\n");
}

TEST_F(Entry, PrintModeFallsBackToTheOwnUser) {
  const std::vector<std::string> smb = {"--print", "mount-smb", "--server=s", "--share=d",
                                        "--mountpoint=/mnt/zorva/d", "--mode=krb5"};
  // Neither PKEXEC_UID nor root is needed to print: the listing is built for the real user, 1001.
  // Real user 0 gets 1000 in its place, as the next call shows.
  const auto user = call(smb, std::nullopt, 1001, 1001);
  EXPECT_EQ(user.code, 0) << user.err;
  EXPECT_NE(user.out.find("uid=1001,gid=1001,"), std::string::npos) << user.out;
  EXPECT_NE(user.out.find("cruid=1001"), std::string::npos) << user.out;
  const auto root = call(smb, std::nullopt, 0, 0);
  EXPECT_NE(root.out.find("uid=1000,gid=1000,"), std::string::npos) << root.out;
  // PKEXEC_UID wins when it is good, also in print mode.
  const auto given = call(smb, "1000", 1001, 1001);
  EXPECT_NE(given.out.find("uid=1000,gid=1000,"), std::string::npos) << given.out;
  for (const auto& o : {user, root, given}) EXPECT_TRUE(o.ran.empty());

  const auto um = call({"--print", "umount", "--mountpoint", "/mnt/zorva/data"}, std::nullopt, 1001, 1001);
  EXPECT_EQ(um.code, 0);
  EXPECT_EQ(um.out, "/bin/umount /mnt/zorva/data\n/bin/rmdir /mnt/zorva/data\n");
  EXPECT_EQ(um.err, "");
}

TEST_F(Entry, StandardInputIsReadOnlyByVerbsWithSecrets) {
  // Four lines, of which mount-smb takes three, leaving "left" unread. umount must not touch any
  // of them.
  const std::string input = "ann\npw\nm\nleft\n";
  const auto um = call({"--print", "umount", "--mountpoint=/mnt/zorva/d"}, "1000", 1000, 0, input);
  EXPECT_EQ(um.unread, input);
  const auto smb = call({"--print", "mount-smb", "--server=s", "--share=d", "--mountpoint=/mnt/zorva/d"}, "1000",
                        1000, 0, input);
  EXPECT_EQ(smb.code, 0) << smb.err;
  EXPECT_EQ(smb.unread, "left\n");
  // The password was read from the input, yet it must not appear in the printed steps.
  EXPECT_EQ(smb.out.find("pw"), std::string::npos);
  const auto join = call({"--print", "directory-join", "--domain=corp.example"}, "1000", 1000, 0, "x\nadminpw\n");
  EXPECT_EQ(join.code, 0) << join.err;
  EXPECT_EQ(join.out.find("adminpw"), std::string::npos);
}

}  // namespace
}  // namespace helper
