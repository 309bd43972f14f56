// The synchronous event queue: posting order across threads within one tick, delivery inside
// a modal loop, dropping events of destroyed components, and no deadlock between audio-thread
// posters holding the engine lock and handlers that take it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "core/engine_fixture.h"
#include "core/syncevent.h"
#include "core/synth.h"
#include "platform/mainloop.h"

using namespace enginetest;

namespace {

std::atomic<int> g_eventsFreed{0};

class CountedEvent : public SyncEventInt {
 public:
  CountedEvent(int v, int id = 0) : SyncEventInt(v, id) {}
  ~CountedEvent() override { ++g_eventsFreed; }
};

class Recorder : public CSyncInst {
 public:
  explicit Recorder(CInstCustom* parent = nullptr, std::vector<int>* log = nullptr)
      : CSyncInst(nullptr, parent, nullptr, 0, 0), m_log(log ? log : &m_own) {}
  void OnSyncEvent(SyncEvent* e) override {
    if (int32_t* v = e->GetInt()) m_log->push_back(*v);
    if (m_onEvent) m_onEvent(e);
  }
  std::vector<int> m_own;
  std::vector<int>* m_log;
  std::function<void(SyncEvent*)> m_onEvent;
};

void DrainAll() { SyncEventQueue::Instance().Drain(); }

}  // namespace

TEST(SyncQueue, TwoThreadsArriveInPostingOrderWithinOneTick) {
  qv::ScopedVirtualTimers timers;
  SyncEventQueue& q = SyncEventQueue::Instance();
  DrainAll();
  std::vector<int> log;
  Recorder a(nullptr, &log), b(nullptr, &log);
  std::mutex order;
  int next = 0;
  const int perThread = 500;
  auto poster = [&](Recorder* r) {
    for (int i = 0; i < perThread; ++i) {
      std::lock_guard<std::mutex> l(order);  // makes the posting order known
      r->PostEvent(new SyncEventInt(next++, 1));
    }
  };
  std::thread t1(poster, &a), t2(poster, &b);
  t1.join();
  t2.join();
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(q.PendingCount(), size_t(2 * perThread));
  timers->Advance(10);  // one tick
  ASSERT_EQ(log.size(), size_t(2 * perThread));
  for (int i = 0; i < 2 * perThread; ++i) ASSERT_EQ(log[i], i);
  EXPECT_EQ(q.PendingCount(), 0u);
}

