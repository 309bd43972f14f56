// The module component: forwarding across borders, borders' detach and reattach, the
// module and contents records (round trip, old versions, refusals).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "app/schematicdoc.h"
#include "catalogue/catalogue.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/link.h"
#include "core/mousemsg.h"
#include "core/synth.h"
#include "modules/borders.h"
#include "modules/container.h"
#include "modules/guiobject.h"
#include "modules/instcustom.h"
#include "platform/msgbox.h"

namespace {

// A test-only producer: one Float output answering a fixed value.
class FloatSource : public CInst {
 public:
  explicit FloatSource(CInstCustom* parent, float v) : CInst(nullptr, parent, nullptr, 0, 0), m_value(v) {
    auto* o = new CInstOutput(this, 3, 1);
    o->SetPin(GetOutputPinTemplate(2));
    m_outputs.push_back(o);
  }
  float R2L_GetFloat(int, int) override { return m_value; }
  float m_value;
};

class Modules : public ::testing::Test {
 protected:
  void SetUp() override {
    qv::SetMessageBoxesHeadless(true);
    qv::ClearRecordedMessageBoxes();
    InitSymbolLibrary();
  }
  static CInst* Add(CInstCustom* m, int type, int x, int y, const std::string& caption = "") {
    CInst* c = m->CreateChildByType(m->m_pSynth, m, type, x, y);
    EXPECT_NE(c, nullptr) << "type " << type;
    if (!c) return nullptr;
    c->SetCaption(caption);
    m->Contents().AddComponent(c);
    return c;
  }
  static std::vector<uint8_t> Save(CInstCustom* root, bool container = false) {
    qv::CMemFile out;
    ExportedAppHeader h;
    h.appName = "t";
    SaveSchematicStream(out, nullptr, root, h, container);
    return out.bytes();
  }
  static SchematicDocument Load(const std::vector<uint8_t>& bytes, int version = 115) {
    qv::CMemFile f(bytes.data(), bytes.size());
    return LoadSchematicStream(f, nullptr, version);
  }
};

// Builds a tree that uses every record the module subsystem writes.
std::unique_ptr<CInstCustom> RichTree() {
  std::unique_ptr<CInstCustom> root(NewRootModule(nullptr));
  root->SetCaption("root");
  auto add = [](CInstCustom* m, int type, int x, int y, const char* cap) {
    CInst* c = m->CreateChildByType(nullptr, m, type, x, y);
    c->SetCaption(cap);
    m->Contents().AddComponent(c);
    return c;
  };
  auto* wide = static_cast<CInstCustom*>(add(root.get(), 1, 20, 2, "wide"));
  for (int i = 0; i < 300; ++i) add(wide, 3, 1, i % 250, "w");
  wide->LayoutConnectors();
  auto* sub = static_cast<CInstCustom*>(add(root.get(), 1, 10, 4, "sub"));
  sub->m_syncId = 9;
  sub->m_zoom = 12.0f;
  sub->m_viewX = 3.5f;
  CInst* gin = add(sub, 138, 1, 2, "gin");
  static_cast<CInstAllIn*>(gin)->m_label = "Gain";
  static_cast<CInstAllIn*>(gin)->SetOutputType(0, 2);
  CInst* gout = add(sub, 139, 12, 2, "gout");
  static_cast<CInstAllOut*>(gout)->SetInputType(0, 39);
  CInst* fin = add(sub, 3, 1, 6, "fin");
  CInst* fout = add(sub, 5, 12, 6, "fout");
  sub->AddLink(fin, fout, 0, 0);
  CLink* l = sub->AddLink(gin, fout, 0, 0);
  l->EnsureBendPoints()->Append(5, 3);
  l->EnsureBendPoints()->Append(6, 7);
  sub->LayoutConnectors();
  // Front panels: a Module GUI with a GUI Object below it, and a module with both a
  // Module Properties and a Module GUI component (panel kind 3).
  auto* panel = static_cast<CInstCustom*>(add(root.get(), 1, 50, 2, "panel"));
  auto* mgui = dynamic_cast<CInstModStart*>(add(panel, 16, 2, 2, "MGUI"));
  EXPECT_TRUE(mgui);
  CInst* gobj = add(panel, 146, 8, 2, "obj");
  panel->AddLink(mgui, gobj, 0, 0);
  mgui->m_originX = 1.5f;
  panel->SetPanelSize(12, 7);
  mgui->SetArea(0.4f, 1.6f, 2.5f, 1.5f, true);
  static_cast<CInstGuiObject*>(gobj)->m_enabled = 0;
  auto* both = static_cast<CInstCustom*>(add(root.get(), 1, 60, 2, "both"));
  CInst* props = add(both, 400, 2, 2, "Props");
  add(both, 16, 2, 6, "MGUI");
  both->m_pPanelComponent = props;  // the properties panel shown, as after the editor's switch
  both->m_propsShiftX = 3;
  both->m_propsShiftY = 1;
  auto* locked = static_cast<CInstCustom*>(add(root.get(), 543, 30, 8, "locked"));
  // 543 makes a plain module: a locked module takes its flag from its record's flags byte.
  EXPECT_FALSE(locked->GetFlags() & kModuleLocked);
  locked->SetFlags(locked->GetFlags() | kModuleLocked);
  CInst* a = add(root.get(), 3, 2, 2, "a");
  CInst* b = add(root.get(), 3, 2, 8, "b");
  CInst* o = add(root.get(), 5, 40, 4, "o");
  root->AddLink(a, sub, 0, 1);
  root->AddLink(b, sub, 0, 1)->EnsureBendPoints()->Append(9, 9);
  root->AddLink(sub, o, 1, 0);
  root->AddLink(a, o, 0, 0);
  root->LayoutConnectors();
  return root;
}

}  // namespace

