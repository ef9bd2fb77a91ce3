/*
 * Wraps fclose so a failed close is reported with its strerror text and returned.
 */
#include "kelto/file_helpers.h"

#include "kelto/error.h"

#include <cerrno>
#include <cstring>

int close_stream(FILE *stream)
{
    const int result = fclose(stream);
    if (result != 0) {
        print_error(0, "Unable to close the file: %s\n", strerror(errno));
    }
    return result;
}
