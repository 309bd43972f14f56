/*
 * Wraps pthread mutexes, condition variables and threads for the engine. CriticalSection is a
 * recursive lock that keeps its owner and depth beside the mutex, so a thread can ask whether it
 * holds the lock and Unlock can ignore a caller that does not. Event is a flag under a mutex,
 * released to one waiter or to all. Thread hands its function to ThreadMain in a heap block and
 * must be joined or detached before it can start again.
 */
#include "platform/locks.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace qv {

CriticalSection::CriticalSection(bool priorityInheritance) {
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
  if (priorityInheritance) pthread_mutexattr_setprotocol(&a, PTHREAD_PRIO_INHERIT);
  if (pthread_mutex_init(&m_mutex, &a) != 0) {
    // Priority inheritance refused: a plain recursive mutex still keeps the program right.
    pthread_mutexattr_setprotocol(&a, PTHREAD_PRIO_NONE);
    if (pthread_mutex_init(&m_mutex, &a) != 0) {
      std::fprintf(stderr, "CriticalSection: mutex could not be created\n");
      std::abort();
    }
  }
  pthread_mutexattr_destroy(&a);
}

CriticalSection::~CriticalSection() { pthread_mutex_destroy(&m_mutex); }

// The owner fields are written only after the mutex is held, so no two threads write them at once.
void CriticalSection::Lock() {
  pthread_mutex_lock(&m_mutex);
  m_owner.store(pthread_self(), std::memory_order_relaxed);
  m_owned.store(true, std::memory_order_relaxed);
  m_count.fetch_add(1, std::memory_order_relaxed);
}

// A negative timeout waits without limit, 0 tries once, and a positive one is in milliseconds.
// False means the lock was not taken and the bookkeeping is untouched.
bool CriticalSection::Lock(int timeoutMs) {
  int rc;
  if (timeoutMs < 0) {
    rc = pthread_mutex_lock(&m_mutex);
  } else if (timeoutMs == 0) {
    rc = pthread_mutex_trylock(&m_mutex);
  } else {
    timespec ts;
    // pthread_mutex_timedlock takes an absolute CLOCK_REALTIME time, not a duration.
    clock_gettime(CLOCK_REALTIME, &ts);
    ts.tv_sec += timeoutMs / 1000;
    ts.tv_nsec += long(timeoutMs % 1000) * 1000000L;
    // Nanoseconds must stay below one second: 1500 ms from 10.7 s gives 11 s + 1200000000 ns,
    // carried to 12 s + 200000000 ns.
    if (ts.tv_nsec >= 1000000000L) { ts.tv_sec++; ts.tv_nsec -= 1000000000L; }
    rc = pthread_mutex_timedlock(&m_mutex, &ts);
  }
  if (rc != 0) return false;
  m_owner.store(pthread_self(), std::memory_order_relaxed);
  m_owned.store(true, std::memory_order_relaxed);
  m_count.fetch_add(1, std::memory_order_relaxed);
  return true;
}

void CriticalSection::Unlock() {
  if (!IsHeldByCurrentThread()) return;  // not ours to release: the mutex refuses it too
  // fetch_sub returns the old depth, so 1 means the outermost level. This comes before the mutex
  // is released; afterwards it could wipe the mark of the next owner.
  if (m_count.fetch_sub(1, std::memory_order_relaxed) == 1) m_owned.store(false, std::memory_order_relaxed);
  pthread_mutex_unlock(&m_mutex);
}

bool CriticalSection::IsHeldByCurrentThread() const {
  // Only the owner itself writes these while it holds the lock, so for the calling thread
  // the answer is exact.
  return m_owned.load(std::memory_order_relaxed) &&
         pthread_equal(m_owner.load(std::memory_order_relaxed), pthread_self());
}

PriorityLock& EngineLock() {
  static PriorityLock* lock = new PriorityLock;  // never destroyed: threads may outlive statics
  return *lock;
}

// ---- Event ----

void Event::Set() {
  std::lock_guard<std::mutex> l(m_mu);
  m_set = true;
  if (m_manual) m_cv.notify_all();
  else m_cv.notify_one();
}

void Event::Reset() {
  std::lock_guard<std::mutex> l(m_mu);
  m_set = false;
}

