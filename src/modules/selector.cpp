/*
 * Routes one of a growing row of data inputs to output 0, as chosen by the integer on input 0.
 * GetIndex turns that integer into a valid index; pulls go through Selected and pushes through
 * PassOn, so both directions follow the same choice. The last input is a spare that grows the row
 * when linked, and trimmed inputs wait in m_pool for reuse. For stream types, space is allocated
 * for the data inputs together but code is compiled for the selected one alone, so a change of
 * index relinks the streams. Change ids kept in guard fields stop repeated visits.
 */
#include "modules/selector.h"

#include <algorithm>
#include <cmath>

#include "catalogue/catalogue.h"
#include "catalogue/conntype.h"
#include "catalogue/symbol.h"
#include "core/drawhelpers.h"
#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/link.h"
#include "core/processhooks.h"
#include "core/synth.h"
#include "modules/codeemit.h"
#include "modules/inputsteps.h"
#include "modules/instcustom.h"
#include "modules/routingcolour.h"
#include "platform/archive.h"
#include "platform/draw/brush.h"
#include "platform/draw/graphics.h"
#include "platform/locks.h"

QV_REGISTER_COMPONENT(CInstNSelIn, 137);

namespace {

// The union of the two groups below. IsStreamSelector uses it to keep the stream code methods idle
// for other types.
bool IsStreamType(int t) {
  switch (t) {
    case ConnType::Poly: case ConnType::Mono: case ConnType::PolyBoolean: case ConnType::Mono4:
    case ConnType::MonoBoolean: case ConnType::Stream: case ConnType::StreamBoolean:
      return true;
    default:
      return false;
  }
}
bool IsNumericStream(int t) {
  return t == ConnType::Poly || t == ConnType::Mono || t == ConnType::Mono4 || t == ConnType::Stream;
}
bool IsBoolStream(int t) {
  return t == ConnType::PolyBoolean || t == ConnType::MonoBoolean || t == ConnType::StreamBoolean;
}

}  // namespace

CInstNSelIn::CInstNSelIn(CSynth* synth, CInstCustom* parent, CSymbol* symbol, int x, int y)
    : CInst(synth, parent, symbol, x, y) {}

CInstNSelIn::~CInstNSelIn() {
  // Pooled inputs have been taken out of m_inputs, so they are freed separately here.
  for (CInstInput* in : m_pool) delete in;
}

std::string CInstNSelIn::GetHelpText() {
  return "Selects the value at a particular input. To add another input, simply link to the bottom connector. "
         "You can add as many inputs as you like.";
}

bool CInstNSelIn::IsStreamSelector() const { return IsStreamType(m_selectorType); }

// ------------------------------------------------------------------------------------------
// Index and the growing inputs

int CInstNSelIn::GetIndex(int changeId, bool drawing) {
  int c = GetInputCount();
  int v = Input(0) ? Input(0)->GetInt(changeId) : 0;
  // The count includes input 0 and the spare, so c - 3 is the index of the last data input before
  // the spare. With 5 inputs a value of 7 gives 2, which is Input(3). Negative values give 0, and
  // so does a row of only 2 inputs, where the spare itself is selected.
  int k = std::min(v, c - 3);
  if (k < 0) k = 0;
  // m_lastIndex is updated by whichever call first sees the change, pull or push. L2R_TriggerId
  // depends on this and reads the old value before calling here.
  if (k != m_lastIndex) {
    m_lastIndex = k;
    CSynth* s = GetSynth();
    if (!drawing && s && GetParent() && GetParent() == s->m_pCurrentModule) s->InvalidateView(this);
  }
  return k;
}

CInstInput* CInstNSelIn::Selected(int changeId) {
  int k = GetIndex(changeId);
  // Data input k sits at k + 1, after the selector input. Null is possible only when the component
  // has no data input at all.
  return k + 1 < GetInputCount() ? Input(k + 1) : nullptr;
}

CInstOutput* CInstNSelIn::PassOn(int changeId, int in) {
  // A push arriving at an unselected input gets null and is dropped by the callers.
  return in == GetIndex(changeId) + 1 ? Output(0) : nullptr;
}

