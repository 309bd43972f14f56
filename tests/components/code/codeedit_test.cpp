// The code component: texts, connectors, stream types, the data layout of a built section,
// events, and its record with the upgrades of older texts.
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "compiler/code.h"
#include "compiler/lang/dspcode.h"
#include "compiler/userasm.h"
#include "components/code/codeedit.h"
#include "components/streams/stream_fixture.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/midievent.h"
#include "modules/container.h"
#include "modules/instcustom.h"
#include "platform/appsettings.h"
#include "platform/archive.h"
#include "platform/mainloop.h"
#include "platform/msgbox.h"

using namespace streamtest;

namespace {

class CodeEdit : public StreamFixture {
 protected:
  void SetUp() override {
    StreamFixture::SetUp();
    qv::SetMessageBoxesHeadless(true);
    synth->m_pClientLists = std::make_unique<CClientLists>();
  }
  CInstCodeEdit* Code(int typeId, const std::string& source) {
    auto* c = dynamic_cast<CInstCodeEdit*>(Make(typeId));
    EXPECT_NE(c, nullptr);
    if (!source.empty()) c->SetSourceText(source);
    return c;
  }
  static std::vector<uint8_t> Save(CInst* c) {
    qv::CMemFile f;
    qv::CArchive ar(&f, qv::CArchive::store);
    c->SaveProperties(ar);
    return f.bytes();
  }
  CInstCodeEdit* Load(int typeId, const std::vector<uint8_t>& bytes, int version = 115) {
    auto* c = dynamic_cast<CInstCodeEdit*>(Make(typeId));
    qv::CMemFile f(const_cast<uint8_t*>(bytes.data()), bytes.size());
    qv::CArchive ar(&f, qv::CArchive::load);
    c->LoadProperties(ar, version);
    c->Init();
    return c;
  }
  // A record of the given version written field by field.
  static std::vector<uint8_t> Record(int v, const std::string& source, uint8_t inputs, uint8_t outputs,
                                     const std::string& assembly, const std::vector<uint8_t>& code = {}) {
    qv::CMemFile f;
    qv::CArchive ar(&f, qv::CArchive::store);
    if (v > 24) {
      ar << uint8_t(code.empty() ? 0 : 1);
      for (uint8_t b : code) ar << b;
    }
    ar << source;
    if (v > 6) ar << 20.0f << 18.0f << inputs << outputs;
    if (v > 70) ar << assembly;
    if (v > 72) ar << uint8_t(1);
    if (v > 85) ar << uint8_t(0);
    return f.bytes();
  }
};

// A version-25 code-object record: no connectors, no variables, stages 1-3 (stage 1 holds
// `stage1` bytes of nop), no table references.
std::vector<uint8_t> Version25Code(int stage1) {
  std::vector<uint8_t> r = {0, 0, 0, 0, uint8_t(stage1), 0, 0, 0};
  r.insert(r.end(), size_t(stage1), 0x90);
  r.insert(r.end(), 8, 0);
  return r;
}

TEST_F(CodeEdit, ModesNamesAndOutput0) {
  struct Row {
    int id, mode;
    const char* name;
    int out0;
  } rows[] = {{22, 0, "Assembler", ConnType::Code}, {69, 1, "", ConnType::Code},
              {154, 2, "Code", ConnType::String}, {155, 3, "Events", ConnType::String}};
  for (const Row& r : rows) {
    CInstCodeEdit* c = Code(r.id, "");
    EXPECT_EQ(c->Mode(), r.mode) << r.id;
    EXPECT_EQ(c->GetTypeName(), r.name) << r.id;
    ASSERT_EQ(c->GetOutputCount(), 1) << r.id;
    EXPECT_EQ(c->Output(0)->GetType(), r.out0) << r.id;
    EXPECT_EQ(c->R2L_GetOffset(0), 0);
    EXPECT_TRUE(c->HasPanel());
  }
  EXPECT_NE(Code(22, "")->GetHelpText().find("WARNING"), std::string::npos);
}

TEST_F(CodeEdit, SurplusInputsSpareReuseAndRenames) {
  CInstCodeEdit* c = Code(154, "monoin a;monoin b;monoin c;monoout o;o = a + b + c;");
  ASSERT_EQ(c->GetInputCount(), 3);
  ASSERT_EQ(c->GetOutputCount(), 2);
  CInstInput* a = c->Input(0);
  CInstInput* b = c->Input(1);
  CInstInput* last = c->Input(2);
  auto* src = Val(ConnType::Mono);
  Link(src, 0, c, 1);
  // Fewer inputs: the unlinked last goes to the spare list; the linked b stays as Template.
  c->SetSourceText("monoin a;monoout o;o = a;");
  ASSERT_EQ(c->GetInputCount(), 2);
  EXPECT_EQ(c->Input(1), b);
  EXPECT_EQ(c->Input(1)->GetType(), ConnType::Template);
  EXPECT_EQ(c->Input(1)->GetLinkCount(), 1);
  ASSERT_EQ(c->SpareInputs().size(), 1u);
  EXPECT_EQ(c->SpareInputs()[0], last);
  // Declared again: the same objects come back; a rename keeps the links.
  c->SetSourceText("monoin a;monoin renamed;monoin z;monoout o;o = a;");
  ASSERT_EQ(c->GetInputCount(), 3);
  EXPECT_EQ(c->Input(0), a);
  EXPECT_EQ(c->Input(1), b);
  EXPECT_EQ(c->Input(2), last);
  EXPECT_EQ(c->Input(1)->GetLabel(), "renamed");
  EXPECT_EQ(c->Input(1)->GetLinkCount(), 1);
  EXPECT_EQ(c->Input(1)->GetType(), ConnType::Mono);
  EXPECT_TRUE(c->SpareInputs().empty());
  // No declared outputs: output 0 alone, offset 0.
  c->SetSourceText("monoin a;");
  EXPECT_EQ(c->GetOutputCount(), 1);
  EXPECT_EQ(c->R2L_GetOffset(0), 0);
  EXPECT_EQ(c->SpareOutputs().size(), 1u);
}

TEST_F(CodeEdit, StreamTypesFollowTheConsumer) {
  struct Row {
    int consumer, stream, boolean;
  } rows[] = {{ConnType::Poly, ConnType::Poly, ConnType::PolyBoolean},
              {ConnType::Mono, ConnType::Mono, ConnType::MonoBoolean}};
  for (const Row& r : rows) {
    CInstCodeEdit* c = Code(22, "streamin x;streamout y;streamboolout z;movaps xmm0,x;movaps y,xmm0;");
    ASSERT_EQ(c->GetOutputCount(), 3);
    EXPECT_EQ(c->Output(1)->GetType(), ConnType::Stream);
    TestOut* o = MakeOut(1, r.consumer);
    Link(c, 1, o, 0);
    c->R2L_SetInOutType(c->NewChangeId(), r.consumer, 1);
    EXPECT_EQ(c->Output(1)->GetType(), r.stream);
    EXPECT_EQ(c->Output(2)->GetType(), r.boolean);
    EXPECT_EQ(c->Input(0)->GetType(), r.stream);
    EXPECT_EQ(c->StreamType(), r.consumer);
  }
}

TEST_F(CodeEdit, SectionDataLayoutAndRun) {
  // Outputs first (16 bytes each), then what feeds the inputs, then own variables by size;
  // the inputs are aliased to their producers' slots.
  CInstCodeEdit* c = Code(154, "monoin a;monoout o;monoout p;float k=3;o = a * k;p = a + 1;");
  auto* src = Val(ConnType::Mono);
  src->f = 2.0f;
  CInst* conv = Make(19);  // Float to Poly, as a stream source
  ASSERT_NE(conv, nullptr);
  Link(src, 0, conv, 0);
  Link(conv, 0, c, 0);
  TestOut* o = MakeOut(2, ConnType::Mono);
  Link(c, 1, o, 0);
  Link(c, 2, o, 1);
  o->CompileSection(synth->m_changeId += 10);
  ASSERT_TRUE(o->m_result.ok);
  const int o1 = c->R2L_GetOffset(1), o2 = c->R2L_GetOffset(2);
  EXPECT_EQ(o2, o1 + 16);
  EXPECT_EQ(conv->R2L_GetOffset(0), o2 + 16);
  CVar* k = c->Code()->FindVar("k");
  ASSERT_NE(k, nullptr);
  EXPECT_GT(k->GetAddress(), conv->R2L_GetOffset(0));
  EXPECT_EQ(c->Code()->FindVar("a")->GetAddress(), conv->R2L_GetOffset(0));
  // The variable's initial value sits in all four lanes of the data block.
  float lanes[4];
  std::memcpy(lanes, o->m_process->Data() + k->GetAddress(), 16);
  EXPECT_EQ(lanes[0], 3.0f);
  EXPECT_EQ(lanes[3], 3.0f);
  float* in = reinterpret_cast<float*>(o->m_process->Data() + conv->R2L_GetOffset(0));
  for (int l = 0; l < 4; ++l) in[l] = 2.0f;
  o->ProcessBuffer(nullptr, 0, 1);
  float out[4];
  o->Lanes(0, out);
  EXPECT_EQ(out[0], 6.0f);
  o->Lanes(1, out);
  EXPECT_EQ(out[2], 3.0f);
}

TEST_F(CodeEdit, EventHandlersAndVariables) {
  CInstCodeEdit* c = Code(155, "floatin t;\r\nfloatin u;\r\nfloatout o;\r\nt.trigger(){o = 5;}");
  ASSERT_EQ(c->GetInputCount(), 2);
  ASSERT_EQ(c->GetOutputCount(), 2);
  EXPECT_EQ(c->R2L_GetFloat(0, 1), 0.0f);
  c->L2R_TriggerId(c->NewChangeId(), 1);  // u has no handler
  EXPECT_EQ(c->R2L_GetFloat(0, 1), 0.0f);
  c->L2R_TriggerId(c->NewChangeId(), 0);
  EXPECT_EQ(c->R2L_GetFloat(0, 1), 5.0f);
  EXPECT_EQ(c->R2L_GetFloat(0, 0), 0.0f);  // output 0 has no event variable
  EXPECT_NE(c->R2L_GetString(0, 0).find("t.trigger"), std::string::npos);
}

// The record holds no handlers: a loaded, re-initialised (undo) or exported Events component
// splits its event code again and fires as the original does.
TEST_F(CodeEdit, EventCodeFiresAfterLoadReinitAndExport) {
  const std::string src = "floatin t; floatout o; floatout n; t.trigger(){o.trigger(); n = 7;}\r\n"
                          "t.midievent(status,channel,data1,data2){n = 3;}";
  static CSymbol* sinkSym = coretest::KeepSymbol(coretest::MakeSymbol(9800, {ConnType::Trigger}, {}));
  auto fires = [&](CInstCodeEdit* c, const char* what) {
    auto* sink = new coretest::ValueComp(M(), sinkSym);
    module->AddChild(sink);
    ASSERT_EQ(c->GetOutputCount(), 3) << what;
    Link(c, 1, sink, 0);
    c->L2R_TriggerId(c->NewChangeId(), 0);
    EXPECT_EQ(sink->triggers.size(), 1u) << what;
    EXPECT_EQ(c->R2L_GetFloat(0, 2), 7.0f) << what;
    MidiEvent ev{};
    ev.status = 144;
    c->L2R_Midi(c->NewChangeId(), ev, 0);
    EXPECT_EQ(c->R2L_GetFloat(0, 2), 3.0f) << what;
  };
  CInstCodeEdit* c = Code(155, src);
  fires(c, "as typed");
  const std::vector<uint8_t> saved = Save(c);
  CInstCodeEdit* loaded = Load(155, saved);
  EXPECT_TRUE(loaded->CodeLoaded());
  EXPECT_EQ(loaded->R2L_GetString(0, 0), c->R2L_GetString(0, 0));
  loaded->Init();  // as an undo re-initialises it: split once more, not twice over
  EXPECT_EQ(loaded->R2L_GetString(0, 0), c->R2L_GetString(0, 0));
  fires(loaded, "loaded");
  EXPECT_EQ(Save(loaded), saved);  // the stored record is unchanged
  // Export form: no source; the event code travels where the (empty) assembly text was.
  synth->m_exportOmitCodeSource = 1;
  const std::vector<uint8_t> exported = Save(c);
  CInstCodeEdit* x = Load(155, exported);
  EXPECT_EQ(x->Source(), "");
  EXPECT_EQ(x->R2L_GetString(0, 0), c->R2L_GetString(0, 0));
  fires(x, "exported");
  EXPECT_EQ(Save(x), exported);  // exported again from an exported component
  synth->m_exportOmitCodeSource = 0;
  // An edit of the exported component replaces its code entirely.
  x->SetSourceText("floatin t;floatout o;");
  EXPECT_EQ(x->GetOutputCount(), 2);
  EXPECT_EQ(x->R2L_GetString(0, 0), "floatin t;floatout o;");
}

// A duplicate (the component's record saved and read into a new one) fires as the original.
TEST_F(CodeEdit, DuplicatedEventCodeFires) {
  if (!synth->m_pRootModule) synth->m_pRootModule = NewRootModule(synth.get());
  CInstCustom* root = synth->m_pRootModule;
  auto* c = dynamic_cast<CInstCodeEdit*>(root->CreateChildByType(synth.get(), root, 155, 4, 4));
  ASSERT_NE(c, nullptr);
  root->Contents().AddComponent(c);
  c->SetSourceText("floatin t; floatout n; t.trigger(){n = 7;}");
  auto* d = dynamic_cast<CInstCodeEdit*>(c->Duplicate(root));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->R2L_GetString(0, 0), c->R2L_GetString(0, 0));
  d->L2R_TriggerId(d->NewChangeId(), 0);
  EXPECT_EQ(d->R2L_GetFloat(0, 1), 7.0f);
  EXPECT_EQ(c->R2L_GetFloat(0, 1), 0.0f);  // the copy has its own event variables
}

