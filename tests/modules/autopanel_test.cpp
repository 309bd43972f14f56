// Automatic panels, with test-only stand-ins for the wireless components (which the
// factory provides once they exist).
#include <gtest/gtest.h>

#include <memory>

#include "catalogue/catalogue.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "modules/autopanel.h"
#include "modules/guiobject.h"
#include "modules/instcustom.h"
#include "modules/modsettings.h"
#include "platform/archive.h"
#include "platform/msgbox.h"
#include "app/schematicdoc.h"

namespace {

// A wireless stand-in: one View input and one View output, a 32-bit setting as its record.
class WirelessStandIn : public CInst {
 public:
  // The type number picks the end this instance plays: 401 answers as the wireless output, 402 as
  // the wireless input. Both ends get the same two connectors, so one class serves for either
  // type.
  WirelessStandIn(CInstCustom* parent, int type) : CInst(nullptr, parent, nullptr, 0, 0), m_type(type) {
    auto* i = new CInstInput(this, -1, 1);
    i->SetPin(GetInputPinTemplate(7));
    m_inputs.push_back(i);
    auto* o = new CInstOutput(this, 3, 1);
    o->SetPin(GetOutputPinTemplate(7));
    m_outputs.push_back(o);
  }
  bool IsWirelessOut() override { return m_type == 401; }
  bool IsWirelessIn() override { return m_type == 402; }
  // The record is exactly these four bytes. LoadProperties must read back the same amount whatever
  // version it is given, or everything after it in the stream would be read from the wrong place.
  void SaveProperties(qv::CArchive& ar) override { ar << m_setting; }
  void LoadProperties(qv::CArchive& ar, int) override { ar >> m_setting; }
  int m_type;
  int32_t m_setting = 0x5A5A;
};

// Kept at namespace level because the factories are plain functions with no object to hold it.
// SetUp fills it before either of them can run.
ComponentFactoryFn g_previous = nullptr;
// Answers for types 401 and 402 itself and hands every other type on unchanged, so modules and
// their panels are still built by the factory that was installed before.
CInst* Factory(CInstCustom* owner, CSynth* s, CInstCustom* parent, int type, int x, int y) {
  if (type == 401 || type == 402) return new WirelessStandIn(parent, type);
  return g_previous ? g_previous(owner, s, parent, type, x, y) : nullptr;
}
// A factory that builds no wireless component (a program built without them).
CInst* RefusingWireless(CInstCustom* owner, CSynth* s, CInstCustom* parent, int type, int x, int y) {
  // A null result here is the refusal. Other types still go to the earlier factory, so only the
  // wireless parts of a panel are missing.
  if (type == 401 || type == 402) return nullptr;
  return g_previous ? g_previous(owner, s, parent, type, x, y) : nullptr;
}

class AutoPanels : public ::testing::Test {
 protected:
  void SetUp() override {
    qv::SetMessageBoxesHeadless(true);
    InitSymbolLibrary();
    // Must be read before the next line installs Factory. In the other order g_previous would
    // point to Factory, which would then call itself without end for any type but 401 and 402.
    g_previous = GetComponentFactory();
    SetComponentFactory(&Factory);
  }
  // The factory is shared by the whole program, so the earlier one goes back in after each test.
  void TearDown() override { SetComponentFactory(g_previous); }
};

}  // namespace

TEST_F(AutoPanels, RecordsRoundTripAndPlacedPanelsSuspendThem) {
  std::unique_ptr<CInstCustom> root(NewRootModule(nullptr));
  // CreateChildByType only makes the module; it becomes part of the root with the AddComponent
  // call that follows.
  auto* m = static_cast<CInstCustom*>(root->CreateChildByType(nullptr, root.get(), 1, 4, 4));
  root->Contents().AddComponent(m);
  ASSERT_TRUE(m->EnableAutoGui());
  ASSERT_TRUE(m->EnableAutoProperties());
  EXPECT_TRUE(m->HasAutoGui());
  EXPECT_TRUE(m->HasAutoProperties());
  // With nothing placed, the module's panel component is the automatic one.
  EXPECT_TRUE(m->IsAutoGuiComponent(m->m_pPanelComponent));
  EXPECT_EQ(m->m_pAutoProps->m_pWirelessOut->GetCaption(), "Properties");
  // The parts of the automatic panels are kept apart from the module's own children and links, so
  // both lists stay empty although two panels are in use.
  EXPECT_TRUE(m->Contents().m_children.empty());
  EXPECT_TRUE(m->Contents().m_links.empty());
  // Two values are changed by hand, one on the automatic panel and one on its GUI object, and are
  // looked for again after the load.
  m->m_pAutoGui->m_wirelessSetting = 30000;
  m->m_pAutoGui->m_pGui->m_originX = 2.5f;

  qv::CMemFile first;
  ExportedAppHeader h;
  SaveSchematicStream(first, nullptr, root.get(), h, false);
  SchematicDocument doc = LoadSchematicStream(first, nullptr);
  auto* m2 = static_cast<CInstCustom*>(doc.ownedRoot->Contents().m_children[0]);
  ASSERT_TRUE(m2->HasAutoGui());
  ASSERT_TRUE(m2->HasAutoProperties());
  EXPECT_EQ(m2->m_pAutoGui->m_wirelessSetting, 30000);
  EXPECT_FLOAT_EQ(m2->m_pAutoGui->m_pGui->m_originX, 2.5f);
  qv::CMemFile second;
  SaveSchematicStream(second, nullptr, doc.ownedRoot.get(), h, false);
  // Comparing the bytes of both saves also covers recorded fields that are not checked by name
  // above. The same header goes into both, so it cannot make them differ.
  EXPECT_EQ(first.bytes(), second.bytes());

  // A placed Module GUI suspends the automatic front panel; removing it re-enables it.
  CInst* placed = m->CreateChildByType(nullptr, m, 16, 2, 2);
  m->Contents().AddComponent(placed);
  // Suspending does not discard the automatic panel: HasAutoGui turns false while m_pAutoGui still
  // points to the object, now marked as suspended.
  EXPECT_FALSE(m->HasAutoGui());
  EXPECT_TRUE(m->m_pAutoGui->m_suspended);
  EXPECT_EQ(m->m_pPanelComponent, placed);
  // RemoveComponent takes the component out without deleting it, which is why the same pointer can
  // be inserted again below.
  m->Contents().RemoveComponent(placed);
  EXPECT_TRUE(m->HasAutoGui());
  m->Contents().InsertComponent(placed);
  // The properties panel was on, so one toggle turns it off.
  m->ToggleAutoProperties();
  EXPECT_FALSE(m->HasAutoProperties());
}