TEST_F(Modules, ModuleOfFloatInputsAndOutputAnswersTheSum) {
  std::unique_ptr<CInstCustom> root(NewRootModule(nullptr));
  auto* m = static_cast<CInstCustom*>(Add(root.get(), 1, 10, 4, "adder"));
  CInst* x = Add(m, 3, 2, 2);
  CInst* y = Add(m, 3, 2, 6);
  CInst* s = Add(m, 5, 14, 4);
  ASSERT_TRUE(m->AddLink(x, s, 0, 0));
  ASSERT_TRUE(m->AddLink(y, s, 0, 0));
  ASSERT_EQ(m->GetInputCount(), 2);
  ASSERT_EQ(m->GetOutputCount(), 1);
  auto* p = new FloatSource(root.get(), 3.0f);
  auto* q = new FloatSource(root.get(), 4.5f);
  root->Contents().AddComponent(p);
  root->Contents().AddComponent(q);
  ASSERT_TRUE(root->AddLink(p, m, 0, 0));
  ASSERT_TRUE(root->AddLink(q, m, 0, 1));
  EXPECT_FLOAT_EQ(m->R2L_GetFloat(m->NewChangeId(), 0), 7.5f);
  // Pulled through the module's output connector by a consumer outside.
  CInst* out = Add(root.get(), 5, 30, 4);
  ASSERT_TRUE(root->AddLink(m, out, 0, 0));
  EXPECT_FLOAT_EQ(out->Input(0)->GetFloat(out->NewChangeId()), 7.5f);
  // Out of range and border-less indices give the neutral value.
  EXPECT_EQ(m->R2L_GetFloat(1, 5), 0.0f);
  EXPECT_EQ(m->R2L_GetFloat(1, -1), 0.0f);
}

TEST_F(Modules, UnattachedBorderReportsAndAnswersNeutral) {
  std::unique_ptr<CInstAllIn> in(new CInstAllIn(nullptr, nullptr, SymbolOfType(3), 0, 0));
  EXPECT_EQ(in->R2L_GetFloat(1, 0), 0.0f);
  EXPECT_EQ(in->R2L_GetInt(1, 0), 0);
  std::unique_ptr<CInstAllOut> out(new CInstAllOut(nullptr, nullptr, SymbolOfType(5), 0, 0));
  out->L2R_TriggerId(1, 0);
  auto boxes = qv::RecordedMessageBoxes();
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0].text, "CInstAllIn::R2L_GetFloat> m_inIndex==-1");
  EXPECT_EQ(boxes[1].text, "CInstAllIn::R2L_GetFloat> m_inIndex==-1");
  EXPECT_EQ(boxes[2].text, "CInstAllOut::L2R_TriggerId> m_outIndex==-1");
}

