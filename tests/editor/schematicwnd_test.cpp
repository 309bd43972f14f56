// The schematic window without a screen: edits notify the owner around each action, the
// picture of a zero-sized window, the grid paper, run-mode painting.
#include "editor/schematicwnd.h"

#include <gtest/gtest.h>

#include "catalogue/catalogue.h"
#include "editor/action.h"
#include "modules/instcustom.h"
#include "platform/mainloop.h"
#include "platform/runmode.h"

namespace {

struct Counted : ModifierAction {
  explicit Counted(std::vector<int>* log) : m_log(log) {}
  void Do() override { m_log->push_back(100); }
  std::vector<int>* m_log;
};

TEST(SchematicWindow, NoticesAroundEveryAction) {
  InitSymbolLibrary();
  CSynth s;
  CSchematicWnd w;
  w.Modifier().SetSynth(&s);
  std::vector<int> log;
  w.m_notifyOwner = [&](int code) { log.push_back(code); };
  w.m_hoverItem = InstRef(s.m_pRootModule);
  w.DoAction(nullptr);
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(w.m_hoverItem.IsEmpty());
  w.DoAction(new Counted(&log));
  w.DoAction(new Counted(&log));
  EXPECT_EQ(log, (std::vector<int>{0, 100, 1, 0, 100, 1}));
}

TEST(SchematicWindow, ZeroSizedPictureAndGrid) {
  InitSymbolLibrary();
  CSynth s;
  CSchematicWnd w;
  w.Modifier().SetSynth(&s);
  w.SetClientSize(0, 0);
  w.RepaintAll();  // nothing to do, no loop
  w.OnPaint(qv::Rect(0, 0, 0, 0));
  RunningModeFlags::exported = false;
  RunningModeFlags::exportedProgram = false;
  s.m_pRootModule->SetZoom(8.0f);
  qv::Bitmap bmp(100, 100, qv::PixelFormat32bppPARGB);
  {
    qv::Graphics g(&bmp);
    qv::SolidBrush white(qv::Color(0xFFFFFFFFu));
    g.FillRectangle(&white, 0, 0, 100, 100);
    w.Modifier().DrawGrid(&g, 0, 0, 100, 100, 0, 0);
  }
  qv::Color c;
  bmp.GetPixel(8, 50, &c);
  EXPECT_EQ(c.GetValue(), 0xFFCDCDCDu);  // light line at one grid square
  bmp.GetPixel(40, 50, &c);
  EXPECT_EQ(c.GetValue(), 0xFFC0C0C0u);  // every fifth line dark
  bmp.GetPixel(12, 50, &c);
  EXPECT_EQ(c.GetValue(), 0xFFFFFFFFu);
  // Exported-program mode: the level is black, no grid, no frame.
  RunningModeFlags::exported = true;
  RunningModeFlags::exportedProgram = true;
  w.SetClientSize(100, 100);
  {
    qv::Graphics g(&bmp);
    w.Render(&g, nullptr);
  }
  bmp.GetPixel(8, 50, &c);
  EXPECT_EQ(c.GetValue(), 0xFF000000u);
}

// A component drawn at a known place of the level; it notes the offset of the transform it is
// drawn under, and while armed, asks (as device MIDI delivered between two items of a picture
// does) for another area of the level to be drawn again.
struct Marker : CInst {
  Marker(CInstCustom* parent, int x, int y) : CInst(nullptr, parent, nullptr, 0, 0) {
    m_x = x;
    m_y = y;
  }
  void GetRect(int& l, int& t, int& w, int& h, float z) override {
    l = int(float(m_x) * z), t = int(float(m_y) * z), w = int(4 * z), h = int(4 * z);
  }
  void Draw(qv::Graphics* g, float, CInst*, const float*) override {
    qv::Matrix m;
    g->GetTransform(&m);
    offsets.push_back({m.OffsetX(), m.OffsetY()});
    if (ask) {
      auto a = std::move(ask);
      ask = nullptr;
      CSynth::MidiDeliveryScope midi;
      a();
    }
  }
  std::vector<std::pair<float, float>> offsets;
  std::function<void()> ask;
};

// With the view scrolled, an area asked for by device MIDI while a picture is under way is drawn
// after it (at the next turn of the loop), under the level's own transform, not inside it under
// the picture's.
TEST(SchematicWindow, AnAreaMidiAsksForDuringAPictureIsDrawnAfterIt) {
  ASSERT_TRUE(qv::EnsureApplication());
  qv::ScopedVirtualTimers timers;
  InitSymbolLibrary();
  RunningModeFlags::exported = false;
  RunningModeFlags::exportedProgram = false;
  qv::WindowHandler handler;
  qv::Window parent(&handler, nullptr, qv::Window::kFrameless);
  parent.Move(0, 0, 400, 300);
  parent.Show(true);
  CSynth s;
  CSchematicWnd w;
  ASSERT_TRUE(w.Create(&parent));
  w.Modifier().SetSynth(&s);
  s.m_pView = &w;
  w.SetClientSize(400, 300);
  ASSERT_TRUE(w.IsVisible());
  CInstCustom* root = s.m_pRootModule;
  root->SetZoom(8.0f);
  root->m_viewX = 40;
  root->m_viewY = 24;
  auto* first = new Marker(root, 10, 10);
  auto* second = new Marker(root, 20, 10);
  root->Contents().AddComponent(first);
  root->Contents().AddComponent(second);
  for (const char* how : {"a whole picture", "an area's picture"}) {
    w.RepaintAll();
    first->offsets.clear();
    second->offsets.clear();
    // The second marker's area, in the level's pixels, asked for while the first is drawn.
    first->ask = [&] { s.InvalidateRect(20 * 8, 10 * 8, 24 * 8, 14 * 8); };
    const bool whole = std::string(how) == "a whole picture";
    if (whole) w.RepaintAll();
    else w.RedrawItemRect(10 * 8, 10 * 8, 14 * 8, 14 * 8);
    EXPECT_FALSE(first->ask) << how << ": the first marker was drawn";
    EXPECT_EQ(second->offsets.size(), whole ? 1u : 0u) << how << ": nothing more drawn during the picture";
    timers->Advance(10);
    ASSERT_EQ(second->offsets.size(), whole ? 2u : 1u) << how << ": the asked-for area drawn after it";
    for (auto [x, y] : second->offsets) {
      EXPECT_EQ(x, -40.0f) << how << ": drawn under the level's transform";
      EXPECT_EQ(y, -24.0f) << how;
    }
  }
  s.m_pView = nullptr;
  root->Contents().RemoveComponent(first);
  root->Contents().RemoveComponent(second);
  delete first;
  delete second;
  w.Destroy();
}

}  // namespace
