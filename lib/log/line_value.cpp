#include "kelto/path_component.h"

namespace kelto {

namespace {

bool is_control(unsigned char c)
{
    return c < 0x20 || c == 0x7f;
}

// What reading a parameter trims (isspace in the C locale).
bool is_white_space(unsigned char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

const char *line_value_problem(std::string_view value)
{
    for (unsigned char c : value) {
        if (is_control(c)) {
            return "contains a control character";
        }
    }
    if (!value.empty() && (is_white_space(value.front()) || is_white_space(value.back()))) {
        return "begins or ends with white space";
    }
    return nullptr;
}

}  // namespace kelto
