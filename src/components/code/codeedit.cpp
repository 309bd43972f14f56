/*
 * Lets a user write a component as text and turns that text into connectors, stream code or event
 * handlers, depending on the mode. A new text is stored in m_source, converted by BuildAssembly,
 * recompiled and split by SplitEventCode, and UpdateConnectors then matches the connectors to the
 * names the code declares. Output 0 carries text, so declared output k sits at connector k + 1,
 * while declared input j sits at connector j. In a stream build the offsets are allocated before
 * the start values are written, because those are placed by variable address. Event handlers run
 * under the GUI lock.
 */
#include "components/code/codeedit.h"

#include <algorithm>
#include <cmath>

#include "catalogue/conntype.h"
#include "compiler/code.h"
#include "compiler/lang/dspcode.h"
#include "compiler/lang/eventcode.h"
#include "compiler/userasm.h"
#include "compiler/var.h"
#include "core/drawhelpers.h"
#include "core/editnotify.h"
#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/midievent.h"
#include "core/sectionbuild.h"
#include "core/mousemsg.h"
#include "core/synth.h"
#include "modules/instcustom.h"
#include "platform/appsettings.h"
#include "platform/draw/draw.h"
#include "platform/mainloop.h"

namespace {

// One class serves four type ids, and the id picks the mode: 69 gives 1, 154 gives 2, 155 gives 3
// and 22 falls through to 0. A component of another class is left alone.
void SetCodeMode(CInst* c, int typeId) {
  if (auto* code = dynamic_cast<CInstCodeEdit*>(c))
    code->SetMode(typeId == 69 ? 1 : typeId == 154 ? 2 : typeId == 155 ? 3 : 0);
}
const ComponentRegistrar kRegistrar("CInstCodeEdit", {22, 69, 154, 155}, &ConstructComponent<CInstCodeEdit>,
                                    &SetCodeMode);

bool IsGeneric(int t) { return t == ConnType::Stream || t == ConnType::StreamBoolean; }

// The base stream type of a type that reaches a generic connector.
int BaseStreamType(int t) {
  switch (t) {
    case ConnType::StreamBoolean: return ConnType::Stream;
    case ConnType::PolyBoolean: return ConnType::Poly;
    case ConnType::MonoBoolean: return ConnType::Mono;
    default: return t;
  }
}
// What a declared StreamBoolean connector becomes for a type t.
int BooleanStreamType(int t) {
  switch (t) {
    case ConnType::Poly: return ConnType::PolyBoolean;
    case ConnType::Mono: return ConnType::MonoBoolean;
    case ConnType::PolyBoolean:
    case ConnType::MonoBoolean: return t;
    // A stream type that is still undecided keeps the connector generic: Stream gives
    // StreamBoolean.
    default: return ConnType::StreamBoolean;
  }
}

// The bound comes before the cast because converting a float outside the range of uint8_t is
// undefined. A value of 252 stays as it is, 300 becomes 255.
uint8_t ClampSquares(float v) { return static_cast<uint8_t>(std::min(std::max(v, 0.0f), 255.0f)); }

}  // namespace

// There are two text windows: m_pEditor is opened for typing, and m_pRenderer draws the text on
// the component's face, so the face has its own scroll position.
CInstCodeEdit::CInstCodeEdit(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y)
    : CInstDynBase2(context, parent, symbol, x, y),
      CodeOutputSender(this),
      m_pEditor(std::make_unique<CCodeEditWnd>(this)),
      m_pRenderer(std::make_unique<CCodeEditWnd>(this)) {
  AddToSynthList();
}

CInstCodeEdit::~CInstCodeEdit() {
  // Handlers posted by RunEventHandler hold a weak reference to m_alive. Dropping it first makes
  // those still waiting do nothing.
  m_alive.reset();
  // A component deleted mid-edit drops its window without handing the edit over.
  m_pEditor->Drop();
  // Spare connectors have been taken out of m_inputs and m_outputs, so they are deleted here.
  for (CInstInput* i : m_spareInputs) delete i;
  for (CInstOutput* o : m_spareOutputs) delete o;
  m_spareInputs.clear();
  m_spareOutputs.clear();
}

std::string CInstCodeEdit::GetTypeName() {
  switch (m_mode) {
    case 0: return "Assembler";
    case 2: return "Code";
    case 3: return "Events";
    default: return {};
  }
}

