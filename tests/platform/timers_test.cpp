#include "platform/mainloop.h"

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using namespace qv;

TEST(VirtualTimers, FireInDueAndPeriodOrder) {
  ScopedVirtualTimers vt;
  std::vector<std::string> log;
  auto rec = [&](const char* n) { return [&log, n](WindowId, TimerId) { log.push_back(n); }; };
  // Registered out of period order on purpose; the 5 ms one runs at the 10 ms floor.
  EXPECT_EQ(SetTimer(7, 3, 30, rec("c30")), 3u);
  TimerId b = SetTimer(kNoWindow, 0, 20, rec("b20"));
  TimerId a = SetTimer(kNoWindow, 0, 5, rec("a10"));
  EXPECT_NE(a, 0u);
  EXPECT_NE(a, b);
  EXPECT_EQ(vt->Advance(60), 6 + 3 + 2);
  const std::vector<std::string> want = {"a10", "a10", "b20", "a10", "c30", "a10", "b20",
                                         "a10", "a10", "b20", "c30"};
  EXPECT_EQ(log, want);
  EXPECT_EQ(vt->Now(), 60u);
  // Window timers: a window's id is the caller's; killing the window's timers stops them.
  EXPECT_EQ(SetTimer(7, 0, 10, rec("bad")), 0u);
  EXPECT_TRUE(Timers().HasTimer(7, 3));
  Timers().KillWindowTimers(7);
  EXPECT_FALSE(Timers().HasTimer(7, 3));
  EXPECT_TRUE(KillTimer(kNoWindow, a));
  EXPECT_FALSE(KillTimer(kNoWindow, a));
  log.clear();
  vt->Advance(40);
  EXPECT_EQ(log, (std::vector<std::string>{"b20", "b20"}));
}

TEST(VirtualTimers, CallbacksMayKillAndSetTimers) {
  ScopedVirtualTimers vt;
  int ticks = 0, shots = 0, spawned = 0;
  SetTimer(1, 1, 10, [&](WindowId w, TimerId id) {
    if (++ticks == 3) {
      KillTimer(w, id);
      SetTimer(1, 2, 10, [&](WindowId, TimerId) { ++spawned; });
    }
  });
  SingleShot(25, [&] { ++shots; });
  vt->Advance(100);
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(shots, 1);
  EXPECT_EQ(spawned, 7);  // set at 30 ms: fires at 40 ... 100
  EXPECT_EQ(Timers().TimerCount(), 1u);
}

TEST(RealTimers, KeepFiringInsideModalDialog) {
  ASSERT_TRUE(EnsureApplication());
  EXPECT_TRUE(IsMainThread());
  // Numbers stay "C" after the application started.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", 1.5);
  EXPECT_STREQ(buf, "1.5");
  EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");

  int ticks = 0;
  int ticksInDialog = 0;
  bool inDialog = false;
  QDialog dlg;
  // The dialog closes at its fourth tick; without ticks, after 10 s at most.
  TimerId id = SetTimer(kNoWindow, 0, 10, [&](WindowId, TimerId) {
    ++ticks;
    if (inDialog && ++ticksInDialog == 4) dlg.reject();
  });
  ASSERT_NE(id, 0u);
  QTimer::singleShot(10000, &dlg, [&] { dlg.reject(); });
  inDialog = true;
  dlg.exec();
  inDialog = false;
  EXPECT_EQ(ticksInDialog, 4);
  EXPECT_TRUE(KillTimer(kNoWindow, id));
  int before = ticks;
  ProcessEvents(40);
  EXPECT_EQ(ticks, before);
}

// A timer whose period ran out while no event was handled runs once when asked (as a mouse
// move asks), its period starting again; nothing waits right after, nor on virtual timers.
TEST(RealTimers, OneWaitingTimerRunsWhenAsked) {
  ASSERT_TRUE(EnsureApplication());
  int fired = 0;
  const TimerId id = SetTimer(kNoWindow, 0, 10, [&](WindowId, TimerId) { ++fired; });
  ASSERT_NE(id, 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));  // no event handled meanwhile
  EXPECT_EQ(fired, 0);
  EXPECT_TRUE(DispatchOneWaitingTimer());
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(DispatchOneWaitingTimer());
  EXPECT_EQ(fired, 1);
  EXPECT_TRUE(KillTimer(kNoWindow, id));
  {
    ScopedVirtualTimers vt;
    SetTimer(kNoWindow, 0, 10, [&](WindowId, TimerId) { ++fired; });
    EXPECT_FALSE(DispatchOneWaitingTimer());
  }
  EXPECT_EQ(fired, 1);
}

TEST(RealTimers, PostedCallsRunInOrderOnMainThread) {
  ASSERT_TRUE(EnsureApplication());
  std::vector<int> order;
  std::atomic<bool> offMain{false};
  std::thread t1([&] {
    for (int i = 0; i < 50; ++i) PostToMainThread([&order, &offMain, i] {
      if (!IsMainThread()) offMain = true;
      order.push_back(i);
    });
  });
  t1.join();
  // A timer set from another thread starts on the main thread.
  std::atomic<int> fired{0};
  TimerId tid = 0;
  std::thread t2([&] { tid = SetTimer(kNoWindow, 0, 10, [&](WindowId w, TimerId i) { ++fired; KillTimer(w, i); }); });
  t2.join();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((order.size() < 50 || fired == 0) && std::chrono::steady_clock::now() < deadline) ProcessEvents(10);
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
  EXPECT_FALSE(offMain);
  EXPECT_EQ(fired.load(), 1);
  EXPECT_FALSE(Timers().HasTimer(kNoWindow, tid));
}

TEST(RealTimers, AdoptAnApplicationMadeElsewhere) {
  static int argc = 1;
  static char name[] = "other";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QApplication(argc, argv);  // as the drawing layer may
  int fired = 0;
  SetTimer(kNoWindow, 0, 10, [&](WindowId w, TimerId id) {
    ++fired;
    KillTimer(w, id);
  });
  bool ran = false;
  PostToMainThread([&] { ran = true; });
  EXPECT_TRUE(HasApplication());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((!ran || !fired) && std::chrono::steady_clock::now() < deadline) ProcessEvents(10);
  EXPECT_TRUE(ran);
  EXPECT_EQ(fired, 1);
}

TEST(Application, OnlyTheMainThreadCreatesIt) {
  if (HasApplication()) GTEST_SKIP() << "made by an earlier test in this process";
  bool made = true;
  std::thread t([&] { made = EnsureApplication(); });
  t.join();
  EXPECT_FALSE(made);
  EXPECT_FALSE(HasApplication());
  EXPECT_TRUE(EnsureApplication());
  EXPECT_TRUE(HasWidgets());
}