bool CInstNSelIn::LastLinked() const {
  return !m_inputs.empty() && m_inputs.back() && m_inputs.back()->GetLinkCount() > 0;
}

CInstInput* CInstNSelIn::NewInput() {
  int c = GetInputCount();
  // Input 0 would sit at offset 3 and input 1 at 5. DrawBody relies on this spacing to start its
  // line at the selected pin.
  auto* in = new CInstInput(this, 0, 2 * c + 3);
  in->SetPin(GetInputPinTemplate(ConnType::Template));
  in->SetIndex(c);
  m_inputs.push_back(in);
  return in;
}

void CInstNSelIn::TakeInput(CInstInput* in) {
  int c = GetInputCount();
  in->SetIndex(c);
  in->m_yOffset = static_cast<int16_t>(2 * c + 3);
  m_inputs.push_back(in);
}

void CInstNSelIn::AddSpareInput(bool forced) {
  // With nothing pooled, the old spare becomes a data input of the current type and a new Template
  // input takes its place.
  if (m_pool.empty()) {
    if (!forced && !LastLinked()) return;
    if (GetInputCount() >= kMaxGrowingConnectors) return;
    if (!m_inputs.empty()) m_inputs.back()->SetGenericType(m_inputType);
    NewInput();
    return;
  }
  // Finds how much of the pool must return: up to its last linked input, or all of it when forced.
  // With A, B, C pooled and only B linked, j is 1, so A and B come back and C is left for the
  // spare.
  int j = -1;
  for (int p = static_cast<int>(m_pool.size()) - 1; p >= 0; --p) {
    if ((forced && p == static_cast<int>(m_pool.size()) - 1) || m_pool[p]->GetLinkCount() > 0) {
      j = p;
      break;
    }
  }
  // Taken from the front, so the inputs return in their former order. At the connector limit the
  // rest stay in the pool.
  for (int q = 0; q <= j && GetInputCount() < kMaxGrowingConnectors; ++q) {
    CInstInput* in = m_pool.front();
    m_pool.erase(m_pool.begin());
    in->SetGenericType(m_inputType);
    TakeInput(in);
  }
  if (!forced && !LastLinked()) return;
  if (GetInputCount() >= kMaxGrowingConnectors) return;
  if (m_pool.empty()) {
    // The pool ran dry under a linked last input: a new spare keeps one waiting.
    if (LastLinked()) NewInput();
    return;
  }
  CInstInput* spare = m_pool.front();
  m_pool.erase(m_pool.begin());
  spare->SetGenericType(ConnType::Template);
  TakeInput(spare);
}

void CInstNSelIn::TrimSpareInputs() {
  // Stops when one unlinked input remains behind the last linked one, or at 2 inputs.
  while (GetInputCount() > 2 && m_inputs.back()->GetLinkCount() == 0 &&
         m_inputs[m_inputs.size() - 2]->GetLinkCount() == 0) {
    CInstInput* last = m_inputs.back();
    m_inputs.pop_back();
    // Inserted at the front because trimming runs from the end: input 4 goes in first, then 3
    // before it, which leaves the pool in the order AddSpareInput takes it.
    m_pool.insert(m_pool.begin(), last);
  }
  if (!m_inputs.empty()) m_inputs.back()->SetGenericType(ConnType::Template);
}

CInstInput* CInstNSelIn::GetInputToLink(int a) {
  if (a < 0 || a >= kMaxGrowingConnectors) return nullptr;
  // Grows until another input follows a. With 2 inputs, an empty pool and a = 3, three rounds give
  // 5 inputs and input 4 is the spare.
  while (a >= GetInputCount() - 1) {
    int before = GetInputCount();
    AddSpareInput(true);
    // No growth means the limit was reached; without this test the loop would not end.
    if (GetInputCount() == before) break;
  }
  return Input(a);
}

// ------------------------------------------------------------------------------------------
// Types

