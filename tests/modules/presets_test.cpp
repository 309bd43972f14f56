// Presets: the manager's inputs and outputs, program switches reaching the parameters, the
// parameter list order, the records (round trip, damaged counts, empty storage), and the
// in-parent components.
#include <gtest/gtest.h>

#include <vector>

#include <memory>

#include "catalogue/catalogue.h"
#include "catalogue/conntype.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/link.h"
#include "core/synth.h"
#include "modules/instcustom.h"
#include "modules/presets.h"
#include "modules/wireless.h"
#include "platform/archive.h"
#include "platform/msgbox.h"
#include "platform/runmode.h"
#include "wiring_stubs.h"

namespace {

using Source = wiringtest::Source;
using Sink = wiringtest::Sink;

// Each test gets its own engine, a root module built on it and one preset manager in that root.
// Tests link a Source to a manager input with Drive, set the Source's value field and call Fire on
// that input; the manager's text outputs, sinks on its trigger outputs or the members of linked
// parameters then show the result.
class Presets : public ::testing::Test {
 protected:
  void SetUp() override {
    qv::SetMessageBoxesHeadless(true);
    InitSymbolLibrary();
    root.reset(NewRootModule(&engine));
    mgr = static_cast<CInstPresetManager*>(Add(root.get(), 190));
  }
  // The root was built with a pointer to engine, so it is destroyed while engine still exists.
  // Member order gives the same result, as root is declared after engine; keep it that way.
  void TearDown() override { root.reset(); }
  // The caption is set before the component joins the module's contents, so whatever AddComponent
  // does sees the final name.
  CInst* Add(CInstCustom* m, int type, const std::string& cap = "") {
    CInst* c = m->CreateChildByType(m->m_pSynth, m, type, 2, 2);
    EXPECT_NE(c, nullptr) << type;
    c->SetCaption(cap);
    m->Contents().AddComponent(c);
    return c;
  }
  // Builds a test component directly instead of through CreateChildByType, so T needs a
  // constructor taking the parent module and an int.
  template <class T>
  T* Make(CInstCustom* m, int type) {
    auto* s = new T(m, type);
    m->Contents().AddComponent(s);
    return s;
  }
  // An Int, String or Boolean source on a manager input, then the trigger there.
  Source* Drive(int in, int type) {
    auto* s = Make<Source>(root.get(), type);
    root->AddLink(s, mgr, 0, in);
    return s;
  }
  // Takes a new change id for each call, so two calls in a row count as two separate changes even
  // when the Source's value is the same.
  void Fire(int in) { mgr->L2R_TriggerId(mgr->NewChangeId(), in); }
  CSynth engine;
  std::unique_ptr<CInstCustom> root;
  CInstPresetManager* mgr = nullptr;
};

// Program indices start at 0 but the default names start at 1, so program 0 is called "Program 1".
TEST_F(Presets, FreshManagerAnswers) {
  EXPECT_EQ(mgr->R2L_GetString(0, 0), "PRESET prog=0/0 total=1");
  EXPECT_EQ(mgr->R2L_GetString(0, 2), "Program 1");
  EXPECT_EQ(mgr->R2L_GetString(0, 3), "Program 1");
  EXPECT_EQ(root->m_pPresetManager, mgr);
  // A count of exactly 1 catches a manager that registered twice with the engine as well as one
  // that did not register.
  EXPECT_EQ(std::count(engine.m_presetManagers.begin(), engine.m_presetManagers.end(), mgr), 1);
}

// Input 0 carries the number of programs and input 1 the program to select. Outputs 4 and 5 each
// trigger once per switch, which the two sinks count.
TEST_F(Presets, ProgramCountNamesAndSwitches) {
  Source* n = Drive(0, ConnType::Int);
  auto* before = Make<Sink>(root.get(), ConnType::Trigger);
  auto* after = Make<Sink>(root.get(), ConnType::Trigger);
  root->AddLink(mgr, before, 4, 0);
  root->AddLink(mgr, after, 5, 0);
  n->i = 2;
  Fire(0);
  n->i = 4;
  Fire(0);
  EXPECT_EQ(mgr->R2L_GetString(0, 3), "Program 1\r\nProgram 2\r\nProgram 3\r\nProgram 4");
  mgr->m_names[2] = "third";
  mgr->m_names[3] = "fourth";
  // Reducing the count to 2 shortens the list that output 3 shows but leaves m_names alone.
  // Entries 2 and 3 come back as "third" and "fourth" when the count returns to 4, not as default
  // names.
  n->i = 2;
  Fire(0);
  EXPECT_EQ(mgr->R2L_GetString(0, 3), "Program 1\r\nProgram 2");
  n->i = 4;
  Fire(0);
  EXPECT_EQ(mgr->R2L_GetString(0, 3), "Program 1\r\nProgram 2\r\nthird\r\nfourth");
  n->i = 2;
  Fire(0);
  // Growing to 3 uncovers just index 2, "third"; "fourth" stays stored beyond the count.
  n->i = 3;
  Fire(0);
  EXPECT_EQ(mgr->R2L_GetString(0, 3), "Program 1\r\nProgram 2\r\nthird");
  // Current index 2; reducing to 2 programs switches to program 1 once.
  Source* prog = Drive(1, ConnType::Int);
  prog->i = 2;
  Fire(1);
  EXPECT_EQ(mgr->m_current, 2);
  // The switch to program 2 came before this point, so the checks compare with counts taken here
  // instead of with fixed numbers.
  int b0 = before->triggers, a0 = after->triggers;
  n->i = 2;
  Fire(0);
  EXPECT_EQ(mgr->m_current, 1);
  EXPECT_EQ(before->triggers, b0 + 1);
  EXPECT_EQ(after->triggers, a0 + 1);
  // The same number again sends nothing.
  Fire(0);
  EXPECT_EQ(before->triggers, b0 + 1);
  // Out of range: stored, never applied.
  n->i = 10000;
  Fire(0);
  // 10000 is one past the limit of 9999. The field holds the number, yet no name list is built
  // from it.
  EXPECT_EQ(mgr->m_programs, 10000);
  EXPECT_EQ(mgr->R2L_GetString(0, 3), "");
  n->i = 0;
  Fire(0);
  EXPECT_EQ(mgr->R2L_GetString(0, 0), "PRESET no programs");
}

// Inputs 2 and 4 both name the current program: input 2 cuts the text to 24 characters and input 4
// keeps all 30. Input 5 takes a whole list of names, starting at program 0.
TEST_F(Presets, NamesFromInputsTwoFourAndFive) {
  Source* name = Drive(2, ConnType::String);
  name->s = std::string(30, 'x');
  Fire(2);
  EXPECT_EQ(mgr->m_names[0], std::string(24, 'x'));
  Fire(4);
  EXPECT_EQ(mgr->m_names[0], std::string(30, 'x'));
  Source* names = Drive(5, ConnType::String);
  // Commas separate the names and the spaces around them are dropped, so " B " is stored as "B".
  names->s = "A, B ,C";
  Fire(5);
  ASSERT_GE(mgr->m_names.size(), 3u);
  EXPECT_EQ(mgr->m_names[1], "B");
  EXPECT_EQ(mgr->m_names[2], "C");
  // Cut to one entry so that the line-break form has to grow the array again. The break at the end
  // of "A\r\nB\r\n" must not add an empty third name.
  mgr->m_names.resize(1);
  names->s = "A\r\nB\r\n";
  Fire(5);
  EXPECT_EQ(mgr->m_names, (CStringArray{"A", "B"}));
  // A current index far outside the programs: a name never grows the array to it.
  mgr->m_current = INT32_MAX;
  Fire(2);
  Fire(4);
  EXPECT_EQ(mgr->m_names.size(), 2u);
  // Index 9998 is the highest that may grow the array, since storing there needs 9999 entries.
  // Index 9999 would need 10000, so that name is ignored and the size stays.
  mgr->m_current = 9998;
  name->s = "last";
  Fire(2);
  EXPECT_EQ(mgr->m_names.size(), 9999u);
  mgr->m_current = 9999;
  Fire(2);
  EXPECT_EQ(mgr->m_names.size(), 9999u);
}

// On the parameter, input 0 is the link from the manager, input 1 the value and input 7 the
// default for new programs. A value triggered on input 1 goes into the current program, and a
// switch loads the value of the new one.
TEST_F(Presets, ParametersFollowSwitchesLocksAndDefaults) {
  auto* p = static_cast<CInstPreset*>(Add(root.get(), 189));
  auto* value = Make<Source>(root.get(), ConnType::Float);
  auto* def = Make<Source>(root.get(), ConnType::Float);
  root->AddLink(value, p, 0, 1);
  root->AddLink(def, p, 0, 7);
  // Set before the manager raises the count to 2, because slots added by that change are filled
  // from the default. Program 1 therefore answers 0.5 until 2.0 is stored in it.
  def->f = 0.5f;
  root->AddLink(mgr, p, 0, 0);
  Source* n = Drive(0, ConnType::Int);
  n->i = 2;
  Fire(0);
  ASSERT_EQ(p->m_programs, 2);
  value->f = 1.0f;
  p->L2R_TriggerId(p->NewChangeId(), 1);
  mgr->SelectProgram(1, true, true);
  EXPECT_FLOAT_EQ(p->R2L_GetFloat(0, 0), 0.5f);
  value->f = 2.0f;
  p->L2R_TriggerId(p->NewChangeId(), 1);
  mgr->SelectProgram(0, true, true);
  EXPECT_FLOAT_EQ(p->R2L_GetFloat(0, 0), 1.0f);
  // Locked: the output changes, the stored value does not.
  Source* lock = Drive(3, ConnType::Boolean);
  lock->b = true;
  Fire(3);
  value->f = 7.0f;
  p->L2R_TriggerId(p->NewChangeId(), 1);
  EXPECT_FLOAT_EQ(p->R2L_GetFloat(0, 0), 7.0f);
  // Switching works while the lock is on. Going to program 1 and back reloads program 0 from
  // storage, so the 7.0 seen on the output gives way to the stored 1.0.
  mgr->SelectProgram(1, true, true);
  mgr->SelectProgram(0, true, true);
  EXPECT_FLOAT_EQ(p->R2L_GetFloat(0, 0), 1.0f);
  lock->b = false;
  Fire(3);
  // Growing 2 -> 5 fills with the default; shrink and grow back keeps the values.
  n->i = 5;
  Fire(0);
  EXPECT_FLOAT_EQ(p->m_values[4], 0.5f);
  // 9.0 differs from the default 0.5, so a regrowth that filled slot 4 again instead of keeping it
  // would fail the check.
  p->m_values[4] = 9.0f;
  n->i = 2;
  Fire(0);
  n->i = 5;
  Fire(0);
  EXPECT_FLOAT_EQ(p->m_values[4], 9.0f);
  // Host values: equal values send nothing; the record flag ignores them.
  auto* out = Make<Sink>(root.get(), ConnType::Float);
  root->AddLink(p, out, 0, 0);
  p->SetAutomationValue(0, p->m_value);
  EXPECT_EQ(out->triggers, 0);
  p->SetAutomationValue(0, 3.0f);
  EXPECT_EQ(out->triggers, 1);
  p->m_record = true;
  p->SetAutomationValue(0, 4.0f);
  EXPECT_FLOAT_EQ(p->m_value, 3.0f);
}

// Input 6 tells whether the parameter is stored in presets. The Boolean source keeps its initial
// value, which reads as false, so the manager's count of 3 leaves the parameter with one program.
TEST_F(Presets, NotStoredParameterKeepsOneValue) {
  auto* p = static_cast<CInstPreset*>(Add(root.get(), 189));
  auto* stored = Make<Source>(root.get(), ConnType::Boolean);
  root->AddLink(stored, p, 0, 6);
  root->AddLink(mgr, p, 0, 0);
  Source* n = Drive(0, ConnType::Int);
  n->i = 3;
  Fire(0);
  EXPECT_EQ(p->m_programs, 1);
  EXPECT_FALSE(p->IsStoredInPresets());
}

// The list is sorted by m_order, and equal orders by name: c has -1 and comes first, then b
// ("alpha") and a ("zeta"), both with 2. Each parameter gets its position as m_automationIndex.
// The string parameter goes to m_stringParams and is not counted.
TEST_F(Presets, ParameterListOrder) {
  auto* a = static_cast<CInstPreset*>(Add(root.get(), 189));
  auto* b = static_cast<CInstPreset*>(Add(root.get(), 189));
  auto* c = static_cast<CInstPreset*>(Add(root.get(), 189));
  auto* s = static_cast<CInstPresetString*>(Add(root.get(), 536));
  for (CInst* x : {static_cast<CInst*>(a), static_cast<CInst*>(b), static_cast<CInst*>(c), static_cast<CInst*>(s)})
    root->AddLink(mgr, x, 0, 0);
  auto name = [&](CInst* p, const char* text) {
    auto* src = Make<Source>(root.get(), ConnType::String);
    src->s = text;
    root->AddLink(src, p, 0, 2);
  };
  name(a, "zeta");
  name(b, "alpha");
  name(c, "mid");
  a->m_order = 2;
  b->m_order = 2;
  c->m_order = -1;
  mgr->BuildParameterList();
  ASSERT_EQ(mgr->m_automationList.size(), 3u);
  EXPECT_EQ(mgr->m_automationList[0], c);
  EXPECT_EQ(mgr->m_automationList[1], b);
  EXPECT_EQ(mgr->m_automationList[2], a);
  EXPECT_EQ(a->m_automationIndex, 2);
  EXPECT_EQ(mgr->m_stringParams, (std::vector<CInstPresetBase*>{s}));
  EXPECT_EQ(mgr->CountParameters(), 3);
  // In this mode a parameter of order -1 goes to the end, so c moves from position 0 to 2. The
  // flag is shared by the whole process and is reset at once, or later tests would sort this way
  // too.
  RunningModeFlags::partnerHost = 1;
  mgr->BuildParameterList();
  RunningModeFlags::partnerHost = 0;
  EXPECT_EQ(mgr->m_automationList[2], c);
  // The root's UpdatePresetManager builds the list.
  mgr->m_automationList.clear();
  root->UpdatePresetManager();
  EXPECT_EQ(mgr->m_automationList.size(), 3u);
}

// The three records follow each other in one archive and are loaded in the same order, so each
// loader has to read exactly what its saver wrote or the next record starts at the wrong byte.
TEST_F(Presets, RecordsRoundTripAndEmptyStorage) {
  auto* p = static_cast<CInstPreset*>(Add(root.get(), 189));
  auto* s = static_cast<CInstPresetString*>(Add(root.get(), 536));
  p->m_values = {1, 2, 3};
  p->m_programs = 3;
  p->m_order = 7;
  s->L2R_SetNProgs(2, 0);
  // 300 characters is more than a one-byte length can express, so this text also exercises the
  // longer length form.
  s->m_texts = {"a", std::string(300, 'b')};
  // Three names but two programs: the record keeps names only up to the program count, so "z" is
  // not loaded back.
  mgr->m_names = {"x", "y", "z"};
  mgr->m_programs = 2;
  qv::CMemFile f;
  {
    qv::CArchive ar(&f, qv::CArchive::store);
    mgr->SaveProperties(ar);
    p->SaveProperties(ar);
    s->SaveProperties(ar);
  }
  auto bytes = f.bytes();
  qv::CMemFile in(bytes.data(), bytes.size());
  qv::CArchive ar(&in, qv::CArchive::load);
  std::unique_ptr<CInstPresetManager> m2(static_cast<CInstPresetManager*>(root->CreateChildByType(nullptr, root.get(), 190, 0, 0)));
  std::unique_ptr<CInstPreset> p2(static_cast<CInstPreset*>(root->CreateChildByType(nullptr, root.get(), 189, 0, 0)));
  std::unique_ptr<CInstPresetString> s2(static_cast<CInstPresetString*>(root->CreateChildByType(nullptr, root.get(), 536, 0, 0)));
  m2->LoadProperties(ar, 115);
  p2->LoadProperties(ar, 115);
  s2->LoadProperties(ar, 115);
  EXPECT_EQ(m2->m_names, (CStringArray{"x", "y"}));
  EXPECT_EQ(m2->m_programs, 2);
  EXPECT_EQ(p2->m_values, (std::vector<float>{1, 2, 3}));
  EXPECT_EQ(p2->m_order, 7);
  EXPECT_EQ(s2->m_texts[1].size(), 300u);
  // A record with no programs: saves and switches touch nothing outside the storage.
  std::vector<uint8_t> empty = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0};
  qv::CMemFile e(empty.data(), empty.size());
  qv::CArchive ea(&e, qv::CArchive::load);
  p2->LoadProperties(ea, 115);
  EXPECT_EQ(p2->m_programs, 0);
  // With no programs even index 0 lies outside m_values, so each of these calls has to check
  // before it reads or writes the current program's value.
  p2->L2R_SaveCurrentProg(0);
  p2->SendCurrentProgram();
  p2->L2R_SetCurrentProg(0, 0, 1);
  p2->SetAutomationValue(0, 5.0f);
  EXPECT_TRUE(p2->m_values.empty());
  // Damaged counts: refused before allocating.
  for (int32_t n : {-1, 1 << 30, INT32_MAX}) {
    // The data holds the count and nothing after it. The second loader gets its own file because
    // the first has already read these bytes.
    qv::CMemFile g(reinterpret_cast<const uint8_t*>(&n), 4);
    qv::CArchive a2(&g, qv::CArchive::load);
    EXPECT_THROW(p2->LoadProperties(a2, 115), SchematicLoadError) << n;
    qv::CMemFile h(reinterpret_cast<const uint8_t*>(&n), 4);
    qv::CArchive a3(&h, qv::CArchive::load);
    EXPECT_THROW(m2->LoadProperties(a3, 115), SchematicLoadError) << n;
  }
}

