// Locks, events and threads.
//
// Every mutex here is recursive: the engine re-enters its own locks (a trigger wave that
// comes back to a component holding the GUI lock, a stream rebuild started from inside a
// locked section). The engine lock, which the audio thread waits on for every buffer, also
// uses priority inheritance so that a low-priority holder is lifted while audio waits.
#pragma once
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace qv {

// Infinite wait for Lock/Wait calls that take a timeout.
constexpr int kInfinite = -1;

// Recursive mutex (critical section). Also satisfies the standard Lockable requirements
// (lock/unlock/try_lock), so std::lock_guard and std::unique_lock work with it.
class CriticalSection {
 public:
  CriticalSection() : CriticalSection(false) {}
  ~CriticalSection();
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  void Lock();
  // Waits at most timeoutMs (kInfinite: no limit; 0: try once). True when locked.
  bool Lock(int timeoutMs);
  bool TryLock() { return Lock(0); }
  void Unlock();

  // True when the calling thread holds the lock (at any depth).
  bool IsHeldByCurrentThread() const;
  // Nesting depth of the current owner (0 when free). Informative only from other threads.
  int RecursionCount() const { return m_count.load(std::memory_order_relaxed); }

  void lock() { Lock(); }
  void unlock() { Unlock(); }
  bool try_lock() { return TryLock(); }

 protected:
  explicit CriticalSection(bool priorityInheritance);

 private:
  pthread_mutex_t m_mutex;
  std::atomic<pthread_t> m_owner{};
  std::atomic<bool> m_owned{false};
  std::atomic<int> m_count{0};
};

// The class library's mutex: the same recursive lock (unnamed, not initially owned).
using CMutex = CriticalSection;

// Recursive lock with priority inheritance, for the process-wide engine lock and any lock a
// real-time thread waits on. Falls back to a plain recursive mutex where the system refuses
// priority inheritance.
class PriorityLock : public CriticalSection {
 public:
  PriorityLock() : CriticalSection(true) {}
};

// The process-wide engine lock: held for every audio buffer, around stream-code rebuilds,
// driver start and stop, and while components join or leave the processing lists.
PriorityLock& EngineLock();

// RAII guard over any of the locks above (or anything with Lock()/Unlock()).
template <class M>
class ScopedLock {
 public:
  explicit ScopedLock(M& m) : m_m(&m), m_locked(true) { m.Lock(); }
  ~ScopedLock() { if (m_locked) m_m->Unlock(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;
  // Releases early (the destructor then does nothing); Relock takes it again.
  void Unlock() { if (m_locked) { m_m->Unlock(); m_locked = false; } }
  void Relock() { if (!m_locked) { m_m->Lock(); m_locked = true; } }
  bool IsLocked() const { return m_locked; }

 private:
  M* m_m;
  bool m_locked;
};
using CriticalSectionGuard = ScopedLock<CriticalSection>;

// Event object: manual reset (stays signalled until Reset, releases every waiter) or auto
// reset (Set releases one waiter, or the next Wait, and the event drops back).
class Event {
 public:
  explicit Event(bool manualReset = false, bool initiallySet = false)
      : m_manual(manualReset), m_set(initiallySet) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  // Waits until signalled or timeoutMs passes (kInfinite: no limit). True when signalled.
  bool Wait(int timeoutMs = kInfinite);
  bool IsSet() const;

 private:
  mutable std::mutex m_mu;
  std::condition_variable m_cv;
  const bool m_manual;
  bool m_set;
};

// Worker thread with a settable stack size. Schematic logic recurses deeply, so threads
// that run it get a large stack; the default is kDefaultStackSize.
class Thread {
 public:
  static constexpr size_t kDefaultStackSize = 16u << 20;

  Thread() = default;
  ~Thread();  // joins a thread still running
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts fn on a new thread. stackSize 0 takes the default; name (up to 15 bytes) shows
  // in debuggers. False when the thread could not be created (or one is already running).
  bool Start(std::function<void()> fn, size_t stackSize = kDefaultStackSize, const std::string& name = {});
  // Waits for the thread to end. True when it ended (or none was running).
  bool Join();
  // Lets the thread run on by itself; the object no longer refers to it.
  void Detach();
  bool IsRunning() const { return m_started && !m_done->load(); }
  bool Joinable() const { return m_started; }
  pthread_t NativeHandle() const { return m_thread; }

  // Asks for real-time scheduling (SCHED_FIFO at the given priority 1-99) for the calling
  // thread; false where the system refuses (no privilege), leaving the thread unchanged.
  static bool SetCurrentRealtime(int priority);
  static void SetCurrentName(const std::string& name);
  // Lets the main thread's stack grow to `bytes` (the soft stack limit, raised up to the
  // hard limit; never lowered). Call early in main: schematic logic on the main thread
  // recurses deeply too. Answers the limit now in force (0 when unknown).
  static size_t RaiseMainStackLimit(size_t bytes);
  // Small integer id of the calling thread (the kernel's thread id).
  static uint32_t CurrentId();
  static void Sleep(int ms);

 private:
  pthread_t m_thread{};
  bool m_started = false;
  std::shared_ptr<std::atomic<bool>> m_done = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace qv
