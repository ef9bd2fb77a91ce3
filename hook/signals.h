// Signal dispositions for the hook.
#pragma once

// Sets the signal's disposition to ignored. 1 on success; 0 after logging
// "set signal(%d) handler failed - %s".
int ignore_signal(int signal);

// The same with a handler of the caller's.
int set_signal_handler(int signal, void (*handler)(int));
