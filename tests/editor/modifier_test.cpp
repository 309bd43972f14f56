// The editing engine's view, zoom and selection queries.
#include "editor/modifier.h"

#include <gtest/gtest.h>

#include "catalogue/catalogue.h"
#include "core/synth.h"
#include "modules/instcustom.h"

namespace {

// The modifier is built without a window and gets its engine in SetUp; synth is declared first, so
// it is destroyed after m.
struct Mod : ::testing::Test {
  void SetUp() override {
    InitSymbolLibrary();
    m.SetSynth(&synth);
  }
  // The component goes straight into the root module and gets no connectors, which the link
  // proposal test relies on.
  CInstCustom* Add(int x, int y) {
    auto* c = new CInstCustom(&synth, synth.m_pRootModule, GetModuleSymbol(), x, y);
    synth.m_pRootModule->Contents().AddComponent(c);
    return c;
  }
  CSynth synth;
  CSchematicModifier m{nullptr};
};

TEST_F(Mod, ZoomAndScroll) {
  // Zoom ends on whole steps, 2.4 becoming 2, and never below 1, as 0.3 shows.
  m.SetZoom(2.4f);
  EXPECT_EQ(m.GetZoom(), 2.0f);
  m.SetZoom(0.3f);
  EXPECT_EQ(m.GetZoom(), 1.0f);
  m.SetViewOffset(20, 0);
  // Across, 20 - 50 = -30 is held at 0; down, 0 + 10 = 10 stands.
  m.ScrollBy(-50, 10);
  float x = 0, y = 0;
  m.GetViewOffset(&x, &y);
  EXPECT_EQ(x, 0.0f);
  EXPECT_EQ(y, 10.0f);
  float sx = 0, sy = 0;
  // The view offset is added to the point: 5 + 10 = 15. The zoom is 1 here, so its part in the
  // conversion does not show.
  m.ToSchematicPoint(5, 5, &sx, &sy);
  EXPECT_EQ(sy, 15.0f);
  // Without an engine the queries still answer, with zoom 8 and no run mode.
  CSchematicModifier none(nullptr);
  EXPECT_EQ(none.GetZoom(), 8.0f);
  EXPECT_FALSE(none.IsRunMode());
}

TEST_F(Mod, NavigationOrderAndProposals) {
  CInstCustom* a = Add(5, 3);
  EXPECT_TRUE(m.NextComponent(a).IsEmpty());  // a single component
  CInstCustom* b = Add(2, 9);
  CInstCustom* c = Add(2, 1);
  // Stepping fits the order of adding, a, b, c, and not the sorted order below, where b follows c.
  EXPECT_EQ(m.NextComponent(c).Get(), a);  // wraps round
  EXPECT_EQ(m.PreviousComponent(a).Get(), c);
  m.Select(a);
  m.Select(b);
  m.Select(c);
  // Sorts by x, then by y: c (2,1), b (2,9), a (5,3).
  m.SortSelection();
  ASSERT_EQ(m.Selection().size(), 3u);
  EXPECT_EQ(m.Selection()[0].Get(), c);
  EXPECT_EQ(m.Selection()[1].Get(), b);
  EXPECT_EQ(m.Selection()[2].Get(), a);
  EXPECT_TRUE(m.SelectionAllModules());
  int out = -1, in = -1;
  EXPECT_FALSE(m.ProposeLink(a, b, {}, &out, &in));  // no connectors
}

}  // namespace

namespace {

TEST_F(Mod, InsertionRules) {
  EXPECT_EQ(m.GetTypeAvailability(3), 0);  // a module input at the root
  CInstCustom* sub = Add(3, 3);
  synth.m_pCurrentModule = sub;
  // Inside a module the same type gives -1, which still counts as allowed, so a caller must not
  // test for a value above 0.
  EXPECT_EQ(m.GetTypeAvailability(3), -1);
  EXPECT_TRUE(m.IsTypeAllowed(3));
  EXPECT_EQ(m.GetTypeAvailability(158), 1);
  // Only the pointer being set matters here: sub is a plain module, yet the answer for 158 drops
  // from 1 to 0.
  synth.m_pAsioIn = sub;  // one placed anywhere in the engine
  EXPECT_EQ(m.GetTypeAvailability(158), 0);
  synth.m_pAsioIn = nullptr;
  EXPECT_EQ(m.GetTypeAvailability(16), 1);
  EXPECT_EQ(m.GetTypeAvailability(1), -1);
  CSchematicModifier none(nullptr);
  EXPECT_EQ(none.GetTypeAvailability(1), 0);
  synth.m_pCurrentModule = synth.m_pRootModule;
}

TEST_F(Mod, ItemInformation) {
  CInstCustom* f = Add(3, 3);
  f->SetCaption("Filter");
  EXPECT_EQ(m.GetItemInfoText(InstRef(f)), "Filter");  // empty: no body
  // One component inside is enough to make f non-empty, and the description then follows the
  // caption.
  auto* inner = new CInstCustom(&synth, f, GetModuleSymbol(), 1, 1);
  f->Contents().AddComponent(inner);
  EXPECT_EQ(m.GetItemInfoText(InstRef(f)),
            "Filter\nModule component - these are built from low-level primitives and other modules. Double-click "
            "to go inside");
  // A help component of a module inside is that module's own: the outer tip stays.
  CInst* help = inner->CreateChildByType(&synth, inner, 170, 2, 2);
  ASSERT_NE(help, nullptr);
  inner->Contents().AddComponent(help);
  EXPECT_EQ(m.GetItemInfoText(InstRef(f)),
            "Filter\nModule component - these are built from low-level primitives and other modules. Double-click "
            "to go inside");
  // Both flags are set together so that the order of their two lines can be checked.
  f->SetFlags(f->GetFlags() | kModuleLocked | kModuleInfiniteLoop);
  const std::string t = m.GetItemInfoText(InstRef(f));
  const size_t lock = t.find("\nThe author has locked this module"), loop = t.find("\nWARNING: module contains");
  // Both finds must succeed before the comparison: npos is the largest size_t, so a missing loop
  // warning would otherwise pass as coming after the lock line.
  ASSERT_NE(lock, std::string::npos);
  ASSERT_NE(loop, std::string::npos);
  EXPECT_LT(lock, loop);
  EXPECT_EQ(m.GetItemInfoText(InstRef()), "");
}

}  // namespace
