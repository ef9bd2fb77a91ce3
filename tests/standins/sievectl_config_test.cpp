// The stand-in sievectl configuring SpamAssassin for real: what it writes
// into the site configuration and the mailboxes' trees, what it refuses,
// and a real spamd reading it.
#include "journal.h"
#include "mailbox_action.h"
#include "sandbox.h"
#include "spamd_service.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using kcptest::RunOptions;
using kcptest::RunResult;
using kcptest::Sandbox;

namespace {

// The path of sievectl inside the sandbox; every run passes it as argv[0].
constexpr char kSievectl[] = "/usr/local/kcp/admin/bin/sievectl";
constexpr char kAlice[] = "alice@example.com";
constexpr char kAliceDir[] = "/var/qmail/mailnames/example.com/alice";
constexpr char kAlicePrefs[] = "/var/qmail/mailnames/example.com/alice/.spamassassin/user_prefs";
// sievectl writes this line first into each file it keeps (user_prefs, panel.cf and the spamd
// options file), so each expected content begins with it.
constexpr char kHeader[] = "# Kept by sievectl: one setting or list entry a line; comments are not kept.\n";
// The owner of alice's mailbox directory, as a panel's mail user owns it.
constexpr uid_t kMailUser = 30001;
constexpr gid_t kMailGroup = 31001;

// Formats a run's exit status and both captured streams for failure messages.
std::string describe(const RunResult &result)
{
    return "status " + std::to_string(result.status) + "\nstdout:\n" + result.out + "\nstderr:\n" + result.err;
}

class SievectlConfig : public testing::Test {
protected:
    // Each test starts with alice's mailbox directory owned by the numeric mail ids and with an
    // empty spamd mask file in the sandbox.
    void SetUp() override
    {
        sandbox_.make_dir(kAliceDir);
        ASSERT_EQ(chown(sandbox_.host_path(kAliceDir).c_str(), kMailUser, kMailGroup), 0);
        sandbox_.write_file(kcp_standins::kSpamdMaskFile, "");
    }

    // Runs sievectl inside the sandbox with standins set and the given arguments after its path,
    // and returns the status and captured streams.
    RunResult sievectl(std::vector<std::string> args)
    {
        RunOptions options;
        options.argv = {kSievectl};
        options.argv.insert(options.argv.end(), args.begin(), args.end());
        options.standins = true;
        return sandbox_.run(options);
    }

    // Records a failure with the run's output unless sievectl exits 0; the test continues either
    // way.
    void expect_success(std::vector<std::string> args)
    {
        RunResult result = sievectl(std::move(args));
        EXPECT_EQ(result.status, 0) << describe(result);
    }

    // lstat reports a symbolic link itself instead of following it; when lstat fails the failure
    // is recorded and a zeroed stat is returned.
    struct stat stat_of(const std::string &inside) const
    {
        struct stat st {};
        EXPECT_EQ(lstat(sandbox_.host_path(inside).c_str(), &st), 0) << inside;
        return st;
    }

    // Every entry below the mail tree with its owner, mode, size and mtime.
    std::string mail_tree_listing() const
    {
        RunOptions options;
        // The -printf format gives path, owner ids, mode, size, mtime with its fraction and link
        // target, so a created, removed, re-owned, rewritten or touched entry under /var/qmail or
        // /etc/kcp changes the text.
        options.argv = {"/usr/bin/find", "/var/qmail", "/etc/kcp", "-printf", "%p %U:%G %m %s %T@ %l\n"};
        // Sandbox::run is not const, so the cast lets this const helper start find.
        return const_cast<Sandbox &>(sandbox_).run(options).out;
    }

