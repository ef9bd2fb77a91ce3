// The restore's per-run index of spam handlers must answer every lookup
// exactly as handler_find does, on stores with duplicates, look-alike
// templates, other hooks and types, mixed-case targets and broken records.
#include "spam_handler_index.h"
#include "kelto/handler_store.h"
#include "kelto/handlers.h"

#include <cctype>
#include <dirent.h>
#include <memory>
#include <set>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The generated records target these addresses, and the same addresses, also in random case, are
// the lookup queries.
const std::vector<std::string> kAddresses = {"user1@example.com", "user2@example.com", "info@example.com",
                                             "boss@other.org",    "a@b.c",             "x.y-z@sub.domain.test"};

// Upper-cases each character on a coin flip from rng; toupper leaves non-letters unchanged. The
// same seed gives the same output.
std::string random_case(const std::string &text, std::mt19937 &rng)
{
    std::string out = text;
    for (char &c : out) {
        if (rng() % 2 == 0) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    return out;
}

std::string info(const std::string &name)
{
    return std::string(kelto::handlers::kInfoDir) + "/" + name;
}

// Truncates and rewrites the file; a write failure is not checked.
void overwrite(const std::string &path, const std::string &content)
{
    std::ofstream(path, std::ios::trunc) << content;
}

// Fills the store with count records drawn from rng: mostly spam handlers
// of the recipients, with the neighbours a lookup must tell apart.
void generate_store(std::mt19937 &rng, int count)
{
    // Repeated entries bias the draws toward spam/recipient/before-local records that a lookup
    // should find; the other entries are look-alikes it must reject.
    const char *templates[] = {"spam", "spam", "spam", "antispam", "virus", "spamfilter"};
    const char *types[] = {"recipient", "recipient", "recipient", "sender", "global", "RECIPIENT"};
    const char *hooks[] = {"before-local", "before-local", "before-local", "after-local"};
    for (int i = 0; i < count; ++i) {
        const std::string target = random_case(kAddresses[rng() % kAddresses.size()], rng);
        const char *type = types[rng() % 6];
        std::optional<std::string> name =
            handler_create_named(templates[rng() % 6], type, target.c_str(), "/bin/true", "context",
                                 hooks[rng() % 4], "10", rng() % 2 ? HANDLER_ACTIVATE : HANDLER_DEACTIVATE);
        ASSERT_TRUE(name.has_value());
        // Each of cases 0 to 3 alters a record with probability 1/12; the other eight values leave
        // it as created.
        switch (rng() % 12) {
        case 0:  // a broken record: no hook
            ASSERT_EQ(unlink((info(*name) + "/hook").c_str()), 0);
            break;
        case 1:  // a broken record: no target file
            // The unlink result is ignored because the file may not exist for every type.
            if (std::string(type) != "global") {
                (void)unlink((info(*name) + "/recipient").c_str());
            }
            break;
        case 2:  // a type written by another tool in capitals: matches no lookup
            overwrite(info(*name) + "/handler-type", "Recipient\n");
            break;
        case 3:  // a target written by another tool in capitals
            overwrite(info(*name) + "/recipient", random_case(target, rng) + "\n");
            break;
        default:
            break;
        }
    }
}

void expect_same_answers(const SpamHandlerIndex &index, std::mt19937 &rng)
{
    // The queries are every address as written, one recipient with no records, and a random-case
    // copy of every address.
    std::vector<std::string> queries = kAddresses;
    queries.push_back("nobody@example.com");
    for (const std::string &address : kAddresses) {
        queries.push_back(random_case(address, rng));
    }
    for (const std::string &query : queries) {
        // The index must match handler_find for every query, including when handler_find finds
        // nothing.
        EXPECT_EQ(index.find(query), handler_find("spam", "recipient", query.c_str(), "before-local")) << query;
    }
}

class HandlerIndex : public testing::Test {
protected:
    // The directory may already exist, so only a mkdir failure other than EEXIST fails the setup.
    void SetUp() override { ASSERT_EQ(mkdir(kelto::handlers::kInfoDir, 0755) == 0 || errno == EEXIST, true); }
};

TEST_F(HandlerIndex, AnswersLikeHandlerFindOnGeneratedStores)
{
    // Nothing clears the store between seeds, so each round adds 60 records to those already
    // there.
    for (unsigned seed = 1; seed <= 5; ++seed) {
        std::mt19937 rng(seed);
        generate_store(rng, 60);
        SpamHandlerIndex index;
        index.build();
        expect_same_answers(index, rng);
    }
}

TEST_F(HandlerIndex, StaysCurrentWithTheHandlersTheRunCreates)
{
    std::mt19937 rng(42);
    generate_store(rng, 20);
    SpamHandlerIndex index;
    index.build();
    // The mixed-case address checks that add and find treat case the same way handler_find does.
    for (const char *address : {"new1@example.com", "New2@Example.com"}) {
        ASSERT_FALSE(index.find(address));
        std::optional<std::string> name = handler_create_named("spam", "recipient", address, "/bin/true", "context",
                                                               "before-local", "10", HANDLER_ACTIVATE);
        ASSERT_TRUE(name);
        // The index was built before this record existed, so only add makes it known.
        index.add(address, *name);
        EXPECT_EQ(index.find(address), handler_find("spam", "recipient", address, "before-local"));
    }
    expect_same_answers(index, rng);
}

// What --prune walks: every record a lookup of an unseen recipient could
// answer with (duplicates included), none of a recipient the run met in
// any letter case.
TEST_F(HandlerIndex, UnseenHoldsEveryRecordOfTheRecipientsNotMet)
{
    std::mt19937 rng(7);
    generate_store(rng, 60);
    SpamHandlerIndex index;
    index.build();
    // The met addresses are in random case, so mark_seen must ignore case when it excludes
    // records.
    const std::vector<std::string> met = {random_case("user1@example.com", rng), random_case("boss@other.org", rng)};
    for (const std::string &address : met) {
        index.mark_seen(address);
    }

    std::multiset<std::pair<std::string, std::string>> expected;
    std::unique_ptr<DIR, int (*)(DIR *)> dir(opendir(kelto::handlers::kInfoDir), closedir);
    ASSERT_TRUE(dir);
    while (const struct dirent *entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        std::optional<kelto::handlers::HandlerRecordKey> key = handler_record_key(name.c_str());
        // Skips names without "spam", names that do not parse (such as "." and ".."), and keys
        // with no target.
        if (name.find("spam") == std::string::npos || !key || !key->target) {
            continue;
        }
        bool is_met = false;
        for (const std::string &address : met) {
            is_met = is_met || handler_key_matches(*key, "recipient", address.c_str(), "before-local");
        }
        // A record is expected when no met address matches it but a lookup of its own target
        // would, which leaves out other types and hooks.
        if (!is_met && handler_key_matches(*key, "recipient", key->target->c_str(), "before-local")) {
            expected.emplace(name, *key->target);
        }
    }
    std::multiset<std::pair<std::string, std::string>> unseen;
    for (const SpamHandlerIndex::Entry &entry : index.unseen()) {
        unseen.emplace(entry.name, entry.recipient);
    }
    EXPECT_EQ(unseen, expected);
    // Guards against the comparison passing trivially on two empty sets.
    EXPECT_FALSE(unseen.empty());
}

TEST_F(HandlerIndex, AStoreWithoutARecordTableIsEmpty)
{
    // rmdir requires the directory to be empty; build must then give zero entries and no match
    // rather than fail.
    ASSERT_EQ(rmdir(kelto::handlers::kInfoDir), 0);
    SpamHandlerIndex index;
    index.build();
    EXPECT_EQ(index.size(), 0u);
    EXPECT_FALSE(index.find("user1@example.com"));
}

}  // namespace
