/*
 * Turns the error count of a mass operation into its result: 0 when there are none, and -1 after
 * one logged line.
 */
#include "mass_action_summary.h"

#include "kelto/log.h"

namespace kelto::handlers::detail {

int mass_action_result(int errors)
{
    if (errors > 0) {
        kelto_log(LOG_ERR, "Some errors was occured in mass hook operation. errors: %i", errors);
        return -1;
    }
    return 0;
}

}  // namespace kelto::handlers::detail
