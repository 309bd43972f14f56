/*
 * Checks message boxes in two modes: headless, where a box is answered with its default button and
 * recorded, and real, where a Qt dialog appears. Posted boxes come from worker threads but are
 * taken in on the main thread, either when it reads the record or when it processes events. The
 * mode and the record are shared by the tests, so each test sets the mode it needs, and those that
 * show real dialogs switch headless back on at the end.
 */
#include "platform/msgbox.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "platform/locks.h"
#include "platform/mainloop.h"

using namespace qv;

// Under the address sanitizer: the font library keeps its caches until exit by design.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

TEST(MessageBox, DefaultAnswersOfEachButtonSet) {
  SetMessageBoxesHeadless(true);
  ClearRecordedMessageBoxes();
  // The default-button flag picks the answer by position: the second button of abort/retry/ignore
  // is Retry. A position the set lacks, such as the third button of a plain OK box, falls back to
  // OK.
  struct Case { unsigned flags; int result; };
  const Case cases[] = {
      {MB_OK, IDOK}, {MB_OKCANCEL, IDOK}, {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
      {MB_YESNO | MB_ICONQUESTION, IDYES}, {MB_YESNO | MB_DEFBUTTON2, IDNO},
      {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL}, {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, IDRETRY},
      {MB_RETRYCANCEL, IDRETRY}, {MB_OK | MB_DEFBUTTON3, IDOK},
  };
  for (const auto& c : cases) EXPECT_EQ(MessageBox("t", "c", c.flags), c.result) << c.flags;
  auto boxes = RecordedMessageBoxes();
  ASSERT_EQ(boxes.size(), std::size(cases));
  EXPECT_TRUE(boxes[0].mainThread);
  // The record keeps the whole flags word, icon bits included, not just the button set.
  EXPECT_EQ(boxes[3].flags, unsigned(MB_YESNO | MB_ICONQUESTION));
}

TEST(MessageBox, PostedFromTwoWorkersReachSinkInOrderOnMainThread) {
  ASSERT_TRUE(EnsureApplication());
  SetMessageBoxesHeadless(true);
  ClearRecordedMessageBoxes();
  std::mutex order;  // defines the posting order across the two threads
  int seq = 0;
  auto worker = [&](char who) {
    for (int i = 0; i < 40; ++i) {
      // Drawing the number and posting must happen under one lock. Otherwise one worker could draw
      // 5, the other draw and post 6 first, and the order check would fail.
      std::lock_guard<std::mutex> l(order);
      PostMessageBox(std::to_string(seq++) + who, "Posted", MB_OKCANCEL);
    }
    // A direct box from a worker answers at once while headless.
    EXPECT_EQ(MessageBox(std::string("direct ") + who, "Direct", MB_YESNO | MB_DEFBUTTON2), IDNO);
  };
  std::thread a(worker, 'a'), b(worker, 'b');
  a.join();  // returns although the main thread has shown nothing yet
  b.join();
  // The direct boxes were recorded on the workers; reading the sink on the main thread
  // then takes in the posted ones behind them, in posting order.
  auto boxes0 = RecordedMessageBoxes();
  // Two workers post 40 boxes each and show one direct box each: 2 * 40 + 2 = 82.
  ASSERT_EQ(boxes0.size(), 82u);
  int direct = 0, next = 0;
  for (auto& r : boxes0) {
    if (r.caption == "Direct") {
      ++direct;
      EXPECT_FALSE(r.mainThread);
      // Direct boxes carry no number, so they must skip the stoi below, which would throw on their
      // text.
      continue;
    }
    EXPECT_TRUE(r.mainThread);
    // stoi stops at the worker's letter, so "17a" reads as 17.
    EXPECT_EQ(std::stoi(r.text), next++);
  }
  EXPECT_EQ(direct, 2);
  ClearRecordedMessageBoxes();
  // The event loop shows them.
  std::thread c([&] {
    for (int i = 0; i < 10; ++i) PostMessageBox("loop " + std::to_string(i), "Loop");
  });
  c.join();
  ProcessEvents(20);
  auto boxes = RecordedMessageBoxes();
  ASSERT_EQ(boxes.size(), 10u);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(boxes[i].text, "loop " + std::to_string(i));
    EXPECT_TRUE(boxes[i].mainThread);
  }
}

TEST(MessageBox, PostedOrderAcrossWorkersIsKept) {
  SetMessageBoxesHeadless(true);
  ClearRecordedMessageBoxes();
  std::mutex order;
  int seq = 0;
  auto worker = [&] {
    for (int i = 0; i < 100; ++i) {
      std::lock_guard<std::mutex> l(order);
      PostMessageBox(std::to_string(seq++), "Posted");
    }
  };
  std::thread a(worker), b(worker);
  a.join();
  b.join();
  // Here the event loop takes in all the posted boxes before the record is read.
  ProcessEvents();
  auto boxes = RecordedMessageBoxes();
  ASSERT_EQ(boxes.size(), 200u);
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(boxes[i].text, std::to_string(i));
    EXPECT_TRUE(boxes[i].mainThread);
  }
}

TEST(MessageBox, RealDialogFromWorkerIsShownOnMainThread) {
  ASSERT_TRUE(EnsureApplication());
  SetMessageBoxesHeadless(false);
  ClearRecordedMessageBoxes();
  std::atomic<int> result{0};
  std::atomic<bool> done{false};
  // The worker blocks inside MessageBox until the main thread has shown and answered the box, so
  // the main thread must process events before it joins.
  std::thread w([&] {
    result = MessageBox("Continue?", "Question", MB_YESNOCANCEL | MB_ICONQUESTION);
    done = true;
  });
  // Press "No" in the box once the main thread shows it.
  QString title;
  QTimer poll;
  // The timer also fires inside the dialog's own modal loop, which is what lets the main thread
  // press a button while it is showing the box. Ticks before the box appears do nothing.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    title = box->windowTitle();
    box->button(QMessageBox::No)->click();
  });
  poll.start(10);
  auto t0 = std::chrono::steady_clock::now();
  while (!done && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(10)) ProcessEvents(10);
  poll.stop();
  w.join();
  SetMessageBoxesHeadless(true);
  EXPECT_EQ(result.load(), IDNO);
  EXPECT_EQ(title.toStdString(), "Question");
  // A box that was really shown is not added to the record.
  EXPECT_TRUE(RecordedMessageBoxes().empty());
}

TEST(MessageBox, OkBoxUnderEngineLockIsPostedNotShown) {
  ASSERT_TRUE(EnsureApplication());
  SetMessageBoxesHeadless(false);
  // A plain int is enough, as the timer's handler runs on this same thread.
  int shown = 0;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      ++shown;
      box->button(QMessageBox::Ok)->click();
    }
  });
  poll.start(10);
  {
    // While this thread holds the engine lock, a modal loop would keep the lock for as long as the
    // user takes to answer. The OK box is therefore queued and IDOK returned at once.
    ScopedLock<PriorityLock> engine(EngineLock());
    EXPECT_EQ(MessageBox("Driver failed", "Audio", MB_OK | MB_ICONERROR), IDOK);
    EXPECT_EQ(shown, 0);  // answered without a dialog
  }
  // The lock is released by now, so processing events brings up the queued box; the time limit
  // keeps a lost box from hanging the test.
  auto t0 = std::chrono::steady_clock::now();
  while (shown == 0 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(10)) ProcessEvents(10);
  poll.stop();
  SetMessageBoxesHeadless(true);
  EXPECT_EQ(shown, 1);  // shown once the call had returned
}
