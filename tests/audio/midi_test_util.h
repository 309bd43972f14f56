// Test parts for the MIDI components: an engine with its root module, value sources and a
// MIDI recorder made as small components, linked to the real components by real links.
#pragma once
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "catalogue/conntype.h"
#include "core/inst.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/link.h"
#include "core/midievent.h"
#include "core/synth.h"
#include "modules/instcustom.h"
#include "platform/msgbox.h"

namespace miditest {

// A component with an Int, String or Trigger output whose value the test sets.
class Source : public CInst {
 public:
  Source(CInstCustom* parent, int type) : CInst(nullptr, parent, nullptr, 0, 0) {
    auto* o = new CInstOutput(this, 3, 1);
    o->SetPin(GetOutputPinTemplate(type));
    o->SetIndex(0);
    m_outputs.push_back(o);
  }
  int32_t R2L_GetInt(int, int) override { return value; }
  float R2L_GetFloat(int, int) override { return static_cast<float>(value); }
  std::string R2L_GetString(int, int, void*) override { return text; }
  void Fire() { m_outputs[0]->Send(NewChangeId()); }
  int value = 0;
  std::string text;
};

// One recorded MIDI event, its bytes copied.
struct Got {
  MidiEvent ev;
  std::vector<uint8_t> bytes;
  int changeId;
};

// Records MIDI at input 0 and counts triggers at inputs 1.. (Trigger inputs).
class Recorder : public CInst {
 public:
  Recorder(CInstCustom* parent, int extraTriggers = 0) : CInst(nullptr, parent, nullptr, 0, 0) {
    auto* in = new CInstInput(this, 0, 1);
    in->SetPin(GetInputPinTemplate(ConnType::Midi));
    in->SetIndex(0);
    m_inputs.push_back(in);
    for (int i = 0; i < extraTriggers; ++i) {
      auto* t = new CInstInput(this, 0, 3 + 2 * i);
      t->SetPin(GetInputPinTemplate(ConnType::Trigger));
      t->SetIndex(i + 1);
      m_inputs.push_back(t);
    }
    triggers.assign(extraTriggers + 1, 0);
  }
  void L2R_Midi(int changeId, const MidiEvent& ev, int) override {
    std::lock_guard<std::mutex> lk(mutex);
    Got g{ev, {}, changeId};
    if (ev.data) g.bytes.assign(ev.data, ev.data + ev.length);
    g.ev.data = nullptr;
    got.push_back(g);
  }
  void L2R_TriggerId(int, int in) override {
    std::lock_guard<std::mutex> lk(mutex);
    if (in >= 0 && in < static_cast<int>(triggers.size())) ++triggers[in];
  }
  std::vector<Got> Take() {
    std::lock_guard<std::mutex> lk(mutex);
    return got;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lk(mutex);
    return got.size();
  }
  std::mutex mutex;
  std::vector<Got> got;
  std::vector<int> triggers;
};

class EngineFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    qv::SetMessageBoxesHeadless(true);
    qv::ClearRecordedMessageBoxes();
    InitSymbolLibrary();
    engine = std::make_unique<CSynth>();
    root = engine->m_pRootModule;
    ASSERT_NE(root, nullptr);
  }
  void TearDown() override { engine.reset(); }

  // Graph edits hold the engine's GUI lock, as the editor's do (device MIDI may be arriving).
  CInst* Add(int type) {
    GuiLockGuard gui(engine.get());
    CInst* c = root->CreateChildByType(engine.get(), root, type, 10 + 20 * (n % 8), 10 + 20 * (n / 8));
    ++n;
    EXPECT_NE(c, nullptr) << "type " << type;
    if (c) root->Contents().AddComponent(c);
    return c;
  }
  template <class T, class... A>
  T* AddOwn(A... args) {
    GuiLockGuard gui(engine.get());
    auto* c = new T(root, args...);
    root->Contents().AddComponent(c);
    return c;
  }
  Source* IntSource(int v) {
    auto* s = AddOwn<Source>(static_cast<int>(ConnType::Int));
    s->value = v;
    return s;
  }
  Source* StringSource(const std::string& t) {
    auto* s = AddOwn<Source>(static_cast<int>(ConnType::String));
    s->text = t;
    return s;
  }
  void Link(CInst* from, int out, CInst* to, int in) {
    GuiLockGuard gui(engine.get());
    ASSERT_NE(root->AddLink(from, to, out, in), nullptr);
  }
  // A link into an input that grows as links come (a Selector's): the input is made first, and
  // takes the type of what now reaches it.
  void LinkAdopting(CInst* from, int out, CInst* to, int in) {
    {
      GuiLockGuard gui(engine.get());
      ASSERT_NE(to->GetInputToLink(in), nullptr);
    }
    Link(from, out, to, in);
    GuiLockGuard gui(engine.get());
    to->AdoptInputType(in);
  }

  // A pull as the main thread makes it: under the GUI lock (device MIDI may be arriving).
  int PullInt(CInst* c, int out) {
    GuiLockGuard gui(engine.get());
    return c->R2L_GetInt(c->NewChangeId(), out);
  }

  // A trigger as the main thread sends it: under the GUI lock, like a pull.
  void Trigger(CInst* c, int in) {
    GuiLockGuard gui(engine.get());
    c->L2R_TriggerId(c->NewChangeId(), in);
  }

  std::unique_ptr<CSynth> engine;
  CInstCustom* root = nullptr;
  int n = 0;
};

}  // namespace miditest
