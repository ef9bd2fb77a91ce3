/*
 * Entry point: spam_hook_main's return value becomes the process's exit status.
 */
#include "spam_hook.h"

int main(int argc, char **argv)
{
    return spam_hook_main(argc, argv);
}
