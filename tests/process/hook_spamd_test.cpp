// spam-hook with the real spamc talking to a real spamd, and the real
// courier deliverquota filing into a real Maildir.
#include "sample_messages.h"
#include "hook_fixture.h"

#include <string>

namespace kcptest {
namespace {

const std::string &kHam = kHamMessage;
const std::string &kGtube = kGtubeMessage;

// Turns off the doubles and starts spamd, so spamc and deliverquota are the installed programs.
// Argument 2 is always "ctx" and argument 3 the default recipient.
HookCall real_call(const std::string &message, const std::string &action)
{
    HookCall call;
    call.args = {action, "ctx", kRecipient};
    call.input = message;
    call.doubles = false;
    call.spamd = true;
    return call;
}

// A suite name of its own lets these tests be filtered apart from the double-based ones.
class RealSpamd : public HookTest {};

TEST_F(RealSpamd, HamPassesMarkedClean)
{
    RunResult r = run_hook(real_call(kHam, "move"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "PASS");
    EXPECT_NE(r.out.find("X-Spam-Status: No"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Hi, shall we meet for lunch on Friday at noon?\n"), std::string::npos);
    expect_hook_log(r, {});
    EXPECT_EQ(spool_files(), std::vector<std::string>{});
}

TEST_F(RealSpamd, SpamUnderSavePassesMarkedAsSpam)
{
    RunResult r = run_hook(real_call(kGtube, "save"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "PASS");
    EXPECT_NE(r.out.find("X-Spam-Flag: YES"), std::string::npos) << r.out;
    expect_hook_log(r, {});
    EXPECT_EQ(spool_files(), std::vector<std::string>{});
}

TEST_F(RealSpamd, SpamUnderDeleteIsDropped)
{
    make_user_maildir();
    RunResult r = run_hook(real_call(kGtube, "delete"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "STOP");
    EXPECT_EQ(r.out, "");
    expect_hook_log(r, {});
    EXPECT_EQ(spam_folder_messages(), std::vector<std::string>{});
    EXPECT_EQ(spool_files(), std::vector<std::string>{});
}

TEST_F(RealSpamd, SpamUnderAFolderWordIsFiledUnchanged)
{
    make_user_maildir();
    // "Spam" is neither save nor delete, so spam is filed, and the filed copy must equal the input
    // byte for byte.
    RunResult r = run_hook(real_call(kGtube, "Spam"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "STOP");
    EXPECT_EQ(r.out, "");
    expect_hook_log(r, {});
    EXPECT_EQ(spam_folder_messages(), std::vector<std::string>{kGtube});
    EXPECT_EQ(spool_files(), std::vector<std::string>{});
}

TEST_F(RealSpamd, MissingSpamFolderIsAFailureNotALoss)
{
    // No make_user_maildir here, so the real deliverquota exits 75. The run must then fail with
    // 255, neither passing nor dropping the message.
    RunResult r = run_hook(real_call(kGtube, "Spam"));
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    expect_hook_log(r, {"Exiting with exit code: 75", "Unable to delivery message into Spam folder"});
    EXPECT_EQ(spool_files(), std::vector<std::string>{});
}

}  // namespace
}  // namespace kcptest
