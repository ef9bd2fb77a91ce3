// String arrays and text helpers.
#include "capture.h"
#include "kelto/str_utils.h"

#include <cstring>
#include <gtest/gtest.h>

// Leading delimiters yield nothing, a trailing run yields one empty piece, and empty or null text
// still yields one empty string. Empty or null delimiters leave the text whole.
TEST(StrSplit, RunsOfDelimitersSeparateLikeOne)
{
    struct Case {
        const char *text;
        const char *delimiters;
        str_array expected;
    };
    const Case cases[] = {
        {"10-spam-Ab3dEf", "-", {"10", "spam", "Ab3dEf"}},
        {"", "-", {""}},
        {"-a--b", "-", {"a", "b"}},
        {"a-", "-", {"a", ""}},
        {"a--", "-", {"a", ""}},
        {"---", "-", {""}},
        {" a\t b ", " \t", {"a", "b", ""}},
        {"a-b", "", {"a-b"}},
        {"a-b", nullptr, {"a-b"}},
        {nullptr, "-", {""}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(str_split(c.text, c.delimiters), c.expected)
            << (c.text ? c.text : "(null)") << " at " << (c.delimiters ? c.delimiters : "(null)");
    }
}

TEST(StrArrayAdd, AppendsACopy)
{
    str_array array;
    std::string text = "one";
    // text is changed after this add and the array still holds "one", so add stored its own copy.
    EXPECT_EQ(str_array_add(array, text), 0);
    text[0] = 'X';
    EXPECT_EQ(str_array_add(array, ""), 0);
    EXPECT_EQ(array, (str_array{"one", ""}));
}

// size counts the terminator, and each piece of the result, copied text or replacement, is written
// only if it fits whole. For size 6: "a" takes 1 byte, "XY" brings it to 3, "c" to 4 and "a" to 5.
// The next "XY" would need 7 bytes with the terminator, so the result stops at "aXYca".
TEST(StrnReplace, TakesWholePiecesWhileTheyLeaveRoomForTheTerminator)
{
    struct Case {
        const char *src;
        const char *from;
        const char *to;
        std::size_t size;
        const char *expected;
    };
    const Case cases[] = {
        {"abcabc", "b", "XY", 100, "aXYcaXYc"},
        {"abcabc", "b", "XY", 6, "aXYca"},
        {"abcabc", "b", "XY", 3, "a"},
        {"abcabc", "b", "XY", 9, "aXYcaXYc"},
        {"abcabc", "b", "XY", 8, "aXYcaXY"},
        {"abcabc", "", "XY", 4, "abc"},
        {"abcabc", nullptr, "XY", 100, "abcabc"},
        {"abcabc", "abc", "", 100, ""},
        {"aaa", "aa", "b", 100, "ba"},
        {"abc", "b", nullptr, 100, "ac"},
        {"b", "b", "XY", 1, ""},
        {"xyz", "q", "XY", 3, ""},  // the only piece does not fit
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.src) + " size " + std::to_string(c.size));
        // The buffer is one byte larger than size and filled with '#'. The last '#' must survive,
        // showing nothing is written past size.
        std::string dst(c.size + 1, '#');  // one guard byte past size
        EXPECT_EQ(strn_replace(c.src, dst.data(), c.from, c.to, c.size), dst.data());
        EXPECT_STREQ(dst.c_str(), c.expected);
        EXPECT_EQ(dst.back(), '#');
    }
}

TEST(StrnReplace, WorksInPlaceAndRefusesANullDestination)
{
    char text[32] = "a.b.c";
    // The source "a.b.c" grows to "a--b--c" within the same buffer it is read from.
    EXPECT_EQ(strn_replace(text, text, ".", "--", sizeof text), text);
    EXPECT_STREQ(text, "a--b--c");
    EXPECT_EQ(strn_replace("a", nullptr, "a", "b", 10), nullptr);
}

TEST(StrCopyBounded, CopiesAtMostSizeMinusOneAndReturnsTheSourceLength)
{
    struct Case {
        const char *src;
        std::size_t size;
        const char *expected;
    };
    const Case cases[] = {
        {"abcdef", 4, "abc"}, {"abcdef", 7, "abcdef"}, {"abcdef", 6, "abcde"}, {"", 1, ""}, {"abc", 1, ""},
    };
    for (const Case &c : cases) {
        char dst[16];
        std::memset(dst, '#', sizeof dst);
        // The return is the source's full length even when the copy is cut: "abcdef" with size 4
        // writes "abc" with a terminator at index 3 and still returns 6.
        EXPECT_EQ(str_copy_bounded(dst, c.src, c.size), std::strlen(c.src));
        EXPECT_STREQ(dst, c.expected);
        // Index size is one past the last byte the copy may touch, so its guard must stay '#'.
        EXPECT_EQ(dst[c.size], '#');
    }
    char untouched = '#';
    // Size 0 writes nothing at all, not even a terminator, yet the call still returns 3.
    EXPECT_EQ(str_copy_bounded(&untouched, "abc", 0), 3u);
    EXPECT_EQ(untouched, '#');
}

TEST(StrReplaceChar, ReplacesIntoACopyOrInPlace)
{
    char src[] = "a-b-c";
    char dst[sizeof src];
    EXPECT_EQ(str_replace_char(src, dst, '-', '+'), dst);
    EXPECT_STREQ(dst, "a+b+c");
    EXPECT_STREQ(src, "a-b-c");

    // A null destination edits the source in place and returns it.
    EXPECT_EQ(str_replace_char(src, nullptr, '-', '_'), src);
    EXPECT_STREQ(src, "a_b_c");

    // Replacing by NUL cuts the text at the first occurrence.
    char cut[] = "key=value=more";
    char into[sizeof cut];
    std::memset(into, '#', sizeof into);
    EXPECT_EQ(str_replace_char(cut, into, '=', '\0'), into);
    EXPECT_STREQ(into, "key");
    // Only "key" and its terminator at index 3 are written; index 4 keeps its guard, so the copy
    // stops at the NUL it writes.
    EXPECT_EQ(into[4], '#');
}
