/*
 * Supplies small arithmetic, comparison and conversion components for the stream graph, along with
 * a few that count, time, reset or mark outputs. The arithmetic ones are short SSE assembler texts
 * that the constructor hands to the base class to compile, either into a slot shared by the class
 * or for the single instance. Components without such a text join the stream build through its
 * passes: they reserve 16-byte slots in the data block, fill them lane by lane, or forward the
 * pass to their input. Pass and change ids are kept as guards, so a call that arrives again under
 * the same id is dropped. Where control calls touch memory that the running routine also uses,
 * they hold the engine lock.
 */
#include "components/streams/arith.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "compiler/code.h"
#include "catalogue/conntype.h"
#include "components/streams/polymono.h"
#include "components/streams/soundprocess.h"
#include "core/codesink.h"
#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/synth.h"
#include "platform/exec/exec.h"

// A null slot means that the instance compiles its own code; otherwise the slot is the address of
// a static pointer that the instances of one class have in common.
CInstDynShared::CInstDynShared(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y,
                               const char* text, CCode** slot, const char* help, const char* name,
                               bool nameWithSymbol)
    : CInstDynBase2(context, parent, symbol, x, y), m_help(help), m_name(name), m_nameWithSymbol(nameWithSymbol) {
  // The text has to be copied here, before compiling: the comparison classes pass a pointer into a
  // temporary string that is gone once this constructor has returned.
  m_codeText = text;
  if (slot)
    CompileCodeInto(slot);
  else
    Recompile();
}

// Classes of the arithmetic family: the text and help fixed per class.
#define QV_SHARED_STREAM_CLASS(Class, text, help, name, nameWithSymbol)                     \
  class Class : public CInstDynShared {                                                     \
   public:                                                                                  \
    Class(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y)                               \
        : CInstDynShared(c, p, s, x, y, text, &Slot(), help, name, nameWithSymbol) {}        \
    static CCode*& Slot() {                                                                 \
      static CCode* slot = nullptr;                                                         \
      return slot;                                                                          \
    }                                                                                       \
    void FreeSharedTables() override {                                                      \
      delete Slot();                                                                        \
      Slot() = nullptr;                                                                     \
    }                                                                                       \
  };

// Each expansion has its own static Slot(), so the instances of one class hand over the same CCode
// pointer and no other class sees it. FreeSharedTables sets the pointer to null after the delete,
// so a further call through another instance deletes nothing. The packed instructions handle four
// floats at once: lanes 1 2 3 4 plus 10 20 30 40 give 11 22 33 44.
QV_SHARED_STREAM_CLASS(CInstDynAdd, "movaps xmm0,in0;addps xmm0,in1;movaps out0,xmm0;", "Adds two signals together", "Stream Add", true)
QV_SHARED_STREAM_CLASS(CInstDynSub, "movaps xmm0,in0;subps xmm0,in1;movaps out0,xmm0;",
                       "Subtracts one signal from another", "Stream Subtract", true)
QV_SHARED_STREAM_CLASS(CInstDynMult, "movaps xmm0,in0;mulps xmm0,in1;movaps out0,xmm0;",
                       "Multiplies two signals together", "Stream Multiply", true)
QV_SHARED_STREAM_CLASS(CInstDynDiv, "movaps xmm0,in0;divps xmm0,in1;movaps out0,xmm0;", "Divides one signal by another", "Stream Divide", true)
QV_SHARED_STREAM_CLASS(CInstDynMin, "movaps xmm0,in0;minps xmm0,in1;movaps out0,xmm0;",
                       "Calculates the minimum of two signals", "Stream Min", false)
QV_SHARED_STREAM_CLASS(CInstDynMax, "movaps xmm0,in0;maxps xmm0,in1;movaps out0,xmm0;",
                       "Calculates the maximum of two signals", "Stream Max", false)
QV_SHARED_STREAM_CLASS(CInstPackBase,
                       "fld in0[0];\r\nfstp out0[0];\r\nfld in1[0];\r\nfstp out0[1];\r\nfld in2[0];\r\nfstp out0[2];\r\n"
                       "fld in3[0];\r\nfstp out0[3];\r\n",
                       "Packs 4 mono streams into one Mono4 which can then be connected to other stream components to "
                       "process 4 channels at the same time.\nThis component is used to enhance performance in the mono "
                       "section by taking advantage of SSE",
                       "Pack", false)
