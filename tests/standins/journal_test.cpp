/*
 * Round-trips argument vectors through journal_encode and journal_decode. Each vector must encode
 * to one bracketed, comma-separated line of quoted strings ending in its only newline and decode
 * back unchanged, including vectors that are empty or hold control bytes, NUL, non-UTF-8 bytes or
 * shell text. Truncated, badly separated or badly escaped lines, and lines with text after the
 * closing bracket, decode to nullopt.
 */
#include "journal.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using kcp_standins::journal_decode;
using kcp_standins::journal_encode;

TEST(StandinJournal, EveryArgumentVectorComesBackExactly)
{
    const std::vector<std::vector<std::string>> vectors = {
        {},
        {""},
        {"sievectl", "restart"},
        {"a b", "\"quoted\"", "back\\slash", "new\nline", "tab\t", "cr\r", std::string("nul\0byte", 8)},
        {"\x01\x1f\x7f", "caf\xc3\xa9", "\xff\xfe", "[\"],[\"]"},
        {"$(rm -rf /)", "'single'", "%s%n"},
    };
    for (const auto &args : vectors) {
        const std::string line = journal_encode(args);
        ASSERT_FALSE(line.empty());
        EXPECT_EQ(line.back(), '\n');
        // One line per command, whatever the arguments hold.
        EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
        EXPECT_EQ(journal_decode(line), args) << line;
    }
    // A double quote inside an argument is written with a backslash before it.
    EXPECT_EQ(journal_encode({"sievectl", "--mailname", "a\"b@c"}), "[\"sievectl\",\"--mailname\",\"a\\\"b@c\"]\n");
}

TEST(StandinJournal, MalformedLinesDoNotDecode)
{
    for (const char *line : {"", "x", "[", "[\"a\"", "[\"a\",]", "[\"a\" \"b\"]", "[\"\\q\"]", "[\"\\u0\"]",
                             "[\"\\u12345\"]", "[a]", "[\"a\"]x"}) {
        EXPECT_EQ(journal_decode(line), std::nullopt) << line;
    }
}
