// The mass operations over the record table and the update that replaces
// one handler keeping its activity.
#include "store_fixture.h"

#include <filesystem>
#include <gmock/gmock.h>
#include <functional>

using kcptest::entries;
using kcptest::exists;
using kcptest::kHook;
using kcptest::kInfo;
using kcptest::kStore;
using kcptest::store_snapshot;
using kcptest::tree_snapshot;
using kcptest::write_file;
using testing::Contains;
using testing::ElementsAre;
using testing::UnorderedElementsAre;

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// A handler as the tests see it: its type, its target and whether active.
struct Seen {
    std::string type;
    std::string target;
    bool active;
    bool operator==(const Seen &) const = default;
};

// Lets gtest print a Seen in failure messages instead of raw bytes.
std::ostream &operator<<(std::ostream &os, const Seen &seen)
{
    return os << seen.type << ":" << seen.target << (seen.active ? " active" : " inactive");
}

class HandlerMass : public kcptest::StoreTest {
protected:
    // A parameter file's content without its newline.
    static std::string value(const std::string &name, const std::string &param)
    {
        // The last character is dropped on the assumption that it is the newline. An empty
        // content, as read_file gives for a file it could not read, is returned unchanged.
        std::string content = kcptest::read_file(record(name) + "/" + param);
        if (!content.empty()) {
            content.pop_back();
        }
        return content;
    }

    // Every record of the store, read from the files themselves.
    static std::vector<Seen> store()
    {
        // The state is read straight from the files rather than through the library, so library
        // bugs cannot hide in the check.
        std::vector<Seen> seen;
        for (const std::string &name : entries(kInfo)) {
            const std::string type = value(name, "handler-type");
            const bool global = type == "global";
            // The target lives in a parameter file named after the type; global records have no
            // such file and read as the empty target.
            const std::string target = global ? "" : value(name, type);
            const bool active =
                exists(marker(value(name, "hook").c_str(), type.c_str(), global ? nullptr : target.c_str(), name));
            seen.push_back({type, target, active});
        }
        return seen;
    }

    // A store with mail-name, domain and global records, half of them active.
    void fill()
    {
        make_handler("recipient", "user1@domain1", HANDLER_ACTIVATE);
        make_handler("sender", "user1@domain1", HANDLER_DEACTIVATE);
        make_handler("recipient", "user2@domain1", HANDLER_DEACTIVATE);
        make_handler("recipient-domain", "domain1", HANDLER_ACTIVATE);
        make_handler("sender-domain", "domain1", HANDLER_DEACTIVATE);
        // This record, the sub.domain1 one and the global one form kOthers below: every domain1
        // operation must leave them active.
        make_handler("recipient", "user@example.com1", HANDLER_ACTIVATE);
        make_handler("recipient", "user1@sub.domain1", HANDLER_ACTIVATE);
        make_handler("global", nullptr, HANDLER_ACTIVATE);
    }
};

const Seen kOthers[] = {
    {"recipient", "user@example.com1", true},
    {"recipient", "user1@sub.domain1", true},
    {"global", "", true},
};

}  // namespace