TEST_F(CodeEdit, EventPushUnderTheEngineLockDoesNotWaitForTheGuiLock) {
  CInstCodeEdit* c = Code(155, "floatin t;\r\nfloatout o;\r\nt.trigger(){o = 5;}");
  std::atomic<bool> held{false}, release{false};
  std::thread painter([&] {
    synth->LockGui();
    held = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    synth->UnlockGui();
  });
  while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  {
    EngineLockGuard lock;  // as a hosted plug-in's MIDI out arrives on the audio thread
    c->L2R_TriggerId(c->NewChangeId(), 0);
  }
  EXPECT_EQ(c->R2L_GetFloat(0, 1), 0.0f);  // not run while another thread holds the GUI lock
  release = true;
  painter.join();
  qv::RunPostedCalls();
  EXPECT_EQ(c->R2L_GetFloat(0, 1), 5.0f);  // run later on the main thread
}

TEST_F(CodeEdit, CompileAsYouTypeOffChangesTextsOnly) {
  qv::GetAppSettings().compileAsYouType = false;
  CInstCodeEdit* c = Code(154, "monoout o;o = 1;");
  auto declared = [&] { return c->Code()->m_outputNames.size(); };
  c->Editor().SetText("monoout o;monoout p;o = 2;", false);
  c->OnEditorChange();
  EXPECT_EQ(c->Source(), "monoout o;monoout p;o = 2;");
  EXPECT_NE(c->R2L_GetString(0, 0).find("monoout p"), std::string::npos);  // output 0's text
  EXPECT_EQ(declared(), 1u);
  EXPECT_EQ(c->GetOutputCount(), 2);
  // The end of the edit compiles and makes the connectors.
  c->ApplyPropertyValue({"monoout o;monoout p;o = 2;"});
  EXPECT_EQ(declared(), 2u);
  EXPECT_EQ(c->GetOutputCount(), 3);
  qv::GetAppSettings().compileAsYouType = true;
  c->Editor().SetText("monoout o;o = 3;", false);
  c->OnEditorChange();
  EXPECT_EQ(declared(), 1u);
  qv::GetAppSettings().compileAsYouType = false;
}

