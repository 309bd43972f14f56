// The schematic window without a screen: edits notify the owner around each action, the
// picture of a zero-sized window, the grid paper, run-mode painting.
#include "editor/schematicwnd.h"

#include <gtest/gtest.h>

#include "catalogue/catalogue.h"
#include "editor/action.h"
#include "modules/instcustom.h"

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

}  // namespace
