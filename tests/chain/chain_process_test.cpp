// The installed chain stand-in at its real path in the sandbox, on handler
// stores made by the registry: shell doubles as handlers, and the installed
// spam-hook with a real spamd and the real deliverquota.
#include "sample_messages.h"
#include "chain.h"
#include "kelto/handler_store.h"
#include "mailbox_action.h"
#include "sandbox.h"

#include "kelto/fixed_paths.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using kcptest::RunOptions;
using kcptest::RunResult;

const std::string &kHam = kcptest::kHamMessage;
const std::string &kGtube = kcptest::kGtubeMessage;

constexpr char kDomain[] = "example.com";
constexpr char kOrderFile[] = "/var/qmail/order";

// A handler double: notes its name and arguments in kOrderFile, says
// something on stderr, adds a header naming itself and passes the message on.
std::string passing_double(const std::string &name)
{
    return "#!/bin/sh\n"
           "echo \"" + name + " $1|$2|$3|$DELIVERED_TO\" >> " + kOrderFile + "\n"
           "printf 'note from " + name + "\\n' >&2\n"
           "printf 'X-Seen: " + name + "\\n'\n"
           "cat\n"
           "printf PASS >&2\n";
}

std::string describe(const RunResult &result)
{
    return "status " + std::to_string(result.status) + "\nstdout:\n" + result.out + "\nstderr:\n" + result.err;
}

class ChainTest : public testing::Test {
protected:
    // A panel server's store has its record table; the registry does not make it.
    ChainTest() { sandbox_.make_dir(kelto::handlers::kInfoDir); }

    static std::string mailname(const std::string &local) { return local + "@" + kDomain; }
    static std::string maildir(const std::string &local)
    {
        return kcp_standins::mailbox_path(kDomain, local, kcp_standins::kMaildirName);
    }

    // A handler made by the registry; type "recipient" targets local's mail
    // name, "recipient-domain" the domain, "global" nothing.
    void add_handler(const std::string &template_name, const std::string &type, const std::string &local,
                     const std::string &executable, const std::string &priority, bool active)
    {
        const std::string target = type == "recipient" ? mailname(local) : kDomain;
        RunOptions options;
        options.argv = {KCP_CHAIN_STORE_TOOL, template_name, type, target, executable, priority, active ? "on" : "off"};
        RunResult result = sandbox_.run(options);
        ASSERT_EQ(result.status, 0) << describe(result);
    }

    void write_double(const std::string &path, const std::string &script) { sandbox_.write_file(path, script, 0755); }

    void make_maildir(const std::string &local)
    {
        for (const std::string folder : {"", "/.Spam"}) {
            for (const char *sub : {"/tmp", "/new", "/cur"}) {
                sandbox_.make_dir(maildir(local) + folder + sub, 0700);
            }
        }
    }

    void set_action(const std::string &local, const std::string &word)
    {
        sandbox_.write_file(kcp_standins::mailbox_path(kDomain, local, kcp_standins::kMailboxActionFile), word + "\n");
    }

    // The messages in a folder's new/ ("" the inbox, "/.Spam" the Spam folder).
    std::vector<std::string> delivered(const std::string &local, const std::string &folder = "") const
    {
        std::vector<std::string> messages;
        const std::string new_dir = maildir(local) + folder + "/new";
        for (const std::string &name : sandbox_.list_dir(new_dir)) {
            messages.push_back(sandbox_.read_file(new_dir + "/" + name));
        }
        return messages;
    }

    // What the doubles noted, in order; "" when none ran.
    std::string order() const
    {
        try {
            return sandbox_.read_file(kOrderFile);
        } catch (const std::runtime_error &) {
            return "";
        }
    }

    RunResult deliver(const std::string &recipient, const std::string &message)
    {
        RunOptions options;
        options.argv = {kcp_standins::kChainPath, recipient};
        options.input = message;
        options.input_is_pipe = true;  // as qmail-local may give it; the chain makes its own copies
        options.standins = true;
        return sandbox_.run(options);
    }

    kcptest::Sandbox sandbox_;
};

