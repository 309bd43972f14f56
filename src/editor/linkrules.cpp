/*
 * Decides which connectors may be joined, makes links, and copies links along with duplicated
 * components. CanLinkConnectors asks DoubleGuard first, LinkTypesMatch when the guard leaves the
 * matter open, and SectionConflict last. CreateLinkBetween checks only that the connectors exist,
 * so a caller that wants the type rules must ask beforehand. DuplicateInto makes the components
 * and then has CopyInternalLinks rebuild the links between them. Start connectors are numbered
 * with inputs first, while end connectors are plain input indices.
 */
#include "editor/linkrules.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/inst.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/link.h"
#include "core/relinkbatch.h"
#include "modules/instcustom.h"

namespace {

template <class... T> bool In(int v, T... xs) { return ((v == xs) || ...); }

bool IsStreamish(int t) { return In(t, kLtStream, kLtPoly, kLtMono, kLtMono4); }
bool NotTriggerable(int t) {
  return In(t, kLtStream, kLtPoly, kLtMono, kLtMono4, kLtPolyBoolean, kLtMonoBoolean, kLtPolyInt, kLtMonoInt, kLtMem,
            kLtMemArray, kLtMemMono, kLtMemStereo);
}

bool IsDoubleFamily(int id) { return id >= 521 && id <= 525; }

// Stream components reachable from a connector (number: inputs first).
void GatherFrom(CInst* c, int connector, int changeId, CInstList* list) {
  // An input collects by itself; an output has to be followed along each of its links. Results are
  // added to the caller's list, so two calls can build one list.
  const int nIn = c->GetInputCount();
  if (connector < nIn) {
    if (CInstInput* in = c->Input(connector)) in->PassCompileInsts(changeId, list);
  } else if (CInstOutput* out = c->Output(connector - nIn)) {
    for (CLink* l : out->Links())
      if (l) l->L2R_GetCompileInsts(changeId, list);
  }
}

// Both references must be non-empty; CanLinkConnectors checks this first. The conflict depends on
// which components would end up in one section, so the components reachable from both connectors
// are gathered into one list before it is searched.
bool SectionConflict(const InstRef& out, int outConnector, const InstRef& in, int inIndex) {
  const int a = ConnectorType(out.Get(), outConnector);
  const int b = ConnectorType(in.Get(), inIndex);
  // True when one side has the given type and the other is poly, template or stream, whichever way
  // round they are.
  auto applies = [&](int self) {
    return (a == self && In(b, kLtPoly, kLtTemplate, kLtStream)) || (b == self && In(a, kLtPoly, kLtTemplate, kLtStream));
  };
  const bool poly = applies(kLtPoly), mono = applies(kLtMono);
  if (!poly && !mono) return false;
  CInstList list;
  // Both gathers share this id, as they belong to one pass over the components.
  const int id = out.Get()->NewChangeId();
  GatherFrom(out.Get(), outConnector, id, &list);
  // On the same component, equal numbers mean the same input, which has already been gathered.
  if (!(out.Get() == in.Get() && outConnector == inIndex)) GatherFrom(in.Get(), inIndex, id, &list);
  auto has = [&](int type) {
    return std::any_of(list.begin(), list.end(), [type](CInst* c) { return c && c->GetTypeId() == type; });
  };
  // The poly case needs both component types in the section, while for mono type 8 alone is
  // enough.
  if (poly && has(8) && has(145)) return true;
  if (mono && has(8)) return true;
  return false;
}

}  // namespace

// Returns 0 for a missing component, a negative number or a connector that does not exist, so
// callers need no range test.
int ConnectorType(CInst* c, int connector) {
  if (!c || connector < 0) return 0;
  const int nIn = c->GetInputCount();
  if (connector < nIn) return c->Input(connector) ? c->Input(connector)->GetType() : 0;
  CInstOutput* o = c->Output(connector - nIn);
  return o ? o->GetType() : 0;
}

