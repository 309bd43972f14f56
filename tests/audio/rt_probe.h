/* What a real-time thread does that it must not: a shared library, linked into a test or
 * preloaded into the program (LD_PRELOAD), that stands in front of the allocator and the
 * pthread locks and counts, for watched threads only, every allocation or free and every lock
 * taken. A thread is watched after it calls rtprobe_watch_current(1), and, preloaded, from
 * the first call of any JACK process callback on it (the probe wraps
 * jack_set_process_callback). Locks are counted per mutex: recursive ones (the engine's, see
 * platform/locks.h) apart from plain ones, with the number of distinct recursive mutexes.
 *
 * With RTPROBE_REPORT=FILE set, the counts are written to FILE at exit as key=value lines.
 */
#pragma once
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  long allocs;          /* malloc, calloc, realloc, the aligned ones */
  long frees;           /* free of a non-null pointer */
  long plainLocks;      /* lock, trylock or timedlock of a mutex that is not recursive */
  long recursiveLocks;  /* the same of recursive mutexes */
  long lockAttempts;    /* every lock, trylock and timedlock call, taken or not */
  long otherWaits;      /* rwlock, semaphore and condition waits */
  long recursiveMutexes;  /* distinct recursive mutexes locked */
  long watchedThreads;
  long callbacks;       /* JACK process callbacks seen */
} RtProbeCounts;

void rtprobe_watch_current(int on);
void rtprobe_reset(void);
void rtprobe_counts(RtProbeCounts* out);
/* Whether the probe stands in front of the allocator (0 when it was not linked first). */
int rtprobe_active(void);

#ifdef __cplusplus
}
#endif