std::string CInstCodeEdit::GetHelpText() {
  if (m_mode == 0)
    return "Allows you to create a component using x86 compatible assembly language.\nInputs and outputs can be "
           "created and code can be written to process input data and send it to the outputs\nWARNING: incorrect "
           "assembler code can cause the application to crash";
  if (m_mode == 2)
    return "Allows you to create a component using our high-level programming language\nInputs and outputs can be "
           "created and code can be written to process input data and send it to the outputs";
  return {};
}

// ------------------------------------------------------------------------------------------
// Texts and compiling

void CInstCodeEdit::SendOutput0() {
  if (!GetSynth()) return;
  if (CInstOutput* o = Output(0)) o->Send(NewChangeId());
}

// Mode 0 passes the text through as assembly and mode 2 compiles it to assembly. In modes 1 and 3
// m_codeText keeps its value.
void CInstCodeEdit::BuildAssembly() {
  if (m_mode == 0) {
    m_codeText = m_source;
  } else if (m_mode == 2) {
    m_codeText = CompileDspCode(m_source);
    SendOutput0();
  }
}

void CInstCodeEdit::SplitEvents() {
  if (m_mode != 3 || !m_pCode) return;
  m_pCode->SetEventOwner(this);
  // A stored event text wins over m_source. The edit paths clear it before they split, otherwise
  // the old handlers would come back after a change.
  m_pCode->m_eventSource = m_storedEvents.empty() ? m_source : m_storedEvents;
  // The splitter appends to the globals: a code object split before starts empty again.
  m_pCode->m_eventGlobals.clear();
  SplitCode(m_pCode);
  CompileEventGlobals(m_pCode->m_eventGlobals, m_pCode);
}

// Writes the split handlers back into one text that can be split again. A handler with connector
// "in", kind "midievent" and body "x=1;" becomes "in.midievent(status,channel,data1,data2){x=1;}";
// other kinds get empty parentheses. The globals come first.
std::string CInstCodeEdit::SplittableEventText(const CCode* code) {
  if (!code) return {};
  std::string s = code->m_eventGlobals;
  for (const auto& h : code->m_eventHandlers) {
    s += h->m_connector + "." + h->m_kind;
    s += h->m_kind == "midievent" ? "(status,channel,data1,data2)" : "()";
    s += "{" + h->m_body + "}";
  }
  return s;
}

void CInstCodeEdit::SplitEventCode(bool recompile) {
  if (recompile) Recompile();
  // The owner is set here for the other modes too, since SplitEvents returns early outside mode 3.
  // It follows the recompile so that it lands on the code object now in use.
  if (m_pCode) m_pCode->SetEventOwner(this);
  SplitEvents();
  SendOutput0();
}

// Replaces the whole text from outside the editor. The connectors come last because
// UpdateConnectors reads the names and types that the recompile has just produced.
void CInstCodeEdit::SetSourceText(const std::string& text) {
  m_source = text;
  m_storedEvents.clear();
  BuildAssembly();
  m_pEditor->SetText(text, true);
  m_pRenderer->SetText(text, true);
  // The face's first line stays within the new text (an undo may shorten it).
  m_pRenderer->ScrollTo(m_pRenderer->FirstLine());
  SplitEventCode(true);
  m_pEditor->Recolour();
  m_pRenderer->Recolour();
  SendOutput0();
  UpdateConnectors(false);
}

// Runs on a change in the open editor. The text is taken over and events are split again in either
// case, but the code is recompiled and the synth updated only when compiling while typing is
// switched on. The face is not touched here; DrawOverlay notices the differing text and takes it
// over.
void CInstCodeEdit::OnEditorChange() {
  m_source = m_pEditor->GetText();
  m_storedEvents.clear();
  BuildAssembly();
  const bool compile = qv::GetAppSettings().compileAsYouType;
  SplitEventCode(compile);
  m_pEditor->Recolour();
  if (CSynth* s = GetSynth()) {
    SendOutput0();
    if (compile) s->UpdateAfterEdit(true, false, true);
  }
}

void CInstCodeEdit::ApplyPropertyValue(const std::vector<std::string>& args) {
  if (args.empty()) return;
  SetSourceText(args[0]);
  // The links are looked at again after the text is in place, because it may have changed the
  // connectors.
  L2R_RelinkInLinksChanged(NewChangeId(), 0);
}

void CInstCodeEdit::Init() {
  // Generic inputs are passed over because their type comes from the stream type and not from the
  // declaration.
  for (int i = 0; i < GetInputCount(); ++i)
    if (!IsGeneric(DeclaredInputType(i))) CInst::L2R_ReLink(NewChangeId(), i);
  if (!m_codeLoaded) {
    SplitEventCode(true);
    SendOutput0();
  } else if (m_pCode) {
    // The record holds no handlers: event code is split again from its text (after a load,
    // a duplicate, an undo).
    m_pCode->SetEventOwner(this);
    SplitEvents();
  }
}

