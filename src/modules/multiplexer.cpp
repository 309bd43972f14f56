/*
 * Routes the data at input 1 to one of a growing row of outputs, chosen by the integer at input 0.
 * Values pulled at an output are fetched from input 1 if that output is selected and are neutral
 * otherwise, while pushed messages leave by the selected output; both ask GetSelection, which
 * clamps and caches the choice. The last output is kept free for the next link, so the Adopt
 * methods grow or trim the row and settle a common type as links change. For stream types, offsets
 * must be allocated before code is compiled, because the compiled code stores into the outputs'
 * slots, and a change of selection afterwards relinks the streams.
 */
#include "modules/multiplexer.h"

#include <algorithm>

#include "catalogue/catalogue.h"
#include "catalogue/conntype.h"
#include "catalogue/symbol.h"
#include "core/drawhelpers.h"
#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/link.h"
#include "core/synth.h"
#include "modules/codeemit.h"
#include "modules/inputsteps.h"
#include "modules/instcustom.h"
#include "modules/selector.h"
#include "platform/archive.h"
#include "platform/draw/brush.h"
#include "platform/draw/graphics.h"

QV_REGISTER_COMPONENT(CInstMultiplexer, 149);

namespace {

// The types that take part in the offset, compile and initialisation steps. With any other type
// those stream steps return at once and data moves through the pull and push calls alone.
bool IsStreamType(int t) {
  switch (t) {
    case ConnType::Stream: case ConnType::Mono4: case ConnType::Poly: case ConnType::Mono:
    case ConnType::StreamBoolean: case ConnType::PolyBoolean: case ConnType::MonoBoolean:
      return true;
    default:
      return false;
  }
}

// Offset of the data block's zero words that unselected stream outputs copy.
constexpr int32_t kZeroWordsOffset = 4096;

}  // namespace

CInstMultiplexer::CInstMultiplexer(CSynth* synth, CInstCustom* parent, CSymbol* symbol, int x, int y)
    : CInst(synth, parent, symbol, x, y) {}

CInstMultiplexer::~CInstMultiplexer() {
  // Outputs trimmed from the row have left m_outputs and are held only in the spare list, so they
  // are deleted from here.
  for (CInstOutput* o : m_spareOutputs) delete o;
}

std::string CInstMultiplexer::GetHelpText() {
  return "Connects the input to a selected output. To add another output, simply link to the bottom connector. "
         "You can add as many outputs as you like.";
}

bool CInstMultiplexer::IsStreamMux() const { return IsStreamType(m_type); }

// ------------------------------------------------------------------------------------------
// Selection and outputs

int CInstMultiplexer::GetSelection(int id) {
  // The last output is the free one, so the highest choice is m - 2. With 4 outputs a value of 7
  // gives 2 and -1 gives 0; with a single output m - 2 is -1, which the second clamp lifts to 0.
  const int m = GetOutputCount();
  int v = Input(0) ? Input(0)->GetInt(id) : 0;
  int s = std::min(v, m - 2);
  if (s < 0) s = 0;
  // The cache exists for drawing and for noticing a change. The selector input is still read on
  // each call, so a pull sees its current value even if no trigger came first.
  if (s != m_selection) {
    m_selection = s;
    CSynth* synth = GetSynth();
    if (synth && GetParent() && GetParent() == synth->m_pCurrentModule) synth->InvalidateView(this);
  }
  return s;
}

// Gives null both for an unselected output and for a missing data input, so callers need one test
// for the two cases.
CInstInput* CInstMultiplexer::IfSelected(int id, int out) { return GetSelection(id) == out ? Input(1) : nullptr; }

CInstOutput* CInstMultiplexer::Selected(int id) { return Output(GetSelection(id)); }

// A link on the last output means the free place has been taken and the row has to grow.
bool CInstMultiplexer::LastLinked() const {
  return !m_outputs.empty() && m_outputs.back()->GetLinkCount() > 0;
}

CInstOutput* CInstMultiplexer::NewOutput() {
  // Index and position both come from the count before the push: with 3 outputs the new one gets
  // index 3 and sits at row 9. DrawOverlay aims its line by the same 2 * index + 3.
  int m = GetOutputCount();
  auto* o = new CInstOutput(this, 6, 2 * m + 3);
  o->SetGenericType(ConnType::Template);
  o->SetIndex(m);
  m_outputs.push_back(o);
  return o;
}

