/*
 * Hands the command line unchanged to spam_restore_main and returns its status.
 */
#include "spam_restore.h"

int main(int argc, char **argv)
{
    return spam_restore_main(argc, argv);
}
