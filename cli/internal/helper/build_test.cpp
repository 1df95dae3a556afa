/*
 * Checks what Build makes of each verb, without running any tool. Two tables carry most of the
 * work: one compares the printed listing of accepted requests, the other the exact error text of
 * refused ones. Conditions that the listing leaves out, credentials files and length limits have
 * tests of their own, and the last three tests call Server, MountPoint and cleanPath directly. The
 * helpers args and build stand between the tables and Build, and fix the caller at uid and gid
 * 1000.
 */
#include "helper/build.h"

#include <gtest/gtest.h>

#include <sstream>

#include "helper/run.h"

namespace helper {
namespace {

constexpr const char* kTarget = "iqn.2026-09.io.lumvane:vol1";
constexpr const char* kDev = "/dev/disk/by-path/ip-10.0.0.5:3260-iscsi-iqn.2026-09.io.lumvane:vol1-lun-0";

// Uses EXPECT because an ASSERT cannot return from a function that has a result. When parsing
// fails, the failure is recorded and the test goes on with empty Args, so a confusing second
// failure may follow the real one.
Args args(const std::vector<std::string>& list) {
  auto a = ParseArgs(list);
  EXPECT_TRUE(a.ok()) << a.error();
  return a.ok() ? a.value() : Args();
}

// The ids 1000 and 1000 come back in the expected texts as uid=1000, gid=1000, cruid=1000,
// /run/lumvane/1000 and chown 1000:1000; changing them here means changing those too. Cases
// without secrets rely on the default giving empty values.
Result<Request> build(const std::string& verb, const std::vector<std::string>& list, const Secrets& s = {}) {
  return Build(verb, args(list), 1000, 1000, s[0], s[1], s[2]);
}

// The text print mode shows for a request. Of the step conditions it mentions only the
// blank-device one, and it does not list the files to be written, so those need separate tests.
std::string listing(const Request& r) {
  std::ostringstream out;
  Print(r, out);
  return out.str();
}

// One accepted command line. The name only labels a failure; want is the whole listing, so an
// added, missing or reordered step fails the case.
struct PrintCase {
  std::string name;
  std::string verb;
  std::vector<std::string> args;
  Secrets secrets;
  std::string want;
};

const std::vector<PrintCase>& printCases() {
  // Several cases hold an edge besides the one in their name. An empty --port= falls back to 445,
  // --seal=yes does not seal, a trailing slash and a ".." in the mount point are cleaned away, and
  // options are written both as --name=value and as --name value. --fstype=ntfs is accepted where
  // no mount point is given, because the builder returns before it looks at the type. Expected
  // option lists follow the order in which the builder appends them.
  static const std::vector<PrintCase> cases = {
      {"smb password with seal", "mount-smb",
       {"--server=files.example.com", "--share=docs", "--mountpoint=/mnt/zorva/docs", "--seal=1"},
       {"ann", "pw-Secret-1", ""},
       "/bin/mkdir -p -m 0755 /mnt/zorva/docs\n"
       "/bin/chown 0:0 /mnt/zorva/docs\n"
       "/bin/mount -t cifs //files.example.com/docs /mnt/zorva/docs -o "
       "vers=3.1.1,port=445,uid=1000,gid=1000,file_mode=0660,dir_mode=0770,nofail,_netdev,seal,"
       "credentials=/run/lumvane/1000/smb-docs.cred\n"
       "cleanup: /bin/rm -f /run/lumvane/1000/smb-docs.cred\n"},
      {"smb password, seal other than 1", "mount-smb",
       {"--server=10.0.0.2", "--share=docs", "--mountpoint=/mnt/zorva/docs", "--seal=yes", "--vers=2.1",
        "--port="},
       {"ann", "pw-Secret-1", ""},
       "/bin/mkdir -p -m 0755 /mnt/zorva/docs\n"
       "/bin/chown 0:0 /mnt/zorva/docs\n"
       "/bin/mount -t cifs //10.0.0.2/docs /mnt/zorva/docs -o "
       "vers=2.1,port=445,uid=1000,gid=1000,file_mode=0660,dir_mode=0770,nofail,_netdev,"
       "credentials=/run/lumvane/1000/smb-docs.cred\n"
       "cleanup: /bin/rm -f /run/lumvane/1000/smb-docs.cred\n"},
      {"smb krb5", "mount-smb",
       {"--server=2001:db8::1", "--share=docs", "--mountpoint=/mnt/zorva/docs/", "--mode=krb5", "--vers=3.0",
        "--port=1445"},
       {"", "", ""},
       "/bin/mkdir -p -m 0755 /mnt/zorva/docs\n"
       "/bin/chown 0:0 /mnt/zorva/docs\n"
       "/bin/mount -t cifs //2001:db8::1/docs /mnt/zorva/docs -o "
       "vers=3.0,port=1445,uid=1000,gid=1000,file_mode=0660,dir_mode=0770,nofail,_netdev,seal,sec=krb5i,"
       "cruid=1000\n"},
      {"nfs 3", "mount-nfs",
       {"--server=10.0.0.2", "--export", "data", "--mountpoint", "/mnt/zorva/data", "--vers=3"},
       {},
       "/bin/mkdir -p -m 0755 /mnt/zorva/data\n"
       "/bin/chown 0:0 /mnt/zorva/data\n"
       "/bin/mount -t nfs 10.0.0.2:/data /mnt/zorva/data -o "
       "vers=3,port=2049,sec=sys,nofail,_netdev,soft,timeo=600,retrans=3\n"
       "/bin/chmod 1777 /mnt/zorva/data\n"},
      {"nfs default version, export with slash", "mount-nfs",
       {"--server=nas.local", "--export=/data", "--mountpoint=/mnt/zorva/data", "--sec=krb5p", "--port=2050"},
       {},
       "/bin/mkdir -p -m 0755 /mnt/zorva/data\n"
       "/bin/chown 0:0 /mnt/zorva/data\n"
       "/bin/mount -t nfs4 nas.local:/data /mnt/zorva/data -o "
       "vers=4.1,port=2050,sec=krb5p,nofail,_netdev,soft,timeo=600,retrans=3\n"
       "/bin/chmod 1777 /mnt/zorva/data\n"},
      {"nfs 4.2", "mount-nfs",
       {"--server=10.0.0.2", "--export=data", "--mountpoint=/mnt/zorva/data", "--vers=4.2"},
       {},
       "/bin/mkdir -p -m 0755 /mnt/zorva/data\n"
       "/bin/chown 0:0 /mnt/zorva/data\n"
       "/bin/mount -t nfs4 10.0.0.2:/data /mnt/zorva/data -o "
       "vers=4.2,port=2049,sec=sys,nofail,_netdev,soft,timeo=600,retrans=3\n"
       "/bin/chmod 1777 /mnt/zorva/data\n"},
      {"iscsi login, CHAP with mutual secret, xfs", "iscsi-login",
       {"--portal=10.0.0.5", "--target", kTarget, "--chap-user=initiator1", "--mountpoint=/mnt/zorva/vol1",
        "--fstype=xfs"},
       {"", "chap-Secret-2", "mutual-Secret-3"},
       std::string("/usr/sbin/iscsiadm -m node -o new -T ") + kTarget + " -p 10.0.0.5:3260\n" +
           "/usr/sbin/iscsiadm -m node -T " + kTarget +
           " -p 10.0.0.5:3260 --op update -n node.session.auth.authmethod -v CHAP\n" +
           "/usr/sbin/iscsiadm -m node -T " + kTarget +
           " -p 10.0.0.5:3260 --op update -n node.session.auth.username -v initiator1\n" +
           "/usr/sbin/iscsiadm -m node -T " + kTarget +
           " -p 10.0.0.5:3260 --op update -n node.session.auth.password -v <secret>\n" +
           "/usr/sbin/iscsiadm -m node -T " + kTarget +
           " -p 10.0.0.5:3260 --op update -n node.session.auth.username_in -v initiator1\n" +
           "/usr/sbin/iscsiadm -m node -T " + kTarget +
           " -p 10.0.0.5:3260 --op update -n node.session.auth.password_in -v <secret>\n" +
           "/usr/sbin/iscsiadm -m node -T " + kTarget + " -p 10.0.0.5:3260 --login\n" +
           "/bin/mkdir -p -m 0755 /mnt/zorva/vol1\n" + "/bin/chown 0:0 /mnt/zorva/vol1\n" +
           "/usr/bin/udevadm settle --timeout=20\n" + "/usr/sbin/mkfs.xfs -q " + kDev +
           "   # only if the device is blank\n" + "/bin/mount -t xfs " + kDev +
           " /mnt/zorva/vol1 -o nofail,_netdev\n" + "/bin/chown 1000:1000 /mnt/zorva/vol1\n"},
      {"iscsi login, CHAP without mutual, ext4 by default", "iscsi-login",
       {"--portal=10.0.0.5", "--port=3260", "--target", kTarget, "--chap-user=initiator1",
        "--mountpoint=/mnt/zorva/vol1"},
       {"ignored-user", "chap-Secret-2", ""},
       std::string("/usr/sbin/iscsiadm -m node -o new -T ") + kTarget + " -p 10.0.0.5:3260\n" +
           "/usr/sbin/iscsiadm -m node -T " + kTarget +
           " -p 10.0.0.5:3260 --op update -n node.session.auth.authmethod -v CHAP\n" +
           "/usr/sbin/iscsiadm -m node -T " + kTarget +
           " -p 10.0.0.5:3260 --op update -n node.session.auth.username -v initiator1\n" +
           "/usr/sbin/iscsiadm -m node -T " + kTarget +
           " -p 10.0.0.5:3260 --op update -n node.session.auth.password -v <secret>\n" +
           "/usr/sbin/iscsiadm -m node -T " + kTarget + " -p 10.0.0.5:3260 --login\n" +
           "/bin/mkdir -p -m 0755 /mnt/zorva/vol1\n" + "/bin/chown 0:0 /mnt/zorva/vol1\n" +
           "/usr/bin/udevadm settle --timeout=20\n" + "/usr/sbin/mkfs.ext4 -q -F -L vol1 " + kDev +
           "   # only if the device is blank\n" + "/bin/mount -t ext4 " + kDev +
           " /mnt/zorva/vol1 -o nofail,_netdev\n" + "/bin/chown 1000:1000 /mnt/zorva/vol1\n"},
      {"iscsi login, secrets without a CHAP user are ignored; no mount point, any fstype", "iscsi-login",
       {"--portal=san.local", "--port=3261", "--target", kTarget, "--fstype=ntfs"},
       {"", "chap-Secret-2", "mutual-Secret-3"},
       std::string("/usr/sbin/iscsiadm -m node -o new -T ") + kTarget + " -p san.local:3261\n" +
           "/usr/sbin/iscsiadm -m node -T " + kTarget + " -p san.local:3261 --login\n"},
      {"iscsi logout with a mount point", "iscsi-logout",
       {"--portal=10.0.0.5", "--target", kTarget, "--mountpoint=/mnt/zorva/vol1"},
       {},
       std::string("/bin/umount /mnt/zorva/vol1\n") + "/usr/sbin/iscsiadm -m node -T " + kTarget +
           " -p 10.0.0.5:3260 --logout\n" + "/usr/sbin/iscsiadm -m node -T " + kTarget +
           " -p 10.0.0.5:3260 -o delete\n" + "/bin/rmdir /mnt/zorva/vol1\n"},
      {"iscsi logout without a mount point", "iscsi-logout",
       {"--portal=10.0.0.5", "--target", kTarget, "--mountpoint="},
       {},
       std::string("/usr/sbin/iscsiadm -m node -T ") + kTarget + " -p 10.0.0.5:3260 --logout\n" +
           "/usr/sbin/iscsiadm -m node -T " + kTarget + " -p 10.0.0.5:3260 -o delete\n"},
      {"iscsi grow", "iscsi-grow",
       {"--mountpoint=/mnt/zorva/vol1"},
       {},
       "/usr/sbin/iscsiadm -m session -R\n"
       "/usr/bin/udevadm settle --timeout=20\n"
       "grow the filesystem mounted at /mnt/zorva/vol1\n"},
      {"umount", "umount",
       {"--mountpoint", "/mnt/zorva/../zorva/data"},
       {},
       "/bin/umount /mnt/zorva/data\n"
       "/bin/rmdir /mnt/zorva/data\n"},
      {"directory join with user and OU", "directory-join",
       {"--domain=corp.example.com", "--user=admin@CORP", "--computer-ou=OU=Linux, DC=corp"},
       {"unused", "join-Secret-4", ""},
       "/usr/sbin/realm join --unattended --user=admin@CORP --computer-ou=OU=Linux, DC=corp corp.example.com\n"},
      {"directory join, domain only", "directory-join",
       {"--domain=corp.example"},
       {"", "join-Secret-4", ""},
       "/usr/sbin/realm join --unattended corp.example\n"},
      {"directory leave", "directory-leave",
       {"--domain=corp.example"},
       {},
       "/usr/sbin/realm leave corp.example\n"},
  };
  return cases;
}

TEST(Print, EveryVerb) {
  for (const auto& c : printCases()) {
    SCOPED_TRACE(c.name);
    const auto r = build(c.verb, c.args, c.secrets);
    // Must be an ASSERT, since the value is read right after it. It also ends the whole loop, so
    // cases after the first refused one are not run.
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value().Verb, c.verb);
    const std::string got = listing(r.value());
    EXPECT_EQ(got, c.want);
    // No secret may show up in the listing, and that includes the first line, such as the SMB user
    // name or a line the verb ignores. Secrets in the table therefore have to be texts that do not
    // occur in the expected output by chance; a single letter would match somewhere.
    for (const auto& s : c.secrets) {
      // An empty text is found at position 0 of any string, so empty secrets would fail the search
      // below.
      if (!s.empty()) {
        EXPECT_EQ(got.find(s), std::string::npos) << "listing shows " << s;
      }
    }
  }
}

// Covers the password's way into the request: in the credentials file as it was typed, and in no
// argument of a step. The comma, space, @ and = in the password show that nothing is escaped or
// cut at such a character.
TEST(Build, SMBCredentialsFile) {
  const auto r = build("mount-smb", {"--server=s1", "--share=docs", "--mountpoint=/mnt/zorva/docs"},
                       {"ann", "p@ss, word=x", ""});
  ASSERT_TRUE(r.ok()) << r.error();
  // Comparing the whole map also proves that there is exactly one file and that its content ends
  // with a newline.
  const std::map<std::string, std::string> want = {
      {"/run/lumvane/1000/smb-docs.cred", "username=ann\npassword=p@ss, word=x\n"}};
  EXPECT_EQ(r.value().Files, want);
  // Looks for the start of the password only, so a copy that was cut short at the comma or the
  // space would still be found.
  for (const auto& s : r.value().Steps) {
    for (const auto& a : s.Argv) EXPECT_EQ(a.find("p@ss"), std::string::npos) << a;
  }
  // The same share with krb5, and with a user and password given all the same: they must be left
  // unused, with no file to write and so none to clean up.
  const auto krb5 = build("mount-smb", {"--server=s1", "--share=docs", "--mountpoint=/mnt/zorva/docs",
                                        "--mode=krb5"},
                          {"ann", "pw", ""});
  ASSERT_TRUE(krb5.ok()) << krb5.error();
  EXPECT_TRUE(krb5.value().Files.empty());
  EXPECT_TRUE(krb5.value().Cleanup.empty());
}

// The conditions that print mode does not show.
TEST(Build, StepConditions) {
  // No --chap-user, so no update steps stand between creating the record and logging in, and the
  // indexes below stay fixed.
  const auto login = build("iscsi-login", {"--portal=10.0.0.5", "--target", kTarget, "--mountpoint=/mnt/zorva/vol1"});
  ASSERT_TRUE(login.ok()) << login.error();
  const auto& s = login.value().Steps;
  // An ASSERT, because the lines below index up to 7 and would read past the end of a shorter
  // list.
  ASSERT_EQ(s.size(), 8u);  // new, login, mkdir, chown, settle, mkfs, mount, chown
  EXPECT_EQ(s[1].IgnoreExit, std::vector<int>{15});
  EXPECT_EQ(s[4].WaitFor, kDev);
  EXPECT_EQ(s[5].OnlyIfBlank, kDev);
  EXPECT_TRUE(s[7].Optional);
  // Walks the steps before the final chown. Each comparison works in both directions: WaitFor must
  // be set at index 4 and empty at the others, and OnlyIfBlank likewise at index 5. A condition
  // that slips onto a neighbouring step is caught this way.
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_FALSE(s[i].Optional) << i;
    EXPECT_EQ(s[i].WaitFor.empty(), i != 4) << i;
    EXPECT_EQ(s[i].OnlyIfBlank.empty(), i != 5) << i;
  }