// ------------------------------------------------------------------------------------------
// Connectors

int CInstCodeEdit::DeclaredInputType(int j) const {
  // The result is -1 without code and for a connector beyond the declared ones, such as a surplus
  // input kept for its link.
  if (!m_pCode || j < 0 || j >= int(m_pCode->m_inputTypes.size())) return -1;
  return m_pCode->m_inputTypes[size_t(j)];
}

// Here k counts declared outputs, so callers that hold a connector index pass it less one.
int CInstCodeEdit::DeclaredOutputType(int k) const {
  if (!m_pCode || k < 0 || k >= int(m_pCode->m_outputTypes.size())) return -1;
  return m_pCode->m_outputTypes[size_t(k)];
}

bool CInstCodeEdit::IsCodeInputName(const std::string& name) const {
  return m_pCode && std::find(m_pCode->m_inputNames.begin(), m_pCode->m_inputNames.end(), name) !=
                        m_pCode->m_inputNames.end();
}

bool CInstCodeEdit::IsCodeOutputName(const std::string& name) const {
  return m_pCode && std::find(m_pCode->m_outputNames.begin(), m_pCode->m_outputNames.end(), name) !=
                        m_pCode->m_outputNames.end();
}

// Redraws the small area around one connector at once, provided its module is the one on view.
// With zoom 8, no scrolling, m_x 10 and an x offset of 0, the area starts at 9 * 8 - 8 = 64 and
// ends at 88. Rounding goes outwards so that no partly covered pixel is missed.
void CInstCodeEdit::DrawConnectorNow(bool output, int index) {
  CSynth* s = GetSynth();
  if (!s || !s->m_pView || !GetParent() || GetParent() != s->m_pCurrentModule) return;
  const float z = GetParent()->GetZoom();
  float gx = m_x, gy = m_y;
  if (output) {
    if (CInstOutput* o = Output(index)) gx += o->m_xOffset - 1, gy += o->m_yOffset - 1;
  } else if (CInstInput* i = Input(index)) {
    gx += i->m_xOffset - 1, gy += i->m_yOffset - 1;
  }
  const float l = gx * z - GetParent()->m_viewX - z, t = gy * z - GetParent()->m_viewY - z;
  s->m_pView->RedrawItemRect(int(std::floor(l)), int(std::floor(t)), int(std::ceil(l + 3 * z)),
                             int(std::ceil(t + 3 * z)));
}

// Takes a spare connector before making a new one. Removal goes from the back and inserts at the
// front of the spares: dropping outputs 3 and then 2 leaves the spares as 2, 3, so adding again
// restores the old order. The x offset is set anew because the width may have changed meanwhile.
void CInstCodeEdit::AddCodeOutput(int type, bool drawNow) {
  const int count = GetOutputCount();
  CInstOutput* o;
  if (!m_spareOutputs.empty()) {
    o = m_spareOutputs.front();
    m_spareOutputs.erase(m_spareOutputs.begin());
    o->SetGenericType(type);
    o->SetIndex(count);
    o->m_xOffset = ClampSquares(std::trunc(m_width + 2));
  } else {
    o = new CInstOutput(this, ClampSquares(std::trunc(m_width + 2)), std::min(2 * count + 1, 255));
    o->SetGenericType(type);
    o->SetIndex(count);
  }
  m_outputs.push_back(o);
  if (drawNow) DrawConnectorNow(true, count);
}

void CInstCodeEdit::AddCodeInput(int type, bool drawNow) {
  const int count = GetInputCount();
  CInstInput* i;
  if (!m_spareInputs.empty()) {
    i = m_spareInputs.front();
    m_spareInputs.erase(m_spareInputs.begin());
    i->SetGenericType(type);
    i->SetIndex(count);
  } else {
    // The first input lies at y 3, level with output 1 at 2 * 1 + 1, since output 0 has no input
    // beside it.
    i = new CInstInput(this, 0, std::min(2 * count + 3, 255));
    i->SetGenericType(type);
    i->SetIndex(count);
  }
  m_inputs.push_back(i);
  if (drawNow) DrawConnectorNow(false, count);
}