// The predicate covers spurious wakeups and an event set before the wait began; a timeout of 0
// just polls.
bool Event::Wait(int timeoutMs) {
  std::unique_lock<std::mutex> l(m_mu);
  if (timeoutMs < 0) {
    m_cv.wait(l, [&] { return m_set; });
  } else if (!m_cv.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return m_set; })) {
    return false;
  }
  // Cleared under the same mutex, so one Set of an automatic event lets a single waiter through.
  if (!m_manual) m_set = false;
  return true;
}

bool Event::IsSet() const {
  std::lock_guard<std::mutex> l(m_mu);
  return m_set;
}

// ---- Thread ----

namespace {
struct ThreadStart {
  std::function<void()> fn;
  std::string name;
  std::shared_ptr<std::atomic<bool>> done;
};

void* ThreadMain(void* p) {
  // Takes over the block made by Start and frees it when the thread function ends.
  std::unique_ptr<ThreadStart> s(static_cast<ThreadStart*>(p));
  if (!s->name.empty()) Thread::SetCurrentName(s->name);
  s->fn();
  s->done->store(true);
  return nullptr;
}
}  // namespace

Thread::~Thread() { Join(); }

bool Thread::Start(std::function<void()> fn, size_t stackSize, const std::string& name) {
  if (m_started) return false;
  if (stackSize == 0) stackSize = kDefaultStackSize;
  long page = sysconf(_SC_PAGESIZE);
  if (page <= 0) page = 4096;
  // Rounds up to whole pages: 100000 bytes with 4096-byte pages become 25 pages, 102400 bytes.
  stackSize = (stackSize + size_t(page) - 1) / size_t(page) * size_t(page);
  if (stackSize < size_t(PTHREAD_STACK_MIN)) stackSize = size_t(PTHREAD_STACK_MIN);

  pthread_attr_t a;
  pthread_attr_init(&a);
  pthread_attr_setstacksize(&a, stackSize);
  // Shared with the new thread, so the flag stays valid even if this object is detached and
  // destroyed first.
  m_done = std::make_shared<std::atomic<bool>>(false);
  auto* s = new ThreadStart{std::move(fn), name, m_done};
  int rc = pthread_create(&m_thread, &a, &ThreadMain, s);
  pthread_attr_destroy(&a);
  if (rc != 0) {
    // No thread took the block over, so it is freed here.
    delete s;
    return false;
  }
  m_started = true;
  return true;
}

bool Thread::Join() {
  if (!m_started) return true;
  if (pthread_equal(m_thread, pthread_self())) return false;  // a thread cannot join itself
  pthread_join(m_thread, nullptr);
  m_started = false;
  return true;
}

void Thread::Detach() {
  if (!m_started) return;
  pthread_detach(m_thread);
  m_started = false;
}

bool Thread::SetCurrentRealtime(int priority) {
  // Clamped to 1-99, the Linux range for SCHED_FIFO; the call fails if the process may not use
  // realtime scheduling.
  sched_param sp{};
  sp.sched_priority = priority < 1 ? 1 : priority > 99 ? 99 : priority;
  return pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp) == 0;
}

void Thread::SetCurrentName(const std::string& name) {
  // Linux allows 15 bytes plus the terminator and refuses longer names, hence the cut.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

size_t Thread::RaiseMainStackLimit(size_t bytes) {
  rlimit rl;
  if (getrlimit(RLIMIT_STACK, &rl) != 0) return 0;
  if (rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < bytes) {
    rlim_t want = bytes;
    // The soft limit can go no higher than the hard one.
    if (rl.rlim_max != RLIM_INFINITY && want > rl.rlim_max) want = rl.rlim_max;
    rl.rlim_cur = want;
    setrlimit(RLIMIT_STACK, &rl);
    // Read back so that the result is the limit in force, even if the raise was refused.
    getrlimit(RLIMIT_STACK, &rl);
  }
  return rl.rlim_cur == RLIM_INFINITY ? SIZE_MAX : size_t(rl.rlim_cur);
}

uint32_t Thread::CurrentId() { return uint32_t(syscall(SYS_gettid)); }

void Thread::Sleep(int ms) {
  if (ms <= 0) std::this_thread::yield();
  else std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace qv
