/*
 * Binds wireless outputs to wireless inputs of the same connector type and label lower in the
 * module tree, and passes traffic between them as if they were wired. An output searches downward
 * from its scope module and lists the inputs it reaches in m_bound, while those inputs list the
 * output in m_boundOuts; the two halves have to agree. Pushes fan out over m_bound to output 0 of
 * the inputs, and pulls go the other way, to the first source or to a merge of them. For streams
 * with two or more sources the input owns a 16-byte slot and emits code that sums the sources into
 * it. Bindings read from a schematic stay as paths until ResolveBindings turns them into pointers.
 */
#include "modules/wireless.h"

#include <algorithm>
#include <cstdio>

#include "catalogue/conntype.h"
#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/link.h"
#include "modules/propbinding.h"
#include "core/synth.h"
#include "modules/autopanel.h"
#include "modules/codeemit.h"
#include "modules/inputsteps.h"
#include "modules/instcustom.h"
#include "modules/instpath.h"
#include "modules/reentry.h"
#include "modules/modsettings.h"
#include "platform/archive.h"
#include "platform/draw/graphics.h"
#include "platform/msgbox.h"

using qv::Color;
using qv::Pen;
using qv::SolidBrush;

QV_REGISTER_COMPONENT(CInstWirelessOut, 401, 419);
QV_REGISTER_COMPONENT(CInstWirelessIn, 402);

namespace {

bool IsPolyMono(int t) { return t == ConnType::Poly || t == ConnType::Mono || t == ConnType::Mono4; }
bool IsBoolPolyMono(int t) { return t == ConnType::PolyBoolean || t == ConnType::MonoBoolean; }

// The flags remember how the connector was declared, because its current type changes when a
// stream settles to Poly or Mono. 0 stands for Template, a type still to be taken from the links.
// Stream gives declared plus stream, while a plain Poly gives declared alone, and the kind tests
// below tell the two apart by that.
uint8_t FlagsForType(int type) {
  if (type == ConnType::Template) return 0;
  if (type == ConnType::Stream) return kWirelessDeclared | kWirelessStream;
  if (type == ConnType::StreamBoolean) return kWirelessDeclared | kWirelessBoolStream;
  return kWirelessDeclared;
}

// A null and a component of another kind both give null, so the searches below can try one kind
// after the other on any child without a test of their own.
CInstWirelessOut* AsOut(CInst* c) { return c && c->IsWirelessOut() ? dynamic_cast<CInstWirelessOut*>(c) : nullptr; }
CInstWirelessIn* AsIn(CInst* c) { return c && c->IsWirelessIn() ? dynamic_cast<CInstWirelessIn*>(c) : nullptr; }
// The static_cast checks nothing, so this relies on IsModule being true for CInstCustom objects
// alone.
CInstCustom* AsModule(CInst* c) { return c && c->IsModule() ? static_cast<CInstCustom*>(c) : nullptr; }

// A plain Wireless Output (not a Module Wireless Output).
CInstWirelessOut* AsPlainOut(CInst* c) {
  CInstWirelessOut* w = AsOut(c);
  return w && !w->IsModuleWirelessOut() ? w : nullptr;
}
CInstWirelessOut* AsModuleOut(CInst* c) {
  CInstWirelessOut* w = AsOut(c);
  return w && w->IsModuleWirelessOut() ? w : nullptr;
}

const std::vector<CInst*>& Children(CInstCustom* m) { return m->Contents().m_children; }

// The labels of the enclosing modules from the root inward, each followed by "\".
std::string EnclosingPath(CInst* c, bool noname) {
  // The walk goes from the inside out, so the labels are joined backwards: x in module B in module
  // A reads A\B\x. With noname an empty module label shows as [noname]; the component's own
  // caption is added as it is, even when empty.
  std::vector<std::string> labels;
  for (CInstCustom* p = c->GetParent(); p; p = p->GetParent()) {
    std::string l = p->GetCaption();
    if (noname && l.empty()) l = "[noname]";
    labels.push_back(l);
  }
  std::string s;
  for (auto it = labels.rbegin(); it != labels.rend(); ++it) s += *it + "\\";
  return s + c->GetCaption();
}

// Everything is an offset times z from px, py: the waves of an output sit about 5.5 units to the
// right, those of an input near the left edge. Light green means that at least one binding exists,
// gray that there is none.
void DrawAntennaAt(qv::Graphics* g, float px, float py, float z, bool bound, bool output) {
  if (!g) return;
  const Color c(bound ? 0xFF96FF96u : 0xFF8C8C8Cu);
  Pen pen(c, 0.2f * z);
  SolidBrush dot(c);
  if (output) {
    g->DrawArc(&pen, px + 5.5f * z, py + 0.25f * z, z, 1.5f * z, 280, 160);
    g->DrawArc(&pen, px + 5.6f * z, py + 0.55f * z, 0.5f * z, 0.9f * z, 275, 170);
    g->FillEllipse(&dot, px + 5.59f * z, py + 0.865f * z, 0.27f * z, 0.27f * z);
  } else {
    g->DrawArc(&pen, px + 0.5f * z, py + 0.25f * z, z, 1.5f * z, 100, 160);
    g->DrawArc(&pen, px + 0.9f * z, py + 0.55f * z, 0.5f * z, 0.9f * z, 95, 170);
    g->FillEllipse(&dot, px + 1.14f * z, py + 0.865f * z, 0.27f * z, 0.27f * z);
  }
}

// Trigger-free types for ReInit.
bool IsReInitExcluded(int t) {
  switch (t) {
    case ConnType::Poly: case ConnType::Mono: case ConnType::View: case ConnType::Trigger:
    case ConnType::PolyBoolean: case ConnType::Preset: case ConnType::Mono4: case ConnType::MonoBoolean:
    case ConnType::Stream: case ConnType::StreamBoolean:
      return true;
    default:
      return false;
  }
}

// Label rule: a connector linked to a Module Properties component takes "Properties".
void TakePropertiesLabel(CInst* self, CLink* first, bool linkAtInput) {
  // A caption that is already set stays. The caption is half of the matching rule, so a label
  // taken here also changes which partners fit. For a link at the input the far component is at
  // the link's start, for one at the output at its end.
  if (!first || !self->GetCaption().empty()) return;
  CInst* far = nullptr;
  if (linkAtInput) {
    if (CInstOutput* o = first->GetStart()) far = o->GetOwner();
  } else {
    if (CInstInput* i = first->GetEnd()) far = i->GetOwner();
  }
  if (far && far->GetTypeId() == 400) self->SetCaption("Properties");
}

bool BulkDeleting(CSynth* s) { return s && (s->m_bulkDeleting || s->m_destroying.load()); }

}  // namespace

// ------------------------------------------------------------------------------------------
// Kind tests

bool WirelessIsStreamKind(uint8_t f, int t) {
  // With the declared flag set, the stream flag decides; with no flags at all the current type
  // decides. So Poly with flags 0 counts as a stream kind, and Poly with the declared flag alone
  // does not.
  if (f & kWirelessStream) return true;
  if (f & kWirelessDeclared) return false;
  return IsPolyMono(t) || t == ConnType::Stream;
}
bool WirelessIsBoolKind(uint8_t f, int t) {
  if (f & kWirelessBoolStream) return true;
  if (f & kWirelessDeclared) return false;
  return IsBoolPolyMono(t) || t == ConnType::StreamBoolean;
}
// True for a connector fixed at Poly, Mono or Mono4 by its declaration, as opposed to a Stream
// that settled there. Such a connector imposes its type on its links instead of taking theirs, see
// L2R_ReLink.
bool WirelessIsDeclaredStream(uint8_t f, int t) {
  return (f & kWirelessDeclared) && !WirelessIsStreamKind(f, t) && IsPolyMono(t);
}
bool WirelessIsDeclaredBool(uint8_t f, int t) {
  return (f & kWirelessDeclared) && !(f & kWirelessBoolStream) && IsBoolPolyMono(t);
}

// ------------------------------------------------------------------------------------------
// Wireless output: life cycle

CInstWirelessOut::CInstWirelessOut(CSynth* synth, CInstCustom* parent, CSymbol* symbol, int x, int y)
    : CInst(synth, parent, symbol, x, y) {
  // m_listed mirrors the entry in the synth's list, so that Start cannot add the output twice and
  // Stop cannot remove it twice.
  if (synth) {
    synth->AddWirelessOut(this);
    m_listed = true;
  }
  AddToModuleList();
}

CInstWirelessOut::~CInstWirelessOut() {
  CSynth* s = GetSynth();
  // In a bulk deletion the bound inputs may have been destroyed before this output, so the
  // destructor returns without UnbindAll, which would call into them.
  if (BulkDeleting(s)) return;
  if (m_listed && s) s->RemoveWirelessOut(this);
  m_listed = false;
  RemoveFromModuleList();
  UnbindAll();
}

// Drops both halves of the bindings and does not remember them. Start only puts the output back in
// the synth's list; to be bound again it needs Rebind. The input's Stop differs: it keeps its own
// half.
void CInstWirelessOut::Stop() {
  CSynth* s = GetSynth();
  if (!s) return;
  if (m_listed) s->RemoveWirelessOut(this);
  m_listed = false;
  UnbindAll();
}

void CInstWirelessOut::Start() {
  CSynth* s = GetSynth();
  if (!s || m_listed) return;
  s->AddWirelessOut(this);
  m_listed = true;
}

void CInstWirelessOut::Detach() {
  CInst::Detach();
  Stop();
  RemoveFromModuleList();
}

void CInstWirelessOut::Reattach() {
  CInst::Reattach();
  AddToModuleList();
  Start();
}

// A connector of fixed stream type sends that type into its links once at the start. The fresh
// change id gets it past the guard in L2R_ReLink.
void CInstWirelessOut::Init() {
  int t = InputType();
  if (GetSynth() && (WirelessIsDeclaredStream(m_flags, t) || WirelessIsDeclaredBool(m_flags, t)))
    L2R_ReLink(NewChangeId(), 0);
}

std::string CInstWirelessOut::GetTypeName() {
  return IsModuleWirelessOut() ? "Module Wireless Output" : "Wireless Output";
}

