// Module borders: forwarding out of the module, types, records, detach and reattach.
#include "modules/borders.h"
#include "modules/reentry.h"

#include <algorithm>

#include "catalogue/catalogue.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/link.h"
#include "modules/instcustom.h"
#include "platform/archive.h"
#include "platform/msgbox.h"

namespace {

void Report(const char* text) { qv::MessageBox(text, "Quorvane", qv::MB_OK); }

// The generic stream type 39 counts as a stream kind together with the concrete types it can
// settle to. IsPolyMono leaves 39 out, so it answers for settled types only; the boolean pair
// below treats 44 the same way.
bool IsStreamKind(int t) { return t == 5 || t == 6 || t == 28 || t == 39; }
bool IsBoolStreamKind(int t) { return t == 25 || t == 31 || t == 44; }
bool IsPolyMono(int t) { return t == 5 || t == 6 || t == 28; }
bool IsBoolPolyMono(int t) { return t == 25 || t == 31; }

// The index of a border's pair in its module (-1 when the module does not hold it there):
// a change of the border's types concerns that pair.
int PairOf(CInstCustom* p, CInstAllIn* b) {
  const int k = b->m_inIndex;
  return k >= 0 && k < int(p->m_inBorders.size()) && p->m_inBorders[size_t(k)] == b ? k : -1;
}
int PairOf(CInstCustom* p, CInstAllOut* b) {
  const int k = b->m_outIndex;
  return k >= 0 && k < int(p->m_outBorders.size()) && p->m_outBorders[size_t(k)] == b ? k : -1;
}

// The type a border declares, from its flags: the concrete type it carries now (`current`)
// when it declares a fixed type.
int DeclaredType(uint8_t flags, int current) {
  // The declared flag is tested first: a border that only adopted a stream type has the stream
  // flag without it and still gives 20. With declared and stream set, a current type of 5 gives
  // 39; with declared alone it gives 5, as the flags do not hold which fixed type was chosen.
  if (!(flags & kBorderDeclared)) return 20;
  if (flags & kBorderStream) return 39;
  if (flags & kBorderBoolStream) return 44;
  return current;
}

// The reverse of DeclaredType for 20, 39 and 44. All other types share the plain declared flag, so
// their number has to be kept by the connector.
uint8_t FlagsForDeclared(int t) {
  if (t == 20) return 0;
  if (t == 39) return kBorderDeclared | kBorderStream;
  if (t == 44) return kBorderDeclared | kBorderBoolStream;
  return kBorderDeclared;
}

// The ids differ for the two directions, so the id alone picks the name; an id outside the table
// gives an empty string.
const char* BorderName(int typeId, bool input) {
  struct Row {
    int id;
    const char* name;
  };
  static const Row rows[] = {
      {2, "String In"},   {4, "String Out"},  {3, "Float In"},     {5, "Float Out"},     {23, "Poly In"},
      {24, "Poly Out"},   {60, "View In"},    {61, "View Out"},    {73, "MIDI In"},      {74, "MIDI Out"},
      {75, "Mono In"},    {76, "Mono Out"},   {80, "Colour In"},   {81, "Colour Out"},   {82, "Area In"},
      {83, "Area Out"},   {91, "Int In"},     {92, "Int Out"},     {112, "Trigger In"},  {113, "Trigger Out"},
      {114, "Bitmap In"}, {115, "Bitmap Out"}, {122, "Pointer In"}, {123, "Pointer Out"}, {138, "Module Input"},
      {139, "Module Output"},
  };
  (void)input;
  for (const auto& r : rows)
    if (r.id == typeId) return r.name;
  return "";
}

}  // namespace

// ------------------------------------------------------------------------------------------
// Detach and reattach keep the module's connector arrays in step.

CInstCustomIn::~CInstCustomIn() { delete m_savedConnector; }
// A border deleted while detached still owns the connector it took out of the module. Reattach
// clears the pointer, so a connector back in the module's array is not deleted here.
CInstCustomOut::~CInstCustomOut() { delete m_savedConnector; }