void CInstNSelIn::ApplyTypes() {
  // Types the spare as well, so callers set the last input back to Template afterwards, directly
  // or through TrimSpareInputs.
  for (int i = 1; i < GetInputCount(); ++i) m_inputs[i]->SetGenericType(m_inputType);
  if (Output(0)) Output(0)->SetGenericType(m_selectorType);
}

void CInstNSelIn::AdoptInputType(int i) {
  // Comes before the linked type is read, since it may bring a linked input back from the pool and
  // so make i valid.
  AddSpareInput(false);
  // -2 marks the index as unknown: DrawBody then computes it anew.
  if (i == 0 && Input(0) && Input(0)->GetLinkCount() == 0) m_lastIndex = -2;
  if (i > 0) {
    int t = i < GetInputCount() ? Input(i)->GetLinkedType() : ConnType::Template;
    // The first typed link decides the type of the whole row and of the output. Once a type is
    // set, later links do not change it here.
    if (m_selectorType == ConnType::Template && t != 0 && t != ConnType::Template) {
      m_selectorType = m_inputType = t;
    } else if (t == ConnType::Template && GetInputCount() > 2) {
      // A link without a type of its own falls back on m_savedType, which LoadProperties takes
      // from the record.
      m_selectorType = m_inputType = m_savedType;
    }
    ApplyTypes();
    TrimSpareInputs();
    // With nothing linked on the data side or the output, the Selector gives up its type and can
    // take on another.
    if (GetInputCount() == 2 && Input(1)->GetLinkCount() == 0 && Output(0) && Output(0)->GetLinkCount() == 0) {
      m_selectorType = m_inputType = ConnType::Template;
      ApplyTypes();
    }
  }
  // Trimming may have left the remembered index beyond the row: index 3 with 5 inputs left becomes
  // 2.
  if (m_lastIndex != -2) m_lastIndex = GetInputCount() <= 2 ? -2 : std::min(m_lastIndex, GetInputCount() - 3);
}

void CInstNSelIn::AdoptOutputType(int) {
  CInstOutput* o = Output(0);
  if (!o) return;
  // The same adoption seen from the output: the type comes from what the output is linked to, and
  // the rules for fallback and reset match those for inputs.
  int t = o->GetTemplateType(NewChangeId());
  if (m_selectorType == ConnType::Template && t != 0 && t != ConnType::Template) {
    m_selectorType = m_inputType = t;
    ApplyTypes();
  }
  if (t == ConnType::Template && GetInputCount() >= 3) {
    m_selectorType = m_inputType = m_savedType;
    ApplyTypes();
  }
  if (GetInputCount() == 2 && Input(1)->GetLinkCount() == 0 && o->GetLinkCount() == 0) {
    m_selectorType = m_inputType = ConnType::Template;
    ApplyTypes();
  }
  if (!m_inputs.empty()) m_inputs.back()->SetGenericType(ConnType::Template);
}

void CInstNSelIn::R2L_SetInOutType(int id, int type, int) {
  // The id is stored before the change spreads, so a call that comes back round a cycle with the
  // same id ends here.
  if (id == m_lastChangeId) return;
  m_lastChangeId = id;
  int s = Output(0) ? Output(0)->GetType() : 0;
  // Changes stay within a group: Poly to Mono is passed on, Poly to PolyBoolean is ignored.
  if ((IsNumericStream(s) && IsNumericStream(type)) || (IsBoolStream(s) && IsBoolStream(type)))
    ApplyStreamType(id, type);
}

void CInstNSelIn::ApplyStreamType(int id, int type) {
  // Leaves out the spare, which has to stay a Template, and hands the same id upstream so that the
  // guards there can work.
  for (int i = 1; i < GetInputCount() - 1; ++i) {
    m_inputs[i]->SetGenericType(type);
    m_inputs[i]->SetInOutType(id, type);
  }
  if (Output(0)) Output(0)->SetGenericType(type);
  m_selectorType = m_inputType = type;
}

void CInstNSelIn::L2R_StreamReLink(int id, int) {
  if (id == m_lastStreamRelinkId) return;
  m_lastStreamRelinkId = id;
  if (CInstOutput* o = Output(0)) {
    o->StreamUpdateOffsets(reinterpret_cast<QvWord>(this));
    o->ReLink(id);
  }
}