// Puts a spare back at the end of the row. Index and offset are worked out again from its new
// place, and the offset is held at 255 because it is stored in one byte: index 126 gives exactly
// 255, and later ones would wrap.
void CInstMultiplexer::TakeOutput(CInstOutput* o, int type) {
  o->SetGenericType(type);
  o->SetIndex(GetOutputCount());
  o->m_yOffset = static_cast<uint8_t>(std::min(2 * GetOutputCount() + 3, 255));
  m_outputs.push_back(o);
}

// Grows the row when its last output is linked, or regardless of links when forced. Spares are
// used before new outputs are made, so links still held by a trimmed output come back with it.
void CInstMultiplexer::AddOutput(bool force) {
  if (m_spareOutputs.empty()) {
    if (!force && !LastLinked()) return;
    if (GetOutputCount() >= kMaxGrowingConnectors) return;
    // The output that was free takes the common type before a new Template output goes behind it.
    if (!m_outputs.empty()) m_outputs.back()->SetGenericType(m_type);
    NewOutput();
    return;
  }
  // Finds how many spares must return: all when forced, otherwise up to the last linked one. With
  // spares 3, 4 and 5 and a link on 4, last is 1, so 3 and 4 return typed; 4 is then the linked
  // end of the row, and 5 follows as the free output.
  int last = force ? static_cast<int>(m_spareOutputs.size()) - 1 : -1;
  if (!force)
    for (size_t i = 0; i < m_spareOutputs.size(); ++i)
      if (m_spareOutputs[i]->GetLinkCount() > 0) last = static_cast<int>(i);
  for (int q = 0; q <= last && GetOutputCount() < kMaxGrowingConnectors; ++q) {
    CInstOutput* o = m_spareOutputs.front();
    m_spareOutputs.erase(m_spareOutputs.begin());
    TakeOutput(o, m_type);
  }
  if ((force || LastLinked()) && GetOutputCount() < kMaxGrowingConnectors) {
    if (!m_spareOutputs.empty()) {
      CInstOutput* o = m_spareOutputs.front();
      m_spareOutputs.erase(m_spareOutputs.begin());
      TakeOutput(o, ConnType::Template);
    } else if (LastLinked()) {
      // Every spare came back linked: a new free output keeps one waiting.
      NewOutput();
    }
  }
}

// Drops outputs from the end while the last two are both unlinked, so one free output stays behind
// the last linked one. With 5 outputs and a link on output 1 only, 4 and then 3 go, leaving 0 to
// 2.
void CInstMultiplexer::TrimOutputs() {
  while (GetOutputCount() > 1 && m_outputs.back()->GetLinkCount() == 0 &&
         m_outputs[m_outputs.size() - 2]->GetLinkCount() == 0) {
    CInstOutput* o = m_outputs.back();
    m_outputs.pop_back();
    // Inserting at the front keeps the spares in ascending order, as AddOutput takes them from the
    // front and must restore each to its former place.
    m_spareOutputs.insert(m_spareOutputs.begin(), o);
  }
  if (!m_outputs.empty()) m_outputs.back()->SetGenericType(ConnType::Template);
}

// This types the free last output too, so callers must set that one back to Template afterwards,
// directly or through TrimOutputs.
void CInstMultiplexer::SetAllTypes() {
  for (CInstOutput* o : m_outputs) o->SetGenericType(m_type);
  if (Input(1)) Input(1)->SetGenericType(m_type);
}

CInstOutput* CInstMultiplexer::GetOutputToLink(int k) {
  if (k < 0 || k >= kMaxGrowingConnectors) return nullptr;
  // Grows until output k is no longer the free last one: for k = 3 and 2 outputs the row reaches
  // 5. The count is compared after each step because AddOutput adds nothing at the limit, and the
  // loop would not end.
  while (k >= GetOutputCount() - 1) {
    int before = GetOutputCount();
    AddOutput(true);
    if (GetOutputCount() == before) break;
  }
  return Output(k);
}