TEST_F(Modules, BorderDeleteAndReattachRenumbers) {
  std::unique_ptr<CInstCustom> root(NewRootModule(nullptr));
  auto* m = static_cast<CInstCustom*>(Add(root.get(), 1, 10, 4, "m"));
  CInst* b0 = Add(m, 3, 2, 2, "b0");
  CInst* b1 = Add(m, 3, 2, 4, "b1");
  CInst* b2 = Add(m, 3, 2, 6, "b2");
  std::vector<FloatSource*> src;
  for (int i = 0; i < 3; ++i) {
    src.push_back(new FloatSource(root.get(), float(i + 1)));
    root->Contents().AddComponent(src.back());
    ASSERT_TRUE(root->AddLink(src.back(), m, 0, i));
  }
  CInstInput* second = m->Input(1);
  m->Contents().RemoveComponent(b1);
  ASSERT_EQ(m->GetInputCount(), 2);
  EXPECT_EQ(static_cast<CInstAllIn*>(b0)->m_inIndex, 0);
  EXPECT_EQ(static_cast<CInstAllIn*>(b2)->m_inIndex, 1);
  EXPECT_EQ(m->Input(1)->GetIndex(), 1);
  EXPECT_EQ(src[1]->Output(0)->GetLinkCount(), 0);  // the outside link is inactive
  EXPECT_FLOAT_EQ(static_cast<CInstAllIn*>(b2)->R2L_GetFloat(m->NewChangeId(), 0), 3.0f);
  m->Contents().InsertComponent(b1);
  ASSERT_EQ(m->GetInputCount(), 3);
  EXPECT_EQ(m->Input(1), second);
  EXPECT_EQ(src[1]->Output(0)->GetLinkCount(), 1);
  EXPECT_EQ(static_cast<CInstAllIn*>(b2)->m_inIndex, 2);
  EXPECT_FLOAT_EQ(static_cast<CInstAllIn*>(b1)->R2L_GetFloat(m->NewChangeId(), 0), 2.0f);
  EXPECT_EQ(b1->GetListIndex(), 1);
}

TEST_F(Modules, ConnectorsFollowTheBordersPositions) {
  std::unique_ptr<CInstCustom> m(NewRootModule(nullptr));
  CInst* low = Add(m.get(), 3, 2, 9);
  CInst* high = Add(m.get(), 3, 2, 1);
  m->LayoutConnectors();
  EXPECT_EQ(static_cast<CInstAllIn*>(high)->m_inIndex, 0);
  EXPECT_EQ(static_cast<CInstAllIn*>(low)->m_inIndex, 1);
  EXPECT_EQ(m->Input(0)->m_yOffset, 2);
  EXPECT_EQ(m->Input(1)->m_yOffset, 4);
  m->SetPanelSize(8, 1);
  EXPECT_EQ(m->m_symbolWidth, 6);
  EXPECT_EQ(m->m_symbolHeight, 6);
}

TEST_F(Modules, GenericTemplateBordersResolveAcrossTheBorder) {
  CSynth engine;
  std::unique_ptr<CInstCustom> root(NewRootModule(&engine));
  auto* m = static_cast<CInstCustom*>(Add(root.get(), 1, 10, 4, "m"));
  auto* gin = static_cast<CInstAllIn*>(Add(m, 138, 2, 2));
  auto* gout = static_cast<CInstAllOut*>(Add(m, 139, 12, 2));
  EXPECT_EQ(gin->Output(0)->GetType(), 20);
  EXPECT_EQ(m->Input(0)->GetType(), 20);
  // Outside, a Float producer linked to the module input: the input and its border take Float.
  auto* src = new FloatSource(root.get(), 2.0f);
  root->Contents().AddComponent(src);
  ASSERT_TRUE(root->AddLink(src, m, 0, 0));
  m->UpdateInputTypes();
  EXPECT_EQ(gin->Output(0)->GetType(), 2);
  EXPECT_EQ(m->Input(0)->GetType(), 2);
  // Inside, the template output border linked from the (now Float) input border takes Float.
  ASSERT_TRUE(m->AddLink(gin, gout, 0, 0));
  gout->AdoptInputType(0);
  m->UpdateOutputTypes();
  EXPECT_EQ(gout->Input(0)->GetType(), 2);
  EXPECT_EQ(m->Output(0)->GetType(), 2);
  EXPECT_FLOAT_EQ(m->R2L_GetFloat(m->NewChangeId(), 0), 2.0f);
  // Unlinked on both sides and not loading: back to Template with flags 0.
  for (CLink* l : {src->Output(0)->GetLink(0), m->Contents().m_links.front()}) {
    l->GetEnd()->RemoveLink(l);
    l->RemoveEverywhere();
  }
  m->UpdateInputTypes();
  m->UpdateOutputTypes();
  EXPECT_EQ(gin->Output(0)->GetType(), 20);
  EXPECT_EQ(gout->Input(0)->GetType(), 20);
  EXPECT_EQ(gin->m_typeFlags, 0);
}