TEST_F(AutoPanels, WithoutWirelessComponentsTheLoadIsRefused) {
  std::unique_ptr<CInstCustom> root(NewRootModule(nullptr));
  auto* m = static_cast<CInstCustom*>(root->CreateChildByType(nullptr, root.get(), 1, 4, 4));
  root->Contents().AddComponent(m);
  // Enabling needs the wireless parts, so it happens while Factory is still installed. The
  // refusing factory comes in only after the save.
  ASSERT_TRUE(m->EnableAutoGui());
  qv::CMemFile out;
  ExportedAppHeader h;
  SaveSchematicStream(out, nullptr, root.get(), h, false);
  // The automatic panel's wireless components cannot be made: the load is refused.
  SetComponentFactory(&RefusingWireless);
  // Proves that the refusing factory is in use, and that a direct request gives null rather than
  // an exception. It is the load that turns the missing part into SchematicLoadError.
  ASSERT_EQ(root->CreateChildByType(nullptr, root.get(), 402, 0, 0), nullptr);
  out.SeekToBegin();
  EXPECT_THROW(LoadSchematicStream(out, nullptr), SchematicLoadError);
  // With them the same stream loads.
  SetComponentFactory(&Factory);
  // The refused load may have stopped anywhere in the stream, so it is rewound before the second
  // try.
  out.SeekToBegin();
  EXPECT_NO_THROW({ SchematicDocument doc = LoadSchematicStream(out, nullptr); });
}

TEST_F(AutoPanels, SwitchOfferedUnlessAPlacedPanelStandsInOrTheModuleIsLocked) {
  // ModuleSettings returns the shared settings themselves, and the rows below write to them, so a
  // copy is taken here and put back at the end.
  const ModuleAppSettings saved = ModuleSettings();
  std::unique_ptr<CInstCustom> root(NewRootModule(nullptr));
  auto* m = static_cast<CInstCustom*>(root->CreateChildByType(nullptr, root.get(), 1, 4, 4));
  root->Contents().AddComponent(m);
  struct Row {
    bool locked, advanced;
    bool want;
  };
  // Advanced mode outweighs the lock. Locked with advanced mode on still offers both switches, and
  // only locked without it, the third row, refuses them.
  for (const Row& row : {Row{false, false, true}, Row{true, true, true}, Row{true, false, false}}) {
    ModuleSettings().advancedMode = row.advanced;
    m->SetFlags(row.locked ? kModuleLocked : 0);
    EXPECT_EQ(m->CanToggleAutoGui(), row.want) << row.locked << row.advanced;
    EXPECT_EQ(m->CanToggleAutoProperties(), row.want) << row.locked << row.advanced;
  }
  // The last row left the module locked with advanced mode off, which would refuse the switches by
  // itself. With the lock cleared, a refusal below can only come from the placed panels.
  m->SetFlags(0);
  // Placed panels suspend the automatic ones and block both switches; taking the placed
  // properties panel away gives its switch back.
  ASSERT_TRUE(m->EnableAutoProperties());
  CInst* gui = m->CreateChildByType(nullptr, m, 16, 2, 2);
  m->Contents().AddComponent(gui);
  CInst* props = m->CreateChildByType(nullptr, m, 400, 2, 8);
  m->Contents().AddComponent(props);
  EXPECT_FALSE(m->CanToggleAutoGui());
  EXPECT_FALSE(m->HasAutoProperties());
  EXPECT_FALSE(m->CanToggleAutoProperties());
  // Removal hands the component back to the caller, so it is deleted here, and only once the
  // module no longer lists it.
  m->Contents().RemoveComponent(props);
  delete props;
  // The automatic properties panel enabled before comes back by itself, with no second call to
  // EnableAutoProperties.
  ASSERT_TRUE(m->HasAutoProperties());
  EXPECT_TRUE(m->CanToggleAutoProperties());
  ModuleSettings() = saved;
}