void CInstMultiplexer::AdoptInputType(int in) {
  int t = Input(1) ? Input(1)->GetLinkedType() : 0;
  // With the selector unlinked the cached choice is dropped; -2 is never a result of GetSelection,
  // so the next call counts as a change and DrawOverlay reads the input again.
  if (in == 0 && Input(0) && Input(0)->GetLinkCount() == 0) m_selection = -2;
  // A type is adopted only while the component is still Template, so the first typed link decides
  // and later ones do not change it here.
  if (m_type == ConnType::Template && t != 0 && t != ConnType::Template) {
    m_type = t;
    SetAllTypes();
  }
  AddOutput(false);
  TrimOutputs();
  // With a single output left and no link on either side of the data path, the component becomes
  // Template again and can take another type.
  if (GetOutputCount() == 1 && Input(1) && Input(1)->GetLinkCount() == 0 && m_outputs[0]->GetLinkCount() == 0) {
    m_type = ConnType::Template;
    SetAllTypes();
  }
  if (!m_outputs.empty()) m_outputs.back()->SetGenericType(ConnType::Template);
}

void CInstMultiplexer::AdoptOutputType(int k) {
  // Growing comes first, so a link made on the free output finds a new free one behind it. A k
  // past the end reads as Template and adopts nothing.
  AddOutput(false);
  int t = k < GetOutputCount() ? m_outputs[k]->GetTemplateType(NewChangeId()) : ConnType::Template;
  if (m_type == ConnType::Template && t != 0 && t != ConnType::Template) m_type = t;
  SetAllTypes();
  // Must follow SetAllTypes, which has just typed the last output: trimming ends by making that
  // one Template again.
  TrimOutputs();
  if (GetOutputCount() == 1 && Input(1) && Input(1)->GetLinkCount() == 0 && m_outputs[0]->GetLinkCount() == 0) {
    m_type = ConnType::Template;
    SetAllTypes();
  }
}

void CInstMultiplexer::R2L_SetInOutType(int id, int type, int) {
  // The change may come back round through the links with the same id; without this test it would
  // be passed on again.
  if (id == m_lastChangeId) return;
  m_lastChangeId = id;
  // The bound leaves out the last output, which stays Template for the next link.
  for (int k = 0; k + 1 < GetOutputCount(); ++k) m_outputs[k]->SetGenericType(type);
  if (CInstInput* in = Input(1)) {
    in->SetGenericType(type);
    in->SetInOutType(id, type);
  }
  m_type = type;
}

// ------------------------------------------------------------------------------------------
// Record

void CInstMultiplexer::LoadProperties(qv::CArchive& ar, int) {
  // The count in the record is one less than the saved total, and that many outputs are added to
  // those the component already has.
  int32_t n = 0, type = 0;
  ar >> n >> type;
  // Checked before any output is made. The sum is taken in 64 bits, so a count near the top of the
  // 32-bit range cannot overflow past the limit test.
  if (n < 0 || GetOutputCount() + static_cast<int64_t>(n) > kMaxGrowingConnectors)
    throw SchematicLoadError("Schematic Load: a Multiplexer's output count is damaged");
  if (type < 0 || type > kConnTypeMaxId) throw SchematicLoadError("Schematic Load: a Multiplexer's type is damaged");
  m_type = type ? type : ConnType::Template;
  for (int32_t i = 0; i < n; ++i) NewOutput();
  SetAllTypes();
  if (!m_outputs.empty()) m_outputs.back()->SetGenericType(ConnType::Template);
}

void CInstMultiplexer::SaveProperties(qv::CArchive& ar) { ar << int32_t(GetOutputCount() - 1) << int32_t(m_type); }

// ------------------------------------------------------------------------------------------
// Pulls at the selected output

#define QV_MUX(expr, neutral)              \
  do {                                     \
    CInstInput* c = IfSelected(id, out);   \
    return c ? (expr) : (neutral);         \
  } while (0)

