// The module's record of its To Parent MGUI component: made in a module it registers, a
// detach clears the record, a reattach restores it, destruction forgets it, the last wins.
#include <gtest/gtest.h>

#include <memory>

#include "app/schematicdoc.h"
#include "catalogue/catalogue.h"
#include "modules/instcustom.h"
#include "platform/msgbox.h"

namespace {

TEST(InParent, ToParentMguiIsRecordedOnItsModule) {
  qv::SetMessageBoxesHeadless(true);
  InitSymbolLibrary();
  std::unique_ptr<CInstCustom> root(NewRootModule(nullptr));
  auto* m = static_cast<CInstCustom*>(root->CreateChildByType(nullptr, root.get(), 1, 4, 4));
  root->Contents().AddComponent(m);
  EXPECT_EQ(m->m_viewInParent, nullptr);
  CInst* a = m->CreateChildByType(nullptr, m, 188, 2, 2);
  ASSERT_TRUE(a);
  m->Contents().AddComponent(a);
  EXPECT_EQ(m->m_viewInParent, a);
  EXPECT_TRUE(a->IsViewInParent());
  m->Contents().RemoveComponent(a);  // detaches
  EXPECT_EQ(m->m_viewInParent, nullptr);
  m->Contents().InsertComponent(a);  // reattaches
  EXPECT_EQ(m->m_viewInParent, a);
  CInst* b = m->CreateChildByType(nullptr, m, 188, 2, 6);
  m->Contents().AddComponent(b);
  EXPECT_EQ(m->m_viewInParent, b);
  // Destroying the one not recorded leaves the record alone.
  m->Contents().RemoveComponent(a);
  delete a;
  EXPECT_EQ(m->m_viewInParent, b);
  m->Contents().RemoveComponent(b);
  delete b;
  EXPECT_EQ(m->m_viewInParent, nullptr);
}

}  // namespace
