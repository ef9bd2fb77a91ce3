// The read side: finding a handler, reading a record's identity, and the
// chain's view of which handlers are active for a mail name.
#include "store_fixture.h"

#include <dirent.h>
#include <filesystem>
#include <gmock/gmock.h>
#include <memory>
#include <sys/stat.h>

using kcptest::entries;
using kcptest::kHook;
using kcptest::kInfo;
using kcptest::kStore;
using kcptest::write_file;
using testing::Contains;
using testing::UnorderedElementsAre;

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

class HandlerLookup : public kcptest::StoreTest {
protected:
    // The record table's entries in the order a walk meets them.
    static Lines directory_order()
    {
        Lines names;
        std::unique_ptr<DIR, int (*)(DIR *)> dir(opendir(kInfo), closedir);
        while (const dirent *entry = readdir(dir.get())) {
            if (entry->d_name[0] != '.') {
                names.emplace_back(entry->d_name);
            }
        }
        return names;
    }

    // Writes a record by hand: its parameter files as given.
    static void write_record(const std::string &name, const std::vector<std::pair<std::string, std::string>> &files)
    {
        fs::create_directories(record(name));
        for (const auto &[file, content] : files) {
            write_file(record(name) + "/" + file, content);
        }
    }
};

}  // namespace

TEST_F(HandlerLookup, FindsByTemplateTypeTargetAndHook)
{
    const std::string user1 = make_handler("recipient", "user1@domain1", HANDLER_DEACTIVATE);
    const std::string sender = make_handler("sender", "user1@domain1", HANDLER_DEACTIVATE);
    const std::string other_hook = make_handler("recipient", "user2@domain1", HANDLER_DEACTIVATE, "spam", "after-local");
    const std::string global = make_handler("global", nullptr, HANDLER_DEACTIVATE, "antivirus");

    struct Case {
        const char *template_name;
        const char *type;
        const char *target;
        const char *hook;
        std::optional<std::string> found;
    };
    const Case cases[] = {
        {"spam", "recipient", "user1@domain1", kHook, user1},
        {"spam", "recipient", "USER1@Domain1", kHook, user1},  // the target ignoring case
        {"spam", "Recipient", "user1@domain1", kHook, std::nullopt},  // valid, but the stored type is exact
        {"spam", "sender", "user1@domain1", kHook, sender},
        {"spam", "recipient", "user2@domain1", kHook, std::nullopt},
        {"spam", "recipient", "user2@domain1", "after-local", other_hook},
        {"pam", "recipient", "user1@domain1", kHook, user1},  // the template anywhere in the name
        {"10-s", "recipient", "user1@domain1", kHook, user1},
        {"antivirus", "global", nullptr, kHook, global},  // no target needed
        {"antivirus", "global", "ignored@x", kHook, global},
        {"antivirus", "GLOBAL", nullptr, kHook, std::nullopt},
        {"virus", "recipient", "user1@domain1", kHook, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.template_name) + " " + c.type + " " + (c.target ? c.target : "(null)") + " " + c.hook);
        clear_log();
        EXPECT_EQ(handler_find(c.template_name, c.type, c.target, c.hook), c.found);
        EXPECT_EQ(log_.texts(), Lines{});
    }
}

TEST_F(HandlerLookup, TheFirstMatchInDirectoryOrderWins)
{
    const std::string spam = make_handler("recipient", "user1@domain1", HANDLER_DEACTIVATE, "spam");
    const std::string antispam = make_handler("recipient", "user1@domain1", HANDLER_DEACTIVATE, "antispam");
    const Lines order = directory_order();
    ASSERT_THAT(order, UnorderedElementsAre(spam, antispam));
    EXPECT_EQ(handler_find("spam", "recipient", "user1@domain1", kHook), order.front());
    EXPECT_EQ(handler_find("antispam", "recipient", "user1@domain1", kHook), antispam);
}

