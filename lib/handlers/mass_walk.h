// The walk that both mass operations make over the record table.
#pragma once

#include <functional>

namespace kelto::handlers::detail {

// Calls errors_of with every entry name of the record table, in directory
// order; it returns the number of errors the entry gave (0 or 1). 0 when
// the total is 0; otherwise "Some errors was occured in mass hook
// operation. errors: %i" and -1. -1 also when the table cannot be opened.
int mass_walk(const std::function<int(const char *name)> &errors_of);

}  // namespace kelto::handlers::detail