// In this group the selector is read first, and an unselected output answers with the neutral
// value without evaluating the data input. The macro supplies c and relies on id and out being in
// scope under those names.
float CInstMultiplexer::R2L_GetFloat(int id, int out) { QV_MUX(c->GetFloat(id), 0.0f); }
int32_t CInstMultiplexer::R2L_GetInt(int id, int out) { QV_MUX(c->GetInt(id), 0); }
bool CInstMultiplexer::R2L_GetBoolean(int id, int out) { QV_MUX(c->GetBoolean(id), false); }
std::string CInstMultiplexer::R2L_GetString(int id, int out, void*) { QV_MUX(c->GetString(id), std::string()); }
float* CInstMultiplexer::R2L_GetArea(int id, int out) { QV_MUX(c->GetArea(id), nullptr); }
uint32_t* CInstMultiplexer::R2L_GetColor(int id, int out) { QV_MUX(c->GetColour(id), nullptr); }
qv::Pen* CInstMultiplexer::R2L_GetPen(int id, float z, int out) { QV_MUX(c->GetPen(id, z), nullptr); }
CFloatBuffer* CInstMultiplexer::R2L_GetGraph(int id, int out) { QV_MUX(c->GetGraph(id), nullptr); }
qv::Font* CInstMultiplexer::R2L_GetFont(int id, float s, int out) { QV_MUX(c->GetFont(id, s), nullptr); }
CZTBitmap* CInstMultiplexer::R2L_GetZTBitmap(int id, int out) { QV_MUX(c->GetBitmap(id), nullptr); }
qv::StringFormat* CInstMultiplexer::R2L_GetStringFormat(int id, int out) { QV_MUX(c->GetStringFormat(id), nullptr); }
CBitmapArray* CInstMultiplexer::R2L_GetBitmapArray(int id, int out) { QV_MUX(c->GetBitmapArray(id), nullptr); }
qv::Bitmap* CInstMultiplexer::R2L_GetBitmap(int id, int out) { QV_MUX(c->GetBitmap2(id), nullptr); }
CStringArray* CInstMultiplexer::R2L_GetStringArray(int id, int out) { QV_MUX(c->GetStringArray(id), nullptr); }
CIntArray* CInstMultiplexer::R2L_GetIntArray(int id, int out) { QV_MUX(c->GetIntArray(id), nullptr); }
MemBuffer* CInstMultiplexer::R2L_GetMem(int id, int out) { QV_MUX(c->GetMem(id), nullptr); }
CMemArray* CInstMultiplexer::R2L_GetMemArray(int id, int out) { QV_MUX(c->GetMemArray(id), nullptr); }
CFloatArray* CInstMultiplexer::R2L_GetFloatArray(int id, int out) { QV_MUX(c->GetFloatArray(id), nullptr); }
CColourMatrix* CInstMultiplexer::R2L_GetColourMatrix(int id, int out) { QV_MUX(c->GetColourMatrix(id), nullptr); }
float CInstMultiplexer::R2L_BusGetFloat(std::string n, int id, int out) { QV_MUX(c->BusGetFloat(n, id), 0.0f); }
int32_t CInstMultiplexer::R2L_BusGetInt(std::string n, int id, int out) { QV_MUX(c->BusGetInt(n, id), 0); }
std::string CInstMultiplexer::R2L_BusGetString(std::string n, int id, int out) {
  QV_MUX(c->BusGetString(n, id), std::string());
}
float* CInstMultiplexer::R2L_BusGetArea(std::string n, int id, int out) { QV_MUX(c->BusGetArea(n, id), nullptr); }
void* CInstMultiplexer::R2L_BusGetArea2(std::string n, int id, int out) { QV_MUX(c->BusGetArea2(n, id), nullptr); }
void* CInstMultiplexer::R2L_BusGetArea4(std::string n, int id, int out) { QV_MUX(c->BusGetArea4(n, id), nullptr); }
qv::Pen* CInstMultiplexer::R2L_BusGetPen(std::string n, int id, float z, int out) {
  QV_MUX(c->BusGetPen(n, id, z), nullptr);
}
CFloatArray* CInstMultiplexer::R2L_BusGetFloatArray(std::string n, int id, int out) {
  QV_MUX(c->BusGetFloatArray(n, id), nullptr);
}
CIntArray* CInstMultiplexer::R2L_BusGetIntArray(std::string n, int id, int out) {
  QV_MUX(c->BusGetIntArray(n, id), nullptr);
}
CStringArray* CInstMultiplexer::R2L_BusGetStringArray(std::string n, int id, int out) {
  QV_MUX(c->BusGetStringArray(n, id), nullptr);
}
void CInstMultiplexer::R2L_BusSetInOutType(std::string n, int id, int type, int out) {
  if (CInstInput* c = IfSelected(id, out)) c->BusSetInOutType(n, id, type);
}
void CInstMultiplexer::R2L_AttachView(int id, CLink*, int out) {
  if (CInstInput* c = IfSelected(id, out)) c->AttachView(id);
}
// Goes to the data input whatever is selected. The selection may have moved since the view was
// attached, and a test here would then leave it attached.
void CInstMultiplexer::R2L_DetachView(int id, int) {
  if (CInstInput* c = Input(1)) c->DetachView(id);
}
float* CInstMultiplexer::R2L_GetViewArea(QvWord a, int out) {
  // The call brings no change id, so a new one is made for reading the selector; it must be named
  // id because the macro uses that name.
  int id = NewChangeId();
  QV_MUX(c->GetViewArea(a), nullptr);
}
void CInstMultiplexer::R2L_Redraw(QvWord a, int out) {
  if (CInstInput* c = IfSelected(NewChangeId(), out)) c->Redraw(a);
}
void CInstMultiplexer::R2L_RedrawArea(QvWord a, float* area, int out) {
  if (CInstInput* c = IfSelected(NewChangeId(), out)) c->RedrawArea(a, area);
}
QvWord CInstMultiplexer::R2L_PresetChange(float v, void* arr, int out) {
  int id = NewChangeId();
  QV_MUX(c->PresetChange(v, arr), 0);
}
// For an unselected output the result is false and x, y, w and h are left as the caller set them.
bool CInstMultiplexer::R2L_GetWndArea(int id, float& x, float& y, float& w, float& h, int out) {
  CInstInput* c = IfSelected(id, out);
  return c && c->GetWndArea(id, x, y, w, h);
}

