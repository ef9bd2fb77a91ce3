// spam-learn's pure parts: what a message teaches, read from its header
// and its folder; the memory's text, old and new; and the Maildir names.
#include "learn_memory.h"
#include "lesson.h"
#include "maildir_dirs.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Status = HeaderFacts::Status;

struct FactsCase {
    const char *message;
    HeaderFacts facts;
};

TEST(HeaderFacts, OnlyFieldsOfTheHeaderCount)
{
    const std::vector<FactsCase> cases = {
        {"From: a@example.net\nX-Spam-Status: No, score=1.2 required=5.0\nSubject: x\n\nbody\n", {false, Status::no}},
        {"X-Spam-Flag: YES\nX-Spam-Status: Yes, score=9.9\n\nbody\n", {true, Status::yes}},
        {"x-spam-status:no\n\n", {false, Status::no}},
        {"X-SPAM-STATUS :\t YES, score=7\r\nSubject: x\r\n\r\nbody\r\n", {false, Status::yes}},
        {"X-Spam-Status: No", {false, Status::no}},  // a header without body or line end
        {"x-spam-flag:yes\n\n", {true, Status::none}},
        {"X-Spam-Flag: NO\nSubject: x\n\n", {false, Status::none}},
        {"X-Spam-Flag: YESTERDAY\n\n", {false, Status::none}},
        // Values are words: "Nothing" does not start with "No".
        {"X-Spam-Status: Nothing, score=0\n\n", {false, Status::none}},
        {"X-Spam-Status: Yesterday\n\n", {false, Status::none}},
        {"X-Spam-Status: maybe\n\n", {false, Status::none}},
        {"X-Spam-Statuses: No\nX-Spam-Flags: YES\n\n", {false, Status::none}},
        // Where two fields disagree, Yes wins, in either order.
        {"X-Spam-Status: No, score=0\nX-Spam-Status: Yes, score=9\n\n", {false, Status::yes}},
        {"X-Spam-Status: Yes, score=9\nX-Spam-Status: No, score=0\n\n", {false, Status::yes}},
        // Folded into another field, or in the body, it is no field.
        {"Subject: about\n X-Spam-Status: No\n\tX-Spam-Flag: YES\n\n", {false, Status::none}},
        {"X-Spam-Status:\n No, score=0\n\n", {false, Status::none}},
        {"Subject: x\n\nX-Spam-Status: No\nX-Spam-Flag: YES\n", {false, Status::none}},
        {"Subject: x\r\n\r\nX-Spam-Status: No\r\n", {false, Status::none}},
        {"\nX-Spam-Status: No\n", {false, Status::none}},
        {"", {false, Status::none}},
    };
    for (const FactsCase &c : cases) {
        EXPECT_EQ(header_facts(c.message), c.facts) << c.message;
    }
}

TEST(Lesson, OnlyWhatTheUserCorrectedIsTaught)
{
    const HeaderFacts clean{false, Status::no};
    const HeaderFacts flagged_clean{true, Status::no};
    const HeaderFacts spam{true, Status::yes};
    const HeaderFacts status_yes{false, Status::yes};
    const HeaderFacts unscanned{};
    const HeaderFacts flag_only{true, Status::none};
    struct Case {
        FolderKind folder;
        HeaderFacts facts;
        std::optional<Lesson> remembered;
        Lesson lesson;
    };
    const std::vector<Case> cases = {
        // The Spam folder: a message the filter passed as clean is the
        // user's correction; the filter's own marked or filed spam is not.
        {FolderKind::spam, clean, std::nullopt, Lesson::spam},
        {FolderKind::spam, flagged_clean, std::nullopt, Lesson::marked},
        {FolderKind::spam, spam, std::nullopt, Lesson::marked},
        {FolderKind::spam, status_yes, std::nullopt, Lesson::marked},
        {FolderKind::spam, flag_only, std::nullopt, Lesson::marked},
        {FolderKind::spam, unscanned, std::nullopt, Lesson::filed},
        // Taught as ham before and moved back: spam, whatever its header.
        {FolderKind::spam, spam, Lesson::ham, Lesson::spam},
        {FolderKind::spam, unscanned, Lesson::ham, Lesson::spam},
        // The ham folder: everything the user put there.
        {FolderKind::ham, spam, std::nullopt, Lesson::ham},
        {FolderKind::ham, unscanned, Lesson::filed, Lesson::ham},
        {FolderKind::ham, clean, Lesson::spam, Lesson::ham},
        {FolderKind::ham, status_yes, Lesson::marked, Lesson::ham},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(lesson_for(c.folder, c.facts, c.remembered), c.lesson)
            << "folder " << static_cast<int>(c.folder) << " remembered "
            << (c.remembered ? lesson_word(*c.remembered) : "nothing");
    }
}

