// Drawing on the main thread blends its spans there: tall antialiased fills and strokes, a
// fill under a curved clip and a scaled picture start none of Qt's pool threads (the window's
// repaints of small areas used to hand each of them over and wait). The same drawing on
// another thread still may use the pool (the probe sees pool threads then).
#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "platform/draw/draw.h"

using namespace qv;

namespace {

// Threads of this process that Qt's thread pool made.
int PoolThreads() {
  int n = 0;
  DIR* d = opendir("/proc/self/task");
  if (!d) return -1;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    std::getline(f, name);
    if (name.rfind("Thread (pooled)", 0) == 0) ++n;
  }
  closedir(d);
  return n;
}

void DrawTallShapes() {
  Bitmap bmp(640, 480, PixelFormat32bppPARGB);
  Bitmap picture(320, 240, PixelFormat32bppPARGB);
  {
    Graphics p(&picture);
    SolidBrush b(Color(0xC0208040u));
    p.FillRectangle(&b, 0.0f, 0.0f, 320.0f, 240.0f);
  }
  Graphics g(&bmp);
  g.SetSmoothingMode(SmoothingModeHighQuality);
  SolidBrush half(Color(0x80FF8000u));
  Pen thick(Color(0xFF203040u), 3.5f);
  for (int i = 0; i < 4; ++i) {
    g.FillEllipse(&half, 10.0f + float(i), 10.0f, 400.0f, 420.0f);
    g.DrawEllipse(&thick, 20.0f, 15.0f + float(i), 380.0f, 400.0f);
    const PointF curve[] = {{5, 5}, {300, 460}, {600, 10}, {630, 470}};
    g.DrawCurve(&thick, curve, 4, 0.5f);
    g.FillRectangle(&half, 30.5f, 20.25f, 500.0f, 430.0f);
    GraphicsPath round;
    round.AddEllipse(50.0f, 40.0f, 500.0f, 400.0f);
    const GraphicsState st = g.Save();
    g.SetClip(&round);
    g.FillRectangle(&half, 0.0f, 0.0f, 640.0f, 480.0f);
    g.DrawImage(&picture, 10.0f, 10.0f, 600.0f, 450.0f);
    g.Restore(st);
  }
}

}  // namespace

TEST(DrawMainThread, TallFillsAndStrokesStartNoPoolThread) {
  ASSERT_EQ(PoolThreads(), 0);
  DrawTallShapes();
  EXPECT_EQ(PoolThreads(), 0) << "a fill on the main thread was handed to Qt's thread pool";
  // The probe sees the pool where it is used: the same drawing on another thread.
  std::thread([] { DrawTallShapes(); }).join();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (PoolThreads() == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GT(PoolThreads(), 0);
}
