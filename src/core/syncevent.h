// The synchronous event queue: how device, socket, media and library threads reach the
// schematic. A component derived from CSyncInst builds a typed SyncEvent on any thread and
// posts it; the one process-wide SyncEventQueue keeps events in posting order and a 10 ms
// timer of the main thread hands each to its component's OnSyncEvent. A counted SyncHandle
// between component and events lets events of a destroyed component be dropped.
//
// A drain takes the events queued when it starts and delivers them without the queue lock
// (each under its engine's GUI lock), so posters never wait for handlers. An event a handler
// posts on the draining thread joins the running drain; one posted by another thread while
// a drain runs waits for the next drain.
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "core/inst.h"

class CSyncInst;

// Shared between a component and the events it posted.
class SyncHandle {
 public:
  explicit SyncHandle(CSyncInst* owner) : m_owner(owner) {}
  SyncHandle* AddRef() {
    m_count.fetch_add(1, std::memory_order_relaxed);
    return this;
  }
  // The release that brings the count to 0 frees the handle.
  void Release() {
    if (m_count.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  void ClearOwner() { m_owner = nullptr; }  // main thread only
  CSyncInst* GetOwner() const { return m_owner; }
  int GetCount() const { return m_count.load(); }

 private:
  ~SyncHandle() = default;
  CSyncInst* m_owner;  // written and read on the main thread only
  std::atomic<int32_t> m_count{1};
};

// A posted event. The queue owns it from posting until it is freed.
class SyncEvent {
 public:
  explicit SyncEvent(int32_t id) : m_id(id) {}
  virtual ~SyncEvent();
  SyncEvent(const SyncEvent&) = delete;
  SyncEvent& operator=(const SyncEvent&) = delete;

  // Each answers the payload when the event is of that kind, else null.
  virtual float* GetFloat() { return nullptr; }
  virtual int32_t* GetInt() { return nullptr; }
  virtual bool* GetBool() { return nullptr; }
  virtual std::string* GetString() { return nullptr; }
  virtual double* GetSpatial() { return nullptr; }

  SyncHandle* m_handle = nullptr;
  int32_t m_id;
};

class SyncEventBool : public SyncEvent {
 public:
  SyncEventBool(bool v, int32_t id) : SyncEvent(id), m_value(v) {}
  bool* GetBool() override { return &m_value; }
  bool m_value;
};

class SyncEventFloat : public SyncEvent {
 public:
  SyncEventFloat(float v, int32_t id) : SyncEvent(id), m_value(v) {}
  float* GetFloat() override { return &m_value; }
  float m_value;
};

class SyncEventInt : public SyncEvent {
 public:
  SyncEventInt(int32_t v, int32_t id) : SyncEvent(id), m_value(v) {}
  int32_t* GetInt() override { return &m_value; }
  int32_t m_value;
};

class SyncEventString : public SyncEvent {
 public:
  SyncEventString(std::string v, int32_t id) : SyncEvent(id), m_value(std::move(v)) {}
  std::string* GetString() override { return &m_value; }
  std::string m_value;
};

class SyncEventSpatial : public SyncEvent {
 public:
  SyncEventSpatial(double v0, double v1, double v2, double v3, double v4, double v5, double v6,
                   double v7, double v8, double v9, int32_t id)
      : SyncEvent(id), m_values{v0, v1, v2, v3, v4, v5, v6, v7, v8, v9} {}
  double* GetSpatial() override { return m_values; }
  alignas(8) double m_values[10];
};

// The one process-wide queue.
class SyncEventQueue {
 public:
  static SyncEventQueue& Instance();

  // Any thread. Appends at the end.
  void Push(SyncEvent* event);
  // Main thread: delivers, in posting order, the events queued when it starts and those its
  // own handlers post meanwhile; other threads' events posted during it wait for the next.
  // A drain entered from inside a handler (a modal loop) goes on with the same pending
  // events, so order is kept.
  void Drain();
  // Timer procedure of the 10 ms main-thread timer.
  static void OnTimer();
  // Starts the 10 ms timer on the main loop (done once on first use of the queue from the
  // main thread; harmless to call again).
  void StartTimer();
  bool HasTimer() const { return m_timerId != 0; }
  // Number of events waiting (for tests).
  size_t PendingCount();
  // Drops every pending event without delivering it (program exit).
  void Teardown();

 private:
  SyncEventQueue() = default;
  ~SyncEventQueue();

  std::mutex m_lock;
  std::deque<SyncEvent*> m_events;      // guarded by m_lock
  std::deque<SyncEvent*> m_delivering;  // the running drain's batch; guarded by m_lock
  int m_drainDepth = 0;                 // guarded by m_lock; written by the draining thread
  std::thread::id m_drainThread;        // guarded by m_lock
  int m_timerId = 0;
  int m_nestedTimerId = 0;
};

// Base of components that receive events from other threads.
class CSyncInst : public CInst {
 public:
  CSyncInst(CSynth* engine, CInstCustom* parent, CSymbol* symbol, int x, int y);
  ~CSyncInst() override;

  // Any thread. Takes ownership of the event.
  void PostEvent(SyncEvent* event);
  // Main thread: one delivered event; the event stays the queue's.
  virtual void OnSyncEvent(SyncEvent* event);

  SyncHandle* GetHandle() const { return m_handle; }

 private:
  SyncHandle* m_handle;
};

// Base of components called once per audio buffer while started.
class CInstAudioIn : public CSyncInst {
 public:
  using CSyncInst::CSyncInst;
  void Start() override;
  void Stop() override;
  // On the audio thread, inside the engine's buffer processing.
  virtual void OnAudioBuffer(int sampleCount);
};