QV_SHARED_STREAM_CLASS(CInstUnpackBase,
                       "fld in0[0];\r\nfstp out0[0];\r\nfld in0[1];\r\nfstp out1[0];\r\nfld in0[2];\r\nfstp out2[0];\r\n"
                       "fld in0[3];\r\nfstp out3[0];\r\n",
                       "Unpacks 4 mono channels that were previously packed into a Mono4 using the Pack component",
                       "Unpack", false)
QV_SHARED_STREAM_CLASS(CInstPolyIntToPoly, "cvtdq2ps xmm0,in0;movaps out0,xmm0;",
                       "Converts a poly int signal to a poly signal by changing each sample from an int to a float",
                       "PolyInt to Poly", false)
QV_SHARED_STREAM_CLASS(CInstPolyToPolyIntBase, "cvtps2dq xmm0,in0;movaps out0,xmm0;",
                       "Converts a poly signal to a poly int signal by rounding each sample from a float to an int",
                       "Poly to PolyInt", false)
#undef QV_SHARED_STREAM_CLASS

// Pack and Unpack fix their inputs' stream type (Mono, Mono4) once per change id; Poly to
// PolyInt passes a requested type upstream. After a load each relinks itself once.
class CInstPack : public CInstPackBase {
 public:
  CInstPack(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y) : CInstPackBase(c, p, s, x, y) { AddToSynthList(); }
  // The guard stops a relink that comes back under the same id. The type request then travels
  // under one new id for all four inputs, so it is not mistaken for a repeat by a component that
  // has already stored changeId.
  void L2R_ReLink(int changeId, int in) override {
    if (changeId == m_relinkId) return;
    m_relinkId = changeId;
    int id = NewChangeId();
    for (int i = 0; i < 4 && i < GetInputCount(); ++i) Input(i)->SetInOutType(id, ConnType::Mono);
  }
  void Init() override {
    if (GetSynth()) L2R_ReLink(NewChangeId(), 0);
  }

 private:
  int m_relinkId = -1;
};
class CInstUnpack : public CInstUnpackBase {
 public:
  CInstUnpack(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y) : CInstUnpackBase(c, p, s, x, y) { AddToSynthList(); }
  // Same guard as in CInstPack, but here one input carries all four channels, so only input 0 is
  // fixed, to Mono4.
  void L2R_ReLink(int changeId, int in) override {
    if (changeId == m_relinkId) return;
    m_relinkId = changeId;
    if (Input(0)) Input(0)->SetInOutType(NewChangeId(), ConnType::Mono4);
  }
  void Init() override {
    if (GetSynth()) L2R_ReLink(NewChangeId(), 0);
  }

 private:
  int m_relinkId = -1;
};
class CInstPolyToPolyInt : public CInstPolyToPolyIntBase {
 public:
  CInstPolyToPolyInt(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y) : CInstPolyToPolyIntBase(c, p, s, x, y) {
    AddToSynthList();
  }
  // The request goes on under the same changeId, so that it stays one change along the whole path
  // and a second arrival through another link ends at the guard.
  void R2L_SetInOutType(int changeId, int type, int out) override {
    if (changeId == m_typeId) return;
    m_typeId = changeId;
    if (Input(0)) Input(0)->SetInOutType(changeId, type);
  }
  // This class has no L2R_ReLink of its own, so the inherited one runs here; m_typeId guards only
  // the type requests.
  void Init() override {
    if (GetSynth()) L2R_ReLink(NewChangeId(), 0);
  }

 private:
  int m_typeId = -1;
};

// Uses rcpps, which gives a fast approximation with about 12 correct bits rather than the quotient
// divps would give, so x times the result is only close to 1. An input of 0 gives infinity. The
// slot is null, so every instance compiles its own code.
class CInstDynOneOverX : public CInstDynShared {
 public:
  CInstDynOneOverX(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y)
      : CInstDynShared(c, p, s, x, y, "movaps xmm0,in0;rcpps xmm0,xmm0;movaps out0,xmm0;", nullptr, "",
                       "Poly Invert") {}
};