// ------------------------------------------------------------------------------------------
// Record

void CInstNSelIn::LoadProperties(qv::CArchive& ar, int) {
  int32_t n = 0, type = 0;
  ar >> n >> type;
  // The record counts the inputs beyond the first two, and they are added to those already
  // present. Both checks come before any member changes, so a damaged record leaves the Selector
  // as it was.
  if (n < 0 || n > kMaxGrowingConnectors - 2 - 0 || GetInputCount() + n > kMaxGrowingConnectors)
    throw SchematicLoadError("Schematic Load: a Selector's input count is damaged");
  if (type < 0 || type > kConnTypeMaxId) throw SchematicLoadError("Schematic Load: a Selector's type is damaged");
  m_selectorType = m_inputType = m_savedType = type;
  for (int32_t i = 0; i < n; ++i) NewInput();
  ApplyTypes();
  if (!m_inputs.empty()) m_inputs.back()->SetGenericType(ConnType::Template);
}

// A Selector with 5 inputs stores 3. The data inputs share one type, so one value is enough.
void CInstNSelIn::SaveProperties(qv::CArchive& ar) { ar << int32_t(GetInputCount() - 2) << int32_t(m_selectorType); }

// ------------------------------------------------------------------------------------------
// Pulls through the selected input

#define QV_SEL(expr, neutral)            \
  do {                                   \
    CInstInput* c = Selected(id);        \
    return c ? (expr) : (neutral);       \
  } while (0)

float CInstNSelIn::R2L_GetFloat(int id, int) { QV_SEL(c->GetFloat(id), 0.0f); }
int32_t CInstNSelIn::R2L_GetInt(int id, int) { QV_SEL(c->GetInt(id), 0); }
bool CInstNSelIn::R2L_GetBoolean(int id, int) { QV_SEL(c->GetBoolean(id), false); }
std::string CInstNSelIn::R2L_GetString(int id, int, void*) { QV_SEL(c->GetString(id), std::string()); }
float* CInstNSelIn::R2L_GetArea(int id, int) { QV_SEL(c->GetArea(id), nullptr); }
uint32_t* CInstNSelIn::R2L_GetColor(int id, int) { QV_SEL(c->GetColour(id), nullptr); }
qv::Pen* CInstNSelIn::R2L_GetPen(int id, float z, int) { QV_SEL(c->GetPen(id, z), nullptr); }
CFloatBuffer* CInstNSelIn::R2L_GetGraph(int id, int) { QV_SEL(c->GetGraph(id), nullptr); }
qv::Font* CInstNSelIn::R2L_GetFont(int id, float s, int) { QV_SEL(c->GetFont(id, s), nullptr); }
CZTBitmap* CInstNSelIn::R2L_GetZTBitmap(int id, int) { QV_SEL(c->GetBitmap(id), nullptr); }
qv::StringFormat* CInstNSelIn::R2L_GetStringFormat(int id, int) { QV_SEL(c->GetStringFormat(id), nullptr); }
float CInstNSelIn::R2L_BusGetFloat(std::string n, int id, int) { QV_SEL(c->BusGetFloat(n, id), 0.0f); }
int32_t CInstNSelIn::R2L_BusGetInt(std::string n, int id, int) { QV_SEL(c->BusGetInt(n, id), 0); }
std::string CInstNSelIn::R2L_BusGetString(std::string n, int id, int) { QV_SEL(c->BusGetString(n, id), std::string()); }
float* CInstNSelIn::R2L_BusGetArea(std::string n, int id, int) { QV_SEL(c->BusGetArea(n, id), nullptr); }
void* CInstNSelIn::R2L_BusGetArea2(std::string n, int id, int) { QV_SEL(c->BusGetArea2(n, id), nullptr); }
void* CInstNSelIn::R2L_BusGetArea4(std::string n, int id, int) { QV_SEL(c->BusGetArea4(n, id), nullptr); }
qv::Pen* CInstNSelIn::R2L_BusGetPen(std::string n, int id, float z, int) { QV_SEL(c->BusGetPen(n, id, z), nullptr); }
CBitmapArray* CInstNSelIn::R2L_GetBitmapArray(int id, int) { QV_SEL(c->GetBitmapArray(id), nullptr); }
qv::Bitmap* CInstNSelIn::R2L_GetBitmap(int id, int) { QV_SEL(c->GetBitmap2(id), nullptr); }
CStringArray* CInstNSelIn::R2L_GetStringArray(int id, int) { QV_SEL(c->GetStringArray(id), nullptr); }
CIntArray* CInstNSelIn::R2L_GetIntArray(int id, int) { QV_SEL(c->GetIntArray(id), nullptr); }
MemBuffer* CInstNSelIn::R2L_GetMem(int id, int) { QV_SEL(c->GetMem(id), nullptr); }
CMemArray* CInstNSelIn::R2L_GetMemArray(int id, int) { QV_SEL(c->GetMemArray(id), nullptr); }
CFloatArray* CInstNSelIn::R2L_GetFloatArray(int id, int) { QV_SEL(c->GetFloatArray(id), nullptr); }
CFloatArray* CInstNSelIn::R2L_BusGetFloatArray(std::string n, int id, int) { QV_SEL(c->BusGetFloatArray(n, id), nullptr); }
CIntArray* CInstNSelIn::R2L_BusGetIntArray(std::string n, int id, int) { QV_SEL(c->BusGetIntArray(n, id), nullptr); }
CStringArray* CInstNSelIn::R2L_BusGetStringArray(std::string n, int id, int) {
  QV_SEL(c->BusGetStringArray(n, id), nullptr);
}
CColourMatrix* CInstNSelIn::R2L_GetColourMatrix(int id, int) { QV_SEL(c->GetColourMatrix(id), nullptr); }

