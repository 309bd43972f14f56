// The editor's layer over the level: highlight, action bar, copy counts, and nothing away
// from the selection.
#include <gtest/gtest.h>

#include <memory>

#include "catalogue/catalogue.h"
#include "core/synth.h"
#include "editor/action.h"
#include "editor/modifier.h"
#include "editor/schematicwnd.h"
#include "editor/undostack.h"
#include "modules/instcustom.h"
#include "platform/draw/graphics.h"
#include "platform/draw/image.h"
#include "platform/runmode.h"

namespace {

struct Layer : ::testing::Test {
  void SetUp() override {
    InitSymbolLibrary();
    RunningModeFlags::exported = false;
    RunningModeFlags::exportedProgram = false;
    w.Modifier().SetSynth(&s);
    w.SetClientSize(400, 300);
    s.m_pCurrentModule = s.m_pRootModule;
    for (int i = 0; i < 3; ++i) {
      mods[i] = new CInstCustom(&s, s.m_pRootModule, GetModuleSymbol(), 6 + 14 * i, 6);
      s.m_pRootModule->Contents().AddComponent(mods[i]);
    }
  }
  void TearDown() override { ReleaseUndoStack(&w); }
  // The layer drawn over black; the picture's pixels.
  std::unique_ptr<qv::Bitmap> Draw(const qv::RectF& clip) {
    auto b = std::make_unique<qv::Bitmap>(400, 300, qv::PixelFormat32bppARGB);
    qv::Graphics g(b.get());
    qv::SolidBrush black{qv::Color(0xFF000000u)};
    g.FillRectangle(&black, 0.0f, 0.0f, 400.0f, 300.0f);
    w.Modifier().Draw(&g, clip.X, clip.Y, clip.Width, clip.Height, true, false, true, false);
    return b;
  }
  static qv::Color At(qv::Bitmap* b, float x, float y) {
    qv::Color c;
    b->GetPixel(int(x), int(y), &c);
    return c;
  }
  static bool Black(const qv::Color& c) { return c.GetR() == 0 && c.GetG() == 0 && c.GetB() == 0; }
  CSynth s;
  CSchematicWnd w;
  CInstCustom* mods[3] = {};
};

TEST_F(Layer, HighlightBarAndNothingElsewhere) {
  CSchematicModifier& m = w.Modifier();
  m.Select(InstRef(mods[0]), true);
  const float z = m.GetZoom();
  const PixelRect r = InstRef(mods[0]).GetRectAtZoom(z);
  // Away from the selection nothing is drawn.
  auto away = Draw(qv::RectF(300, 200, 100, 100));
  for (int y = 0; y < 300; y += 7)
    for (int x = 0; x < 400; x += 7) ASSERT_TRUE(Black(At(away.get(), x, y))) << x << "," << y;

  auto pic = Draw(qv::RectF(0, 0, 400, 300));
  const qv::Color fill = At(pic.get(), r.x + 3, r.y + r.h / 2);
  EXPECT_GT(fill.GetB(), fill.GetR()) << "the blue highlight";
  // The bar hangs below the component: translucent white left of the first icon.
  const qv::Color bar = At(pic.get(), r.x + 3, r.y + r.h + z);
  EXPECT_GT(bar.GetR(), 150);
  EXPECT_GT(bar.GetB(), 150);

  // With the white background flag: no fill and no bar.
  w.m_whiteBackground = true;
  auto white = Draw(qv::RectF(0, 0, 400, 300));
  EXPECT_TRUE(Black(At(white.get(), r.x + 3, r.y + r.h / 2)));
  EXPECT_TRUE(Black(At(white.get(), r.x + 3, r.y + r.h + z)));
  w.m_whiteBackground = false;
}

TEST_F(Layer, CopyCountOfSynchronisedModules) {
  CSchematicModifier& m = w.Modifier();
  m.Select(InstRef(mods[0]), true);
  const float z = m.GetZoom();
  const PixelRect r = InstRef(mods[0]).GetRectAtZoom(z);
  // Two copies, then three: only the count's text differs ("x2 " against "x3 ").
  mods[0]->m_syncId = mods[1]->m_syncId = 5;
  auto plain = Draw(qv::RectF(0, 0, 400, 300));
  mods[2]->m_syncId = 5;
  ASSERT_EQ(InstRef(mods[0]).CountSyncCopies(), 3);
  auto counted = Draw(qv::RectF(0, 0, 400, 300));
  // The text sits at the bottom left, 3 z in from the left edge: nothing changes left of it.
  int changedIn = 0, changedLeft = 0;
  for (int y = int(r.y + r.h - 1.3f * z); y < int(r.y + r.h); ++y) {
    for (int x = int(r.x + 3 * z); x < int(r.x + 6 * z); ++x)
      if (At(plain.get(), x, y).GetValue() != At(counted.get(), x, y).GetValue()) ++changedIn;
    for (int x = int(r.x); x < int(r.x + 3 * z) - 1; ++x)
      if (At(plain.get(), x, y).GetValue() != At(counted.get(), x, y).GetValue()) ++changedLeft;
  }
  EXPECT_GT(changedIn, 3);
  EXPECT_EQ(changedLeft, 0);
}

}  // namespace