  const auto logout = build("iscsi-logout", {"--portal=10.0.0.5", "--target", kTarget, "--mountpoint=/mnt/zorva/v"});
  ASSERT_TRUE(logout.ok());
  // With a mount point, the unmount comes first and the rmdir last, so front and back pick out
  // exactly these two steps.
  EXPECT_EQ(logout.value().Steps.front().OnlyIfMounted, "/mnt/zorva/v");
  EXPECT_TRUE(logout.value().Steps.back().Optional);

  const auto grow = build("iscsi-grow", {"--mountpoint=/mnt/zorva/v"});
  ASSERT_TRUE(grow.ok());
  // The grow step follows the rescan and the settle. It has no arguments at all, and the same path
  // serves as the condition and as the filesystem to grow.
  const Step& g = grow.value().Steps.back();
  EXPECT_TRUE(g.Argv.empty());
  EXPECT_EQ(g.GrowFS, "/mnt/zorva/v");
  EXPECT_EQ(g.OnlyIfMounted, "/mnt/zorva/v");

  const auto um = build("umount", {"--mountpoint=/mnt/zorva/v"});
  ASSERT_TRUE(um.ok());
  EXPECT_EQ(um.value().Steps[0].OnlyIfMounted, "");  // unmounting what is not mounted fails the run
  EXPECT_FALSE(um.value().Steps[0].Optional);
  EXPECT_TRUE(um.value().Steps[1].Optional);

