// The built program: how it links, what it answers on its command line, and
// real mounts in a private mount namespace.
#include <elf.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "helper/build.h"
#include "helper/run.h"

namespace {

namespace fs = std::filesystem;
const char* const kBinary = HELPER_BINARY;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The types of an ELF file's program headers; empty when it is no 64-bit ELF file.
std::vector<Elf64_Word> segmentTypes(const std::string& path) {
  const std::string elf = slurp(path);
  Elf64_Ehdr eh;
  if (elf.size() < sizeof eh) return {};
  std::memcpy(&eh, elf.data(), sizeof eh);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
      eh.e_phentsize != sizeof(Elf64_Phdr) ||
      eh.e_phoff + std::uint64_t{eh.e_phnum} * sizeof(Elf64_Phdr) > elf.size()) {
    return {};
  }
  std::vector<Elf64_Word> types;
  for (int i = 0; i < eh.e_phnum; ++i) {
    Elf64_Phdr ph;
    std::memcpy(&ph, elf.data() + eh.e_phoff + i * sizeof ph, sizeof ph);
    types.push_back(ph.p_type);
  }
  return types;
}

bool has(const std::vector<Elf64_Word>& types, Elf64_Word t) {
  return std::find(types.begin(), types.end(), t) != types.end();
}

TEST(Binary, IsFullyStatic) {
  // The reader finds the loader of an ordinary dynamic program.
  const auto sh = segmentTypes("/bin/sh");
  ASSERT_FALSE(sh.empty());
  EXPECT_TRUE(has(sh, PT_INTERP) && has(sh, PT_DYNAMIC));

  if (!HELPER_STATIC) {
    GTEST_SKIP() << "sanitizer builds link the helper dynamically: their runtimes cannot link statically";
  }
  const auto types = segmentTypes(kBinary);
  ASSERT_FALSE(types.empty()) << kBinary << " is no 64-bit ELF file";
  EXPECT_FALSE(has(types, PT_INTERP)) << "the helper names a program loader";
  EXPECT_FALSE(has(types, PT_DYNAMIC)) << "the helper has a dynamic section";
}

struct Ran {
  int code = -1;
  std::string out, err;
};

// Starts the helper with exactly the environment given, as the given user.
Ran start(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& input = "",
             std::optional<uid_t> as = std::nullopt) {
  char dir[] = "/tmp/helper-main-XXXXXX";
  if (::mkdtemp(dir) == nullptr) return {};
  const std::string in = std::string(dir) + "/in", out = std::string(dir) + "/out", err = std::string(dir) + "/err";
  std::ofstream(in) << input;
  std::vector<char*> av{const_cast<char*>(kBinary)};
  for (const auto& a : args) av.push_back(const_cast<char*>(a.c_str()));
  av.push_back(nullptr);
  std::vector<char*> ev;
  for (const auto& e : env) ev.push_back(const_cast<char*>(e.c_str()));
  ev.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fds[3] = {::open(in.c_str(), O_RDONLY), ::open(out.c_str(), O_WRONLY | O_CREAT, 0666),
                        ::open(err.c_str(), O_WRONLY | O_CREAT, 0666)};
    for (int i = 0; i < 3; ++i) ::dup2(fds[i], i);
    if (as && (::setgroups(0, nullptr) != 0 || ::setgid(*as) != 0 || ::setuid(*as) != 0)) ::_exit(120);
    ::execve(kBinary, av.data(), ev.data());
    ::_exit(121);
  }
  Ran r;
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = slurp(out);
  r.err = slurp(err);
  fs::remove_all(dir);
  return r;
}

// Some user other than root that the user database knows.
std::string knownUser() {
  std::ifstream in("/etc/passwd");
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    std::string name, pw, uid;
    std::getline(f, name, ':');
    std::getline(f, pw, ':');
    std::getline(f, uid, ':');
    if (!uid.empty() && uid != "0" && uid.find_first_not_of("0123456789") == std::string::npos) return uid;
  }
  return "";
}