std::string CInstWirelessOut::GetHelpText() {
  if (IsModuleWirelessOut())
    return "Makes the parent module into a wireless transmitter. This automatically creates a wireless link "
           "between the parent module and matching wirelss inputs below the parent module it in the module "
           "hierarchy";
  return "Wireless link output connector. This automatically creates a wireless link between itself and "
         "matching wirelss inputs below it in the module hierarchy";
}

// The original may be a Stream that has settled to Mono through its links. The copy has other
// links, so it goes back to the generic type it was declared with and settles anew. Saved paths
// are dropped because they describe the bindings of the original.
CInst* CInstWirelessOut::Duplicate(CInstCustom* target) {
  CInst* copy = CInst::Duplicate(target);
  CInstWirelessOut* w = AsOut(copy);
  if (!w) return copy;
  w->m_savedPaths.reset();
  int t = InputType();
  if (m_flags == 0) w->SetInputType(0, ConnType::Template);
  else if (WirelessIsStreamKind(m_flags, t)) w->SetInputType(0, ConnType::Stream);
  else if (WirelessIsBoolKind(m_flags, t)) w->SetInputType(0, ConnType::StreamBoolean);
  return copy;
}

// ------------------------------------------------------------------------------------------
// Wireless output: matching and binding

int CInstWirelessOut::InputType() { return Input(0) ? Input(0)->GetType() : 0; }

// Type ids and captions must both be equal. A Stream that has settled to Poly therefore does not
// match an input still at Stream, and two empty captions do match.
bool CInstWirelessOut::Matches(int type, const std::string& label) {
  return InputType() == type && GetCaption() == label;
}

bool CInstWirelessOut::MatchesIn(CInstWirelessIn* in) {
  return in && InputType() == in->OutputType() && GetCaption() == in->GetCaption();
}

bool CInstWirelessOut::MatchesOut(CInstWirelessOut* o) {
  return o && InputType() == o->InputType() && GetCaption() == o->GetCaption();
}

// Adds this output's half only and does not look for duplicates. Rebind therefore empties the list
// first and adds the inputs' halves afterwards.
bool CInstWirelessOut::BindIfMatch(CInstWirelessIn* in) {
  if (!MatchesIn(in)) return false;
  m_bound.push_back(in);
  return true;
}

// Puts back this output's half at a given place. With three bindings, index -1 goes to the front,
// 1 between the first and the second, and 3 or more to the end. The m_order numbers are left as
// they are.
bool CInstWirelessOut::InsertBinding(CInstWirelessIn* in, int index) {
  if (!MatchesIn(in)) return false;
  if (index < 0) m_bound.insert(m_bound.begin(), in);
  else if (static_cast<size_t>(index) >= m_bound.size()) m_bound.push_back(in);
  else m_bound.insert(m_bound.begin() + index, in);
  return true;
}

// The input keeps this output in its own list. CInstWirelessIn::Stop uses this so that Start can
// find the output again.
void CInstWirelessOut::RemoveBinding(CInstWirelessIn* in) {
  auto it = std::find(m_bound.begin(), m_bound.end(), in);
  if (it != m_bound.end()) m_bound.erase(it);
}

// The list is swapped out first, so m_bound is already empty while the inputs remove their halves
// and nothing they do can disturb this loop.
void CInstWirelessOut::UnbindAll() {
  std::vector<CInstWirelessIn*> v;
  v.swap(m_bound);
  for (CInstWirelessIn* in : v) in->RemoveOutput(this);
}

// A plain output serves the modules below its own module. A Module Wireless Output speaks for its
// parent module as a whole, so its scope lies one level higher. The result is null when there is
// no such level, and Rebind then leaves the output unbound.
CInstCustom* CInstWirelessOut::ScopeModule() {
  CInstCustom* p = GetParent();
  if (IsModuleWirelessOut()) return p ? p->GetParent() : nullptr;
  return p;
}

// Safe to repeat because it starts from empty lists. The order matters: MatchAndBind fills m_bound
// only, and the loop after it adds the other half at the inputs, where AddBinding applies the same
// match test again.
void CInstWirelessOut::Rebind() {
  UnbindAll();
  CInstCustom* scope = ScopeModule();
  if (!scope) return;
  wireless::MatchAndBind(scope, this);
  for (CInstWirelessIn* in : std::vector<CInstWirelessIn*>(m_bound)) in->AddBinding(this);
  // The order counts for views, because they are drawn one over the other. Inputs go back to their
  // saved order and are then numbered 0, 1, 2 without gaps, which MoveBinding and IsLastBinding
  // depend on.
  if (InputType() == ConnType::View) {
    SortBindings();
    RenumberBindings();
  }
}

// The sort is stable, so inputs with equal m_order keep the order in which the tree search found
// them.
void CInstWirelessOut::SortBindings() {
  std::stable_sort(m_bound.begin(), m_bound.end(),
                   [](CInstWirelessIn* a, CInstWirelessIn* b) { return a->m_order < b->m_order; });
}

// Makes m_order equal to the position in m_bound. The field has 16 bits, so positions above 32767
// all get 32767.
void CInstWirelessOut::RenumberBindings() {
  for (size_t i = 0; i < m_bound.size(); ++i) m_bound[i]->m_order = static_cast<int16_t>(std::min<size_t>(i, 32767));
}

void CInstWirelessOut::CollectBoundInputs(CInstList& out) const {
  for (CInstWirelessIn* in : m_bound) out.push_back(in);
}

// Goes by m_order rather than by a search, so it holds only while the bindings are numbered: with
// three of them the last one has m_order 2.
bool CInstWirelessOut::IsLastBinding(CInstWirelessIn* in) const {
  return in && in->m_order + 1 == static_cast<int>(m_bound.size());
}

// j is the position after the move, because the entry is taken out before it is put in. Moving A
// to 2 in A, B, C leaves B, C and then gives B, C, A. The input's m_order must be its present
// position, and an index out of range changes nothing.
void CInstWirelessOut::MoveBinding(CInstWirelessIn* in, int j) {
  if (!in || m_bound.size() < 2) return;
  int n = static_cast<int>(m_bound.size());
  int i = in->m_order;
  if (i == j || i < 0 || i >= n || j < 0 || j >= n) return;
  m_bound.erase(m_bound.begin() + i);
  m_bound.insert(m_bound.begin() + j, in);
  RenumberBindings();
}

// Turns the paths kept by LoadProperties into bindings, walking each one from the scope module.
// Without saved paths it does nothing. The first path that fails ends the loop, and then the
// bindings made so far are dropped too and Rebind searches the tree afresh, so the output ends
// with a complete search result instead of half a list.
void CInstWirelessOut::ResolveBindings() {
  if (!m_savedPaths) return;
  // Moved out before use: a second call finds nothing to do, and SaveProperties writes the live
  // bindings from now on.
  std::unique_ptr<std::vector<std::vector<int32_t>>> paths = std::move(m_savedPaths);
  CInstCustom* scope = ScopeModule();
  bool failed = false;
  for (const std::vector<int32_t>& p : *paths) {
    CInst* c = scope ? instpath::ResolvePath(scope, p) : nullptr;
    if (CInstWirelessIn* in = (c && c->GetTypeId() == kWirelessInType) ? AsIn(c) : nullptr) {
      m_bound.push_back(in);
      in->AddBinding(this);
      continue;
    }
    if (c) {
      char buf[64];
      std::snprintf(buf, sizeof buf, " - Type=%d, Path:", c->IsModule() ? 1 : c->GetTypeId());
      qv::MessageBox("Error: loading wireless - found non wireless in" + std::string(buf) + EnclosingPath(c, true));
    } else if (GetCaption().empty()) {
      qv::MessageBox("Error: loading wireless - could not find wireless input");
    } else {
      qv::MessageBox("Error: loading wireless - could not find wireless input for " + EnclosingPath(this, false));
    }
    failed = true;
    break;
  }
  if (failed) {
    UnbindAll();
    Rebind();
  }
}

// ------------------------------------------------------------------------------------------
// Wireless output: record

void CInstWirelessOut::LoadProperties(qv::CArchive& ar, int v) {
  int32_t type = 0;
  ar >> type;
  if (type < 0 || type > kConnTypeMaxId) throw SchematicLoadError("Schematic Load: a wireless output has a bad connector type");
  if (Input(0)) Input(0)->SetGenericType(type);
  ar >> m_flags;
  // Files older than version 60 keep just the difference between zero and non-zero: any set flags
  // become 1.
  if (v < 60 && m_flags) m_flags = 1;
  m_savedPaths.reset();
  if (v >= 101) {
    int32_t n = 0;
    ar >> n;
    // Each path takes at least the 4 bytes of its length, so a count above a quarter of the
    // remaining bytes cannot be true. The product is taken in 64 bits, since a large count times 4
    // would overflow 32.
    if (n < 0 || static_cast<uint64_t>(n) * 4 > ar.Remaining())
      throw SchematicLoadError("Schematic Load: a wireless output's binding count is damaged");
    auto paths = std::make_unique<std::vector<std::vector<int32_t>>>();
    for (int32_t i = 0; i < n; ++i) {
      int32_t len = 0;
      ar >> len;
      // SaveProperties writes a length of 0 for an input it could not reach from the scope. Such
      // an entry has no numbers after it and is passed over.
      if (len <= 0) continue;
      if (static_cast<uint64_t>(len) * 4 > ar.Remaining())
        throw SchematicLoadError("Schematic Load: a wireless output's binding path is damaged");
      std::vector<int32_t> p(static_cast<size_t>(len));
      for (int32_t& x : p) ar >> x;
      paths->push_back(std::move(p));
    }
    // The bindings stay as paths because the inputs they lead to may not be loaded yet. If no
    // usable path was read the pointer stays null, and ResolveBindings leaves the output alone.
    if (!paths->empty()) m_savedPaths = std::move(paths);
  }
  int t = InputType();
  if (GetSynth() && (WirelessIsDeclaredStream(m_flags, t) || WirelessIsDeclaredBool(m_flags, t))) AddToSynthList();
}

