/* The real-time probe (see rt_probe.h). */
#define _GNU_SOURCE
#include "rt_probe.h"

#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

/* Stands in front of the allocator, the pthread mutex calls and JACK's callback registration,
   counts what watched threads do there, and hands the work on to the real functions. A per-thread
   flag decides whether a call counts; Wrapped sets it on a JACK thread, rtprobe_watch_current on
   the calling one. The counts are shared atomics, so counting takes no lock and allocates nothing.
   rtprobe_counts reads them for a test, and the report thread and the exit handler read them for
   the report file. */
extern void* __libc_malloc(size_t);
extern void* __libc_calloc(size_t, size_t);
extern void* __libc_realloc(void*, size_t);
extern void __libc_free(void*);
extern void* __libc_memalign(size_t, size_t);

/* glibc's own entry points, bound by version so that the names below can stand in front. */
extern int real_mutex_lock(pthread_mutex_t*);
extern int real_mutex_trylock(pthread_mutex_t*);
/* A plain call to pthread_mutex_lock from this file would come back to the probe's own function
   and recurse without end. */
__asm__(".symver real_mutex_lock, __pthread_mutex_lock@GLIBC_2.2.5");
__asm__(".symver real_mutex_trylock, __pthread_mutex_trylock@GLIBC_2.2.5");

/* initial-exec reaches the flag at a fixed offset from the thread pointer. Other TLS models may
   allocate a thread's block on first use, and so enter malloc while malloc is reading this flag. */
static __thread int t_watched __attribute__((tls_model("initial-exec")));

static atomic_long g_allocs, g_frees, g_plain, g_recursive, g_attempts, g_waits, g_threads, g_callbacks;
static atomic_int g_active;

#define kMutexes 32
static _Atomic(uintptr_t) g_mutexes[kMutexes];

#ifndef RTPROBE_API_ONLY

/* Slots fill from the front and 0 marks a free one, so the first 0 ends the search. Once all 32
   are taken, a further mutex is dropped and the distinct count stays at 32. */
static void NoteRecursive(pthread_mutex_t* m) {
  uintptr_t a = (uintptr_t)m;
  for (int i = 0; i < kMutexes; ++i) {
    uintptr_t cur = atomic_load(&g_mutexes[i]);
    if (cur == a) return;
    if (cur == 0) {
      uintptr_t zero = 0;
      /* A failed exchange leaves the winner's address in zero: if it is this mutex, another thread
         has just noted it, otherwise the next slot is tried. */
      if (atomic_compare_exchange_strong(&g_mutexes[i], &zero, a)) return;
      if (zero == a) return;
    }
  }
}

static void CountLock(pthread_mutex_t* m, int taken) {
  if (!t_watched) return;
  atomic_fetch_add(&g_attempts, 1);
  if (!taken) return;
  /* The low two bits of glibc's kind hold the mutex type, the higher ones flags: a recursive
     priority-inheriting mutex has kind 33, and 33 & 3 is 1, recursive. */
  if ((m->__data.__kind & 3) == PTHREAD_MUTEX_RECURSIVE_NP) {
    atomic_fetch_add(&g_recursive, 1);
    NoteRecursive(m);
  } else {
    atomic_fetch_add(&g_plain, 1);
  }
}

void* malloc(size_t n) {
  if (t_watched) atomic_fetch_add(&g_allocs, 1);
  return __libc_malloc(n);
}
void* calloc(size_t a, size_t b) {
  if (t_watched) atomic_fetch_add(&g_allocs, 1);
  return __libc_calloc(a, b);
}
void* realloc(void* p, size_t n) {
  /* A realloc counts as one allocation and never as a free, whatever p and n are. */
  if (t_watched) atomic_fetch_add(&g_allocs, 1);
  return __libc_realloc(p, n);
}
void free(void* p) {
  if (p && t_watched) atomic_fetch_add(&g_frees, 1);
  __libc_free(p);
}
void* memalign(size_t al, size_t n) {
  if (t_watched) atomic_fetch_add(&g_allocs, 1);
  return __libc_memalign(al, n);
}
void* aligned_alloc(size_t al, size_t n) { return memalign(al, n); }
int posix_memalign(void** out, size_t al, size_t n) {
  void* p = memalign(al, n);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}
void* valloc(size_t n) { return memalign((size_t)sysconf(_SC_PAGESIZE), n); }
void* pvalloc(size_t n) {
  size_t page = (size_t)sysconf(_SC_PAGESIZE);
  /* Rounds n up to whole pages: with 4096-byte pages, 5000 gives 9095 / 4096 = 2 pages, 8192
     bytes. */
  return memalign(page, (n + page - 1) / page * page);
}

int pthread_mutex_lock(pthread_mutex_t* m) {
  int r = real_mutex_lock(m);
  CountLock(m, r == 0);
  return r;
}
int pthread_mutex_trylock(pthread_mutex_t* m) {
  int r = real_mutex_trylock(m);
  CountLock(m, r == 0);
  return r;
}
int pthread_mutex_timedlock(pthread_mutex_t* m, const struct timespec* t) {
  int r = pthread_mutex_clocklock(m, CLOCK_REALTIME, t);  /* what glibc's timedlock does */
  CountLock(m, r == 0);
  return r;
}

/* ---- JACK process callbacks: the thread that runs one is watched from then on. */

