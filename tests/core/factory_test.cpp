// The factory's rules, with stand-in component classes registered by this test.
#include "core/factory.h"

#include <gtest/gtest.h>

#include <memory>

#include "catalogue/catalogue.h"
#include "catalogue/conntype.h"
#include "core/inst.h"
#include "core/synth.h"
#include "platform/msgbox.h"

namespace {

struct FakeModule : CInst {
  FakeModule(CSynth* e, CInstCustom* p, CSymbol* s, int x, int y) : CInst(e, p, s, x, y) {}
};
struct FakeSelector : CInst {
  FakeSelector(CSynth* e, CInstCustom* p, CSymbol* s, int x, int y) : CInst(e, p, s, x, y) {}
};
struct FakeSmoothSelector : CInst {
  FakeSmoothSelector(CSynth* e, CInstCustom* p, CSymbol* s, int x, int y) : CInst(e, p, s, x, y) {}
};
struct FakeTable : CInst {
  FakeTable(CSynth* e, CInstCustom* p, CSymbol* s, int x, int y) : CInst(e, p, s, x, y) {}
};
// A single-instance component: takes its engine's reference while it lives.
struct FakeXMidiIn : CInst {
  FakeXMidiIn(CSynth* e, CInstCustom* p, CSymbol* s, int x, int y) : CInst(e, p, s, x, y), engine(e) {
    // The slot is taken while constructing and given back in the destructor, so it is occupied
    // exactly as long as the component lives. The engine is null when a test makes the component
    // without one.
    SetEngineSingleInstance(engine, 6, this);
  }
  ~FakeXMidiIn() override { ClearEngineSingleInstance(engine, 6, this); }
  CSynth* engine;
};
struct FakeCode : CInst {
  FakeCode(CSynth* e, CInstCustom* p, CSymbol* s, int x, int y) : CInst(e, p, s, x, y) {}
  int mode = 0;
};
// One class serves four ids, so the factory passes the id here after construction to set the mode.
// The cast holds because this function is registered only together with FakeCode.
void SetCodeMode(CInst* c, int typeId) {
  static_cast<FakeCode*>(c)->mode = typeId == 69 ? 1 : typeId == 154 ? 2 : typeId == 155 ? 3 : 0;
}
struct FakeDevice : CInst {
  FakeDevice(CSynth* e, CInstCustom* p, CSymbol* s, int x, int y) : CInst(e, p, s, x, y) {}
};

QV_REGISTER_COMPONENT(FakeModule, 1);
QV_REGISTER_COMPONENT(FakeSelector, 137);
QV_REGISTER_COMPONENT(FakeSmoothSelector, 444);
QV_REGISTER_COMPONENT(FakeTable, 527);
QV_REGISTER_COMPONENT(FakeXMidiIn, 6);
// Ids 22, 69, 154 and 155 share the class; SetCodeMode tells them apart.
const ComponentRegistrar regCode("FakeCode", {22, 69, 154, 155}, &ConstructComponent<FakeCode>, &SetCodeMode);
QV_REGISTER_IO_COMPONENT(FakeDevice, 564);
// Refused registrations: a device id in the main factory, a second class for one id.
struct Refused : CInst {
  Refused(CSynth* e, CInstCustom* p, CSymbol* s, int x, int y) : CInst(e, p, s, x, y) {}
};
const ComponentRegistrar regBad1("RefusedDevice", {565}, &ConstructComponent<Refused>);
// Refused because FakeTable took 527 above. Static objects in one source file are initialized in
// the order they are written, so moving this line up would let Refused win the id.
const ComponentRegistrar regBad2("RefusedTwice", {527}, &ConstructComponent<Refused>);

// Module connectors: the owning module answers a border component.
struct FakeBorder : CInst {
  FakeBorder(CSymbol* s, int t, bool in) : CInst(nullptr, nullptr, s, 0, 0), type(t), input(in) {}
  int type;
  bool input;
};

class FactoryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Keeps a message box from halting the run to wait for a user.
    qv::SetMessageBoxesHeadless(true);
    InitSymbolLibrary();
    ModuleConnectorFactory f;
    // The hooks ignore owner and position and note only the connector type and the direction,
    // which is what the tests ask for.
    f.CreateModuleInput = [](CInstCustom*, int t, CSymbol* s, int, int) -> CInst* { return new FakeBorder(s, t, true); };
    f.CreateModuleOutput = [](CInstCustom*, int t, CSymbol* s, int, int) -> CInst* { return new FakeBorder(s, t, false); };
    SetModuleConnectorFactory(f);
  }
  CInstCustom* owner = reinterpret_cast<CInstCustom*>(0x1000);  // never dereferenced
  std::unique_ptr<CInst> Make(int id, CSynth* engine = nullptr) {
    // The owner comes before the engine here, the reverse of the component constructors.
    return std::unique_ptr<CInst>(CreateInstanceByType(owner, engine, nullptr, id, 0, 0));
  }
};

TEST_F(FactoryTest, RangeAndEmptySlots) {
  // Cases below the range and above it. 70000 does not fit 16 bits and wraps to 70000 - 65536 =
  // 4464, which is still out of range.
  for (int id : {0, -1, 1200, 32767, 70000}) {
    EXPECT_EQ(Make(id), nullptr) << id;
    EXPECT_EQ(CreateBuiltInComponent(owner, nullptr, nullptr, id, 0, 0), nullptr) << id;
    EXPECT_EQ(CreateIOComponent(owner, nullptr, nullptr, id, 0, 0), nullptr) << id;
  }
  EXPECT_EQ(Make(14), nullptr);   // an entry without a class
  // Ids are 16-bit: 65536 + 444 is 444.
  auto wrapped = Make(65536 + 444);
  ASSERT_NE(wrapped, nullptr);
  EXPECT_EQ(wrapped->GetSymbol()->GetTypeId(), 444);
  EXPECT_EQ(Make(390), nullptr);  // no entry
}