void CInstCodeEdit::RemoveLastOutput() {
  // Output 0 always stays. A linked output is kept as a Template connector so that its link
  // survives, and since only the last one is examined, it also holds those in front of it in
  // place.
  if (GetOutputCount() <= 1) return;
  CInstOutput* o = m_outputs.back();
  if (o->GetLinkCount() > 0) {
    o->SetGenericType(ConnType::Template);
    return;
  }
  m_outputs.pop_back();
  m_spareOutputs.insert(m_spareOutputs.begin(), o);
}

// Brings the connectors in line with the declared names: n + 1 outputs and m inputs. Missing ones
// are added, and surplus ones are removed or turned into Template connectors unless keepSurplus is
// set. Connectors that stay are retyped and relabelled by position, so a renamed variable keeps
// its link.
void CInstCodeEdit::UpdateConnectors(bool keepSurplus) {
  if (!m_pCode) return;
  const int n = int(m_pCode->m_outputNames.size());
  const int m = int(m_pCode->m_inputNames.size());
  bool changed = false;
  while (GetOutputCount() < n + 1) {
    AddCodeOutput(DeclaredOutputType(GetOutputCount() - 1), true);
    changed = true;
  }
  if (GetOutputCount() > n + 1 && !keepSurplus) {
    for (int k = GetOutputCount() - n - 1; k > 0; --k) RemoveLastOutput();
    changed = true;
  }
  for (int k = 0; k < n && k + 1 < GetOutputCount(); ++k) {
    int t = DeclaredOutputType(k);
    if (t == ConnType::Stream) t = m_streamType;
    CInstOutput* o = m_outputs[size_t(k + 1)];
    o->SetGenericType(t);
    o->SetIndex(k + 1);
    // The label is more than decoration: R2L_GetFloat looks up the event variable by it, as
    // RunEventHandler does with an input's label to find the handler.
    o->m_label = m_pCode->m_outputNames[size_t(k)];
  }
  while (GetInputCount() < m) {
    AddCodeInput(DeclaredInputType(GetInputCount()), true);
    changed = true;
  }
  if (GetInputCount() > m && !keepSurplus) {
    for (int k = GetInputCount() - m; k > 0; --k) {
      CInstInput* last = m_inputs.back();
      if (last->GetLinkCount() == 0) {
        m_inputs.pop_back();
        m_spareInputs.insert(m_spareInputs.begin(), last);
      } else {
        last->SetGenericType(ConnType::Template);
      }
    }
    changed = true;
  }
  for (int j = 0; j < m && j < GetInputCount(); ++j) {
    int t = DeclaredInputType(j);
    if (t == ConnType::Stream) t = m_streamType;
    else if (t == ConnType::StreamBoolean && m_streamType == ConnType::Poly) t = ConnType::PolyBoolean;
    else if (t == ConnType::StreamBoolean && m_streamType == ConnType::Mono) t = ConnType::MonoBoolean;
    CInstInput* in = m_inputs[size_t(j)];
    in->SetGenericType(t);
    in->SetIndex(j);
    in->m_label = m_pCode->m_inputNames[size_t(j)];
    in->SetInOutType(NewChangeId(), t);
  }
  // Settles the generic connectors. With a stream type of PolyBoolean the loop above has put that
  // type on a declared Stream output, and this call makes it Poly.
  SetStreamType(m_streamType, NewChangeId());
  // Two units per row: 3 outputs and 4 inputs need 2 * max(3, 5) = 10. A taller panel keeps its
  // height.
  if (changed)
    m_height = std::min(255.0f, std::max(m_height, 2.0f * std::max(GetOutputCount(), GetInputCount() + 1)));
}

// ------------------------------------------------------------------------------------------
// Stream types

bool CInstCodeEdit::IsOutputStream(int out) { return out >= 1 && IsGeneric(DeclaredOutputType(out - 1)); }

// Gives the generic connectors the actual form of one stream type. For Mono, a declared Stream
// becomes Mono and a declared StreamBoolean becomes MonoBoolean; connectors with a fixed type are
// left out. With a changeId of -1 the types are set without being passed on through the inputs.
void CInstCodeEdit::SetStreamType(int type, int changeId) {
  const int base = BaseStreamType(type);
  const int boolean = BooleanStreamType(type);
  if (m_pCode) {
    for (int k = 0; k < int(m_pCode->m_outputTypes.size()) && k + 1 < GetOutputCount(); ++k) {
      const int d = DeclaredOutputType(k);
      if (d == ConnType::Stream) m_outputs[size_t(k + 1)]->SetGenericType(base);
      else if (d == ConnType::StreamBoolean) m_outputs[size_t(k + 1)]->SetGenericType(boolean);
    }
    for (int j = 0; j < int(m_pCode->m_inputTypes.size()) && j < GetInputCount(); ++j) {
      const int d = DeclaredInputType(j);
      if (!IsGeneric(d)) continue;
      const int t = d == ConnType::Stream ? base : boolean;
      m_inputs[size_t(j)]->SetGenericType(t);
      if (changeId != -1) m_inputs[size_t(j)]->SetInOutType(changeId, t);
    }
  }
  m_streamType = type;
}

