#include "core/syncevent.h"

#include "core/synth.h"
#include "platform/mainloop.h"

// ---- SyncEvent ----

SyncEvent::~SyncEvent() {
  if (m_handle) m_handle->Release();
}

// ---- SyncEventQueue ----

namespace {
std::atomic<qv::TimerService*> g_timerService{nullptr};  // service the queue's timer is on
}

SyncEventQueue& SyncEventQueue::Instance() {
  // Built on first use and never destroyed: posting threads may outlive static destruction.
  static SyncEventQueue* queue = [] {
    auto* q = new SyncEventQueue;
    q->StartTimer();
    return q;
  }();
  // A test that installs its own timer service gets the queue's timer on it.
  if (g_timerService.load() != &qv::Timers() && qv::IsMainThread()) queue->StartTimer();
  return *queue;
}

SyncEventQueue::~SyncEventQueue() { Teardown(); }

void SyncEventQueue::StartTimer() {
  qv::TimerService& service = qv::Timers();
  if (g_timerService == &service && m_timerId != 0 && service.HasTimer(qv::kNoWindow, m_timerId)) return;
  m_timerId = static_cast<int>(service.SetTimer(qv::kNoWindow, 0, 10, [](qv::WindowId, qv::TimerId) { OnTimer(); }));
  g_timerService = &service;
}

void SyncEventQueue::Push(SyncEvent* event) {
  if (!event) return;
  std::lock_guard<std::mutex> l(m_lock);
  if (m_drainDepth > 0 && std::this_thread::get_id() == m_drainThread) {
    // Posted by a handler of the running drain: delivered by this drain, after the batch.
    m_delivering.push_back(event);
    return;
  }
  m_events.push_back(event);
}

size_t SyncEventQueue::PendingCount() {
  std::lock_guard<std::mutex> l(m_lock);
  return m_events.size() + m_delivering.size();
}

void SyncEventQueue::OnTimer() { Instance().Drain(); }

void SyncEventQueue::Drain() {
  {
    // The batch is what was queued when the drain started (after what an outer drain has not
    // delivered yet); events other threads post from now on wait for the next drain, so a
    // fast producer cannot keep the main thread inside one drain.
    std::lock_guard<std::mutex> l(m_lock);
    if (m_drainDepth++ == 0) m_drainThread = std::this_thread::get_id();
    for (SyncEvent* e : m_events) m_delivering.push_back(e);
    m_events.clear();
  }
  bool armed = false;
  for (;;) {
    SyncEvent* ev;
    {
      std::lock_guard<std::mutex> l(m_lock);
      if (m_delivering.empty()) break;
      ev = m_delivering.front();
      m_delivering.pop_front();
    }
    if (m_drainDepth == 1 && !armed && m_timerId != 0) {
      // A handler may open a modal loop, in which the running tick cannot fire again: a
      // second timer goes on draining (the same pending events, in order) meanwhile.
      m_nestedTimerId = static_cast<int>(
          qv::Timers().SetTimer(qv::kNoWindow, 0, 10, [](qv::WindowId, qv::TimerId) { OnTimer(); }));
      armed = true;
    }
    CSyncInst* owner = ev->m_handle ? ev->m_handle->GetOwner() : nullptr;
    if (owner) {
      // Handlers are schematic logic: serialise them with everything else of the engine.
      CSynth* engine = owner->GetSynth();
      GuiLockGuard gui(engine);
      owner = ev->m_handle->GetOwner();  // a wait for the lock cannot free it (main thread)
      if (owner) owner->OnSyncEvent(ev);
    }
    delete ev;
  }
  if (armed) {
    qv::Timers().KillTimer(qv::kNoWindow, static_cast<qv::TimerId>(m_nestedTimerId));
    m_nestedTimerId = 0;
  }
  std::lock_guard<std::mutex> l(m_lock);
  if (--m_drainDepth == 0) m_drainThread = std::thread::id();
}

void SyncEventQueue::Teardown() {
  if (m_timerId != 0 && g_timerService.load()) g_timerService.load()->KillTimer(qv::kNoWindow, static_cast<qv::TimerId>(m_timerId));
  m_timerId = 0;
  std::deque<SyncEvent*> drop;
  {
    std::lock_guard<std::mutex> l(m_lock);
    drop.swap(m_events);
    for (SyncEvent* e : m_delivering) drop.push_back(e);
    m_delivering.clear();
  }
  for (SyncEvent* e : drop) delete e;
}

// ---- CSyncInst ----

CSyncInst::CSyncInst(CSynth* engine, CInstCustom* parent, CSymbol* symbol, int x, int y)
    : CInst(engine, parent, symbol, x, y), m_handle(new SyncHandle(this)) {
  if (qv::IsMainThread()) SyncEventQueue::Instance();  // the queue and its timer exist
}

CSyncInst::~CSyncInst() {
  m_handle->ClearOwner();
  m_handle->Release();
  m_handle = nullptr;
}

void CSyncInst::PostEvent(SyncEvent* event) {
  if (!event) return;
  event->m_handle = m_handle->AddRef();
  SyncEventQueue::Instance().Push(event);
}

void CSyncInst::OnSyncEvent(SyncEvent*) {}

// ---- CInstAudioIn ----

void CInstAudioIn::Start() {
  // Once in the list, however often it is started: a second entry would feed it each buffer twice.
  if (CSynth* s = GetSynth()) {
    s->RemoveAudioIn(this);
    s->AddAudioIn(this);
  }
}

void CInstAudioIn::Stop() {
  if (CSynth* s = GetSynth()) s->RemoveAudioIn(this);
}

void CInstAudioIn::OnAudioBuffer(int) {}
