/*
 * Program entry: passes the arguments to spam_learn_main and exits with its status.
 */
#include "spam_learn.h"

int main(int argc, char **argv)
{
    return spam_learn_main(argc, argv);
}