void CInstCodeEdit::R2L_SetInOutType(int changeId, int type, int out) {
  // A pass can arrive over several outputs or come back round; the remembered id lets it act once.
  // L2R_ReLink shares this guard.
  if (changeId == m_typeGuard) return;
  m_typeGuard = changeId;
  if (IsOutputStream(out)) SetStreamType(type, changeId);
}

void CInstCodeEdit::L2R_ReLink(int changeId, int in) {
  CInstInput* input = Input(in);
  if (input && IsGeneric(DeclaredInputType(in))) {
    if (changeId == m_typeGuard) return;
    m_typeGuard = changeId;
    // A generic input passes on the type it has now, under a fresh id, and skips the base class
    // handling.
    input->SetInOutType(NewChangeId(), input->GetType());
    return;
  }
  CInst::L2R_ReLink(changeId, in);
}

// Lets the stream type be decided afresh. The generic connectors first go back to their declared
// types and m_streamType to Stream; the outputs are relinked afterwards, so a type that arrives
// during the relink is not overwritten by the reset.
void CInstCodeEdit::AdoptOutputType(int out) {
  if (!IsOutputStream(out) || !m_pCode) return;
  for (int k = 0; k < int(m_pCode->m_outputTypes.size()) && k + 1 < GetOutputCount(); ++k) {
    const int d = DeclaredOutputType(k);
    if (IsGeneric(d)) m_outputs[size_t(k + 1)]->SetGenericType(d);
  }
  for (int j = 0; j < int(m_pCode->m_inputTypes.size()) && j < GetInputCount(); ++j) {
    const int d = DeclaredInputType(j);
    if (!IsGeneric(d)) continue;
    m_inputs[size_t(j)]->SetGenericType(d);
    m_inputs[size_t(j)]->SetInOutType(NewChangeId(), d);
  }
  m_streamType = ConnType::Stream;
  for (int k = 1; k < GetOutputCount(); ++k)
    if (IsOutputStream(k)) m_outputs[size_t(k)]->ReLink2(NewChangeId());
}

void CInstCodeEdit::AdoptInputType(int in) {
  const int count = GetInputCount();
  if (in >= count) {
    // A link may name an input that is among the spares at the moment. With 2 inputs and a link to
    // index 3, p is 1 and two spares return, so the linked one gets its index 3 back.
    // UpdateConnectors then assigns the declared types.
    const size_t p = size_t(in - count);
    if (p < m_spareInputs.size() && m_spareInputs[p]->GetLinkCount() > 0)
      for (size_t k = 0; k <= p; ++k) AddCodeInput(ConnType::Template, true);
  }
  UpdateConnectors(false);
}

// ------------------------------------------------------------------------------------------
// Stream build

void CInstCodeEdit::R2L_AllocateOffsets(int passId, int* pNextOffset, int out) {
  // The section may reach this component over several outputs, but its data must be laid out once
  // per pass. A second visit would move the addresses already given out.
  if (m_allocGuard == passId || !pNextOffset) return;
  m_allocGuard = passId;
  m_outOffsets.clear();
  m_outOffsets.push_back(0);  // output 0 carries the text, not a stream
  if (m_pCode)
    for (const std::string& name : m_pCode->m_outputNames) {
      // An output takes 16 bytes, a float for each of four lanes. Starting at 4192, two outputs
      // get 4192 and 4208, and the next free offset is 4224.
      m_pCode->SetVarAddress(name, *pNextOffset);
      m_outOffsets.push_back(*pNextOffset);
      *pNextOffset += 16;
    }
  // The inputs allocate before the local variables, and their offsets are read further down, once
  // they are known.
  for (CInstInput* in : m_inputs) in->AllocateOffsets(passId, pNextOffset);
  if (!m_pCode) return;
  for (auto& v : m_pCode->Vars()) {
    const std::string& n = v->GetName();
    // Connector variables are skipped because their addresses come from the connectors; the rest
    // get storage of their own.
    if (IsCodeInputName(n) || IsCodeOutputName(n)) continue;
    m_pCode->SetVarAddress(n, *pNextOffset);
    AddSectionData(pNextOffset, VarDataBytes(*v));
  }
  for (int j = 0; j < int(m_pCode->m_inputNames.size()) && j < GetInputCount(); ++j)
    m_pCode->SetVarAddress(m_pCode->m_inputNames[size_t(j)], m_inputs[size_t(j)]->GetOffset());
  m_pCode->PatchTableReferences();
}

