// Drawing a component of a catalogue type on a bitmap: symbol, pins, caption tag.
#include <gtest/gtest.h>

#include "catalogue/catalogue.h"
#include "inst_test_util.h"
#include "platform/draw/draw.h"

using namespace coretest;

namespace {

// Counts the pixels with non-zero alpha on every second row and column, which the tests use to
// tell whether a component left anything on a new bitmap. One test draws up to 20 components with
// catalogue symbols and expects paint, the other draws one without a symbol and expects none. The
// count is a sample, so it shows whether there is paint, not how much.
int PaintedPixels(const qv::Bitmap& bmp) {
  int n = 0;
  for (int y = 0; y < static_cast<int>(bmp.GetHeight()); y += 2)
    for (int x = 0; x < static_cast<int>(bmp.GetWidth()); x += 2) {
      qv::Color c;
      bmp.GetPixel(x, y, &c);
      if (c.GetA() != 0) ++n;
    }
  return n;
}

TEST(InstDrawTest, ComponentsOfTheCatalogueDraw) {
  EnsureLibrary();
  InstallTestModuleHooks();
  TestModule m;
  int drawn = 0;
  for (int id = 2; id < kCatalogueSlots && drawn < 20; ++id) {
    CSymbol* s = GetTypeSymbol(id);
    if (!s) continue;
    auto* c = m.Add<ValueComp>(s, 4, 4);
    c->SetCaption("cap");
    // A new bitmap for each component, so that paint from the one before cannot satisfy the check.
    qv::Bitmap bmp(400, 300, qv::PixelFormat32bppARGB);
    qv::Graphics g(&bmp);
    c->Draw(&g, 8);
    c->DrawOverlay(&g, 100, 100, 8);
    c->DrawConnectors(&g, 8);
    c->DrawSymbol(&g, 8, 1, 1);
    EXPECT_GT(PaintedPixels(bmp), 0) << "type " << id;
    ++drawn;
  }
  if (drawn == 0) GTEST_SKIP() << "no catalogue entries yet";
}

TEST(InstDrawTest, SymbolLessComponentDrawsNothing) {
  TestModule m;
  auto* c = m.Add<ValueComp>(nullptr);
  qv::Bitmap bmp(50, 50, qv::PixelFormat32bppARGB);
  qv::Graphics g(&bmp);
  c->Draw(&g, 8);
  c->DrawOverlay(&g, 0, 0, 8);
  EXPECT_EQ(PaintedPixels(bmp), 0);
}

}  // namespace
