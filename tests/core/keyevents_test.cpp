// The Key Down and Key Up components: registration by the enable input, the engine's key
// events on outputs Char, RepCnt and Flags with one change id, and the factory's ids.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "core/factory.h"
#include "core/keyevents.h"
#include "core/synth.h"
#include "inst_test_util.h"
#include "platform/msgbox.h"

using namespace coretest;

namespace {

// Exercises the key components against a real engine. The fixture owns a CSynth and a module bound
// to it; most tests add a component by type id, link a boolean source to its input and a recording
// receiver to its outputs. Init or a trigger makes the component read the source and enter or
// leave the engine's list, and a key call on the engine then runs through the listed components to
// the receiver's trigger log. The engine is declared before the module, so the module is destroyed
// first, while the engine still exists.
class KeyEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureLibrary();
    InstallTestModuleHooks();
    qv::SetMessageBoxesHeadless(true);
    GetEngineHooks().keyEvent = nullptr;
  }
  // Builds the class directly instead of through the factory, which gives the test a typed
  // pointer. The module holds it as a child afterwards, so a test that deletes it by hand has to
  // take it out of m_children first.
  template <class T>
  T* AddKey(int typeId) {
    auto* c = new T(nullptr, AsHandle(&m), GetTypeSymbol(typeId), 0, 0);
    m.AddChild(c);
    return c;
  }
  // A boolean source linked to input 0 and a receiver linked to the three outputs.
  void Wire(CInst* key) {
    enable = m.Add<ValueComp>(KeepSymbol(MakeSymbol(900, {}, {ConnType::Boolean})));
    sink = m.Add<ValueComp>(KeepSymbol(MakeSymbol(901, {ConnType::Int, ConnType::Int, ConnType::Int}, {})));
    m.Connect(enable, 0, key, 0);
    for (int i = 0; i < 3; ++i) m.Connect(key, i, sink, i);
  }

  CSynth engine;
  TestModule m{&engine};
  ValueComp* enable = nullptr;
  ValueComp* sink = nullptr;
};

TEST_F(KeyEventsTest, EnableInputRegistersOnceAndEventsFireCharRepCntFlags) {
  auto* down = AddKey<CInstKeyDown>(210);
  Wire(down);
  down->Init();  // enable reads false
  EXPECT_TRUE(engine.m_keyDownInsts.empty());
  engine.OnKeyDown('A', 1, 0x1E);
  EXPECT_TRUE(sink->triggers.empty());

  enable->b = true;
  // Three triggers with different change ids while the input stays true: the count below must
  // still be 1, as a second entry would deliver each key twice.
  for (int i = 0; i < 3; ++i) down->L2R_TriggerId(100 + i, 0);
  EXPECT_TRUE(down->m_enabled);
  EXPECT_EQ(std::count(engine.m_keyDownInsts.begin(), engine.m_keyDownInsts.end(), down), 1);
  EXPECT_EQ(down->R2L_GetInt(0, 0), 0);  // nothing before the first event

  engine.OnKeyDown('B', 3, 0x30);
  ASSERT_EQ(sink->triggers.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(sink->triggers[i].second, i);  // Char, RepCnt, Flags in order
    // The first of each pair is the change id. One event uses one id for its three outputs, so a
    // receiver can tell that they belong together.
    EXPECT_EQ(sink->triggers[i].first, sink->triggers[0].first);
  }
  EXPECT_EQ(down->R2L_GetInt(0, 0), 'B');
  EXPECT_EQ(down->R2L_GetInt(0, 1), 3);
  EXPECT_EQ(down->R2L_GetInt(0, 2), 0x30);
  engine.OnKeyUp('B', 1, 0);  // a key-up does not reach a Key Down
  EXPECT_EQ(sink->triggers.size(), 3u);

  enable->b = false;
  // The component reads its input when triggered, so the new value takes effect with this call.
  down->L2R_TriggerId(200, 0);
  EXPECT_TRUE(engine.m_keyDownInsts.empty());
}

