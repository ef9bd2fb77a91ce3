/*
 * Checks arg_list, a fixed character store paired with a null-terminated vector of pointers into
 * it. arg_list_add and arg_list_add_pair return 1 when they accept and 0 when they refuse, and a
 * refusal leaves count and the terminator as they were. here() takes a mark and arg_list_reset
 * rolls the list back to it. The entries helper also asserts the terminator after every read.
 */
#include "arg_list.h"

#include <gtest/gtest.h>
#include <string>

namespace {

std::vector<std::string> entries(const arg_list &list)
{
    std::vector<std::string> out;
    for (std::size_t i = 0; i < list.count; ++i) {
        out.emplace_back(list.slots()[i]);
    }
    // The slot after the last entry must be nullptr, as an exec argv needs.
    EXPECT_EQ(list.slots()[list.count], nullptr);
    return out;
}

TEST(ArgList, RefusesEmptyTextsAndKeepsTheVectorTerminated)
{
    arg_list list;
    arg_list_init(list);
    EXPECT_EQ(arg_list_add(list, "sievectl"), 1);
    EXPECT_EQ(arg_list_add(list, ""), 0);
    EXPECT_EQ(arg_list_add(list, "--value with blanks"), 1);
    EXPECT_EQ(entries(list), (std::vector<std::string>{"sievectl", "--value with blanks"}));
}

TEST(ArgList, HoldsAtMost99Entries)
{
    arg_list list;
    arg_list_init(list);
    for (int i = 0; i < 99; ++i) {
        std::string arg = "x";
        arg += std::to_string(i);
        ASSERT_EQ(arg_list_add(list, arg), 1);
    }
    EXPECT_EQ(arg_list_add(list, "one too many"), 0);
    EXPECT_EQ(list.count, 99u);
    EXPECT_EQ(list.slots()[99], nullptr);
}

TEST(ArgList, RefusesWhatDoesNotFitTheStore)
{
    arg_list list;
    arg_list_init(list);
    const std::string big(arg_list::kStoreSize - 10, 'b');
    EXPECT_EQ(arg_list_add(list, big), 1);
    // kStoreSize-10 characters plus a terminator leave 9 bytes. Nine 'c' need 10 and are refused;
    // eight need 9 and fill the store exactly.
    EXPECT_EQ(arg_list_add(list, std::string(9, 'c')), 0);  // needs 10 with its terminator: 9 left
    EXPECT_EQ(arg_list_add(list, std::string(8, 'c')), 1);
    EXPECT_EQ(list.used, arg_list::kStoreSize);
}

TEST(ArgList, PairsAreAddedWholeOrNotAtAll)
{
    arg_list list;
    arg_list_init(list);
    for (int i = 0; i < 98; ++i) {
        ASSERT_EQ(arg_list_add(list, "x"), 1);
    }
    // 98 of 99 slots are used, so a pair needing two slots is refused whole. A pair with an empty
    // value is also refused, and neither refusal leaves half a pair behind.
    EXPECT_EQ(arg_list_add_pair(list, "--sensitivity", "7"), 0);  // one slot left
    EXPECT_EQ(list.count, 98u);
    EXPECT_EQ(arg_list_add_pair(list, "--sensitivity", ""), 0);
    EXPECT_EQ(list.count, 98u);
    EXPECT_EQ(list.slots()[98], nullptr);
}

TEST(ArgList, ResetReturnsToAMark)
{
    arg_list list;
    arg_list_init(list);
    arg_list_add(list, "sievectl");
    arg_list_add_pair(list, "--mailname", "a@b");
    // The mark is taken after the mailname pair, so the reset drops only the blacklist pair.
    const arg_list::mark base = list.here();
    arg_list_add_pair(list, "--add-to-blacklist", "x@y");
    arg_list_reset(list, base);
    arg_list_add_pair(list, "--add-to-whitelist", "z@w");
    EXPECT_EQ(entries(list), (std::vector<std::string>{"sievectl", "--mailname", "a@b", "--add-to-whitelist", "z@w"}));
}

}  // namespace
