// Escaping for SQL, and the allocation and argument guards.
#include "db_fixture.h"
#include "kelto/db.h"
#include "kelto/db_params.h"
#include "kelto/guards.h"

#include <cstring>
#include <gmock/gmock.h>
#include <limits>

namespace kcptest {
namespace {

// The DbTest fixture gives each case fresh tables and a password file the admin connection can
// use.
class EscapeTest : public DbTest {};

// Each case gives db_escape's exact output and reads it back inside single quotes through the root
// session, which must yield the original text. Example: the 8-byte text holding a NUL becomes the
// 9 characters nul\0byte.
TEST_F(EscapeTest, EscapedTextReadsBackUnchangedInsideQuotes)
{
    kelto::DbConnection connection = admin_connection();
    ASSERT_TRUE(connection);
    struct Case {
        std::string text;
        std::string escaped;
    } cases[] = {
        {"plain", "plain"},
        {"", ""},
        {"it's", "it\\'s"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"back\\slash", "back\\\\slash"},
        {"\\'", "\\\\\\'"},
        {std::string("nul\0byte", 8), "nul\\0byte"},
        {"two\nlines\r", "two\\nlines\\r"},
        {"'; DROP TABLE misc; --", "\\'; DROP TABLE misc; --"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.escaped);
        const std::string escaped = db_escape(connection.get(), c.text);
        EXPECT_EQ(escaped, c.escaped);
        // Each byte escapes to at most two characters, so twice the input length bounds the
        // output, and the empty text stays empty.
        EXPECT_LE(escaped.size(), 2 * c.text.size());
        EXPECT_EQ(sql_value("SELECT '" + escaped + "'"), c.text);
    }
}

// Grows a 4-byte buffer to 1 MiB, checks that the first bytes survive, and writes the new last
// byte. xrealloc on an empty buffer allocates one, and xmalloc(0) still gives a non-null buffer.
TEST(GuardsTest, AllocationsHoldTheirSizeAndKeepContentsWhenResized)
{
    kelto::MallocBuffer buffer = xmalloc(4);
    ASSERT_TRUE(buffer);
    std::memcpy(buffer.get(), "abc", 4);
    xrealloc(buffer, 1 << 20);
    EXPECT_STREQ(buffer.get(), "abc");
    buffer[(1 << 20) - 1] = 'z';

    kelto::MallocBuffer from_nothing;
    xrealloc(from_nothing, 16);
    EXPECT_TRUE(from_nothing);
    EXPECT_TRUE(xmalloc(0));
}

// With 0 as the first argument, a null or empty value passes; with 1 it must be non-empty, as the
// death test shows. require_all_params_used passes when both counts are equal.
TEST(GuardsTest, ParametersThatArePresentAndUsedPass)
{
    require_param(1, "value", "name");
    require_param(0, nullptr, "name");
    require_param(0, "", "name");
    require_all_params_used(3, 3);
    require_all_params_used(0, 0);
}

// Each failing guard exits with status 1 after printing one line. says strips the System error
// lines and the sanitizer's warning before matching.
TEST(GuardsDeathTest, FailedGuardsEndTheProcessWithStatus1)
{
    const auto says = [](const std::string &text) { return testing::ResultOf(without_system_errors, text); };
    const std::size_t huge = std::numeric_limits<std::size_t>::max();
    // The largest size_t cannot be allocated, so the message shows that size in full.
    EXPECT_EXIT((void)xmalloc(huge), testing::ExitedWithCode(1), says("alloc(" + std::to_string(huge) + ")\n"));
    EXPECT_EXIT(
        {
            kelto::MallocBuffer buffer = xmalloc(8);
            xrealloc(buffer, huge);
        },
        testing::ExitedWithCode(1), says("alloc(" + std::to_string(huge) + ")\n"));
    EXPECT_EXIT(require_param(1, nullptr, "domain"), testing::ExitedWithCode(1),
                says("Miss parameter 'domain' or previos parameter empty.\n"));
    EXPECT_EXIT(require_param(1, "", "mailname"), testing::ExitedWithCode(1),
                says("Miss parameter 'mailname' or previos parameter empty.\n"));
    EXPECT_EXIT(require_all_params_used(2, 3), testing::ExitedWithCode(1),
                says("Some parameters in command string leave unprocessed. Check parameters please.\n"));
}

}  // namespace
}  // namespace kcptest