TEST(Lesson, AMessageIsJudgedOnceUntilItChangesFolders)
{
    struct Case {
        FolderKind folder;
        std::optional<Lesson> remembered;
        bool judged;
    };
    const std::vector<Case> cases = {
        {FolderKind::spam, std::nullopt, true},       {FolderKind::ham, std::nullopt, true},
        {FolderKind::spam, Lesson::spam, false},      {FolderKind::spam, Lesson::marked, false},
        {FolderKind::spam, Lesson::filed, false},     {FolderKind::spam, Lesson::skipped, false},
        {FolderKind::spam, Lesson::ham, true},        // moved back from the ham folder
        {FolderKind::ham, Lesson::ham, false},        {FolderKind::ham, Lesson::skipped, false},
        {FolderKind::ham, Lesson::spam, true},        // rescued from the Spam folder
        {FolderKind::ham, Lesson::marked, true},      {FolderKind::ham, Lesson::filed, true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(needs_judging(c.folder, c.remembered), c.judged)
            << "folder " << static_cast<int>(c.folder) << " remembered "
            << (c.remembered ? lesson_word(*c.remembered) : "nothing");
    }
}

TEST(LearnMemory, TextReadsBackAndJunkLinesAreLeftOut)
{
    LearnMemory memory;
    memory.ham_folder = ".NotSpam";
    memory.taught_spam = 12;
    memory.taught_ham = 3;
    memory.lessons = {{"1.M1P1.a", Lesson::spam}, {"2.M2P2.a", Lesson::ham},     {"3.M3P3.a", Lesson::marked},
                      {"4 with blank", Lesson::skipped}, {"5.M5P5.a", Lesson::filed}};
    const std::string text = memory_text(memory);
    EXPECT_EQ(text, "ham-folder .NotSpam\ntaught spam 12 ham 3\nspam 1.M1P1.a\nham 2.M2P2.a\nmarked 3.M3P3.a\n"
                    "skipped 4 with blank\nfiled 5.M5P5.a\n");
    const LearnMemory back = memory_parse(text);
    EXPECT_EQ(back.lessons, memory.lessons);
    EXPECT_EQ(back.ham_folder, memory.ham_folder);
    EXPECT_EQ(back.taught_spam, 12u);
    EXPECT_EQ(back.taught_ham, 3u);

    // A name with a line break would become two lines: it is not kept.
    memory.lessons["6\nspam 7"] = Lesson::ham;
    EXPECT_EQ(memory_text(memory), text);

    // Whatever the mailbox's user wrote into the file: only lesson lines count.
    const LearnMemory junk = memory_parse("spam\nspam \nlearned 7\n# note\ntaught spam x ham 1\nham 8\r\nham 9");
    EXPECT_EQ(junk.lessons, (std::map<std::string, Lesson>{{"8\r", Lesson::ham}, {"9", Lesson::ham}}));
    EXPECT_EQ(junk.taught_ham, 2u);
}

TEST(LearnMemory, AMemoryOfTheEarlierFormatStillReads)
{
    // Lesson lines alone, as spam-learn wrote them before it kept the ham
    // folder and the counts: what it remembers as taught stays taught, and
    // its ham folder is unknown.
    const LearnMemory old = memory_parse("spam 1.a\nspam 2.a\nmarked 3.a\nham 4.a\nskipped 5.a\n");
    EXPECT_EQ(old.lessons, (std::map<std::string, Lesson>{{"1.a", Lesson::spam},
                                                           {"2.a", Lesson::spam},
                                                           {"3.a", Lesson::marked},
                                                           {"4.a", Lesson::ham},
                                                           {"5.a", Lesson::skipped}}));
    EXPECT_EQ(old.ham_folder, "");
    EXPECT_EQ(old.taught_spam, 2u);
    EXPECT_EQ(old.taught_ham, 1u);
    for (const char *name : {"1.a", "2.a", "3.a", "5.a"}) {
        EXPECT_FALSE(needs_judging(FolderKind::spam, old.lessons.at(name))) << name;
    }
    EXPECT_FALSE(needs_judging(FolderKind::ham, old.lessons.at("4.a")));
}

TEST(MaildirNames, TheUniqueNameAndTheDeliveryTime)
{
    EXPECT_EQ(unique_name("1765400001.M1P101.mx:2,RS"), "1765400001.M1P101.mx");
    EXPECT_EQ(unique_name("1765400001.M1P101.mx:2,"), "1765400001.M1P101.mx");
    EXPECT_EQ(unique_name("1765400001.M1P101.mx"), "1765400001.M1P101.mx");

    struct Case {
        const char *unique;
        std::optional<time_t> delivered;
    };
    const std::vector<Case> cases = {
        {"1765400001.M1P101.mx", 1765400001},
        {"0.x", 0},
        {"1765400001", std::nullopt},
        {".1765400001.x", std::nullopt},
        {"-5.x", std::nullopt},
        {"+5.x", std::nullopt},
        {"17654x0001.x", std::nullopt},
        {"99999999999999999999999.x", std::nullopt},  // past any time_t
        {"msg.1765400001", std::nullopt},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(delivery_time(c.unique), c.delivered) << c.unique;
    }
}

}  // namespace