TEST_F(HandlerLookup, RefusedArgumentsAndAMissingTable)
{
    struct Case {
        const char *template_name;
        const char *type;
        const char *target;
        const char *hook;
        const char *message;
    };
    const Case cases[] = {
        {nullptr, "recipient", "a@b", kHook, "Some parameter(s) were not defined"},
        {"", "recipient", "a@b", kHook, "Some parameter(s) were not defined"},
        {"spam", "recipient", "a@b", nullptr, "Some parameter(s) were not defined"},
        {"spam", "recipient", "a@b", "", "Some parameter(s) were not defined"},
        {"spam", nullptr, "a@b", kHook, "Invalid handler type '(null)'"},
        {"spam", "", "a@b", kHook, "Invalid handler type ''"},
        {"spam", "mailbox", "a@b", kHook, "Invalid handler type 'mailbox'"},
        {"spam", "recipient", nullptr, kHook, "Some parameter was not defined"},
        {"spam", "sender-domain", "", kHook, "Some parameter was not defined"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        clear_log();
        EXPECT_EQ(handler_find(c.template_name, c.type, c.target, c.hook), std::nullopt);
        EXPECT_EQ(log_.texts(), Lines{c.message});
    }
    ASSERT_EQ(rmdir(kInfo), 0);
    clear_log();
    EXPECT_EQ(handler_find("spam", "recipient", "a@b", kHook), std::nullopt);
    EXPECT_EQ(log_.texts(), Lines{"Unable to open directory /usr/local/kcp/handlers/info: No such file or directory"});
}

// One broken record must not make every lookup "not found": the restore
// tool would then create a duplicate handler for every mailbox.
TEST_F(HandlerLookup, AnUnreadableRecordIsReportedAndSkipped)
{
    const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> broken = {
        {"10-spam-nohook", {{"handler-type", "recipient\n"}, {"recipient", "user1@domain1\n"}}},
        {"10-spam-notype", {{"hook", "before-local\n"}, {"recipient", "user1@domain1\n"}}},
        {"10-spam-notarget", {{"hook", "before-local\n"}, {"handler-type", "recipient\n"}}},
    };
    for (const auto &[name, files] : broken) {
        write_record(name, files);
    }
    write_file(std::string(kInfo) + "/10-spam-stray-file", "not a record\n");
    // The lookup must meet a broken record before the good one: a new name
    // takes another place in the walk.
    std::string good = make_handler("recipient", "user1@domain1", HANDLER_DEACTIVATE);
    for (int tries = 0; tries < 50 && directory_order().front() == good; ++tries) {
        ASSERT_EQ(handler_remove(good.c_str()), 0);
        good = make_handler("recipient", "user1@domain1", HANDLER_DEACTIVATE);
    }
    ASSERT_NE(directory_order().front(), good);

    EXPECT_EQ(handler_find("spam", "recipient", "user1@domain1", kHook), good);
    // A lookup that matches nothing meets every broken record on its way.
    clear_log();
    EXPECT_EQ(handler_find("spam", "recipient", "nobody@domain1", kHook), std::nullopt);
    for (const char *file : {"10-spam-nohook/hook", "10-spam-notype/handler-type", "10-spam-notarget/recipient",
                                    "10-spam-stray-file/hook"}) {
        EXPECT_THAT(log_.texts(), Contains("Unable to get string from file: " + std::string(kInfo) + "/" + file + "\n"));
    }
    EXPECT_THAT(log_.lines(), Contains(kcptest::LogLine{LOG_WARNING, "Skipping unreadable handler record '10-spam-nohook'"}));
}

TEST_F(HandlerLookup, RecordKeyIsTheStoredIdentity)
{
    write_record("10-spam-capital", {{"hook", "before-local\n"}, {"handler-type", "Recipient\n"}, {"Recipient", " U@D \n"}});
    write_record("10-spam-unknown", {{"hook", "before-local\n"}, {"handler-type", "../../x\n"}});
    const std::string global = make_handler("global", nullptr, HANDLER_DEACTIVATE);

    std::optional<kelto::handlers::HandlerRecordKey> key = handler_record_key("10-spam-capital");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->hook, "before-local");
    EXPECT_EQ(key->type, "Recipient");
    EXPECT_EQ(key->target, "U@D");
    EXPECT_TRUE(handler_key_matches(*key, "Recipient", "u@d", kHook));
    EXPECT_FALSE(handler_key_matches(*key, "recipient", "u@d", kHook));
    EXPECT_FALSE(handler_key_matches(*key, "Recipient", nullptr, kHook));

    // A type outside the table names no file to read and matches nothing.
    key = handler_record_key("10-spam-unknown");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->target, std::nullopt);

    key = handler_record_key(global.c_str());
    ASSERT_TRUE(key);
    EXPECT_EQ(key->type, "global");
    EXPECT_EQ(key->target, std::nullopt);
    EXPECT_TRUE(handler_key_matches(*key, "global", nullptr, kHook));
    EXPECT_FALSE(handler_key_matches(*key, "global", nullptr, "after-local"));
}

// The chain's view: any active handler of the hook for the mail name, its
// domain, or every mail name.
TEST_F(HandlerLookup, PresentProbesEveryTypeOfTheTable)
{
    struct Case {
        const char *type;
        const char *target;  // the active handler's
    };
    const Case cases[] = {
        {"sender", "user1@domain1"},  {"recipient", "user1@domain1"}, {"sender-domain", "domain1"},
        {"recipient-domain", "domain1"}, {"global", nullptr},
    };
    EXPECT_EQ(handler_present("user1@domain1", kHook), 0);  // a hook never used
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        const std::string name = make_handler(c.type, c.target, HANDLER_ACTIVATE);
        EXPECT_EQ(handler_present("user1@domain1", kHook), 1);
        EXPECT_EQ(handler_present("user1@domain1", "after-local"), 0);
        // Another mailbox of the domain sees the domain's and the global handlers.
        const bool for_all_of_domain = std::string(c.type).find("domain") != std::string::npos || c.target == nullptr;
        EXPECT_EQ(handler_present("user2@domain1", kHook), for_all_of_domain ? 1 : 0);
        EXPECT_EQ(handler_present("user1@domain2", kHook), c.target == nullptr ? 1 : 0);
        // Without "@" only the mail-name types and global are probed.
        EXPECT_EQ(handler_present("domain1", kHook), c.target == nullptr ? 1 : 0);
        // Records store lower case; a name in capitals probes other directories.
        EXPECT_EQ(handler_present("User1@Domain1", kHook), c.target == nullptr ? 1 : 0);
        ASSERT_EQ(handler_action(name.c_str(), nullptr, HANDLER_DEACTIVATE), 0);
        EXPECT_EQ(handler_present("user1@domain1", kHook), 0);
        ASSERT_EQ(handler_action(name.c_str(), nullptr, HANDLER_REMOVE), 0);
    }
}

TEST_F(HandlerLookup, PresentCountsAnyEntryAndReportsWhatItCannotOpen)
{
    const std::string dir = std::string(kStore) + "/before-local/recipient/user1@domain1";
    fs::create_directories(dir);
    EXPECT_EQ(handler_present("user1@domain1", kHook), 0);  // an empty directory
    write_file(dir + "/.stray", "");
    EXPECT_EQ(handler_present("user1@domain1", kHook), 1);

    fs::remove_all(dir);
    write_file(dir, "a file where a directory belongs");
    clear_log();
    EXPECT_EQ(handler_present("user1@domain1", kHook), -1);
    EXPECT_EQ(log_.texts(), Lines{"Unable to open dir " + dir + ": Not a directory"});
}