// Comparisons: the inputs follow the boolean output (Poly for PolyBoolean, Mono for
// MonoBoolean, else the generic Stream).
class CInstDynCompare : public CInstDynShared {
 public:
  // The string made by Text lives until the base constructor returns, which is long enough because
  // that constructor copies it. The firstId must be the id under which the class is registered as
  // the stream variant, since GetTypeName compares against it.
  CInstDynCompare(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y, int predicate, const char* help,
                  const char* streamName, const char* monoName, int firstId)
      : CInstDynShared(c, p, s, x, y, Text(predicate).c_str(), nullptr, help),
        m_streamName(streamName), m_monoName(monoName), m_firstId(firstId) {}
  // One class serves two type ids: CInstDynGreater is "Stream Greater" as 320 and "Mono Greater"
  // under its other id, 324.
  std::string GetTypeName() override { return GetTypeId() == m_firstId ? m_streamName : m_monoName; }
  void R2L_SetInOutType(int changeId, int type, int out) override {
    if (changeId == m_lastChangeId) return;
    m_lastChangeId = changeId;
    int inType = type == ConnType::PolyBoolean ? ConnType::Poly
                 : type == ConnType::MonoBoolean ? ConnType::Mono
                                                 : ConnType::Stream;
    // The inputs take the operand type while the outputs below take the requested type itself: a
    // request for MonoBoolean leaves Mono on the inputs and MonoBoolean on the output. Only the
    // inputs pass the request on, under the same id.
    for (CInstInput* in : m_inputs) {
      in->SetGenericType(inType);
      in->SetInOutType(changeId, inType);
    }
    for (CInstOutput* o : m_outputs) o->SetGenericType(type);
  }

 private:
  // The result is a mask and not a number: cmpps fills a lane with 32 one bits where the
  // comparison holds and with zeros where it does not. Predicate 1 yields "cmpps xmm0,in1,1",
  // which tests in0 < in1.
  static std::string Text(int predicate) {
    return "movaps xmm0,in0;cmpps xmm0,in1," + std::to_string(predicate) + ";movaps out0,xmm0;";
  }
  std::string m_streamName, m_monoName;
  int m_firstId;
};

#define QV_COMPARE_CLASS(Class, pred, help, sname, mname, first)                                      \
  class Class : public CInstDynCompare {                                                             \
   public:                                                                                           \
    Class(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y)                                        \
        : CInstDynCompare(c, p, s, x, y, pred, help, sname, mname, first) {}                          \
  };
// SSE has no direct "greater" among these predicates, so Greater is "not less or equal" (6) and
// GreaterEqual is "not less" (5). For in0 = 2 and in1 = 1, 2 <= 1 is false, so the mask is set. A
// NaN operand therefore sets the mask here, whereas Less and LessEqual leave it clear.
QV_COMPARE_CLASS(CInstDynGreater, 6, "", "Stream Greater", "Mono Greater", 320)
QV_COMPARE_CLASS(CInstDynGreaterEqual, 5,
                 "Calculates whether one signal is greater than or equal to another signal in value",
                 "Stream Greater or Equal To", "Mono Greater or Equal To", 321)
QV_COMPARE_CLASS(CInstDynLess, 1, "Calculates whether one signal is less than another in value", "Stream Less",
                 "Mono Less", 318)
QV_COMPARE_CLASS(CInstDynLessEqual, 2, "Calculates one signal is less than or equal to another signal in value",
                 "Stream Less or Equal To", "Mono Less or Equal To", 319)
#undef QV_COMPARE_CLASS

