// The engine's current Reference and holder offset while modules are entered and left, a
// stream relink leaving them alone, and property hooks installed entry by entry.
#include <gtest/gtest.h>

#include <memory>

#include "app/schematicdoc.h"
#include "catalogue/catalogue.h"
#include "core/synth.h"
#include "modules/instcustom.h"
#include "modules/propbinding.h"
#include "modules/reference.h"
#include "platform/msgbox.h"

namespace {

CInst* Add(CInstCustom* m, int type, const std::string& cap = "") {
  CInst* c = m->CreateChildByType(m->m_pSynth, m, type, 4, 4);
  EXPECT_NE(c, nullptr) << type;
  c->SetCaption(cap);
  m->Contents().AddComponent(c);
  return c;
}

TEST(Holder, CurrentReferenceFollowsTheShownLevel) {
  qv::SetMessageBoxesHeadless(true);
  InitSymbolLibrary();
  CSynth s;
  CInstCustom* root = s.m_pRootModule;
  ASSERT_TRUE(root);
  s.m_pCurrentModule = root;
  auto* target = static_cast<CInstCustom*>(Add(root, 1, "target"));
  auto* inner = static_cast<CInstCustom*>(Add(target, 1, "inner"));
  inner->m_editBase = 3;
  auto* deeper = static_cast<CInstCustom*>(Add(inner, 1, "deeper"));
  deeper->m_editBase = -1;
  auto* ref = Add(root, 120);
  root->AddLink(Add(target, 121), ref, 0, 0);
  EXPECT_EQ(s.m_pCurrentReference, nullptr);
  EXPECT_EQ(s.m_holderOffset, -1);
  s.EnterModule(ref, nullptr, 8.0f, 0, 0);
  ASSERT_EQ(s.m_pCurrentModule, target);
  EXPECT_EQ(s.m_pCurrentReference, ref);
  EXPECT_EQ(s.m_holderOffset, 0);
  // One level deeper adds the module's edit base; an unset base adds nothing.
  s.SetCurrentModule(inner, nullptr, 8.0f, 0, 0);
  EXPECT_EQ(s.m_holderOffset, 3);
  s.SetCurrentModule(deeper, nullptr, 8.0f, 0, 0);
  EXPECT_EQ(s.m_holderOffset, 3);
  // A stream relink keeps it.
  s.RelinkStreams(false);
  EXPECT_EQ(s.m_holderOffset, 3);
  // Back at the Reference's module: 0; at the root the Reference is forgotten.
  s.SetCurrentModule(target, nullptr, 8.0f, 0, 0);
  EXPECT_EQ(s.m_holderOffset, 0);
  EXPECT_EQ(s.m_pCurrentReference, ref);
  s.SetCurrentModule(root, nullptr, 8.0f, 0, 0);
  EXPECT_EQ(s.m_pCurrentReference, nullptr);
  EXPECT_EQ(s.m_holderOffset, -1);
  // Entering an ordinary module sets no Reference.
  s.SetCurrentModule(target, nullptr, 8.0f, 0, 0);
  EXPECT_EQ(s.m_pCurrentReference, nullptr);
  EXPECT_EQ(s.m_holderOffset, -1);
  s.m_pCurrentModule = nullptr;
}

TEST(Holder, PropertyHooksInstallEntryByEntry) {
  const CPropertyHooks saved = PropertyHooks();
  // The modules' own installs are all there, whatever their order.
  ASSERT_NE(saved.CollectPanelGeometry, nullptr);
  ASSERT_NE(saved.GetValueHolder, nullptr);
  CPropertyHooks one;
  one.PanelsReadOnly = [](CSynth*) { return true; };
  SetPropertyHooks(one);
  EXPECT_EQ(PropertyHooks().PanelsReadOnly, one.PanelsReadOnly);
  EXPECT_EQ(PropertyHooks().CollectPanelGeometry, saved.CollectPanelGeometry);
  EXPECT_EQ(PropertyHooks().GetValueHolder, saved.GetValueHolder);
  ReplacePropertyHooks(saved);
  EXPECT_EQ(PropertyHooks().PanelsReadOnly, saved.PanelsReadOnly);
}

}  // namespace