TEST_F(CodeEdit, SseCompatibleTextRows) {
  const std::string tt =
      "movaps ztIntVarTemp,xmm1; movaps ztIntVarTemp2,xmm0; fld ztIntVarTemp[0]; fistp ztIntVarTemp2[0]; fld "
      "ztIntVarTemp[1]; fistp ztIntVarTemp2[1]; fld ztIntVarTemp[2]; fistp ztIntVarTemp2[2]; fld ztIntVarTemp[3]; "
      "fistp ztIntVarTemp2[3]; movaps xmm0,ztIntVarTemp2";
  struct Row {
    std::string in, out;
  } rows[] = {
      {"movaps xmm0,a;", ""},
      {"cvtps2dq xmm0, xmm1;", tt + ";"},
      {"cvtps2dq xmm0,xmm1; mulps xmm0,xmm0; cvtps2dq xmm0,xmm1;", tt + "; mulps xmm0,xmm0; " + tt + ";"},
      {"cvtdq2ps xmm2,v;",
       "movaps ztIntVarTemp,xmm2; fild v[0]; fstp ztIntVarTemp[0]; fild v[1]; fstp ztIntVarTemp[1]; fild v[2]; fstp "
       "ztIntVarTemp[2]; fild v[3]; fstp ztIntVarTemp[3]; movaps xmm2,ztIntVarTemp;"},
      {"cvtps2dq eax,xmm1; ret;", "; ret;"},
      {"cvtps2dq", "cvtps2dq"},
      {"x cvtdq2ps xmm0", "x cvtdq2ps xmm0"},
  };
  for (const Row& r : rows) EXPECT_EQ(CInstCodeEdit::MakeSseCompatibleText(r.in), r.out) << r.in;
}