void CInstWirelessOut::SaveProperties(qv::CArchive& ar) {
  // The order and widths must agree with LoadProperties: the type takes four bytes here, whereas
  // the record of a wireless input stores it in one.
  ar << int32_t(InputType()) << m_flags;
  if (m_savedPaths) {
    // Bindings read and not yet restored (no engine resolved them): written back as read.
    ar << int32_t(m_savedPaths->size());
    for (const auto& p : *m_savedPaths) {
      ar << int32_t(p.size());
      for (int32_t x : p) ar << x;
    }
    return;
  }
  ar << int32_t(m_bound.size());
  CInstCustom* scope = ScopeModule();
  std::vector<int32_t> path;
  for (CInstWirelessIn* in : m_bound) {
    // An input that has no path from the scope still gets an entry, with length 0, so that the
    // count written before the loop stays true.
    if (!scope || !instpath::GetPath(in, scope, path)) path.clear();
    ar << int32_t(path.size());
    for (int32_t x : path) ar << x;
  }
}

// ------------------------------------------------------------------------------------------
// Wireless output: drawing

void CInstWirelessOut::DrawAntenna(qv::Graphics* g, float px, float py, float z) {
  DrawAntennaAt(g, px, py, z, !m_bound.empty(), true);
}

void CInstWirelessOut::Draw(qv::Graphics* g, float zoom, CInst* carrier, const float* clip) {
  CInst::Draw(g, zoom, carrier, clip);
  DrawAntenna(g, m_x * zoom, m_y * zoom, zoom);
}

void CInstWirelessOut::DrawOverlay(qv::Graphics* g, float x, float y, float zoom) {
  CInst::DrawOverlay(g, x, y, zoom);
  DrawAntenna(g, x, y, zoom);
}

// ------------------------------------------------------------------------------------------
// Wireless output: pushes, passed to output 0 of every bound input

template <class F>
void CInstWirelessOut::EachOutput(F f) {
  // Runs over a copy, because a push can lead to a rebind that changes m_bound in the middle of
  // the loop. An input without output 0 is passed over.
  std::vector<CInstWirelessIn*> v(m_bound);
  for (CInstWirelessIn* in : v)
    if (CInstOutput* o = in->Output(0)) f(o);
}

// The preset protocol carries no change id: one call at a time passes, so that a cycle of
// links through this output ends.
template <class F>
void CInstWirelessOut::EachOutputOnce(F f) {
  ReentryGuard g(m_passing);
  if (g.Entered()) EachOutput(f);
}

// The pushes from here on hand the caller's change id on as it came, so that components reached
// along two ways can recognise the same event. The input index is dropped, as the work is the same
// for any value of it.
void CInstWirelessOut::L2R_TriggerId(int id, int) { EachOutput([&](CInstOutput* o) { o->Send(id); }); }
void CInstWirelessOut::L2R_BusTriggerId(std::string name, int id, int) {
  EachOutput([&](CInstOutput* o) { o->BusTriggerId(name, id); });
}
void CInstWirelessOut::L2R_Midi(int id, const MidiEvent& ev, int) { EachOutput([&](CInstOutput* o) { o->SendMidi(id, ev); }); }
void CInstWirelessOut::L2R_MidiAllNotesOff(QvWord a, int) { EachOutput([&](CInstOutput* o) { o->MidiAllNotesOff(a); }); }
void CInstWirelessOut::L2R_GetCompileInsts(int id, CInstList* l, int) {
  EachOutput([&](CInstOutput* o) { o->GetCompileInsts(id, l); });
}
void CInstWirelessOut::L2R_BusGetCompileInsts(std::string name, int id, CInstList* l, int) {
  EachOutput([&](CInstOutput* o) { o->BusGetCompileInsts(name, id, l); });
}
void CInstWirelessOut::L2R_GetGuiInsts(int id, CInstList* l, int) { EachOutput([&](CInstOutput* o) { o->GetGuiInsts(id, l); }); }
void CInstWirelessOut::L2R_GetPresetInsts(CInstList* l, int) { EachOutputOnce([&](CInstOutput* o) { o->GetPresetInsts(l); }); }
void CInstWirelessOut::L2R_Draw(int id, qv::Graphics* g, float ox, float oy, float zoom, int, CInst* ds,
                                const float* clip) {
  EachOutput([&](CInstOutput* o) { o->Draw(id, g, ox, oy, zoom, ds, clip); });
}
void CInstWirelessOut::L2R_Mouse(int id, CMouseMsg* msg, int) {
  // Backwards, unlike L2R_Draw: the view drawn last lies on top and so gets the mouse message
  // first. The message still goes to the other views after it.
  std::vector<CInstWirelessIn*> v(m_bound);
  for (auto it = v.rbegin(); it != v.rend(); ++it)
    if (CInstOutput* o = (*it)->Output(0)) o->MouseEvent2(id, msg);
}
bool CInstWirelessOut::L2R_HitTest(QvWord flag, int id, float x, float y, int) {
  // One hit is enough, and the views after it are not asked.
  for (CInstWirelessIn* in : std::vector<CInstWirelessIn*>(m_bound))
    if (CInstOutput* o = in->Output(0); o && o->MouseEvent(flag, id, x, y)) return true;
  return false;
}
// Asks from the topmost view down and takes the first answer other than -1, which stands for no
// cursor of its own. If no view names one, -1 goes back to the caller.
int CInstWirelessOut::L2R_GetMouseCursor(int id, int, float x, float y) {
  std::vector<CInstWirelessIn*> v(m_bound);
  for (auto it = v.rbegin(); it != v.rend(); ++it)
    if (CInstOutput* o = (*it)->Output(0)) {
      int c = o->GetMouseCursor(id, x, y);
      if (c != -1) return c;
    }
  return -1;
}
bool CInstWirelessOut::L2R_AmIRunning(QvWord a, int) {
  for (CInstWirelessIn* in : std::vector<CInstWirelessIn*>(m_bound))
    if (CInstOutput* o = in->Output(0); o && o->AmIRunning(a)) return true;
  return false;
}
// A rule cannot be merged from several inputs, so the first binding alone answers. Null means no
// binding or no output 0 there.
CParseRule* CInstWirelessOut::L2R_GetRule(QvWord a, int) {
  if (m_bound.empty() || !m_bound[0]->Output(0)) return nullptr;
  return m_bound[0]->Output(0)->GetRule(a);
}
void CInstWirelessOut::L2R_TriggerId2(QvWord, QvWord, QvWord, int) {}
void CInstWirelessOut::L2R_SetVstParameter(int a, int b, float v, int) {
  EachOutput([&](CInstOutput* o) { o->SetVstParameter(a, b, v); });
}
void CInstWirelessOut::L2R_SetNProgs(int n, int) { EachOutputOnce([&](CInstOutput* o) { o->SetNProgs(n); }); }
void CInstWirelessOut::L2R_SetCurrentProg(int p, int, int force) {
  EachOutputOnce([&](CInstOutput* o) { o->SetCurrentProg(p, force); });
}
void CInstWirelessOut::L2R_SetNProgs2(QvWord v, int) { EachOutputOnce([&](CInstOutput* o) { o->SetNProgs2(v); }); }
void CInstWirelessOut::L2R_SaveCurrentProg(int) { EachOutputOnce([&](CInstOutput* o) { o->SaveCurrentProg(); }); }
void CInstWirelessOut::L2R_SetLock(int lock, int) { EachOutputOnce([&](CInstOutput* o) { o->SetLock(lock); }); }
void CInstWirelessOut::L2R_StreamReLink(int id, int) { EachOutput([&](CInstOutput* o) { o->ReLink(id); }); }
void CInstWirelessOut::L2R_StreamUpdateOffsets(QvWord a, int) {
  EachOutput([&](CInstOutput* o) { o->StreamUpdateOffsets(a); });
}
void CInstWirelessOut::L2R_BusReLink(std::string name, int id, int) {
  EachOutput([&](CInstOutput* o) { o->BusReLink(name, id); });
}
void CInstWirelessOut::L2R_ViewAreaChanged(QvWord a, int) { EachOutput([&](CInstOutput* o) { o->ViewAreaChanged(a); }); }
void CInstWirelessOut::L2R_RelinkInLinksChanged(int id, int) {
  EachOutput([&](CInstOutput* o) { o->RelinkInLinksChanged(id); });
}
void CInstWirelessOut::L2R_VoiceNew(QvWord a, QvWord b, QvWord c, QvWord d, QvWord e, QvWord f, int) {
  EachOutput([&](CInstOutput* o) { o->VoiceNew(a, b, c, d, e, f); });
}
void CInstWirelessOut::L2R_VoiceAttack(QvWord a, QvWord b, QvWord c, QvWord d, QvWord e, int) {
  EachOutput([&](CInstOutput* o) { o->VoiceAttack(a, b, c, d, e); });
}
void CInstWirelessOut::L2R_VoiceUpdate(QvWord a, QvWord b, QvWord c, QvWord d, QvWord e, int) {
  EachOutput([&](CInstOutput* o) { o->VoiceUpdate(a, b, c, d, e); });
}
void CInstWirelessOut::L2R_VoiceRelease(QvWord a, QvWord b, QvWord c, QvWord d, QvWord e, int) {
  EachOutput([&](CInstOutput* o) { o->VoiceRelease(a, b, c, d, e); });
}

// Adds itself once per change id, however many ways lead here. The guard field is shared with
// L2R_ReLink, so an id spent on one of the two is ignored by the other.
void CInstWirelessOut::L2R_GetWirelessOuts(int id, CInstList* list, int) {
  if (id == m_lastWirelessChangeId || !list) return;
  m_lastWirelessChangeId = id;
  list->push_back(this);
}

// ------------------------------------------------------------------------------------------
// Wireless output: generic types

bool CInstWirelessOut::IsInputTemplate(int in) { return CInst::IsInputTemplate(in) || m_flags == 0; }
// The flags keep this true after the type has settled: a Stream that has become Poly still answers
// as a stream.
bool CInstWirelessOut::IsInputStream(int in) {
  return CInst::IsInputStream(in) || WirelessIsStreamKind(m_flags, InputType());
}
bool CInstWirelessOut::IsInputStreamBoolean(int in) {
  return CInst::IsInputStreamBoolean(in) || WirelessIsBoolKind(m_flags, InputType());
}