TEST_F(Modules, DuplicatedGeneralBordersDeclareTheSourcesType) {
  CSynth engine;
  std::unique_ptr<CInstCustom> root(NewRootModule(&engine));
  auto* m = static_cast<CInstCustom*>(Add(root.get(), 1, 10, 4, "m"));
  auto* gin = static_cast<CInstAllIn*>(Add(m, 138, 2, 2));
  auto* gout = static_cast<CInstAllOut*>(Add(m, 139, 12, 2));
  auto* src = new FloatSource(root.get(), 2.0f);
  root->Contents().AddComponent(src);
  ASSERT_TRUE(root->AddLink(src, m, 0, 0));
  m->UpdateInputTypes();
  ASSERT_TRUE(m->AddLink(gin, gout, 0, 0));
  gout->AdoptInputType(0);
  ASSERT_EQ(gin->Output(0)->GetType(), 2);
  ASSERT_EQ(gout->Input(0)->GetType(), 2);
  // Stream borders carrying a concrete stream type (Mono) from their links.
  auto* sin = static_cast<CInstAllIn*>(Add(m, 138, 2, 6));
  auto* sout = static_cast<CInstAllOut*>(Add(m, 139, 12, 6));
  sin->m_typeFlags = kBorderDeclared | kBorderStream;
  sin->CInst::SetOutputType(0, 6);
  sout->m_typeFlags = kBorderDeclared | kBorderBoolStream;
  sout->CInst::SetInputType(0, 25);
  // A border declaring Float keeps Float.
  auto* fin = static_cast<CInstAllIn*>(Add(m, 138, 2, 10));
  fin->SetOutputType(0, 2);

  auto* target = static_cast<CInstCustom*>(Add(root.get(), 1, 30, 4, "target"));
  struct Case {
    CInst* source;
    bool input;  // an input border (its output 0) or an output border (its input 0)
    int type;
    uint8_t flags;
  } const cases[] = {
      {gin, true, 20, 0},
      {gout, false, 20, 0},
      {sin, true, 39, kBorderDeclared | kBorderStream},
      {sout, false, 44, kBorderDeclared | kBorderBoolStream},
      {fin, true, 2, kBorderDeclared},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "source type " << (c.input ? c.source->Output(0)->GetType() : c.source->Input(0)->GetType()));
    CInst* copy = c.source->Duplicate(target);
    ASSERT_NE(copy, nullptr);
    if (c.input) {
      auto* b = dynamic_cast<CInstAllIn*>(copy);
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(b->Output(0)->GetType(), c.type);
      EXPECT_EQ(b->m_typeFlags, c.flags);
      ASSERT_NE(target->Input(b->m_inIndex), nullptr);
      EXPECT_EQ(target->Input(b->m_inIndex)->GetType(), c.type);
    } else {
      auto* b = dynamic_cast<CInstAllOut*>(copy);
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(b->Input(0)->GetType(), c.type);
      EXPECT_EQ(b->m_typeFlags, c.flags);
      ASSERT_NE(target->Output(b->m_outIndex), nullptr);
      EXPECT_EQ(target->Output(b->m_outIndex)->GetType(), c.type);
    }
  }
}

