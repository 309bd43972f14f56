// The program's own wiring of the engine, code objects and the exported header: every test
// goes through the hooks the libraries install themselves (none is installed here).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/schematicdoc.h"
#include "catalogue/catalogue.h"
#include "catalogue/conntype.h"
#include "compiler/code.h"
#include "compiler/comp.h"
#include "compiler/lang/dspcode.h"
#include "compiler/lang/eventcode.h"
#include "compiler/wavetables.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/link.h"
#include "core/synth.h"
#include "modules/codeowner.h"
#include "modules/guiobject.h"
#include "modules/instcustom.h"
#include "platform/draw/draw.h"
#include "platform/msgbox.h"
#include "platform/paths.h"
#include "platform/textfile.h"

namespace {

CInstInput* AddInput(CInst* c, std::vector<CInstInput*>& v, int type, int y) {
  auto* in = new CInstInput(c, 0, y);
  in->SetPin(GetInputPinTemplate(type));
  in->SetIndex(int(v.size()));
  v.push_back(in);
  return in;
}

CInstOutput* AddOutput(CInst* c, std::vector<CInstOutput*>& v, int type, int y, const std::string& label) {
  auto* o = new CInstOutput(c, 4, y);
  o->SetPin(GetOutputPinTemplate(type));
  o->m_label = label;
  o->SetIndex(int(v.size()));
  v.push_back(o);
  return o;
}

// Records the panel-editor view it is given.
class PanelEditorProbe : public CInst {
 public:
  explicit PanelEditorProbe(CInstCustom* parent) : CInst(nullptr, parent, nullptr, 1, 1) {}
  void OpenPanelEditor(QvWord window, QvWord zoom, QvWord a, QvWord b) override {
    opened.push_back({int64_t(window), int64_t(zoom), int64_t(a), int64_t(b)});
  }
  void ClosePanelEditor() override { ++closed; }
  std::vector<std::vector<int64_t>> opened;
  int closed = 0;
};

// Counts the triggers that reach its input 0.
class TriggerCounter : public CInst {
 public:
  explicit TriggerCounter(CInstCustom* parent) : CInst(nullptr, parent, nullptr, 20, 1) {
    AddInput(this, m_inputs, int(ConnType::Trigger), 1);
    AddInput(this, m_inputs, int(ConnType::Midi), 3);
  }
  void L2R_TriggerId(int, int in) override {
    if (in == 0) ++triggers;
  }
  void L2R_Midi(int, const MidiEvent& ev, int in) override {
    if (in == 1) midi.push_back(ev);
  }
  int triggers = 0;
  std::vector<MidiEvent> midi;
};

// A small component that owns a code object, as the code component does: the code's
// event handlers send on this component's outputs through the owner interface.
class CodeOwningComponent : public CInst {
 public:
  explicit CodeOwningComponent(CInstCustom* parent)
      : CInst(nullptr, parent, nullptr, 5, 1), m_sender(this), m_code(this, 0, 0, 0, 0) {
    AddOutput(this, m_outputs, int(ConnType::Trigger), 1, "out");
    AddOutput(this, m_outputs, int(ConnType::Trigger), 3, "other");
    AddOutput(this, m_outputs, int(ConnType::Midi), 5, "notes");
    AddOutput(this, m_outputs, int(ConnType::Code), 7, "code");
    m_code.SetEventOwner(&m_sender);
  }
  CCode* GetCode(int, int out) override { return out == 3 ? &m_code : nullptr; }
  CodeOutputSender m_sender;
  CCode m_code;
};

// Sends a trigger to itself until it has seen `goal` of them (a loop through one link).
class TriggerLoop : public CInst {
 public:
  explicit TriggerLoop(CInstCustom* parent, int goal) : CInst(nullptr, parent, nullptr, 3, 3), m_goal(goal) {
    AddInput(this, m_inputs, int(ConnType::Trigger), 1);
    AddOutput(this, m_outputs, int(ConnType::Trigger), 1, "");
  }
  void L2R_TriggerId(int changeId, int) override {
    if (++count < m_goal) Output(0)->Send(changeId);
  }
  int count = 0;
  int m_goal;
};

// Stands for a From Parent MGUI component: gives a sub-module's panel its view.
class ViewFromParent : public CInst {
 public:
  explicit ViewFromParent(CInstCustom* parent) : CInst(nullptr, parent, nullptr, 1, 1) {
    AddOutput(this, m_outputs, int(ConnType::View), 1, "");
  }
  bool IsViewInParent() override { return true; }
};

// Counts the draw calls that reach its View input.
class DrawProbe : public CInst {
 public:
  explicit DrawProbe(CInstCustom* parent) : CInst(nullptr, parent, nullptr, 8, 1) {
    AddInput(this, m_inputs, int(ConnType::View), 1);
  }
  void L2R_Draw(int, qv::Graphics*, float, float, float, int, CInst*, const float*) override { ++draws; }
  int draws = 0;
};

class ProgramWiring : public ::testing::Test {
 protected:
  void SetUp() override {
    qv::SetMessageBoxesHeadless(true);
    qv::ClearRecordedMessageBoxes();
    InitSymbolLibrary();
    m_zoom = CoreSettings().defaultZoom;
    m_codeSize = GetMaxCodeSize();
    m_exact = CoreSettings().displayExactFloats;
  }
  void TearDown() override {
    CoreSettings().defaultZoom = m_zoom;
    CoreSettings().displayExactFloats = m_exact;
    SetMaxCodeSize(m_codeSize);
    SetNoWaveTableCacheFiles(false);
    SetLinkGuardMode(1000);
  }
  static CInstCustom* Root(CSynth& s) { return s.m_pRootModule; }
  static CInstCustom* AddModule(CSynth& s, CInstCustom* parent, int x, int y) {
    CInst* c = parent->CreateChildByType(&s, parent, kModuleTypeId, x, y);
    parent->Contents().AddComponent(c);
    return static_cast<CInstCustom*>(c);
  }
  // A schematic stream (plain archive) with the header given and a root holding one
  // sub-module; the preset-manager path is replaced by `presetPath` when given.
  static qv::CMemFile Stream(const ExportedAppHeader& h, const std::vector<int32_t>& presetPath = {}) {
    std::unique_ptr<CInstCustom> root(NewRootModule(nullptr));
    CInst* m = root->CreateChildByType(nullptr, root.get(), kModuleTypeId, 8, 2);
    root->Contents().AddComponent(m);
    qv::CMemFile out;
    SaveSchematicStream(out, nullptr, root.get(), h, false);
    std::vector<uint8_t> bytes = out.bytes();
    bytes.resize(bytes.size() - 4);  // the empty path's count
    const int32_t n = int32_t(presetPath.size());
    auto put = [&](int32_t v) {
      uint8_t b[4];
      std::memcpy(b, &v, 4);
      bytes.insert(bytes.end(), b, b + 4);
    };
    put(n);
    for (int32_t i : presetPath) put(i);
    return qv::CMemFile(bytes.data(), bytes.size());
  }
  float m_zoom = 8.0f;
  int32_t m_codeSize = 0;
  bool m_exact = false;
};

TEST_F(ProgramWiring, EnteringARealModuleMakesItCurrentAndTheViewReachesItsEditors) {
  CSynth s;
  CInstCustom* root = Root(s);
  CInstCustom* sub = AddModule(s, root, 4, 4);
  auto* probe = new PanelEditorProbe(sub);
  sub->Contents().AddComponent(probe);
  s.EnterModule(sub, nullptr, 2.0f, 3, 4);
  EXPECT_EQ(s.m_pCurrentModule, sub);
  EXPECT_EQ(s.m_pEnteredComponent, sub);
  EXPECT_EQ(s.m_modulePathDepth, 0);
  ASSERT_EQ(probe->opened.size(), 1u);
  EXPECT_EQ(probe->opened[0], (std::vector<int64_t>{0, 2000, 3, 4}));
  // A new view of the shown module reaches its panel editors.
  s.SetCurrentModuleView(nullptr, 4.0f, 7, 8);
  ASSERT_EQ(probe->opened.size(), 2u);
  EXPECT_EQ(probe->opened[1], (std::vector<int64_t>{0, 4000, 7, 8}));
  // Back to the root (depth -1), then a step down gains the module's depth step.
  s.SetCurrentModule(root, nullptr, 8.0f, 0, 0);
  EXPECT_EQ(probe->closed, 1);
  EXPECT_EQ(s.m_modulePathDepth, -1);
  EXPECT_EQ(s.m_pEnteredComponent, nullptr);
  s.SetCurrentModule(sub, nullptr, 8.0f, 0, 0);
  EXPECT_EQ(s.m_modulePathDepth, 0);
  // A component that opens no module changes nothing.
  s.EnterModule(probe, nullptr, 8.0f, 0, 0);
  EXPECT_EQ(s.m_pCurrentModule, sub);
  EXPECT_EQ(OpenedModuleOf(probe), nullptr);
}

TEST_F(ProgramWiring, EventCodeSendsOnTheOwningComponentsOutputs) {
  CSynth s;
  CInstCustom* root = Root(s);
  auto* owner = new CodeOwningComponent(root);
  auto* counter = new TriggerCounter(root);
  auto* otherCounter = new TriggerCounter(root);
  root->Contents().AddComponent(owner);
  root->Contents().AddComponent(counter);
  root->Contents().AddComponent(otherCounter);
  ASSERT_TRUE(root->AddLink(owner, counter, 0, 0));
  ASSERT_TRUE(root->AddLink(owner, otherCounter, 1, 0));
  ASSERT_TRUE(root->AddLink(owner, counter, 2, 1));
  owner->m_code.m_eventSource =
      "floatin in;floatout out;floatout other;monoout notes;\n"
      "in.trigger(){ out.trigger(); }";
  SplitCode(&owner->m_code);
  owner->m_code.FireEventTrigger("in");
  EXPECT_EQ(counter->triggers, 1);
  EXPECT_EQ(otherCounter->triggers, 0);
  // MIDI from code goes out on the outputs of that label.
  owner->m_code.SendEventMidi("notes", 144);
  ASSERT_EQ(counter->midi.size(), 1u);
  EXPECT_EQ(counter->midi[0].status, 144);
  EXPECT_EQ(counter->midi[0].channel, 0);
  EXPECT_EQ(counter->midi[0].data1, 64);
  EXPECT_EQ(counter->midi[0].data2, 100);
  // The send takes a fresh change id from the engine.
  const int before = s.m_changeId;
  owner->m_code.FireEventTrigger("in");
  EXPECT_EQ(counter->triggers, 2);
  EXPECT_EQ(s.m_changeId, before + 1);
  // The code output pulled as text is the code object's dump.
  EXPECT_EQ(owner->Output(3)->GetString(s.m_changeId), owner->m_code.Dump());
  EXPECT_FALSE(owner->m_code.Dump().empty());
}

TEST_F(ProgramWiring, DspNumbersFollowTheDisplayExactFloatsSetting) {
  CoreSettings().displayExactFloats = true;
  EXPECT_NE(CompileDspCode("float y; y = 0.7654321;").find("F0P76543212"), std::string::npos);
  CoreSettings().displayExactFloats = false;
  EXPECT_NE(CompileDspCode("float y; y = 0.7654321;").find("F0P765432;"), std::string::npos);
}

TEST_F(ProgramWiring, HeaderLinkDepthModeDecidesHowDeepATriggerLoopRuns) {
  for (int mode : {1, 0}) {
    ExportedAppHeader h;
    h.linkDepthMode = mode;
    qv::CMemFile f = Stream(h);
    CSynth s;
    LoadSchematicStream(f, &s);
    EXPECT_EQ(s.GetTriggerLimitMode(), mode);
    CInstCustom* root = Root(s);
    auto* loop = new TriggerLoop(root, 30);
    root->Contents().AddComponent(loop);
    CLink* link = root->AddLink(loop, loop, 0, 0);
    ASSERT_TRUE(link);
    loop->Output(0)->Send(loop->NewChangeId());
    if (mode == 1) {
      EXPECT_EQ(loop->count, 30);
      EXPECT_FALSE(root->GetFlags() & kModuleInfiniteLoop);
    } else {
      EXPECT_EQ(loop->count, 20);
      EXPECT_TRUE(root->GetFlags() & kModuleInfiniteLoop);
    }
  }
}

TEST_F(ProgramWiring, HeaderFieldsAreInForceAfterTheLoad) {
  ExportedAppHeader h;
  h.defaultZoom = 12.0f;
  h.maxCodeSize = 123456;
  h.noWaveTableCacheFiles = 1;
  h.debugFlag = 1;
  qv::CMemFile f = Stream(h);
  CSynth s;
  LoadSchematicStream(f, &s);
  EXPECT_FLOAT_EQ(CoreSettings().defaultZoom, 12.0f);
  EXPECT_EQ(GetMaxCodeSize(), 123456);
  EXPECT_TRUE(NoWaveTableCacheFiles());
  // A module made after the load opens at the header's default zoom.
  CInstCustom* m = AddModule(s, Root(s), 30, 2);
  EXPECT_FLOAT_EQ(m->GetZoom(), 12.0f);
  auto boxes = qv::RecordedMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, kDebugModeText);
  // A header without a code size (0) keeps the limit in force.
  ExportedAppHeader zero;
  zero.maxCodeSize = 0;
  qv::CMemFile g = Stream(zero);
  CSynth t;
  LoadSchematicStream(g, &t);
  EXPECT_EQ(GetMaxCodeSize(), 123456);
  EXPECT_FALSE(NoWaveTableCacheFiles());
}