// Float to Poly: the input's value written into each lane of its slot.
class CInstFloatToPoly : public CInst {
 public:
  using CInst::CInst;
  std::string GetTypeName() override { return "Float to Poly"; }
  // Reserves four lanes of 4 bytes and moves the running offset past them: with *p at 32 the slot
  // is bytes 32 to 47 and the next component starts at 48. Several links may lead here in one
  // pass, and the guard keeps the slot from being reserved twice.
  void R2L_AllocateOffsets(int passId, int* p, int) override {
    if (m_allocGuard == passId || !p) return;
    m_allocGuard = passId;
    m_offset = *p;
    *p += 16;
  }
  int R2L_GetOffset(int) override { return m_offset; }
  // The guard holds pass and lane together, because one pass calls this for several lanes and each
  // has to be written. Lane 2 of a slot at offset 32 goes to bytes 40 to 43. Without a data block
  // the value is still read and kept.
  void R2L_InitData2(int passId, CSoundProcess* process, int lane, int) override {
    if (m_initGuard == passId && m_laneGuard == lane) return;
    m_initGuard = passId;
    m_laneGuard = lane;
    m_value = Input(0) ? Input(0)->GetFloat(passId) : 0.0f;
    uint8_t* block = process ? process->Data() : nullptr;
    if (block && lane >= 0 && lane < 4) std::memcpy(block + m_offset + 4 * lane, &m_value, 4);
  }
  // A poly section's pass: each of its voice lanes takes the value when it starts, and the
  // section's voice source is remembered for later changes.
  void R2L_InitData(int, void* record, int) override {
    auto* rec = static_cast<VoiceInitRecord*>(record);
    if (!rec) return;
    // Several links can bring the same record here, so the component enters itself only once. This
    // happens before the test for a voice source, so a record without one still gets the entry.
    if (std::find(rec->laneValues.begin(), rec->laneValues.end(), this) == rec->laneValues.end())
      rec->laneValues.push_back(this);
    if (!rec->voiceSource) return;
    CSynth* s = GetSynth();
    // Sources the engine no longer lists are dropped (the list stays as short as the live ones).
    std::erase_if(m_sources, [&](CInst* c) { return c != rec->voiceSource && !(s && IsSource(s, c)); });
    // Two sections can have the same source; listing it once keeps a changed value from being
    // written to it twice.
    if (std::find(m_sources.begin(), m_sources.end(), rec->voiceSource) == m_sources.end())
      m_sources.push_back(rec->voiceSource);
  }
  // A new value reaches every running voice (and the voices still to come) of the sections.
  void L2R_TriggerId(int changeId, int) override {
    m_value = Input(0) ? Input(0)->GetFloat(changeId) : 0.0f;
    CSynth* s = GetSynth();
    // An offset of 0 is the state before any slot was reserved, so there is nowhere to write yet.
    // The hook is optional and is tested before use.
    if (!s || m_offset < 1 || !StreamHooks().SetFloatAtOffset) return;
    // m_sources holds plain pointers that may have outlived their components since the last pass.
    // IsSource must therefore come first in the condition: it only looks the pointer up, and
    // GetTypeId is called on it only if the engine still lists it.
    for (CInst* c : m_sources)
      if (IsSource(s, c) && (c->GetTypeId() == 13 || c->GetTypeId() == 366))
        StreamHooks().SetFloatAtOffset(c, m_offset, m_value);
  }

 private:
  // An installed hook decides instead of the engine's own list, so both the pruning and the update
  // above follow the same answer.
  static bool IsSource(CSynth* s, CInst* c) {
    return StreamHooks().IsVoiceSource ? StreamHooks().IsVoiceSource(s, c) : s->IsVoiceSource(c);
  }
  int32_t m_allocGuard = -1, m_initGuard = -1, m_laneGuard = -1, m_offset = 0;
  float m_value = 0;
  std::vector<CInst*> m_sources;  // voice sources of the poly sections it feeds
};

// Poly To Poly takes no part in the stream build.
class CInstPolyToPoly : public CInst {
 public:
  using CInst::CInst;
  std::string GetTypeName() override { return "Poly To Poly"; }
};

class CInstClearAudio : public CInst {
 public:
  using CInst::CInst;
  std::string GetTypeName() override { return "Clear Audio"; }
  std::string GetHelpText() override {
    return "Clears all playing notes and resets all audio streams. This is useful for clearing delay buffers in a "
           "mono section for example";
  }
  // The loop runs over a copy of m_voiceSources, so a change to the list during the calls cannot
  // disturb it. The allocator reset has to come last, once the held keys are forgotten.
  void L2R_TriggerId(int, int) override {
    CSynth* s = GetSynth();
    if (!s) return;
    // A MIDI to Poly strikes the keys it holds again after every rebuild: it forgets them
    // first (as at an All Notes Off), so that their notes end here until the next note-on.
    // (The allocators' Voices to Poly holds no keys: the allocator reset below ends them.)
    for (CInst* c : std::vector<CInst*>(s->m_voiceSources))
      if (c->GetTypeId() == 13)
        if (auto* poly = dynamic_cast<CInstMidiToPoly*>(c)) poly->L2R_MidiAllNotesOff(0, 0);
    s->ResetVoiceAllocators(false);
  }
};

