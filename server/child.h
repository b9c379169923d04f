// Helpers for the child side of fork, between fork and exec.
#pragma once

#include <sys/types.h>

// Closes every descriptor from `first` up, so a child inherits nothing of the
// server but what it was handed (descriptors opened by libraries without
// close-on-exec included). Async-signal-safe; call it after the dup2 calls.
void close_child_fds(int first = 3);

// fork() for a child that is signalled before it has run exec: in the child
// every signal has its default action and none is blocked, so a signal sent
// to it right after the fork ends it instead of running one of the server's
// handlers (a termination handler there would end the server). Signals are
// held back in the calling thread only across the fork itself.
// The child also gets the open-file limit set below, if any.
pid_t fork_child();

// The open-file limit (soft, hard) every fork_child child starts with: the one
// the server was started with, before it raised its own.
void set_child_open_file_limit(unsigned long soft, unsigned long hard);

// Whether the child has ended, without reaping it: while it stays a zombie its
// id (and so its process group's id) cannot be reused, so signalling the group
// still reaches only what it left behind. True also when there is nothing left
// to wait for.
bool child_ended(pid_t pid);

// Blocks until the child has ended, without reaping it (see child_ended).
void wait_child_ended(pid_t pid);