TEST_F(CodeEdit, StageRewriting) {
  struct Row {
    int mode;
    std::string in, out;
  } rows[] = {
      {0, "stage1;a", "stage2;a"},          {0, "stage 1 ;x;stage1;", "stage2;x;stage2;"},
      {0, "stageOn;", "stageOn;"},          {0, "stage1", "stage1"},
      {2, "stage ( 1 ){}", "stage(2){}"},   {2, "stage(10){}", "stage(10){}"},
      {2, "stage(1){} stage(1){}", "stage(2){} stage(2){}"}, {2, "stageX(1)", "stageX(1)"},
      {3, "stage1;", "stage1;"},
  };
  for (const Row& r : rows) {
    std::string s = r.in;
    CInstCodeEdit::RewriteStages(s, r.mode);
    EXPECT_EQ(s, r.out) << r.mode << " " << r.in;
  }
}

TEST_F(CodeEdit, RecordRoundTripsByteForByte) {
  for (int id : {22, 154, 155}) {
    const std::string src = id == 22 ? "polyin a;polyout b;movaps xmm0,a;movaps b,xmm0;"
                            : id == 154 ? "polyin a;polyout b;b = a * 0.5;"
                                        : "floatin t;floatout o;t.trigger(){o = 1;}";
    CInstCodeEdit* c = Code(id, src);
    const std::vector<uint8_t> first = Save(c);
    CInstCodeEdit* d = Load(id, first);
    EXPECT_TRUE(d->CodeLoaded() || id == 155);
    EXPECT_EQ(d->Source(), src);
    EXPECT_EQ(d->GetInputCount(), c->GetInputCount());
    EXPECT_EQ(d->GetOutputCount(), c->GetOutputCount());
    EXPECT_EQ(Save(d), first) << id;
  }
}

