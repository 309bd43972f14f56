// Worker threads that do a job for the main thread and answer through PostToMainThread (a
// device probe): each is counted while it runs, and the program's end waits for them (a
// bounded time) before tearing down what they may be inside.
#pragma once
#include <functional>

namespace qv {

// Runs fn on a thread of its own, counted until fn returns; false when no thread could be
// started (fn does not run).
bool StartWorker(std::function<void()> fn);
// How many workers still run.
int RunningWorkers();
// The program's end begins: calls posted from now on are kept (in a queue that is never
// destroyed) but not handed to the event loop any more; waits up to waitMs for the running
// workers. True when none is left. A worker still out then (waiting on a peer that does not
// answer) is abandoned: what it posts lands in that queue, never in freed memory. The
// process's exit runs it too (a bounded wait), for callers that end without EndProgram.
bool EndWorkers(unsigned waitMs);
// How long the program's end waits for its workers.
constexpr unsigned kEndWorkersWaitMs = 4000;
// The end of main: answers rc when every worker ended within kEndWorkersWaitMs. Otherwise a
// worker is inside a library whose static state the exit would destroy under it: the output
// is flushed and the process ends by quick_exit(rc) (the at_quick_exit handlers run, static
// destructors do not).
int EndProgram(int rc);

}  // namespace qv