// The saved path to the preset manager runs from the deepest index to the root's own, through
// the engine's path resolver: a manager two levels down is found and becomes the root's.
TEST_F(ProgramWiring, PresetManagerFoundByItsPathDeepestFirst) {
  std::unique_ptr<CInstCustom> root(NewRootModule(nullptr));
  CInst* first = root->CreateChildByType(nullptr, root.get(), kModuleTypeId, 2, 2);
  root->Contents().AddComponent(first);
  // The first module (no children) shows an automatic panel: index 0 inside it names the
  // panel's Module GUI, which only the engine's resolver reaches.
  ASSERT_TRUE(static_cast<CInstCustom*>(first)->EnableAutoGui());
  auto* sub = static_cast<CInstCustom*>(root->CreateChildByType(nullptr, root.get(), kModuleTypeId, 8, 2));
  root->Contents().AddComponent(sub);
  for (int type : {kModuleTypeId, 3, kPresetManagerTypeId}) {
    CInst* c = sub->CreateChildByType(nullptr, sub, type, 2 + 8 * int(sub->Contents().m_children.size()), 2);
    ASSERT_NE(c, nullptr) << type;
    sub->Contents().AddComponent(c);
  }
  qv::CMemFile out;
  SaveSchematicStream(out, nullptr, root.get(), ExportedAppHeader(), false);
  const std::vector<uint8_t> saved = out.bytes();
  struct Case {
    std::vector<int32_t> path;
    bool found;
    bool box = false;  // resolved to a component that is not a preset manager
  } cases[] = {{{2, 1}, true},
               {{1, 2}, false},
               {{2, 0}, false, true},  // the first module's panel's wireless input
               {{0, 1, 0}, false},
               {{0, 0}, false, true}};  // the first module's panel's Module GUI
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.path));
    std::vector<uint8_t> bytes(saved.begin(), saved.end() - 4);  // the empty path's count
    auto put = [&](int32_t v) {
      uint8_t b[4];
      std::memcpy(b, &v, 4);
      bytes.insert(bytes.end(), b, b + 4);
    };
    put(int32_t(c.path.size()));
    for (int32_t i : c.path) put(i);
    qv::ClearRecordedMessageBoxes();
    qv::CMemFile f(bytes.data(), bytes.size());
    CSynth s;
    LoadSchematicStream(f, &s);
    CInst* manager = Root(s)->m_pPresetManager;
    EXPECT_EQ(manager != nullptr, c.found);
    EXPECT_EQ(qv::RecordedMessageBoxes().size(), c.box ? 1u : 0u);
    if (manager) {
      EXPECT_EQ(manager->GetTypeId(), kPresetManagerTypeId);
      EXPECT_EQ(manager->GetParent()->GetParent(), Root(s));
    }
  }
}

