// spam-learn's pure parts: finding the filter's mark in a header, the
// memory's text, and the Maildir unique name of a file.
#include "learn_memory.h"
#include "maildir_dirs.h"
#include "spam_mark.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct MarkCase {
    const char *header;
    bool marked;
};

TEST(SpamMark, OnlyAFieldOfTheHeaderSaysYes)
{
    const std::vector<MarkCase> cases = {
        {"From: a@example.net\nX-Spam-Flag: YES\nSubject: x\n\nbody\n", true},
        {"x-spam-flag:yes\n\n", true},
        {"X-SPAM-FLAG :\t Yes \r\nSubject: x\r\n\r\nbody\r\n", true},
        {"X-Spam-Flag: YES", true},  // a header without body or line end
        {"X-Spam-Flag: NO\nSubject: x\n\n", false},
        {"X-Spam-Flag: YESTERDAY\n\n", false},
        {"X-Spam-Flags: YES\n\n", false},
        {"X-Spam-Status: Yes, score=9.9\n\n", false},
        // Folded into another field, or in the body, it is no field.
        {"Subject: about\n X-Spam-Flag: YES\n\n", false},
        {"Subject: x\n\nX-Spam-Flag: YES\n", false},
        {"Subject: x\r\n\r\nX-Spam-Flag: YES\r\n", false},
        {"\nX-Spam-Flag: YES\n", false},
        {"", false},
    };
    for (const MarkCase &c : cases) {
        EXPECT_EQ(header_has_spam_mark(c.header), c.marked) << c.header;
    }
}

// A descriptor holding text, at offset 0.
int file_with(const std::string &text)
{
    FILE *file = tmpfile();
    EXPECT_NE(file, nullptr);
    EXPECT_EQ(fwrite(text.data(), 1, text.size(), file), text.size());
    EXPECT_EQ(fflush(file), 0);
    const int fd = dup(fileno(file));
    fclose(file);
    EXPECT_EQ(lseek(fd, 0, SEEK_SET), 0);
    return fd;
}

TEST(SpamMark, ReadsNoFurtherThanTheHeaderAndTheLimit)
{
    const std::string header = "Subject: x\n" + std::string(10000, 'h') + "\nX-Spam-Flag: YES\n\n";
    const std::string body = std::string(50000, 'b') + "\nX-Spam-Flag: YES\n";
    struct ReadCase {
        std::string text;
        std::size_t limit;
        bool marked;
    };
    const std::vector<ReadCase> cases = {
        {header + body, 1 << 20, true},
        {"Subject: x\n\n" + body, 1 << 20, false},
        // The mark past the limit is not seen.
        {header, 100, false},
    };
    for (const ReadCase &c : cases) {
        const int fd = file_with(c.text);
        EXPECT_EQ(read_spam_mark(fd, c.limit), std::optional<bool>(c.marked)) << c.text.substr(0, 40);
        if (c.marked) {
            // The body was not read: the offset stops within a block of the header's end.
            EXPECT_LT(lseek(fd, 0, SEEK_CUR), static_cast<off_t>(header.size() + 4096));
        }
        close(fd);
    }
}

TEST(LearnMemory, TextReadsBackAndJunkLinesAreLeftOut)
{
    LearnMemory memory;
    memory.lessons = {{"1.M1P1.a", Lesson::spam}, {"2.M2P2.a", Lesson::ham}, {"3.M3P3.a", Lesson::marked},
                      {"4 with blank", Lesson::skipped}};
    const std::string text = memory_text(memory);
    EXPECT_EQ(text, "spam 1.M1P1.a\nham 2.M2P2.a\nmarked 3.M3P3.a\nskipped 4 with blank\n");
    EXPECT_EQ(memory_parse(text).lessons, memory.lessons);

    // A name with a line break would become two lines: it is not kept.
    memory.lessons["5\nspam 6"] = Lesson::ham;
    EXPECT_EQ(memory_text(memory), text);

    // Whatever the mailbox's user wrote into the file: only lesson lines count.
    EXPECT_EQ(memory_parse("spam\nspam \nlearned 7\n# note\nham 8\r\nham 9").lessons,
              (std::map<std::string, Lesson>{{"8\r", Lesson::ham}, {"9", Lesson::ham}}));
}

TEST(MaildirNames, TheUniqueNameEndsWhereTheFlagsBegin)
{
    EXPECT_EQ(unique_name("1765400001.M1P101.mx:2,RS"), "1765400001.M1P101.mx");
    EXPECT_EQ(unique_name("1765400001.M1P101.mx:2,"), "1765400001.M1P101.mx");
    EXPECT_EQ(unique_name("1765400001.M1P101.mx"), "1765400001.M1P101.mx");
}

}  // namespace