float* CInstNSelIn::R2L_GetViewArea(QvWord a, int) {
  // This call brings no change id, so one is made under the name QV_SEL reads.
  int id = NewChangeId();
  QV_SEL(c->GetViewArea(a), nullptr);
}
void CInstNSelIn::R2L_Redraw(QvWord a, int) {
  if (CInstInput* c = Selected(NewChangeId())) c->Redraw(a);
}
void CInstNSelIn::R2L_RedrawArea(QvWord a, float* area, int) {
  if (CInstInput* c = Selected(NewChangeId())) c->RedrawArea(a, area);
}
QvWord CInstNSelIn::R2L_PresetChange(float v, void* arr, int) {
  int id = NewChangeId();
  QV_SEL(c->PresetChange(v, arr), 0);
}
void CInstNSelIn::R2L_AttachView(int id, CLink*, int) {
  if (CInstInput* c = Selected(id)) c->AttachView(id);
}
void CInstNSelIn::R2L_DetachView(int id, int) {
  if (CInstInput* c = Selected(id)) c->DetachView(id);
}
bool CInstNSelIn::R2L_GetWndArea(int id, float& x, float& y, float& w, float& h, int) {
  CInstInput* c = Selected(id);
  return c && c->GetWndArea(id, x, y, w, h);
}
void CInstNSelIn::R2L_BusSetInOutType(std::string n, int id, int type, int) {
  if (CInstInput* c = Selected(id)) c->BusSetInOutType(n, id, type);
}

#undef QV_SEL

void CInstNSelIn::R2L_BusGetNames(int id, CStringArray* names, int) {
  // Gathers names from the whole row, whichever input is selected, unlike the bus pulls above.
  for (int i = 1; i < GetInputCount(); ++i) m_inputs[i]->BusGetNames(id, names);
}

// ------------------------------------------------------------------------------------------
// Pushes: passed on only from the selected input