TEST_F(CodeEdit, ExportFormRecord) {
  CInstCodeEdit* c = Code(154, "polyin a;polyout b;b = a * 0.5;");
  const std::vector<uint8_t> plain = Save(c);
  synth->m_exportOmitCodeSource = 1;
  const std::vector<uint8_t> exported = Save(c);
  EXPECT_LT(exported.size(), plain.size());
  // No source, an empty assembly text; read back with the flag set the stored code runs.
  CInstCodeEdit* d = Load(154, exported, 115);
  EXPECT_TRUE(d->CodeLoaded());
  EXPECT_EQ(d->Source(), "");
  ASSERT_NE(d->Code(), nullptr);
  EXPECT_EQ(d->Code()->GetStageSize(1), c->Code()->GetStageSize(1));
  EXPECT_EQ(d->GetInputCount(), 1);
  // An old exported record (version 25) keeps its stored code: nothing is rebuilt from the
  // empty source.
  qv::CMemFile g;
  {
    qv::CArchive ar(&g, qv::CArchive::store);
    ar << uint8_t(1);
    for (uint8_t b : Version25Code(3)) ar << b;
    ar << 20.0f << 18.0f << uint8_t(0) << uint8_t(0);
  }
  CInstCodeEdit* old = Load(154, g.bytes(), 25);
  ASSERT_NE(old->Code(), nullptr);
  EXPECT_EQ(old->Code()->GetStageSize(1), 3);
  EXPECT_TRUE(old->CodeLoaded());
  synth->m_exportOmitCodeSource = 0;
}

