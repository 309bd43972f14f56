// Test bench for value components: an engine with a test module, components made by the
// factory from their type id, and probe components (a source answering set values on an
// output of any type, a sink recording the triggers it receives).
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "catalogue/conntype.h"
#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/inst_test_util.h"
#include "core/link.h"
#include "core/synth.h"

namespace valuestest {

using coretest::TestModule;
using coretest::ValueComp;

// A sink: one input per given type; records every trigger (change id, input).
class Sink : public CInst {
 public:
  Sink(CInstCustom* parent, CSymbol* symbol) : CInst(nullptr, parent, symbol, 0, 0) {}
  void L2R_TriggerId(int changeId, int in) override { triggers.push_back({changeId, in}); }
  std::vector<std::pair<int, int>> triggers;
};

class Bench : public ::testing::Test {
 protected:
  void SetUp() override {
    coretest::EnsureLibrary();
    coretest::InstallTestModuleHooks();
    synth = std::make_unique<CSynth>();
    mod = std::make_unique<TestModule>(synth.get());
  }
  void TearDown() override {
    mod.reset();
    synth.reset();
  }
  CInstCustom* Handle() { return coretest::AsHandle(mod.get()); }

  // A component of the type id, made by the factory and added to the module.
  CInst* Make(int typeId, int x = 2, int y = 2) {
    CInst* c = CreateInstanceByType(Handle(), synth.get(), Handle(), typeId, x, y);
    EXPECT_NE(c, nullptr) << "type " << typeId;
    if (c) mod->AddChild(c);
    return c;
  }
  template <class T>
  T* MakeAs(int typeId) {
    auto* c = dynamic_cast<T*>(Make(typeId));
    EXPECT_NE(c, nullptr) << "type " << typeId << " has another class";
    return c;
  }
  // A source with one output of the data type, linked to input `in` of c.
  ValueComp* Source(int dataType, CInst* to = nullptr, int in = 0) {
    auto* s = new ValueComp(Handle(), coretest::KeepSymbol(coretest::MakeSymbol(9000, {}, {dataType})));
    mod->AddChild(s);
    if (to) Link(s, 0, to, in);
    return s;
  }
  // A sink with one input of the data type, linked from output `out` of c.
  Sink* SinkOf(int dataType, CInst* from = nullptr, int out = 0) {
    auto* s = new Sink(Handle(), coretest::KeepSymbol(coretest::MakeSymbol(9001, {dataType}, {})));
    mod->AddChild(s);
    if (from) Link(from, out, s, 0);
    return s;
  }
  CLink* Link(CInst* from, int out, CInst* to, int in) {
    EXPECT_NE(from->Output(out), nullptr);
    EXPECT_NE(to->Input(in), nullptr);
    return mod->Connect(from, out, to, in);
  }
  // Takes a link away as the editor does: both connectors forget it, the input relinks.
  void Unlink(CLink* l) {
    CInstInput* in = l->m_pEnd;
    if (in) in->RemoveLink(l);
    if (l->m_pStart) l->m_pStart->RemoveLink(l);
    auto& v = mod->m_links;
    v.erase(std::remove(v.begin(), v.end(), l), v.end());
    delete l;
    if (in) in->ReLink();
  }
  // Sends a trigger into input `in` of c with a fresh id, as a producer would.
  int Fire(CInst* c, int in) {
    int id = c->NewChangeId();
    c->L2R_TriggerId(id, in);
    return id;
  }
  int Id() { return mod->m_children.empty() ? 1 : mod->m_children[0]->NewChangeId(); }

  std::unique_ptr<CSynth> synth;
  std::unique_ptr<TestModule> mod;
};

}  // namespace valuestest