  const auto nfs = build("mount-nfs", {"--server=s", "--export=e", "--mountpoint=/mnt/zorva/v"});
  ASSERT_TRUE(nfs.ok());
  // The last step is the chmod after the mount; if it fails, the share stays usable as mounted.
  EXPECT_TRUE(nfs.value().Steps.back().Optional);

  // The trailing space belongs to the password and must survive; the builder adds one newline and
  // trims nothing.
  const auto join = build("directory-join", {"--domain=corp.example"}, {"", "pw with space ", ""});
  ASSERT_TRUE(join.ok());
  // Stdin is optional, and an absent value differs from an empty one, so the comparison is made
  // against an optional holding the text.
  EXPECT_EQ(join.value().Steps[0].Stdin, std::optional<std::string>("pw with space \n"));
}

// One refused command line with the exact message expected. The secrets matter only where a case
// is meant to get as far as the checks on them.
struct ErrorCase {
  std::string verb;
  std::vector<std::string> args;
  Secrets secrets;
  std::string error;
};

// Since the first failed check wins, these cases also pin down the order of checks. An SMB case
// with a bad mode and no secrets expects the complaint about the mode, which shows that options
// come before secrets. Moving a check in a builder can therefore change which message a case gets.
TEST(Build, Errors) {
  const std::string smb = "--server=s1";
  const std::string mp = "--mountpoint=/mnt/zorva/v";
  const std::string target = std::string("--target=") + kTarget;
  // 64 characters is the longest user name allowed; the cases append one more letter to get 65,
  // one past the limit.
  const std::string user64(64, 'u');
  // Strings holding a NUL byte are built with an explicit length, as the literal would otherwise
  // end at the NUL. The port cases take different ways out: 0 and 65536 fail the test after the
  // loop, +80 fails at its first character, and 99999999999 is stopped inside the loop before v
  // can overflow. The export //data loses one slash and is reported as /data. Login names the
  // expected target prefix in its message and logout does not.
  const std::vector<ErrorCase> cases = {
      {"mount", {}, {}, "unknown verb \"mount\""},
      {"Umount", {mp}, {}, "unknown verb \"Umount\""},
      {"umount", {mp, "--server=s"}, {}, "option --server is not accepted by this verb"},
      {"umount", {}, {}, "--mountpoint is required"},
      {"mount-smb", {smb, "--share=d", mp}, {}, "password mode needs the user name and password on stdin (two lines)"},
      {"mount-smb", {smb, "--share=d", mp}, {"ann", "", ""},
       "password mode needs the user name and password on stdin (two lines)"},
      {"mount-smb", {smb, "--share=d", mp, "--vers="}, {}, "vers \"\": 3.1.1, 3.0 or 2.1"},
      {"mount-smb", {smb, "--share=d", mp, "--mode=ntlm"}, {}, "mode \"ntlm\": password or krb5"},
      {"mount-smb", {smb, "--share=/data", mp}, {},
       "share \"/data\": letters, digits, - and _ only, 1 to 64 characters"},
      {"mount-smb", {smb, mp}, {}, "share \"\": letters, digits, - and _ only, 1 to 64 characters"},
      {"mount-smb", {smb, "--share=d", mp}, {"bad user", "pw", ""},
       "the share user name has characters a credentials file cannot carry"},
      {"mount-smb", {smb, "--share=d", mp}, {user64 + "u", "pw", ""},
       "the share user name has characters a credentials file cannot carry"},
      {"mount-smb", {smb, "--share=d", mp}, {"ann", "p\rw", ""}, "the password must be one line"},
      {"mount-smb", {smb, "--share=d", mp}, {"ann", std::string("p\0w", 3), ""}, "the password must be one line"},
      {"mount-smb", {"--server=bad_host", "--share=d", mp}, {}, "server \"bad_host\" is not an address or a host name"},
      {"mount-smb", {"--share=d", mp}, {}, "server \"\" is not an address or a host name"},
      {"mount-smb", {smb, "--share=d", mp, "--port=0"}, {}, "port \"0\" is not 1-65535"},
      {"mount-smb", {smb, "--share=d", mp, "--port=65536"}, {}, "port \"65536\" is not 1-65535"},
      {"mount-smb", {smb, "--share=d", mp, "--port=+80"}, {}, "port \"+80\" is not 1-65535"},
      {"mount-smb", {smb, "--share=d", mp, "--port=99999999999"}, {}, "port \"99999999999\" is not 1-65535"},
      {"mount-nfs", {smb, "--export=//data", mp}, {},
       "export \"/data\": letters, digits, - and _ only, 1 to 64 characters"},
      {"mount-nfs", {smb, "--export=data", mp, "--vers=4.0"}, {}, "vers \"4.0\": 4.2, 4.1, 4 or 3"},
      {"mount-nfs", {smb, "--export=data", mp, "--sec=none"}, {}, "sec \"none\": sys, krb5, krb5i or krb5p"},
      {"mount-nfs", {smb, "--export=data", mp, "--seal=1"}, {}, "option --seal is not accepted by this verb"},
      {"iscsi-login", {"--portal=10.0.0.5", "--target=iqn.2026-09.io.other:v"}, {},
       "target \"iqn.2026-09.io.other:v\" is not a Zorva target (iqn.2026-09.io.lumvane:...)"},
      {"iscsi-login", {"--portal=10.0.0.5", "--target=iqn.2026-09.io.lumvane:"}, {},
       "target \"iqn.2026-09.io.lumvane:\" is not a Zorva target (iqn.2026-09.io.lumvane:...)"},
      {"iscsi-login", {"--portal=10.0.0.5", target, "--chap-user=a b"}, {"", "s", ""},
       "chap-user has characters iscsiadm cannot carry"},
      {"iscsi-login", {"--portal=10.0.0.5", target, "--chap-user=" + user64 + "u"}, {"", "s", ""},
       "chap-user has characters iscsiadm cannot carry"},
      {"iscsi-login", {"--portal=10.0.0.5", target, "--chap-user=c"}, {},
       "CHAP needs the secret on stdin (second line, one line)"},
      {"iscsi-login", {"--portal=10.0.0.5", target, "--chap-user=c"}, {"", "a\nb", ""},
       "CHAP needs the secret on stdin (second line, one line)"},
      {"iscsi-login", {"--portal=10.0.0.5", target, "--chap-user=c"}, {"", "s", "m\rx"},
       "the mutual CHAP secret must be one line"},
      // A NUL would cut the value short in the tool's argument list.
      {"iscsi-login", {"--portal=10.0.0.5", target, "--chap-user=c"}, {"", std::string("s\0c", 3), ""},
       "CHAP needs the secret on stdin (second line, one line)"},
      {"iscsi-login", {"--portal=10.0.0.5", target, "--chap-user=c"}, {"", "s", std::string("m\0", 2)},
       "the mutual CHAP secret must be one line"},
      {"iscsi-login", {"--portal=10.0.0.5", target, mp, "--fstype=ntfs"}, {},
       "fstype \"ntfs\": ext4, ext3, xfs or btrfs"},
      {"iscsi-login", {"--portal=10.0.0.5", target, mp, "--fstype="}, {}, "fstype \"\": ext4, ext3, xfs or btrfs"},
      // The mount point is checked after steps were listed; still nothing comes back.
      {"iscsi-login", {"--portal=10.0.0.5", target, "--mountpoint=/mnt/other/v"}, {},
       "mount point \"/mnt/other/v\" is not directly under /mnt/zorva"},
      {"iscsi-logout", {"--portal=10.0.0.5", "--target=iqn.x"}, {}, "target \"iqn.x\" is not a Zorva target"},
      {"iscsi-logout", {"--portal=10.0.0.5", target, "--mountpoint=/mnt/zorva"}, {},
       "mount point \"/mnt/zorva\" is not directly under /mnt/zorva"},
      {"iscsi-logout", {"--portal=10.0.0.5", target, "--chap-user=c"}, {},
       "option --chap-user is not accepted by this verb"},
      {"iscsi-grow", {}, {}, "--mountpoint is required"},
      {"directory-join", {"--domain=corp"}, {"", "pw", ""}, "domain \"corp\" is not a DNS domain"},
      {"directory-join", {"--domain=corp.example", "--user=a b"}, {"", "pw", ""},
       "user has characters realm cannot carry"},
      {"directory-join", {"--domain=corp.example", "--user=" + user64 + "u"}, {"", "pw", ""},
       "user has characters realm cannot carry"},
      {"directory-join", {"--domain=corp.example", "--computer-ou=OU=a;b"}, {"", "pw", ""},
       "computer-ou has characters realm cannot carry"},
      {"directory-join", {"--domain=corp.example"}, {"pw-on-first-line", "", ""},
       "the directory admin password goes on stdin (second line)"},
      {"directory-leave", {"--domain=-corp.example"}, {}, "domain \"-corp.example\" is not a DNS domain"},
      {"directory-leave", {"--domain=corp..example"}, {}, "domain \"corp..example\" is not a DNS domain"},
  };
  for (const auto& c : cases) {
    // Many cases share a verb, so the trace adds the arguments to tell them apart.
    SCOPED_TRACE(c.verb + " " + ::testing::PrintToString(c.args));
    const auto r = build(c.verb, c.args, c.secrets);
    // Ends the test at the first case that is wrongly accepted, because there is no error to read
    // from it.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
  }
}

