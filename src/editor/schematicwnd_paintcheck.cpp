// Test mode QV_PAINT_CHECK=LOG: the schematic window's picture against a full repaint.
//
// After every input event and paint the window waits until it is idle (no repaint asked for
// and not painted, no drag, no button held), then renders the whole picture afresh into a
// separate picture through the same painting code (the kept picture of the level is not used)
// and compares it with the window's own picture, the one on the screen. A difference is looked
// at again a few times (a repaint on its way clears it); one that stays is written to the log
// and the window is then painted whole, so that the next difference is the next action's.
// Each verdict is one JSON line: {"check":N,"inputs":K,"pixels":P,"faint":F,"rect":[x,y,w,h]}
// (pixels 0 and an empty rect when the pictures are equal; F pixels off by no more than
// kFaint in a channel are not counted as differences), where K counts the key releases, button releases
// and wheel turns the program's windows had handled.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "editor/schematicwnd.h"
#include "platform/draw/image.h"
#include "platform/mainloop.h"
#include "platform/window.h"

using namespace qv;

namespace {

constexpr unsigned kIdleMs = 10;     // quiet this long after the last event before a check
constexpr unsigned kRecheckMs = 150;  // a difference looked at again after this
constexpr int kRechecks = 3;
// Antialiased edges drawn under a clip (an area painted again) may come out a level or two of
// a channel off the same edges drawn whole: such pixels are counted apart ("faint"), not as
// differences.
constexpr int kFaint = 4;

struct PaintCheck {
  CSchematicWnd* wnd = nullptr;
  Window* window = nullptr;
  FILE* log = nullptr;
  long long inputs = 0;
  long long checks = 0;
  unsigned generation = 0;  // each event voids the checks armed before it
  int differing = 0;        // checks in a row that found a difference since the last event
};

PaintCheck* g_check = nullptr;

void Arm(unsigned generation, unsigned delayMs);

void Run(unsigned generation) {
  PaintCheck* c = g_check;
  if (!c || generation != c->generation) return;
  CSchematicWnd* w = c->wnd;
  if (!c->window || !w->IsVisible()) return;
  if (c->window->PaintPending() || w->m_bBuffersStale || w->m_leftDown || w->m_moving || w->m_resizing ||
      w->m_linkDrag || w->m_rubberBand || w->m_linkPointDrag || w->m_panelDrag || w->m_panArmed ||
      w->m_panelCapture || InModalLoop()) {
    Arm(generation, kIdleMs);
    return;
  }
  OffscreenBuffer fresh;
  if (!w->RenderWhole(&fresh) || !fresh.GetBitmap()) {
    Arm(generation, kIdleMs);
    return;
  }
  long long pixels = 0, faint = 0;
  const Rect r = c->window->Buffer().Differences(*fresh.GetBitmap(), &pixels, kFaint, &faint);
  if (pixels != 0 && c->differing < kRechecks) {
    ++c->differing;
    Arm(generation, kRecheckMs);
    return;
  }
  c->differing = 0;
  std::fprintf(c->log, "{\"check\":%lld,\"inputs\":%lld,\"pixels\":%lld,\"faint\":%lld,\"rect\":[%d,%d,%d,%d]}\n",
               ++c->checks, c->inputs, pixels, faint, r.X, r.Y, r.Width, r.Height);
  std::fflush(c->log);
  // With QV_PAINT_CHECK_PICTURES=DIR both pictures of a difference are kept there as PNG
  // files (shown-N.png, fresh-N.png).
  const char* dir = std::getenv("QV_PAINT_CHECK_PICTURES");
  if (pixels != 0 && dir && *dir) {
    auto keep = [&](const Bitmap* b, const char* name) {
      std::vector<unsigned char> png;
      if (!b || b->SaveToBytes("image/png", &png) != Ok) return;
      const std::string path = std::string(dir) + "/" + name + "-" + std::to_string(c->checks) + ".png";
      if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(png.data(), 1, png.size(), f);
        std::fclose(f);
      }
    };
    keep(c->window->Buffer().GetBitmap(), "shown");
    keep(fresh.GetBitmap(), "fresh");
  }
  // The next difference found is the next action's own.
  if (pixels != 0) w->RepaintAll();
}

void Arm(unsigned generation, unsigned delayMs) {
  SingleShot(delayMs, [generation] { Run(generation); });
}

}  // namespace

void CSchematicWnd::StartPaintCheck() {
  const char* path = std::getenv("QV_PAINT_CHECK");
  if (!path || !*path || g_check || !m_wnd) return;
  FILE* log = std::fopen(path, "a");
  if (!log) {
    std::fprintf(stderr, "QV_PAINT_CHECK: cannot write '%s'\n", path);
    return;
  }
  g_check = new PaintCheck{this, m_wnd.get(), log};
  SetEventWatch([](Window* window, int kind) {
    PaintCheck* c = g_check;
    if (!c) return;
    if (kind == kWatchAction) ++c->inputs;
    if (kind == kWatchPaint && window != c->window) return;
    c->differing = 0;
    Arm(++c->generation, kIdleMs);
  });
}

void CSchematicWnd::StopPaintCheck() {
  if (!g_check || g_check->wnd != this) return;
  SetEventWatch(nullptr);
  std::fclose(g_check->log);
  delete g_check;
  g_check = nullptr;
}

bool CSchematicWnd::RenderWhole(OffscreenBuffer* into) {
  if (m_panSnapshotMode || m_moving || m_resizing || m_linkDrag || m_rubberBand || m_linkPointDrag) return false;
  if (m_clientW <= 0 || m_clientH <= 0) return false;
  into->SetPixelRatio(m_screenBuffer.PixelRatio());
  into->Resize(m_clientW, m_clientH);
  into->Recreate();
  if (!into->GetGraphics()) return false;
  // A level picture of its own, drawn afresh, in place of the kept one.
  OffscreenBuffer level;
  level.SetPixelRatio(m_levelBuffer.PixelRatio());
  level.Resize(m_clientW, m_clientH);
  std::swap(level, m_levelBuffer);
  Render(into->GetGraphics(), nullptr);
  std::swap(level, m_levelBuffer);
  return true;
}