#undef QV_MUX

// ------------------------------------------------------------------------------------------
// Pushes leave by the selected output

void CInstMultiplexer::L2R_TriggerId(int id, int in) {
  // Has to be read before GetSelection, which overwrites m_selection with the new choice.
  const int before = m_selection;
  const int s = GetSelection(id);
  // A selector trigger that leaves the choice unchanged sends nothing. With 4 outputs, going from
  // 5 to 9 clamps to 2 both times and stops here, whereas a trigger at the data input is passed on
  // even so.
  if (in == 0 && s == before) return;
  if (CInstOutput* o = Output(s)) o->Send(id);
  if (in != 0) return;
  CSynth* synth = GetSynth();
  if (synth && !synth->m_loading && m_streamsAllocated && IsStreamMux()) {
    // The output's section plays on while the switch relinks the streams (the audio thread
    // does not wait for it).
    BuildStandbyScope standby(synth);
    // All outputs are relinked, since the one left must fall silent as well as the new one start.
    // The loop walks a copy, so changes to m_outputs during these calls cannot upset it.
    for (CInstOutput* o : std::vector<CInstOutput*>(m_outputs)) {
      o->StreamUpdateOffsets(reinterpret_cast<QvWord>(this));
      // Each output gets its own id. With a shared one, a component such as this, reached through
      // two outputs, would ignore the second ReLink as a repeat.
      o->ReLink(NewChangeId());
    }
  }
  if (synth && GetParent() && GetParent() == synth->m_pCurrentModule) synth->InvalidateView(this);
}

