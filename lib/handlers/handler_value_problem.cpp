/*
 * Passes the value on, unchanged, to the shared line-value check.
 */
#include "kelto/handler_store.h"

#include "kelto/path_component.h"

const char *handler_value_problem(std::string_view value)
{
    return kelto::line_value_problem(value);
}