// Mono Test: an output slot that stays 0, and its listed variables.
class CInstMonoTest : public CInst {
 public:
  using CInst::CInst;
  std::string GetTypeName() override { return "Mono Test"; }
  // The output slot comes first and each variable follows with 16 bytes of its own. With *p at 64
  // and two variables, the output is at 64, the variables are at 80 and 96, and *p ends at 112.
  void R2L_AllocateOffsets(int passId, int* p, int) override {
    if (m_allocGuard == passId || !p) return;
    m_allocGuard = passId;
    m_offset = *p;
    *p += 16;
    for (Var& v : m_vars) {
      v.offset = *p;
      *p += 16;
    }
  }
  int R2L_GetOffset(int) override { return m_offset; }
  void R2L_InitData2(int passId, CSoundProcess* process, int lane, int) override {
    uint8_t* block = process ? process->Data() : nullptr;
    // Each slot has only four lanes, so any other lane number would write into a neighbouring
    // slot.
    if (!block || lane < 0 || lane > 3) return;
    if (m_initGuard != passId) {
      m_initGuard = passId;
      // The 32 bits of the value are copied as they are, with no conversion from int to float.
      for (Var& v : m_vars) std::memcpy(block + v.offset + 4 * lane, &v.value, 4);
    }
    std::memset(block + m_offset + 4 * lane, 0, 4);
  }
  struct Var {
    int32_t offset = 0;
    int32_t value = 0;
  };
  std::vector<Var> m_vars;

 private:
  int32_t m_allocGuard = -1, m_initGuard = -1, m_offset = 0;
};

// Legacy output markers: the engine's left and right output slots.
class CInstLeftOut : public CInst {
 public:
  // The engine has a single slot for this side, so the marker made last takes it over from an
  // earlier one.
  CInstLeftOut(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y) : CInst(c, p, s, x, y) {
    if (CSynth* e = GetSynth()) e->m_pXLeftOut = this;
  }
  ~CInstLeftOut() override { Unregister(); }
  std::string GetTypeName() override { return "XLeft Out"; }
  std::string GetHelpText() override { return "Sends a mono signal to your soundcard's left audio channel"; }
  // Unregister reaches the slot through GetSynth(), so it runs before the base class detaches the
  // component.
  void Detach() override {
    Unregister();
    CInst::Detach();
  }
  // The base class goes first here, the reverse of Detach, so that GetSynth() is asked only after
  // the component is attached again.
  void Reattach() override {
    CInst::Reattach();
    if (CSynth* e = GetSynth()) e->m_pXLeftOut = this;
  }

 private:
  // Clears the slot only if it still points to this marker. If A was made and then B, the slot
  // holds B, and deleting A leaves B in place. This also lets the destructor call it again after
  // Detach. The lock keeps the engine from using the pointer while it changes.
  void Unregister() {
    CSynth* e = GetSynth();
    if (!e) return;
    EngineLockGuard lock;
    if (e->m_pXLeftOut == this) e->m_pXLeftOut = nullptr;
  }
};
// The counterpart of CInstLeftOut for m_pXRightOut, with the same rules: the latest marker owns
// the slot, and only the owner clears it.
class CInstRightOut : public CInst {
 public:
  CInstRightOut(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y) : CInst(c, p, s, x, y) {
    if (CSynth* e = GetSynth()) e->m_pXRightOut = this;
  }
  ~CInstRightOut() override { Unregister(); }
  std::string GetTypeName() override { return "XRight Out"; }
  std::string GetHelpText() override { return "Sends a mono signal to your soundcard's right audio channel"; }
  void Detach() override {
    Unregister();
    CInst::Detach();
  }
  void Reattach() override {
    CInst::Reattach();
    if (CSynth* e = GetSynth()) e->m_pXRightOut = this;
  }

 private:
  void Unregister() {
    CSynth* e = GetSynth();
    if (!e) return;
    EngineLockGuard lock;
    if (e->m_pXRightOut == this) e->m_pXRightOut = nullptr;
  }
};

