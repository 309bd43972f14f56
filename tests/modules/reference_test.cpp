// Modules as values: Pointer and Child, the Reference's mirrored inputs, connector upkeep,
// record, string-variable holders, and entering a Reference through the engine.
#include <gtest/gtest.h>

#include <memory>

#include "catalogue/catalogue.h"
#include "catalogue/conntype.h"
#include "core/drawbase.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/link.h"
#include "core/synth.h"
#include "modules/instcustom.h"
#include "modules/propbinding.h"
#include "modules/reference.h"
#include "platform/archive.h"
#include "platform/draw/graphics.h"
#include "platform/draw/image.h"
#include "platform/msgbox.h"

namespace {

// Tests components that treat modules as values: a Pointer yields the module it sits in, a Child
// looks one up by caption, and a Reference mirrors the inputs of the module linked to it. The
// fixture creates components by type number and adds them to a module's contents, after which
// links carry the module values. Text supplies a caption that can change between pulls, and Var
// supplies a string variable to collect. A Reference brings its mirrored state up to date when it
// is drawn or entered, so the tests relink and then do one of these before checking.
class Text : public CInst {
 public:
  explicit Text(CInstCustom* parent) : CInst(nullptr, parent, nullptr, 0, 0) {
    auto* o = new CInstOutput(this, 3, 1);
    o->SetPin(GetOutputPinTemplate(ConnType::String));
    m_outputs.push_back(o);
  }
  std::string R2L_GetString(int, int, void*) override { return s; }
  std::string s;
};

// A string variable: appends its text to the collection it is handed.
class Var : public CInst {
 public:
  Var(CInstCustom* parent, std::string t) : CInst(nullptr, parent, nullptr, 0, 0), text(std::move(t)) {}
  // The argument is the address of a vector of CRefVarBase pointers passed as an integer, so the
  // cast must match that type exactly.
  void TreeVisitB(QvWord arg) override {
    reinterpret_cast<std::vector<CRefVarBase*>*>(arg)->push_back(new CRefVarString(text));
  }
  std::string text;
};

class References : public ::testing::Test {
 protected:
  // Message boxes are made headless so that none can wait for a user during the run.
  void SetUp() override {
    qv::SetMessageBoxesHeadless(true);
    InitSymbolLibrary();
  }
  // Creates the component through the module's own factory, then places it in that module's
  // contents. The order of calls is the order in the contents, which matters where captions
  // repeat.
  static CInst* Add(CInstCustom* m, int type, const std::string& cap = "") {
    CInst* c = m->CreateChildByType(m->m_pSynth, m, type, 4, 4);
    EXPECT_NE(c, nullptr) << type;
    c->SetCaption(cap);
    m->Contents().AddComponent(c);
    return c;
  }
};

TEST_F(References, PointerAndChildFindModulesByCaption) {
  std::unique_ptr<CInstCustom> root(NewRootModule(nullptr));
  auto* m = static_cast<CInstCustom*>(Add(root.get(), 1, "M"));
  CInst* ptr = Add(m, 121);
  // A Pointer has no input to set: the answer is the module that contains it.
  EXPECT_EQ(ptr->R2L_GetInstCustom(ptr->NewChangeId(), 0), m);
  Add(m, 126, "Gain");  // a plain component with the caption is skipped
  // Differs from the next module only in case and comes first, so a lookup that ignored case would
  // return it for "Gain".
  auto* gainLower = static_cast<CInstCustom*>(Add(m, 1, "gain"));
  auto* gain = static_cast<CInstCustom*>(Add(m, 1, "Gain"));
  // A second module with the same caption, to show that the first one in order wins.
  Add(m, 1, "Gain");
  CInst* child = Add(m, 124);
  EXPECT_EQ(child->GetTypeName(), "Child");
  auto* name = new Text(m);
  m->Contents().AddComponent(name);
  // Input 0 of the Child takes the module to search and input 1 the caption to look for.
  m->AddLink(ptr, child, 0, 0);
  m->AddLink(name, child, 0, 1);
  name->s = "Gain";
  EXPECT_EQ(child->R2L_GetInstCustom(child->NewChangeId(), 0), gain);
  name->s = "gain";
  EXPECT_EQ(child->R2L_GetInstCustom(child->NewChangeId(), 0), gainLower);
  name->s = "none";
  // A caption without a match gives null rather than the last module found.
  EXPECT_EQ(child->R2L_GetInstCustom(child->NewChangeId(), 0), nullptr);
  EXPECT_EQ(Add(m, 126)->GetTypeName(), "Sync");
}

// Links a Reference first to a module with four inputs and then to one with two. Types are
// compared rather than connectors, since those show whether an input was taken from the new module
// or left from the old one.
TEST_F(References, MirrorsInputsKeepsExtrasAndRecollectsVariables) {
  std::unique_ptr<CInstCustom> root(NewRootModule(nullptr));
  auto* four = static_cast<CInstCustom*>(Add(root.get(), 1, "four"));
  for (int t : {ConnType::Int, ConnType::Float, ConnType::String, ConnType::Trigger})
    Add(four, ModuleInputTypeForConnType(t));
  four->LayoutConnectors();
  auto* two = static_cast<CInstCustom*>(Add(root.get(), 1, "two"));
  Add(two, ModuleInputTypeForConnType(ConnType::String));
  Add(two, ModuleInputTypeForConnType(ConnType::String));
  two->LayoutConnectors();
  auto* var = new Var(two, "hello");
  two->Contents().AddComponent(var);
  ASSERT_EQ(four->GetInputCount(), 4);
  ASSERT_EQ(two->GetInputCount(), 2);
  auto* ref = static_cast<CInstReference*>(Add(root.get(), 120));
  EXPECT_TRUE(ref->IsReference());
  auto* ptr4 = Add(four, 121);
  auto* ptr2 = Add(two, 121);
  CLink* l = root->AddLink(ptr4, ref, 0, 0);
  ASSERT_NE(l, nullptr);
  qv::Bitmap bmp(200, 200, qv::PixelFormat32bppARGB);
  qv::Graphics g(&bmp);
  // Drawing is what makes the Reference pull its module and rebuild the mirrored inputs. The
  // bitmap serves as a target, and its pixels are not examined.
  ref->Draw(&g, 8.0f);
  ASSERT_EQ(ref->GetInputCount(), 5);
  std::vector<int> before;
  // Input 0 takes the module itself, so mirrored input i matches the module's input i - 1. The
  // types are copied now because the next drawing may change them.
  for (int i = 1; i < 5; ++i) before.push_back(ref->Input(i)->GetType());
  EXPECT_EQ(before[0], four->Input(0)->GetType());
  l->GetEnd()->RemoveLink(l);
  l->RemoveEverywhere();
  root->AddLink(ptr2, ref, 0, 0);
  ref->Draw(&g, 8.0f);
  // The count does not shrink with the smaller module: inputs 1 and 2 take its String types, while
  // 3 and 4 keep those of the earlier String and Trigger inputs.
  ASSERT_EQ(ref->GetInputCount(), 5);
  EXPECT_EQ(ref->Input(1)->GetType(), two->Input(0)->GetType());
  EXPECT_EQ(ref->Input(3)->GetType(), before[2]);
  EXPECT_EQ(ref->Input(4)->GetType(), before[3]);
  // The new module holds one Var, so one holder is collected; indices outside the list give null
  // instead of reading past it.
  ASSERT_EQ(ref->m_stringVars.size(), 1u);
  std::string v;
  ref->GetStringVar(0)->GetValue(v);
  EXPECT_EQ(v, "hello");
  EXPECT_EQ(ref->GetStringVar(1), nullptr);
  EXPECT_EQ(ref->GetStringVar(-1), nullptr);
}

TEST_F(References, UpkeepAndRecord) {
  std::unique_ptr<CInstCustom> root(NewRootModule(nullptr));
  auto* ref = static_cast<CInstReference*>(Add(root.get(), 120));
  auto* sink = static_cast<CInstReference*>(Add(root.get(), 120));
  ASSERT_EQ(ref->GetOutputCount(), 1);
  root->AddLink(ref, sink, 0, 1);
  // Linking the last free output does not add another by itself here; this pass does, so that a
  // spare is available again.
  ref->TreeVisitA();
  EXPECT_EQ(ref->GetOutputCount(), 2);
  // Gives the spare a type of its own, so the record must store types as well as counts.
  ref->Output(1)->SetGenericType(ConnType::Float);
  qv::CMemFile f;
  {
    qv::CArchive ar(&f, qv::CArchive::store);
    ref->SaveProperties(ar);
  }
  auto bytes = f.bytes();
  qv::CMemFile in(bytes.data(), bytes.size());
  qv::CArchive ar(&in, qv::CArchive::load);
  std::unique_ptr<CInst> copy(root->CreateChildByType(nullptr, root.get(), 120, 0, 0));
  copy->LoadProperties(ar, 115);
  EXPECT_EQ(copy->GetInputCount(), ref->GetInputCount());
  EXPECT_EQ(copy->GetOutputCount(), 2);
  EXPECT_EQ(copy->Output(1)->GetType(), ConnType::Float);
  // Damaged counts are load errors.
  for (int32_t n : {-1, 1000, INT32_MAX}) {
    // The record holds nothing but the count. A negative, an oversized and the largest possible
    // count must each be refused as a load error.
    qv::CMemFile g(reinterpret_cast<const uint8_t*>(&n), 4);
    qv::CArchive a2(&g, qv::CArchive::load);
    std::unique_ptr<CInst> bad(root->CreateChildByType(nullptr, root.get(), 120, 0, 0));
    EXPECT_THROW(bad->LoadProperties(a2, 115), SchematicLoadError) << n;
  }
}

TEST_F(References, EnteringPullsTheModuleAfresh) {
  CSynth engine;
  std::unique_ptr<CInstCustom> root(NewRootModule(&engine));
  engine.m_pCurrentModule = root.get();
  auto* a = static_cast<CInstCustom*>(Add(root.get(), 1, "a"));
  auto* b = static_cast<CInstCustom*>(Add(root.get(), 1, "b"));
  auto* var = new Var(b, "from b");
  b->Contents().AddComponent(var);
  auto* ref = static_cast<CInstReference*>(Add(root.get(), 120));
  CLink* l = root->AddLink(Add(a, 121), ref, 0, 0);
  qv::Bitmap bmp(100, 100, qv::PixelFormat32bppARGB);
  qv::Graphics g(&bmp);
  ref->Draw(&g, 8.0f);
  EXPECT_EQ(ref->m_module, a);
  // Relinked to b without a drawing: entering still opens b.
  l->GetEnd()->RemoveLink(l);
  l->RemoveEverywhere();
  root->AddLink(Add(b, 121), ref, 0, 0);
  // Entering has to pull the link again, because the module remembered from the drawing is still
  // a.
  engine.EnterModule(ref, nullptr, 8.0f, 0, 0);
  EXPECT_EQ(engine.m_pCurrentModule, b);
  EXPECT_EQ(engine.m_pCurrentReference, ref);
  ASSERT_NE(PropertyHooks().GetValueHolder, nullptr);
  // The holder comes from the current Reference's collected variables, so its text shows that they
  // were gathered from b as well.
  CRefVarBase* h = PropertyHooks().GetValueHolder(&engine, 0);
  ASSERT_NE(h, nullptr);
  std::string v;
  h->GetValue(v);
  EXPECT_EQ(v, "from b");
  // The root is destroyed before the engine, being declared later, so the engine must not be left
  // pointing at a module inside it.
  engine.m_pCurrentModule = nullptr;
}

}  // namespace