int CInstCodeEdit::R2L_GetOffset(int out) {
  // Offsets are those of the latest allocation pass. The text output and indices out of range give
  // 0.
  if (out <= 0 || out >= int(m_outOffsets.size())) return 0;
  return m_outOffsets[size_t(out)];
}

void CInstCodeEdit::R2L_InitData(int passId, void* record, int out) {
  if (m_initGuard == passId) return;
  m_initGuard = passId;
  // The inputs go first, so the variables of the components before this one precede its own in the
  // record.
  for (CInstInput* in : m_inputs) in->InitData(passId, record);
  auto* rec = static_cast<VoiceInitRecord*>(record);
  if (!m_pCode || !rec) return;
  for (auto& v : m_pCode->Vars()) {
    if (v->GetAddress() < 0 || IsCodeInputName(v->GetName())) continue;
    // The record receives plain pointers and no ownership, so it must not be used after the
    // variables are gone. Doubles go into a separate list.
    if (v->GetKind() == kVarDouble) rec->doubleVars.push_back(v.get());
    else rec->floatVars.push_back(v.get());
  }
}

void CInstCodeEdit::R2L_InitData2(int passId, CSoundProcess* process, int lane, int out) {
  // The guard covers pass and lane together, because a caller such as the analyser makes four
  // calls with one id, one per lane.
  if (m_init2Guard == passId && m_laneGuard == lane) return;
  m_init2Guard = passId;
  m_laneGuard = lane;
  for (CInstInput* in : m_inputs) in->InitData2(passId, process, lane);
  uint8_t* block = (process && StreamHooks().GetProcessData) ? StreamHooks().GetProcessData(process) : nullptr;
  if (!m_pCode || !block || lane < 0 || lane > 3) return;
  for (auto& v : m_pCode->Vars()) {
    const int32_t a = v->GetAddress();
    if (a < 0 || v->GetDataSize() == 0 || IsCodeInputName(v->GetName())) continue;
    // Lanes lie side by side. For lane 2 a float variable at 4192 is written at 4200, a double at
    // 4208.
    v->GetValue(block + a + (v->GetKind() == kVarDouble ? 8 : 4) * lane);
  }
}

// ------------------------------------------------------------------------------------------
// Values and events

float CInstCodeEdit::R2L_GetFloat(int changeId, int out) {
  CInstOutput* o = Output(out);
  return (m_pCode && o) ? m_pCode->GetEventVar(o->GetLabel()) : 0.0f;
}

std::string CInstCodeEdit::R2L_GetString(int changeId, int out, void* extra) {
  if (!m_pCode) return {};
  // Mode 3 returns the event text held by the code object; mode 2 returns the compiled assembly
  // and not what the user typed.
  return m_mode == 3 ? m_pCode->GetEventCodeText() : m_codeText;
}

void CInstCodeEdit::RunEventHandler(int in, bool midi, uint8_t status, uint8_t channel, uint8_t d1, uint8_t d2) {
  if (m_mode != 3 || !m_pCode) return;
  CInstInput* input = Input(in);
  if (!input) return;
  const std::string name = input->GetLabel();
  CSynth* s = GetSynth();
  // The interpreter is not re-entrant: handlers run under the GUI lock. A push that comes
  // with the engine lock held must not wait for it (the GUI lock comes first): run later.
  if (s && IsEngineLockHeld() && !s->TryLockGui()) {
    // The post may run after the component has been deleted, so the task checks the weak reference
    // before it touches this. The input is looked up by index again at that time.
    std::weak_ptr<int> alive = m_alive;
    qv::PostToMainThread([this, alive, in, midi, status, channel, d1, d2] {
      if (alive.lock()) RunEventHandler(in, midi, status, channel, d1, d2);
    });
    return;
  }
  // With the engine lock held, TryLockGui has already taken the GUI lock. Both ways arrive here
  // with one acquisition, which the single UnlockGui below gives back.
  if (s && !IsEngineLockHeld()) s->LockGui();
  m_pCode->SetEventOwner(this);
  if (midi) m_pCode->FireEventMidi(name, status, channel, d1, d2);
  else m_pCode->FireEventTrigger(name);
  if (s) s->UnlockGui();
}