TEST_F(ProgramWiring, PresetManagerPathThatNamesAnotherComponentShowsTheBox) {
  ExportedAppHeader h;
  struct Case {
    std::vector<int32_t> path;
    bool box;
  };
  // Child 0 is a module (not a preset manager); child 5 and a step below a component do
  // not resolve.
  for (const Case& c : {Case{{0}, true}, Case{{5}, false}, Case{{0, 0}, false}, Case{{}, false}}) {
    qv::ClearRecordedMessageBoxes();
    qv::CMemFile f = Stream(h, c.path);
    CSynth s;
    SchematicDocument doc = LoadSchematicStream(f, &s);
    EXPECT_EQ(doc.presetPath, c.path);
    EXPECT_EQ(Root(s)->m_pPresetManager, nullptr);
    auto boxes = qv::RecordedMessageBoxes();
    ASSERT_EQ(boxes.size(), c.box ? 1u : 0u) << c.path.size();
    if (c.box) { EXPECT_EQ(boxes[0].text, kNoPresetManagerText); }
  }
}

}  // namespace

namespace {

// A sub-module whose panel takes its view from a From Parent MGUI stand-in; the probe
// counts the draws that the parent's To Child MGUIs component hands down.
DrawProbe* AddChildPanel(CSynth& s, CInstCustom* parent, int x) {
  CInst* c = parent->CreateChildByType(&s, parent, kModuleTypeId, x, 2);
  parent->Contents().AddComponent(c);
  auto* sub = static_cast<CInstCustom*>(c);
  CInst* gui = sub->CreateChildByType(&s, sub, 16, 4, 2);  // Module GUI
  sub->Contents().AddComponent(gui);
  auto* from = new ViewFromParent(sub);
  sub->Contents().AddComponent(from);
  auto* probe = new DrawProbe(sub);
  sub->Contents().AddComponent(probe);
  EXPECT_TRUE(sub->AddLink(from, gui, 0, 0));
  EXPECT_TRUE(sub->AddLink(from, probe, 0, 0));
  return probe;
}

TEST_F(ProgramWiring, ASubModuleAddedAfterTheFirstDrawIsDrawnAfterTheNextEditWalk) {
  CSynth s;
  CInstCustom* root = Root(s);
  CInst* toChild = root->CreateChildByType(&s, root, 187, 1, 1);  // To Child MGUIs
  ASSERT_TRUE(toChild);
  root->Contents().AddComponent(toChild);
  EXPECT_EQ(root->m_viewChildren, toChild);
  DrawProbe* first = AddChildPanel(s, root, 10);
  qv::Bitmap bmp(64, 64, qv::PixelFormat32bppPARGB);
  qv::Graphics g(&bmp);
  auto draw = [&] { toChild->L2R_Draw(s.m_changeId, &g, 0, 0, 8.0f, 0, nullptr, nullptr); };
  draw();
  EXPECT_EQ(first->draws, 1);
  // Added after the list was collected: not drawn until the edit walk.
  DrawProbe* second = AddChildPanel(s, root, 20);
  draw();
  EXPECT_EQ(first->draws, 2);
  EXPECT_EQ(second->draws, 0);
  s.UpdateAfterEdit(false, false, true);
  draw();
  EXPECT_EQ(first->draws, 3);
  EXPECT_EQ(second->draws, 1);
  // The module's named registration: clearing with another component changes nothing.
  root->ClearViewChildren(first);
  EXPECT_EQ(root->m_viewChildren, toChild);
}

TEST_F(ProgramWiring, ModuleOutlineIsAThreePixelGreenBox) {
  CSynth s;
  CInstCustom* m = AddModule(s, Root(s), 4, 2);
  qv::Bitmap bmp(120, 80, qv::PixelFormat32bppPARGB);
  {
    qv::Graphics g(&bmp);
    m->DrawSymbol(&g, 8.0f, 4, 2);
  }
  // The box runs from ((4 - 1) * 8, 2 * 8) = (24, 16), 6 x 3 squares: 48 x 24 pixels.
  auto green = [&](int x, int y) {
    qv::Color c;
    bmp.GetPixel(x, y, &c);
    return c.GetG() > 200 && c.GetR() < 50 && c.GetB() < 50;
  };
  EXPECT_TRUE(green(24, 30));   // left edge
  EXPECT_TRUE(green(25, 30));   // 3 pixels wide
  EXPECT_TRUE(green(50, 16));   // top edge
  EXPECT_TRUE(green(72, 30));   // right edge
  EXPECT_TRUE(green(50, 40));   // bottom edge
  EXPECT_FALSE(green(50, 30));  // inside stays empty
}

}  // namespace