// A border that goes while its module lives leaves an empty entry behind, which the
// module's layout removes.
CInstAllIn::~CInstAllIn() {
  // Entries are emptied rather than erased so that the other borders stay at their indexes until
  // the layout runs; PairOf then no longer finds this border.
  if (CInstCustom* p = GetParent()) {
    for (auto& b : p->m_inBorders)
      if (b == this) b = nullptr;
    p->ForgetFillBorder(this);
  }
}
CInstAllOut::~CInstAllOut() {
  if (CInstCustom* p = GetParent()) {
    for (auto& b : p->m_outBorders)
      if (b == this) b = nullptr;
    p->ForgetFillBorder(this);
  }
}

void CInstCustomIn::Detach() {
  CInst::Detach();
  CInstCustom* p = GetParent();
  // Returning here leaves m_savedConnector unset, so Reattach will skip the connector step as well
  // and restore the component alone.
  if (m_inIndex == -1 || !p || m_inIndex >= p->GetInputCount()) return;
  m_savedConnector = p->m_inputs[size_t(m_inIndex)];
  // The links go while the connector is still in the module's array. The connector and the border
  // are then erased at the same index, because the two arrays are matched by position: taking
  // index 1 from three pairs leaves the old third pair at index 1 in both.
  m_savedConnector->DetachLinks();
  p->m_inputs.erase(p->m_inputs.begin() + m_inIndex);
  if (m_inIndex < int(p->m_inBorders.size())) p->m_inBorders.erase(p->m_inBorders.begin() + m_inIndex);
  p->LayoutConnectors();
}

void CInstCustomIn::Reattach() {
  CInstCustom* p = GetParent();
  if (m_inIndex != -1 && m_savedConnector && p) {
    // The array may have become shorter since the detach, so the old index is capped at the end:
    // index 3 with two inputs left inserts at 2.
    const size_t at = std::min(size_t(m_inIndex), p->m_inputs.size());
    p->m_inputs.insert(p->m_inputs.begin() + long(at), m_savedConnector);
    const size_t bt = std::min(size_t(m_inIndex), p->m_inBorders.size());
    p->m_inBorders.insert(p->m_inBorders.begin() + long(bt), static_cast<CInstAllIn*>(this));
    p->LayoutConnectors();
    CInstInput* c = m_savedConnector;
    // Ownership passes back to the module before the links return. They are reattached only after
    // the layout, when the connector has its place again.
    m_savedConnector = nullptr;
    c->ReattachLinks();
  }
  CInst::Reattach();
}

void CInstCustomOut::Detach() {
  CInst::Detach();
  CInstCustom* p = GetParent();
  // An output border without a valid connector index keeps nothing for Reattach.
  if (m_outIndex == -1 || !p || m_outIndex >= p->GetOutputCount()) return;
  m_savedConnector = p->m_outputs[size_t(m_outIndex)];
  m_savedConnector->DetachLinks();
  p->m_outputs.erase(p->m_outputs.begin() + m_outIndex);
  if (m_outIndex < int(p->m_outBorders.size())) p->m_outBorders.erase(p->m_outBorders.begin() + m_outIndex);
  p->LayoutConnectors();
}

void CInstCustomOut::Reattach() {
  CInstCustom* p = GetParent();
  if (m_outIndex != -1 && m_savedConnector && p) {
    // Same cap as for inputs, taken separately for connectors and borders since the two arrays can
    // differ in length.
    const size_t at = std::min(size_t(m_outIndex), p->m_outputs.size());
    p->m_outputs.insert(p->m_outputs.begin() + long(at), m_savedConnector);
    const size_t bt = std::min(size_t(m_outIndex), p->m_outBorders.size());
    p->m_outBorders.insert(p->m_outBorders.begin() + long(bt), static_cast<CInstAllOut*>(this));
    p->LayoutConnectors();
    CInstOutput* c = m_savedConnector;
    // Cleared first, so that the destructor cannot delete a connector the module holds again.
    m_savedConnector = nullptr;
    c->ReattachLinks();
  }
  CInst::Reattach();
}