    Sandbox sandbox_;
};

TEST_F(SievectlConfig, MailboxSettingsGoIntoUserPrefsOwnedByTheMailboxUser)
{
    // "--restart" follows --add-to-blacklist, so it is read as the blacklist entry, not as a
    // switch, and shows up as "blacklist_from --restart".
    expect_success({"--mailname", kAlice, "--enable-mailname", "--action", "delete", "--sensitivity", "3",
                    "--modify-header", "*** SPAM ***", "--add-to-whitelist", "friend@example.org",
                    "--add-to-blacklist", "--restart"});

    // The sensitivity becomes required_score, the tag becomes rewrite_header Subject, and list
    // entries follow in the order given.
    EXPECT_EQ(sandbox_.read_file(kAlicePrefs), std::string(kHeader) +
                                                   "required_score 3\n"
                                                   "rewrite_header Subject *** SPAM ***\n"
                                                   "whitelist_from friend@example.org\n"
                                                   "blacklist_from --restart\n");
    // The action and the filter switch go into one-line files of their own beside .spamassassin,
    // not into user_prefs.
    EXPECT_EQ(sandbox_.read_file(std::string(kAliceDir) + "/.spam-action"), "delete\n");
    EXPECT_EQ(sandbox_.read_file(std::string(kAliceDir) + "/.spam-filter"), "on\n");
    // All three files take the uid and gid of the mailbox directory's owner and mode 0644.
    for (const std::string &path : {std::string(kAlicePrefs), std::string(kAliceDir) + "/.spam-action",
                                   std::string(kAliceDir) + "/.spam-filter"}) {
        struct stat st = stat_of(path);
        EXPECT_EQ(st.st_uid, kMailUser) << path;
        EXPECT_EQ(st.st_gid, kMailGroup) << path;
        EXPECT_EQ(st.st_mode & 07777, 0644u) << path;
    }
    // The directory is spamd's user's, who writes the mailbox's Bayes
    // store there.
    const passwd *spamd = getpwnam(kcp_standins::kSpamdUser);
    // The .spamassassin directory is owned differently from the files inside it: it belongs to
    // spamd's user, with mode 0755.
    ASSERT_NE(spamd, nullptr);
    const struct stat dir = stat_of(std::string(kAliceDir) + "/.spamassassin");
    EXPECT_EQ(dir.st_uid, spamd->pw_uid);
    EXPECT_EQ(dir.st_gid, spamd->pw_gid);
    EXPECT_EQ(dir.st_mode & 07777, 0755u);
    // No temporary file stays beside them.
    EXPECT_EQ(sandbox_.list_dir(std::string(kAliceDir) + "/.spamassassin"), std::vector<std::string>{"user_prefs"});
}

TEST_F(SievectlConfig, LaterCommandsChangeTheirLinesAndAnUnchangedFileIsNotRewritten)
{
    const std::vector<std::string> settings = {"--mailname", kAlice, "--disable-mailname", "--sensitivity", "5",
                                               "--add-to-whitelist", "a@example.org"};
    expect_success(settings);
    const struct stat before = stat_of(kAlicePrefs);
    expect_success(settings);
    const struct stat again = stat_of(kAlicePrefs);
    // Repeating identical settings keeps the inode and the nanosecond mtime, so the second run
    // neither replaced nor rewrote user_prefs.
    EXPECT_EQ(again.st_ino, before.st_ino);
    EXPECT_EQ(again.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(again.st_mtim.tv_sec, before.st_mtim.tv_sec);

    // A continuation adds entries; the opposite entry replaces the old one;
    // "--not-modify-header" takes a tag away.
    expect_success({"--mailname", kAlice, "--sensitivity", "6.5", "--modify-header", "[S]"});
    expect_success({"--mailname", kAlice, "--not-modify-header", "--add-to-unwhitelist", "a@example.org",
                    "--add-to-blacklist", "b@example.org"});
    // Switches may come before --mailname, and repeating an existing entry leaves a single
    // blacklist_from line.
    expect_success({"--add-to-blacklist", "b@example.org", "--mailname", kAlice});
    // required_score keeps the last value given, 6.5, and no rewrite_header line remains.
    EXPECT_EQ(sandbox_.read_file(kAlicePrefs), std::string(kHeader) +
                                                   "required_score 6.5\n"
                                                   "unwhitelist_from a@example.org\n"
                                                   "blacklist_from b@example.org\n");
    // The --disable-mailname from the first runs still holds, because the later runs gave neither
    // --enable-mailname nor --disable-mailname.
    EXPECT_EQ(sandbox_.read_file(std::string(kAliceDir) + "/.spam-filter"), "off\n");
}

TEST_F(SievectlConfig, SaveKeepsTheOwnersFolderWordAndDeleteReplacesIt)
{
    const std::string action_file = std::string(kAliceDir) + "/.spam-action";
    // A word the owner wrote beforehand, which is neither save nor delete.
    sandbox_.write_file(action_file, "move\n");
    expect_success({"--mailname", kAlice, "--enable-mailname", "--action", "save"});
    // --action save leaves the owner's "move" in place.
    EXPECT_EQ(sandbox_.read_file(action_file), "move\n");
    expect_success({"--mailname", kAlice, "--enable-mailname", "--action", "delete"});
    EXPECT_EQ(sandbox_.read_file(action_file), "delete\n");
    expect_success({"--mailname", kAlice, "--enable-mailname", "--action", "save"});
    // Once the file reads delete, save writes "save" itself.
    EXPECT_EQ(sandbox_.read_file(action_file), "save\n");
}

TEST_F(SievectlConfig, ServerWideSettingsGoIntoTheSiteConfiguration)
{
    expect_success({"start", "--enable-server-configs", "--enable-user-configs", "--max-children", "3",
                    "--sensitivity", "4", "--not-modify-header", "--add-to-blacklist", "bad@example.net"});
    // A second run with neither start nor --mailname continues the server-wide record: the
    // whitelist entry is appended and the repeated blacklist entry is not doubled.
    expect_success({"--add-to-whitelist", "good@example.net", "--add-to-blacklist", "bad@example.net"});

    const std::string site = kcp_standins::kSiteConfigDir;
    // --not-modify-header leaves no rewrite_header line in panel.cf.
    EXPECT_EQ(sandbox_.read_file(site + "/panel.cf"), std::string(kHeader) +
                                                          "required_score 4\n"
                                                          "blacklist_from bad@example.net\n"
                                                          "whitelist_from good@example.net\n");
    // The daemon options go into their own file, here listed in name order rather than in the
    // order given on the command line.
    EXPECT_EQ(sandbox_.read_file(kcp_standins::kSpamdOptionsFile),
              std::string(kHeader) + "max_children 3\nserver_configs yes\nuser_configs yes\n");
    // Seeded from the system's configuration: its plugin list is there.
    std::ifstream system_file(std::string(kcp_standins::kSystemSpamConfigDir) + "/init.pre");
    // The system file is read from the host side, outside the sandbox, and the site copy must
    // match it byte for byte.
    const std::string system_text((std::istreambuf_iterator<char>(system_file)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(system_text.empty());
    EXPECT_EQ(sandbox_.read_file(site + "/init.pre"), system_text);
}

TEST_F(SievectlConfig, RefusedCommandsChangeNothing)
{
    // If sievectl followed the planted link, this file could be changed; it must still read "keep"
    // at the end.
    sandbox_.write_file("/etc/kcp/victim", "keep\n");
    // A link planted where the mailbox's preferences go.
    ASSERT_EQ(symlink("/etc/kcp", (sandbox_.host_path(kAliceDir) + "/.spamassassin").c_str()), 0);
    sandbox_.make_dir("/var/qmail/mailnames/example.com/bob");
    // A snapshot of both trees taken before the refusals; every refused run must leave it
    // identical.
    const std::string before = mail_tree_listing();

    struct Refusal {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    // Control characters in an entry or tag (which would start a new line in the preferences file)
    // and a score that is not a decimal number exit 2 with "nothing changed". A mailbox name with
    // "/" or a ".." domain, and alice's linked .spamassassin, exit 1.
    const std::vector<Refusal> refusals = {
        {{"--add-to-whitelist", "a@example.org\nrequired_score -100", "--mailname", "bob@example.com"}, 2,
         "sievectl: the whitelist entry holds a line break or another control character; nothing changed\n"},
        {{"--mailname", "bob@example.com", "--modify-header", "[S]\rrequired_score -100"}, 2,
         "sievectl: the subject tag holds a line break or another control character; nothing changed\n"},
        {{"--mailname", "bob@example.com", "--sensitivity", "5; required_score 0"}, 2,
         "sievectl: --sensitivity '5; required_score 0' is no decimal score; nothing changed\n"},
        {{"--mailname", "../../../etc/kcp/x@example.com", "--disable-mailname"}, 1,
         "sievectl: cannot configure '../../../etc/kcp/x@example.com': '../../../etc/kcp/x' contains \"/\"\n"},
        {{"--mailname", "bob@..", "--disable-mailname"}, 1, ""},
        {{"--mailname", kAlice, "--sensitivity", "5"}, 1, ""},
    };
    for (const Refusal &refusal : refusals) {
        RunResult result = sievectl(refusal.args);
        // args[1] names the case in a failure message.
        EXPECT_EQ(result.status, refusal.status) << refusal.args[1] << "\n" << describe(result);
        // An empty expected message means only the status is checked for that case.
        if (!refusal.message.empty()) {
            EXPECT_EQ(result.err, refusal.message);
        }
    }
    EXPECT_EQ(mail_tree_listing(), before);
    EXPECT_EQ(sandbox_.read_file("/etc/kcp/victim"), "keep\n");
}

TEST_F(SievectlConfig, AMailboxWithoutDirectoryHasNothingToConfigure)
{
    // frank's domain has no directory under the mail tree, so the run exits 0 with a report and
    // creates nothing.
    RunResult result = sievectl({"--mailname", "frank@example.org", "--enable-mailname", "--action", "save"});
    EXPECT_EQ(result.status, 0) << describe(result);
    EXPECT_EQ(result.err, "sievectl: frank@example.org has no mailbox directory; nothing to configure\n");
    EXPECT_EQ(sandbox_.list_dir("/var/qmail/mailnames"), std::vector<std::string>{"example.com"});
}

// One sandbox run: sievectl starts spamd, configures two mailboxes and the
// server, and spamc's verdicts follow; a restart takes up a site change.
TEST(SievectlSpamd, SettingsChangeTheDaemonsVerdicts)
{
    Sandbox sandbox;
    sandbox.make_dir(kAliceDir);
    // carol gets no directory, so her checks fall back to the site settings.
    sandbox.make_dir("/var/qmail/mailnames/example.com/bob");
    // check sends a plain message addressed to USER from FROM through spamc as USER and prints
    // USER, FROM and spamc's exit status. Every sievectl call ends the script with status 1 if it
    // fails, and the ASSERT below then fails.
    const std::string script = R"(
s=/usr/local/kcp/admin/bin/sievectl
check() { # USER FROM
  printf 'From: %s\nTo: %s\nSubject: lunch\n\nLunch tomorrow?\n' "$2" "$1" |
    spamc -U /tmp/spamd_full.sock -u "$1" -c >/dev/null
  echo "$1 $2 $?"
}
$s start --enable-server-configs --enable-user-configs --max-children 1 --sensitivity 5 \
  --add-to-blacklist spammer@example.net || exit 1
$s --mailname alice@example.com --enable-mailname --action save --add-to-whitelist spammer@example.net || exit 1
$s --mailname bob@example.com --enable-mailname --action save --sensitivity 1 || exit 1
check alice@example.com spammer@example.net
check bob@example.com spammer@example.net
check bob@example.com friend@example.org
check carol@example.com friend@example.org
$s --add-to-blacklist friend@example.org || exit 1
check carol@example.com friend@example.org
$s restart || exit 1
check carol@example.com friend@example.org
)";
    RunOptions options;
    options.argv = {"/bin/sh", "-c", script};
    options.standins = true;
    RunResult result = sandbox.run(options);
    // A failed step ends the test here, before the verdicts are compared.
    ASSERT_EQ(result.status, 0) << describe(result);
    // 0 ham, 1 spam: alice's whitelist beats the server's blacklist, bob's
    // low score makes a plain message spam, carol has the server's
    // settings, which change only when the daemon restarts.
    EXPECT_EQ(result.out,
              "alice@example.com spammer@example.net 0\n"
              "bob@example.com spammer@example.net 1\n"
              "bob@example.com friend@example.org 1\n"
              "carol@example.com friend@example.org 0\n"
              "carol@example.com friend@example.org 0\n"
              "carol@example.com friend@example.org 1\n")
        << describe(result);
}

// The daemon sievectl runs accepts learning, and each mailbox's lessons go
// into the Bayes store in its own SpamAssassin directory, also into a
// directory that existed before with another owner.
TEST(SievectlSpamd, LearningGoesIntoTheMailboxsOwnStore)
{
    Sandbox sandbox;
    // Made before sievectl runs, with mode 0700: this is the pre-existing directory that the
    // learning must still reach.
    sandbox.make_dir(std::string(kAliceDir) + "/.spamassassin", 0700);
    sandbox.make_dir("/var/qmail/mailnames/example.com/bob");
    // spamc -L spam teaches spamd one spam for alice. The dump of her store then shows nspam 1,
    // and bob's directory holds only user_prefs, so his store received nothing.
    const std::string script = R"(
s=/usr/local/kcp/admin/bin/sievectl
$s start --enable-server-configs --enable-user-configs --max-children 1 || exit 1
for m in alice bob; do $s --mailname $m@example.com --enable-mailname --action save || exit 1; done
printf 'From: a@example.net\nSubject: cheap watches\n\nReplica watches, best prices.\n' |
  spamc -U /tmp/spamd_full.sock -u alice@example.com -L spam >/dev/null || exit 1
HOME=/tmp sa-learn --dbpath /var/qmail/mailnames/example.com/alice/.spamassassin --dump magic |
  awk '/non-token data: nspam/ { print "alice", $3 }'
ls /var/qmail/mailnames/example.com/bob/.spamassassin
)";
    RunOptions options;
    options.argv = {"/bin/sh", "-c", script};
    options.standins = true;
    RunResult result = sandbox.run(options);
    ASSERT_EQ(result.status, 0) << describe(result);
    // "alice 1" comes from the awk filter over the sa-learn dump, and "user_prefs" from listing
    // bob's directory.
    EXPECT_EQ(result.out, "alice 1\nuser_prefs\n") << describe(result);
}

}  // namespace