void CInstMultiplexer::L2R_BusTriggerId(std::string n, int id, int) {
  if (CInstOutput* o = Selected(id)) o->BusTriggerId(n, id);
}
void CInstMultiplexer::L2R_Midi(int id, const MidiEvent& ev, int) {
  if (CInstOutput* o = Selected(id)) o->SendMidi(id, ev);
}
void CInstMultiplexer::L2R_GetGuiInsts(int id, CInstList* l, int) {
  if (CInstOutput* o = Selected(id)) o->GetGuiInsts(id, l);
}
void CInstMultiplexer::L2R_Mouse(int id, CMouseMsg* m, int) {
  if (CInstOutput* o = Selected(id)) o->MouseEvent2(id, m);
}
void CInstMultiplexer::L2R_Draw(int id, qv::Graphics* g, float ox, float oy, float z, int, CInst* ds, const float* clip) {
  if (CInstOutput* o = Selected(id)) o->Draw(id, g, ox, oy, z, ds, clip);
}
bool CInstMultiplexer::L2R_HitTest(QvWord flag, int id, float x, float y, int) {
  CInstOutput* o = Selected(id);
  return o && o->MouseEvent(flag, id, x, y);
}
void CInstMultiplexer::L2R_GetWirelessOuts(int id, CInstList* l, int) {
  if (CInstOutput* o = Selected(id)) o->GetWirelessOuts(id, l);
}
void CInstMultiplexer::L2R_ViewAreaChanged(QvWord a, int) {
  if (CInstOutput* o = Selected(NewChangeId())) o->ViewAreaChanged(a);
}
void CInstMultiplexer::L2R_BusGetCompileInsts(std::string n, int id, CInstList* l, int) {
  if (CInstOutput* o = Selected(id)) o->BusGetCompileInsts(n, id, l);
}
void CInstMultiplexer::L2R_VoiceNew(QvWord a, QvWord b, QvWord c, QvWord d, QvWord e, QvWord f, int) {
  if (CInstOutput* o = Selected(NewChangeId())) o->VoiceNew(a, b, c, d, e, f);
}
void CInstMultiplexer::L2R_VoiceAttack(QvWord a, QvWord b, QvWord c, QvWord d, QvWord e, int) {
  if (CInstOutput* o = Selected(NewChangeId())) o->VoiceAttack(a, b, c, d, e);
}
void CInstMultiplexer::L2R_VoiceUpdate(QvWord a, QvWord b, QvWord c, QvWord d, QvWord e, int) {
  if (CInstOutput* o = Selected(NewChangeId())) o->VoiceUpdate(a, b, c, d, e);
}
void CInstMultiplexer::L2R_VoiceRelease(QvWord a, QvWord b, QvWord c, QvWord d, QvWord e, int) {
  if (CInstOutput* o = Selected(NewChangeId())) o->VoiceRelease(a, b, c, d, e);
}
void CInstMultiplexer::L2R_StreamReLink(int id, int) {
  if (id == m_lastRelinkId) return;
  m_lastRelinkId = id;
  if (CInstOutput* o = Selected(id)) o->ReLink(id);
}

bool CInstMultiplexer::L2R_AmIRunning(QvWord a, int) {
  // A second visit with the same value answers false, which ends the search when the links form a
  // loop. The outputs are asked in turn without regard to the selection.
  if (static_cast<int>(a) == m_lastRunningId) return false;
  m_lastRunningId = static_cast<int>(a);
  for (CInstOutput* o : std::vector<CInstOutput*>(m_outputs))
    if (o->AmIRunning(a)) return true;
  return false;
}

// ------------------------------------------------------------------------------------------
// Bus and stream steps

void CInstMultiplexer::R2L_BusAllocateOffsets(std::string n, int id, int* ctr, int) {
  // The bus steps go to the data input without a selection test, so a bus is allocated, compiled
  // and initialised whichever output asks.
  if (CInstInput* c = Input(1)) inputsteps::BusAllocate(c, n, id, ctr);
}
void CInstMultiplexer::R2L_BusCompile(std::string n, QvWord ctx, int id, int stage, uint8_t* code, int* pos, int) {
  if (CInstInput* c = Input(1)) inputsteps::BusCompile(c, n, ctx, id, stage, code, pos);
}
void CInstMultiplexer::R2L_BusInitData(std::string n, int id, CSoundProcess* p, int lane, int) {
  if (CInstInput* c = Input(1)) inputsteps::BusInitData(c, n, id, p, lane);
}
void CInstMultiplexer::R2L_InitSound(std::string n, int id, void* rec, int) {
  if (CInstInput* c = Input(1)) inputsteps::InitSound(c, n, id, rec);
}
int CInstMultiplexer::R2L_BusGetOffset(std::string n, int) {
  return Input(1) ? inputsteps::BusOffset(Input(1), n) : 0;
}
void CInstMultiplexer::R2L_BusGetNames(int id, CStringArray* names, int) {
  if (CInstInput* c = Input(1)) c->BusGetNames(id, names);
}
void CInstMultiplexer::R2L_BusGetCompileInsts(std::string n, int id, CInstList* l, int) {
  // The three collecting methods share this id. Whichever side is reached first collects in both
  // directions, and the return visit from the other side stops here.
  if (id == m_lastCollectId) return;
  m_lastCollectId = id;
  if (CInstInput* c = Input(1)) c->BusGetCompileInsts(n, id, l);
  for (CInstOutput* o : std::vector<CInstOutput*>(m_outputs)) o->BusGetCompileInsts(n, id, l);
}
void CInstMultiplexer::L2R_GetCompileInsts(int id, CInstList* l, int) {
  if (!IsStreamMux() || id == m_lastCollectId) return;
  m_lastCollectId = id;
  for (CInstOutput* o : std::vector<CInstOutput*>(m_outputs)) o->GetCompileInsts(id, l);
  if (CInstInput* c = Input(1)) c->PassCompileInsts(id, l);
}
void CInstMultiplexer::R2L_GetCompileInsts(int id, CInstList* l, int) {
  if (!IsStreamMux() || id == m_lastCollectId) return;
  m_lastCollectId = id;
  if (CInstInput* c = Input(1)) c->PassCompileInsts(id, l);
  for (CInstOutput* o : std::vector<CInstOutput*>(m_outputs)) o->GetCompileInsts(id, l);
}