namespace {

// A component with one trigger output and one trigger input (stands for a preset manager
// and the components its Preset output reaches).
class Relay : public CInst {
 public:
  explicit Relay(CInstCustom* parent, int x) : CInst(nullptr, parent, nullptr, x, 1) {
    AddInput(this, m_inputs, int(ConnType::Trigger), 1);
    AddOutput(this, m_outputs, int(ConnType::Trigger), 1, "");
  }
  void TreeVisitB(QvWord arg) override { seen.push_back(arg); }
  std::vector<QvWord> seen;
};

TEST_F(ProgramWiring, PresetChildrenAreFoundUpwardsWhenTheManagerReachesThem) {
  CSynth s;
  CInstCustom* top = AddModule(s, Root(s), 2, 2);
  CInstCustom* inner = AddModule(s, top, 2, 2);
  CInstCustom* innermost = AddModule(s, inner, 2, 2);
  auto* manager = new Relay(top, 1);
  auto* between = new Relay(top, 5);
  auto* children = new Relay(top, 9);
  for (CInst* c : {static_cast<CInst*>(manager), static_cast<CInst*>(between), static_cast<CInst*>(children)})
    top->Contents().AddComponent(c);
  top->m_pPresetManager = manager;
  top->SetPresetChildren(children);
  EXPECT_EQ(innermost->FindPresetChildrenUp(), nullptr);  // not reachable from the manager
  ASSERT_TRUE(top->AddLink(manager, between, 0, 0));
  EXPECT_EQ(innermost->FindPresetChildrenUp(), nullptr);
  ASSERT_TRUE(top->AddLink(between, children, 0, 0));
  EXPECT_EQ(innermost->FindPresetChildrenUp(), children);
  EXPECT_EQ(top->FindPresetChildrenUp(), children);
  top->ClearPresetChildren(between);  // not the registered one: nothing changes
  EXPECT_EQ(top->m_presetChildren, children);
  top->ClearPresetChildren(children);
  EXPECT_EQ(inner->FindPresetChildrenUp(), nullptr);
  // Hook128 reaches every child, down the module tree.
  top->TreeVisitB(QvWord(7));
  EXPECT_EQ(manager->seen, std::vector<QvWord>{QvWord(7)});
  EXPECT_EQ(children->seen, std::vector<QvWord>{QvWord(7)});
}

TEST_F(ProgramWiring, RetiredModuleIdsMakePlainModules) {
  CSynth s;
  for (int id : {kLegacyModuleTypeId, kLockedModuleTypeId}) {
    CInst* c = Root(s)->CreateChildByType(&s, Root(s), id, 3, 3);
    ASSERT_TRUE(c && c->IsModule()) << id;
    EXPECT_EQ(static_cast<CInstCustom*>(c)->GetFlags() & kModuleLocked, 0) << id;
    EXPECT_EQ(c->GetTypeId(), kModuleTypeId) << id;
    delete c;
  }
}

}  // namespace

namespace {

TEST_F(ProgramWiring, ExportedProgramFilesResolveAgainstTheProgramsFolder) {
  const bool exported = RunningModeFlags::exported;
  RunningModeFlags::exported = true;
  {
    CSynth s;
    EXPECT_EQ(s.GetFileFolder(), qv::ProgramFolder());  // before the loader sets the path
    s.m_filePath = "/opt/apps/mine/app";
    EXPECT_EQ(s.GetFileFolder(), "/opt/apps/mine");
    // A schematic in the root folder: its relative names resolve in "/".
    s.m_filePath = "/song.tqz";
    EXPECT_EQ(s.GetFileFolder(), "/");
    EXPECT_EQ(qv::SchematicNativePath("loaded.txt", s.GetFileFolder()), "/loaded.txt");
  }
  RunningModeFlags::exported = exported;
}

}  // namespace