// The order matters: a is the starting side and b the input. A float may feed a stream, for
// instance, but a stream may not feed a float. Rules meant to work both ways therefore spell out
// both orders.
bool LinkTypesMatch(int a, int b, bool genericStream) {
  if (a == b) return true;
  if (a == kLtTemplate || b == kLtTemplate) return true;
  // These five convert freely among each other, in both directions.
  const auto simple = [](int t) { return In(t, kLtString, kLtFloat, kLtInt, kLtBoolean, kLtTrigger); };
  if (simple(a) && simple(b)) return true;
  if (In(a, kLtFloat, kLtInt, kLtBoolean) &&
      In(b, kLtStream, kLtPoly, kLtMono, kLtStreamBoolean, kLtPolyBoolean, kLtMonoBoolean, kLtMono4))
    return true;
  // A start connector flagged as a stream is accepted by the stream types whatever its own type
  // is.
  if (genericStream && IsStreamish(b)) return true;
  if ((a == kLtStream && In(b, kLtPoly, kLtMono, kLtMono4)) || (In(a, kLtPoly, kLtMono, kLtMono4) && b == kLtStream))
    return true;
  if ((a == kLtStreamBoolean && In(b, kLtPolyBoolean, kLtMonoBoolean)) ||
      (In(a, kLtPolyBoolean, kLtMonoBoolean) && b == kLtStreamBoolean))
    return true;
  if (In(a, kLtPreset, kLtMidi, kLtPoly, kLtFloatArray, kLtStringArray, kLtIntArray, kLtGraph) && b == kLtString)
    return true;
  if (In(a, kLtFloatArray, kLtStringArray, kLtIntArray) && In(b, kLtFloat, kLtInt)) return true;
  if (a == kLtString &&
      In(b, kLtArea, kLtPen, kLtColour, kLtFont, kLtStringFormat, kLtGraph, kLtFloatArray, kLtIntArray, kLtStringArray))
    return true;
  if (a == kLtTrigger && !NotTriggerable(b)) return true;
  if (b == kLtTrigger && !NotTriggerable(a)) return true;
  if (In(a, kLtMem, kLtMemMono, kLtMemStereo) && In(b, kLtMem, kLtMemMono, kLtMemStereo)) return true;
  if ((a == kLtCode && b == kLtString) || (a == kLtFloatArray && b == kLtGraph) || (a == kLtGraph && b == kLtFloatArray))
    return true;
  return false;
}

// Answers 1 to allow without comparing types, 0 to refuse, and -1 to leave the choice to
// LinkTypesMatch. From 522 into 521 gives 1, from 522 into an id outside 521 to 525 gives 0, and
// from 521, when not on its double side, into such an id gives -1.
int DoubleGuard(int outTypeId, bool outDoubleSide, int inTypeId) {
  if (outDoubleSide) return IsDoubleFamily(inTypeId) ? 1 : 0;
  if (IsDoubleFamily(inTypeId)) return (outTypeId >= 522 && outTypeId <= 525) ? 1 : 0;
  if (outTypeId == 520 || (outTypeId >= 522 && outTypeId <= 525)) return 0;
  return -1;
}

bool CanLinkConnectors(const InstRef& out, int outConnector, const InstRef& in, int inIndex, bool shiftCtrl) {
  // The override comes before the null test, so true does not promise that both components exist;
  // CreateLinkBetween tests that itself.
  if (shiftCtrl) return true;
  CInst* o = out.Get();
  CInst* i = in.Get();
  if (!o || !i) return false;
  const int nIn = o->GetInputCount();
  const bool outIsInput = outConnector < nIn;
  const int oid = o->GetTypeId(), iid = i->GetTypeId();
  // The start connector may be an input here. Inputs of 521 and outputs of 520 count as the double
  // side.
  const bool doubleSide = (oid == 521 && outIsInput) || (oid == 520 && !outIsInput);
  const int guard = DoubleGuard(oid, doubleSide, iid);
  if (guard == 0) return false;
  // A guard of 1 skips the type comparison but not the section check at the end.
  if (guard < 0) {
    const int a = ConnectorType(o, outConnector);
    const int b = i->Input(inIndex) ? i->Input(inIndex)->GetType() : 0;
    const bool generic = outIsInput ? o->IsInputStream(outConnector) : o->IsOutputStream(outConnector - nIn);
    if (!LinkTypesMatch(a, b, generic)) return false;
  }
  return !SectionConflict(out, outConnector, in, inIndex);
}

