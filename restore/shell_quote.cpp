/*
 * Quotes a word for a shell: plain words pass unchanged, an empty word becomes '', and it's
 * becomes 'it'\''s'.
 */
#include "restore_actions.h"


std::string shell_quote(const std::string &word)
{
    static constexpr char kPlain[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789@%+=:,./_-";
    if (!word.empty() && word.find_first_not_of(kPlain) == std::string::npos) {
        return word;
    }
    std::string quoted = "'";
    for (char c : word) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}