// Type 202 takes the manager's calls in the root, and type 203 components in the modules below
// receive them. They find it through the root's m_presetChildren, so no link crosses a module
// border.
TEST_F(Presets, InParentComponentsCarryTheManagersCalls) {
  auto* toChild = Add(root.get(), 202);
  EXPECT_EQ(root->m_presetChildren, toChild);
  root->AddLink(mgr, toChild, 0, 0);
  auto* sub = static_cast<CInstCustom*>(Add(root.get(), 1, "sub"));
  auto* inner = static_cast<CInstCustom*>(Add(sub, 1, "inner"));
  auto* other = static_cast<CInstCustom*>(Add(root.get(), 1, "other"));
  auto* own = static_cast<CInstCustom*>(Add(root.get(), 1, "own"));
  Add(own, 190);
  // A manager deeper down hides only its own module, not the modules above it.
  auto* outer = static_cast<CInstCustom*>(Add(root.get(), 1, "outer"));
  Add(static_cast<CInstCustom*>(Add(outer, 1, "deeper")), 190);
  std::vector<CInstPreset*> params;
  // Fixes the order of params: sub, inner, other, own, outer. inner lies two levels down and sub
  // has no type 202 of its own, so its lookup has to climb to the root.
  for (CInstCustom* m : {sub, inner, other, own, outer}) {
    auto* fromParent = Add(m, 203);
    auto* p = static_cast<CInstPreset*>(Add(m, 189));
    m->AddLink(fromParent, p, 0, 0);
    params.push_back(p);
  }
  Source* n = Drive(0, ConnType::Int);
  n->i = 3;
  Fire(0);
  EXPECT_EQ(params[0]->m_programs, 3);
  EXPECT_EQ(params[1]->m_programs, 3);
  EXPECT_EQ(params[2]->m_programs, 3);
  EXPECT_EQ(params[3]->m_programs, 1);  // hidden by its module's own manager
  EXPECT_EQ(params[4]->m_programs, 3);
  // Walks back from the parameter in sub along its one link to the output it starts at, whose
  // owner is the type 203 component.
  auto* in = static_cast<CInstPresetInParent*>(params[0]->Input(0)->GetLink(0)->GetStart()->GetOwner());
  EXPECT_EQ(in->FindPresetChildren(), toChild);
  // Detaching clears the root's pointer, so the lookup from sub returns null instead of a
  // component that has left the module; reattaching restores it.
  toChild->Detach();
  EXPECT_EQ(root->m_presetChildren, nullptr);
  EXPECT_EQ(in->FindPresetChildren(), nullptr);
  toChild->Reattach();
  EXPECT_EQ(root->m_presetChildren, toChild);
}

}  // namespace