TEST(Binary, CommandLineOutcomes) {
  const bool root = ::geteuid() == 0;
  const std::string known = knownUser();
  ASSERT_FALSE(known.empty());
  const std::vector<std::string> um = {"umount", "--mountpoint", "/mnt/zorva/data"};
  const std::vector<std::string> smb = {"--print", "mount-smb", "--server=s", "--share=d",
                                        "--mountpoint=/mnt/zorva/d", "--mode=krb5"};
  struct Case {
    std::string name;
    std::vector<std::string> args, env;
    std::optional<uid_t> as;  // nullopt: as root
    int code;
    std::string out, err;  // err: the whole text; out: a part of it
  };
  const std::vector<Case> cases = {
      {"no arguments", {}, {}, std::nullopt, 2, "",
       "usage: zorva-mount-helper [--print] <mount-smb|mount-nfs|iscsi-login|iscsi-logout|iscsi-grow|umount|"
       "directory-join|directory-leave> --key value ...\n"},
      {"print as an ordinary user", {"--print", "umount", "--mountpoint", "/mnt/zorva/data"}, {}, 1001, 0,
       "/bin/umount /mnt/zorva/data\n/bin/rmdir /mnt/zorva/data\n", ""},
      {"print falls back to the own user", smb, {}, 1001, 0, "uid=1001,gid=1001,", ""},
      {"print as root falls back to 1000", smb, {}, std::nullopt, 0, "uid=1000,gid=1000,", ""},
      {"not root", um, {"PKEXEC_UID=" + known}, 1001, 3, "",
       "zorva-mount-helper: not root -- it is started through pkexec, never by hand\n"},
      {"no PKEXEC_UID", um, {}, std::nullopt, 3, "",
       "zorva-mount-helper: PKEXEC_UID is not set: zorva-mount-helper runs through pkexec only\n"},
      {"unknown user", um, {"PKEXEC_UID=4242424"}, std::nullopt, 3, "",
       "zorva-mount-helper: user: unknown userid 4242424\n"},
      {"unknown verb", {"mount", "--server=s"}, {"PKEXEC_UID=" + known}, std::nullopt, 2, "",
       "zorva-mount-helper: unknown verb \"mount\"\n"},
      {"bad value", {"umount", "--mountpoint=/etc"}, {"PKEXEC_UID=" + known}, std::nullopt, 2, "",
       "zorva-mount-helper: mount point \"/etc\" is not directly under /mnt/zorva\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!root) {
      std::cout << "[ SKIPPED  ] " << c.name << ": needs root to run as another user or as root\n";
      continue;
    }
    const Ran r = start(c.args, c.env, "", c.as);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(r.err, c.err);
    if (c.out.empty()) {
      EXPECT_EQ(r.out, "");
    } else {
      EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    }
  }
}

bool mounted(const std::string& path, const std::string& table = "/proc/self/mounts") {
  std::ifstream in(table);
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    std::string src, mp;
    f >> src >> mp;
    if (mp == path) return true;
  }
  return false;
}

int tool(const std::vector<std::string>& argv, std::string* output = nullptr) {
  helper::Step s;
  s.Argv = argv;
  std::ostringstream out;
  const auto e = helper::run(out, out, s);
  if (output) *output = out.str();
  if (e && !output) std::cerr << argv[0] << ": " << e->text << "\n" << out.str();
  return e ? 1 : 0;
}