// This is the declaring way to set a type: the flags change with it, whereas SetGenericType is
// called where a declared kind has to be kept. A generic stream type asks the bound side to link
// again and settle it. A fixed Poly, Mono or Boolean stream type goes the other way and is sent
// into the links at the input.
void CInstWirelessOut::SetInputType(int in, int type) {
  CInst::SetInputType(in, type);
  m_flags = FlagsForType(type);
  if (type == ConnType::Stream || type == ConnType::StreamBoolean) {
    int id = NewChangeId();
    EachOutput([&](CInstOutput* o) { o->ReLink2(id); });
    return;
  }
  if ((WirelessIsDeclaredStream(m_flags, type) || WirelessIsDeclaredBool(m_flags, type)) && Input(0))
    Input(0)->SetInOutType(NewChangeId(), type);
}

// Lets the links settle a generic stream or an undeclared connector. One declared with a fixed
// type refuses. m_flags is not touched, so a Stream that takes Mono here can later take Poly.
void CInstWirelessOut::R2L_SetInOutType(int id, int type, int) {
  if (id == m_lastChangeId) return;
  int t = InputType();
  bool apply = t == ConnType::Stream || t == ConnType::StreamBoolean ||
               (IsPolyMono(t) && (m_flags == 0 || WirelessIsStreamKind(m_flags, t))) ||
               (IsBoolPolyMono(t) && (m_flags == 0 || WirelessIsBoolKind(m_flags, t)));
  if (!apply || !Input(0)) return;
  // Stored before the type is passed on, so that a circle of links ends when the same id comes
  // back.
  m_lastChangeId = id;
  Input(0)->SetGenericType(type);
  Input(0)->SetInOutType(id, type);
}

// A connector of fixed stream type answers by sending that type back into its input links, as a
// new pass with its own change id. Other kinds hand the relink on to the bound inputs.
void CInstWirelessOut::L2R_ReLink(int id, int) {
  if (id == m_lastWirelessChangeId) return;
  m_lastWirelessChangeId = id;
  int t = InputType();
  if (WirelessIsDeclaredStream(m_flags, t) || WirelessIsDeclaredBool(m_flags, t)) {
    if (Input(0)) Input(0)->SetInOutType(NewChangeId(), t);
    return;
  }
  EachOutput([&](CInstOutput* o) { o->ReLink2(id); });
}

void CInstWirelessOut::AdoptInputType(int in) {
  CInstInput* i = Input(0);
  if (!i) return;
  // A Template takes the type of its link once that is definite. With flags 0 and no link left it
  // returns to Template, so that the next link can give it another type. A declared connector goes
  // through neither branch.
  if (i->GetType() == ConnType::Template) {
    int t = i->GetLinkedType();
    if (t != 0 && t != ConnType::Template) i->SetGenericType(t);
  } else if (m_flags == 0 && i->GetLinkCount() == 0) {
    i->SetGenericType(ConnType::Template);
  }
  TakePropertiesLabel(this, i->GetLink(0), true);
}

void CInstWirelessOut::ReInit() {
  if (m_bound.empty() || IsReInitExcluded(InputType())) return;
  CSynth* s = GetSynth();
  // Suspension is a count, so it can be nested. It must go down again on the same path: a return
  // between the two lines would leave it raised.
  if (s) ++s->m_redrawSuspendCount;
  int id = NewChangeId();
  EachOutput([&](CInstOutput* o) { o->Send(id); });
  if (s) --s->m_redrawSuspendCount;
}

// ------------------------------------------------------------------------------------------
// Wireless input: life cycle

CInstWirelessIn::CInstWirelessIn(CSynth* synth, CInstCustom* parent, CSymbol* symbol, int x, int y)
    : CInst(synth, parent, symbol, x, y) {
  AddToModuleList();
}

CInstWirelessIn::~CInstWirelessIn() {
  // As for the output: in a bulk deletion the bound outputs may already be gone and must not be
  // called.
  if (BulkDeleting(GetSynth())) return;
  Stop();
  RemoveFromModuleList();
}

// Takes the input out of the outputs' lists but keeps m_boundOuts. That half is the memory from
// which Start restores the bindings, for instance when the component is detached and attached
// again.
void CInstWirelessIn::Stop() {
  for (CInstWirelessOut* o : std::vector<CInstWirelessOut*>(m_boundOuts)) o->RemoveBinding(this);
}

void CInstWirelessIn::Start() {
  // Once in each output's list, however often it is started (a load starts every component).
  for (CInstWirelessOut* o : std::vector<CInstWirelessOut*>(m_boundOuts)) {
    // m_order brings the input back to its old place among the bindings. InsertBinding tests the
    // match again and refuses if the type or the caption has changed in the meantime.
    const auto& b = o->BoundInputs();
    if (std::find(b.begin(), b.end(), this) == b.end()) o->InsertBinding(this, m_order);
  }
}

void CInstWirelessIn::Detach() {
  CInst::Detach();
  Stop();
  RemoveFromModuleList();
}

void CInstWirelessIn::Reattach() {
  CInst::Reattach();
  AddToModuleList();
  Start();
}

std::string CInstWirelessIn::GetHelpText() {
  return "Wireless link input connector. This automatically creates a wireless link between itself and "
         "matching wirelss outputs above it in the module hierarchy";
}

// Like the output's copy, a Stream that settled to Poly is copied as Stream, and an undeclared one
// starts again as Template.
CInst* CInstWirelessIn::Duplicate(CInstCustom* target) {
  CInst* copy = CInst::Duplicate(target);
  CInstWirelessIn* w = AsIn(copy);
  if (!w) return copy;
  if (m_flags == 0) w->SetOutputType(0, ConnType::Template);
  else if (WirelessIsStreamKind(m_flags, OutputType())) w->SetOutputType(0, ConnType::Stream);
  return copy;
}

int CInstWirelessIn::OutputType() { return Output(0) ? Output(0)->GetType() : 0; }

bool CInstWirelessIn::Matches(int type, const std::string& label) {
  return OutputType() == type && GetCaption() == label;
}

bool CInstWirelessIn::MatchesOut(CInstWirelessOut* out) { return out && out->MatchesIn(this); }

// While the synth has m_collecting set the match test is left out and the caller answers for the
// pair. Otherwise a pair that does not match is refused and nothing is added. It adds this half
// alone and does not look for duplicates.
bool CInstWirelessIn::AddBinding(CInstWirelessOut* out) {
  if (!out) return false;
  CSynth* s = GetSynth();
  if (!(s && s->m_collecting) && !MatchesOut(out)) return false;
  m_boundOuts.push_back(out);
  return true;
}

void CInstWirelessIn::RemoveOutput(CInstWirelessOut* out) {
  auto it = std::find(m_boundOuts.begin(), m_boundOuts.end(), out);
  if (it != m_boundOuts.end()) m_boundOuts.erase(it);
}

// Made on the first need. An input with a single source passes its calls through and gets along
// without a record.
InputMergeRecord* CInstWirelessIn::EnsureMergeRecord() {
  if (!m_merge) m_merge = std::make_unique<InputMergeRecord>();
  return m_merge.get();
}

WirelessBusMergeRecord* CInstWirelessIn::EnsureBusMergeRecord() {
  if (!m_busMerge) m_busMerge = std::make_unique<WirelessBusMergeRecord>();
  return m_busMerge.get();
}

// The first bound output that has an input 0. Answers that cannot be added up, such as pens or
// bitmaps, come from here.
CInstInput* CInstWirelessIn::FirstSource() {
  for (CInstWirelessOut* o : m_boundOuts)
    if (CInstInput* i = o->Input(0)) return i;
  return nullptr;
}

// ------------------------------------------------------------------------------------------
// Wireless input: record and drawing

void CInstWirelessIn::LoadProperties(qv::CArchive& ar, int v) {
  // One byte here, against four in the output's record. It is unsigned, so the upper limit is the
  // only test needed.
  uint8_t type = 0;
  ar >> type;
  if (type > kConnTypeMaxId) throw SchematicLoadError("Schematic Load: a wireless input has a bad connector type");
  if (Output(0)) Output(0)->SetGenericType(type);
  ar >> m_flags;
  if (v < 60 && m_flags) m_flags = 1;
  // Older files hold no order; m_order then keeps the value it had, and reading a byte pair that
  // is not there would shift whatever follows.
  if (v >= 58) ar >> m_order;
}

void CInstWirelessIn::SaveProperties(qv::CArchive& ar) {
  ar << uint8_t(OutputType()) << m_flags << m_order;
}

void CInstWirelessIn::DrawAntenna(qv::Graphics* g, float px, float py, float z) {
  DrawAntennaAt(g, px, py, z, !m_boundOuts.empty(), false);
}

void CInstWirelessIn::Draw(qv::Graphics* g, float zoom, CInst* carrier, const float* clip) {
  CInst::Draw(g, zoom, carrier, clip);
  DrawAntenna(g, m_x * zoom, m_y * zoom, zoom);
}

void CInstWirelessIn::DrawOverlay(qv::Graphics* g, float x, float y, float zoom) {
  CInst::DrawOverlay(g, x, y, zoom);
  DrawAntenna(g, x, y, zoom);
}

// ------------------------------------------------------------------------------------------
// Wireless input: pulls

#define QV_WL_FIRST(expr, neutral)          \
  do {                                     \
    CInstInput* c = FirstSource();         \
    return c ? (expr) : (neutral);         \
  } while (0)