TEST_F(CodeEdit, OldVersionsRecompileAndRewriteStages) {
  // Version 25: the stored code is not used, the text is compiled again.
  CInstCodeEdit* c = Code(22, "polyout b;movaps b,xmm0;");
  CInstCodeEdit* v25 = Load(22, Record(25, "polyout b;movaps b,xmm0;", 0, 1, "", Version25Code(3)), 25);
  ASSERT_NE(v25->Code(), nullptr);
  EXPECT_EQ(v25->Code()->GetStageSize(1), c->Code()->GetStageSize(1));
  // Version 100 assembler: stage1; becomes stage2; and marks the engine's flags.
  CInstCodeEdit* v100 = Load(22, Record(100, "stage 1 ;movaps xmm0,xmm0;stageOn;", 0, 0, ""), 100);
  EXPECT_EQ(v100->Source(), "stage2;movaps xmm0,xmm0;stageOn;");
  EXPECT_EQ(synth->m_pClientLists->m_flags[2], 1);
  EXPECT_EQ(synth->m_pClientLists->m_flags[1], 1);
  EXPECT_FALSE(v100->CodeLoaded());
  CInstCodeEdit* dsp = Load(154, Record(100, "monoout o;stage ( 1 ){o = 1;}stage(10){}", 0, 1, ""), 100);
  EXPECT_EQ(dsp->Source(), "monoout o;stage(2){o = 1;}stage(10){}");
}

// A record whose stored code was compiled when a user's F2 stood for the number 2 (the
// declaration of the number's own name dropped, its readings made the user's) is compiled
// again from its source at load and computes what the text says; records whose code holds
// no such name keep their stored code.
TEST_F(CodeEdit, StoredCodeReadingANameAsANumberIsCompiledAgain) {
  const std::string src = "monoout o;float F2 = 1200, a = 0.125;o = a*2;";
  std::string oldText = CompileDspCode(src);
  const std::string own = "float ztIntVarKF2=2;\r\n";
  ASSERT_NE(oldText.find(own), std::string::npos) << oldText;
  oldText.erase(oldText.find(own), own.size());
  for (size_t p; (p = oldText.find("ztIntVarKF2")) != std::string::npos;) oldText.replace(p, 11, "F2");
  auto record = [&](const std::string& source, const std::string& text) {
    std::unique_ptr<CCode> code = CompileAsmText(text, nullptr, 20);
    EXPECT_NE(code, nullptr);
    qv::CMemFile f;
    {
      qv::CArchive ar(&f, qv::CArchive::store);
      code->Store(ar);
    }
    return Record(115, source, 0, 1, text, f.bytes());
  };
  auto run = [&](CInstCodeEdit* c) {
    TestOut* o = MakeOut(1, ConnType::Mono);
    Link(c, 1, o, 0);
    o->CompileSection(synth->m_changeId += 10);
    EXPECT_TRUE(o->m_result.ok);
    o->ProcessBuffer(nullptr, 0, 1);
    float out[4];
    o->Lanes(0, out);
    return out[0];
  };
  synth->m_pClientLists->m_flags[1] = 0;
  CInstCodeEdit* old = Load(154, record(src, oldText));
  EXPECT_FALSE(old->CodeLoaded());
  EXPECT_EQ(synth->m_pClientLists->m_flags[1], 1);
  EXPECT_NE(old->Code()->FindVar("ztIntVarKF2"), nullptr);
  EXPECT_EQ(run(old), 0.25f);
  // Saved again, the record keeps its code; so does one whose F2 stands for no number.
  synth->m_pClientLists->m_flags[1] = 0;
  CInstCodeEdit* again = Load(154, Save(old));
  EXPECT_TRUE(again->CodeLoaded());
  EXPECT_EQ(run(again), 0.25f);
  const std::string plainSrc = "monoout o;float F2 = 1200, a = 0.125;o = a*F2;";
  CInstCodeEdit* plain = Load(154, record(plainSrc, CompileDspCode(plainSrc)));
  EXPECT_TRUE(plain->CodeLoaded());
  EXPECT_EQ(synth->m_pClientLists->m_flags[1], 0);
  EXPECT_EQ(run(plain), 150.0f);
}