void CInstNSelIn::L2R_TriggerId(int id, int i) {
  if (i == 0) {
    // GetIndex overwrites m_lastIndex, so the old value is kept first. A selector change that
    // clamps to the same index ends here: with 3 data inputs, going from 2 to 7 sends nothing on.
    int before = m_lastIndex;
    if (GetIndex(id) == before) return;
  }
  int k = GetIndex(id);
  if (i == k + 1 && Output(0)) Output(0)->Send(id);
  if (i != 0) return;
  CSynth* s = GetSynth();
  // Relinking is needed only for streams whose offsets exist, and is held back while the schematic
  // loads.
  if (s && m_offsetsAllocated && !s->m_loading && IsStreamSelector() && Output(0)) {
    // The output's section plays on while the switch relinks the streams (the audio thread
    // does not wait for it).
    BuildStandbyScope standby(s);
    Output(0)->StreamUpdateOffsets(reinterpret_cast<QvWord>(this));
    Output(0)->ReLink(NewChangeId());
  }
  if (s && GetParent() && GetParent() == s->m_pCurrentModule) s->InvalidateView(this);
  if (s && Output(0)) Output(0)->Send(NewChangeId());
}

void CInstNSelIn::L2R_BusTriggerId(std::string n, int id, int in) {
  if (CInstOutput* o = PassOn(id, in)) o->BusTriggerId(n, id);
}
void CInstNSelIn::L2R_Midi(int id, const MidiEvent& ev, int in) {
  if (CInstOutput* o = PassOn(id, in)) o->SendMidi(id, ev);
}
void CInstNSelIn::L2R_GetGuiInsts(int id, CInstList* l, int in) {
  if (CInstOutput* o = PassOn(id, in)) o->GetGuiInsts(id, l);
}
void CInstNSelIn::L2R_Mouse(int id, CMouseMsg* m, int in) {
  if (CInstOutput* o = PassOn(id, in)) o->MouseEvent2(id, m);
}
void CInstNSelIn::L2R_Draw(int id, qv::Graphics* g, float ox, float oy, float z, int in, CInst* ds, const float* clip) {
  if (CInstOutput* o = PassOn(id, in)) o->Draw(id, g, ox, oy, z, ds, clip);
}
bool CInstNSelIn::L2R_HitTest(QvWord flag, int id, float x, float y, int in) {
  CInstOutput* o = PassOn(id, in);
  return o && o->MouseEvent(flag, id, x, y);
}
// The voice calls carry no change id, so each makes a new one to read the index.
void CInstNSelIn::L2R_VoiceNew(QvWord a, QvWord b, QvWord c, QvWord d, QvWord e, QvWord f, int in) {
  if (CInstOutput* o = PassOn(NewChangeId(), in)) o->VoiceNew(a, b, c, d, e, f);
}
void CInstNSelIn::L2R_VoiceAttack(QvWord a, QvWord b, QvWord c, QvWord d, QvWord e, int in) {
  if (CInstOutput* o = PassOn(NewChangeId(), in)) o->VoiceAttack(a, b, c, d, e);
}
void CInstNSelIn::L2R_VoiceUpdate(QvWord a, QvWord b, QvWord c, QvWord d, QvWord e, int in) {
  if (CInstOutput* o = PassOn(NewChangeId(), in)) o->VoiceUpdate(a, b, c, d, e);
}
void CInstNSelIn::L2R_VoiceRelease(QvWord a, QvWord b, QvWord c, QvWord d, QvWord e, int in) {
  if (CInstOutput* o = PassOn(NewChangeId(), in)) o->VoiceRelease(a, b, c, d, e);
}

bool CInstNSelIn::L2R_AmIRunning(QvWord a, int) {
  // A second visit with the same value answers false, which ends the question in a cycle of links.
  if (static_cast<int>(a) == m_runningGuard) return false;
  m_runningGuard = static_cast<int>(a);
  return Output(0) && Output(0)->AmIRunning(a);
}

// ------------------------------------------------------------------------------------------
// Stream code

void CInstNSelIn::R2L_AllocateOffsets(int id, int* ctr, int) {
  if (!IsStreamSelector() || id == m_allocGuard) return;
  m_allocGuard = id;
  // Reserves the Selector's own result slot before its inputs take theirs: a counter at 64 gives
  // offset 64, and the inputs start from 80.
  m_dataOffset = *ctr;
  *ctr += 16;
  // Includes the unselected inputs, so each has its place before a later switch selects it.
  for (int i = 1; i < GetInputCount(); ++i) inputsteps::Allocate(m_inputs[i], id, ctr);
  m_offsetsAllocated = true;
}