// Several sources act like several wires into one connector: their values are added in the order
// of the bindings. Without a source the answer is 0.
float CInstWirelessIn::R2L_GetFloat(int id, int) {
  float sum = 0.0f;
  for (CInstWirelessOut* o : std::vector<CInstWirelessOut*>(m_boundOuts))
    if (CInstInput* c = o->Input(0)) sum += c->GetFloat(id);
  return sum;
}
int32_t CInstWirelessIn::R2L_GetInt(int id, int) {
  // Added as unsigned so that an overflow wraps around instead of being undefined: 2147483647 and
  // 1 give -2147483648.
  uint32_t sum = 0;
  for (CInstWirelessOut* o : std::vector<CInstWirelessOut*>(m_boundOuts))
    if (CInstInput* c = o->Input(0)) sum += static_cast<uint32_t>(c->GetInt(id));
  return static_cast<int32_t>(sum);
}
// Several sources combine as a logical or. The first true ends the loop, so the sources after it
// are not pulled.
bool CInstWirelessIn::R2L_GetBoolean(int id, int) {
  for (CInstWirelessOut* o : std::vector<CInstWirelessOut*>(m_boundOuts))
    if (CInstInput* c = o->Input(0); c && c->GetBoolean(id)) return true;
  return false;
}
// Texts are joined in the order of the bindings with nothing between them: "ab" and "c" give
// "abc".
std::string CInstWirelessIn::R2L_GetString(int id, int, void*) {
  std::string s;
  for (CInstWirelessOut* o : std::vector<CInstWirelessOut*>(m_boundOuts))
    if (CInstInput* c = o->Input(0)) s += c->GetString(id);
  return s;
}
float CInstWirelessIn::R2L_BusGetFloat(std::string name, int id, int) {
  float sum = 0.0f;
  for (CInstWirelessOut* o : std::vector<CInstWirelessOut*>(m_boundOuts))
    if (CInstInput* c = o->Input(0)) sum += c->BusGetFloat(name, id);
  return sum;
}
int32_t CInstWirelessIn::R2L_BusGetInt(std::string name, int id, int) {
  uint32_t sum = 0;
  for (CInstWirelessOut* o : std::vector<CInstWirelessOut*>(m_boundOuts))
    if (CInstInput* c = o->Input(0)) sum += static_cast<uint32_t>(c->BusGetInt(name, id));
  return static_cast<int32_t>(sum);
}
std::string CInstWirelessIn::R2L_BusGetString(std::string name, int id, int) {
  std::string s;
  for (CInstWirelessOut* o : std::vector<CInstWirelessOut*>(m_boundOuts))
    if (CInstInput* c = o->Input(0)) s += c->BusGetString(name, id);
  return s;
}

namespace {

// Element-wise merge of the arrays the bound outputs answer (two or more of them).
template <class T, class Pull, class Add>
T* MergeArrays(const std::vector<CInstWirelessOut*>& outs, T*& result, Pull pull, Add add) {
  // The result array lives in the merge record and is filled again on each pull. A pointer from an
  // earlier pull therefore shows the new contents, and a caller that needs the old values has to
  // copy them.
  if (!result) result = new T();
  result->clear();
  for (CInstWirelessOut* o : std::vector<CInstWirelessOut*>(outs)) {
    CInstInput* c = o->Input(0);
    T* a = c ? pull(c) : nullptr;
    if (!a) continue;
    // The result grows to the longest array, and shorter ones count as filled up with zeros or
    // empty texts: 1, 2 and 10, 20, 30 give 11, 22, 30. This relies on resize giving new elements
    // such a neutral value.
    if (a->size() > result->size()) result->resize(a->size());
    for (size_t i = 0; i < a->size(); ++i) add((*result)[i], (*a)[i]);
  }
  return result;
}

}  // namespace

CFloatArray* CInstWirelessIn::R2L_GetFloatArray(int id, int) {
  // With fewer than two sources the source's own array goes out without a copy. The macro returns
  // from the method, so the merge is not reached.
  if (m_boundOuts.size() < 2) QV_WL_FIRST(c->GetFloatArray(id), nullptr);
  return MergeArrays(m_boundOuts, EnsureMergeRecord()->floatResult, [&](CInstInput* c) { return c->GetFloatArray(id); },
                     [](float& a, float b) { a += b; });
}
CIntArray* CInstWirelessIn::R2L_GetIntArray(int id, int) {
  if (m_boundOuts.size() < 2) QV_WL_FIRST(c->GetIntArray(id), nullptr);
  return MergeArrays(m_boundOuts, EnsureMergeRecord()->intResult, [&](CInstInput* c) { return c->GetIntArray(id); },
                     [](int32_t& a, int32_t b) { a = static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); });
}
CStringArray* CInstWirelessIn::R2L_GetStringArray(int id, int) {
  if (m_boundOuts.size() < 2) QV_WL_FIRST(c->GetStringArray(id), nullptr);
  return MergeArrays(m_boundOuts, EnsureMergeRecord()->stringResult,
                     [&](CInstInput* c) { return c->GetStringArray(id); },
                     [](std::string& a, const std::string& b) { a += b; });
}
// Shares floatResult with R2L_GetFloatArray, so a merge of one overwrites what the other has
// returned. The integer and string pairs do the same with their arrays.
CFloatArray* CInstWirelessIn::R2L_BusGetFloatArray(std::string name, int id, int) {
  if (m_boundOuts.size() < 2) QV_WL_FIRST(c->BusGetFloatArray(name, id), nullptr);
  return MergeArrays(m_boundOuts, EnsureMergeRecord()->floatResult,
                     [&](CInstInput* c) { return c->BusGetFloatArray(name, id); }, [](float& a, float b) { a += b; });
}
CIntArray* CInstWirelessIn::R2L_BusGetIntArray(std::string name, int id, int) {
  if (m_boundOuts.size() < 2) QV_WL_FIRST(c->BusGetIntArray(name, id), nullptr);
  return MergeArrays(m_boundOuts, EnsureMergeRecord()->intResult, [&](CInstInput* c) { return c->BusGetIntArray(name, id); },
                     [](int32_t& a, int32_t b) { a = static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); });
}
CStringArray* CInstWirelessIn::R2L_BusGetStringArray(std::string name, int id, int) {
  if (m_boundOuts.size() < 2) QV_WL_FIRST(c->BusGetStringArray(name, id), nullptr);
  return MergeArrays(m_boundOuts, EnsureMergeRecord()->stringResult,
                     [&](CInstInput* c) { return c->BusGetStringArray(name, id); },
                     [](std::string& a, const std::string& b) { a += b; });
}

// The answers from here on are pointers or objects that cannot be summed, so the first source
// alone is asked, and the neutral value stands in when there is none.
float* CInstWirelessIn::R2L_GetArea(int id, int) { QV_WL_FIRST(c->GetArea(id), nullptr); }
uint32_t* CInstWirelessIn::R2L_GetColor(int id, int) { QV_WL_FIRST(c->GetColour(id), nullptr); }
qv::Pen* CInstWirelessIn::R2L_GetPen(int id, float zoom, int) { QV_WL_FIRST(c->GetPen(id, zoom), nullptr); }
qv::Font* CInstWirelessIn::R2L_GetFont(int id, float scale, int) { QV_WL_FIRST(c->GetFont(id, scale), nullptr); }
CZTBitmap* CInstWirelessIn::R2L_GetZTBitmap(int id, int) { QV_WL_FIRST(c->GetBitmap(id), nullptr); }
qv::StringFormat* CInstWirelessIn::R2L_GetStringFormat(int id, int) { QV_WL_FIRST(c->GetStringFormat(id), nullptr); }
CFloatBuffer* CInstWirelessIn::R2L_GetGraph(int id, int) { QV_WL_FIRST(c->GetGraph(id), nullptr); }
CInstCustom* CInstWirelessIn::R2L_GetInstCustom(int id, int) { QV_WL_FIRST(c->GetInstCustom(id), nullptr); }
qv::Bitmap* CInstWirelessIn::R2L_GetBitmap(int id, int) { QV_WL_FIRST(c->GetBitmap2(id), nullptr); }
CBitmapArray* CInstWirelessIn::R2L_GetBitmapArray(int id, int) { QV_WL_FIRST(c->GetBitmapArray(id), nullptr); }
MemBuffer* CInstWirelessIn::R2L_GetMem(int id, int) { QV_WL_FIRST(c->GetMem(id), nullptr); }
CMemArray* CInstWirelessIn::R2L_GetMemArray(int id, int) { QV_WL_FIRST(c->GetMemArray(id), nullptr); }
CColourMatrix* CInstWirelessIn::R2L_GetColourMatrix(int id, int) { QV_WL_FIRST(c->GetColourMatrix(id), nullptr); }
bool CInstWirelessIn::R2L_GetVstCanDo(QvWord a, std::string q, int) { QV_WL_FIRST(c->GetVstCanDo(q, a), false); }
float* CInstWirelessIn::R2L_GetViewArea(QvWord a, int) { QV_WL_FIRST(c->GetViewArea(a), nullptr); }
float* CInstWirelessIn::R2L_BusGetArea(std::string n, int id, int) { QV_WL_FIRST(c->BusGetArea(n, id), nullptr); }
void* CInstWirelessIn::R2L_BusGetArea2(std::string n, int id, int) { QV_WL_FIRST(c->BusGetArea2(n, id), nullptr); }
void* CInstWirelessIn::R2L_BusGetArea3(std::string n, int id, int) { QV_WL_FIRST(c->BusGetArea3(n, id), nullptr); }
void* CInstWirelessIn::R2L_BusGetArea4(std::string n, int id, int) { QV_WL_FIRST(c->BusGetArea4(n, id), nullptr); }
qv::Pen* CInstWirelessIn::R2L_BusGetPen(std::string n, int id, float z, int) { QV_WL_FIRST(c->BusGetPen(n, id, z), nullptr); }
void CInstWirelessIn::R2L_BusGetNames(int id, CStringArray* names, int) {
  if (CInstInput* c = FirstSource()) c->BusGetNames(id, names);
}
void CInstWirelessIn::R2L_BusSetInOutType(std::string n, int id, int type, int) {
  if (CInstInput* c = FirstSource()) c->BusSetInOutType(n, id, type);
}
void CInstWirelessIn::R2L_BusGetCompileInsts(std::string n, int id, CInstList* l, int) {
  if (CInstInput* c = FirstSource()) c->BusGetCompileInsts(n, id, l);
}

#undef QV_WL_FIRST