TEST_F(Modules, SaveLoadSaveIsByteIdentical) {
  auto root = RichTree();
  const auto first = Save(root.get());
  SchematicDocument doc = Load(first);
  ASSERT_TRUE(doc.ownedRoot);
  const auto second = Save(doc.ownedRoot.get());
  ASSERT_EQ(second.size(), first.size());
  for (size_t i = 0; i < first.size(); ++i) ASSERT_EQ(int(second[i]), int(first[i])) << "at byte " << i << " of " << first.size();
  // The wide module keeps its 300 children, written as 255 plus a 16-bit count.
  CInstCustom* r = doc.ownedRoot.get();
  auto* wide = static_cast<CInstCustom*>(r->Contents().m_children[0]);
  EXPECT_EQ(wide->Contents().m_children.size(), 300u);
  EXPECT_EQ(wide->GetInputCount(), 300);
  auto* sub = static_cast<CInstCustom*>(r->Contents().m_children[1]);
  EXPECT_EQ(sub->m_syncId, 9);
  EXPECT_EQ(static_cast<CInstAllIn*>(sub->Contents().m_children[0])->m_label, "Gain");
  auto* panel = static_cast<CInstCustom*>(r->Contents().m_children[2]);
  auto* mgui = dynamic_cast<CInstModStart*>(panel->m_pPanelComponent);
  ASSERT_TRUE(mgui);
  EXPECT_EQ(panel->m_pModuleGui, mgui);
  EXPECT_EQ(mgui->m_symbolWidth, 10);
  EXPECT_FLOAT_EQ(mgui->m_originX, 1.5f);
  EXPECT_FLOAT_EQ(mgui->m_areaX, 1.0f);
  EXPECT_FLOAT_EQ(mgui->m_areaY, 2.0f);
  EXPECT_EQ(static_cast<CInstGuiObject*>(panel->Contents().m_children[1])->m_enabled, 0);
  auto* both = static_cast<CInstCustom*>(r->Contents().m_children[3]);
  EXPECT_TRUE(both->PanelIsProperties());
  EXPECT_TRUE(both->m_pModuleGui);
  EXPECT_EQ(both->m_propsShiftX, 3);
  EXPECT_TRUE(static_cast<CInstCustom*>(r->Contents().m_children[4])->GetFlags() & kModuleLocked);
  ASSERT_EQ(sub->Contents().m_links.size(), 2u);
  ASSERT_TRUE(sub->Contents().m_links[1]->GetBendPoints());
  EXPECT_EQ(sub->Contents().m_links[1]->GetBendPoints()->GetCount(), 2);
}

TEST_F(Modules, ContainerOfASavedSchematicUnzipsToThePlainStream) {
  auto root = RichTree();
  const auto plain = Save(root.get(), false);
  const auto zip = Save(root.get(), true);
  ASSERT_LT(zip.size(), plain.size());
  const std::string path = std::string(QV_TEST_TMP) + "/modules_container.zip";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(zip.data()), std::streamsize(zip.size()));
  std::FILE* p = popen(("unzip -p '" + path + "'").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::vector<uint8_t> got;
  uint8_t buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) got.insert(got.end(), buf, buf + n);
  EXPECT_EQ(pclose(p), 0);
  EXPECT_EQ(got, plain);
  // A tiny schematic stays plain.
  std::unique_ptr<CInstCustom> tiny(NewRootModule(nullptr));
  EXPECT_EQ(Save(tiny.get(), true), Save(tiny.get(), false));
  SchematicDocument doc = Load(zip);
  EXPECT_TRUE(doc.wasZip);
}

TEST_F(Modules, RefusedTypeStopsTheLoadAndNamesTheId) {
  std::unique_ptr<CInstCustom> root(NewRootModule(nullptr));
  auto* m = static_cast<CInstCustom*>(Add(root.get(), 1, 10, 4, "m"));
  Add(m, 3, 2, 2);
  Add(m, 3, 2, 4);
  auto bytes = Save(root.get());
  // Replace the second border's type id (3) inside m by 1199, which nothing builds.
  size_t hits = 0;
  for (size_t i = 0; i + 4 < bytes.size(); ++i)
    if (bytes[i] == 3 && bytes[i + 1] == 0 && bytes[i + 2] == 2 && bytes[i + 3] == 4) {
      bytes[i] = 0xAF;
      bytes[i + 1] = 0x04;
      ++hits;
    }
  ASSERT_EQ(hits, 1u);
  qv::ClearRecordedMessageBoxes();
  try {
    Load(bytes);
    FAIL() << "the load should stop";
  } catch (const SchematicLoadError& e) {
    EXPECT_NE(std::string(e.what()).find("1199"), std::string::npos);
  }
  auto boxes = qv::RecordedMessageBoxes();
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes[0].text, "Schematic Load: Type not found");
}