void CInstNSelIn::R2L_Compile(QvWord ctx, int id, int stage, uint8_t* code, int* pos, int) {
  // Each of the four stages has its own guard, as one id may pass through all of them. The range
  // test must come before the array is indexed.
  if (!IsStreamSelector() || stage < 0 || stage > 3 || m_compileGuard[stage] == id) return;
  m_compileGuard[stage] = id;
  CInstInput* sel = Selected(id);
  if (!sel) return;
  // The input's code must run first, since the load after it reads its result. Storing that in
  // m_dataOffset gives readers of the output one fixed place whichever input is selected.
  inputsteps::Compile(sel, ctx, id, stage, code, pos);
  codeemit::EmitEbp(code, pos, codeemit::kLoad, inputsteps::Offset(sel));
  codeemit::EmitEbp(code, pos, codeemit::kStore, m_dataOffset);
}

void CInstNSelIn::R2L_InitData(int id, void* rec, int) {
  if (!IsStreamSelector() || id == m_initGuard) return;
  m_initGuard = id;
  CInstInput* sel = Selected(id);
  if (sel) inputsteps::InitData(sel, id, rec);
  // A full initialisation sets up the selected input only; otherwise the other inputs are
  // made ready too, without entering their envelopes in the second envelope list.
  if (inputsteps::FullInit(rec)) return;
  for (int i = 1; i < GetInputCount(); ++i)
    if (m_inputs[i] != sel) inputsteps::InitDataQuiet(m_inputs[i], id, rec);
}

void CInstNSelIn::R2L_InitData2(int id, CSoundProcess* p, int lane, int) {
  // Shares m_initGuard with R2L_InitData but also compares the lane, so one id can initialise
  // several lanes in turn.
  if (!IsStreamSelector() || (id == m_initGuard && lane == m_initLane)) return;
  m_initGuard = id;
  m_initLane = lane;
  CInstInput* chosen = Selected(id);
  for (int i = 1; i < GetInputCount(); ++i) {
    // Only envelopes behind the selected input register their release records.
    ProcessOps::ReleaseFlagScope only(p, m_inputs[i] == chosen);
    inputsteps::InitData2(m_inputs[i], id, p, lane);
  }
}

void CInstNSelIn::R2L_InitSound(std::string n, int id, void* rec, int) {
  for (int i = 1; i < GetInputCount(); ++i) inputsteps::InitSound(m_inputs[i], n, id, rec);
}

void CInstNSelIn::R2L_BusAllocateOffsets(std::string n, int id, int* ctr, int) {
  // Space and initial data go to the whole row, while R2L_BusCompile and R2L_BusGetOffset below
  // use the selected input alone.
  for (int i = 1; i < GetInputCount(); ++i) inputsteps::BusAllocate(m_inputs[i], n, id, ctr);
}

void CInstNSelIn::R2L_BusInitData(std::string n, int id, CSoundProcess* p, int lane, int) {
  for (int i = 1; i < GetInputCount(); ++i) inputsteps::BusInitData(m_inputs[i], n, id, p, lane);
}

void CInstNSelIn::R2L_BusCompile(std::string n, QvWord ctx, int id, int stage, uint8_t* code, int* pos, int) {
  if (CInstInput* c = Selected(id)) inputsteps::BusCompile(c, n, ctx, id, stage, code, pos);
}

int CInstNSelIn::R2L_BusGetOffset(std::string n, int) {
  CInstInput* c = Selected(NewChangeId());
  return c ? inputsteps::BusOffset(c, n) : 0;
}

void CInstNSelIn::L2R_GetCompileInsts(int id, CInstList* l, int) {
  // The guard is shared with the two R2L collectors, so a walk reaching the Selector from both
  // sides with one id enters once. This direction visits the output first, R2L_GetCompileInsts the
  // inputs first.
  if (!IsStreamSelector() || id == m_collectGuard) return;
  m_collectGuard = id;
  if (Output(0)) Output(0)->GetCompileInsts(id, l);
  for (int i = 1; i < GetInputCount(); ++i) m_inputs[i]->PassCompileInsts(id, l);
}