void CInstWirelessIn::R2L_AttachView(int id, CLink*, int) {
  for (CInstWirelessOut* o : std::vector<CInstWirelessOut*>(m_boundOuts))
    if (CInstInput* c = o->Input(0)) c->AttachView(id);
}
void CInstWirelessIn::R2L_DetachView(int id, int) {
  for (CInstWirelessOut* o : std::vector<CInstWirelessOut*>(m_boundOuts))
    if (CInstInput* c = o->Input(0)) c->DetachView(id);
}
void CInstWirelessIn::R2L_Redraw(QvWord a, int) {
  for (CInstWirelessOut* o : std::vector<CInstWirelessOut*>(m_boundOuts))
    if (CInstInput* c = o->Input(0)) c->Redraw(a);
}
void CInstWirelessIn::R2L_RedrawArea(QvWord a, float* area, int) {
  for (CInstWirelessOut* o : std::vector<CInstWirelessOut*>(m_boundOuts))
    if (CInstInput* c = o->Input(0)) c->RedrawArea(a, area);
}
// The change goes to all sources that have an input, but their answers are not used: the result is
// 0 in any case.
QvWord CInstWirelessIn::R2L_PresetChange(float v, void* arr, int) {
  for (CInstWirelessOut* o : std::vector<CInstWirelessOut*>(m_boundOuts))
    if (CInstInput* c = o->Input(0)) c->PresetChange(v, arr);
  return 0;
}
bool CInstWirelessIn::R2L_GetWndArea(int id, float& x, float& y, float& w, float& h, int) {
  const float x0 = x, y0 = y, w0 = w, h0 = h;
  for (CInstWirelessOut* o : std::vector<CInstWirelessOut*>(m_boundOuts)) {
    CInstInput* c = o->Input(0);
    if (!c) continue;
    // A source that answers false may already have altered the numbers, so the next one starts
    // again from the caller's values. After a false result the four numbers may therefore differ
    // from what was passed in, and the caller has to go by the result.
    x = x0, y = y0, w = w0, h = h0;
    if (c->GetWndArea(id, x, y, w, h)) return true;
  }
  return false;
}

// ------------------------------------------------------------------------------------------
// Wireless input: stream steps

bool CInstWirelessIn::IsStreamOutput() {
  // Types outside this list have no slot in the stream memory, and the scalar stream steps below
  // leave them alone. 0 is in the list and is also what OutputType answers when output 0 is
  // missing.
  switch (OutputType()) {
    case 0: case ConnType::Poly: case ConnType::Mono: case ConnType::Template: case ConnType::PolyBoolean:
    case ConnType::PolyInt: case ConnType::Mono4: case ConnType::MonoBoolean: case ConnType::Stream:
    case ConnType::StreamBoolean:
      return true;
    default:
      return false;
  }
}

// A single source needs no slot here, because its own is read directly. With two or more, this
// input takes 16 bytes first and the sources follow: a counter of 64 puts the sum at 64 and lets
// the sources start at 80.
void CInstWirelessIn::R2L_AllocateOffsets(int id, int* ctr, int) {
  if (!IsStreamOutput() || m_boundOuts.empty()) return;
  if (m_boundOuts.size() == 1) {
    if (CInstInput* c = m_boundOuts[0]->Input(0)) inputsteps::Allocate(c, id, ctr);
    return;
  }
  InputMergeRecord* r = EnsureMergeRecord();
  // Two consumers of this input ask with the same id. The second one must find the same slot, so
  // it neither moves mergedOffset nor advances the counter.
  if (r->allocChangeId == id) return;
  r->allocChangeId = id;
  r->mergedOffset = *ctr;
  *ctr += 16;
  for (CInstWirelessOut* o : std::vector<CInstWirelessOut*>(m_boundOuts))
    if (CInstInput* c = o->Input(0)) inputsteps::Allocate(c, id, ctr);
}

// Has to decide in the same way as R2L_AllocateOffsets, and is meaningful only after it has run. A
// binding added or removed between the two steps would make them disagree about whose slot is
// read.
int CInstWirelessIn::R2L_GetOffset(int) {
  if (!IsStreamOutput() || m_boundOuts.empty()) return 0;
  if (m_boundOuts.size() == 1) {
    CInstInput* c = m_boundOuts[0]->Input(0);
    return c ? inputsteps::Offset(c) : 0;
  }
  return EnsureMergeRecord()->mergedOffset;
}

void CInstWirelessIn::R2L_Compile(QvWord ctx, int id, int stage, uint8_t* code, int* pos, int) {
  if (!IsStreamOutput() || m_boundOuts.empty()) return;
  std::vector<CInstWirelessOut*> outs(m_boundOuts);
  if (outs.size() == 1) {
    if (CInstInput* c = outs[0]->Input(0)) inputsteps::Compile(c, ctx, id, stage, code, pos);
    return;
  }
  if (CInstInput* c = outs[0]->Input(0)) inputsteps::Compile(c, ctx, id, stage, code, pos);
  InputMergeRecord* r = EnsureMergeRecord();
  // Each stage is compiled once per change id, so a second consumer reads the sum that is already
  // there. The stage is an index into four guards, and other values are refused before the access.
  if (stage < 0 || stage > 3 || r->compileChangeId[stage] == id) return;
  r->compileChangeId[stage] = id;
  // The sources' code has to come before the sum, since it is what fills their slots.
  for (CInstWirelessOut* o : outs)
    if (CInstInput* c = o->Input(0)) inputsteps::Compile(c, ctx, id, stage, code, pos);
  if (stage != 1) return;
  bool first = true;
  for (CInstWirelessOut* o : outs) {
    CInstInput* c = o->Input(0);
    int off = c ? inputsteps::Offset(c) : 0;
    // The first source is loaded and the others are added to it. Sources at 80, 96 and 112 with
    // the sum at 64 give load 80, add 96, add 112, store 64. The emitter advances pos, so these
    // calls must stay in the order in which the code is to run.
    codeemit::EmitEbp(code, pos, first ? codeemit::kLoad : codeemit::kAdd, off);
    first = false;
  }
  codeemit::EmitEbp(code, pos, codeemit::kStore, r->mergedOffset);
}

void CInstWirelessIn::R2L_InitData(int id, void* rec, int) {
  if (!IsStreamOutput() || m_boundOuts.empty()) return;
  if (m_boundOuts.size() > 1) {
    // The guard is needed for merged sources; a single source gets each call passed through. The
    // field is shared with R2L_InitData2.
    InputMergeRecord* r = EnsureMergeRecord();
    if (r->initChangeId == id) return;
    r->initChangeId = id;
  }
  for (CInstWirelessOut* o : std::vector<CInstWirelessOut*>(m_boundOuts))
    if (CInstInput* c = o->Input(0)) inputsteps::InitData(c, id, rec);
}

void CInstWirelessIn::R2L_InitData2(int id, CSoundProcess* p, int lane, int) {
  if (!IsStreamOutput() || m_boundOuts.empty()) return;
  if (m_boundOuts.size() > 1) {
    InputMergeRecord* r = EnsureMergeRecord();
    // The lane is part of the guard, because one change id covers several lanes and each needs its
    // own data. Only the last lane is remembered, so lanes 0, 1, 0 with one id pass three times.
    if (r->initChangeId == id && r->initLane == lane) return;
    r->initChangeId = id;
    r->initLane = lane;
  }
  for (CInstWirelessOut* o : std::vector<CInstWirelessOut*>(m_boundOuts))
    if (CInstInput* c = o->Input(0)) inputsteps::InitData2(c, id, p, lane);
}

void CInstWirelessIn::R2L_InitSound(std::string name, int id, void* rec, int) {
  for (CInstWirelessOut* o : std::vector<CInstWirelessOut*>(m_boundOuts))
    if (CInstInput* c = o->Input(0)) inputsteps::InitSound(c, name, id, rec);
}

void CInstWirelessIn::R2L_BusAllocateOffsets(std::string name, int id, int* ctr, int) {
  if (m_boundOuts.empty()) return;
  if (m_boundOuts.size() == 1) {
    if (CInstInput* c = m_boundOuts[0]->Input(0)) inputsteps::BusAllocate(c, name, id, ctr);
    return;
  }
  WirelessBusMergeRecord* r = EnsureBusMergeRecord();
  // The guard goes by the id and not by the name, because one call lays out the slots for the
  // names of the whole bus at once.
  if (r->allocChangeId == id) return;
  r->allocChangeId = id;
  CStringArray names;
  for (CInstWirelessOut* o : std::vector<CInstWirelessOut*>(m_boundOuts))
    if (CInstInput* c = o->Input(0)) {
      inputsteps::BusAllocate(c, name, id, ctr);
      c->BusGetNames(id, &names);
    }
  r->names = names;
  r->offsets.assign(names.size(), 0);
  // Here the sources take their space first and the sums follow, one slot for each collected name.
  // If the counter stands at 160 after the sources, three names get 160, 176 and 192 and leave it
  // at 208.
  for (int32_t& off : r->offsets) {
    off = *ctr;
    *ctr += 16;
  }
}

int CInstWirelessIn::R2L_BusGetOffset(std::string name, int) {
  if (m_boundOuts.empty()) return 0;
  if (m_boundOuts.size() == 1) {
    CInstInput* c = m_boundOuts[0]->Input(0);
    return c ? inputsteps::BusOffset(c, name) : 0;
  }
  // The two lists run side by side, with the offset of a name at the same index. A name that is
  // not in the list gives 0.
  WirelessBusMergeRecord* r = EnsureBusMergeRecord();
  for (size_t i = 0; i < r->names.size() && i < r->offsets.size(); ++i)
    if (r->names[i] == name) return r->offsets[i];
  return 0;
}

