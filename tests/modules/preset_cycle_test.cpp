// Preset calls carry no change id: a cycle of links through a module's borders (its output
// linked back to its input) passes each call round once and ends, in both directions.
#include <gtest/gtest.h>

#include <memory>

#include "app/schematicdoc.h"
#include "catalogue/catalogue.h"
#include "catalogue/conntype.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "modules/instcustom.h"
#include "platform/msgbox.h"
#include "wiring_stubs.h"

namespace {

struct PresetProbe : wiringtest::Sink {
  explicit PresetProbe(CInstCustom* parent) : Sink(parent, ConnType::Preset) {}
  void L2R_SetNProgs(int, int) override { ++calls; }
  void L2R_SetCurrentProg(int, int, int) override { ++calls; }
  int calls = 0;
};

TEST(PresetCycle, CallsThroughModuleBordersEnd) {
  qv::SetMessageBoxesHeadless(true);
  InitSymbolLibrary();
  std::unique_ptr<CInstCustom> root(NewRootModule(nullptr));
  auto* m = static_cast<CInstCustom*>(root->CreateChildByType(nullptr, root.get(), 1, 10, 4));
  root->Contents().AddComponent(m);
  CInst* in = m->CreateChildByType(nullptr, m, 138, 1, 2);  // module input and output
  CInst* out = m->CreateChildByType(nullptr, m, 139, 20, 2);
  ASSERT_TRUE(in && out);
  in->Output(0)->SetGenericType(ConnType::Preset);
  out->Input(0)->SetGenericType(ConnType::Preset);
  m->Contents().AddComponent(in);
  m->Contents().AddComponent(out);
  auto* probe = new PresetProbe(m);
  m->Contents().AddComponent(probe);
  ASSERT_TRUE(m->AddLink(in, probe, 0, 0));
  ASSERT_TRUE(m->AddLink(in, out, 0, 0));
  m->LayoutConnectors();
  ASSERT_EQ(m->GetInputCount(), 1);
  ASSERT_EQ(m->GetOutputCount(), 1);
  ASSERT_TRUE(root->AddLink(m, m, 0, 0));  // the module's output back into its input
  m->L2R_SetNProgs(4, 0);
  EXPECT_EQ(probe->calls, 2);  // once on the way in, once more round the cycle
  probe->calls = 0;
  m->L2R_SetCurrentProg(1, 0, 0);
  EXPECT_EQ(probe->calls, 2);
  // The pull the other way round ends as well.
  EXPECT_EQ(m->R2L_PresetChange(0.5f, nullptr, 0), QvWord(0));
}

}  // namespace
