// The chain stand-in's verdict rule, recipient check and its own copies.
#include "chain.h"

#include "../unit/capture.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using kcp_standins::ChainVerdict;

// The verdict depends on the pair of tail text and exit code together. Only "PASS" with 0 gives
// Pass, and only "STOP" with 1 gives Stop. Every other pairing is Failure: a right word with the
// other word's code, a truncated, empty or lower-case tail, or the codes 255 and -1.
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
        // Streaming the tail and the exit code labels which row of the table failed.
        EXPECT_EQ(kcp_standins::chain_verdict(c.tail, c.exit_code), c.verdict) << c.tail << " " << c.exit_code;
    }
}

// With a single at sign, the whole recipient is kept as mailname, the text before the sign becomes
// local and the text after it becomes domain.
TEST(ChainMailbox, SplitsAtTheFirstAtSign)
{
    std::optional<kcp_standins::ChainMailbox> mailbox = kcp_standins::chain_mailbox("user@example.com");
    ASSERT_TRUE(mailbox);
    EXPECT_EQ(mailbox->mailname, "user@example.com");
    EXPECT_EQ(mailbox->local, "user");
    EXPECT_EQ(mailbox->domain, "example.com");
}

// A refused recipient yields an empty optional and exactly one LOG_ERR line that quotes the
// recipient and gives the reason. The cases cover a missing at sign, an empty part, a domain of
// "..", and a slash on either side.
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
        // A fresh recorder for each case means the single expected line must come from this
        // recipient alone.
        kcptest::LogRecorder log;
        EXPECT_FALSE(kcp_standins::chain_mailbox(c.recipient)) << c.recipient;
        EXPECT_EQ(log.lines(), (std::vector<kcptest::LogLine>{{LOG_ERR, c.message}})) << c.recipient;
    }
}

// The chain's copies are its own (a fault in the hook's must not show on
// both sides of a chain test): every byte in order across the 64 KiB
// chunks, and with a limit not one byte read beyond it, since what follows
// a handler's messages is its verdict.
TEST(ChainCopy, CopiesEveryByteUpToTheLimit)
{
    struct Case {
        std::size_t size;
        std::optional<off_t> limit;
        std::size_t copied;
    };
    // The number copied is the smaller of size and limit: 200001 bytes with limit 65537 copies
    // 65537, and 10 bytes with limit 100 copies 10. Sizes 65536 and 65537 sit on either side of
    // one chunk.
    const Case cases[] = {
        {0, std::nullopt, 0},           {1, std::nullopt, 1},         {65536, std::nullopt, 65536},
        {65537, std::nullopt, 65537},   {200001, std::nullopt, 200001}, {200001, 0, 0},
        {200001, 65537, 65537},         {200001, 200000, 200000},     {10, 100, 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes, limit " + (c.limit ? std::to_string(*c.limit) : "none"));
        std::string data(c.size, '\0');
        for (std::size_t i = 0; i < data.size(); ++i) {
            // The pattern repeats every 251 bytes, and 65536 is not a multiple of 251, so a chunk
            // that is dropped, repeated or misplaced changes the content.
            data[i] = static_cast<char>(i * 7 % 251);
        }
        kelto::UniqueFd from = kcp_standins::chain_spool_file();
        kelto::UniqueFd to = kcp_standins::chain_spool_file();
        ASSERT_TRUE(from.valid() && to.valid());
        ASSERT_TRUE(kcp_standins::chain_write(from.get(), data));
        // Writing leaves the offset at the end, so the source is rewound before the copy reads it.
        ASSERT_TRUE(kcp_standins::chain_rewind(from.get()));

        EXPECT_TRUE(kcp_standins::chain_copy(from.get(), to.get(), c.limit));
        // The source offset must equal the copied count, which shows nothing was read past the
        // limit. For example, 200001 bytes with limit 200000 must stop at 200000.
        EXPECT_EQ(lseek(from.get(), 0, SEEK_CUR), static_cast<off_t>(c.copied));
        ASSERT_TRUE(kcp_standins::chain_rewind(to.get()));
        EXPECT_TRUE(kcptest::read_all(to.get()) == data.substr(0, c.copied));
    }
}

TEST(ChainCopy, ReportsAFailedReadOrWrite)
{
    kelto::UniqueFd file = kcp_standins::chain_spool_file();
    ASSERT_TRUE(file.valid());
    ASSERT_TRUE(kcp_standins::chain_write(file.get(), "message"));
    ASSERT_TRUE(kcp_standins::chain_rewind(file.get()));
    kcptest::LogRecorder log;
    // Descriptor -1 makes the read fail and then the write fail. Each failure returns false and
    // logs one LOG_ERR line with the descriptor and the strerror text, in the order of the calls.
    EXPECT_FALSE(kcp_standins::chain_copy(-1, file.get(), std::nullopt));
    EXPECT_FALSE(kcp_standins::chain_copy(file.get(), -1, std::nullopt));
    EXPECT_EQ(log.lines(), (std::vector<kcptest::LogLine>{
                               {LOG_ERR, "Unable to read from descriptor -1: Bad file descriptor"},
                               {LOG_ERR, "Unable to write to descriptor -1: Bad file descriptor"},
                           }));
}

}  // namespace