// Template selection compares the whole template part: "spam" does not take "antispam", unlike
// handler_find, which matches the template anywhere in the name.
TEST_F(HandlerMass, TemplateActionByTemplateOrForAll)
{
    const std::string spam = make_handler("recipient", "a@b", HANDLER_DEACTIVATE, "spam");
    const std::string antispam = make_handler("recipient", "a@b", HANDLER_DEACTIVATE, "antispam");
    const std::string global = make_handler("global", nullptr, HANDLER_DEACTIVATE, "anti-spam");

    EXPECT_EQ(handlers_template_action("spam", HANDLER_ACTIVATE), 0);
    EXPECT_THAT(entries(std::string(kStore) + "/before-local/recipient/a@b"), ElementsAre(spam));
    // The template is read between the first and the last dash, so "anti-spam" selects the global
    // record whole.
    EXPECT_EQ(handlers_template_action("anti-spam", HANDLER_ACTIVATE), 0);  // a template with "-"
    EXPECT_THAT(entries(std::string(kStore) + "/before-local/global"), ElementsAre(global));

    // "all" selects every record, and activating the one already active spam handler again is no
    // error.
    EXPECT_EQ(handlers_template_action("all", HANDLER_ACTIVATE), 0);
    EXPECT_THAT(entries(std::string(kStore) + "/before-local/recipient/a@b"), UnorderedElementsAre(spam, antispam));

    // Code 4 counts each active handler as an error.
    clear_log();
    // With three active handlers, three errors are counted and the call returns -1.
    EXPECT_EQ(handlers_template_action("all", HANDLER_IS_ACTIVE), -1);
    EXPECT_THAT(log_.texts(), ElementsAre("Some errors was occured in mass hook operation. errors: 3"));
    // Without a new target a targeted handler can't be copied.
    EXPECT_EQ(handlers_template_action("spam", HANDLER_COPY), -1);
    // The failed copy left the table at its three records.
    EXPECT_EQ(entries(kInfo).size(), 3u);

    EXPECT_EQ(handlers_template_action("all", HANDLER_REMOVE), 0);
    EXPECT_EQ(entries(kInfo), Lines{});
    // Removal also empties the activity tree: the a@b directory goes with its markers.
    EXPECT_EQ(entries(std::string(kStore) + "/before-local/recipient"), Lines{});
}

TEST_F(HandlerMass, TemplateActionCountsNamesItCannotTakeApart)
{
    make_handler("recipient", "a@b", HANDLER_DEACTIVATE, "spam");
    // Both names fail handler_name_parse: "junk" has no dash and "10-spam" only one.
    fs::create_directories(record("junk"));
    fs::create_directories(record("10-spam"));
    clear_log();
    // Each name that cannot be taken apart counts as one error, so the result is -1 even though
    // the rest of the walk went on.
    EXPECT_EQ(handlers_template_action("spam", HANDLER_ACTIVATE), -1);
    EXPECT_THAT(log_.texts(), UnorderedElementsAre("Invalid handler name 'junk': missing priority section",
                                                   "Invalid handler name '10-spam': missing random part",
                                                   "Some errors was occured in mass hook operation. errors: 2"));
    // The record that could be taken apart was activated all the same.
    EXPECT_EQ(entries(std::string(kStore) + "/before-local/recipient/a@b").size(), 1u);
}

TEST_F(HandlerMass, MailnameActionSelectsByExactTarget)
{
    fill();
    // Only the two records whose target is exactly user1@domain1 are touched. The recipient-domain
    // record was already active after fill.
    EXPECT_EQ(handlers_mailname_action("user1@domain1", nullptr, HANDLER_ACTIVATE), 0);
    EXPECT_THAT(store(), UnorderedElementsAre(Seen{"recipient", "user1@domain1", true}, Seen{"sender", "user1@domain1", true},
                                              Seen{"recipient", "user2@domain1", false},
                                              Seen{"recipient-domain", "domain1", true},
                                              Seen{"sender-domain", "domain1", false}, kOthers[0], kOthers[1], kOthers[2]));
    // Exact: the stored targets are lower case.
    EXPECT_EQ(handlers_mailname_action("User1@domain1", nullptr, HANDLER_DEACTIVATE), 0);
    EXPECT_THAT(store(), Contains(Seen{"sender", "user1@domain1", true}));

    // A domain takes its mail names and its domain records along.
    EXPECT_EQ(handlers_mailname_action("domain1", nullptr, HANDLER_DEACTIVATE), 0);
    EXPECT_THAT(store(), UnorderedElementsAre(Seen{"recipient", "user1@domain1", false}, Seen{"sender", "user1@domain1", false},
                                              Seen{"recipient", "user2@domain1", false},
                                              Seen{"recipient-domain", "domain1", false},
                                              Seen{"sender-domain", "domain1", false}, kOthers[0], kOthers[1], kOthers[2]));

    // A mailbox is dropped with its mail name and code 1.
    EXPECT_EQ(handlers_mailname_action("user1@domain1", nullptr, HANDLER_REMOVE), 0);
    // Eight records minus the recipient and sender ones for user1@domain1 leave six.
    EXPECT_EQ(store().size(), 6u);
    EXPECT_THAT(store(), testing::Not(Contains(testing::Field(&Seen::target, "user1@domain1"))));
}