TEST_F(Modules, DamagedCountsAndLinksAreRefusedOrDropped) {
  std::unique_ptr<CInstCustom> root(NewRootModule(nullptr));
  root->SetCaption("root");
  CInst* a = Add(root.get(), 3, 2, 2);
  CInst* o = Add(root.get(), 5, 12, 2);
  root->AddLink(a, o, 0, 0);
  const auto good = Save(root.get());
  // Find the contents record: child count 2 followed by the first type id 3.
  size_t at = 0;
  for (size_t i = 0; i + 3 < good.size(); ++i)
    if (good[i] == 2 && good[i + 1] == 3 && good[i + 2] == 0 && good[i + 3] == 2) at = i;
  ASSERT_NE(at, 0u);
  {
    auto bad = good;  // a child count of 255 + 65535 that the file cannot hold
    bad[at] = 255;
    bad.insert(bad.begin() + long(at) + 1, {0xFF, 0xFF});
    EXPECT_THROW(Load(bad), SchematicLoadError);
  }
  // Layout after the children: u16 link count, then u8 bends, i16 start, u8 out, i16 end,
  // u8 in, u8 and u8 positions.
  size_t lc = 0;
  for (size_t i = at; i + 10 < good.size(); ++i)
    if (good[i] == 1 && good[i + 1] == 0 && good[i + 2] == 0 && good[i + 3] == 0 && good[i + 4] == 0 &&
        good[i + 5] == 0 && good[i + 6] == 1 && good[i + 7] == 0)
      lc = i;
  ASSERT_NE(lc, 0u);
  // Damaged link records: every one is dropped and the rest loads. An end index outside the
  // module's components gets the module's message; a connector index beyond the component's
  // connectors drops the link silently.
  struct Case {
    const char* name;
    size_t offset;
    std::vector<uint8_t> patch;
    const char* message;  // empty: no message box
  };
  const Case cases[] = {
      {"end index 9", 6, {9, 0}, "Could not create link inside module root. Please report to the software support team."},
      {"end index -1", 6, {0xFF, 0xFF}, "Could not create link inside module root. Please report to the software support team."},
      {"start index 2", 3, {2, 0}, "Could not create link inside module root. Please report to the software support team."},
      {"input index 7", 8, {7}, ""},
      {"output index 7", 5, {7}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto bad = good;
    for (size_t b = 0; b < c.patch.size(); ++b) bad[lc + c.offset + b] = c.patch[b];
    qv::ClearRecordedMessageBoxes();
    SchematicDocument doc = Load(bad);
    EXPECT_TRUE(doc.ownedRoot->Contents().m_links.empty());
    for (CInst* child : doc.ownedRoot->Contents().m_children) {
      for (int i = 0; i < child->GetInputCount(); ++i) EXPECT_TRUE(child->Input(i)->Links().empty());
      for (int i = 0; i < child->GetOutputCount(); ++i) EXPECT_TRUE(child->Output(i)->Links().empty());
    }
    auto boxes = qv::RecordedMessageBoxes();
    if (*c.message) {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].text, c.message);
    } else {
      EXPECT_TRUE(boxes.empty());
    }
  }
  // Every truncation of the stream is refused without a crash.
  for (size_t cut = 0; cut < good.size(); ++cut) {
    std::vector<uint8_t> part(good.begin(), good.begin() + long(cut));
    EXPECT_ANY_THROW(Load(part)) << cut;
  }
}

TEST_F(Modules, OlderGeneralBorderRecords) {
  // A Module Input of version 50 with flags 7 reads flags 1; type 10 before 88 becomes 23.
  std::unique_ptr<CInstCustom> m(NewRootModule(nullptr));
  auto* in = static_cast<CInstAllIn*>(m->CreateChildByType(nullptr, m.get(), 138, 0, 0));
  m->Contents().AddComponent(in);
  qv::CMemFile f;
  {
    qv::CArchive ar(&f, qv::CArchive::store);
    ar << uint8_t(10) << uint8_t(7);
    ar.WriteString("L");
  }
  f.SeekToBegin();
  qv::CArchive ar(&f, qv::CArchive::load);
  in->LoadProperties(ar, 50);
  EXPECT_EQ(in->m_typeFlags, 1);
  EXPECT_EQ(in->Output(0)->GetType(), GetOutputPinTemplate(23) ? 23 : 20);
  EXPECT_EQ(in->m_label, "L");
}