TEST(SyncQueue, DeliversInPostingOrderInsideAModalLoop) {
  // A real main loop: the handler of the first event opens a "modal" nested loop, during
  // which another thread posts; the 10 ms timer keeps firing inside it.
  ASSERT_TRUE(qv::EnsureApplication());
  SyncEventQueue& q = SyncEventQueue::Instance();
  q.StartTimer();
  DrainAll();
  std::vector<int> log;
  Recorder a(nullptr, &log);
  size_t seenInsideModal = 0;
  bool opened = false;
  a.m_onEvent = [&](SyncEvent* e) {
    if (*e->GetInt() != 0 || opened) return;
    opened = true;
    std::thread t([&] {
      for (int i = 3; i < 6; ++i) a.PostEvent(new SyncEventInt(i, 0));
    });
    t.join();
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (log.size() < 6 && std::chrono::steady_clock::now() < until) qv::ProcessEvents(20);
    seenInsideModal = log.size();
  };
  for (int i = 0; i < 3; ++i) a.PostEvent(new SyncEventInt(i, 0));
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (log.size() < 6 && std::chrono::steady_clock::now() < until) qv::ProcessEvents(20);
  EXPECT_EQ(seenInsideModal, 6u);  // everything arrived while the modal loop ran
  EXPECT_EQ(log, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST(SyncQueue, DeliversWhileAModalBoxOpenedElsewhereRuns) {
  // A modal loop opened by other main-thread code (a message box): two threads post.
  ASSERT_TRUE(qv::EnsureApplication());
  SyncEventQueue::Instance().StartTimer();
  DrainAll();
  std::vector<int> log;
  Recorder a(nullptr, &log), b(nullptr, &log);
  std::mutex order;
  int next = 0;
  auto poster = [&](Recorder* r) {
    for (int i = 0; i < 50; ++i) {
      std::lock_guard<std::mutex> l(order);
      r->PostEvent(new SyncEventInt(next++, 0));
    }
  };
  bool done = false;
  qv::SingleShot(1, [&] {
    // The "modal box": a nested loop that runs until everything has arrived.
    std::thread t1(poster, &a), t2(poster, &b);
    t1.join();
    t2.join();
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (log.size() < 100 && std::chrono::steady_clock::now() < until) qv::ProcessEvents(20);
    done = true;
  });
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done && std::chrono::steady_clock::now() < until) qv::ProcessEvents(20);
  ASSERT_EQ(log.size(), 100u);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(log[i], i);
}

TEST(SyncQueue, DestroyedComponentReceivesNoneAndEventsAreFreed) {
  DrainAll();
  g_eventsFreed = 0;
  auto* r = new Recorder;
  std::vector<int>* log = &r->m_own;
  SyncHandle* h = r->GetHandle();
  for (int i = 0; i < 3; ++i) r->PostEvent(new CountedEvent(i));
  EXPECT_EQ(h->GetCount(), 4);
  std::vector<int> copy;
  delete r;  // clears the owner, drops its own reference; the events keep the handle
  EXPECT_EQ(h->GetCount(), 3);
  EXPECT_EQ(h->GetOwner(), nullptr);
  (void)log;
  DrainAll();
  EXPECT_EQ(g_eventsFreed.load(), 3);
  EXPECT_EQ(SyncEventQueue::Instance().PendingCount(), 0u);
}

TEST(SyncQueue, HandlerPostingForItselfIsDeliveredInTheSameDrainAfterWaitingEvents) {
  DrainAll();
  std::vector<int> log;
  Recorder a(nullptr, &log), b(nullptr, &log);
  a.m_onEvent = [&](SyncEvent* e) {
    if (*e->GetInt() == 1) a.PostEvent(new SyncEventInt(100, 0));
  };
  a.PostEvent(new SyncEventInt(1, 0));
  b.PostEvent(new SyncEventInt(2, 0));
  DrainAll();
  EXPECT_EQ(log, (std::vector<int>{1, 2, 100}));
}

TEST(SyncQueue, EventPostedByAnotherThreadDuringADrainWaitsForTheNextDrain) {
  DrainAll();
  std::vector<int> log;
  Recorder a(nullptr, &log);
  a.m_onEvent = [&](SyncEvent* e) {
    if (*e->GetInt() != 1) return;
    std::thread([&] { a.PostEvent(new SyncEventInt(3, 0)); }).join();  // another thread, mid-drain
    a.PostEvent(new SyncEventInt(10, 0));                               // this drain's own handler
  };
  a.PostEvent(new SyncEventInt(1, 0));
  a.PostEvent(new SyncEventInt(2, 0));
  DrainAll();
  EXPECT_EQ(log, (std::vector<int>{1, 2, 10}));
  EXPECT_EQ(SyncEventQueue::Instance().PendingCount(), 1u);
  DrainAll();
  EXPECT_EQ(log, (std::vector<int>{1, 2, 10, 3}));
  EXPECT_EQ(SyncEventQueue::Instance().PendingCount(), 0u);
}

TEST(SyncQueue, AProducerFasterThanItsHandlerDoesNotHoldOneDrain) {
  // A thread that posts without pause while each delivery takes a while: one drain still
  // ends after the events that were waiting when it began.
  DrainAll();
  std::atomic<bool> stop{false};
  std::atomic<int> posted{0};
  int delivered = 0;
  Recorder a;
  a.m_onEvent = [&](SyncEvent*) {
    ++delivered;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  };
  std::thread producer([&] {
    while (!stop) {
      a.PostEvent(new SyncEventInt(0, 0));
      ++posted;
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  });
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (posted < 50 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  const size_t waiting = SyncEventQueue::Instance().PendingCount();
  ASSERT_GE(waiting, 50u);
  std::thread watchdog([&] {  // ends the producer if the drain never returns
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!stop && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop = true;
  });
  DrainAll();
  const bool producerStillRunning = !stop.exchange(true);
  producer.join();
  watchdog.join();
  EXPECT_TRUE(producerStillRunning) << "the drain ran until the producer stopped";
  EXPECT_GE(size_t(delivered), waiting);
  EXPECT_LT(size_t(delivered), waiting + size_t(posted) / 2);
  DrainAll();
}

TEST(SyncQueue, EventKindsAnswerOnlyTheirOwnPayload) {
  SyncEventSpatial sp(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 42);
  EXPECT_EQ(sp.GetFloat(), nullptr);
  EXPECT_EQ(sp.GetInt(), nullptr);
  ASSERT_NE(sp.GetSpatial(), nullptr);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(sp.GetSpatial()[i], double(i));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(sp.GetSpatial()) % 8, 0u);
  SyncEventString s("hello", 7);
  ASSERT_NE(s.GetString(), nullptr);
  EXPECT_EQ(*s.GetString(), "hello");
  EXPECT_EQ(s.GetBool(), nullptr);
  EXPECT_EQ(s.m_id, 7);
  SyncEventBool bo(true, 1);
  SyncEventFloat f(2.5f, 1);
  EXPECT_TRUE(*bo.GetBool());
  EXPECT_EQ(*f.GetFloat(), 2.5f);
  EXPECT_EQ(f.GetString(), nullptr);
}

TEST(SyncQueue, AudioThreadPosterUnderEngineLockAndLockingHandlerDoNotDeadlock) {
  HookScope hooks;
  CSynth engine;
  FakeModule* root = Root(engine);
  DrainAll();
  std::atomic<int> delivered{0};
  std::atomic<bool> posting{true};
  Recorder r(root->AsCustom());
  r.m_onEvent = [&](SyncEvent*) {
    EngineLockGuard lock;  // a handler that must not race the audio thread
    ++delivered;
  };
  const int n = 10000;
  std::thread audio([&] {
    for (int i = 0; i < n; ++i) {
      LockEngine();  // as an audio buffer does
      r.PostEvent(new SyncEventInt(i, 0));
      UnlockEngine();
    }
    posting = false;
  });
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(25);
  while ((posting || delivered < n) && std::chrono::steady_clock::now() < until) DrainAll();
  audio.join();
  DrainAll();
  EXPECT_EQ(delivered.load(), n);
}

TEST(SyncQueue, AudioInStartedTwiceAndStoppedOnceIsNoLongerListed) {
  HookScope hooks;
  CSynth engine;
  CInstAudioIn in(nullptr, Root(engine)->AsCustom(), nullptr, 0, 0);
  in.Start();
  in.Start();  // a load starts every component: a second entry would feed it each buffer twice
  EXPECT_EQ(engine.m_audioIns.size(), 1u);
  in.Stop();
  EXPECT_TRUE(engine.m_audioIns.empty());
  CInstAudioIn orphan(nullptr, nullptr, nullptr, 0, 0);
  orphan.Start();  // no engine: nothing to join
}