// The accepted side of the limit that Errors tests with 65 characters, once for each of the three
// verbs that take a user name: as a secret for SMB, and as an option for the other two.
TEST(Build, UserNamesUpTo64Characters) {
  const std::string u(64, 'u');
  EXPECT_TRUE(build("mount-smb", {"--server=s", "--share=d", "--mountpoint=/mnt/zorva/v"}, {u, "pw", ""}).ok());
  EXPECT_TRUE(
      build("iscsi-login", {"--portal=p", std::string("--target=") + kTarget, "--chap-user=" + u}, {"", "s", ""}).ok());
  // a.b is as short as a domain gets: two labels of one character each.
  EXPECT_TRUE(build("directory-join", {"--domain=a.b", "--user=" + u}, {"", "pw", ""}).ok());
}

// Calls Build directly because the build helper always passes uid 1000. The verb and mount point
// are valid, so the uid is the only thing left to refuse; 0 stands for root and -1 for an id below
// the range.
TEST(Build, NeedsACallingUser) {
  for (std::int64_t uid : {0, -1}) {
    const auto r = Build("umount", args({"--mountpoint=/mnt/zorva/v"}), uid, 0, "", "", "");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "no calling user (PKEXEC_UID is not set): run through pkexec");
  }
}

TEST(Server, AddressesAndHostNames) {
  const std::string label63(63, 'a');
  // The host name limit applies to the text as a whole: 254 letters without a dot pass and 255
  // fail. Mapped IPv4 is accepted as an IPv6 address, while brackets and a zone suffix such as
  // %eth0 are not. In the case with a NUL byte the first eight characters are a valid address, so
  // it checks that the rest is not overlooked.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"10.0.0.2", true},
      {"2001:db8::1", true},
      {"::ffff:10.0.0.2", true},
      {"files.example.com", true},
      {"a", true},
      {"a-b.c", true},
      {std::string(254, 'a'), true},
      {std::string(255, 'a'), false},
      {"bad_host", false},
      {"-a.com", false},
      {"a.com-", false},
      {"a.com.", false},
      {"", false},
      {"fe80::1%eth0", false},
      {"10.0.0.2 ", false},
      {std::string("10.0.0.2\0x", 10), false},
      {"[2001:db8::1]", false},
  };
  for (const auto& [text, ok] : cases) {
    const auto e = Server(text);
    // Server returns an error or nothing, so having no value means the text was accepted.
    EXPECT_EQ(!e.has_value(), ok) << quote(text);
    if (e) {
      // The expected text goes through quote as well, so the case with the NUL byte need not spell
      // out how it is shown.
      EXPECT_EQ(e->text, "server " + quote(text) + " is not an address or a host name");
    }
  }
}