void CInstMultiplexer::R2L_AllocateOffsets(int id, int* ctr, int) {
  if (!IsStreamMux() || id == m_lastAllocId) return;
  m_lastAllocId = id;
  // Each output gets a slot of 16, the free last one included, before the input side allocates its
  // own. Starting at 8192 with 3 outputs, the slots are 8192, 8208 and 8224, and the input
  // continues from 8240.
  m_outputOffsets.clear();
  for (size_t k = 0; k < m_outputs.size(); ++k) {
    m_outputOffsets.push_back(*ctr);
    *ctr += 16;
  }
  if (CInstInput* c = Input(1)) inputsteps::Allocate(c, id, ctr);
  m_streamsAllocated = true;
}

int CInstMultiplexer::R2L_GetOffset(int k) {
  // Before allocation, or for an output added since, there is no slot and the result is 0.
  return k >= 0 && static_cast<size_t>(k) < m_outputOffsets.size() ? m_outputOffsets[static_cast<size_t>(k)] : 0;
}

void CInstMultiplexer::R2L_Compile(QvWord ctx, int id, int stage, uint8_t* code, int* pos, int k) {
  if (!IsStreamMux() || stage < 0 || stage > 3) return;
  // The selection is tested before the stage is marked. If an unselected output marked it, the
  // selected output's later call with the same id would be refused and no code emitted.
  if (GetSelection(id) != k || m_compileIds[stage] == id) return;
  m_compileIds[stage] = id;
  CInstInput* in = Input(1);
  if (!in) return;
  inputsteps::Compile(in, ctx, id, stage, code, pos);
  // The input's own code comes first because it produces the value that is loaded here and stored
  // in the selected output's slot.
  codeemit::EmitEbp(code, pos, codeemit::kLoad, inputsteps::Offset(in));
  codeemit::EmitEbp(code, pos, codeemit::kStore, R2L_GetOffset(k));
  if (stage != 1) return;
  bool first = true;
  // Stage 1 also clears the slots of the other outputs, so that nothing stale is read from them.
  // With 4 outputs and k = 1, slots 0 and 2 are cleared; the free output 3 is left out. The zero
  // words are loaded once, and not at all if there is no other slot to fill.
  for (int i = 0; i + 1 < GetOutputCount(); ++i) {
    if (i == k) continue;
    if (first) codeemit::EmitEbp(code, pos, codeemit::kLoad, kZeroWordsOffset);
    first = false;
    codeemit::EmitEbp(code, pos, codeemit::kStore, R2L_GetOffset(i));
  }
}

void CInstMultiplexer::R2L_InitData(int id, void* rec, int k) {
  if (!IsStreamMux()) return;
  CInstInput* in = Input(1);
  if (!in) return;
  const bool selected = GetSelection(id) == k;
  // In a full initialisation unselected outputs do nothing, as the selected one does the work for
  // the shared input. Otherwise they still pass the step on, in its quiet form.
  if (inputsteps::FullInit(rec)) {
    if (selected) inputsteps::InitData(in, id, rec);
  } else if (selected) {
    inputsteps::InitData(in, id, rec);
  } else {
    // An unselected output marks the pass as done for the second initialisation.
    m_lastInitId = id;
    inputsteps::InitDataQuiet(in, id, rec);
  }
}

