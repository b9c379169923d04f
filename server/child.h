// Helpers for the child side of fork, between fork and exec.
#pragma once

// Closes every descriptor from `first` up, so a child inherits nothing of the
// server but what it was handed (descriptors opened by libraries without
// close-on-exec included). Async-signal-safe; call it after the dup2 calls.
void close_child_fds(int first = 3);