// ------------------------------------------------------------------------------------------
// Mono Counter

CInstMonoCounter::CInstMonoCounter(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y)
    : CInstDynBase2(context, parent, symbol, x, y) {
  // The compiled code holds the addresses of both blocks as 32-bit numbers and reads them with
  // movaps, which needs 16-byte alignment. They therefore come from the executable memory helper
  // and not from new, and must not move or be replaced while the code is in use.
  m_increment = static_cast<float*>(qv::exec::AllocData(32));
  m_count = static_cast<float*>(qv::exec::AllocData(32));
  if (m_increment)
    for (int i = 0; i < 4; ++i) m_increment[i] = 1.0f;
  if (m_increment && m_count) {
    // The count is copied to out0 before the increment is added, so the first sample after a reset
    // is 0, then 1, 2 and so on, equal in all four lanes. As a float the count stops growing at
    // 16777216, where adding 1 no longer changes it. If either block is missing, no text is set.
    m_codeText = "mov eax," + std::to_string(qv::exec::Addr32(m_increment)) + ";\r\nmovaps xmm1,[eax];\r\nmov eax," +
                 std::to_string(qv::exec::Addr32(m_count)) +
                 ";\r\nmovaps xmm0,[eax];\r\nmovaps out0,xmm0;\r\naddps xmm0,xmm1;\r\nmovaps [eax],xmm0;\r\n";
  }
  Recompile();
}

CInstMonoCounter::~CInstMonoCounter() {
  qv::exec::FreeData(m_increment);
  qv::exec::FreeData(m_count);
}

// Only input 0 resets. All four lanes are cleared together, so they stay equal, and the next
// sample put out is 0.
void CInstMonoCounter::L2R_TriggerId(int changeId, int in) {
  if (in != 0 || !m_count) return;
  // Under the engine lock: the running routine loads and stores the count, and a reset
  // written between the two would be lost.
  EngineLockGuard lock;
  for (int i = 0; i < 4; ++i) m_count[i] = 0.0f;
}

// ------------------------------------------------------------------------------------------
// Clock Cycles

CInstClockCycles::CInstClockCycles(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y)
    : CInst(context, parent, symbol, x, y) {
  // Two 64-bit stamps of 8 bytes each: entry 0 is taken before the measured code and entry 1 after
  // it.
  m_stamps = static_cast<uint64_t*>(qv::exec::AllocData(16));
}
CInstClockCycles::~CInstClockCycles() { qv::exec::FreeData(m_stamps); }

// The component reserves no slot of its own. This pass and the init passes go straight to input 0,
// and R2L_GetOffset reports that input's slot, so whatever reads output 0 reads the measured
// signal directly, without a copy.
void CInstClockCycles::R2L_AllocateOffsets(int passId, int* p, int) {
  if (Input(0)) Input(0)->AllocateOffsets(passId, p);
}
void CInstClockCycles::R2L_InitData(int passId, void* record, int) {
  if (Input(0)) Input(0)->InitData(passId, record);
}
void CInstClockCycles::R2L_InitData2(int passId, CSoundProcess* process, int lane, int) {
  if (Input(0)) Input(0)->InitData2(passId, process, lane);
}
int CInstClockCycles::R2L_GetOffset(int) { return Input(0) ? Input(0)->GetOffset() : 0; }
// Only output 0 belongs to the stream; outputs 1 and 2 carry control messages and take no part in
// the build.
void CInstClockCycles::L2R_GetCompileInsts(int passId, CInstList* list, int) {
  if (Output(0)) Output(0)->GetCompileInsts(passId, list);
}