// A position of -1 attaches the link through SetStart or SetEnd; another value puts it at that
// place among the connector's links. Returns null, with nothing allocated, when an end or the
// parent module is missing.
CLink* CreateLinkBetween(const InstRef& from, int outConnector, const InstRef& to, int inIndex, bool relink, int outPos,
                         int inPos) {
  CInst* c = from.Get();
  CInst* t = to.Get();
  if (!c || !t) return nullptr;
  const int nIn = c->GetInputCount();
  // Called before the range tests, which therefore read the connector counts as these calls leave
  // them.
  if (outPos != -1) c->GetOutputToLink(outConnector - nIn);
  if (inPos != -1) t->GetInputToLink(inIndex);
  CInstCustom* parent = c->GetParent();
  // With 2 inputs and 3 outputs the valid start numbers are 2 to 4, so an input cannot be the
  // start of a link made here.
  if (!parent || c->GetOutputCount() == 0 || outConnector < nIn || outConnector >= nIn + c->GetOutputCount() ||
      t->GetInputCount() == 0 || inIndex < 0 || inIndex >= t->GetInputCount())
    return nullptr;
  CInstOutput* out = c->Output(outConnector - nIn);
  CInstInput* in = t->Input(inIndex);
  if (!out || !in) return nullptr;
  auto* link = new CLink(parent);
  if (outPos == -1) {
    link->SetStart(out);
  } else {
    link->m_pStart = out;
    link->m_outputPosition = uint32_t(outPos);
    out->AddLink(link, false, true);
  }
  if (inPos == -1) {
    link->SetEnd(in);
  } else {
    link->m_pEnd = in;
    // Stored before inserting, because InsertLinkAtPosition receives nothing but the link.
    link->m_inputPosition = uint32_t(inPos);
    in->InsertLinkAtPosition(link);
  }
  parent->Contents().AddLink(link);
  if (relink) {
    // One scope for the two relinks: the new link acts on its input once.
    RelinkBatch pass;
    in->ReLink();
    out->TypeChanged();
    // Repeated after TypeChanged, so that the input is linked again once the output has dealt with
    // its type.
    in->ReLink();
  }
  return link;
}

namespace {

// Empty references are left out, so null is never in the set and a link lacking an end cannot
// count as lying inside the selection.
std::unordered_set<CInst*> SelectedSet(const std::vector<InstRef>& sel) {
  std::unordered_set<CInst*> set;
  set.reserve(sel.size());
  for (const InstRef& r : sel)
    if (CInst* c = r.Get()) set.insert(c);
  return set;
}

CInst* StartOwner(CLink* l) { return l && l->GetStart() ? l->GetStart()->GetOwner() : nullptr; }
CInst* EndOwner(CLink* l) { return l && l->GetEnd() ? l->GetEnd()->GetOwner() : nullptr; }

}  // namespace

std::vector<CLink*> CollectInternalLinks(const std::vector<InstRef>& sel) {
  // Each link is found once, at its input's component, so that each is looked at once (a
  // paint of a large selection asks for them).
  std::vector<CLink*> out;
  const std::unordered_set<CInst*> items = SelectedSet(sel);
  std::unordered_set<CInst*> visited;
  for (const InstRef& r : sel) {
    CInst* c = r.Get();
    // A component selected twice would otherwise yield its links twice.
    if (!c || !visited.insert(c).second) continue;
    for (int i = 0; i < c->GetInputCount(); ++i) {
      CInstInput* in = c->Input(i);
      if (!in) continue;
      for (CLink* l : in->Links())
        if (items.count(StartOwner(l)) && items.count(EndOwner(l))) out.push_back(l);
    }
  }
  return out;
}