void CInstWirelessIn::R2L_BusCompile(std::string name, QvWord ctx, int id, int stage, uint8_t* code, int* pos, int) {
  if (m_boundOuts.empty()) return;
  std::vector<CInstWirelessOut*> outs(m_boundOuts);
  if (outs.size() == 1) {
    if (CInstInput* c = outs[0]->Input(0)) inputsteps::BusCompile(c, name, ctx, id, stage, code, pos);
    return;
  }
  if (CInstInput* c = outs[0]->Input(0)) inputsteps::BusCompile(c, name, ctx, id, stage, code, pos);
  WirelessBusMergeRecord* r = EnsureBusMergeRecord();
  if (stage < 0 || stage > 3) return;
  // The first element of a new pass clears the names but keeps the offsets. The slots stay where
  // they were allocated and are handed out again as the elements are compiled.
  if (r->compileChangeId[stage] != id) {
    for (std::string& n : r->names) n.clear();
    r->compileChangeId[stage] = id;
  }
  for (CInstWirelessOut* o : outs)
    if (CInstInput* c = o->Input(0)) inputsteps::BusCompile(c, name, ctx, id, stage, code, pos);
  if (stage != 1) return;
  int slot = -1;
  for (size_t i = 0; i < r->names.size() && slot < 0; ++i)
    if (r->names[i] == name) slot = static_cast<int>(i);
  // A name not found takes the first free slot, so b compiled before a gets slot 0 and a gets slot
  // 1. An element compiled again in the same pass was found in the loop above and keeps its slot.
  for (size_t i = 0; i < r->names.size() && slot < 0; ++i)
    if (r->names[i].empty()) {
      r->names[i] = name;
      slot = static_cast<int>(i);
    }
  // Without a slot for the name no sum is written (no other element's slot is overwritten).
  if (slot < 0 || static_cast<size_t>(slot) >= r->offsets.size()) return;
  bool first = true;
  // The same load, add and store chain as in R2L_Compile, with the element's offset in each source
  // and the element's own slot as the target.
  for (CInstWirelessOut* o : outs) {
    CInstInput* c = o->Input(0);
    int off = c ? inputsteps::BusOffset(c, name) : 0;
    codeemit::EmitEbp(code, pos, first ? codeemit::kLoad : codeemit::kAdd, off);
    first = false;
  }
  codeemit::EmitEbp(code, pos, codeemit::kStore, r->offsets[static_cast<size_t>(slot)]);
}

void CInstWirelessIn::R2L_BusInitData(std::string name, int id, CSoundProcess* p, int lane, int) {
  if (m_boundOuts.empty()) return;
  if (m_boundOuts.size() > 1) {
    WirelessBusMergeRecord* r = EnsureBusMergeRecord();
    // One id covers many elements, so the name is part of the guard. Only the last name is kept:
    // a, a passes once, while a, b, a passes three times.
    if (r->initChangeId == id && r->initName == name) return;
    r->initChangeId = id;
    r->initName = name;
  }
  for (CInstWirelessOut* o : std::vector<CInstWirelessOut*>(m_boundOuts))
    if (CInstInput* c = o->Input(0)) inputsteps::BusInitData(c, name, id, p, lane);
}

// ------------------------------------------------------------------------------------------
// Wireless input: generic types

bool CInstWirelessIn::IsOutputTemplate(int out) { return CInst::IsOutputTemplate(out) || m_flags == 0; }
bool CInstWirelessIn::IsOutputStream(int out) {
  return CInst::IsOutputStream(out) || WirelessIsStreamKind(m_flags, OutputType());
}
bool CInstWirelessIn::IsOutputStreamBoolean(int out) {
  return CInst::IsOutputStreamBoolean(out) || WirelessIsBoolKind(m_flags, OutputType());
}

void CInstWirelessIn::R2L_SetInOutType(int id, int type, int out) {
  if (id == m_lastChangeId) return;
  CInstOutput* o = Output(out);
  if (!o) return;
  int t = o->GetType();
  int took = -1;
  // A generic number stream takes the offered type as it is. A Boolean stream takes the Boolean
  // counterpart: Poly becomes PolyBoolean and Mono becomes MonoBoolean, the Boolean types stay,
  // and anything else leaves it at StreamBoolean. A connector of fixed type keeps took at -1 and
  // ignores the call.
  if (t == ConnType::Stream || (IsPolyMono(t) && (m_flags == 0 || WirelessIsStreamKind(m_flags, t)))) {
    took = type;
  } else if (t == ConnType::StreamBoolean || WirelessIsBoolKind(m_flags, t)) {
    took = type == ConnType::Poly ? ConnType::PolyBoolean
           : type == ConnType::Mono ? ConnType::MonoBoolean
           : (type == ConnType::PolyBoolean || type == ConnType::MonoBoolean) ? type
                                                                              : ConnType::StreamBoolean;
  }
  if (took < 0) return;
  // Stored only once a type has been taken, and before it is passed on to the outputs, so that a
  // circle of links ends here.
  m_lastChangeId = id;
  o->SetGenericType(took);
  for (CInstWirelessOut* w : std::vector<CInstWirelessOut*>(m_boundOuts)) w->R2L_SetInOutType(id, took, 0);
}

void CInstWirelessIn::FinalOutputType(int type) {
  CInst::SetOutputType(0, type);
  if (type != ConnType::Stream) return;
  if (Output(0)) Output(0)->ReLink2(NewChangeId());
  // The relink to the right may have settled the type already. Only if it is still Stream is the
  // left side asked, through the first source.
  if (OutputType() == ConnType::Stream && !m_boundOuts.empty())
    if (CInstInput* c = m_boundOuts[0]->Input(0)) c->SetInOutType(NewChangeId(), ConnType::Stream);
}

void CInstWirelessIn::SetOutputType(int out, int type) {
  if (out != 0) {
    CInst::SetOutputType(out, type);
    return;
  }
  int t = OutputType();
  // The flags follow the type asked for and not the one found through the links. An input set to
  // Template that finds Float at once still has flags 0, so AdoptOutputType can return it to
  // Template when its links go.
  m_flags = FlagsForType(type);
  if (type == ConnType::Stream || type == ConnType::StreamBoolean) {
    CInst::SetOutputType(0, type);
    if (Output(0)) Output(0)->ReLink2(NewChangeId());
    return;
  }
  if (type == ConnType::Template) {
    // Looks through the links of output 0 for a definite type. If they have none to offer, the
    // connector stays Template.
    int found = Output(0) ? Output(0)->GetTemplateType(NewChangeId()) : 0;
    FinalOutputType(found != 0 && found != ConnType::Template ? found : type);
    return;
  }
  if ((WirelessIsDeclaredStream(m_flags, t) || WirelessIsDeclaredBool(m_flags, t)) && !m_boundOuts.empty()) {
    if (CInstInput* c = m_boundOuts[0]->Input(0)) c->SetInOutType(NewChangeId(), type);
    return;
  }
  FinalOutputType(type);
}

void CInstWirelessIn::AdoptOutputType(int out) {
  CInstOutput* o = Output(0);
  if (!o || out != 0) return;
  int t = o->GetType();
  // The mirror image of AdoptInputType for the first two branches: a Template takes a definite
  // type from its links, and an undeclared output without links becomes Template again. A stream
  // kind that is left asks its links once more, because they may now settle it differently.
  if (t == ConnType::Template) {
    int found = o->GetTemplateType(NewChangeId());
    if (found != 0 && found != ConnType::Template) o->SetGenericType(found);
  } else if (m_flags == 0 && o->GetLinkCount() == 0) {
    o->SetGenericType(ConnType::Template);
  } else if (WirelessIsStreamKind(m_flags, t)) {
    o->ReLink2(NewChangeId());
    if (WirelessIsDeclaredBool(m_flags, t) && !m_boundOuts.empty()) {
      if (CInstInput* c = m_boundOuts[0]->Input(0)) c->SetInOutType(NewChangeId(), ConnType::Stream);
    } else {
      FinalOutputType(ConnType::Stream);
    }
  }
  TakePropertiesLabel(this, o->GetLink(0), false);
}

void CInstWirelessIn::L2R_ReLink(int id, int) { m_lastRelinkId = id; }

void CInstWirelessIn::ReInit() {
  // The excluded types carry no trigger, and without a link there is nobody to receive one. The
  // redraw count is raised and lowered in a pair, as in the output's ReInit.
  if (m_boundOuts.empty() || IsReInitExcluded(OutputType())) return;
  CSynth* s = GetSynth();
  if (s) ++s->m_redrawSuspendCount;
  if (Output(0) && Output(0)->GetLinkCount() > 0) Output(0)->Send(NewChangeId());
  if (s) --s->m_redrawSuspendCount;
}

// ------------------------------------------------------------------------------------------
// The search through the module tree

namespace wireless {

// A module's automatic panels own wireless connectors as well. The searches ask for them through
// these helpers in addition to walking the children; null means that the module has no such panel.
CInstWirelessOut* AutoGuiOut(CInstCustom* m) {
  return m && m->HasAutoGui() ? AsOut(m->m_pAutoGui->m_pWirelessOut) : nullptr;
}
CInstWirelessIn* AutoGuiIn(CInstCustom* m) {
  return m && m->HasAutoGui() ? AsIn(m->m_pAutoGui->m_pWirelessIn) : nullptr;
}
CInstWirelessOut* AutoPropsOut(CInstCustom* m) {
  return m && m->HasAutoProperties() ? AsOut(m->m_pAutoProps->m_pWirelessOut) : nullptr;
}

namespace {

// A matching output in m takes over the modules below m. It does not serve the inputs beside it in
// m, so those stay with the output further up.
bool HasMatchingWirelessOut(CInstCustom* m, CInstWirelessOut* o) {
  for (CInst* c : Children(m))
    if (CInstWirelessOut* w = AsPlainOut(c); w && w->MatchesOut(o)) return true;
  CInstWirelessOut* g = AutoGuiOut(m);
  CInstWirelessOut* p = AutoPropsOut(m);
  return (g && g->MatchesOut(o)) || (p && p->MatchesOut(o));
}

// These outputs sit inside x but transmit into the module around x, so they are found one level
// deeper than the plain ones.
bool HoldsMatchingModuleOut(CInstCustom* x, CInstWirelessOut* o) {
  for (CInst* c : Children(x))
    if (CInstWirelessOut* w = AsModuleOut(c); w && w->MatchesOut(o)) return true;
  return false;
}

bool HasChildWithModuleWirelessOut(CInstCustom* m, CInstWirelessOut* o) {
  for (CInst* c : Children(m))
    if (CInstCustom* x = AsModule(c); x && HoldsMatchingModuleOut(x, o)) return true;
  return false;
}

// The callers walk the children backwards and insert at the front, which leaves the list in the
// order of the children.
void Front(std::vector<CInstWirelessOut*>& r, CInstWirelessOut* w) { r.insert(r.begin(), w); }

// Lists the inputs without a source in the whole subtree, in tree order and with a module's
// automatic panel input ahead of its children. Inputs that are bound already are left out.
void CollectUnbound(CInstCustom* c, std::vector<CInstWirelessIn*>& list) {
  const auto& kids = Children(c);
  for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
    if (CInstWirelessIn* in = AsIn(*it)) {
      if (in->BoundOutputs().empty()) list.insert(list.begin(), in);
    } else if (CInstCustom* sub = AsModule(*it)) {
      CollectUnbound(sub, list);
    }
  }
  if (CInstWirelessIn* in = AutoGuiIn(c); in && in->BoundOutputs().empty()) list.insert(list.begin(), in);
}

void RebindOut(CInstWirelessOut* w) {
  w->UnbindAll();
  w->Rebind();
}

}  // namespace

