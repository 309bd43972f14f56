// The export's progress dialog on an X server of its own (Xvfb) with xdotool as the user:
// while the counter pumps (as it does while the module is saved), Escape and a click on
// Cancel reach the dialog and stop the counter. Skipped when Xvfb or xdotool is missing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QPushButton>
#include <QWidget>
#include <chrono>
#include <string>
#include <thread>

#include "../components/gui/xvfb_fixture.h"
#include "app/export/exportdlgs.h"
#include "core/inst.h"
#include "core/synth.h"
#include "platform/mainloop.h"
#include "platform/msgbox.h"

namespace {

QWidget* ProgressWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == "181" && w->isVisible()) return w;
  return nullptr;
}

// Steps the counter with its pump until it is stopped or the generous limit passes.
bool StepUntilStopped(CProgressCounter& counter) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!counter.m_stopped && std::chrono::steady_clock::now() < deadline) {
    counter.Step(true);
    usleep(1000);
  }
  return counter.m_stopped;
}

TEST(ExportProgress, EscapeAndCancelReachTheDialogWhileItPumps) {
  static const std::string server = xtest::StartXvfb("800x600x24");
  if (server.empty() || xtest::Shell("command -v xdotool").empty()) GTEST_SKIP() << "Xvfb or xdotool missing";
  setenv("DISPLAY", server.c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  ASSERT_TRUE(qv::EnsureApplication());
  qv::SetMessageBoxesHeadless(false);
  for (const std::string how : {"Escape", "Cancel"}) {
    CSynth engine;
    CProgressCounter counter(&engine, 1000000);
    CProgressDlg progress(&engine);
    progress.Create("Creating standalone application...\n/tmp/target");
    counter.AttachWindow(&progress);
    counter.m_pfnPump = &CProgressDlg::Pump;
    QWidget* dlg = nullptr;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!(dlg = ProgressWindow()) && std::chrono::steady_clock::now() < deadline) qv::ProcessEvents(10);
    ASSERT_NE(dlg, nullptr) << how;
    EXPECT_TRUE(dlg->isModal()) << "nothing else takes input while the module is saved";
    std::string command;
    if (how == "Escape") {
      command = "xdotool search --sync --name '^Progress$' windowfocus --sync key Escape";
    } else {
      auto* button = dlg->findChild<QPushButton*>("2");
      ASSERT_NE(button, nullptr);
      const QPoint at = button->mapToGlobal(button->rect().center());
      command = "xdotool search --sync --name '^Progress$' mousemove --sync " + std::to_string(at.x()) + " " +
                std::to_string(at.y()) + " click 1";
    }
    // The user acts while the export runs: the counter's pump is what delivers it.
    std::thread user([command] { xtest::Shell(command + " 2>/dev/null"); });
    const bool stopped = StepUntilStopped(counter);
    user.join();
    EXPECT_TRUE(stopped) << how << " did not reach the progress dialog";
    EXPECT_EQ(ProgressWindow(), nullptr) << how << " closes the dialog";
    progress.Destroy();
    counter.Detach();
    qv::ProcessEvents(10);
  }
  qv::SetMessageBoxesHeadless(true);
}

}  // namespace
