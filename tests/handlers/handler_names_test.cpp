// Handler names: taking them apart, the type table, and the order in which
// the mail handler chain ranks handlers.
#include "capture.h"
#include "kelto/handlers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using kcptest::LogRecorder;

namespace {

// Reduces any comparator result to -1, 0 or 1, so a case states only the order and not the size of
// the difference; for example, -7 gives 0 - 1 = -1.
int sign(int value)
{
    return (value > 0) - (value < 0);
}

// handler_name_cmp takes pointers to the two strings, so their addresses are passed, and only the
// sign of the result is kept for the table below.
int compare(const std::string &a, const std::string &b)
{
    return sign(handler_name_cmp(&a, &b));
}

}  // namespace

TEST(HandlerNameParse, SplitsAtTheFirstAndTheLastDash)
{
    // An empty parts means the parse must fail and log exactly the case's message at error level.
    struct Case {
        const char *name;
        std::optional<std::vector<std::string>> parts;  // priority, template, random
        const char *message;
    };
    // The split uses the first and the last dash, so inner dashes stay in the template
    // ("anti-spam"), a trailing dash gives an empty random part that is still accepted, and a
    // single dash fails; a null name is reported like the empty one.
    const Case cases[] = {
        {"10-spam-Ab12cd", std::vector<std::string>{"10", "spam", "Ab12cd"}, nullptr},
        {"10-anti-spam-Ab12cd", std::vector<std::string>{"10", "anti-spam", "Ab12cd"}, nullptr},
        {"10-spam-", std::vector<std::string>{"10", "spam", ""}, nullptr},
        {"10-spam", std::nullopt, "Invalid handler name '10-spam': missing random part"},
        {"10--Ab12cd", std::nullopt, "Invalid handler name '10--Ab12cd': empty template part"},
        {"spam", std::nullopt, "Invalid handler name 'spam': missing priority section"},
        {"", std::nullopt, "Invalid handler name '': missing priority section"},
        {nullptr, std::nullopt, "Invalid handler name '': missing priority section"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name != nullptr ? c.name : "(null)");
        // A fresh recorder per case keeps each case's log lines apart.
        LogRecorder log;
        std::optional<kelto::handlers::HandlerNameParts> parts = handler_name_parse(c.name);
        // Asserting first means *c.parts is read only when both sides hold a value.
        ASSERT_EQ(parts.has_value(), c.parts.has_value());
        if (parts) {
            EXPECT_EQ((std::vector<std::string>{parts->priority, parts->template_name, parts->random}), *c.parts);
            EXPECT_TRUE(log.lines().empty());
        } else {
            EXPECT_EQ(log.lines(), (std::vector<kcptest::LogLine>{{LOG_ERR, c.message}}));
        }
    }
}

// The canonical form is the table's own string, so it is compared by content; an empty string, a
// near miss, a leading space and null all give nullptr.
TEST(HandlerTypes, CallersMayUseAnyLetterCaseTheTableFormIsKept)
{
    EXPECT_STREQ(handler_type_canonical("Recipient-DOMAIN"), "recipient-domain");
    EXPECT_STREQ(handler_type_canonical("GLOBAL"), "global");
    EXPECT_TRUE(handler_type_is_global(handler_type_canonical("Global")));
    EXPECT_FALSE(handler_type_is_global(handler_type_canonical("sender")));
    for (const char *unknown : {"", "recipients", "mailbox", " sender"}) {
        EXPECT_EQ(handler_type_canonical(unknown), nullptr) << unknown;
    }
    EXPECT_EQ(handler_type_canonical(nullptr), nullptr);
}

TEST(HandlerNameCmp, PriorityNumberThenTemplateThenRandomPart)
{
    struct Case {
        const char *a;
        const char *b;
        int order;  // sign of the comparison
    };
    const Case cases[] = {
        {"9-x-a", "10-x-a", -1},             // numbers, not text
        {"010-x-a", "8-x-a", 0},             // a leading 0 reads octal
        {"0x10-x-a", "16-x-a", 0},           // and 0x hexadecimal
        {"10-antivirus-a", "10-spam-a", -1},  // then the template
        {"10-spam-Ab", "10-spam-Ac", -1},    // then the random part
        {"10-spam-Ab", "10-spam-Ab", 0},
        {"x-spam-a", "0-spam-a", 0},   // no number counts as 0
        {"x-spam-a", "1-spam-a", -1},
        {"-5-spam-a", "5-spam-a", 0},  // a leading "-" is no sign: the first field is "5"
        {"10-spam", "10-spam-a", -1},  // a missing field is the empty text
        {"10", "10-a", -1},
    };
    // One recorder for all cases: comparing logs nothing, even for names such as "10-spam" that
    // handler_name_parse rejects with an error.
    LogRecorder log;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(compare(c.a, c.b), c.order);
        // Swapping the arguments must flip the sign, so each case also checks antisymmetry.
        EXPECT_EQ(compare(c.b, c.a), -c.order);
    }
    EXPECT_TRUE(log.lines().empty());
}

TEST(HandlersSort, LowestPriorityFirstInPlace)
{
    // "010" reads as octal 8 and sorts before "9". The three priority-10 names are ordered by
    // template and then by random part, and "100" comes last.
    std::vector<std::string> names = {"10-spam-b", "010-spam-a", "9-spam-z", "10-antivirus-q", "10-spam-a", "100-a-a"};
    // handlers_sort returns a reference to the vector it sorted, not to a copy.
    std::vector<std::string> &sorted = handlers_sort(names);
    EXPECT_EQ(&sorted, &names);
    EXPECT_EQ(names, (std::vector<std::string>{"010-spam-a", "9-spam-z", "10-antivirus-q", "10-spam-a", "10-spam-b",
                                               "100-a-a"}));
}