void CInstCodeEdit::L2R_TriggerId(int changeId, int in) { RunEventHandler(in, false, 0, 0, 0, 0); }

void CInstCodeEdit::L2R_Midi(int changeId, const MidiEvent& ev, int in) {
  RunEventHandler(in, true, uint8_t(ev.status), uint8_t(ev.channel), uint8_t(ev.data1), uint8_t(ev.data2));
}

// ------------------------------------------------------------------------------------------
// Face, panel and editing

void CInstCodeEdit::PlaceOutputs() {
  // The outputs sit on the right edge, so their x offsets have to follow a change of width.
  for (int i = 0; i < GetOutputCount(); ++i) {
    m_outputs[size_t(i)]->SetIndex(i);
    m_outputs[size_t(i)]->m_xOffset = ClampSquares(std::trunc(m_width + 2));
  }
}

// Takes the outer size and stores the inner one: 20 by 12 gives 16 by 10, if the connectors need
// no more height. The limit of 250 keeps the output offset, width + 2, within a byte. Sizes that
// are not finite are ignored.
void CInstCodeEdit::SetPanelSize(float w, float h) {
  if (!std::isfinite(w) || !std::isfinite(h)) return;
  m_width = std::min(std::max(w - 4, 1.0f), 250.0f);
  m_height = std::min(std::max(h - 2, 2.0f * std::max(GetOutputCount(), GetInputCount() + 1)), 250.0f);
  PlaceOutputs();
}

// The margins that SetPanelSize takes off are added again here. With zoom 8, m_x 10 and m_width
// 16, left is 72 and width 160.
void CInstCodeEdit::GetRect(int& left, int& top, int& width, int& height, float z) {
  left = static_cast<int>(z * (m_x - 1));
  top = static_cast<int>(z * (m_y - 1));
  width = static_cast<int>(z * (m_width + 4));
  height = static_cast<int>(z * (m_height + 2));
}

bool CInstCodeEdit::PanelHitTest(float x, float y) {
  return x >= 1 && x <= 1 + m_width && y >= 0 && y <= m_height;
}

void CInstCodeEdit::OnPanelEvent(CMouseMsg* ev) {
  if (!ev || ev->m_kind != CMouseMsg::LeftDown) return;
  ev->SetHandled();
  OpenEditor();
}

void CInstCodeEdit::Draw(qv::Graphics* g, float z, CInst*, const float*) {
  if (!g) return;
  // The origin lies one unit above m_y because DrawOverlay puts the text area one unit right of
  // and below the point it is given.
  DrawOverlay(g, z * m_x, z * (m_y - 1), z);
  DrawLabelTag(g, 0x80FFFFFFu, m_caption, z * m_x, z * (m_y - 1.5f), 1.1f * z, std::trunc(m_width * z));
}

// Paints from back to front: shadows, coloured body, pins, white text area, text and scroll marks.
// Changing the order would hide the pins behind the body or the text behind the white area.
void CInstCodeEdit::DrawOverlay(qv::Graphics* g, float x, float y, float z) {
  if (!g || !(z > 0.0f)) return;
  if (!m_firstDrawDone) {
    m_firstDrawDone = true;
    m_pEditor->Recolour();
  }
  const float W = m_width, H = m_height;
  qv::SolidBrush shadow{qv::Color(0x80808080u)};
  g->FillRectangle(&shadow, x + 0.4f * z, y + z, (W + 2) * z, (H + 0.8f) * z);
  DrawPinShadows(g, z, x / z, y / z + 1);
  const uint32_t fills[4] = {0xFF006000u, 0, 0xFF000060u, 0xFF600000u};
  // Mode 1 has a fill of 0 and so gets no coloured body.
  if (m_mode >= 0 && m_mode < 4 && fills[m_mode]) {
    qv::SolidBrush body{qv::Color(fills[m_mode])};
    g->FillRectangle(&body, x, y + 0.6f * z, (W + 2) * z, (H + 0.8f) * z);
  }
  DrawPins(g, z, x / z, y / z + 1);
  qv::SolidBrush white{qv::Color(0xFFFFFFFFu)};
  const float bx = x + z, by = y + z;
  g->FillRectangle(&white, bx, by, W * z, H * z);
  // The text is set again only when it differs, which spares the renderer the work on an ordinary
  // redraw.
  if (m_pRenderer->GetText() != m_source) m_pRenderer->SetText(m_source, true);
  m_pRenderer->DrawInto(g, bx, by, bx + W * z, by + H * z, z);
  if (!GetSynth()) return;
  qv::Pen outline(qv::Color(0xFF808080u), 0.2f * z);
  outline.SetStartCap(qv::LineCapRound);
  outline.SetEndCap(qv::LineCapRound);
  qv::SolidBrush grey{qv::Color(0xFF808080u)};
  // At zoom 8 the triangle is 5 pixels wide and keeps 4 pixels from the edge. One is drawn at the
  // bottom when lines follow below, one at the top when the first line is scrolled away.
  const float s = 0.625f * z, right = bx + W * z - 0.5f * z, left = right - s;
  auto triangle = [&](qv::PointF a, qv::PointF b, qv::PointF c) {
    qv::PointF pts[3] = {a, b, c};
    g->FillPolygon(&grey, pts, 3);
    g->DrawPolygon(&outline, pts, 3);
  };
  if (m_pRenderer->MoreBelow()) {
    const float tip = by + H * z - 0.5f * z;
    triangle(qv::PointF(left, tip - s), qv::PointF(right, tip - s), qv::PointF(left + s / 2, tip));
  }
  if (m_pRenderer->FirstLine() > 0) {
    const float tip = by + 0.5f * z;
    triangle(qv::PointF(left, tip + s), qv::PointF(right, tip + s), qv::PointF(left + s / 2, tip));
  }
}