TEST_F(KeyEventsTest, KeyUpListAndDestruction) {
  auto* up = AddKey<CInstKeyUp>(211);
  Wire(up);
  enable->b = true;
  // Init alone registers the component when its input already reads true; no trigger is needed.
  up->Init();
  EXPECT_TRUE(engine.m_keyDownInsts.empty());
  ASSERT_EQ(engine.m_keyUpInsts.size(), 1u);
  engine.OnKeyDown('C', 1, 0);
  EXPECT_TRUE(sink->triggers.empty());
  engine.OnKeyUp('C', 1, 0xC0);
  EXPECT_EQ(sink->triggers.size(), 3u);
  EXPECT_EQ(up->m_keyFlags, 0xC0);
  EXPECT_EQ(up->GetTypeName(), "Key Up");
  EXPECT_EQ(up->GetHelpText(), "Handles key up events");
  m.m_children.erase(std::find(m.m_children.begin(), m.m_children.end(), up));
  delete up;
  EXPECT_TRUE(engine.m_keyUpInsts.empty());
  engine.OnKeyUp('C', 1, 0);  // no dangling entry left
}

TEST_F(KeyEventsTest, ReadTheEnableInputAfterALoad) {
  // While this is set, new components are gathered in m_postLoadList and their inputs are read
  // later.
  engine.m_collecting = true;
  auto* gone = AddKey<CInstKeyDown>(210);
  auto* down = AddKey<CInstKeyDown>(210);
  Wire(down);
  enable->b = true;
  m.m_children.erase(std::find(m.m_children.begin(), m.m_children.end(), gone));
  delete gone;  // made during the load and gone before its end: no stale entry
  EXPECT_EQ(engine.m_postLoadList, std::vector<CInst*>{down});
  engine.m_collecting = false;
  // The enable input is already true here, yet registration waits for InitPostLoadInsts.
  EXPECT_TRUE(engine.m_keyDownInsts.empty());
  engine.InitPostLoadInsts();
  EXPECT_EQ(engine.m_keyDownInsts, std::vector<CInst*>{down});
}

TEST_F(KeyEventsTest, WithoutAnEngineValuesAreStoredAndNothingIsSent) {
  // No parent module means no engine to register with, and nothing is linked to the outputs.
  CInstKeyDown lone(nullptr, nullptr, GetTypeSymbol(210), 0, 0);
  lone.Init();
  EXPECT_FALSE(lone.m_enabled);
  lone.OnKey(13, 2, 7);
  EXPECT_EQ(lone.R2L_GetInt(0, 0), 13);
  EXPECT_EQ(lone.R2L_GetInt(0, 2), 7);
  // Only outputs 0 to 2 exist; an index past them reads as 0.
  EXPECT_EQ(lone.R2L_GetInt(0, 3), 0);
  EXPECT_EQ(lone.GetTypeName(), "Key Down");
  EXPECT_EQ(lone.GetHelpText(), "Handles key down events");
}

TEST_F(KeyEventsTest, BuiltByTheFactory) {
  struct Case {
    int id;
    const char* cls;
  };
  for (Case c : {Case{210, "CInstKeyDown"}, Case{211, "CInstKeyUp"}}) {
    EXPECT_STREQ(RegisteredClassName(c.id), c.cls);
    std::unique_ptr<CInst> k(CreateInstanceByType(nullptr, nullptr, nullptr, c.id, 0, 0));
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->GetTypeId(), c.id);
    ASSERT_EQ(k->GetInputCount(), 1);
    EXPECT_EQ(k->Input(0)->GetType(), ConnType::Boolean);
    ASSERT_EQ(k->GetOutputCount(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(k->Output(i)->GetType(), ConnType::Int);
  }
  // Both components have the same pins, so the casts show which class each id really builds.
  std::unique_ptr<CInst> down(CreateInstanceByType(nullptr, nullptr, nullptr, 210, 0, 0));
  EXPECT_NE(dynamic_cast<CInstKeyDown*>(down.get()), nullptr);
  std::unique_ptr<CInst> up(CreateInstanceByType(nullptr, nullptr, nullptr, 211, 0, 0));
  EXPECT_NE(dynamic_cast<CInstKeyUp*>(up.get()), nullptr);
}

}  // namespace