// Walks down from the scope module and adds matching inputs to the output's list. Say the root
// holds output A, its module M holds an input A and an output A, and N inside M holds an input A:
// the root's output gets the input in M but stops there, and the one in N is left to M's output.
void MatchAndBind(CInstCustom* m, CInstWirelessOut* o) {
  if (!m || !o) return;
  // A Module Wireless Output transmits out of its parent module, so the inputs inside that module
  // are not its own.
  if (o->IsModuleWirelessOut() && m == o->GetParent()) return;
  // In the scope module itself no shadowing applies and its direct inputs are not bound: a
  // wireless output reaches the levels below it, not the inputs at its side.
  const bool top = o->GetParent() && m == o->ScopeModule();
  bool shadowed = false;
  if (!top) {
    shadowed = HasMatchingWirelessOut(m, o);
    // When the automatic panel's input takes the binding, the search does not go below m either.
    if (CInstWirelessIn* gi = AutoGuiIn(m); gi && o->BindIfMatch(gi)) shadowed = true;
  }
  bool all = top || (!shadowed && !HasChildWithModuleWirelessOut(m, o));
  // A child module with a matching module output supplies its sibling modules, so this output must
  // not enter them. It still enters that child, because a module output does not serve the inputs
  // inside its own module.
  bool onlyModuleOuts = !top && !shadowed && !all;
  for (CInst* c : std::vector<CInst*>(Children(m))) {
    // Inputs directly in m are bound even when m is shadowed, since the shadowing output does not
    // reach them.
    if (!top)
      if (CInstWirelessIn* in = AsIn(c)) {
        o->BindIfMatch(in);
        continue;
      }
    if (CInstCustom* sub = AsModule(c)) {
      if (all || (onlyModuleOuts && HoldsMatchingModuleOut(sub, o))) MatchAndBind(sub, o);
    } else if (all && c->IsPropertyBound()) {
      CPropertyBinding* b = c->GetPropertyLink();
      // A component bound to properties has a panel that is not among the children seen here, and
      // it is searched like a module below.
      if (b && b->m_pPanel) MatchAndBind(b->m_pPanel, o);
    }
  }
}

void FindWirelessOutputs(CInstCustom* m, CInstWirelessOut* o, std::vector<CInstWirelessOut*>& r, int k,
                         const std::string& L) {
  // Climbs towards the root and stops at the first level with a match, because a nearer output
  // hides the ones above it. An output fits by the type and label of o, or by the pair k and L; a
  // negative k switches the second test off.
  for (; m; m = m->GetParent()) {
    const auto& kids = Children(m);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
      if (CInstWirelessOut* w = AsPlainOut(*it)) {
        if ((o && w->MatchesOut(o)) || (k >= 0 && w->Matches(k, L))) Front(r, w);
      } else if (CInstCustom* x = AsModule(*it)) {
        // The module outputs inside a child module belong to this level, as they transmit into m.
        const auto& inner = Children(x);
        for (auto jt = inner.rbegin(); jt != inner.rend(); ++jt)
          if (CInstWirelessOut* w = AsModuleOut(*jt))
            if ((o && w->MatchesOut(o)) || (k >= 0 && w->Matches(k, L))) Front(r, w);
      }
    }
    for (CInstWirelessOut* w : {AutoGuiOut(m), AutoPropsOut(m)}) {
      if (!w) continue;
      if (o && w->MatchesOut(o)) Front(r, w);
      if (k >= 0 && w->Matches(k, L)) Front(r, w);
    }
    if (!r.empty()) return;
  }
}

void FindWirelessOutputsForInput(CInstCustom* m, CInstWirelessIn* in, std::vector<CInstWirelessOut*>& r, int k,
                                 const std::string& L) {
  // Unlike FindWirelessOutputs this goes on to the root, so outputs that are hidden by nearer ones
  // are listed too. Whether one of them reaches the input is left to MatchAndBind when it is bound
  // again. Outer levels end up ahead of inner ones.
  for (; m; m = m->GetParent()) {
    const auto& kids = Children(m);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
      if (CInstWirelessOut* w = AsPlainOut(*it)) {
        if ((in && in->MatchesOut(w)) || (k >= 0 && w->Matches(k, L))) Front(r, w);
      } else if (CInstCustom* x = AsModule(*it)) {
        const auto& inner = Children(x);
        for (auto jt = inner.rbegin(); jt != inner.rend(); ++jt)
          if (CInstWirelessOut* w = AsModuleOut(*jt))
            if ((in && w->MatchesIn(in)) || (k >= 0 && w->Matches(k, L))) Front(r, w);
      }
    }
    for (CInstWirelessOut* w : {AutoGuiOut(m), AutoPropsOut(m)}) {
      if (!w) continue;
      if (in && w->MatchesIn(in)) Front(r, w);
      if (k >= 0 && w->Matches(k, L)) Front(r, w);
    }
  }
}

// Brings the bindings up to date around component c, which belongs to module m. The pair k and L
// lets the caller name a second type and label to look for, so that outputs fitting those are
// bound again along with the ones fitting c as it is now.
void RebindWireless(CInstCustom* m, CInst* c, int k, const std::string& L) {
  if (!m || !c) return;
  if (CInstWirelessOut* w = AsOut(c)) {
    CInstCustom* s = m->GetParent();
    // The search for outputs further up has to start above the scope of w, and for a module output
    // that scope is itself one level higher.
    if (w->IsModuleWirelessOut()) s = s ? s->GetParent() : nullptr;
    if (s) {
      std::vector<CInstWirelessOut*> found;
      FindWirelessOutputs(s, w, found, k, L);
      // The outputs above are done before w itself, because w may now hide inputs from them or may
      // have stopped hiding them.
      for (CInstWirelessOut* f : found) RebindOut(f);
    }
    RebindOut(w);
  } else if (CInstWirelessIn* in = AsIn(c)) {
    in->ClearBindings();
    // Starts one level up, as an output in m would not serve an input in m. The outputs found
    // rebuild their whole lists and pick this input up again if it matches and nothing hides it.
    if (CInstCustom* p = m->GetParent()) {
      std::vector<CInstWirelessOut*> found;
      FindWirelessOutputsForInput(p, in, found, k, L);
      for (CInstWirelessOut* f : found) RebindOut(f);
    }
  } else if (CInstCustom* x = AsModule(c)) {
    // For a module, the inputs inside it that have no source look for one. The search starts at m,
    // because outputs lying beside x serve the modules next to them. The list is complete before
    // the first rebind, so changes to the bindings cannot upset the walk.
    std::vector<CInstWirelessIn*> unbound;
    CollectUnbound(x, unbound);
    for (CInstWirelessIn* u : unbound) {
      std::vector<CInstWirelessOut*> found;
      FindWirelessOutputsForInput(m, u, found, -1, std::string());
      for (CInstWirelessOut* f : found) RebindOut(f);
    }
    // The module outputs inside x transmit into m and can change which outputs its other modules
    // listen to, so each one goes through the output branch above, with x as the module that holds
    // it.
    if (x->HasWirelessOutputs()) {
      std::vector<CInstWirelessOut*> outs;
      const auto& kids = Children(x);
      for (auto it = kids.rbegin(); it != kids.rend(); ++it)
        if (CInstWirelessOut* w = AsModuleOut(*it)) Front(outs, w);
      for (CInstWirelessOut* w : outs) RebindWireless(x, w, -1, std::string());
    }
  }
}

void RebindWirelessOutputs(CInstCustom* m) {
  if (!m) return;
  // Each output in the subtree searches afresh, the automatic panels' outputs of a module after
  // its children. Running over a copy keeps the loop valid if the list of children changes.
  for (CInst* c : std::vector<CInst*>(Children(m))) {
    if (CInstWirelessOut* w = AsOut(c)) w->Rebind();
    else if (CInstCustom* x = AsModule(c)) RebindWirelessOutputs(x);
  }
  if (CInstWirelessOut* w = AutoGuiOut(m)) w->Rebind();
  if (CInstWirelessOut* w = AutoPropsOut(m)) w->Rebind();
}

}  // namespace wireless

// ------------------------------------------------------------------------------------------
// Hooks the engine and the module drawing call

namespace {

// The constant exists for the sake of its initialiser, which installs the hooks while the program
// starts. The engine can then work on bindings without knowing the wireless classes. The hooks
// accept any component: one that is no wireless output is ignored, or answers 0 or false.
const bool kHooksInstalled = [] {
  EngineHooks& h = GetEngineHooks();
  h.wirelessUnbindAll = [](CInst* c) {
    if (CInstWirelessOut* w = AsOut(c)) w->UnbindAll();
  };
  h.wirelessRebind = [](CInst* c) {
    if (CInstWirelessOut* w = AsOut(c)) w->Rebind();
  };
  h.wirelessResolve = [](CInst* c) {
    if (CInstWirelessOut* w = AsOut(c)) w->ResolveBindings();
  };
  h.wirelessBoundCount = [](CInst* c) {
    CInstWirelessOut* w = AsOut(c);
    return w ? static_cast<int>(w->BoundInputs().size()) : 0;
  };
  WirelessQueries().hasBoundInputs = [](CInst* c) {
    CInstWirelessOut* w = AsOut(c);
    return w && !w->BoundInputs().empty();
  };
  return true;
}();

}  // namespace