TEST_F(ChainTest, HandlersRunInPriorityOrderAndEachGetsThePreviousOutput)
{
    // Made out of order, in several activity directories, some of which
    // must not run: inactive, or another mailbox's.
    const std::string hooks = "/usr/local/kcp/handlers/hooks/";
    for (const char *name : {"ten", "nine", "eleven", "eight", "other"}) {
        write_double(hooks + name, passing_double(name));
    }
    add_handler("ten", "recipient", "user", hooks + "ten", "10", true);
    add_handler("nine", "global", "", hooks + "nine", "9", true);
    add_handler("eleven", "recipient-domain", "", hooks + "eleven", "11", true);
    add_handler("eight", "recipient", "user", hooks + "eight", "8", false);
    add_handler("other", "recipient", "someone", hooks + "other", "1", true);
    make_maildir("user");
    set_action("user", "delete");

    RunResult r = deliver("user@example.com", kHam);
    EXPECT_EQ(r.status, kcp_standins::kQmailDeliveredStop) << describe(r);
    EXPECT_EQ(order(),
              "nine delete|context|user@example.com|user@example.com\n"
              "ten delete|context|user@example.com|user@example.com\n"
              "eleven delete|context|user@example.com|user@example.com\n");
    EXPECT_EQ(delivered("user"),
              std::vector<std::string>{"X-Seen: eleven\nX-Seen: ten\nX-Seen: nine\n" + kHam});
    // The handlers' own words go on; their verdicts do not.
    EXPECT_NE(r.err.find("note from nine\nnote from ten\nnote from eleven\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("PASS"), std::string::npos) << r.err;
}

TEST_F(ChainTest, AnInactiveSpamHandlerOrAFilterRecordedOffLeavesHamAndSpamUnchanged)
{
    // With no spamd, the spam hook would fail if it ran at all. "off": the
    // handler is active, but the mailbox's filter file says off, as
    // sievectl records it; another template's handler still runs.
    const std::string other = "/usr/local/kcp/handlers/hooks/other";
    write_double(other, passing_double("other"));
    add_handler("spam", "recipient", "inactive", kelto::kSpamHookPath, "10", false);
    add_handler("spam", "recipient", "off", kelto::kSpamHookPath, "10", true);
    add_handler("other", "recipient", "off", other, "11", true);
    sandbox_.write_file(kcp_standins::mailbox_path(kDomain, "off", kcp_standins::kMailboxFilterFile), "off\n");
    for (const std::string local : {"inactive", "off"}) {
        make_maildir(local);
        const std::string seen = local == "off" ? "X-Seen: other\n" : "";
        for (const std::string &message : {kHam, kGtube}) {
            RunResult r = deliver(mailname(local), message);
            EXPECT_EQ(r.status, kcp_standins::kQmailDeliveredStop) << local << "\n" << describe(r);
        }
        std::vector<std::string> inbox = delivered(local);
        std::sort(inbox.begin(), inbox.end());
        std::vector<std::string> expected{seen + kHam, seen + kGtube};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(inbox, expected) << local;
        EXPECT_EQ(delivered(local, "/.Spam"), std::vector<std::string>{}) << local;
    }
}

TEST_F(ChainTest, AFailedHandlerDefersTheMessageAndNothingIsDelivered)
{
    struct Case {
        const char *local;
        const char *script;  // the first handler; a passing one follows it
        const char *said;    // on the chain's standard error
    };
    const Case cases[] = {
        {"fails", "#!/bin/sh\necho 'spamc broke' >&2\nexit 255\n", "spamc broke\n"},
        {"silent", "#!/bin/sh\ncat\nexit 0\n", ""},
        {"passfails", "#!/bin/sh\ncat\nprintf PASS >&2\nexit 1\n", "PASS"},
        {"stopzero", "#!/bin/sh\nprintf STOP >&2\nexit 0\n", "STOP"},
        {"lost", "#!/bin/sh\nprintf PASS >&2\n", ""},
        {"killed", "#!/bin/sh\nprintf PASS >&2\nkill -9 $$\n", "PASS"},
    };
    const std::string hooks = "/usr/local/kcp/handlers/hooks/";
    write_double(hooks + "after", passing_double("after"));
    for (const Case &c : cases) {
        write_double(hooks + c.local, c.script);
        add_handler(c.local, "recipient", c.local, hooks + c.local, "10", true);
        add_handler("after", "recipient", c.local, hooks + "after", "20", true);
        make_maildir(c.local);

        RunResult r = deliver(mailname(c.local), kHam);
        EXPECT_EQ(r.status, kcp_standins::kQmailTryLater) << c.local << "\n" << describe(r);
        EXPECT_EQ(delivered(c.local), std::vector<std::string>{}) << c.local;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << c.local << "\n" << r.err;
        EXPECT_NE(r.err.find("Handler 10-" + std::string(c.local) + "-"), std::string::npos) << r.err;
    }
    EXPECT_EQ(order(), "") << "no handler runs after a failed one";
}

TEST_F(ChainTest, WithoutHandlersTheMessageIsDeliveredAsItCame)
{
    make_maildir("user");
    RunResult r = deliver("user@example.com", kGtube);
    EXPECT_EQ(r.status, kcp_standins::kQmailDeliveredStop) << describe(r);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(delivered("user"), std::vector<std::string>{kGtube});
}

TEST_F(ChainTest, AFailedDeliveryIsDeferredNeverBounced)
{
    // No Maildir: deliverquota fails.
    RunResult r = deliver("user@example.com", kHam);
    EXPECT_EQ(r.status, kcp_standins::kQmailTryLater) << describe(r);
    EXPECT_NE(r.err.find("deliverquota /var/qmail/mailnames/example.com/user/Maildir failed"), std::string::npos)
        << r.err;
}

TEST_F(ChainTest, ABadRecipientOrCommandLineIsDeferred)
{
    make_maildir("user");
    const std::vector<std::vector<std::string>> command_lines = {
        {kcp_standins::kChainPath},
        {kcp_standins::kChainPath, "user@example.com", "extra"},
        {kcp_standins::kChainPath, "user"},
        {kcp_standins::kChainPath, "user@.."},
        {kcp_standins::kChainPath, "../../example.com/user@example.com"},
    };
    for (const auto &argv : command_lines) {
        RunOptions options;
        options.argv = argv;
        options.input = kHam;
        options.standins = true;
        RunResult r = sandbox_.run(options);
        EXPECT_EQ(r.status, kcp_standins::kQmailTryLater) << describe(r);
        EXPECT_FALSE(r.err.empty());
    }
    EXPECT_EQ(delivered("user"), std::vector<std::string>{});
}

// One spamd for every mailbox action: each mailbox has the spam hook active
// and its own action word; the chain runs once per mailbox.
TEST_F(ChainTest, TheSpamHookWithARealSpamdFollowsEachMailboxsAction)
{
    struct Case {
        const char *local;
        const char *action;  // null: no setting file (save)
        const std::string *message;
        std::size_t inbox;   // messages in Maildir/new
        std::size_t spam;    // messages in .Spam/new
        const char *marker;  // in the inbox message
    };
    const Case cases[] = {
        {"ham", nullptr, &kHam, 1, 0, "X-Spam-Status: No"},
        {"saved", "save", &kGtube, 1, 0, "X-Spam-Flag: YES"},
        {"dropped", "delete", &kGtube, 0, 0, nullptr},
        {"filed", "Spam", &kGtube, 0, 1, nullptr},
    };
    std::string script;
    for (const Case &c : cases) {
        add_handler("spam", "recipient", c.local, kelto::kSpamHookPath, "10", true);
        make_maildir(c.local);
        if (c.action != nullptr) {
            set_action(c.local, c.action);
        }
        const std::string input = std::string("/var/qmail/in-") + c.local;
        sandbox_.write_file(input, *c.message);
        script += std::string(kcp_standins::kChainPath) + " " + mailname(c.local) + " < " + input + "; echo $?\n";
    }
    RunOptions options;
    options.argv = {"/bin/sh", "-c", script};
    options.spamd = true;
    options.standins = true;
    RunResult r = sandbox_.run(options);
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(r.out, "99\n99\n99\n99\n") << describe(r);

    for (const Case &c : cases) {
        const std::vector<std::string> inbox = delivered(c.local);
        ASSERT_EQ(inbox.size(), c.inbox) << c.local;
        if (c.marker != nullptr) {
            EXPECT_NE(inbox[0].find(c.marker), std::string::npos) << inbox[0];
        }
        const std::vector<std::string> spam = delivered(c.local, "/.Spam");
        ASSERT_EQ(spam.size(), c.spam) << c.local;
        if (c.spam != 0) {
            EXPECT_EQ(spam[0], kGtube) << "filed as it came";
        }
    }
}

}  // namespace
