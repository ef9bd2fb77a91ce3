/*
 * Checks spam_folder_path, which turns a mail name into the .Spam Maildir folder under
 * /var/qmail/mailnames, and deliver_to_spam_folder, which stores a message through deliverquota.
 * Every refusal must give exactly one LOG_ERR line naming the mail name and the reason. Delivery
 * tests build a throwaway Maildir and read back whatever lands in new.
 */
#include "capture.h"
#include "spam_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

using kcptest::LogRecorder;
using kcptest::read_file;
using kcptest::TempDir;
using kcptest::write_file;

TEST(SpamFolderPath, BuildsTheMaildirFolderOfTheMailName)
{
    struct Case {
        std::string mailname;
        std::string path;
    };
    const Case cases[] = {
        {"a@b", "/var/qmail/mailnames/b/a/Maildir/.Spam"},
        {"john.doe@example.com", "/var/qmail/mailnames/example.com/john.doe/Maildir/.Spam"},
        {"a@b@c", "/var/qmail/mailnames/b@c/a/Maildir/.Spam"},
        {"..a@b", "/var/qmail/mailnames/b/..a/Maildir/.Spam"},
        {std::string(255, 'l') + "@" + std::string(255, 'd'),
         "/var/qmail/mailnames/" + std::string(255, 'd') + "/" + std::string(255, 'l') + "/Maildir/.Spam"},
    };
    for (const auto &c : cases) {
        LogRecorder log;
        char buf[4096];
        ASSERT_EQ(spam_folder_path(buf, sizeof buf, c.mailname.c_str()), 0) << c.mailname;
        EXPECT_EQ(std::string(buf), c.path);
        EXPECT_TRUE(log.lines().empty());
    }
}

TEST(SpamFolderPath, RefusesNamesThatCannotBeTwoPathComponents)
{
    struct Case {
        std::string mailname;
        std::string message;
    };
    const std::string long_part(256, 'x');
    // Each part is checked separately, and the message names which part failed and why; the local
    // part is checked before the domain.
    const Case cases[] = {
        {"nobody", "Unable to build Spam folder path for nobody: the mail name has no at sign"},
        {"", "Unable to build Spam folder path for : the mail name has no at sign"},
        {"@b", "Unable to build Spam folder path for @b: the local part is empty"},
        {"a@", "Unable to build Spam folder path for a@: the domain is empty"},
        {"..@b", "Unable to build Spam folder path for ..@b: the local part is \".\" or \"..\""},
        {"a@.", "Unable to build Spam folder path for a@.: the domain is \".\" or \"..\""},
        {"a@..", "Unable to build Spam folder path for a@..: the domain is \".\" or \"..\""},
        {"../../etc@b", "Unable to build Spam folder path for ../../etc@b: the local part contains \"/\""},
        {"a@../../../tmp", "Unable to build Spam folder path for a@../../../tmp: the domain contains \"/\""},
        {long_part + "@b", "Unable to build Spam folder path for " + long_part + "@b: the local part is longer than 255 characters"},
        {"a@" + long_part, "Unable to build Spam folder path for a@" + long_part + ": the domain is longer than 255 characters"},
    };
    for (const auto &c : cases) {
        LogRecorder log;
        char buf[4096] = "untouched";
        EXPECT_EQ(spam_folder_path(buf, sizeof buf, c.mailname.c_str()), -1) << c.mailname;
        ASSERT_EQ(log.lines().size(), 1u) << c.mailname;
        EXPECT_EQ(log.lines()[0].text, c.message);
        EXPECT_EQ(log.lines()[0].priority, LOG_ERR);
    }
}

TEST(SpamFolderPath, ThePathMustLeaveRoomForTheTerminator)
{
    // This path is 38 characters long: a size of 39 leaves room for the terminator and succeeds,
    // while a size of 38 is refused.
    const std::string path = "/var/qmail/mailnames/b/a/Maildir/.Spam";
    char buf[64];
    {
        // A separate recorder scope keeps the successful call's lines apart from the failing
        // call's single message.
        LogRecorder log;
        EXPECT_EQ(spam_folder_path(buf, static_cast<unsigned>(path.size() + 1), "a@b"), 0);
        EXPECT_EQ(std::string(buf), path);
    }
    LogRecorder log;
    EXPECT_EQ(spam_folder_path(buf, static_cast<unsigned>(path.size()), "a@b"), -1);
    EXPECT_EQ(log.texts(), std::vector<std::string>{"Unable to save path to mailbox directory. Path too long"});
}

// The real deliverquota: it writes only into the temporary Maildir.
class DeliverToSpamFolder : public testing::Test {
protected:
    void SetUp() override
    {
        folder_ = dir_ / "Maildir/.Spam";
        // Creates the tmp, new and cur subfolders that a Maildir folder needs for delivery.
        for (const char *sub : {"", "/Maildir", "/Maildir/.Spam", "/Maildir/.Spam/tmp", "/Maildir/.Spam/new",
                                "/Maildir/.Spam/cur"}) {
            mkdir((dir_.path() + sub).c_str(), 0700);
        }
    }
    // Lists new through ls and reads each file in it, so the result holds one string per delivered
    // message.
    std::vector<std::string> delivered() const
    {
        std::vector<std::string> contents;
        const std::string cmd = "ls " + folder_ + "/new";
        FILE *ls = popen(cmd.c_str(), "r");
        char name[512];
        while (fgets(name, sizeof name, ls) != nullptr) {
            std::string n(name);
            // fgets keeps the newline at the end of each listed name; this drops it before the
            // name is used as a path.
            n.pop_back();
            contents.push_back(read_file(folder_ + "/new/" + n));
        }
        pclose(ls);
        return contents;
    }

    TempDir dir_;
    std::string folder_;
};

TEST_F(DeliverToSpamFolder, StoresWhatFollowsTheCurrentPosition)
{
    write_file(dir_ / "msg", "Subject: one\n\nbody\n");
    int in = open((dir_ / "msg").c_str(), O_RDONLY | O_CLOEXEC);
    // Offset 9 skips "Subject: ", so only "one\n\nbody\n" should be stored.
    ASSERT_EQ(lseek(in, 9, SEEK_SET), 9);
    LogRecorder log;
    auto shown = kcptest::capture_std_streams([&] { EXPECT_EQ(deliver_to_spam_folder(in, folder_.c_str()), 0); });
    EXPECT_EQ(shown.err, "");
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(delivered(), std::vector<std::string>{"one\n\nbody\n"});
    close(in);
}

TEST_F(DeliverToSpamFolder, ANonZeroExitCodeIsAFailure)
{
    write_file(dir_ / "msg", "Subject: one\n\nbody\n");
    int in = open((dir_ / "msg").c_str(), O_RDONLY | O_CLOEXEC);
    LogRecorder log;
    // deliverquota cannot deliver into a folder that does not exist; the failure must show up as a
    // single log line with a non-zero exit code and nothing on stderr.
    const std::string missing = dir_ / "no/such/Maildir";
    auto shown = kcptest::capture_std_streams([&] { EXPECT_EQ(deliver_to_spam_folder(in, missing.c_str()), -1); });
    EXPECT_EQ(shown.err, "");
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].text.rfind("Exiting with exit code: ", 0), 0u);
    EXPECT_NE(log.lines()[0].text, "Exiting with exit code: 0");
    close(in);
}
