// The end of a mass operation over the record table.
#pragma once

namespace kelto::handlers::detail {

// 0 for no errors; otherwise "Some errors was occured in mass hook
// operation. errors: %i" and -1.
int mass_action_result(int errors);

}  // namespace kelto::handlers::detail