TEST_F(CodeEdit, Sse2Roads) {
  const bool sse2 = CSynth::s_sse2;
  CSynth::s_sse2 = true;
  GetDspCodeSettings().sse2 = true;
  // DSP with the compatible code stored: on a processor without SSE2 it is taken.
  CInstCodeEdit* c = Code(154, "polyin a;polyout b;float t[4];b = t[a];");
  synth->m_exportSaveCompiledCode = 1;
  const std::vector<uint8_t> both = Save(c);
  synth->m_exportSaveCompiledCode = 0;
  CSynth::s_sse2 = false;
  GetDspCodeSettings().sse2 = false;
  CInstCodeEdit* x87 = Load(154, both);
  EXPECT_TRUE(x87->CodeLoaded());
  auto bytes = [](CCode* k) { return std::vector<uint8_t>(k->GetStage(1), k->GetStage(1) + k->GetStageSize(1)); };
  EXPECT_NE(bytes(x87->Code()), bytes(c->Code()));
  // Without it the DSP text is compiled again for this processor.
  const std::vector<uint8_t> one = [&] {
    CSynth::s_sse2 = true;
    GetDspCodeSettings().sse2 = true;
    auto v = Save(c);
    CSynth::s_sse2 = false;
    GetDspCodeSettings().sse2 = false;
    return v;
  }();
  CInstCodeEdit* rebuilt = Load(154, one);
  EXPECT_FALSE(rebuilt->CodeLoaded());
  EXPECT_EQ(synth->m_pClientLists->m_flags[1], 1);
  // An assembler record in the same case keeps its stored code.
  CSynth::s_sse2 = true;
  CInstCodeEdit* a = Code(22, "polyin a;polyout b;movaps xmm0,a;movaps b,xmm0;");
  const std::vector<uint8_t> asmRec = Save(a);
  CSynth::s_sse2 = false;
  EXPECT_TRUE(Load(22, asmRec)->CodeLoaded());
  // On a processor with SSE2 the compatible code is read and dropped.
  CSynth::s_sse2 = true;
  GetDspCodeSettings().sse2 = true;
  CInstCodeEdit* same = Load(154, both);
  EXPECT_EQ(same->Code()->GetStageSize(1), c->Code()->GetStageSize(1));
  // An assembler source without the conversions stores no compatible code.
  synth->m_exportSaveCompiledCode = 1;
  EXPECT_EQ(Save(a), asmRec);
  synth->m_exportSaveCompiledCode = 0;
  CSynth::s_sse2 = sse2;
  GetDspCodeSettings().sse2 = true;
}

