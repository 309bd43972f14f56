/*
 * Stands in for another module through a pointer and keeps its own connectors in step with it.
 * Draw and the openedModule hook both go through ResolveModule, which pulls input 0, compares the
 * answer with m_module and, for a new module, refits the input types and string variables. Edits
 * reach the connectors through TreeVisitA, which grows and trims them by their links. The record
 * holds connector types only, so the module itself has to be pulled again after a load.
 */
#include "modules/reference.h"

#include <algorithm>

#include "catalogue/catalogue.h"
#include "catalogue/conntype.h"
#include "core/drawbase.h"
#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/synth.h"
#include "modules/instcustom.h"
#include "modules/propbinding.h"
#include "platform/archive.h"

QV_REGISTER_COMPONENT(CInstReference, 120);
QV_REGISTER_COMPONENT(CInstPointer, 121);
QV_REGISTER_COMPONENT(CInstChild, 124);
QV_REGISTER_COMPONENT(CInstSync, 126);

namespace {

// The module's children in turn, modules passing it on to theirs.
void VisitStringVars(CInstCustom* m, QvWord arg) {
  // Loops over a copy of the child list, so a visit that changes m_children cannot invalidate the
  // iteration.
  for (CInst* c : std::vector<CInst*>(m->Contents().m_children)) {
    if (c->IsModule()) VisitStringVars(static_cast<CInstCustom*>(c), arg);
    else c->TreeVisitB(arg);
  }
}

// Largest connector count a Reference keeps (indices are one byte in links).
constexpr int kMaxConnectors = 256;

}  // namespace

CInstCustom* CInstChild::R2L_GetInstCustom(int, int) {
  CInstCustom* m = Input(0) ? Input(0)->GetInstCustom(NewChangeId()) : nullptr;
  if (!m) return nullptr;
  // Without an input 1 the name is empty and matches a child module whose caption is empty. Where
  // captions repeat, the first child in the list wins.
  std::string name = Input(1) ? Input(1)->GetString(NewChangeId()) : std::string();
  for (CInst* c : m->Contents().m_children)
    if (c->IsModule() && c->GetCaption() == name) return static_cast<CInstCustom*>(c);
  return nullptr;
}

CInstReference::~CInstReference() {
  for (CRefVarBase* v : m_stringVars) delete v;
  CSynth* s = GetSynth();
  // The synth's pointer must not outlive this object: the GetValueHolder hook below casts whatever
  // it holds.
  if (s && s->m_pCurrentReference == this) s->m_pCurrentReference = nullptr;
}

CInstInput* CInstReference::NewInput(int type) {
  int k = GetInputCount();
  auto* in = new CInstInput(this, 0, 2 * k + 1);
  in->SetGenericType(type);
  in->SetIndex(k);
  m_inputs.push_back(in);
  return in;
}

CInstOutput* CInstReference::NewOutput(int type) {
  int k = GetOutputCount();
  auto* o = new CInstOutput(this, 6, 2 * k + 3);
  o->SetGenericType(type);
  o->SetIndex(k);
  m_outputs.push_back(o);
  return o;
}

void CInstReference::ClearStringVars() {
  for (CRefVarBase* v : m_stringVars) delete v;
  m_stringVars.clear();
  // The vector's address travels through the tree visit as a plain word. The old copies are
  // deleted first because the Reference owns them.
  if (m_module) VisitStringVars(m_module, reinterpret_cast<QvWord>(&m_stringVars));
}

CRefVarBase* CInstReference::GetStringVar(int i) {
  return i >= 0 && static_cast<size_t>(i) < m_stringVars.size() ? m_stringVars[static_cast<size_t>(i)] : nullptr;
}

CInstCustom* CInstReference::ResolveModule() {
  CInstCustom* m = Input(0) ? Input(0)->GetInstCustom(NewChangeId()) : nullptr;
  if (m == m_module) return m;
  // Set before ClearStringVars, which walks m_module: in the other order it would collect from the
  // previous module.
  m_module = m;
  if (m) {
    ClearStringVars();
    // One place is kept for input 0, hence 255 at most. For a module with 3 inputs the Reference
    // grows to at least 4, and its inputs 1 to 3 take the types of the module's inputs 0 to 2.
    const int a = std::min(m->GetInputCount(), kMaxConnectors - 1);
    while (GetInputCount() < a + 1) NewInput(ConnType::Template);
    for (int i = 0; i < a; ++i) m_inputs[i + 1]->SetGenericType(m->Input(i)->GetType());
  } else {
    for (int i = 1; i < GetInputCount(); ++i) m_inputs[i]->SetGenericType(ConnType::Template);
  }
  return m;
}

void CInstReference::Draw(qv::Graphics* g, float zoom, CInst* carrier, const float* clip) {
  CInstCustom* m = ResolveModule();
  if (!m) {
    CInst::Draw(g, zoom, carrier, clip);
    return;
  }
  m->Draw(g, zoom, this, clip);
  DrawConnectors(g, zoom);
}