void CInstMultiplexer::R2L_InitData2(int id, CSoundProcess* p, int lane, int) {
  if (!IsStreamMux()) return;
  // Called for its effect: the cached choice is brought up to date even when the pass turns out to
  // be done already.
  GetSelection(id);
  // Id and lane are compared together, so one id may run once for each lane in turn: 7 with lane
  // 0, then 7 with lane 1, both go through, and a repeat of the latter returns.
  if (id == m_lastInitId && lane == m_lastInitArg) return;
  m_lastInitId = id;
  m_lastInitArg = lane;
  if (CInstInput* in = Input(1)) inputsteps::InitData2(in, id, p, lane);
}

// ------------------------------------------------------------------------------------------
// Drawing

uint32_t CInstMultiplexer::GetLineColour() {
  int a, r, g, b;
  auto pack = [&] {
    return (uint32_t(a & 0xFF) << 24) | (uint32_t(r & 0xFF) << 16) | (uint32_t(g & 0xFF) << 8) | uint32_t(b & 0xFF);
  };
  if (Input(1) && Input(1)->GetPin()) {
    // An input pin's colour is that of the output pin of its type.
    CInstOutput probe(nullptr, 0, 0);
    probe.SetPin(GetOutputPinTemplate(Input(1)->GetType()));
    if (probe.GetPinColour(a, r, g, b)) return pack();
  }
  // Without a pin on the data input, the first output that can name a colour decides; failing
  // that, a partly transparent dark grey is used.
  for (CInstOutput* o : m_outputs)
    if (o->GetPinColour(a, r, g, b)) return pack();
  return 0xC8404040u;
}

void CInstMultiplexer::DrawOverlay(qv::Graphics* g, float x, float y, float z) {
  if (!g || z <= 0) return;
  const int m = GetOutputCount();
  // The body grows by two grid units an output, with a floor of 7: 3 outputs give 9, while 1
  // output would give 5 and is raised to 7.
  const float h = std::max((2 * m + 3) * z, 7 * z);
  qv::SolidBrush shadow(qv::Color(0x80808080u));
  qv::SolidBrush body(qv::Color(0xFF606060u));
  FillRoundRect(g, &shadow, x + 0.4f * z, y + 0.4f * z, 6 * z, h, z);
  FillRoundRect(g, &body, x, y, 6 * z, h, z);
  // A dropped choice is read afresh; otherwise the cached one is drawn, so repainting does not
  // evaluate the selector.
  int s = m_selection == -2 ? GetSelection(NewChangeId()) : m_selection;
  qv::Pen pen(qv::Color(GetLineColour()), 0.4f * z);
  // Turns pixels back into grid units for the pins and the symbol; the test for z above 0 at the
  // top keeps this division valid.
  const float gx = x / z, gy = y / z;
  g->DrawLine(&pen, static_cast<float>(static_cast<int>(gx * z)), static_cast<float>(static_cast<int>((gy + 5) * z)),
              static_cast<float>(static_cast<int>((gx + 6) * z)), static_cast<float>(static_cast<int>((gy + 2 * s + 3) * z)));
  DrawPins(g, z, gx, gy);
  if (m_pSymbol) m_pSymbol->Draw(*g, z, static_cast<int>(gx + 0.5f), static_cast<int>(gy + 0.5f), m_caption);
}

void CInstMultiplexer::Draw(qv::Graphics* g, float z, CInst*, const float*) {
  if (!g) return;
  DrawOverlay(g, m_x * z, m_y * z, z);
  DrawLabelTag(g, 0x80FFFFFFu, m_caption, m_x * z, (m_y - 1.5f) * z, 1.1f * z, 6 * z);
}

void CInstMultiplexer::GetRect(int& left, int& top, int& width, int& height, float z) {
  // Matches the height DrawOverlay gives the body: 4 outputs make n 5 and the height 11 units, and
  // the floor of 3 gives its minimum of 7. The width of 8 is the 6 of the body plus one unit on
  // each side.
  const int n = std::max({GetInputCount() + 1, GetOutputCount() + 1, 3});
  left = static_cast<int>((m_x - 1) * z);
  top = static_cast<int>(m_y * z);
  width = static_cast<int>(8 * z);
  height = static_cast<int>((2 * n + 1) * z);
}
