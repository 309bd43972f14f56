// The editor's forwarding operations on components.
#include <gtest/gtest.h>

#include "catalogue/catalogue.h"
#include "core/inst_input.h"
#include "core/synth.h"
#include "editor/instref.h"
#include "modules/borders.h"
#include "modules/instcustom.h"

namespace {

// Builds a module holding one input component and checks what InstRef reports and changes through
// it: connector geometry, caption text, flags, zoom and lock state. The steps share that module,
// so later checks rest on earlier edits.
TEST(Proxy, ConnectorsCaptionsAndSizes) {
  InitSymbolLibrary();
  CSynth s;
  auto* m = new CInstCustom(&s, s.m_pRootModule, GetModuleSymbol(), 4, 4);
  s.m_pRootModule->Contents().AddComponent(m);
  auto* in = dynamic_cast<CInstAllIn*>(m->CreateChildByType(&s, m, 138, 1, 1));
  ASSERT_TRUE(in);
  m->Contents().AddComponent(in);
  // Runs once the input is among the module's children, since the connector counted below stands
  // for that child.
  m->LayoutConnectors();
  InstRef r(m);
  ASSERT_EQ(r.GetInputCount(), 1);
  // The square of a connector at its grid point, 2 zoom wide.
  const int gx = m->Input(0)->GetX(), gy = m->Input(0)->GetY();
  const PixelRect sq = r.GetConnectorRect(0, 8.0f);
  EXPECT_EQ(sq.x, float(gx) * 8 - 8);
  EXPECT_EQ(sq.y, float(gy) * 8 - 8);
  EXPECT_EQ(sq.w, 16.0f);
  float cx = 0, cy = 0;
  r.GetConnectorCentre(0, 8.0f, &cx, &cy);
  EXPECT_EQ(cx, float(gx) * 8);
  EXPECT_EQ(cy, float(gy) * 8);
  // Index 5 is past the single connector: the answers are type 0 and an empty rectangle, not a
  // failure.
  EXPECT_EQ(r.GetConnectorType(5), 0);
  EXPECT_TRUE(r.GetConnectorRect(5, 8.0f).Empty());
  EXPECT_FALSE(r.InputHasLinks(0));
  // A module input's caption editor text: caption, backslash-n, label ("<0>" an empty one).
  InstRef ir(in);
  ir.SetEditorCaption("Gain\\n");
  EXPECT_EQ(in->GetCaption(), "Gain");
  EXPECT_EQ(in->m_label, "<0>");
  EXPECT_EQ(ir.GetEditorCaption(), "Gain\\n");
  ir.SetEditorCaption("Level\\nleft");
  EXPECT_EQ(ir.GetEditorCaption(), "Level\\nleft");
  // With no separator the label is stored empty rather than as "<0>", so "Plain" and "Gain\\n"
  // each read back as typed.
  ir.SetEditorCaption("Plain");
  EXPECT_EQ(in->m_label, "");
  EXPECT_EQ(ir.GetEditorCaption(), "Plain");
  EXPECT_EQ(ir.GetModuleZoom(), 8.0f);
  EXPECT_EQ(InstRef().GetConnectorCount(), 0);
  // Module flags and zoom.
  r.SetModuleFlag1(true);
  EXPECT_TRUE(r.GetModuleFlag1());
  // 0.2 reads back as 1, not as given.
  r.SetModuleZoom(0.2f);
  EXPECT_EQ(r.GetModuleZoom(), 1.0f);
  EXPECT_FALSE(r.IsLockedModule());
  // A child at grid position 255, 255 is enough to make the module count as locked.
  auto* corner = new CInstCustom(&s, m, GetModuleSymbol(), 255, 255);
  m->Contents().AddComponent(corner);
  EXPECT_TRUE(r.IsLockedModule());
}

}  // namespace