TEST_F(CodeEdit, DamagedRecordsThrowAndLeaveTheComponent) {
  CInstCodeEdit* c = Code(154, "polyin a;polyout b;b = a;");
  const std::vector<uint8_t> good = Save(c);
  for (size_t cut : {size_t(0), size_t(1), good.size() / 2, good.size() - 1}) {
    auto* d = dynamic_cast<CInstCodeEdit*>(Make(154));
    d->SetSourceText("monoout x;x = 1;");
    std::vector<uint8_t> part(good.begin(), good.begin() + long(cut));
    qv::CMemFile f(part.data(), part.size());
    qv::CArchive ar(&f, qv::CArchive::load);
    EXPECT_THROW(d->LoadProperties(ar, 115), qv::CArchiveException) << cut;
    EXPECT_EQ(d->Source(), "monoout x;x = 1;");
    EXPECT_EQ(d->GetOutputCount(), 2);
  }
}

TEST_F(CodeEdit, EditorRectangleAndWheel) {
  // The text area in view pixels from the grid position, the module's zoom and view offset.
  if (!synth->m_pRootModule) synth->m_pRootModule = NewRootModule(synth.get());
  CInstCustom* root = synth->m_pRootModule;
  auto* c = dynamic_cast<CInstCodeEdit*>(root->CreateChildByType(synth.get(), root, 154, 6, 3));
  ASSERT_NE(c, nullptr);
  root->Contents().AddComponent(c);
  struct Row {
    float zoom, ox, oy;
    int l, t, r, b;
  } rows[] = {{10.0f, 7.0f, 3.0f, 64, 28, 262, 206}, {8.0f, 0.0f, 0.0f, 57, 25, 215, 167}, {4.5f, -2.0f, 1.5f, 35, 13, 123, 92}};
  for (const Row& row : rows) {
    root->SetZoom(row.zoom);
    root->m_viewX = row.ox;
    root->m_viewY = row.oy;
    int l = 0, t = 0, r = 0, b = 0;
    c->EditorRect(l, t, r, b);
    EXPECT_EQ(std::vector<int>({l, t, r, b}), std::vector<int>({row.l, row.t, row.r, row.b})) << row.zoom;
  }
  // Without a window the wheel scrolls the view 3 lines a step, clamped to the text.
  c->SetSourceText("monoout o;o = 1;\r\n\r\n\r\n\r\n\r\n");
  CCodeEditWnd& e = c->Editor();
  e.SetText(c->Source(), true);
  EXPECT_EQ(e.LineCount(), 6);
  e.Wheel(-120);
  EXPECT_EQ(e.FirstLine(), 3);
  e.Wheel(-120);
  EXPECT_EQ(e.FirstLine(), 5);
  e.Wheel(120);
  e.Wheel(120);
  EXPECT_EQ(e.FirstLine(), 0);
  // Mode 1 shows plain text; the DSP text gets runs for each line.
  EXPECT_FALSE(e.LineSpans().empty());
  CInstCodeEdit* plain = Code(69, "anything");
  plain->Editor().SetText("anything", true);
  EXPECT_TRUE(plain->Editor().LineSpans().empty());
}

// A text with LF line ends colours line by line, as the same text with CR LF ends does.
TEST_F(CodeEdit, LfLineEndsColourEveryLine) {
  for (int id : {22, 154, 155}) {
    const std::string text = id == 22 ? "polyin a;\npolyout b;\nmovaps xmm0,a;\nmovaps b,xmm0;"
                              : id == 154 ? "monoin a;\nmonoout b;\nb = a * 2;\n"
                                          : "floatin t;\nfloatout o;\nt.trigger(){o = 1;}";
    std::string crlf;
    for (char ch : text) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    CInstCodeEdit* lf = Code(id, text);
    CInstCodeEdit* dos = Code(id, crlf);
    const auto& spans = lf->Renderer().LineSpans();
    EXPECT_EQ(spans.size(), dos->Renderer().LineSpans().size()) << id;
    EXPECT_GE(spans.size(), 3u) << id;
    EXPECT_EQ(spans, dos->Renderer().LineSpans()) << id;
  }
}

}  // namespace