TEST_F(Modules, ExcludedModulesBecomePlaceholdersInExports) {
  CSynth engine;
  std::unique_ptr<CInstCustom> root(NewRootModule(&engine));
  CInst* a = Add(root.get(), 3, 2, 2, "a");
  auto* secret = static_cast<CInstCustom*>(Add(root.get(), 1, 8, 2, "secret"));
  Add(secret, 3, 1, 1, "x");
  secret->SetFlags(secret->GetFlags() | kModuleExcludedFromExport);
  CInst* b = Add(root.get(), 3, 2, 6, "b");
  CInst* o = Add(root.get(), 5, 20, 2, "o");
  root->AddLink(a, secret, 0, 0);
  root->AddLink(b, o, 0, 0);
  engine.m_exportSave = 1;
  const auto bytes = Save(root.get());
  engine.m_exportSave = 0;
  SchematicDocument doc = Load(bytes);
  CInstCustom* r = doc.ownedRoot.get();
  ASSERT_EQ(r->Contents().m_children.size(), 3u);
  EXPECT_EQ(r->Contents().m_children[1]->GetCaption(), "b");
  EXPECT_EQ(r->Contents().m_children[1]->GetListIndex(), 1);
  ASSERT_EQ(r->Contents().m_links.size(), 1u);
  EXPECT_EQ(r->Contents().m_links[0]->GetStart()->GetOwner()->GetCaption(), "b");
  EXPECT_EQ(r->Contents().m_links[0]->GetEnd()->GetOwner()->GetCaption(), "o");
  // Without the export the module is written in full.
  SchematicDocument full = Load(Save(root.get()));
  EXPECT_EQ(full.ownedRoot->Contents().m_children.size(), 4u);
  EXPECT_EQ(full.ownedRoot->Contents().m_links.size(), 2u);
}

TEST_F(Modules, PressedPanelModuleOnlyDuringAPress) {
  CSynth engine;
  std::unique_ptr<CInstCustom> root(NewRootModule(&engine));
  auto* m = static_cast<CInstCustom*>(Add(root.get(), 1, 8, 2, "m"));
  Add(m, 16, 1, 1, "MGUI");
  ASSERT_TRUE(m->m_pPanelComponent);
  CMouseMsg press(CMouseMsg::LeftDown, 9.5f, 3.5f, 8.0f);
  m->OnPanelEvent(&press);
  EXPECT_EQ(engine.m_pPressedPanelModule, nullptr);
  EXPECT_FLOAT_EQ(press.m_x, 9.5f);
}

TEST_F(Modules, EndlessNestingIsRefused) {
  for (int depth : {kMaxModuleNesting - 1, kMaxModuleNesting + 5}) {
    std::unique_ptr<CInstCustom> root(NewRootModule(nullptr));
    CInstCustom* m = root.get();
    for (int i = 0; i < depth; ++i) m = static_cast<CInstCustom*>(Add(m, 1, 1, 1));
    const auto bytes = Save(root.get());
    if (depth < kMaxModuleNesting) {
      EXPECT_NO_THROW(Load(bytes));
    } else {
      EXPECT_THROW(Load(bytes), SchematicLoadError);
    }
  }
}

