// The table behind the configuration file and the parser's own failures, on
// temporary files. The line format itself is covered against the real file
// path in conf_file_test.
#include "capture.h"
#include "kelto/conf.h"
#include "kelto/conf_table.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using kcptest::LogRecorder;
using kcptest::TempDir;

namespace {

// Each line is "VAR_i value i", so a value holding a blank, such as "value 0", shows the whole
// rest of the line is kept.
std::string numbered_file(int variables)
{
    std::string content;
    for (int i = 0; i < variables; ++i) {
        content += "VAR_" + std::to_string(i) + " value " + std::to_string(i) + "\n";
    }
    return content;
}

}  // namespace

TEST(ConfDefaults, IndexOrderAndBounds)
{
    // The defaults have 32 slots; index 0 and index 31 hold the bound entries, and the real
    // variables sit between them.
    EXPECT_EQ(kConfVarCount, 32);
    EXPECT_EQ(KELTO_MAILNAMES_D, 1);
    EXPECT_EQ(PRODUCT_ROOT_D, 28);
    EXPECT_STREQ(conf_default_names[0], "_MIN_POSSIBLE_KCP_CONF_VAR_NAME");
    EXPECT_STREQ(conf_default_values[0], "_MIN_POSSIBLE_KCP_CONF_VAR_VALUE");
    EXPECT_STREQ(conf_default_names[KELTO_MAILNAMES_D], "KELTO_MAILNAMES_D");
    EXPECT_STREQ(conf_default_values[KELTO_MAILNAMES_D], "/var/qmail/mailnames");
    EXPECT_STREQ(conf_default_names[PRODUCT_ROOT_D], "PRODUCT_ROOT_D");
    EXPECT_STREQ(conf_default_values[PRODUCT_ROOT_D], "/usr/local/kcp");
    EXPECT_STREQ(conf_default_names[NAMED_ZONES_CONF], "NAMED_ZONES_CONF");
    EXPECT_STREQ(conf_default_values[31], "_MAX_POSSIBLE_KCP_CONF_VAR_VALUE");
}

TEST(ConfTable, GrowsFromTwentyByDoubling)
{
    struct Case {
        int variables;
        unsigned capacity;
    };
    // Capacity starts at 20 and doubles when full. 21 entries give 40, 41 give 80, and 200 go
    // through 40, 80 and 160 to 320; an empty file still reserves 20.
    const Case cases[] = {{0, 20}, {20, 20}, {21, 40}, {41, 80}, {200, 320}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.variables);
        TempDir dir;
        kcptest::write_file(dir / "kcp.conf", numbered_file(c.variables));
        conf_table table;
        ASSERT_EQ(conf_parse_file((dir / "kcp.conf").c_str(), table), 0);
        EXPECT_EQ(table.entries.size(), static_cast<std::size_t>(c.variables));
        EXPECT_EQ(table.capacity, c.capacity);
        EXPECT_TRUE(table.sorted);
        if (c.variables > 0) {
            EXPECT_STREQ(conf_table_find("VAR_0", table), "value 0");
            const std::string last = "VAR_" + std::to_string(c.variables - 1);
            EXPECT_EQ(conf_table_find(last, table), "value " + std::to_string(c.variables - 1));
        }
        // "VAR_" is a prefix of every name but must not match any of them.
        EXPECT_EQ(conf_table_find("VAR_", table), nullptr);
    }
}

TEST(ConfTable, SetReplacesOrAppendsAndFindWorksSortedOrNot)
{
    conf_table table;
    // The table is reserved before the first set, and an empty table counts as sorted.
    ASSERT_EQ(conf_table_reserve(table), 0);
    EXPECT_TRUE(table.sorted);  // the empty table
    ASSERT_EQ(conf_table_set("B", "1", table), 0);
    ASSERT_EQ(conf_table_set("A", "2", table), 0);
    // Appending "A" after "B" clears the sorted flag, yet the lookup still finds "A" in the
    // unsorted table.
    EXPECT_FALSE(table.sorted);
    EXPECT_STREQ(conf_table_find("A", table), "2");

    conf_table_sort(table);
    EXPECT_TRUE(table.sorted);
    EXPECT_EQ(table.entries.front().name, "A");
    ASSERT_EQ(conf_table_set("B", "3", table), 0);
    EXPECT_TRUE(table.sorted);  // replacing keeps the order
    EXPECT_EQ(table.entries.size(), 2u);
    EXPECT_STREQ(conf_table_find("B", table), "3");
    EXPECT_EQ(conf_table_find("C", table), nullptr);
    // An empty name finds nothing.
    EXPECT_EQ(conf_table_find("", table), nullptr);
}

TEST(ConfParseFile, MissingFileIsLoggedAndFails)
{
    TempDir dir;
    const std::string path = dir / "missing.conf";
    LogRecorder log;
    conf_table table;
    // Clearing errno first shows that the ENOENT comes from the failed open.
    errno = 0;
    EXPECT_EQ(conf_parse_file(path.c_str(), table), -1);
    EXPECT_EQ(errno, ENOENT);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].priority, KELTO_LOG_CONF);
    EXPECT_EQ(log.lines()[0].text, "unable to open configuration file " + path + ": No such file or directory\n");
}

TEST(ConfParseFile, ReadErrorIsLoggedAndFails)
{
    TempDir dir;  // a directory opens for reading but cannot be read
    LogRecorder log;
    conf_table table;
    EXPECT_EQ(conf_parse_file(dir.path().c_str(), table), -1);
    // errno is left as EISDIR from the failed read, and the message differs from the open failure
    // because it has no path and no newline.
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(log.texts(), std::vector<std::string>{"Unable to read configuration file: Is a directory"});
}
