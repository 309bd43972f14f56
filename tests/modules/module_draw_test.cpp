// Drawing a module's inside and its symbol onto a bitmap.
#include <gtest/gtest.h>

#include <memory>

#include "catalogue/catalogue.h"
#include "core/link.h"
#include "modules/borders.h"
#include "modules/guiobject.h"
#include "modules/instcustom.h"
#include "platform/draw/graphics.h"
#include "platform/draw/image.h"
#include "platform/msgbox.h"

namespace {

int PaintedPixels(const qv::Bitmap& bmp, int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      qv::Color c;
      bmp.GetPixel(x, y, &c);
      if (c.GetA() != 0) ++n;
    }
  return n;
}

}  // namespace

TEST(ModuleDrawing, SymbolFaceLabelsCaptionAndInside) {
  qv::SetMessageBoxesHeadless(true);
  InitSymbolLibrary();
  std::unique_ptr<CInstCustom> root(NewRootModule(nullptr));
  auto add = [](CInstCustom* m, int type, int x, int y, const char* cap) {
    CInst* c = m->CreateChildByType(nullptr, m, type, x, y);
    c->SetCaption(cap);
    m->Contents().AddComponent(c);
    return c;
  };
  auto* m = static_cast<CInstCustom*>(add(root.get(), 1, 6, 4, "Adder"));
  CInst* x = add(m, 3, 2, 2, "x");
  add(m, 3, 2, 6, "y");
  CInst* s = add(m, 5, 14, 4, "sum");
  m->AddLink(x, s, 0, 0)->EnsureBendPoints()->Append(8, 3);
  m->LayoutConnectors();
  m->SetFlags(m->GetFlags() | kModuleLocked | kModuleInfiniteLoop);
  qv::Bitmap bmp(240, 160, qv::PixelFormat32bppPARGB);
  {
    qv::Graphics g(&bmp);
    root->DrawEditorContents(&g, false);
  }
  // The symbol sits at grid (6 - 1, 4) to (6 + 6 + 1, 4 + 6) at zoom 8.
  EXPECT_GT(PaintedPixels(bmp, 40, 32, 104, 80), 500);
  // Nothing far away from it.
  EXPECT_EQ(PaintedPixels(bmp, 150, 100, 240, 160), 0);
  // Its inside draws the borders and the link.
  qv::Bitmap inside(240, 160, qv::PixelFormat32bppPARGB);
  {
    qv::Graphics g(&inside);
    m->DrawEditorContents(&g, true);
  }
  EXPECT_GT(PaintedPixels(inside, 0, 0, 240, 160), 200);
}