// Gathers links that touch the selection without lying wholly inside it. Those found at inputs go
// straight to the result; those found at outputs are held back, to be listed by destination.
std::vector<CLink*> CollectBoundaryLinks(const std::vector<InstRef>& sel) {
  std::vector<CLink*> out, held;
  const std::unordered_set<CInst*> selected = SelectedSet(sel);
  std::unordered_set<CLink*> seen, heldSet;
  auto inside = [&](CLink* l) { return selected.count(StartOwner(l)) && selected.count(EndOwner(l)); };
  for (const InstRef& r : sel) {
    CInst* c = r.Get();
    if (!c) continue;
    for (int i = 0; i < c->GetInputCount(); ++i)
      if (CInstInput* in = c->Input(i))
        for (CLink* l : in->Links())
          if (!seen.count(l) && !inside(l)) {
            out.push_back(l);
            seen.insert(l);
          }
    for (int j = 0; j < c->GetOutputCount(); ++j)
      if (CInstOutput* o = c->Output(j))
        for (CLink* l : o->Links())
          if (!seen.count(l) && !inside(l)) {
            held.push_back(l);
            seen.insert(l);
            heldSet.insert(l);
          }
  }
  // Held links are emitted in the input order of the component they lead to. If an output reaches
  // input 1 and a later one input 0 of the same component, input 0 comes first. A held link
  // without an end component is not returned.
  std::vector<CInst*> dests;
  std::unordered_set<CInst*> destSet;
  for (CLink* l : held)
    if (CInst* e = EndOwner(l); e && destSet.insert(e).second) dests.push_back(e);
  for (CInst* d : dests)
    for (int i = 0; i < d->GetInputCount(); ++i)
      if (CInstInput* in = d->Input(i))
        for (CLink* l : in->Links())
          if (heldSet.count(l)) out.push_back(l);
  return out;
}

// The lists are parallel: copies[k] is the duplicate of sources[k]. Both ends of a link are looked
// up by index and the new link joins the copies at those places.
void CopyInternalLinks(const std::vector<InstRef>& sources, const std::vector<InstRef>& copies) {
  std::unordered_map<CInst*, int> index;
  index.reserve(sources.size());
  for (size_t k = 0; k < sources.size(); ++k) index.emplace(sources[k].Get(), int(k));  // the first entry of each
  auto indexOf = [&](CInst* c) {
    auto it = c ? index.find(c) : index.end();
    return it == index.end() ? -1 : it->second;
  };
  for (CLink* l : CollectInternalLinks(sources)) {
    const int a = indexOf(StartOwner(l)), b = indexOf(EndOwner(l));
    if (a < 0 || b < 0 || size_t(a) >= copies.size() || size_t(b) >= copies.size()) continue;
    if (copies[size_t(a)].IsEmpty() || copies[size_t(b)].IsEmpty()) continue;  // its duplicate failed
    CInst* s = StartOwner(l);
    const int outConnector = s->GetInputCount() + l->GetStart()->GetIndex();
    // The old positions are passed on so that links sharing a connector keep their order in the
    // copy.
    CLink* n = CreateLinkBetween(copies[size_t(a)], outConnector, copies[size_t(b)], l->GetEnd()->GetIndex(), true,
                                 l->m_outputPosition, l->m_inputPosition);
    if (n && l->GetBendPoints()) {
      CBendPoints* bp = n->EnsureBendPoints();
      const CBendPoints* src = l->GetBendPoints();
      // Bend points are copied as raw grid bytes, with no zoom or offset applied.
      for (int k = 0; k < src->GetCount(); ++k) bp->Append(src->GetX(k), src->GetY(k));
    }
  }
}

// The returned list leaves out failed duplicates, so it can be shorter than the selection and must
// not be matched to it by index. A null target gives an empty result.
std::vector<InstRef> DuplicateInto(const std::vector<InstRef>& sel, CInstCustom* target) {
  std::vector<InstRef> paired, result;
  for (const InstRef& r : sel) {
    CInst* c = (r.Get() && target) ? r.Get()->Duplicate(target) : nullptr;
    paired.push_back(InstRef(c));  // an empty entry keeps the lists paired
    if (c) result.push_back(InstRef(c));
  }
  // Runs after the loop, since a link needs the copies at both of its ends.
  CopyInternalLinks(sel, paired);
  return result;
}