// ------------------------------------------------------------------------------------------
// Forwarding (the operation table of forward_ops.h)

#define QV_BORDER_PULL_BODY(ret, op, neutral, params, idx, call, msg)                 \
  ret CInstAllIn::op params {                                                          \
    (void)idx;                                                                         \
    if (m_inIndex == -1) {                                                             \
      Report("CInstAllIn::" msg "> m_inIndex==-1");                                    \
      return neutral;                                                                  \
    }                                                                                  \
    CInstCustom* p = GetParent();                                                      \
    CInstInput* c = p ? p->Input(m_inIndex) : nullptr;                                 \
    if (!c) return neutral;                                                            \
    if constexpr (IsPresetForwardOp(#op)) {                                            \
      ReentryGuard guard(m_presetPassing);                                             \
      if (!guard.Entered()) return neutral;                                            \
      return call;                                                                     \
    }                                                                                  \
    return call;                                                                       \
  }
// A push goes from the inside of the module to the output connector with this border's index. A
// border without an index reports and returns the neutral value; a missing module or connector
// returns it silently. Preset operations also hold a guard for the whole forwarded call, so one
// that comes back to the same border through a loop gets the neutral value instead of recursing.
// The choice is made at compile time from the operation's name.
#define QV_BORDER_PUSH_BODY(ret, op, neutral, params, idx, call, msg)                 \
  ret CInstAllOut::op params {                                                         \
    (void)idx;                                                                         \
    if (m_outIndex == -1) {                                                            \
      Report("CInstAllOut::" msg "> m_outIndex==-1");                                  \
      return neutral;                                                                  \
    }                                                                                  \
    CInstCustom* p = GetParent();                                                      \
    CInstOutput* c = p ? p->Output(m_outIndex) : nullptr;                              \
    if (!c) return neutral;                                                            \
    if constexpr (IsPresetForwardOp(#op)) {                                            \
      ReentryGuard guard(m_presetPassing);                                             \
      if (!guard.Entered()) return neutral;                                            \
      return call;                                                                     \
    }                                                                                  \
    return call;                                                                       \
  }
// The operation tables supply signature, neutral value and forwarded call, so pulls become
// CInstAllIn methods and pushes CInstAllOut methods with the same checks throughout.
QV_MODULE_PULLS(QV_BORDER_PULL_BODY)
QV_MODULE_PUSHES(QV_BORDER_PUSH_BODY)

// ------------------------------------------------------------------------------------------
// Input border

bool CInstAllIn::IsInputBorder(QvWord) { return GetTypeId() == 138; }
// Adopting a type from the links does not set the declared flag, so a border now carrying type 5
// by adoption still counts as a template.
bool CInstAllIn::IsOutputTemplate(int out) { return CInst::IsOutputTemplate(out) || !(m_typeFlags & kBorderDeclared); }
// The flag is enough even when the connector currently carries a concrete type such as 5.
bool CInstAllIn::IsOutputStream(int out) { return CInst::IsOutputStream(out) || (m_typeFlags & kBorderStream); }
bool CInstAllIn::IsOutputStreamBoolean(int out) {
  return CInst::IsOutputStreamBoolean(out) || (m_typeFlags & kBorderBoolStream);
}
bool CInstAllIn::IsFixedPolyMono() {
  // A stream border that has settled to 5 is not fixed: the stream flag rules it out although the
  // connector's type matches.
  CInstOutput* o = Output(0);
  return o && (m_typeFlags & kBorderDeclared) && !(m_typeFlags & kBorderStream) && IsPolyMono(o->GetType());
}
bool CInstAllIn::IsFixedBoolPolyMono() {
  CInstOutput* o = Output(0);
  return o && (m_typeFlags & kBorderDeclared) && !(m_typeFlags & kBorderBoolStream) && IsBoolPolyMono(o->GetType());
}
std::string CInstAllIn::GetTypeName() { return BorderName(GetTypeId(), true); }
std::string CInstAllIn::GetHelpText() { return "Place inside a module to give the it an input connector"; }

void CInstAllIn::SaveProperties(qv::CArchive& ar) {
  // Borders of one fixed type write nothing. LoadProperties makes the same test, which keeps the
  // archive position right for whatever follows.
  if (GetTypeId() != 138) return;
  CInstOutput* o = Output(0);
  ar << uint8_t(o ? o->GetType() : 20) << m_typeFlags;
  ar.WriteString(m_label);
}

void CInstAllIn::LoadProperties(qv::CArchive& ar, int v) {
  if (GetTypeId() != 138) return;
  uint8_t t = 0;
  ar >> t;
  // Files before version 88 used 10 where 23 is used now.
  if (t == 10 && v < 88) t = 23;
  if (v >= 6) {
    ar >> m_typeFlags;
    // Before version 60 any nonzero flag value is reduced to 1, so a stored 3 loads as 1.
    if (v < 60 && m_typeFlags) m_typeFlags = 1;
  }
  if (v >= 11) m_label = ar.ReadString();
  // Checked last, so that a type without a pin template still has its whole record read; the
  // output then keeps the type it had. SetGenericType is used because SetOutputType would
  // overwrite the flags just loaded.
  if (CInstOutput* o = Output(0); o && GetOutputPinTemplate(t)) o->SetGenericType(t);
}

void CInstAllIn::SetOutputType(int k, int t) {
  // The flags come from the type asked for, before the links can replace it. Asking for 20 on an
  // output linked to type 5 leaves the flags at 0 and carries 5, so the border remains a template.
  m_typeFlags = FlagsForDeclared(t);
  if (t == 20 && k == 0 && Output(0)) {
    const int r = Output(0)->GetTemplateType(NewChangeId());
    if (r != 20 && r != 0) t = r;
  }
  CInst::SetOutputType(k, t);
  CInstCustom* p = GetParent();
  if ((t == 39 || t == 44) && k == 0 && Output(0)) {
    // Relinking may settle the stream to a concrete type. The module's input is given the generic
    // type only if the output still has it afterwards.
    Output(0)->ReLink2(NewChangeId());
    if (Output(0)->GetType() == t && p && p->Input(m_inIndex)) p->Input(m_inIndex)->SetInOutType(NewChangeId(), t);
  }
  // Pair types matter only for a module that itself sits in another module.
  if (p && p->GetParent()) p->UpdateInputTypes(PairOf(p, this));
}

void CInstAllIn::AdoptOutputType(int) {
  const int id = GetTypeId();
  if (id != 138 && id != 139) return;
  CInstOutput* o = Output(0);
  CInstCustom* p = GetParent();
  if (!o) return;
  // An open template takes the type its links give it; 20 and 0 mean that they give none. The base
  // class method is called so that the declared flag stays clear, while a stream kind adds its
  // stream flag.
  if (o->GetType() == 20) {
    const int t = o->GetTemplateType(NewChangeId());
    if (t != 20 && t != 0) {
      CInst::SetOutputType(0, t);
      if (IsStreamKind(t)) m_typeFlags |= kBorderStream;
      if (IsBoolStreamKind(t)) m_typeFlags |= kBorderBoolStream;
    }
  } else if ((m_typeFlags & (kBorderStream | kBorderBoolStream)) && o->GetLinkCount() == 0) {
    // A stream border whose inner links are gone returns to its generic type, and the module's
    // input has to follow with both pin and type.
    const int t = (m_typeFlags & kBorderStream) ? 39 : 44;
    CInst::SetOutputType(0, t);
    if (p && p->Input(m_inIndex)) {
      if (const CSymbInput* pin = GetInputPinTemplate(t)) p->Input(m_inIndex)->SetPin(pin);
      p->Input(m_inIndex)->SetInOutType(NewChangeId(), t);
    }
  } else if (!(m_typeFlags & kBorderDeclared) && o->GetLinkCount() == 0) {
    // A template is opened again only when both sides are free. A link left on the module's input
    // keeps the type, since that link still depends on it; an input that is not found counts as
    // free.
    const int ci = p ? p->FindInputOfBorder(this) : -1;
    if (ci < 0 || p->Input(ci)->GetLinkCount() == 0) {
      CInst::SetOutputType(0, 20);
      m_typeFlags = 0;
    }
  }
  if (p && p->GetParent()) p->UpdateInputTypes(PairOf(p, this));
}

// A copy declares what the source declares, not the type the source's links resolved it
// to: a template or stream border is template or stream again in its new place. The borders
// of one fixed type have nothing to restore.
CInst* CInstAllIn::Duplicate(CInstCustom* target) {
  CInst* copy = CInst::Duplicate(target);
  auto* border = GetTypeId() == 138 ? dynamic_cast<CInstAllIn*>(copy) : nullptr;
  // The base copy may carry a settled type, so the source's flags decide: a stream source settled
  // to 5 declares 39 on the copy. The copy's own type is used only for a fixed declaration.
  if (border && border->Output(0)) border->SetOutputType(0, DeclaredType(m_typeFlags, border->Output(0)->GetType()));
  return copy;
}

void CInstAllIn::R2L_SetInOutType(int changeId, int t, int k) {
  if (m_inIndex == -1) {
    Report("CInstAllIn::R2L_SetInOutType> m_inIndex==-1");
    return;
  }
  CInstOutput* o = Output(k);
  if (!o) return;
  const int ot = o->GetType();
  // A plain stream border takes the type as it comes. A boolean one translates it: 5 becomes 25, 6
  // becomes 31, 25 and 31 stay, and anything else becomes 44. A border that is neither ignores the
  // call, so a fixed type cannot be changed from its links.
  if (ot == 39 || (m_typeFlags & kBorderStream)) {
  } else if (ot == 44 || (m_typeFlags & kBorderBoolStream)) {
    t = t == 5 ? 25 : t == 6 ? 31 : (t == 25 || t == 31) ? t : 44;
  } else {
    return;
  }
  CInst::SetOutputType(k, t);
  CInstCustom* p = GetParent();
  if (p && p->Input(m_inIndex)) {
    // The module's input gets the matching pin before the type travels further left under the same
    // change id. Without a pin template the old pin stays.
    if (const CSymbInput* pin = GetInputPinTemplate(t)) p->Input(m_inIndex)->SetPin(pin);
    p->Input(m_inIndex)->SetInOutType(changeId, t);
  }
}

// ------------------------------------------------------------------------------------------
// Output border

void CInstAllOut::DrawThrough(CInstOutput* c, int changeId, qv::Graphics* g, float ox, float oy, float zoom,
                              CInst* drawState, const float* clip) {
  c->Draw(changeId, g, ox, oy, zoom, drawState, clip);
}

bool CInstAllOut::IsOutputBorder(QvWord) { return GetTypeId() == 139; }
// As on the input side, adoption leaves the declared flag clear and the border a template.
bool CInstAllOut::IsInputTemplate(int in) { return CInst::IsInputTemplate(in) || !(m_typeFlags & kBorderDeclared); }
bool CInstAllOut::IsInputStream(int in) { return CInst::IsInputStream(in) || (m_typeFlags & kBorderStream); }
bool CInstAllOut::IsInputStreamBoolean(int in) {
  return CInst::IsInputStreamBoolean(in) || (m_typeFlags & kBorderBoolStream);
}
bool CInstAllOut::IsFixedPolyMono() {
  // The connector's type alone cannot tell a fixed border from a settled stream, hence the flag
  // tests.
  CInstInput* n = Input(0);
  return n && (m_typeFlags & kBorderDeclared) && !(m_typeFlags & kBorderStream) && IsPolyMono(n->GetType());
}
bool CInstAllOut::IsFixedBoolPolyMono() {
  CInstInput* n = Input(0);
  return n && (m_typeFlags & kBorderDeclared) && !(m_typeFlags & kBorderBoolStream) && IsBoolPolyMono(n->GetType());
}
std::string CInstAllOut::GetTypeName() { return BorderName(GetTypeId(), false); }
std::string CInstAllOut::GetHelpText() { return "Place inside a module to give the it an output connector"; }

void CInstAllOut::SaveProperties(qv::CArchive& ar) {
  if (GetTypeId() != 139) return;
  CInstInput* n = Input(0);
  // The type takes four bytes here against one in the input border's record, and no label follows,
  // so the two formats are not interchangeable.
  ar << int32_t(n ? n->GetType() : 20) << m_typeFlags;
}

void CInstAllOut::LoadProperties(qv::CArchive& ar, int v) {
  if (GetTypeId() != 139) return;
  int32_t t = 0;
  ar >> t;
  if (t == 10 && v < 88) t = 23;
  if (v >= 6) {
    ar >> m_typeFlags;
    if (v < 60 && m_typeFlags) m_typeFlags = 1;
  }
  // The stored number is a full 32-bit value, so it is limited to 1 to 50 before the pin lookup. A
  // number outside that range leaves the input's type alone, while the flags remain as read.
  if (CInstInput* n = Input(0); n && t > 0 && t <= 50 && GetInputPinTemplate(t)) n->SetGenericType(t);
}

void CInstAllOut::Init() {
  // A border of fixed type announces that type to its inner links through the first branch of
  // L2R_ReLink; the other borders wait for their links.
  if (GetSynth() && IsFixedPolyMono()) L2R_ReLink(NewChangeId(), 0);
}

void CInstAllOut::SetInputType(int in, int type) { ApplyInputType(in, type, true); }

CInst* CInstAllOut::Duplicate(CInstCustom* target) {
  // The copy is made first and then declared anew from the source's flags, so a template source
  // with a settled type gives 20 again and looks at the links of its new place.
  CInst* copy = CInst::Duplicate(target);
  auto* border = GetTypeId() == 139 ? dynamic_cast<CInstAllOut*>(copy) : nullptr;
  if (border && border->Input(0)) border->SetInputType(0, DeclaredType(m_typeFlags, border->Input(0)->GetType()));
  return copy;
}

void CInstAllOut::ApplyInputType(int k, int t, bool setFlags) {
  CInst::SetInputType(k, t);
  // With setFlags false the carried type changes but the declaration stays. The flags are taken
  // before t can be replaced below: asking for 20 with a link of type 5 records a template that
  // carries 5.
  if (setFlags) m_typeFlags = FlagsForDeclared(t);
  CInstCustom* p = GetParent();
  // A stream type lets the links outside the module settle the output.
  if ((t == 39 || t == 44) && p && p->Output(m_outIndex)) p->Output(m_outIndex)->ReLink2(NewChangeId());
  if (t == 20 && k == 0 && Input(0)) {
    const int r = Input(0)->GetLinkedType();
    if (r != 20 && r != 0) {
      t = r;
      CInst::SetInputType(0, t);
    }
  }
  if (p && p->GetParent()) p->UpdateOutputTypes(PairOf(p, this));
}

void CInstAllOut::AdoptInputType(int) {
  const int id = GetTypeId();
  if (id != 138 && id != 139) return;
  CInstInput* n = Input(0);
  CInstCustom* p = GetParent();
  if (!n) return;
  if (n->GetType() == 20) {
    // The type comes from the link feeding the input. Setting it through the base class avoids
    // ApplyInputType, which could turn the adopted type into a declared one.
    const int t = n->GetLinkedType();
    if (t != 20 && t != 0) {
      CInst::SetInputType(0, t);
      if (IsStreamKind(t)) m_typeFlags |= kBorderStream;
      if (IsBoolStreamKind(t)) m_typeFlags |= kBorderBoolStream;
    }
  } else if (!(m_typeFlags & kBorderDeclared) && n->GetLinkCount() == 0) {
    // The type is given up only when the module's output is free too; otherwise links outside
    // would lose the type they were made with.
    const int co = p ? p->FindOutputOfBorder(this) : -1;
    if (co < 0 || p->Output(co)->GetLinkCount() == 0) {
      CInst::SetInputType(0, 20);
      m_typeFlags = 0;
    }
  }
  if (p && p->GetParent()) p->UpdateOutputTypes(PairOf(p, this));
}

void CInstAllOut::L2R_ReLink(int changeId, int) {
  if (m_outIndex == -1) {
    Report("CInstAllOut::L2R_ReLink> m_outIndex==-1");
    return;
  }
  // A change id already seen ends the pass, which stops a loop of links from running for ever.
  if (!IsNewChangeId(changeId, m_lastChangeId)) return;
  if (IsFixedPolyMono()) {
    // A fixed border does not pass the relink outwards: it sends its own type back to its inner
    // links, as a new change with its own id.
    if (Input(0)) Input(0)->SetInOutType(NewChangeId(), Input(0)->GetType());
  } else if (CInstCustom* p = GetParent(); p && p->Output(m_outIndex)) {
    p->Output(m_outIndex)->ReLink2(changeId);
  }
}

void CInstAllOut::L2R_RelinkInLinksChanged(int changeId, int) {
  if (m_outIndex == -1) {
    Report("CInstAllOut::L2R_RelinkInLinksChanged> m_outIndex==-1");
    return;
  }
  // This test shares m_lastChangeId with L2R_ReLink and L2R_AmIRunning, so an id used for one of
  // these passes must not be reused for another.
  if (!IsNewChangeId(changeId, m_lastChangeId)) return;
  if (CInstCustom* p = GetParent(); p && p->Output(m_outIndex)) p->Output(m_outIndex)->RelinkInLinksChanged(changeId);
}

bool CInstAllOut::L2R_AmIRunning(QvWord arg, int) {
  if (m_outIndex == -1) {
    Report("CInstAllOut::L2R_AmIRunning> m_outIndex==-1");
    return false;
  }
  // The argument doubles as the change id. A repeated visit answers false, so a loop cannot report
  // itself as running.
  if (!IsNewChangeId(int(arg), m_lastChangeId)) return false;
  CInstCustom* p = GetParent();
  return p && p->Output(m_outIndex) ? p->Output(m_outIndex)->AmIRunning(arg) : false;
}

void CInstAllOut::L2R_TriggerId2(QvWord, QvWord, QvWord, int) {
  // The output connector's own pass of this operation does nothing.
  if (m_outIndex == -1) Report("CInstAllOut::L2R_TriggerId> m_outIndex==-1");
}

void CInstAllOut::R2L_SetInOutType(int changeId, int t, int) {
  CInstInput* n = Input(0);
  if (!n || m_outIndex == -1) return;
  // This direction keeps its own last id, apart from the left-to-right passes. It is stored before
  // anything is forwarded, so a call returning through a loop finds it and stops.
  if (changeId == m_lastId) return;
  m_lastId = changeId;
  const int nt = n->GetType();
  // Only stream borders, by current type or by flag, follow the type; for others the call ends
  // here.
  if (nt == 39 || (m_typeFlags & kBorderStream) || nt == 44 || (m_typeFlags & kBorderBoolStream)) {
    CInst::SetInputType(0, t);
    CInstCustom* p = GetParent();
    if (p && p->Output(m_outIndex))
      if (const CSymbOutput* pin = GetOutputPinTemplate(t)) p->Output(m_outIndex)->SetPin(pin);
    // The inner input passes the type on to the left under the same id, after the border and the
    // module's output pin have been changed.
    n->SetInOutType(changeId, t);
  }
}