typedef int (*ProcessFn)(uint32_t frames, void* arg);
typedef int (*SetProcessFn)(void* client, ProcessFn fn, void* arg);

struct Slot {
  ProcessFn fn;
  void* arg;
};
#define kSlots 64
static struct Slot g_slots[kSlots];
static atomic_int g_slotCount;

/* The flag stays set after the callback returns, so what the thread does between cycles counts
   too. */
static int Wrapped(uint32_t frames, void* p) {
  struct Slot* s = (struct Slot*)p;
  if (!t_watched) {
    t_watched = 1;
    atomic_fetch_add(&g_threads, 1);
  }
  atomic_fetch_add(&g_callbacks, 1);
  return s->fn(frames, s->arg);
}

int jack_set_process_callback(void* client, ProcessFn fn, void* arg) {
  SetProcessFn real = (SetProcessFn)dlsym(RTLD_NEXT, "jack_set_process_callback");
  if (!real) return -1;
  int i = atomic_fetch_add(&g_slotCount, 1);
  /* Past 64 registrations, or with a null callback, the call goes through unwrapped and the thread
     is not watched from here. */
  if (i >= kSlots || !fn) return real(client, fn, arg);
  /* The slot is filled before JACK gets its address, as the callback may run at once. Slots are
     not reused, so a callback still running keeps its own. */
  g_slots[i].fn = fn;
  g_slots[i].arg = arg;
  return real(client, Wrapped, &g_slots[i]);
}

#endif /* RTPROBE_API_ONLY */

/* ---- API */

void rtprobe_watch_current(int on) {
  if (on && !t_watched) atomic_fetch_add(&g_threads, 1);
  t_watched = on ? 1 : 0;
}

/* g_threads is kept: a thread already watched stays watched and would not be counted again. */
void rtprobe_reset(void) {
  atomic_store(&g_allocs, 0);
  atomic_store(&g_frees, 0);
  atomic_store(&g_plain, 0);
  atomic_store(&g_recursive, 0);
  atomic_store(&g_attempts, 0);
  atomic_store(&g_waits, 0);
  atomic_store(&g_callbacks, 0);
  for (int i = 0; i < kMutexes; ++i) atomic_store(&g_mutexes[i], 0);
}

void rtprobe_counts(RtProbeCounts* out) {
  out->allocs = atomic_load(&g_allocs);
  out->frees = atomic_load(&g_frees);
  out->plainLocks = atomic_load(&g_plain);
  out->recursiveLocks = atomic_load(&g_recursive);
  out->lockAttempts = atomic_load(&g_attempts);
  out->otherWaits = atomic_load(&g_waits);
  long n = 0;
  for (int i = 0; i < kMutexes; ++i) n += atomic_load(&g_mutexes[i]) != 0;
  out->recursiveMutexes = n;
  out->watchedThreads = atomic_load(&g_threads);
  out->callbacks = atomic_load(&g_callbacks);
}

int rtprobe_active(void) { return atomic_load(&g_active); }

#ifndef RTPROBE_API_ONLY
/* ---- The report: rewritten every 100 ms by a thread of its own (never a watched one). */

static void WriteReport(const char* path) {
  RtProbeCounts c;
  rtprobe_counts(&c);
  char tmp[4096];
  snprintf(tmp, sizeof tmp, "%s.part", path);
  FILE* f = fopen(tmp, "w");
  if (!f) return;
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  fprintf(f,
          "time=%.3f\nallocs=%ld\nfrees=%ld\nplainLocks=%ld\nrecursiveLocks=%ld\nlockAttempts=%ld\n"
          "recursiveMutexes=%ld\nwatchedThreads=%ld\ncallbacks=%ld\n",
          (double)now.tv_sec + (double)now.tv_nsec / 1e9, c.allocs, c.frees, c.plainLocks, c.recursiveLocks,
          c.lockAttempts, c.recursiveMutexes, c.watchedThreads, c.callbacks);
  fclose(f);
  /* The rename replaces the old report in one step, so a reader finds a whole report, old or new. */
  rename(tmp, path);
}

static void* ReportThread(void* arg) {
  const char* path = (const char*)arg;
  for (;;) {
    struct timespec d = {0, 100 * 1000 * 1000};
    nanosleep(&d, NULL);
    WriteReport(path);
  }
  return NULL;
}

__attribute__((constructor)) static void Start(void) {
  /* Linked first, the probe's malloc is the one every library calls. */
  void* self = dlsym(RTLD_DEFAULT, "malloc");
  atomic_store(&g_active, self == (void*)&malloc);
  const char* path = getenv("RTPROBE_REPORT");
  if (path && *path) {
    /* Static, because the report thread goes on reading the path after Start returns; its zeroed
       last byte ends a path that strncpy cuts. */
    static char copy[4000];
    strncpy(copy, path, sizeof copy - 1);
    pthread_t t;
    if (pthread_create(&t, NULL, ReportThread, copy) == 0) pthread_detach(t);
  }
}

__attribute__((destructor)) static void End(void) {
  const char* path = getenv("RTPROBE_REPORT");
  /* Takes in the counts since the last 100 ms round, and gives a program that ends sooner its only
     report. */
  if (path && *path) WriteReport(path);
}
#endif /* RTPROBE_API_ONLY */