void CInstReference::GetRect(int& left, int& top, int& width, int& height, float z) {
  // Outputs start one row lower than inputs (offset 3 against 1), hence the + 1. With 4 inputs and
  // 1 output, n is 4 and the height 8 units.
  const int n = std::max({GetInputCount(), GetOutputCount() + 1, 3});
  left = static_cast<int>((m_x - 1) * z);
  top = static_cast<int>(m_y * z);
  width = static_cast<int>(8 * z);
  height = static_cast<int>(2 * n * z);
}

void CInstReference::ManageInputs() {
  if (!m_inputs.empty() && m_inputs.back()->GetLinkCount() > 0 && GetInputCount() < kMaxConnectors)
    NewInput(ConnType::Template);
  // Trims down to one spare: with input 2 linked and 3 and 4 unlinked Templates, 4 is deleted and
  // 3 stays. Inputs typed by ResolveModule are kept even when unlinked.
  while (GetInputCount() >= 3) {
    CInstInput* last = m_inputs.back();
    CInstInput* prev = m_inputs[m_inputs.size() - 2];
    if (last->GetLinkCount() || prev->GetLinkCount() || last->GetType() != ConnType::Template ||
        prev->GetType() != ConnType::Template)
      break;
    m_inputs.pop_back();
    delete last;
  }
}

void CInstReference::ManageOutputs() {
  if (!m_outputs.empty() && m_outputs.back()->GetLinkCount() > 0 && GetOutputCount() < kMaxConnectors)
    NewOutput(ConnType::Template);
  while (GetOutputCount() >= 2) {
    CInstOutput* last = m_outputs.back();
    CInstOutput* prev = m_outputs[m_outputs.size() - 2];
    if (last->GetLinkCount() || prev->GetLinkCount() || last->GetType() != ConnType::Template ||
        prev->GetType() != ConnType::Template)
      break;
    m_outputs.pop_back();
    delete last;
  }
}

void CInstReference::TreeVisitA() {
  ManageInputs();
  ManageOutputs();
}

void CInstReference::LoadProperties(qv::CArchive& ar, int) {
  int32_t n = 0;
  ar >> n;
  // The count leaves out input 0, so it must stay below 256. Testing it against the bytes left
  // keeps a damaged count from sizing the vector beyond what the archive could fill.
  if (n < 0 || n >= kMaxConnectors || static_cast<uint64_t>(n) * 4 > ar.Remaining())
    throw SchematicLoadError("Schematic Load: a Reference's input count is damaged");
  std::vector<int32_t> ins(static_cast<size_t>(n));
  for (int32_t& t : ins) ar >> t;
  int32_t m = 0;
  ar >> m;
  if (m < 0 || m > kMaxConnectors || static_cast<uint64_t>(m) * 4 > ar.Remaining())
    throw SchematicLoadError("Schematic Load: a Reference's output count is damaged");
  std::vector<int32_t> outs(static_cast<size_t>(m));
  for (int32_t& t : outs) ar >> t;
  for (int32_t t : ins)
    if (t < 0 || t > kConnTypeMaxId) throw SchematicLoadError("Schematic Load: a Reference's connector type is damaged");
  for (int32_t t : outs)
    if (t < 0 || t > kConnTypeMaxId) throw SchematicLoadError("Schematic Load: a Reference's connector type is damaged");
  // All values are read and checked by now, so a throw above leaves the present connectors as they
  // were. Input 0 stays because the record does not hold it.
  while (GetOutputCount() > 0) {
    delete m_outputs.back();
    m_outputs.pop_back();
  }
  while (GetInputCount() > 1) {
    delete m_inputs.back();
    m_inputs.pop_back();
  }
  for (int32_t t : ins) NewInput(t);
  for (int32_t t : outs) NewOutput(t);
}

void CInstReference::SaveProperties(qv::CArchive& ar) {
  ar << int32_t(GetInputCount() - 1);
  for (int i = 1; i < GetInputCount(); ++i) ar << int32_t(m_inputs[i]->GetType());
  ar << int32_t(GetOutputCount());
  for (CInstOutput* o : m_outputs) ar << int32_t(o->GetType());
}

namespace {

// The road installed before this one answers for every component that is no Reference.
CInstCustom* (*g_earlierOpened)(CInst*) = nullptr;

const bool kHooks = [] {
  EngineHooks& h = GetEngineHooks();
  g_earlierOpened = h.openedModule;
  h.openedModule = [](CInst* c) -> CInstCustom* {
    auto* ref = c && c->IsReference() ? dynamic_cast<CInstReference*>(c) : nullptr;
    if (!ref) {
      if (g_earlierOpened) return g_earlierOpened(c);
      return c && c->IsModule() ? static_cast<CInstCustom*>(c) : nullptr;
    }
    // Entering pulls input 0 afresh, never a module remembered from an earlier drawing (the
    // engine then records the Reference as its current one).
    return ref->ResolveModule();
  };
  if (!PropertyHooks().GetValueHolder) {
    CPropertyHooks p;
    p.GetValueHolder = [](CSynth* s, int index) -> CRefVarBase* {
      auto* ref = s ? dynamic_cast<CInstReference*>(s->m_pCurrentReference) : nullptr;
      return ref ? ref->GetStringVar(index + s->m_holderOffset) : nullptr;
    };
    SetPropertyHooks(p);
  }
  return true;
}();

}  // namespace