TEST_F(FactoryTest, AliasesReplaceTheSymbol) {
  // The switching Selector (444) is a class of its own, not the Selector of 137.
  auto sel = Make(444);
  ASSERT_NE(sel, nullptr);
  EXPECT_NE(dynamic_cast<FakeSmoothSelector*>(sel.get()), nullptr);
  EXPECT_EQ(sel->GetSymbol()->GetTypeId(), 444);
  EXPECT_STREQ(RegisteredClassName(444), "FakeSmoothSelector");
  EXPECT_STREQ(RegisteredClassName(137), "FakeSelector");
  auto table = Make(621);
  ASSERT_NE(table, nullptr);
  EXPECT_NE(dynamic_cast<FakeTable*>(table.get()), nullptr);
  // An alias leaves no trace of 621: the component carries the symbol of 527.
  EXPECT_EQ(table->GetSymbol()->GetTypeId(), 527);
}

TEST_F(FactoryTest, RetiredModuleIds) {
  for (int id : {542, 543}) {
    // These ids have no symbol of their own, so the component is built as type 1 and gets that
    // symbol.
    ASSERT_EQ(GetTypeSymbol(id), nullptr);
    auto m = Make(id);
    ASSERT_NE(m, nullptr) << id;
    EXPECT_NE(dynamic_cast<FakeModule*>(m.get()), nullptr);
    EXPECT_EQ(m->GetSymbol(), GetTypeSymbol(1));
  }
}

TEST_F(FactoryTest, SingleInstancePerEngine) {
  // The engines are declared before the components and so are destroyed after them; the destructor
  // of FakeXMidiIn still uses its engine.
  auto engine1 = std::make_unique<CSynth>();
  auto engine2 = std::make_unique<CSynth>();
  CSynth* e1 = engine1.get();
  CSynth* e2 = engine2.get();
  auto first = Make(6, e1);
  ASSERT_NE(first, nullptr);
  // Refused while `first` holds the slot of e1. The slot belongs to the engine, so e2 can still
  // have one.
  EXPECT_EQ(Make(6, e1), nullptr);
  auto other = Make(6, e2);
  EXPECT_NE(other, nullptr);
  auto free1 = Make(6);
  auto free2 = Make(6);  // no engine: no limit
  EXPECT_TRUE(free1 && free2);
  EXPECT_EQ(e1->m_pXMidiIn, first.get());
  first.reset();
  EXPECT_EQ(e1->m_pXMidiIn, nullptr);
  // The slot is free again once `first` is gone. This temporary gives it back at the end of the
  // statement.
  EXPECT_NE(Make(6, e1), nullptr);
}

TEST_F(FactoryTest, SettingsAfterConstruction) {
  // Pairs of type id and the mode that SetCodeMode should have set.
  int expected[][2] = {{22, 0}, {69, 1}, {154, 2}, {155, 3}};
  for (auto& c : expected) {
    auto code = Make(c[0]);
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(static_cast<FakeCode*>(code.get())->mode, c[1]) << c[0];
  }
}

TEST_F(FactoryTest, ModuleConnectorsGoToTheOwner) {
  auto in = Make(75);
  ASSERT_NE(in, nullptr);
  auto* b = static_cast<FakeBorder*>(in.get());
  EXPECT_TRUE(b->input);
  // Type 75 is an input of type Mono, and 24 below an output of type Poly.
  EXPECT_EQ(b->type, ConnType::Mono);
  auto out = Make(24);
  b = static_cast<FakeBorder*>(out.get());
  EXPECT_FALSE(b->input);
  EXPECT_EQ(b->type, ConnType::Poly);
  EXPECT_EQ(CreateBuiltInComponent(nullptr, nullptr, nullptr, 75, 0, 0), nullptr);  // no owner
  // No registrar in this test covers 138 or 139, yet the factory knows their class names.
  EXPECT_STREQ(RegisteredClassName(138), "CInstAllIn");
  EXPECT_STREQ(RegisteredClassName(139), "CInstAllOut");
}

TEST_F(FactoryTest, DeviceFactory) {
  // The main factory refuses a device id, while the general entry point below finds it in the
  // device factory.
  EXPECT_EQ(CreateBuiltInComponent(owner, nullptr, nullptr, 564, 0, 0), nullptr);
  auto d = Make(564);
  ASSERT_NE(d, nullptr);
  EXPECT_NE(dynamic_cast<FakeDevice*>(d.get()), nullptr);
  EXPECT_EQ(DeviceComponentTypeIds().size(), 47u);
  // 565 is a device id, but its only registration here went to the main factory and was refused,
  // so nothing can build it.
  EXPECT_EQ(Make(565), nullptr);
  const auto& problems = RegistrationProblems();
  // One problem for each refused registrar, in the order they ran: 565 first, then the second
  // claim on 527.
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_NE(problems[0].find("565"), std::string::npos);
  EXPECT_NE(problems[1].find("already registered by FakeTable"), std::string::npos);
}

TEST_F(FactoryTest, ConnectorsFromTheSymbol) {
  // The component's connectors are the entry's pins (the code component: one output).
  auto code = Make(22);
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(code->GetSymbol()->GetOutputCount(), 1);
}

}  // namespace