TEST_F(HandlerMass, ADomainRenameMovesItsHandlers)
{
    fill();
    // All five domain1 records are moved: the two domain records and the three mail names whose
    // domain is domain1.
    EXPECT_EQ(handlers_mailname_action("domain1", "domain2", HANDLER_MOVE), 0);
    // Every copy is active, whatever the state of the handler moved.
    EXPECT_THAT(store(), UnorderedElementsAre(Seen{"recipient", "user1@domain2", true}, Seen{"sender", "user1@domain2", true},
                                              Seen{"recipient", "user2@domain2", true},
                                              Seen{"recipient-domain", "domain2", true},
                                              Seen{"sender-domain", "domain2", true}, kOthers[0], kOthers[1], kOthers[2]));
    // No empty activity directory is left for the old names.
    EXPECT_EQ(entries(std::string(kStore) + "/before-local/recipient"),
              (Lines{"user1@domain2", "user1@sub.domain1", "user2@domain2", "user@example.com1"}));
    // The old domain directory is gone, not left empty, under both domain types.
    EXPECT_EQ(entries(std::string(kStore) + "/before-local/recipient-domain"), Lines{"domain2"});
    EXPECT_EQ(entries(std::string(kStore) + "/before-local/sender-domain"), Lines{"domain2"});

    // Renaming to the same name changes nothing.
    const Lines before = store_snapshot();
    // A move onto its own name, whether domain or mail name, must not drop or duplicate any
    // record.
    EXPECT_EQ(handlers_mailname_action("domain2", "domain2", HANDLER_MOVE), 0);
    EXPECT_EQ(handlers_mailname_action("user1@domain2", "user1@domain2", HANDLER_MOVE), 0);
    EXPECT_EQ(store_snapshot(), before);
}

TEST_F(HandlerMass, MailnameActionCountsUnreadableRecordsAndGoesOn)
{
    make_handler("recipient", "user1@domain1", HANDLER_DEACTIVATE);
    // This record has no files at all, so its type cannot be read.
    fs::create_directories(record("10-spam-notype"));
    // This record has a type but no "recipient" file, so its mail name cannot be read.
    fs::create_directories(record("10-spam-notarget"));
    write_file(record("10-spam-notarget") + "/handler-type", "recipient\n");
    clear_log();
    // Both broken records count as errors, yet the good record is still activated, as checked
    // below.
    EXPECT_EQ(handlers_mailname_action("user1@domain1", nullptr, HANDLER_ACTIVATE), -1);
    EXPECT_THAT(log_.texts(), Contains("Unable to get type of handler: 10-spam-notype\n"));
    EXPECT_THAT(log_.texts(), Contains("Unable to get mailname from handler: 10-spam-notarget\n"));
    EXPECT_THAT(log_.texts(), Contains("Some errors was occured in mass hook operation. errors: 2"));
    EXPECT_THAT(store(), Contains(Seen{"recipient", "user1@domain1", true}));
}

// An empty name would select every global record (they read as the empty
// target).
TEST_F(HandlerMass, MailnameActionRefusesAnEmptyName)
{
    fill();
    const Lines before = store_snapshot();
    clear_log();
    // A null name gets its own message, distinct from an empty one, and each refusal comes before
    // any record is touched.
    EXPECT_EQ(handlers_mailname_action("", nullptr, HANDLER_REMOVE), -1);
    EXPECT_EQ(handlers_mailname_action(nullptr, nullptr, HANDLER_REMOVE), -1);
    EXPECT_EQ(handlers_mailname_action("domain1", "", HANDLER_MOVE), -1);
    EXPECT_EQ(log_.texts(), (Lines{"Invalid mail name or domain '': is empty",
                                   "Invalid mail name or domain '(null)': is not given",
                                   "Invalid new mail name or domain '': is empty"}));
    EXPECT_EQ(store_snapshot(), before);
}