// Real mounts, as root, in a mount namespace of this test process alone
// (what `unshare --mount --propagation private` makes), with a tmpfs over
// /mnt, so that neither the host's mounts nor its /mnt are ever touched.
class RealTools : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "not root: real mounts need root";
    if (!fs::exists("/dev/loop-control")) GTEST_SKIP() << "no loop devices (/dev/loop-control is missing)";
    // A process left in the outer namespace witnesses whether anything
    // mounted here would show up there.
    witness_ = ::fork();
    if (witness_ == 0) {
      ::pause();
      ::_exit(0);
    }
    ASSERT_GT(witness_, 0);
    if (::unshare(CLONE_NEWNS) != 0) GTEST_SKIP() << "no private mount namespace: " << std::strerror(errno);
    // Inside a chroot "/" is no mount of its own, so its propagation cannot
    // be changed (EINVAL); the witness then has the last word.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      ASSERT_EQ(errno, EINVAL) << std::strerror(errno);
    }
    if (!coverWithTmpfs("/mnt")) GTEST_SKIP() << "mounts made here would reach the outer mount namespace";
    ASSERT_EQ(::mkdir(helper::kMountRoot, 0755), 0);
    char dir[] = "/tmp/helper-real-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    dir_ = dir;
    known_ = knownUser();
  }
  void TearDown() override {
    if (witness_ > 0) {
      ::kill(witness_, SIGKILL);
      ::waitpid(witness_, nullptr, 0);
    }
    for (const auto& mp : mounts_) {
      if (mounted(mp)) ::umount2(mp.c_str(), MNT_DETACH);
    }
    if (!dir_.empty()) {
      for (const auto& img : images_) {
        // The loop device lets go of its file once the last mount is gone;
        // the kernel may take a moment to do so.
        std::string attached;
        for (int i = 0; i < 50; ++i) {
          tool({"/usr/sbin/losetup", "-j", img}, &attached);
          if (attached.empty()) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_EQ(attached, "") << "loop device left attached";
      }
      fs::remove_all(dir_);
    }
  }
  // A private tmpfs over path, unless it would be seen outside.
  bool coverWithTmpfs(const std::string& path) {
    if (::mount("tmpfs", path.c_str(), "tmpfs", 0, "mode=0755") != 0) {
      ADD_FAILURE() << "tmpfs on " << path << ": " << std::strerror(errno);
      return false;
    }
    if (mounted(path, "/proc/" + std::to_string(witness_) + "/mounts")) {
      ::umount2(path.c_str(), MNT_DETACH);
      return false;
    }
    EXPECT_EQ(::mount(nullptr, path.c_str(), nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
    return true;
  }
  // A filesystem image mounted through a loop device that goes away with the mount.
  std::string mountImage(const std::string& type, std::uintmax_t size, const std::string& mp) {
    const std::string img = dir_ + "/" + type + ".img";
    std::ofstream(img).close();
    fs::resize_file(img, size);
    images_.push_back(img);
    EXPECT_EQ(tool({"/usr/sbin/mkfs." + type, "-q", img}), 0);
    EXPECT_EQ(::mkdir(mp.c_str(), 0755), 0);
    mounts_.push_back(mp);
    std::string said;
    if (tool({"/bin/mount", "-t", type, "-o", "loop", img, mp}, &said) != 0) return "mount: " + said;
    return "";
  }
  static std::uintmax_t capacity(const std::string& mp) {
    struct statvfs st{};
    return ::statvfs(mp.c_str(), &st) == 0 ? std::uintmax_t{st.f_blocks} * st.f_frsize : 0;
  }
  void grow(const std::string& type, std::uintmax_t size) {
    const std::string mp = std::string(helper::kMountRoot) + "/" + type;
    if (const std::string e = mountImage(type, size, mp); !e.empty()) {
      GTEST_SKIP() << type << " cannot be mounted here: " << e;
    }
    const auto [dev, fstype] = helper::mountSource(mp);
    ASSERT_EQ(fstype, type);
    ASSERT_EQ(dev.rfind("/dev/loop", 0), 0u) << dev;
    const auto before = capacity(mp);
    fs::resize_file(images_.back(), size * 2);
    ASSERT_EQ(tool({"/usr/sbin/losetup", "-c", dev}), 0);

    const auto args = helper::ParseArgs({"--mountpoint", mp});
    ASSERT_TRUE(args.ok());
    const auto req = helper::Build("iscsi-grow", args.value(), 1000, 1000, "", "", "");
    ASSERT_TRUE(req.ok()) << req.error();
    // The session rescan and udev settle need an iSCSI initiator; the grow step is the one under test.
    helper::Request r = req.value();
    ASSERT_EQ(r.Steps.size(), 3u);
    ASSERT_EQ(r.Steps[0].Argv[0], "/usr/sbin/iscsiadm");
    r.Steps.erase(r.Steps.begin(), r.Steps.begin() + 2);
    std::ostringstream out, err;
    const auto e = helper::Run(r, out, err);
    EXPECT_FALSE(e.has_value()) << e->text << "\n" << err.str();
    EXPECT_EQ(err.str().rfind("zorva-mount-helper: growing " + mp + " (" + type + " on " + dev + ")\n", 0), 0u)
        << err.str();
    EXPECT_GT(capacity(mp), before + before / 2) << "before " << before;
    EXPECT_EQ(::umount(mp.c_str()), 0);
  }
  pid_t witness_ = -1;
  std::string dir_, known_;
  std::vector<std::string> mounts_, images_;
};

TEST_F(RealTools, UmountOfATmpfs) {
  const std::string mp = std::string(helper::kMountRoot) + "/u";
  ASSERT_EQ(::mkdir(mp.c_str(), 0755), 0);
  mounts_.push_back(mp);
  ASSERT_EQ(::mount("tmpfs", mp.c_str(), "tmpfs", 0, nullptr), 0);
  ASSERT_TRUE(mounted(mp));
  const std::vector<std::string> env = {"PKEXEC_UID=" + known_};

  const Ran r = start({"umount", "--mountpoint", mp}, env);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(mounted(mp));
  EXPECT_FALSE(fs::exists(mp));

  // Not mounted: the umount step fails the run and rmdir does not follow.
  ASSERT_EQ(::mkdir(mp.c_str(), 0755), 0);
  const Ran again = start({"umount", "--mountpoint", mp}, env);
  EXPECT_EQ(again.code, 1);
  const std::string last = "zorva-mount-helper: umount: exit status 32\n";
  ASSERT_GE(again.err.size(), last.size()) << again.err;
  EXPECT_EQ(again.err.substr(again.err.size() - last.size()), last);
  EXPECT_TRUE(fs::is_directory(mp));
}

// Whether this process holds capability bit cap in its effective set.
bool capable(int cap) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("CapEff:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> cap) & 1u;
  }
  return false;
}

TEST_F(RealTools, SmbCredentialsAreRemovedWhenTheMountFails) {
  if (!coverWithTmpfs("/run")) GTEST_SKIP() << "mounts made here would reach the outer mount namespace";
  // Nothing listens on port 1 of this host, if the kernel knows cifs at all.
  const Ran r = start({"mount-smb", "--server=127.0.0.1", "--port=1", "--share=docs", "--mountpoint=/mnt/zorva/docs"},
                      {"PKEXEC_UID=" + known_}, "ann\nsmb-Secret-5\n");
  EXPECT_EQ(r.code, 1);
  const std::string last = "zorva-mount-helper: mount: exit status 32\n";
  ASSERT_GE(r.err.size(), last.size()) << r.err;
  EXPECT_EQ(r.err.substr(r.err.size() - last.size()), last);
  EXPECT_EQ(r.err.find("smb-Secret-5"), std::string::npos);
  const std::string dir = std::string(helper::kCredentialsRoot) + "/" + known_;
  struct stat st{};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0) << "the credentials directory was never made";
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_FALSE(fs::exists(dir + "/smb-docs.cred"));
  EXPECT_TRUE(fs::is_directory("/mnt/zorva/docs"));
  EXPECT_FALSE(mounted("/mnt/zorva/docs"));
}

TEST_F(RealTools, IscsiGrowExt4) {
  if (!fs::exists("/usr/sbin/mkfs.ext4") || !fs::exists("/usr/sbin/resize2fs")) {
    GTEST_SKIP() << "e2fsprogs is not installed";
  }
  // The kernel asks for it before growing a mounted ext4 (CAP_SYS_RESOURCE is 24).
  if (!capable(24)) GTEST_SKIP() << "growing a mounted ext4 needs CAP_SYS_RESOURCE, which this process lacks";
  grow("ext4", 32 << 20);
}

TEST_F(RealTools, IscsiGrowXfs) {
  if (!fs::exists("/usr/sbin/mkfs.xfs") || !fs::exists("/usr/sbin/xfs_growfs")) {
    GTEST_SKIP() << "xfsprogs is not installed";
  }
  grow("xfs", std::uintmax_t{320} << 20);  // the smallest xfs that mkfs.xfs makes is 300 MB
}

}  // namespace