TEST(MountPoint, CleansAndStaysDirectlyUnderTheRoot) {
  // Input on the left, cleaned path on the right. MountPoint returns the cleaned form, and the
  // builders use that in their steps. The last entry has a name of 64 characters, the longest
  // allowed.
  const std::vector<std::pair<std::string, std::string>> good = {
      {"/mnt/zorva/vol1/", "/mnt/zorva/vol1"},
      {"/mnt/zorva/../zorva/x", "/mnt/zorva/x"},
      {"//mnt///zorva/./x", "/mnt/zorva/x"},
      {"/mnt/zorva/" + std::string(64, 'n'), "/mnt/zorva/" + std::string(64, 'n')},
  };
  for (const auto& [in, want] : good) {
    const auto r = MountPoint(in);
    ASSERT_TRUE(r.ok()) << in << ": " << r.error();
    EXPECT_EQ(r.value(), want);
  }
  // The two messages quote different things. A wrong parent directory shows the text as it was
  // given, so /mnt/zorva/x/.. appears uncleaned, whereas a bad name shows only the last element of
  // the cleaned path. The root itself is refused with and without a trailing slash, since its own
  // parent is /mnt.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"", "--mountpoint is required"},
      {"/mnt/zorva/a/b", "mount point \"/mnt/zorva/a/b\" is not directly under /mnt/zorva"},
      {"/mnt/zorva", "mount point \"/mnt/zorva\" is not directly under /mnt/zorva"},
      {"/mnt/zorva/", "mount point \"/mnt/zorva/\" is not directly under /mnt/zorva"},
      {"mnt/zorva/x", "mount point \"mnt/zorva/x\" is not directly under /mnt/zorva"},
      {"/mnt/zorva/x/..", "mount point \"/mnt/zorva/x/..\" is not directly under /mnt/zorva"},
      {"/mnt/zorva/.hidden", "mount point name \".hidden\": letters, digits, - and _ only"},
      {"/mnt/zorva/a b", "mount point name \"a b\": letters, digits, - and _ only"},
      {"/mnt/zorva/" + std::string(65, 'n'),
       "mount point name \"" + std::string(65, 'n') + "\": letters, digits, - and _ only"},
  };
  for (const auto& [in, want] : bad) {
    const auto r = MountPoint(in);
    ASSERT_FALSE(r.ok()) << in;
    EXPECT_EQ(r.error(), want);
  }
}

TEST(CleanPath, Lexical) {
  // Nothing on disk is looked at, so the paths need not exist. An empty path and ./ both become a
  // single dot, never an empty text. In /../a the ".." has nothing to remove and vanishes at the
  // root; in a/../.. the first one removes a and the second stays, as the path is relative.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "."}, {"/", "/"}, {"//", "/"}, {"/a/./b/", "/a/b"}, {"/../a", "/a"}, {"a/../..", ".."},
      {"a/b/../../c", "c"}, {"./", "."}, {"/a/b/..", "/a"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(cleanPath(in), want) << in;
}

}  // namespace
}  // namespace helper