TEST_F(HandlerMass, UpdateRebuildsAHandlerKeepingItsActivity)
{
    for (unsigned state : {HANDLER_ACTIVATE, HANDLER_DEACTIVATE}) {
        SCOPED_TRACE(state);
        const std::string old = make_handler("recipient", "user1@domain1", state);
        // An empty program and priority and a null context keep the old values: the new name still
        // starts with "10-" and the context is unchanged.
        EXPECT_EQ(handler_update("spam", "recipient", "user1@domain1", "", nullptr, kHook, ""), 0);
        std::optional<std::string> renewed = handler_find("spam", "recipient", "user1@domain1", kHook);
        ASSERT_TRUE(renewed);
        // The rebuilt record gets a fresh random part, so its name differs from the old one.
        EXPECT_NE(*renewed, old);
        // The old record is gone, leaving only the new one.
        EXPECT_EQ(entries(kInfo), Lines{*renewed});
        EXPECT_THAT(*renewed, testing::StartsWith("10-spam-"));
        EXPECT_EQ(tree_snapshot(record(*renewed)).size(), 5u);
        EXPECT_EQ(kcptest::read_file(record(*renewed) + "/context"), "context\n");
        // The new record is active exactly when the old one was.
        EXPECT_EQ(exists(marker(kHook, "recipient", "user1@domain1", *renewed)), state == HANDLER_ACTIVATE);
        // Removing the record leaves the table empty for the next state, which the single-entry
        // check above relies on.
        ASSERT_EQ(handler_remove(renewed->c_str()), 0);
    }
}

TEST_F(HandlerMass, UpdateTakesNewValues)
{
    const std::string program = std::string(kStore) + "/hooks/other";
    // The program must exist, because the update checks it with stat, as the failure cases below
    // show.
    write_file(program, "#!/bin/sh\n");
    make_handler("recipient", "user1@domain1", HANDLER_ACTIVATE);
    EXPECT_EQ(handler_update("spam", "recipient", "user1@domain1", program.c_str(), "new context", kHook, "5"), 0);
    std::optional<std::string> renewed = handler_find("spam", "recipient", "user1@domain1", kHook);
    ASSERT_TRUE(renewed);
    EXPECT_THAT(*renewed, testing::StartsWith("5-spam-"));
    // The executable parameter is a symlink to the program given.
    EXPECT_EQ(fs::read_symlink(record(*renewed) + "/executable"), program);
    EXPECT_EQ(kcptest::read_file(record(*renewed) + "/context"), "new context\n");
    EXPECT_TRUE(exists(marker(kHook, "recipient", "user1@domain1", *renewed)));
}

// Every failure comes before the old handler is touched: an update never
// ends with no handler at all.
TEST_F(HandlerMass, AFailedUpdateLeavesTheOldHandlerWhole)
{
    const std::string old = make_handler("recipient", "user1@domain1", HANDLER_ACTIVATE);
    struct Case {
        const char *what;
        std::function<int()> update;
        std::string message;
    };
    // Each case fails in a separate check: a lookup, a stat of the program, or a check of the
    // priority. The snapshot comparison proves the store is unchanged.
    const Case cases[] = {
        {"no such handler", [] { return handler_update("spam", "recipient", "user9@domain1", "", "", kHook, ""); },
         "Handler spam for user9@domain1 does not exist in queue before-local"},
        {"missing program",
         [] { return handler_update("spam", "recipient", "user1@domain1", "/usr/local/kcp/handlers/hooks/none", "", kHook, ""); },
         "Unable to stat executable '/usr/local/kcp/handlers/hooks/none': No such file or directory"},
        {"bad priority", [] { return handler_update("spam", "recipient", "user1@domain1", "", "", kHook, "../../x"); },
         "Invalid priority '../../x': contains \"/\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Lines before = store_snapshot();
        clear_log();
        EXPECT_EQ(c.update(), -1);
        EXPECT_THAT(log_.texts(), Contains(c.message));
        EXPECT_EQ(store_snapshot(), before);
    }

    // The old link cannot be read: no program for the new record.
    fs::remove(record(old) + "/executable");
    const Lines before = store_snapshot();
    clear_log();
    EXPECT_EQ(handler_update("spam", "recipient", "user1@domain1", nullptr, nullptr, kHook, nullptr), -1);
    EXPECT_EQ(log_.texts(), Lines{"Unable to fetch executable link target: No such file or directory"});
    EXPECT_EQ(store_snapshot(), before);
}