// Gives the text area in view coordinates, slightly inset. With zoom 8, no scrolling, position 10,
// 5 and size 16 by 10, the corner is 88, 40 and the result 89, 41, 215, 119.
void CInstCodeEdit::EditorRect(int& l, int& t, int& r, int& b) {
  float z = 8.0f, ox = 0, oy = 0;
  if (CInstCustom* m = GetParent()) {
    z = m->GetZoom();
    ox = m->m_viewX;
    oy = m->m_viewY;
  }
  const float X0 = (m_x + 1) * z - ox, Y0 = m_y * z - oy;
  l = static_cast<int>(std::trunc(X0 + 1.5f));
  t = static_cast<int>(std::trunc(Y0 + 1.5f));
  r = static_cast<int>(std::trunc(X0 + m_width * z - 0.5f));
  b = static_cast<int>(std::trunc(Y0 + m_height * z - 0.5f));
}

void CInstCodeEdit::OpenEditor() {
  // An open editor is left alone, since setting its text again would disturb the edit in progress.
  if (m_pEditor->IsOpen()) return;
  CSynth* s = GetSynth();
  if (!s || !s->m_pView) return;
  int l, t, r, b;
  EditorRect(l, t, r, b);
  const float z = GetParent() ? GetParent()->GetZoom() : 8.0f;
  int x0 = l, y0 = t;
  if (s->m_pView->ClientToScreen(x0, y0)) {
    // Right and bottom move by the same distance as the corner, which keeps the size. This has to
    // happen before l and t are overwritten: if 89 maps to 589, then 215 becomes 715.
    r += x0 - l;
    b += y0 - t;
    l = x0;
    t = y0;
  }
  m_pEditor->SetText(m_source, true);
  // The editor starts at the line the face shows, so the text does not jump when it opens.
  m_pEditor->ScrollTo(m_pRenderer->FirstLine());
  m_pEditor->Open(l, t, r, b, z);
}

void CInstCodeEdit::RedrawFace() {
  CSynth* s = GetSynth();
  if (s && s->m_pView) s->m_pView->RedrawItem(this);
}

// Reports a finished edit to the view with both texts and does not store the new one in m_source
// itself. If m_source still differs at the next draw, DrawOverlay puts that text back on the face.
void CInstCodeEdit::SetTextFromEditor(const std::string& oldText, const std::string& newText, bool accepted,
                                      bool clickedOutside) {
  // The face takes the edited text before the editor's first line, so that a line the edit
  // added is not cut back to the lines of the text before it.
  m_pRenderer->SetText(newText, true);
  m_pRenderer->ScrollTo(m_pEditor->FirstLine());
  CSynth* s = GetSynth();
  if (!s || !s->m_pView) return;
  CEditChangeNotify n;
  n.window = m_pEditor.get();
  n.id = CEditChangeNotify::kMultiLine;
  n.code = 1;
  n.component = this;
  n.oldText = oldText;
  n.newText = newText;
  n.nextEdit = accepted ? 1 : 0;
  n.replayPress = clickedOutside ? 1 : 0;
  s->m_pView->NotifyEditChange(n);
}
