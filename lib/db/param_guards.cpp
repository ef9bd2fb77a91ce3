/*
 * Guards for command-string parameters; each failure goes to print_error with 1, which ends the
 * process.
 */
#include "kelto/error.h"
#include "kelto/guards.h"

void require_param(int present, const char *value, const char *name)
{
    // Checked only when present is nonzero; a null or empty value then fails.
    if (present != 0 && (value == nullptr || value[0] == '\0')) {
        print_error(1, "Miss parameter '%s' or previos parameter empty.\n", name);
    }
}

void require_all_params_used(int used, int given)
{
    if (used != given) {
        print_error(1, "Some parameters in command string leave unprocessed. Check parameters please.");
    }
}