// An output with more links than a position byte can number (and an input likewise, here
// reordered after its links were made) reads back in its order, through two saves and loads;
// a short list is still ordered by its position bytes.
TEST_F(Modules, LongLinkListsKeepTheirOrderThroughSaveAndLoad) {
  std::unique_ptr<CInstCustom> root(NewRootModule(nullptr));
  root->SetCaption("root");
  CInst* fan = Add(root.get(), 3, 2, 2, "fan");
  CInst* sink = Add(root.get(), 5, 40, 2, "sink");
  for (int i = 0; i < 300; ++i) {
    CInst* o = Add(root.get(), 5, 20, 2 + i % 200, "o" + std::to_string(i));
    root->AddLink(fan, o, 0, 0);
    CInst* s = Add(root.get(), 3, 30, 2 + i % 200, "s" + std::to_string(i));
    root->AddLink(s, sink, 0, 0);
  }
  // The sink's first link moved last: its list is no longer in the order the links were made.
  ASSERT_TRUE(sink->Input(0)->MoveLink(0, -1));
  // Three links into one more input, then the first moved last (positions 1, 2, 0 by record).
  CInst* three = Add(root.get(), 5, 50, 2, "three");
  CLink* first = root->AddLink(fan, three, 0, 0);
  root->AddLink(Add(root.get(), 3, 50, 8, "t1"), three, 0, 0);
  root->AddLink(Add(root.get(), 3, 50, 12, "t2"), three, 0, 0);
  ASSERT_TRUE(three->Input(0)->MoveLink(0, -1));
  ASSERT_EQ(three->Input(0)->Links().back(), first);
  auto bytes = Save(root.get());
  for (int cycle = 0; cycle < 2; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    SchematicDocument doc = Load(bytes);
    CInstCustom* r = doc.ownedRoot.get();
    const auto& kids = r->Contents().m_children;
    const auto& out = kids[0]->Output(0)->Links();
    const auto& in = kids[1]->Input(0)->Links();
    ASSERT_EQ(out.size(), 301u);
    ASSERT_EQ(in.size(), 300u);
    for (size_t i = 0; i < 300; ++i) {
      ASSERT_EQ(out[i]->GetEnd()->GetOwner()->GetCaption(), "o" + std::to_string(i)) << i;
      ASSERT_EQ(in[i]->GetStart()->GetOwner()->GetCaption(), "s" + std::to_string((i + 1) % 300)) << i;
    }
    const auto& short3 = kids[602]->Input(0)->Links();  // "three", after the 600 of the long lists
    ASSERT_EQ(short3.size(), 3u);
    EXPECT_EQ(short3[0]->GetStart()->GetOwner()->GetCaption(), "t1");
    EXPECT_EQ(short3[1]->GetStart()->GetOwner()->GetCaption(), "t2");
    EXPECT_EQ(short3[2]->GetStart()->GetOwner()->GetCaption(), "fan");
    bytes = Save(r);
  }
}

// A level its record cannot hold is not written: more than 65535 links, or a link to a
// component past index 32767 (the record's signed 16-bit indices). One below each limit is
// written and reads back whole.
TEST_F(Modules, LevelsPastTheRecordLimitsAreNotWritten) {
  struct Case {
    const char* name;
    int links;  // from 256 module inputs to 256 module outputs, 256 links each at most
    int far;    // > 0: a link from the first input to a module output at this index, after empty modules
    const char* message;  // empty: written and read back
  };
  const Case cases[] = {
      {"65535 links", 65535, 0, ""},
      {"65536 links", 65536, 0, "Module \"root\" cannot hold more than 65535 links."},
      {"a link to component 32767", 1, 32767, ""},
      {"a link to component 32768", 1, 32768,
       "Module \"root\" cannot hold a link to its component 32768: links reach only its first 32768 components."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<CInstCustom> root(NewRootModule(nullptr));
    root->SetCaption("root");
    std::vector<CInst*> ins, outs;
    for (int i = 0; i < 256; ++i) ins.push_back(Add(root.get(), 3, 2, 2 + i % 200));
    if (c.far) {
      while (int(root->Contents().m_children.size()) < c.far) Add(root.get(), 1, 10, 2);
      outs.push_back(Add(root.get(), 5, 20, 2));
    } else {
      for (int i = 0; i < 256; ++i) outs.push_back(Add(root.get(), 5, 20, 2 + i % 200));
    }
    for (int i = 0; i < c.links; ++i) root->AddLink(ins[size_t(i % 256)], outs[size_t(i / 256 % outs.size())], 0, 0);
    EXPECT_EQ(root->Contents().RecordLimitMessage(), c.message);
    if (*c.message) {
      try {
        Save(root.get());
        ADD_FAILURE() << "written";
      } catch (const SchematicSaveError& e) {
        EXPECT_EQ(std::string(e.what()), c.message);
      }
      continue;
    }
    SchematicDocument doc = Load(Save(root.get()));
    const CModuleContents& back = doc.ownedRoot->Contents();
    EXPECT_EQ(back.m_children.size(), root->Contents().m_children.size());
    ASSERT_EQ(back.m_links.size(), size_t(c.links));
    EXPECT_EQ(back.m_links.back()->GetEnd()->GetOwner(), back.m_children.back());
  }
}
