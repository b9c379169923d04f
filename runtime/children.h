// What every runner of outside programs shares, so that nothing a tool starts
// outlives it: the tool becomes the child subreaper of what it starts (a
// helper that leaves its process group with setsid stays in the tool's tree),
// every signal whose default ends the tool (SIGTERM, SIGINT, SIGHUP, SIGQUIT,
// SIGALRM, an abort, a crash such as SIGSEGV or SIGBUS, the real-time
// signals and the like) ends every descendant before the tool goes, which
// then ends by that signal still (with its core, where one is written), and
// the end of the run does the same. A runner holds a `ChildStart` around its
// fork; at a time limit it ends the child's whole tree with `end_tree`.
#pragma once

#include <sys/types.h>

namespace vevazizov {

// Held from just before a runner forks until it has registered the child
// with started(): the first one of a run takes the process's part (the
// subreaper, the signal handlers, the end-of-run sweep), and each thread
// that holds one gets a stack of its own for the handlers, so that a stack
// overflow in it still sweeps. While one is held,
// end_orphans leaves alone a child not registered yet.
class ChildStart {
 public:
  ChildStart();
  ~ChildStart();
  ChildStart(const ChildStart&) = delete;
  ChildStart& operator=(const ChildStart&) = delete;
  // The forked child (pid > 0), owned by the runner until child_done; the
  // hold ends here (or at the end of the object, when the fork failed).
  void started(pid_t pid);

 private:
  bool held_ = true;
};

// The runner has reaped its child (or given up on it).
void child_done(pid_t pid);

// Stops pid and every process below it (its children, theirs, in any group
// or session), then kills them all and pid's process group. The runner still
// reaps pid itself.
void end_tree(pid_t pid);

// Ends the direct children that no runner owns: helpers adopted once the
// program that started them ended, left over from a run that is over.
void end_orphans();

// Ends every descendant of the process: stopped with SIGSTOP, killed and
// reaped round by round until a round finds none, within a bound of rounds
// and time. Async-signal-safe (it runs in the handlers too). Nothing is done
// when the run never started a child.
void end_descendants();

// Appends the children of every thread of `who` (0: this process) to
// list[n..cap), those not listed yet, each stopped with SIGSTOP first when
// `stop`; false once the list is full. Plain system calls and fixed buffers
// only: safe in a signal handler and in the forked child of a threaded
// process (the server's process keeper reads its tree with it too).
bool read_children(pid_t who, pid_t* list, int& n, int cap, bool stop);

// Whether this process has started a child through a runner.
bool started_children();

}  // namespace vevazizov
