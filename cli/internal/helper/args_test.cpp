/*
 * Checks the parsing, quoting, caller lookup and secret reading of helper/args.h, mostly through
 * tables of input and expected result. Error texts are largely compared in full, so rewording a
 * message means changing the tables too. The caller tests replace the user database with a lambda
 * that records its calls, while the passwd tests write a temporary file. Secret lines are fed from
 * string streams, including lines just at and just over the size limit.
 */
#include "helper/args.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "testutil/scopedenv.h"

namespace helper {
namespace {

// A non-empty error means that parsing must fail with exactly that text, and want is then ignored;
// an empty one means success with want as the full option map.
struct ParseCase {
  std::vector<std::string> args;
  std::map<std::string, std::string> want;
  std::string error;
};

TEST(ParseArgs, Table) {
  // 31 letters is the longest name accepted; the table also tries 32 by adding one more.
  const std::string longName(31, 'a');
  const std::vector<ParseCase> cases = {
      {{"--server=10.0.0.2", "--export", "data", "--mountpoint", "/mnt/zorva/data"},
       {{"server", "10.0.0.2"}, {"export", "data"}, {"mountpoint", "/mnt/zorva/data"}},
       ""},
      {{"--vers="}, {{"vers", ""}}, ""},
      {{"--a=b=c"}, {{"a", "b=c"}}, ""},
      {{"--chap-user", "--login"}, {{"chap-user", "--login"}}, ""},  // the next argument is the value, whatever it is
      {{"--" + longName + "=1"}, {{longName, "1"}}, ""},
      {{}, {}, ""},
      {{"--server"}, {}, "--server needs a value"},
      {{"--Server=x"}, {}, "unknown option --Server"},
      {{"--Server"}, {}, "--Server needs a value"},
      {{"--" + longName + "a=1"}, {}, "unknown option --" + longName + "a"},
      {{"--9p=1"}, {}, "unknown option --9p"},
      {{"--=x"}, {}, "unknown option --"},
      {{"--port", "1", "--port=2"}, {}, "--port given twice"},
      {{"data"}, {}, "unexpected argument \"data\" (options are --key value)"},
      {{"--"}, {}, "unexpected argument \"--\" (options are --key value)"},
      {{"-p", "1"}, {}, "unexpected argument \"-p\" (options are --key value)"},
      {{"--mode", "krb5", "x\"y"}, {}, "unexpected argument \"x\\\"y\" (options are --key value)"},
      // Control characters in a name never split the message over lines.
      {{"--a\nb"}, {}, "--a\\nb needs a value"},
      {{"--a\x1b[2J=1"}, {}, "unknown option --a\\x1b[2J"},
  };
  for (const auto& c : cases) {
    // Names the failing row, since all rows share the same assertions.
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto got = ParseArgs(c.args);
    if (!c.error.empty()) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error(), c.error);
      // Moves on before value() is reached, because a Result holding an error has no value to
      // give.
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got.value().values(), c.want);
  }
}

TEST(ParseArgs, OnlyNamesAnOptionOutsideTheList) {
  const auto a = ParseArgs({"--mountpoint", "/mnt/zorva/x", "--server", "s"});
  ASSERT_TRUE(a.ok());
  // The list may be wider or in another order than the options given; only options outside it
  // count.
  EXPECT_FALSE(a.value().only({"mountpoint", "server"}).has_value());
  const auto e = a.value().only({"mountpoint"});
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->text, "option --server is not accepted by this verb");
  // get() gives empty text for an absent option, the same as for one given as --name=, so has() is
  // what tells them apart.
  EXPECT_EQ(a.value().get("absent"), "");
  EXPECT_TRUE(a.value().has("server"));
}

TEST(Quote, EscapesWhatATerminalWouldNotShow) {
  // The NUL case passes its length, as a plain literal would stop at the zero byte. The override
  // case splits its literal because a hex escape would otherwise swallow the letters abc. The lone
  // C3 is a valid lead byte whose continuation is missing, so it is escaped as a byte.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "\"plain\""},
      {"", "\"\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"a\nb\tc\rd", "\"a\\nb\\tc\\rd\""},
      {std::string("n\0l", 3), "\"n\\x00l\""},
      {"\x7f\x1b", "\"\\x7f\\x1b\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},         // valid UTF-8 stays
      {"\xff\xc3", "\"\\xff\\xc3\""},             // invalid bytes do not
      {"\xe2\x80\xae" "abc", "\"\\u202eabc\""},  // right-to-left override
      {"\xc2\x85", "\"\\u0085\""},                // C1 control
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(quote(in), want) << in;
  // The same kind of text through printable(): the quote and backslash stay, while the newline is
  // still escaped.
  EXPECT_EQ(printable("a\"b\\c\nd"), "a\"b\\c\\nd");
}

// Holds PKEXEC_UID in a scoped object, so each test sets the variable through uid_ rather than
// directly.
class CallerEnv : public ::testing::Test {
 protected:
  testutil::ScopedEnv uid_{"PKEXEC_UID", nullptr};
};

TEST_F(CallerEnv, Table) {
  std::vector<std::int64_t> looked;
  // Stands in for the passwd lookup: it knows only user 1000 and logs each id it is asked for.
  const GroupLookup lookup = [&](std::int64_t uid) -> Result<std::int64_t> {
    looked.push_back(uid);
    if (uid == 1000) return std::int64_t{1001};
    return Error{"user: unknown userid " + std::to_string(uid)};
  };
  struct Case {
    std::optional<std::string> env;
    std::string error;
  };
  // The 20-digit value exceeds the 18 digits decimal() takes, and "10 " fails on its trailing
  // space. Only 4242 is a well-formed id, so its error comes from the lookup itself.
  const std::vector<Case> cases = {
      {std::nullopt, "PKEXEC_UID is not set: zorva-mount-helper runs through pkexec only"},
      {"", "PKEXEC_UID is not set: zorva-mount-helper runs through pkexec only"},
      {"0", "PKEXEC_UID \"0\" is not a user id"},
      {"word", "PKEXEC_UID \"word\" is not a user id"},
      {"-5", "PKEXEC_UID \"-5\" is not a user id"},
      {"10 ", "PKEXEC_UID \"10 \" is not a user id"},
      {"99999999999999999999", "PKEXEC_UID \"99999999999999999999\" is not a user id"},
      {"4242", "user: unknown userid 4242"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env.value_or("(unset)"));
    uid_.set(c.env ? c.env->c_str() : nullptr);
    const auto got = CallerFromEnv(lookup);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), c.error);
  }
  EXPECT_EQ(looked, std::vector<std::int64_t>{4242});  // refused values never reach the user database

  // Set after the check on looked, as this call adds 1000 to the log.
  uid_.set("1000");
  const auto ok = CallerFromEnv(lookup);
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok.value().uid, 1000);
  EXPECT_EQ(ok.value().gid, 1001);
}

class PasswdFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkstemp overwrites the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/helper-passwd-XXXXXX";
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ::close(fd);
    // Only the name is kept; write() reopens the file by path and replaces its content.
    path_ = name;
  }
  void TearDown() override { std::remove(path_.c_str()); }
  void write(const std::string& text) { std::ofstream(path_) << text; }
  std::string path_;
};

TEST_F(PasswdFile, FindsTheEntryByItsId) {
  // The +nisuser line carries id 1000 ahead of ann, so failing to skip it would give group 7
  // instead of 1001. The short line has three fields and therefore no group, and odd has a group
  // that is not a number.
  write("# local users\n"
        "\n"
        "+nisuser::1000:7::/:/bin/sh\n"
        "root:x:0:0:root:/root:/bin/bash\n"
        "short:x:77\n"
        "ann:x:1000:1001:Ann:/home/ann:/bin/bash\r\n"
        "bob:x:01002:1002::/home/bob:/bin/sh\n"
        "odd:x:1003:staff::/:/bin/sh\n");
  const auto ann = lookupPrimaryGroup(1000, path_);
  ASSERT_TRUE(ann.ok()) << ann.error();
  EXPECT_EQ(ann.value(), 1001);
  EXPECT_EQ(lookupPrimaryGroup(0, path_).value(), 0);

  const auto missing = lookupPrimaryGroup(4242, path_);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "user: unknown userid 4242");
  // The id text must match as written: 01002 is not 1002.
  EXPECT_EQ(lookupPrimaryGroup(1002, path_).error(), "user: unknown userid 1002");
  // An entry with too few fields is passed over, so its id counts as unknown rather than
  // malformed.
  EXPECT_EQ(lookupPrimaryGroup(77, path_).error(), "user: unknown userid 77");
  EXPECT_FALSE(lookupPrimaryGroup(1003, path_).ok());
}

TEST_F(PasswdFile, UnreadableDatabaseIsAnError) {
  const auto got = lookupPrimaryGroup(1000, path_ + ".absent");
  ASSERT_FALSE(got.ok());
  // Only the prefix is compared, because the rest holds the path and the system's own error text.
  EXPECT_EQ(got.error().rfind("user: ", 0), 0u) << got.error();
}

TEST(ReadSecrets, Table) {
  // With its newline, this line is exactly kMaxSecretLine bytes long, the most that is accepted;
  // tooLong is one byte more.
  const std::string fits(kMaxSecretLine - 1, 's');
  const std::string tooLong(kMaxSecretLine, 's');
  struct Case {
    std::string input;
    Secrets want;
  };
  // An overlong line ends the reading, so it and the lines after it come back empty while earlier
  // ones stay. The limit is tested only when another byte arrives, which is why fits also passes
  // at end of input.
  const std::vector<Case> cases = {
      {"user\npw\nmutual\n", {"user", "pw", "mutual"}},
      {"", {"", "", ""}},
      {"user", {"user", "", ""}},
      {"user\npw", {"user", "pw", ""}},
      {"\npw\n", {"", "pw", ""}},
      {"u\r\r\n pw \nm\r", {"u", " pw ", "m"}},  // every trailing CR goes; spaces stay
      {"a\r\nb\rc\n", {"a", "b\rc", ""}},
      {"a\nb\nc\nd\n", {"a", "b", "c"}},
      {fits + "\nx\n", {fits, "x", ""}},
      {fits, {fits, "", ""}},
      {tooLong + "\nx\ny\n", {"", "", ""}},
      {"a\n" + tooLong + "\nc\n", {"a", "", ""}},
  };
  for (const auto& c : cases) {
    // Shows just the first 40 bytes, as some inputs are over 65,000 bytes long.
    SCOPED_TRACE(quote(c.input.substr(0, 40)) + " size " + std::to_string(c.input.size()));
    std::istringstream in(c.input);
    EXPECT_EQ(ReadSecrets(in), c.want);
  }
}

TEST(ReadSecrets, LeavesWhatFollowsTheThirdLine) {
  std::istringstream in("a\nb\nc\nrest\n");
  ReadSecrets(in);
  std::string rest;
  // This works only if ReadSecrets stops right after the third newline and leaves the stream in a
  // good state.
  std::getline(in, rest);
  EXPECT_EQ(rest, "rest");
}

}  // namespace
}  // namespace helper