void CInstNSelIn::R2L_GetCompileInsts(int id, CInstList* l, int) {
  if (!IsStreamSelector() || id == m_collectGuard) return;
  m_collectGuard = id;
  for (int i = 1; i < GetInputCount(); ++i) m_inputs[i]->PassCompileInsts(id, l);
  if (Output(0)) Output(0)->GetCompileInsts(id, l);
}

void CInstNSelIn::R2L_BusGetCompileInsts(std::string n, int id, CInstList* l, int) {
  if (id == m_collectGuard) return;
  m_collectGuard = id;
  for (int i = 1; i < GetInputCount(); ++i) m_inputs[i]->BusGetCompileInsts(n, id, l);
  if (Output(0)) Output(0)->BusGetCompileInsts(n, id, l);
}

void CInstNSelIn::L2R_BusGetCompileInsts(std::string n, int id, CInstList* l, int) {
  if (Output(0)) Output(0)->BusGetCompileInsts(n, id, l);
}

// ------------------------------------------------------------------------------------------
// Drawing

void CInstNSelIn::DrawBody(qv::Graphics* g, float gx, float gy, float z) {
  const int c = GetInputCount();
  qv::SolidBrush shadow(qv::Color(0x80808080u));
  qv::SolidBrush body(qv::Color(0xFF606060u));
  // The shadow is drawn first, shifted by 0.4 units, so the body covers most of it. With 4 inputs
  // the box is 11 units high.
  FillRoundRect(g, &shadow, gx * z + 0.4f * z, gy * z + 0.4f * z, 6 * z, (2 * c + 3) * z, z);
  FillRoundRect(g, &body, gx * z, gy * z, 6 * z, (2 * c + 3) * z, z);
  // Not yet known: computed for this picture, which shows it (no repaint asked for).
  int k = m_lastIndex >= 0 ? m_lastIndex : GetIndex(NewChangeId(), true);
  qv::Pen pen{qv::Color(RoutingLineColour(this)), 0.4f * z};
  // Starts at the selected pin, 2k + 5 (index 1 gives 7, the offset of Input(2)), and ends at
  // height 3 on the right edge. The casts put both ends on whole pixels.
  g->DrawLine(&pen, static_cast<float>(static_cast<int>(gx * z)), static_cast<float>(static_cast<int>((2 * k + gy + 5) * z)),
              static_cast<float>(static_cast<int>((gx + 6) * z)), static_cast<float>(static_cast<int>((gy + 3) * z)));
}

void CInstNSelIn::DrawOverlay(qv::Graphics* g, float x, float y, float zoom) {
  // The zoom test also protects the divisions below, which turn pixels back into grid units.
  if (!g || zoom <= 0) return;
  const float gx = x / zoom, gy = y / zoom;
  DrawBody(g, gx, gy, zoom);
  DrawPins(g, zoom, gx, gy);
  if (m_pSymbol) m_pSymbol->Draw(*g, zoom, static_cast<int>(gx), static_cast<int>(gy), m_caption);
}

void CInstNSelIn::Draw(qv::Graphics* g, float zoom, CInst*, const float*) {
  if (!g) return;
  DrawOverlay(g, m_x * zoom, m_y * zoom, zoom);
  DrawLabelTag(g, 0x80FFFFFFu, m_caption, m_x * zoom, (m_y - 1.5f) * zoom, 1.1f * zoom, 6 * zoom);
}

void CInstNSelIn::GetRect(int& left, int& top, int& width, int& height, float z) {
  const int c = GetInputCount();
  // The + 1 makes the height equal to the body's: 4 inputs give 5 rows and 11 units. The width
  // adds one unit on either side of the 6-unit box.
  const int rows = std::max({c + 1, GetOutputCount() + 1, 3});
  left = static_cast<int>((m_x - 1) * z);
  top = static_cast<int>(m_y * z);
  width = static_cast<int>(8 * z);
  height = static_cast<int>((2 * rows + 1) * z);
}
