/*
 * Checks which names kelto::path_component_problem accepts as one directory entry, and the reason
 * it gives for each refusal; path_component_ok must agree with it.
 */
#include "kelto/path_component.h"

#include <gtest/gtest.h>
#include <string>

TEST(PathComponent, RefusesWhatCouldLeaveTheDirectory)
{
    struct Case {
        std::string name;
        const char *problem;  // null: accepted
    };
    const Case cases[] = {
        {"example.com", nullptr},
        {"a", nullptr},
        {"..a", nullptr},
        {"a@b", nullptr},
        {std::string(255, 'n'), nullptr},
        {"", "is empty"},
        {".", "is \".\" or \"..\""},
        {"..", "is \".\" or \"..\""},
        {"a/b", "contains \"/\""},
        {"/", "contains \"/\""},
        {std::string("a\0b", 3), "contains a NUL byte"},
        {std::string(256, 'n'), "is longer than 255 characters"},
    };
    for (const auto &c : cases) {
        const char *problem = kelto::path_component_problem(c.name);
        if (c.problem == nullptr) {
            EXPECT_EQ(problem, nullptr) << c.name;
            EXPECT_TRUE(kelto::path_component_ok(c.name));
        } else {
            ASSERT_NE(problem, nullptr) << c.name;
            EXPECT_STREQ(problem, c.problem);
            EXPECT_FALSE(kelto::path_component_ok(c.name));
        }
    }
}