namespace {

// Offers one FloatArray output and hands out a pointer to its own member, so a test can change a
// and trigger again. The unused int makes the constructor fit Make.
class ArraySource : public CInst {
 public:
  ArraySource(CInstCustom* parent, int) : CInst(nullptr, parent, nullptr, 0, 0) {
    auto* o = new CInstOutput(this, 3, 1);
    o->SetPin(GetOutputPinTemplate(ConnType::FloatArray));
    m_outputs.push_back(o);
  }
  CFloatArray* R2L_GetFloatArray(int, int) override { return &a; }
  CFloatArray a;
};

// m_rows holds one row per program, with one value per entry, and m_working the values in use.
// Input 1 sets the entry count, 2 the index, 4 the name, 9 the default and 10 the whole array.
TEST_F(Presets, ParameterArrayEntriesIndexAndNames) {
  auto* arr = static_cast<CInstPresetArray*>(Add(root.get(), 409));
  root->AddLink(mgr, arr, 0, 0);
  Source* n = Make<Source>(root.get(), ConnType::Int);
  Source* idx = Make<Source>(root.get(), ConnType::Int);
  Source* def = Make<Source>(root.get(), ConnType::Float);
  Source* name = Make<Source>(root.get(), ConnType::String);
  auto* whole = Make<ArraySource>(root.get(), 0);
  root->AddLink(n, arr, 0, 1);
  root->AddLink(idx, arr, 0, 2);
  root->AddLink(def, arr, 0, 9);
  root->AddLink(name, arr, 0, 4);
  root->AddLink(whole, arr, 0, 10);
  Source* progs = Drive(0, ConnType::Int);
  progs->i = 2;
  Fire(0);
  ASSERT_EQ(arr->m_rows.size(), 2u);
  def->f = 0.25f;
  n->i = 4;
  arr->L2R_TriggerId(arr->NewChangeId(), 1);
  EXPECT_EQ(arr->GetEntryCount(), 4);
  arr->m_rows[1] = {1, 2, 3, 4};
  // Growing from 4 to 6 entries keeps 1 to 4 and fills the new places with the default as it is
  // now, 9, not the earlier 0.25.
  def->f = 9.0f;
  n->i = 6;
  arr->L2R_TriggerId(arr->NewChangeId(), 1);
  EXPECT_EQ(arr->m_rows[1], (CFloatArray{1, 2, 3, 4, 9, 9}));
  // Index clamp.
  idx->i = 20;
  arr->L2R_TriggerId(arr->NewChangeId(), 2);
  EXPECT_EQ(arr->m_index, 5);
  idx->i = -4;
  arr->L2R_TriggerId(arr->NewChangeId(), 2);
  EXPECT_EQ(arr->m_index, 0);
  // A five-element array fills the rest from the default; a longer one is cut.
  whole->a = {1, 1, 1, 1, 1};
  arr->L2R_TriggerId(arr->NewChangeId(), 10);
  EXPECT_EQ(arr->m_working, (CFloatArray{1, 1, 1, 1, 1, 9}));
  whole->a = CFloatArray(10, 2.0f);
  arr->L2R_TriggerId(arr->NewChangeId(), 10);
  EXPECT_EQ(arr->m_working, CFloatArray(6, 2.0f));
  // Names per entry.
  name->s = "Gain";
  // With the first entry at list position 10, position 12 is entry 2, shown counting from 1 as
  // "Gain-3". Asking for a name must not move m_index, and -1 gives the plain name.
  arr->m_automationIndex = 10;
  EXPECT_EQ(arr->GetName(12), "Gain-3");
  EXPECT_EQ(arr->m_index, 0);
  EXPECT_EQ(arr->GetName(-1), "Gain");
  // Exported builds ignore the entry-count input.
  RunningModeFlags::exported = true;
  n->i = 2;
  arr->L2R_TriggerId(arr->NewChangeId(), 1);
  RunningModeFlags::exported = false;
  EXPECT_EQ(arr->GetEntryCount(), 6);
  // The manager lists the array's entries.
  mgr->BuildParameterList();
  EXPECT_EQ(mgr->m_automationList.size(), 6u);
  EXPECT_EQ(mgr->CountParameters(), 6);
}

TEST_F(Presets, ParameterArrayRecordAndLimits) {
  auto* arr = static_cast<CInstPresetArray*>(Add(root.get(), 409));
  arr->Resize(2, 3);
  arr->m_rows[1] = {4, 5, 6};
  // Differs from the rows, so the record has to carry the working values separately.
  arr->m_working = {7, 8, 9};
  arr->m_order = 3;
  qv::CMemFile f;
  {
    qv::CArchive ar(&f, qv::CArchive::store);
    arr->SaveProperties(ar);
  }
  auto bytes = f.bytes();
  qv::CMemFile in(bytes.data(), bytes.size());
  qv::CArchive ar(&in, qv::CArchive::load);
  std::unique_ptr<CInstPresetArray> a2(static_cast<CInstPresetArray*>(root->CreateChildByType(nullptr, root.get(), 409, 0, 0)));
  a2->LoadProperties(ar, 115);
  EXPECT_EQ(a2->m_rows[1], (CFloatArray{4, 5, 6}));
  EXPECT_EQ(a2->m_working, (CFloatArray{7, 8, 9}));
  EXPECT_EQ(a2->m_order, 3);
  // Damaged sizes: negative, rows above 9999, beyond the bytes, beyond the float budget.
  for (auto [r, n] : std::vector<std::pair<int32_t, int32_t>>{{-1, 1}, {1, -1}, {10000, 0}, {5, 1000}, {9999, 1 << 20}}) {
    int32_t rec[2] = {r, n};
    qv::CMemFile g(reinterpret_cast<const uint8_t*>(rec), 8);
    qv::CArchive a3(&g, qv::CArchive::load);
    EXPECT_THROW(a2->LoadProperties(a3, 115), SchematicLoadError) << r << "x" << n;
  }
  // A count that would pass the budget leaves the storage as it is.
  a2->SetEntryCount(1 << 24);
  EXPECT_EQ(a2->GetEntryCount(), 3);
}

}  // namespace

