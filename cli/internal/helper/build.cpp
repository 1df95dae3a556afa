/*
 * Turns a verb, its options, the caller's ids and up to three secrets into a Request, or into the
 * Error of the first check that fails. Build picks the builder; the builder refuses options its
 * verb does not take, checks the values and joins them into argument lists, file contents and step
 * conditions. Server, MountPoint and the small character checks hold the rules that keep a value
 * from adding a path element, an option or a line. Steps take effect in the order they are pushed,
 * so a builder's sequence of pushes is part of its meaning.
 */
#include "helper/build.h"

#include <arpa/inet.h>

#include <initializer_list>
#include <utility>

namespace helper {
namespace {

// The character rules are written out by hand rather than as regular
// expressions: they are tiny, fixed, and must stay cheap on hostile input.
bool alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
// No colon and no underscore: IPv6 addresses get past Server through inet_pton, not through this
// rule, and bad_host is refused.
bool hostChar(char c) { return alnum(c) || c == '.' || c == '-'; }
bool nameChar(char c) { return alnum(c) || c == '_' || c == '-'; }
bool labelChar(char c) { return alnum(c) || c == '-'; }
// No slash, because the target ends up inside a file name under /dev/disk/by-path.
bool targetChar(char c) { return alnum(c) || c == '.' || c == '_' || c == ':' || c == '-'; }
bool ouChar(char c) { return alnum(c) || c == '=' || c == ',' || c == ' ' || c == '_' || c == '.' || c == '-'; }
bool userChar(char c) { return alnum(c) || c == '.' || c == '_' || c == '@' || c == '-'; }

// An empty string passes, so callers that need at least one character test for that themselves.
bool allOf(std::string_view s, bool (*ok)(char)) {
  for (char c : s) {
    if (!ok(c)) return false;
  }
  return true;
}

// first, then middle characters, then an alphanumeric last one (when longer than one).
bool framed(std::string_view s, std::size_t maxLen, bool (*middle)(char)) {
  if (s.empty() || s.size() > maxLen || !alnum(s.front()) || !alnum(s.back())) return false;
  // The slice still holds the last character, already known to be alphanumeric, and is empty for a
  // one-character string, which therefore passes.
  return allOf(s.substr(1, s.size() - 1), middle);
}

bool hostName(std::string_view s) { return framed(s, 254, hostChar); }
// The leading alphanumeric keeps out .hidden and names starting with a dash, which a tool could
// read as an option. Without slash and comma the name cannot add a path element or a mount option.
bool volumeChars(std::string_view s) { return !s.empty() && s.size() <= 64 && alnum(s[0]) && allOf(s, nameChar); }
bool userName(std::string_view s) { return !s.empty() && s.size() <= 64 && allOf(s, userChar); }
bool computerOU(std::string_view s) { return !s.empty() && s.size() <= 200 && allOf(s, ouChar); }

bool zorvaTarget(std::string_view s) {
  const std::string_view prefix = kTargetPrefix;
  // substr clamps to the length of s, so a text shorter than the prefix simply compares unequal.
  if (s.substr(0, prefix.size()) != prefix) return false;
  const auto rest = s.substr(prefix.size());
  return !rest.empty() && rest.size() <= 200 && allOf(rest, targetChar);
}

// Two labels at least, each 1 to 63 characters.
bool dnsDomain(std::string_view s) {
  std::size_t labels = 0;
  for (;;) {
    const auto dot = s.find('.');
    // With no dot left, substr takes the rest as the last label. Empty labels fail here, so
    // corp..example and a trailing dot are refused; corp alone passes this test but ends with one
    // label and returns false.
    if (!framed(s.substr(0, dot), 63, labelChar)) return false;
    ++labels;
    if (dot == std::string_view::npos) return labels >= 2;
    s.remove_prefix(dot + 1);
  }
}

// A secret that goes into an argument or a credentials line: a NUL byte
// would cut it short there without a word, so it counts as a line break.
bool oneLine(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos; }

bool oneOf(const std::string& v, std::initializer_list<std::string_view> set) {
  for (auto s : set) {
    if (v == s) return true;
  }
  return false;
}

// The option's value, or def only when the option is absent.
std::string valueOr(const Args& a, const std::string& name, const std::string& def) {
  // An option given with an empty value keeps it: --vers= reaches oneOf as an empty string and is
  // refused instead of becoming the default.
  return a.has(name) ? a.get(name) : def;
}

std::optional<Error> volumeName(const std::string& value, const std::string& label) {
  if (volumeChars(value)) return std::nullopt;
  return Error{label + " " + quote(value) + ": letters, digits, - and _ only, 1 to 64 characters"};
}

Result<int> port(const std::string& text, int def) {
  if (text.empty()) return def;
  int v = 0;
  for (char c : text) {
    // The range test before the multiplication keeps v from overflowing: it reaches at most 65535
    // * 10 + 9 = 655359. For 99999999999, v is 99999 after five digits and the sixth is refused;
    // 65536 gets through the loop and is caught below.
    if (c < '0' || c > '9' || v > 65535) return Error{"port " + quote(text) + " is not 1-65535"};
    v = v * 10 + (c - '0');
  }
  if (v < 1 || v > 65535) return Error{"port " + quote(text) + " is not 1-65535"};
  return v;
}

std::string join(const std::vector<std::string>& parts, const char* sep) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

Step step(std::vector<std::string> argv) {
  Step s;
  s.Argv = std::move(argv);
  return s;
}

Step optional(std::vector<std::string> argv) {
  Step s = step(std::move(argv));
  s.Optional = true;
  return s;
}

// The directory is made and owned by root before anything is mounted on it.
void addMountPointSteps(Request& r, const std::string& mp) {
  // -p accepts a directory that exists already, but -m then leaves its mode as it was.
  r.Steps.push_back(step({"/bin/mkdir", "-p", "-m", "0755", mp}));
  r.Steps.push_back(step({"/bin/chown", "0:0", mp}));
}

std::string lastElement(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The first failed check ends a builder.
#define RETURN_IF_ERROR(expr)      \
  if (auto failed_ = (expr)) {     \
    return std::move(*failed_);    \
  }
// Expands to several statements, so it needs a braced block and cannot be the body of a bare if.
// The pasted Result_ name lets one function use it for several variables.
#define ASSIGN_OR_RETURN(var, expr)         \
  auto var##Result_ = (expr);               \
  if (!var##Result_.ok()) {                 \
    return Error{var##Result_.error()};     \
  }                                         \
  const auto var = std::move(var##Result_.value())

// Options are checked before the secrets, so a bad share is reported even when the password is
// missing too. krb5 mode ignores both secrets and writes no file.
Result<Request> buildSMB(const Args& a, const Caller& c, const std::string& user, const std::string& password) {
  RETURN_IF_ERROR(a.only({"server", "share", "mountpoint", "port", "vers", "mode", "seal"}));
  const std::string server = a.get("server");
  RETURN_IF_ERROR(Server(server));
  const std::string share = a.get("share");
  RETURN_IF_ERROR(volumeName(share, "share"));
  ASSIGN_OR_RETURN(mp, MountPoint(a.get("mountpoint")));
  ASSIGN_OR_RETURN(p, port(a.get("port"), 445));
  const std::string vers = valueOr(a, "vers", "3.1.1");
  if (!oneOf(vers, {"3.1.1", "3.0", "2.1"})) return Error{"vers " + quote(vers) + ": 3.1.1, 3.0 or 2.1"};
  const std::string mode = valueOr(a, "mode", "password");
  if (!oneOf(mode, {"password", "krb5"})) return Error{"mode " + quote(mode) + ": password or krb5"};

  const std::string uid = std::to_string(c.uid);
  std::vector<std::string> opts = {"vers=" + vers,   "port=" + std::to_string(p), "uid=" + uid,
                                   "gid=" + std::to_string(c.gid), "file_mode=0660", "dir_mode=0770",
                                   "nofail",         "_netdev"};
  // Only the exact value 1 turns sealing on, so --seal=yes leaves it off; krb5 mode has it on
  // regardless.
  if (a.get("seal") == "1" || mode == "krb5") opts.emplace_back("seal");
  Request r;
  r.Verb = "mount-smb";
  if (mode == "krb5") {
    opts.emplace_back("sec=krb5i");
    // cruid points the mount at the calling user's Kerberos credential cache.
    opts.push_back("cruid=" + uid);
  } else {
    if (user.empty() || password.empty()) {
      return Error{"password mode needs the user name and password on stdin (two lines)"};
    }
    // A line break in the name would start a new line in the credentials file and could set
    // another key there; the same goes for the password below.
    if (!userName(user)) return Error{"the share user name has characters a credentials file cannot carry"};
    if (!oneLine(password)) return Error{"the password must be one line"};
    // The password goes to a root-only file, never onto a command line.
    const std::string cred = std::string(kCredentialsRoot) + "/" + uid + "/smb-" + share + ".cred";
    // The share has passed volumeName and holds no slash, so the file stays in the caller's uid
    // directory: uid 1000 and share docs give /run/lumvane/1000/smb-docs.cred.
    r.Files[cred] = "username=" + user + "\npassword=" + password + "\n";
    opts.push_back("credentials=" + cred);
    // In Cleanup and not in Steps, so that a failed mount also gets its password file removed.
    r.Cleanup.push_back(step({"/bin/rm", "-f", cred}));
  }
  addMountPointSteps(r, mp);
  r.Steps.push_back(step({"/bin/mount", "-t", "cifs", "//" + server + "/" + share, mp, "-o", join(opts, ",")}));
  return r;
}

Result<Request> buildNFS(const Args& a) {
  RETURN_IF_ERROR(a.only({"server", "export", "mountpoint", "port", "vers", "sec"}));
  const std::string server = a.get("server");
  RETURN_IF_ERROR(Server(server));
  std::string exp = a.get("export");
  // One leading slash is dropped because the mount source adds it back: data and /data both end as
  // server:/data. A second slash stays and fails volumeName.
  if (!exp.empty() && exp[0] == '/') exp.erase(0, 1);
  RETURN_IF_ERROR(volumeName(exp, "export"));
  ASSIGN_OR_RETURN(mp, MountPoint(a.get("mountpoint")));
  ASSIGN_OR_RETURN(p, port(a.get("port"), 2049));
  const std::string vers = valueOr(a, "vers", "4.1");
  if (!oneOf(vers, {"4.1", "4.2", "4", "3"})) return Error{"vers " + quote(vers) + ": 4.2, 4.1, 4 or 3"};
  const std::string sec = valueOr(a, "sec", "sys");
  if (!oneOf(sec, {"sys", "krb5", "krb5i", "krb5p"})) {
    return Error{"sec " + quote(sec) + ": sys, krb5, krb5i or krb5p"};
  }
  // timeo counts tenths of a second, so 600 is one minute. With soft, an operation returns an
  // error once its retries are used up instead of blocking for as long as the server is away.
  const std::vector<std::string> opts = {"vers=" + vers, "port=" + std::to_string(p), "sec=" + sec, "nofail",
                                         "_netdev",      "soft",   "timeo=600",  "retrans=3"};
  Request r;
  r.Verb = "mount-nfs";
  addMountPointSteps(r, mp);
  r.Steps.push_back(step({"/bin/mount", "-t", vers == "3" ? "nfs" : "nfs4", server + ":/" + exp, mp, "-o",
                          join(opts, ",")}));
  // After the mount, so that it changes the root of the export and not the local directory
  // underneath.
  r.Steps.push_back(optional({"/bin/chmod", "1777", mp}));
  return r;
}

// One target at one portal, filled in by node() after both were checked. Its methods put the same
// iscsiadm node-mode prefix in front of the CHAP, login and logout arguments.
struct Node {
  std::string target;
  std::string portal;  // host:port
  std::vector<std::string> argv(std::initializer_list<std::string> rest) const {
    std::vector<std::string> v = {"/usr/sbin/iscsiadm", "-m", "node", "-T", target, "-p", portal};
    v.insert(v.end(), rest);
    return v;
  }
  Step update(const std::string& name, const std::string& value) const {
    return step(argv({"--op", "update", "-n", name, "-v", value}));
  }
};

// Portal, port and target, common to login and logout.
Result<Node> node(const Args& a, bool hint) {
  const std::string portal = a.get("portal");
  RETURN_IF_ERROR(Server(portal));
  ASSIGN_OR_RETURN(p, port(a.get("port"), 3260));
  const std::string target = a.get("target");
  if (!zorvaTarget(target)) {
    return Error{"target " + quote(target) + " is not a Zorva target" +
                 (hint ? std::string(" (") + kTargetPrefix + "...)" : std::string())};
  }
  return Node{target, portal + ":" + std::to_string(p)};
}

// The checks all come before the first push, so a failure leaves r as it was. The steps edit the
// stored node record: they must follow the step that creates it and come before --login, which
// reads it.
std::optional<Error> addCHAP(Request& r, const Node& n, const std::string& user, const std::string& secret,
                             const std::string& mutual) {
  if (!userName(user)) return Error{"chap-user has characters iscsiadm cannot carry"};
  if (secret.empty() || !oneLine(secret)) return Error{"CHAP needs the secret on stdin (second line, one line)"};
  if (!oneLine(mutual)) return Error{"the mutual CHAP secret must be one line"};
  // iscsiadm takes these values on its command line only.
  r.Steps.push_back(n.update("node.session.auth.authmethod", "CHAP"));
  r.Steps.push_back(n.update("node.session.auth.username", user));
  r.Steps.push_back(n.update("node.session.auth.password", secret));
  // An empty mutual secret means one-way CHAP. Otherwise the target must prove itself too, with
  // the same user name and this second secret.
  if (!mutual.empty()) {
    r.Steps.push_back(n.update("node.session.auth.username_in", user));
    r.Steps.push_back(n.update("node.session.auth.password_in", mutual));
  }
  return std::nullopt;
}

std::optional<Error> addFilesystem(Request& r, const Args& a, const Node& n, const Caller& c) {
  ASSIGN_OR_RETURN(mp, MountPoint(a.get("mountpoint")));
  const std::string fs = valueOr(a, "fstype", "ext4");
  if (!oneOf(fs, {"ext4", "ext3", "xfs", "btrfs"})) return Error{"fstype " + quote(fs) + ": ext4, ext3, xfs or btrfs"};
  // The link udev makes for the disk, built from portal, port and target, so no sdX name has to be
  // found out. Only LUN 0 is used.
  const std::string dev = "/dev/disk/by-path/ip-" + n.portal + "-iscsi-" + n.target + "-lun-0";
  addMountPointSteps(r, mp);
  // The link can appear some time after the login returns, so the step waits for it before
  // anything touches the device.
  Step settle = step({"/usr/bin/udevadm", "settle", "--timeout=20"});
  settle.WaitFor = dev;
  r.Steps.push_back(settle);
  Step mkfs = fs == "ext4" || fs == "ext3" ? step({"/usr/sbin/mkfs." + fs, "-q", "-F", "-L", lastElement(mp), dev})
                                           : step({"/usr/sbin/mkfs." + fs, "-q", dev});
  // Keeps the data of a volume that was used before: a later login finds its filesystem and must
  // not format it again. The -F given to the ext tools turns off their own questions, so do not
  // drop this condition.
  mkfs.OnlyIfBlank = dev;
  r.Steps.push_back(mkfs);
  r.Steps.push_back(step({"/bin/mount", "-t", fs, dev, mp, "-o", "nofail,_netdev"}));
  r.Steps.push_back(optional({"/bin/chown", std::to_string(c.uid) + ":" + std::to_string(c.gid), mp}));
  return std::nullopt;
}

Result<Request> buildISCSILogin(const Args& a, const Caller& c, const std::string& secret,
                                const std::string& mutual) {
  RETURN_IF_ERROR(a.only({"portal", "port", "target", "chap-user", "mountpoint", "fstype"}));
  ASSIGN_OR_RETURN(n, node(a, true));
  Request r;
  r.Verb = "iscsi-login";
  r.Steps.push_back(step({"/usr/sbin/iscsiadm", "-m", "node", "-o", "new", "-T", n.target, "-p", n.portal}));
  // Without a CHAP user the secrets are ignored, not refused.
  if (const std::string user = a.get("chap-user"); !user.empty()) {
    RETURN_IF_ERROR(addCHAP(r, n, user, secret, mutual));
  }
  Step login = step(n.argv({"--login"}));
  login.IgnoreExit = {15};  // the session exists already
  r.Steps.push_back(login);
  if (a.get("mountpoint").empty()) return r;
  // A failure here drops r with the steps already in it; only the Error goes back.
  RETURN_IF_ERROR(addFilesystem(r, a, n, c));
  return r;
}

Result<Request> buildISCSILogout(const Args& a) {
  RETURN_IF_ERROR(a.only({"portal", "port", "target", "mountpoint"}));
  ASSIGN_OR_RETURN(n, node(a, false));
  std::string mp;
  if (!a.get("mountpoint").empty()) {
    ASSIGN_OR_RETURN(clean, MountPoint(a.get("mountpoint")));
    mp = clean;
  }
  Request r;
  r.Verb = "iscsi-logout";
  if (!mp.empty()) {
    Step umount = step({"/bin/umount", mp});
    // Lets the logout go on when nothing is mounted there. The unmount must stay ahead of
    // --logout, which takes the disk away from under the filesystem.
    umount.OnlyIfMounted = mp;
    r.Steps.push_back(umount);
  }
  r.Steps.push_back(step(n.argv({"--logout"})));
  r.Steps.push_back(step(n.argv({"-o", "delete"})));
  if (!mp.empty()) r.Steps.push_back(optional({"/bin/rmdir", mp}));
  return r;
}

Result<Request> buildISCSIGrow(const Args& a) {
  RETURN_IF_ERROR(a.only({"mountpoint"}));
  ASSIGN_OR_RETURN(mp, MountPoint(a.get("mountpoint")));
  Request r;
  r.Verb = "iscsi-grow";
  // The rescan makes the kernel read the volume's new size; growing before it would find the old
  // one.
  r.Steps.push_back(step({"/usr/sbin/iscsiadm", "-m", "session", "-R"}));
  r.Steps.push_back(step({"/usr/bin/udevadm", "settle", "--timeout=20"}));
  // Names no tool: Argv stays empty and GrowFS says what to do, so whoever handles steps must look
  // at GrowFS before reading Argv[0].
  Step grow;
  grow.OnlyIfMounted = mp;
  grow.GrowFS = mp;
  r.Steps.push_back(grow);
  return r;
}

Result<Request> buildUmount(const Args& a) {
  RETURN_IF_ERROR(a.only({"mountpoint"}));
  ASSIGN_OR_RETURN(mp, MountPoint(a.get("mountpoint")));
  Request r;
  r.Verb = "umount";
  r.Steps.push_back(step({"/bin/umount", mp}));
  r.Steps.push_back(optional({"/bin/rmdir", mp}));
  return r;
}

std::optional<Error> domainCheck(const std::string& domain) {
  if (dnsDomain(domain)) return std::nullopt;
  return Error{"domain " + quote(domain) + " is not a DNS domain"};
}

Result<Request> buildJoin(const Args& a, const std::string& password) {
  RETURN_IF_ERROR(a.only({"domain", "computer-ou", "user"}));
  const std::string domain = a.get("domain");
  RETURN_IF_ERROR(domainCheck(domain));
  const std::string user = a.get("user");
  if (!user.empty() && !userName(user)) return Error{"user has characters realm cannot carry"};
  const std::string ou = a.get("computer-ou");
  if (!ou.empty() && !computerOU(ou)) return Error{"computer-ou has characters realm cannot carry"};
  if (password.empty()) return Error{"the directory admin password goes on stdin (second line)"};
  // This local hides the join() string helper for the rest of the function.
  Step join = step({"/usr/sbin/realm", "join", "--unattended"});
  if (!user.empty()) join.Argv.push_back("--user=" + user);
  if (!ou.empty()) join.Argv.push_back("--computer-ou=" + ou);
  // A bare argument, yet it cannot look like an option, since domainCheck demands an alphanumeric
  // first character.
  join.Argv.push_back(domain);
  // Standard input keeps the password out of the process list; the newline ends the line that
  // realm reads.
  join.Stdin = password + "\n";
  Request r;
  r.Verb = "directory-join";
  r.Steps.push_back(std::move(join));
  return r;
}

Result<Request> buildLeave(const Args& a) {
  RETURN_IF_ERROR(a.only({"domain"}));
  const std::string domain = a.get("domain");
  RETURN_IF_ERROR(domainCheck(domain));
  Request r;
  r.Verb = "directory-leave";
  r.Steps.push_back(step({"/usr/sbin/realm", "leave", domain}));
  return r;
}

#undef RETURN_IF_ERROR
#undef ASSIGN_OR_RETURN

}  // namespace

std::optional<Error> Server(const std::string& text) {
  unsigned char addr[16];
  if (inet_pton(AF_INET, text.c_str(), addr) == 1 || inet_pton(AF_INET6, text.c_str(), addr) == 1) {
    // inet_pton stops at a NUL byte; the whole text must be the address.
    if (text.find('\0') == std::string::npos) return std::nullopt;
  }
  // An address followed by a NUL byte also lands here and fails, since hostChar does not accept
  // NUL.
  if (hostName(text)) return std::nullopt;
  return Error{"server " + quote(text) + " is not an address or a host name"};
}

std::string cleanPath(std::string_view path) {
  const bool rooted = !path.empty() && path[0] == '/';
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const auto elem = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      // A ".." removes the element before it. With nothing to remove it is dropped in a rooted
      // path, as /../a is /a, and kept in a relative one, so a/../.. gives "..".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);
      }
      continue;
    }
    parts.push_back(elem);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

Result<std::string> MountPoint(const std::string& text) {
  if (text.empty()) return Error{"--mountpoint is required"};
  const std::string clean = cleanPath(text);
  const auto slash = clean.rfind('/');
  // The slash stays in so that /x gives / and not an empty text; cleanPath drops it otherwise.
  // /mnt/zorva/vol1 gives /mnt/zorva, while /mnt/zorva/x/.. is first cleaned to /mnt/zorva, gives
  // /mnt and is refused.
  const std::string dir = slash == std::string::npos ? "." : cleanPath(std::string_view(clean).substr(0, slash + 1));
  if (dir != kMountRoot) {
    return Error{"mount point " + quote(text) + " is not directly under " + kMountRoot};
  }
  const std::string name = clean.substr(slash + 1);
  if (!volumeChars(name)) return Error{"mount point name " + quote(name) + ": letters, digits, - and _ only"};
  return clean;
}

Result<Request> Build(const std::string& verb, const Args& args, std::int64_t uid, std::int64_t gid,
                      const std::string& secret1, const std::string& secret2, const std::string& secret3) {
  // Refuses uid 0 as well as a missing one, before the verb is looked at.
  if (uid <= 0) return Error{"no calling user (PKEXEC_UID is not set): run through pkexec"};
  const Caller c{uid, gid};
  // The meaning of a secret depends on the verb: the first is used by SMB alone, as the user name,
  // and the third by iSCSI login alone, as the mutual secret.
  if (verb == "mount-smb") return buildSMB(args, c, secret1, secret2);
  if (verb == "mount-nfs") return buildNFS(args);
  if (verb == "iscsi-login") return buildISCSILogin(args, c, secret2, secret3);
  if (verb == "iscsi-logout") return buildISCSILogout(args);
  if (verb == "iscsi-grow") return buildISCSIGrow(args);
  if (verb == "umount") return buildUmount(args);
  if (verb == "directory-join") return buildJoin(args, secret2);
  if (verb == "directory-leave") return buildLeave(args);
  return Error{"unknown verb " + quote(verb)};
}

}  // namespace helper
