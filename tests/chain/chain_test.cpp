// The chain stand-in's verdict rule and recipient check.
#include "chain.h"

#include "../unit/capture.h"

#include <gtest/gtest.h>

namespace {

using kcp_standins::ChainVerdict;

TEST(ChainVerdict, OnlyTheContractsPairsCount)
{
    struct Case {
        const char *tail;
        int exit_code;
        ChainVerdict verdict;
    };
    const Case cases[] = {
        {"PASS", 0, ChainVerdict::Pass},    {"STOP", 1, ChainVerdict::Stop},
        {"PASS", 1, ChainVerdict::Failure}, {"STOP", 0, ChainVerdict::Failure},
        {"PASS", 255, ChainVerdict::Failure}, {"", 0, ChainVerdict::Failure},
        {"ASS", 0, ChainVerdict::Failure},  {"pass", 0, ChainVerdict::Failure},
        {"PASS", -1, ChainVerdict::Failure}, {"STOP", 255, ChainVerdict::Failure},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(kcp_standins::chain_verdict(c.tail, c.exit_code), c.verdict) << c.tail << " " << c.exit_code;
    }
}

TEST(ChainMailbox, SplitsAtTheFirstAtSign)
{
    std::optional<kcp_standins::ChainMailbox> mailbox = kcp_standins::chain_mailbox("user@example.com");
    ASSERT_TRUE(mailbox);
    EXPECT_EQ(mailbox->mailname, "user@example.com");
    EXPECT_EQ(mailbox->local, "user");
    EXPECT_EQ(mailbox->domain, "example.com");
}

TEST(ChainMailbox, RefusesWhatCannotBeTwoPathComponents)
{
    struct Case {
        const char *recipient;
        const char *message;
    };
    const Case cases[] = {
        {"user", "Invalid recipient 'user': no at sign"},
        {"@example.com", "Invalid recipient '@example.com': the local part is empty"},
        {"user@", "Invalid recipient 'user@': the domain is empty"},
        {"user@..", "Invalid recipient 'user@..': the domain is \".\" or \"..\""},
        {"../x@example.com", "Invalid recipient '../x@example.com': the local part contains \"/\""},
        {"user@a/b", "Invalid recipient 'user@a/b': the domain contains \"/\""},
    };
    for (const Case &c : cases) {
        kcptest::LogRecorder log;
        EXPECT_FALSE(kcp_standins::chain_mailbox(c.recipient)) << c.recipient;
        EXPECT_EQ(log.lines(), (std::vector<kcptest::LogLine>{{LOG_ERR, c.message}})) << c.recipient;
    }
}

}  // namespace