// Wraps the code of input 0 between two stamps, so the measured span is whatever that input emits
// at this point. The guard is kept per stage, since one pass compiles several stages and each must
// come through once.
void CInstClockCycles::R2L_Compile(QvWord context, int passId, int stage, uint8_t* code, int* pPos, int) {
  if (stage < 0 || stage > 3 || m_stageGuard[stage] == passId) return;
  m_stageGuard[stage] = passId;
  auto stamp = [&](int which) {
    // The stamp address is built into the code, low byte first: 0x12345678 is stored as 78 56 34
    // 12. The second stamp lies 8 bytes after the first.
    uint32_t a = qv::exec::Addr32(m_stamps ? m_stamps + which : nullptr);
    uint8_t b[14] = {0x53, 0x0F, 0x31, 0xBB, uint8_t(a), uint8_t(a >> 8), uint8_t(a >> 16), uint8_t(a >> 24),
                     0x89, 0x03, 0x89, 0x53, 0x04, 0x5B};
    EmitCode(context, code, pPos, b, 14);
  };
  // Only stage 1 is timed; the other stages pass through without stamps. Both tests must agree, or
  // a stamp would be left without its partner.
  if (stage == 1 && m_stamps) stamp(0);
  if (Input(0)) Input(0)->Compile(context, passId, stage, code, pPos);
  if (stage == 1 && m_stamps) stamp(1);
}

// The lock keeps the routine from running between the two reads, so both stamps belong to the same
// run. The sends come after the block, so the components downstream do not work while the lock is
// held here.
void CInstClockCycles::L2R_TriggerId(int changeId, int in) {
  if (in != 1 || !GetSynth() || !m_stamps) return;
  {
    EngineLockGuard lock;
    // Only the low 32 bits are subtracted, and unsigned arithmetic stays right across a wrap: from
    // 0xFFFFFFF0 to 0x00000010 is 32 cycles.
    m_lastCycles = static_cast<int32_t>(static_cast<uint32_t>(m_stamps[1]) - static_cast<uint32_t>(m_stamps[0]));
    m_history[m_historyIndex] = m_lastCycles;
    // The history is a ring: after index 39 comes 0, and the oldest reading is overwritten.
    m_historyIndex = (m_historyIndex + 1) % 40;
  }
  if (Output(1)) Output(1)->Send(changeId);
  if (Output(2)) Output(2)->Send(changeId);
}

// Gives the mean of the history and not the latest reading. The sum is 64 bits wide because 40
// large readings would not fit in 32. The divisor is fixed at 40, however many readings have been
// taken.
int32_t CInstClockCycles::R2L_GetInt(int, int out) {
  if (out != 1) return 0;
  int64_t sum = 0;
  for (int32_t h : m_history) sum += h;
  return static_cast<int32_t>(sum / 40);
}

// A class listed with two ids is created for either one: 15 and 298 both make a CInstDynAdd.
QV_REGISTER_COMPONENT(CInstDynAdd, 15, 298);
QV_REGISTER_COMPONENT(CInstDynSub, 295, 297);
QV_REGISTER_COMPONENT(CInstDynMult, 20, 78);
QV_REGISTER_COMPONENT(CInstDynDiv, 294, 296);
QV_REGISTER_COMPONENT(CInstDynMin, 86, 307);
QV_REGISTER_COMPONENT(CInstDynMax, 85, 308);
QV_REGISTER_COMPONENT(CInstDynOneOverX, 38);
// For the comparisons the first id here has to match the last argument of QV_COMPARE_CLASS, 320 in
// this case; otherwise both variants would show the mono name.
QV_REGISTER_COMPONENT(CInstDynGreater, 320, 324);
QV_REGISTER_COMPONENT(CInstDynGreaterEqual, 321, 325);
QV_REGISTER_COMPONENT(CInstDynLess, 318, 322);
QV_REGISTER_COMPONENT(CInstDynLessEqual, 319, 323);
QV_REGISTER_COMPONENT(CInstPack, 205);
QV_REGISTER_COMPONENT(CInstUnpack, 206);
QV_REGISTER_COMPONENT(CInstPolyIntToPoly, 186);
QV_REGISTER_COMPONENT(CInstPolyToPolyInt, 185);
QV_REGISTER_COMPONENT(CInstMonoCounter, 343);
QV_REGISTER_COMPONENT(CInstClockCycles, 284);
QV_REGISTER_COMPONENT(CInstFloatToPoly, 19);
QV_REGISTER_COMPONENT(CInstPolyToPoly, 201);
QV_REGISTER_COMPONENT(CInstClearAudio, 501);
QV_REGISTER_COMPONENT(CInstMonoTest, 12);
QV_REGISTER_COMPONENT(CInstLeftOut, 9);
QV_REGISTER_COMPONENT(CInstRightOut, 10);