namespace {

// That Fire returns at all is part of the check, as a call passed round without end would hang or
// exhaust the stack.
TEST_F(Presets, CyclesOfPresetLinksEnd) {
  auto* section = Add(root.get(), 192);
  auto* p = static_cast<CInstPreset*>(Add(root.get(), 189));
  root->AddLink(mgr, section, 0, 0);
  root->AddLink(section, section, 0, 0);  // the section's output back into its input
  root->AddLink(section, p, 0, 0);
  // A wireless output carrying the Preset link round a cycle as well.
  auto* w = static_cast<CInstWirelessOut*>(Add(root.get(), 401, "P"));
  w->SetInputType(0, ConnType::Preset);
  root->AddLink(section, w, 0, 0);
  auto* sub = static_cast<CInstCustom*>(Add(root.get(), 1, "sub"));
  auto* win = static_cast<CInstWirelessIn*>(Add(sub, 402, "P"));
  win->SetOutputType(0, ConnType::Preset);
  auto* q = static_cast<CInstPreset*>(Add(sub, 189));
  sub->AddLink(win, q, 0, 0);
  // Called once win exists with the same caption "P", since w was created before there was an
  // input to find.
  w->Rebind();
  Source* n = Drive(0, ConnType::Int);
  n->i = 4;
  Fire(0);
  EXPECT_EQ(p->m_programs, 4);
  EXPECT_EQ(q->m_programs, 4);
  mgr->BuildParameterList();
  // p and q are each listed once, although the section's loop offers a second way to reach p.
  EXPECT_EQ(mgr->m_automationList.size(), 2u);
}

}  // namespace

namespace {

// Records whether an outside event was being delivered when it was triggered.
class OutsideEventSink : public Sink {
 public:
  using Sink::Sink;
  // Reads the flag during the call, because it is clear again by the time the test gets control
  // back.
  void L2R_TriggerId(int id, int in) override {
    Sink::L2R_TriggerId(id, in);
    seen.push_back(CSynth::IsMidiDelivery());
  }
  std::vector<bool> seen;
};

}  // namespace

// A preset change and a controller value push count as outside events while their values
// travel (redraws they cause wait for the GUI tick, as for incoming MIDI); the flag is clear
// again afterwards.
TEST_F(Presets, PresetChangesAndControllerPushesAreOutsideEvents) {
  auto* p = static_cast<CInstPreset*>(Add(root.get(), 189));
  root->AddLink(mgr, p, 0, 0);
  Source* n = Drive(0, ConnType::Int);
  n->i = 2;
  Fire(0);
  auto* out = Make<OutsideEventSink>(root.get(), ConnType::Float);
  root->AddLink(p, out, 0, 0);
  // The values have to differ: a host value equal to the current one sends nothing, and seen would
  // then be too short. The switch gives 2.0 and the push 5.0.
  p->m_values = {1.0f, 2.0f};
  mgr->SelectProgram(1, true, true);
  p->SetAutomationValue(0, 5.0f);
  ASSERT_EQ(out->seen.size(), 2u);
  EXPECT_TRUE(out->seen[0]) << "preset change";
  EXPECT_TRUE(out->seen[1]) << "controller push";
  EXPECT_FALSE(CSynth::IsMidiDelivery());
}
