// The undoable action classes: every change the editor makes, with its Undo and Redo, its
// replica on a synchronised copy and its record.
#include "editor/actions.h"
#include "editor/linkhandle.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <cmath>

#include "catalogue/catalogue.h"
#include "core/inst.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/link.h"
#include "core/linklist.h"
#include "core/quietrelinks.h"
#include "core/synth.h"
#include "editor/modifier.h"
#include "modules/borders.h"
#include "modules/guiobject.h"
#include "modules/instcustom.h"
#include "platform/archive.h"

namespace {

// Connector types that count as streams. The TouchesStreams methods below ask it, and the runner
// hands their answer to CSynth::UpdateAfterEdit. A number outside the list, -1 included, is not a
// stream.
bool IsStreamType(int t) {
  switch (t) {
    case 5: case 6: case 21: case 25: case 26: case 28: case 31: case 34: case 39: case 44:
      return true;
    default:
      return false;
  }
}

// The result has one entry for each entry of the list, in the same order. Nothing is filtered: an
// item without a counterpart in the copy is still represented by whatever MapToCopy gave for it.
std::vector<InstRef> MapAll(const std::vector<InstRef>& list, CInstCustom* s, CInstCustom* c) {
  std::vector<InstRef> out;
  out.reserve(list.size());
  for (const InstRef& r : list) out.push_back(r.MapToCopy(s, c));
  return out;
}

// Replicas act in the copy: their module is the action's module mapped there.
template <class T>
T* Place(T* replica, const ModifierAction& from, CInstCustom* s, CInstCustom* c) {
  // Needed because the CloneForCopy methods construct their replica with a null modifier, so the
  // base constructor has left its module empty.
  replica->module = ReplicaModule(from.module, s, c);
  return replica;
}

// The engine is reached through the link's parent, so it has to be looked up before the link is
// deleted. The old m_deleting is put back rather than cleared: when ReleaseUndoStack has already
// set it to 1 for the whole stack, it must still be 1 after each link.
void DeleteLink(CLink* l) {
  if (!l) return;
  CInstCustom* p = l->GetParent();
  CSynth* s = p ? p->GetSynth() : nullptr;
  const uint8_t old = s ? s->m_deleting : 0;
  if (s) s->m_deleting = 1;
  delete l;
  if (s) s->m_deleting = old;
}

int TypeOf(const InstRef& r, int n) { return r.GetConnectorType(n); }

// A wireless component's bindings made under `type` (passed on as 16 bits) and its label are
// found and refreshed.
void RebindUnder(const InstRef& r, int type) {
  // The 16-bit cast matters for a type that was never filled in: -1, which ActCreateNewLink holds
  // for its types after the edit until Do has run, is passed on as 65535.
  if (r.IsWireless()) r.RebindWireless(int(uint16_t(type)), r.GetEditorCaption());
}

// A wireless component rebound under its current type and label.
void RebindCurrentIfWireless(const InstRef& r) {
  if (r.IsWireless()) r.RebindWirelessByCaption();
}

CInstCustom* RootOf(CSchematicModifier* m) {
  CSynth* s = m ? m->GetSynth() : nullptr;
  return s ? s->m_pRootModule : nullptr;
}

// The count of a record's list; a count the rest of the record cannot hold is refused.
int32_t ReadCount(qv::CArchive& ar, uint64_t minBytesEach) {
  // The check comes before any entry is read, so a damaged count cannot start a huge loop. The
  // product is taken in 64 bits and cannot overflow. With 40 bytes left and at least 4 bytes an
  // entry, a count of 10 passes and 11 throws; a negative count throws as well.
  int32_t n = 0;
  ar >> n;
  if (n < 0 || uint64_t(n) * minBytesEach > ar.Remaining())
    throw qv::CArchiveException(qv::CArchiveException::endOfFile, "a list count is longer than its record");
  return n;
}

// References are resolved against the given root, and one that finds nothing is kept in the list,
// so positions match the record.
std::vector<InstRef> ReadRefs(qv::CArchive& ar, CInstCustom* root) {
  const int32_t n = ReadCount(ar, 4);
  std::vector<InstRef> out;
  for (int32_t i = 0; i < n; ++i) {
    InstRef r;
    r.Load(ar, root);
    out.push_back(r);
  }
  return out;
}

// A list read from a record becomes the editor's selection.
void SelectRead(CSchematicModifier* m, const std::vector<InstRef>& list) {
  // Actions that act on a selection copy it in their constructor. One read from a record brings
  // its own list instead, so the selection is made to agree with it. Without a modifier there is
  // no selection to set.
  if (!m) return;
  m->ClearSelection();
  m->Selection() = list;
}

// The value of an edit box (Float, Int, String, Boolean, multi-line edit), which a link that
// reaches its input overwrites; empty for every other component.
std::vector<std::string> EditBoxValue(const InstRef& r) {
  // The result holds no entry or exactly one, the first string of the component's data. Callers
  // rely on the difference: no entry means there is no value to keep, while an edit box with an
  // empty text gives one empty string. GetData hands over an array that the caller must delete,
  // which is done here after copying.
  std::vector<std::string> v;
  const int t = r.GetTypeId();
  if (t != 11 && t != 29 && t != 88 && t != 406 && t != 236) return v;
  if (CStringArray* a = r.Get()->GetData()) {
    if (!a->empty()) v.push_back(a->front());
    delete a;
  }
  return v;
}

// A detached link back in its former places; both ends told of the types again.
void PutBack(CLink* link) {
  InstRef::ReattachLink(link);
  if (link->GetEnd()) link->GetEnd()->ReLink();
  if (link->GetStart()) link->GetStart()->TypeChanged();
}


}  // namespace

// Edit boxes whose inputs an edit takes a link from or reorders: the edit makes them read their
// joined input again, while Undo and Redo put links back quietly (no end reads again). Their
// values before and after the first Do let Undo give back the one before and Redo the one after.
void EditBoxValues::Take(const std::vector<InstRef>& ends) {
  // Fills boxes and before side by side, so that entry i of one belongs to entry i of the other.
  // Empty references, components without an edit box value and repeats are left out. A repeat is
  // normal: ActMoveLink between two inputs of one component passes that component twice, and it is
  // stored once.
  boxes.clear();
  before.clear();
  for (const InstRef& r : ends) {
    if (!r || std::any_of(boxes.begin(), boxes.end(), [&](const InstRef& b) { return b.Get() == r.Get(); })) continue;
    std::vector<std::string> v = EditBoxValue(r);
    if (v.empty()) continue;
    boxes.push_back(r);
    before.push_back(std::move(v));
  }
}

// Must run right after the first Do, while the boxes hold what that edit made them read. Setting
// taken tells every later Do that the values are known and are to be given, not read again. An
// entry may be empty here; Give skips it.
void EditBoxValues::TakeAfter() {
  after.clear();
  for (const InstRef& r : boxes) after.push_back(EditBoxValue(r));
  taken = true;
}

// Writes a value only where the box shows something else, so a box that already agrees is not
// touched. The shorter of the two lists sets the limit, which makes a call with nothing recorded
// do nothing.
void EditBoxValues::Give(const std::vector<std::vector<std::string>>& values) const {
  for (size_t i = 0; i < boxes.size() && i < values.size(); ++i)
    if (boxes[i] && !values[i].empty() && EditBoxValue(boxes[i]) != values[i]) boxes[i].Get()->ApplyPropertyValue(values[i]);
}

// ------------------------------------------------------------------------------------------
// Base

ModifierAction::ModifierAction(CSchematicModifier* m) : modifier(m) {
  // With a null modifier the module stays empty; replicas are built that way and get their module
  // from Place or set it themselves.
  if (m) module = m->GetCurrentModule();
}

// The level whose link lists this action can reorder. The runner captures that level and its
// parent before it tries out an action that it will take back.
CInstCustom* ModifierAction::LinkListModule() const { return module.AsModule(); }

bool ModifierAction::Write(qv::CArchive& ar) {
  module.Save(ar);
  return true;
}

// Starts after the action's kind byte. The Write methods of the derived classes put that byte in
// front of the module (2 for ActCreateNewLink, 0 for ActDropItems), and their Read methods do not
// take it, so it must have been consumed before Read is called.
bool ModifierAction::Read(qv::CArchive& ar) {
  CSynth* s = modifier ? modifier->GetSynth() : nullptr;
  module.Load(ar, s ? s->m_pRootModule : nullptr);
  return true;
}

// Climbs from the module towards the root. Only a module that is s or lies inside s has a
// counterpart in c and is mapped; for one elsewhere the replica keeps the action's own module.
InstRef ReplicaModule(const InstRef& module, CInstCustom* s, CInstCustom* c) {
  for (CInst* p = module.Get(); p; p = p->GetParent())
    if (p == s) return module.MapToCopy(s, c);
  return module;
}

// Rearranges the links present now and neither adds nor drops one. With the links A, B, C and the
// recorded order C, X, A the result is C, A, B: X is gone and is skipped, B was not recorded and
// goes to the end. Recorded pointers are only compared, never followed, so the order may name
// links that have been deleted.
void RestoreLinkOrder(CInstCustom* m, const std::vector<CLink*>& order) {
  if (!m) return;
  std::vector<CLink*>& cur = m->Contents().m_links;
  if (cur == order) return;
  // Sets keep this linear: a level may hold thousands of links.
  const std::unordered_set<CLink*> present(cur.begin(), cur.end());
  std::unordered_set<CLink*> placed;
  std::vector<CLink*> out;
  out.reserve(cur.size());
  for (CLink* l : order)
    if (present.count(l) && placed.insert(l).second) out.push_back(l);
  for (CLink* l : cur)
    if (placed.insert(l).second) out.push_back(l);
  cur.swap(out);
}

namespace {

template <class Conn>
void AddConnector(LinkOrders& o, CInst* c, int i, bool output, Conn* k) {
  // A connector with no link or a single one has no order to lose, so it is not recorded. This
  // keeps the snapshot, which stays with the action, small.
  if (k && k->GetLinkCount() > 1) o.connectors.push_back({c, i, output, k->Links()});
}

// A connector's links put in the recorded order (those recorded and present first, the rest
// after them), each link's stored position renewed.
void Reorder(std::vector<CLink*>& cur, const std::vector<CLink*>& order, LinkPositionField pos) {
  if (cur == order) return;
  const std::unordered_set<CLink*> present(cur.begin(), cur.end());
  std::unordered_set<CLink*> placed;
  std::vector<CLink*> want;
  want.reserve(cur.size());
  for (CLink* l : order)
    if (present.count(l) && placed.insert(l).second) want.push_back(l);
  for (CLink* l : cur)
    if (placed.insert(l).second) want.push_back(l);
  // The merged order can equal the current one although the recorded order differed: recorded A,
  // X, B with X gone gives A, B. The positions are then right already and need no renewal.
  if (want == cur) return;
  cur.swap(want);
  RenumberLinkList(cur, pos);
}

// A module border's state: its own connector (the In border's output, the Out border's
// input), the module's connector it stands for and its type flags.
struct BorderState {
  // A null border marks a component that is not a border, and then Type() must not be called. For
  // a border, inner or innerIn is set according to `in`, and flags is set too. The module's
  // connector may be missing, in which case ModuleType() gives -1.
  CInst* border = nullptr;
  bool in = false;
  CInstOutput* inner = nullptr;  // In border
  CInstInput* innerIn = nullptr;  // Out border
  CInstInput* outerIn = nullptr;  // the module's input of an In border
  CInstOutput* outerOut = nullptr;  // the module's output of an Out border
  uint8_t* flags = nullptr;
  int Type() const { return in ? inner->GetType() : innerIn->GetType(); }
  int ModuleType() const {
    if (outerIn) return outerIn->GetType();
    if (outerOut) return outerOut->GetType();
    return -1;
  }
};

// Recognises a border by its class. For any other component, and for a border without its own
// connector, the state comes back with a null border and callers skip it.
BorderState StateOf(CInst* c) {
  BorderState st;
  CInstCustom* m = c ? c->GetParent() : nullptr;
  if (auto* in = dynamic_cast<CInstAllIn*>(c)) {
    st.inner = in->Output(0);
    if (!st.inner) return st;
    st.border = c;
    st.in = true;
    st.flags = &in->m_typeFlags;
    // The border's index names its place, unless the layout has not caught up.
    const int k = in->m_inIndex;
    // The index counts only if that slot holds this very border; otherwise the list is searched. A
    // border whose m_inIndex says 2 but which now stands in slot 1 is paired with the module's
    // input 1. If it is in no slot, outerIn stays null.
    if (m && k >= 0 && size_t(k) < m->m_inBorders.size() && m->m_inBorders[size_t(k)] == in) st.outerIn = m->Input(k);
    else if (m)
      for (size_t i = 0; i < m->m_inBorders.size(); ++i)
        if (m->m_inBorders[i] == in) st.outerIn = m->Input(int(i));
  } else if (auto* out = dynamic_cast<CInstAllOut*>(c)) {
    st.innerIn = out->Input(0);
    if (!st.innerIn) return st;
    st.border = c;
    st.flags = &out->m_typeFlags;
    // The same pairing for an Out border, with the module's outputs.
    const int k = out->m_outIndex;
    if (m && k >= 0 && size_t(k) < m->m_outBorders.size() && m->m_outBorders[size_t(k)] == out)
      st.outerOut = m->Output(k);
    else if (m)
      for (size_t i = 0; i < m->m_outBorders.size(); ++i)
        if (m->m_outBorders[i] == out) st.outerOut = m->Output(int(i));
  }
  return st;
}

// Every border of a level's modules and the level's own borders.
template <class F>
void ForEachBorder(CInstCustom* level, F&& f) {
  // Two kinds of borders reach f. A child that is itself a border belongs to the level, and the
  // borders of a child module stand behind connectors that are linked in this level. Since `one`
  // drops what is not a border, it can be called on every child.
  auto one = [&](CInst* c) {
    BorderState st = StateOf(c);
    if (st.border) f(st);
  };
  for (CInst* c : level->Contents().m_children) {
    if (!c) continue;
    one(c);
    if (auto* m = dynamic_cast<CInstCustom*>(c)) {
      for (CInstAllIn* b : m->m_inBorders) one(b);
      for (CInstAllOut* b : m->m_outBorders) one(b);
    }
  }
}

// Leaves the pin alone when there is no connector, when the type is not positive or is already
// right, and when the type has no template.
void SetInputPin(CInstInput* c, int t) {
  if (c && t > 0 && c->GetType() != t)
    if (const CSymbInput* pin = GetInputPinTemplate(t)) c->SetPin(pin);
}

void SetOutputPin(CInstOutput* c, int t) {
  if (c && t > 0 && c->GetType() != t)
    if (const CSymbOutput* pin = GetOutputPinTemplate(t)) c->SetPin(pin);
}

}  // namespace

namespace {
// A running total over all captures, only ever added to. It grows by the number of children of
// each level captured, so it measures how much work the snapshots cost.
uint64_t g_captureVisits = 0;
}  // namespace

// Appends to o, so several levels can share one snapshot. The level's own link list is taken
// first, then the order at each connector of its components, then its borders. A null level adds
// nothing.
void CaptureLevelOrders(LinkOrders& o, CInstCustom* level) {
  if (!level) return;
  o.lists.emplace_back(level, level->Contents().m_links);
  g_captureVisits += level->Contents().m_children.size();
  for (CInst* c : level->Contents().m_children) {
    if (!c) continue;
    for (int i = 0; i < c->GetInputCount(); ++i) AddConnector(o, c, i, false, c->Input(i));
    for (int i = 0; i < c->GetOutputCount(); ++i) AddConnector(o, c, i, true, c->Output(i));
  }
  // The flags can be read without a check: StateOf sets them together with the border, and
  // ForEachBorder passes on only states that have one.
  ForEachBorder(level, [&](const BorderState& b) { o.borders.push_back({b.border, b.Type(), b.ModuleType(), *b.flags}); });
}

// The parent is captured too because the module's own inputs and outputs, and the links that reach
// them, stand one level up. For a null module both entries are null and the snapshot stays empty.
LinkOrders CaptureLinkOrders(CInstCustom* m) {
  LinkOrders o;
  for (CInstCustom* level : {m, m ? m->GetParent() : nullptr}) CaptureLevelOrders(o, level);
  return o;
}

uint64_t LinkOrderCaptureVisits() { return g_captureVisits; }

namespace {

// The recorded borders present now get their declared types, their modules' connector
// types and their flags back, as they were (a template border keeps the type a load gave it,
// not the one a relink would adopt).
void RestoreBorderTypes(const LinkOrders& o) {
  if (o.borders.empty()) return;
  std::unordered_map<CInst*, const LinkOrders::Border*> recorded;
  // A border can be recorded twice when a module and its parent are both captured: once as a child
  // of the module and once as a border of that module seen from the parent. Both records were
  // taken in the same capture, and emplace keeps the first.
  for (const LinkOrders::Border& b : o.borders) recorded.emplace(b.border, &b);
  // Goes through the borders that stand in the levels now and looks each one up, instead of going
  // through the records. A recorded border that has left its level is therefore not touched
  // through its old pointer.
  for (const auto& [level, order] : o.lists) {
    (void)order;
    ForEachBorder(level, [&](const BorderState& b) {
      auto it = recorded.find(b.border);
      if (it == recorded.end()) return;
      const LinkOrders::Border& r = *it->second;
      *b.flags = r.flags;
      if (b.Type() != r.type) {
        if (b.in) b.inner->SetGenericType(r.type);
        else b.innerIn->SetGenericType(r.type);
      }
      if (r.moduleType >= 0) {
        // Both calls can be made for either kind of border: at most one of outerIn and outerOut is
        // set, and the two helpers ignore a null connector. A recorded module type of -1 meant
        // there was no connector, and nothing is set for it.
        SetInputPin(b.outerIn, r.moduleType);
        SetOutputPin(b.outerOut, r.moduleType);
      }
    });
  }
}

}  // namespace

void RestoreLinkOrders(const LinkOrders& o) {
  for (const auto& [level, order] : o.lists) RestoreLinkOrder(level, order);
  RestoreBorderTypes(o);
  // This return has to stay after the border types: a snapshot in which no connector had two links
  // can still hold borders to restore.
  if (o.connectors.empty()) return;
  // The recorded connectors of the components present now, found by owner and number.
  std::unordered_map<CInst*, std::vector<const LinkOrders::Connector*>> byOwner;
  for (const LinkOrders::Connector& k : o.connectors) byOwner[k.owner].push_back(&k);
  for (const auto& [level, order] : o.lists) {
    (void)order;
    for (CInst* c : level->Contents().m_children) {
      auto it = byOwner.find(c);
      if (it == byOwner.end()) continue;
      for (const LinkOrders::Connector* k : it->second) {
        // The index is checked against the present count, because a component may have fewer
        // connectors now than when the snapshot was taken. Reorder also renews the position stored
        // in each link, in the field that belongs to this side of it.
        if (k->output) {
          if (CInstOutput* out = k->index < c->GetOutputCount() ? c->Output(k->index) : nullptr)
            Reorder(out->m_links, k->links, &CLink::m_outputPosition);
        } else if (CInstInput* in = k->index < c->GetInputCount() ? c->Input(k->index) : nullptr) {
          Reorder(in->m_links, k->links, &CLink::m_inputPosition);
        }
      }
    }
  }
}

size_t LinkOrders::Bytes() const {
  // The pointer lists are counted by capacity, the memory they really hold, not by the number of
  // links in them.
  size_t n = sizeof(*this);
  for (const auto& l : lists) n += sizeof(l) + l.second.capacity() * sizeof(CLink*);
  for (const Connector& k : connectors) n += sizeof(k) + k.links.capacity() * sizeof(CLink*);
  n += borders.capacity() * sizeof(Border);
  return n;
}

size_t ModifierAction::MemoryUse() const {
  // The object itself (the largest classes stay below this), its snapshots.
  return 256 + linkOrderBefore.Bytes() + linkOrderAfter.Bytes();
}

// ------------------------------------------------------------------------------------------
// ActCreateNewLink

ActCreateNewLink::ActCreateNewLink(CSchematicModifier* m, InstRef s, int o, InstRef e, int i, bool asIndex)
    : ModifierAction(m), start(s), end(e), outputConnector(o), inputIndex(i), outputAsIndex(asIndex) {
  Capture();
}

ActCreateNewLink::~ActCreateNewLink() {
  // The link belongs to the action only while it is taken out, that is after an Undo. While the
  // action is done the link stands in the schematic and must not be deleted here.
  if (!done && m_detached) DeleteLink(m_detached);
}

int ActCreateNewLink::StartConnector() const {
  // Connector numbers of a component run through its inputs first and its outputs after them. With
  // 2 inputs, output index 1 is connector 3. When outputAsIndex is false, outputConnector is
  // already such a number.
  return outputAsIndex ? start.GetInputCount() + outputConnector : outputConnector;
}

// Reads the state before the link exists, so it must run before Do. The types after the edit are
// reset to -1 until Do fills them in.
void ActCreateNewLink::Capture() {
  m_savedValues.clear();
  if (start && end) m_savedValues = EditBoxValue(end);
  endTypeBefore = TypeOf(end, inputIndex);
  startTypeBefore = TypeOf(start, StartConnector());
  endTypeAfter = startTypeAfter = -1;
}

void ActCreateNewLink::Do() {
  if (m_detached) {  // a Do after an Undo puts back the same link
    Redo();
    return;
  }
  // CreateLink may give no link. m_made is then null, Undo does nothing, and no value is recorded
  // for Redo.
  m_made = start.CreateLink(StartConnector(), end, inputIndex, true);
  // The value the new link gave an edit box: Redo puts the link back quietly (no end reads
  // again), so it gives the box that value itself, as Undo gives back the one before.
  m_valuesAfter.clear();
  if (m_made && !m_savedValues.empty()) m_valuesAfter = EditBoxValue(end);
  endTypeAfter = TypeOf(end, inputIndex);
  startTypeAfter = TypeOf(start, StartConnector());
}

void ActCreateNewLink::Undo() {
  if (!m_made) return;  // Do made nothing: nothing to take back
  m_made->Deactivate(true);
  // m_made keeps pointing to the link from the first Do on, while m_detached is set only as long
  // as the link is out. Redo clears m_detached but not m_made, so the next Undo finds the link
  // again.
  m_detached = m_made;
  if (!m_savedValues.empty() && end) end.Get()->ApplyPropertyValue(m_savedValues);
}

void ActCreateNewLink::Redo() {
  if (!m_detached) return;
  PutBack(m_detached);
  m_detached = nullptr;
  if (!m_valuesAfter.empty() && end) end.Get()->ApplyPropertyValue(m_valuesAfter);
}

// One more link in the start's level, joining the two components.
std::string ActCreateNewLink::LimitRefusal() const {
  CInst* s = start.Get();
  CInstCustom* p = s ? s->GetParent() : nullptr;
  return p ? p->Contents().RecordLimitMessageWithLink(s, end.Get()) : std::string();
}

bool ActCreateNewLink::TouchesStreams() {
  // A connector that does not exist has no type to judge, so the edit then counts as touching
  // streams.
  const int sc = StartConnector();
  if (!end.IsInputNumber(inputIndex) || !start.IsOutputNumber(sc)) return true;
  return IsStreamType(TypeOf(start, sc)) || IsStreamType(TypeOf(end, inputIndex));
}

void ActCreateNewLink::RefreshAfterEdit(bool afterDo, bool, bool) {
  CInst* e = end.Get();
  // The new link's end had its trigger when the link was made (its relink's): the refresh
  // gives it no second one, so that one new link is one action. Redo relinks quietly, and
  // there the refresh's trigger is its only one.
  CInstInput* made = nullptr;
  if (afterDo && e && !QuietRelinks::Active())
    if (CInstInput* in = e->Input(inputIndex); in && in->GetLinkCount() > 0 && e->WantsLinkChangeTrigger(inputIndex))
      made = in;
  CInst* s = start.Get();
  if (s && s->GetTypeId() == 402 && s->Output(0) && s->Output(0)->GetLinkCount() > 0) {
    CInstOutput* o = s->Output(0);
    const bool toMade = made && std::any_of(o->Links().begin(), o->Links().end(),
                                            [&](CLink* l) { return l && l->GetEnd() == made; });
    // The plain Send would reach the new link's end a second time. So when that end hangs on this
    // output and there is no bridge, the links are triggered one by one without it: for links to
    // A, the new end and B, only A and B get the trigger, both under one change id.
    if (!toMade || o->GetBridge()) {
      o->Send(s->NewChangeId());
    } else {
      const int id = s->NewChangeId();
      // The list is copied first, so the loop does not depend on the connector's own list while
      // triggers run through the schematic.
      const std::vector<CLink*> links = o->Links();
      for (CLink* l : links)
        if (l && l->GetEnd() != made) l->PassTrigger(id);
    }
  }
  // The end's own trigger is left out if its input 0 is the one the new link has just triggered.
  // After an Undo or a Redo `made` is null, and a linked input 0 gets its trigger here.
  if (e && e->GetTypeId() == 401 && e->Input(0) && e->Input(0)->GetLinkCount() > 0 && made != e->Input(0)) {
    NoteTriggerDelivery(e, 0);
    e->L2R_TriggerId(e->NewChangeId(), 0);
  }
}

bool ActCreateNewLink::RebindWirelessAfterEdit(bool, bool, bool afterUndo) {
  // The type passed is the one the bindings were made under, not the current one. If the link
  // changed its end from type 20 to 39, the bindings are looked for under 20 after Do or Redo and
  // under 39 after Undo.
  RebindUnder(end, afterUndo ? endTypeAfter : endTypeBefore);
  RebindUnder(start, afterUndo ? startTypeAfter : startTypeBefore);
  return true;
}

ModifierAction* ActCreateNewLink::CloneForCopy(CInstCustom* s, CInstCustom* c) {
  // The constructor captures the types and the edit box value of the copy's own components, so the
  // replica's Undo gives back what stood in the copy and not what stood in the source.
  auto* r = new ActCreateNewLink(nullptr, start.MapToCopy(s, c), outputConnector, end.MapToCopy(s, c), inputIndex,
                                 outputAsIndex);
  r->modifier = modifier;
  return Place(r, *this, s, c);
}

bool ActCreateNewLink::Write(qv::CArchive& ar) {
  ar << uint8_t(2);
  ModifierAction::Write(ar);
  // The input side comes before the output side, in the numbers and in the references. Read takes
  // them in the same order, and the two must be changed together.
  ar << int32_t(inputIndex) << int32_t(outputConnector);
  end.Save(ar);
  start.Save(ar);
  ar << uint8_t(outputAsIndex ? 1 : 0);
  return true;
}

bool ActCreateNewLink::Read(qv::CArchive& ar) {
  ModifierAction::Read(ar);
  int32_t i = 0, o = 0;
  ar >> i >> o;
  inputIndex = i;
  outputConnector = o;
  CSynth* s = modifier ? modifier->GetSynth() : nullptr;
  CInstCustom* root = s ? s->m_pRootModule : nullptr;
  end.Load(ar, root);
  start.Load(ar, root);
  uint8_t f = 0;
  ar >> f;
  outputAsIndex = f == 1;
  // The constructor captured the state of the ends it was given; the ends just read replace those,
  // so their types and value have to be read afresh.
  Capture();
  return true;
}

// ------------------------------------------------------------------------------------------
// ActDeleteLink, ActDeleteTopLink, ActMoveLink, ActMoveLinkPos, ActChangeConnectorType

ActDeleteLink::ActDeleteLink(CSchematicModifier* m, InstRef s, int o, InstRef e, int i)
    : ModifierAction(m), start(s), end(e), outputConnector(o), inputIndex(i) {
  // Here outputConnector is always a full connector number, inputs counted first, like the result
  // of ActCreateNewLink::StartConnector. The types are read now because the removal may change
  // them.
  endTypeBefore = TypeOf(end, inputIndex);
  startTypeBefore = TypeOf(start, outputConnector);
}

ActDeleteLink::~ActDeleteLink() {
  // The reverse of ActCreateNewLink: a deleted link is out of the schematic while the action is
  // done, and then belongs to it.
  if (done && link) DeleteLink(link);
}

void ActDeleteLink::Do() {
  // On the first Do the detaching makes the end read its remaining input, and that result is
  // recorded. A later Do runs under the quiet relinks of RedoLast, where no end reads again, so
  // the recorded value is given instead.
  const bool first = !values.taken;
  if (first) values.Take({end});
  link = end.DetachLinkFrom(inputIndex, start, outputConnector);
  endTypeAfter = TypeOf(end, inputIndex);
  startTypeAfter = TypeOf(start, outputConnector);
  if (first) values.TakeAfter();
  else if (link) values.Give(values.after);
}

void ActDeleteLink::Undo() {
  if (!link) return;
  PutBack(link);
  // The link is back in the schematic and no longer the action's. A later Do detaches it and sets
  // the pointer again.
  link = nullptr;
  values.Give(values.before);
}

bool ActDeleteLink::TouchesStreams() {
  if (!end.IsInputNumber(inputIndex)) return true;
  return IsStreamType(TypeOf(end, inputIndex));
}

void ActDeleteLink::RefreshAfterEdit(bool, bool, bool) {
  start.ResendWirelessIn();
  end.RetriggerWirelessOut();
}

bool ActDeleteLink::RebindWirelessAfterEdit(bool, bool, bool afterUndo) {
  RebindUnder(end, afterUndo ? endTypeAfter : endTypeBefore);
  RebindUnder(start, afterUndo ? startTypeAfter : startTypeBefore);
  return true;
}

ModifierAction* ActDeleteLink::CloneForCopy(CInstCustom* s, CInstCustom* c) {
  auto* r = new ActDeleteLink(nullptr, start.MapToCopy(s, c), outputConnector, end.MapToCopy(s, c), inputIndex);
  r->modifier = modifier;
  return Place(r, *this, s, c);
}

ActDeleteTopLink::ActDeleteTopLink(CSchematicModifier* m, InstRef c, int i) : ModifierAction(m), component(c), inputIndex(i) {
  // The last link into the input is looked at only to learn its start and the types on both sides.
  // If there is none, the fields keep their initial values and Do will find nothing to detach.
  if (CLink* l = component.GetLastInLink(i)) {
    endTypeBefore = TypeOf(component, i);
    if (CInstOutput* o = l->GetStart(); o && o->GetOwner()) {
      start = InstRef(o->GetOwner());
      startConnector = o->GetOwner()->GetInputCount() + o->GetIndex();
      startTypeBefore = TypeOf(start, startConnector);
    }
  }
}

ActDeleteTopLink::~ActDeleteTopLink() {
  // The pointer stays set after an Undo, so `done` alone tells whether the link is out of the
  // schematic and may be deleted.
  if (done && link) DeleteLink(link);
}

void ActDeleteTopLink::Do() {
  const bool first = !values.taken;
  if (first) values.Take({component});
  // Takes whichever link is the last one at this moment, so the action depends on the order at the
  // input being the same as when it was made. The start is then read from the detached link, which
  // still knows its ends.
  link = component.DetachLastInLink(inputIndex);
  if (first) values.TakeAfter();
  else if (link) values.Give(values.after);
  if (!link) return;
  endTypeAfter = TypeOf(component, inputIndex);
  if (CInstOutput* o = link->GetStart(); o && o->GetOwner())
    startTypeAfter = TypeOf(InstRef(o->GetOwner()), o->GetOwner()->GetInputCount() + o->GetIndex());
}

void ActDeleteTopLink::Undo() {
  if (!link) return;  // Do found no link
  PutBack(link);      // the pointer stays for the refresh; owned again only once done
  values.Give(values.before);
}

void ActDeleteTopLink::RefreshAfterEdit(bool, bool, bool) {
  // Works in both directions because Undo keeps the pointer: the start is known only through the
  // link.
  if (!link) return;
  InstRef from(link->GetStart() ? link->GetStart()->GetOwner() : nullptr);
  from.ResendWirelessIn();
  component.RetriggerWirelessOut();
}

bool ActDeleteTopLink::RebindWirelessAfterEdit(bool, bool, bool afterUndo) {
  if (!link) return true;
  InstRef from(link->GetStart() ? link->GetStart()->GetOwner() : nullptr);
  RebindUnder(component, afterUndo ? endTypeAfter : endTypeBefore);
  RebindUnder(from, afterUndo ? startTypeAfter : startTypeBefore);
  return true;
}

bool ActDeleteTopLink::TouchesStreams() {
  if (!component.IsInputNumber(inputIndex)) return true;
  return IsStreamType(TypeOf(component, inputIndex));
}

ModifierAction* ActDeleteTopLink::CloneForCopy(CInstCustom* s, CInstCustom* c) {
  auto* r = new ActDeleteTopLink(nullptr, component.MapToCopy(s, c), inputIndex);
  r->modifier = modifier;
  return Place(r, *this, s, c);
}

ActMoveLink::ActMoveLink(CSchematicModifier* m, InstRef ra, int ia, InstRef rb, int ib)
    : ModifierAction(m), a(ra), b(rb), inputA(ia), inputB(ib) {}

// Both ends are recorded, since a loses an input and b gains one, and either may be an edit box.
// If nothing was moved, acted is false and Undo must not move anything back: it would take a link
// that was at b all along.
void ActMoveLink::Do() {
  const bool first = !values.taken;
  if (first) values.Take({a, b});
  acted = a.MoveLastInLink(inputA, b, inputB);
  if (first) values.TakeAfter();
  else if (acted) values.Give(values.after);
}

void ActMoveLink::Undo() {
  if (!acted) return;
  // Undo is the same move with the sides exchanged. It counts on the moved link being the last one
  // at b, so later edits of that input have to be undone first, as the undo stack does.
  b.MoveLastInLink(inputB, a, inputA);
  values.Give(values.before);
}

// The link moved keeps its start and gets b as its end.
std::string ActMoveLink::LimitRefusal() const {
  CInst* e = b.Get();
  CInstCustom* p = e ? e->GetParent() : nullptr;
  return p ? p->Contents().RecordLimitMessageWithLink(e, nullptr, false) : std::string();
}

bool ActMoveLink::TouchesStreams() {
  if (!a.IsInputNumber(inputA) || !b.IsInputNumber(inputB)) return true;
  return IsStreamType(TypeOf(a, inputA)) || IsStreamType(TypeOf(b, inputB));
}

void ActMoveLink::RefreshAfterEdit(bool, bool, bool) {
  a.RetriggerWirelessOut();
  b.RetriggerWirelessOut();
}

bool ActMoveLink::RebindWirelessAfterEdit(bool, bool, bool) {
  // No types are recorded for a move, so both components are rebound under the type and label they
  // have now, whichever way the edit went.
  RebindCurrentIfWireless(a);
  RebindCurrentIfWireless(b);
  return true;
}

ModifierAction* ActMoveLink::CloneForCopy(CInstCustom* s, CInstCustom* c) {
  auto* r = new ActMoveLink(nullptr, a.MapToCopy(s, c), inputA, b.MapToCopy(s, c), inputB);
  r->modifier = modifier;
  return Place(r, *this, s, c);
}

ActMoveLinkPos::ActMoveLinkPos(CSchematicModifier* m, InstRef c, int i, int f, int t)
    : ModifierAction(m), component(c), inputIndex(i), from(f), to(t) {}

// The link at position `from` goes to position `to`, and Undo asks for the opposite: a move from 0
// to 2 is undone by one from 2 to 0. Recorded values are given only if the link really moved.
void ActMoveLinkPos::Do() {
  const bool first = !values.taken;
  if (first) values.Take({component});
  const bool moved = component.MoveInLinkPos(inputIndex, from, to);
  if (first) values.TakeAfter();
  else if (moved) values.Give(values.after);
}
void ActMoveLinkPos::Undo() {
  if (component.MoveInLinkPos(inputIndex, to, from)) values.Give(values.before);
}
bool ActMoveLinkPos::TouchesStreams() { return IsStreamType(TypeOf(component, inputIndex)); }

ModifierAction* ActMoveLinkPos::CloneForCopy(CInstCustom* s, CInstCustom* c) {
  auto* r = new ActMoveLinkPos(nullptr, component.MapToCopy(s, c), inputIndex, from, to);
  r->modifier = modifier;
  return Place(r, *this, s, c);
}

ActChangeLinkPoints::ActChangeLinkPoints(CSchematicModifier* m, CLink* l, std::vector<PixelPoint> b,
                                         std::vector<PixelPoint> a)
    : ModifierAction(m), link(l), before(std::move(b)), after(std::move(a)) {
  // The points are in pixels at the zoom of this moment. It is kept with them, because the view
  // may have another zoom when Undo or Redo runs.
  if (m) zoom = m->GetZoom();
}

std::vector<PixelPoint> ActChangeLinkPoints::PointsOf(CLink* l, float z) {
  // Gives the bends in pixels, the stored squares times the zoom; Apply divides by the zoom again.
  // A link without bends, or a null link, gives an empty list.
  std::vector<PixelPoint> out;
  if (CBendPoints* bp = l ? l->GetBendPoints() : nullptr)
    for (int i = 0; i < bp->GetCount(); ++i) out.push_back({float(bp->GetX(i)) * z, float(bp->GetY(i)) * z});
  return out;
}

void ActChangeLinkPoints::Apply(const std::vector<PixelPoint>& points) {
  if (!link) return;
  if (points.empty()) {  // no bend left: the link drops its list, as one never bent
    LinkHandle(link).SetBendPoints({}, zoom);
    return;
  }
  // The list is emptied and filled again, so the number of bends may differ. Adding 0.5 before
  // truncating picks the nearest square: at zoom 8, 43 pixels give 5 and 44 give 6. Each
  // coordinate is stored in one byte, so the squares must lie between 0 and 255.
  CBendPoints* bp = link->EnsureBendPoints();
  bp->Free();
  for (const PixelPoint& p : points)
    bp->Append(uint8_t(int(std::trunc(p.x / zoom + 0.5f))), uint8_t(int(std::trunc(p.y / zoom + 0.5f))));
}

bool ActChangeLinkPoints::ChangesNothing() const {
  // The runner asks this when the level refuses edits: with an unchanged list of points the action
  // is dropped without a message. The comparison is exact, so any difference in pixels counts as a
  // change, even one inside the same square.
  return before.size() == after.size() &&
         std::equal(before.begin(), before.end(), after.begin(),
                    [](const PixelPoint& a, const PixelPoint& b) { return a.x == b.x && a.y == b.y; });
}

void ActChangeLinkPoints::Do() { Apply(after); }
void ActChangeLinkPoints::Undo() { Apply(before); }

ModifierAction* ActChangeLinkPoints::CloneForCopy(CInstCustom* s, CInstCustom* c) {
  // A link has no mapping of its own, so its counterpart is found through its ends: both
  // components are mapped to the copy, and the link between the same two connectors is looked up
  // there. If the copy has no such link, there is no replica.
  CLink* mine = nullptr;
  if (link && link->GetStart() && link->GetEnd()) {
    InstRef st(link->GetStart()->GetOwner()), en(link->GetEnd()->GetOwner());
    const int out = st.Get()->GetInputCount() + link->GetStart()->GetIndex();
    mine = en.MapToCopy(s, c).FindLinkFrom(link->GetEnd()->GetIndex(), st.MapToCopy(s, c), out);
  }
  if (!mine) return nullptr;
  auto* r = new ActChangeLinkPoints(nullptr, mine, before, after);
  r->modifier = modifier;
  r->zoom = zoom;
  return Place(r, *this, s, c);
}

ActChangeConnectorType::ActChangeConnectorType(CSchematicModifier* m, InstRef c, int n, int t)
    : ModifierAction(m), component(c), connector(n), oldType(c.GetConnectorType(n)), newType(t) {
  CaptureBorder();
}

namespace {
// The type flags of a module border (null for any other component): the In border's output
// and the Out border's input carry the module connector's type.
uint8_t* BorderFlags(CInst* c, int connector) {
  if (!c) return nullptr;
  // The connector number equal to the input count is the first output, as inputs are numbered
  // first. For the Out border the connector is its first input, number 0. Any other connector has
  // no flags here.
  if (c->GetTypeId() == 138 && connector == c->GetInputCount())
    if (auto* b = dynamic_cast<CInstAllIn*>(c)) return &b->m_typeFlags;
  if (c->GetTypeId() == 139 && connector == 0)
    if (auto* b = dynamic_cast<CInstAllOut*>(c)) return &b->m_typeFlags;
  return nullptr;
}
}  // namespace

// For anything but a module border oldFlags and oldDeclared keep their initial values, and a
// negative oldFlags tells Undo that there are no flags to restore.
void ActChangeConnectorType::CaptureBorder() {
  const uint8_t* f = BorderFlags(component.Get(), connector);
  if (!f) return;
  oldFlags = *f;
  // The type the border declared can differ from the one its connector shows. A border without the
  // declared flag whose connector had taken type 39 from a link gives oldType 39 but oldDeclared
  // 20. Undo sets the declared type, so the border does not end up fixed to the type it had merely
  // adopted.
  oldDeclared = !(oldFlags & kBorderDeclared) ? 20
                : (oldFlags & kBorderStream)   ? 39
                : (oldFlags & kBorderBoolStream) ? 44
                                                 : oldType;
}

void ActChangeConnectorType::Do() { component.SetConnectorType(connector, newType); }
void ActChangeConnectorType::Undo() {
  uint8_t* f = oldFlags >= 0 ? BorderFlags(component.Get(), connector) : nullptr;
  if (!f) {
    component.SetConnectorType(connector, oldType);
    return;
  }
  // The declared type goes first and the recorded flags are written after it, so they stand as
  // recorded whatever the call did to them.
  component.SetConnectorType(connector, oldDeclared);
  *f = uint8_t(oldFlags);
  // A template In border takes its type from the links into the module's input again.
  auto* in = component.GetTypeId() == 138 ? dynamic_cast<CInstAllIn*>(component.Get()) : nullptr;
  CInstCustom* p = in ? in->GetParent() : nullptr;
  // Relinking is needed only if the connector does not show its old type yet, and it can help only
  // if the module's input has a link to take the type from.
  if (p && component.GetConnectorType(connector) != oldType && p->Input(in->m_inIndex) &&
      p->Input(in->m_inIndex)->GetLinkCount() > 0)
    p->Input(in->m_inIndex)->ReLink();
}
bool ActChangeConnectorType::TouchesStreams() { return IsStreamType(oldType) || IsStreamType(newType); }

void ActChangeConnectorType::RefreshAfterEdit(bool, bool, bool) {
  if (component.IsWireless()) component.ReInitLoading();
}

bool ActChangeConnectorType::RebindWirelessAfterEdit(bool, bool, bool afterUndo) {
  // The type before the step is passed, which is the one the bindings still stand under: oldType
  // after Do or Redo, newType after Undo.
  if (component.IsWireless()) component.RebindWireless(afterUndo ? newType : oldType, component.GetEditorCaption());
  return true;
}

ModifierAction* ActChangeConnectorType::CloneForCopy(CInstCustom* s, CInstCustom* c) {
  auto* r = new ActChangeConnectorType(nullptr, component.MapToCopy(s, c), connector, newType);
  r->oldType = oldType;
  // The constructor has read the copy's own flags. They are replaced by the source's only if both
  // components are borders, so a non-border never gets flags that Undo would try to write.
  if (oldFlags >= 0 && r->oldFlags >= 0) {
    r->oldFlags = oldFlags;
    r->oldDeclared = oldDeclared;
  }
  r->modifier = modifier;
  return Place(r, *this, s, c);
}

// ------------------------------------------------------------------------------------------
// Components and selection

bool ItemsShowAsPlaces(const std::vector<InstRef>& items) {
  // Modules are looked into: a wireless component inside one binds to peers elsewhere.
  std::vector<CInst*> todo;
  for (const InstRef& r : items) todo.push_back(r.Get());
  // Goes down one level of modules per round. `top` is true in the first round only: a module
  // input or output among the items themselves answers false, but one inside a dropped module
  // belongs to that module and is passed over. An empty list answers true, a null item false.
  for (bool top = true; !todo.empty(); top = false) {
    std::vector<CInst*> inner;
    for (CInst* c : todo) {
      if (!c || InstRef(c).IsWireless()) return false;
      if (top && (dynamic_cast<CInstCustomIn*>(c) || dynamic_cast<CInstCustomOut*>(c))) return false;
      if (c->IsModule())
        for (CInst* k : static_cast<CInstCustom*>(c)->Contents().m_children) inner.push_back(k);
    }
    todo.swap(inner);
  }
  return true;
}

ActDropItems::ActDropItems(CSchematicModifier* m, int px, int py, std::vector<InstRef> list)
    : ModifierAction(m), x(px), y(py), components(std::move(list)) {}

ActDropItems::~ActDropItems() {
  // Items of a drop that is not done belong to the action and are deleted with it. The runner uses
  // this when a limit refuses the drop: it calls Undo to take the items out of their level and
  // then deletes the action, with `done` never set.
  if (done) return;
  for (InstRef& r : components) r.DeleteComponent();
}

void ActDropItems::Do() {
  // Only moves: the items already stand in their level before the action runs, which is also why
  // LimitRefusal can check the level as it is.
  if (modifier) modifier->MoveComponents(components, float(x), float(y));
}
void ActDropItems::Undo() {
  if (!modifier) return;
  modifier->DetachItems(components);
  CInstCustom* m = module.AsModule();
  // Only growth is taken back. With 6 recorded, a height of 8 goes back to 6, while 6 or less is
  // left alone. A negative moduleHeightBefore means that no height was recorded.
  if (m && moduleHeightBefore >= 0 && m->GetSymbolHeight() > moduleHeightBefore) {
    // Back to the height before the drop; the connectors left still fit (the layout keeps
    // the height at least two squares a connector).
    if (m->m_pPanelComponent) {
      m->SetPanelSize(float(m->GetSymbolWidth() + 2), float(moduleHeightBefore));
    } else {
      m->m_symbolHeight = moduleHeightBefore;
      m->LayoutConnectors();
    }
  }
}
void ActDropItems::Redo() {
  // The items return as they were taken out, already moved by Do, so the move is not repeated.
  if (modifier) modifier->ReinsertItems(components);
}

namespace {
// The level of a module's record in the document's file: the document's root is level 1 (the
// engine's top module that holds it is not written).
int RecordLevel(const CInstCustom* m) {
  // Counts the parents above the module: the engine's top module has none and gives 0, the
  // document's root gives 1, and a module inside the root gives 2.
  int level = 0;
  for (; m && m->GetParent(); m = m->GetParent()) ++level;
  return level;
}
}  // namespace

// The items dropped already stand in their level (made or copied there before the action):
// that level and the modules dropped are checked as they are, and how deep the modules
// dropped nest there.
std::string ActDropItems::LimitRefusal() const {
  // Remembers the levels already checked, so dropping many items into one level checks it once.
  // The first message found ends the search.
  std::vector<CInstCustom*> levels;
  for (const InstRef& r : components) {
    CInst* c = r.Get();
    CInstCustom* p = c ? c->GetParent() : nullptr;
    if (p && std::find(levels.begin(), levels.end(), p) == levels.end()) {
      levels.push_back(p);
      std::string m = p->Contents().RecordLimitMessage();
      if (!m.empty()) return m;
    }
    if (CInstCustom* m = r.AsModule()) {
      std::string t = m->Contents().TreeRecordLimitMessage();
      if (!t.empty()) return t;
      // The dropped module's nesting is added to the level it stands in. In a level that counts as
      // 3, a module whose NestingDepth is 2 reaches 5, and that sum is held against the limit.
      if (RecordLevel(p) + m->Contents().NestingDepth() > kMaxModuleNesting) return ModuleNestingLimitMessage();
    }
  }
  return {};
}

bool ActDropItems::TouchesStreams() {
  return std::any_of(components.begin(), components.end(), [](const InstRef& r) { return r.IsModule(); });
}

void ActDropItems::RefreshAfterEdit(bool afterDo, bool afterRedo, bool) {
  // After an Undo the items are out of the schematic, so there is nothing to initialise.
  if (afterDo || afterRedo)
    for (const InstRef& r : components) r.ReInitLoading();
}

bool ActDropItems::RebindWirelessAfterEdit(bool afterDo, bool afterRedo, bool) {
  if (afterDo || afterRedo)
    for (const InstRef& r : components) {
      r.RebindWirelessOutputs();
      r.RebindWirelessByCaption();
    }
  return true;
}

ModifierAction* ActDropItems::CloneForCopy(CInstCustom* s, CInstCustom* c) {
  InstRef target = module.MapToCopy(s, c);
  if (!target.IsModule()) return nullptr;
  std::vector<InstRef> copies;
  // Read before anything is copied: module inputs and outputs among the copies can make the target
  // taller, and the replica's Undo needs the height from before.
  const int heightBefore = target.AsModule()->GetSymbolHeight();
  for (const InstRef& r : components) {
    InstRef d = r.DuplicateOne(target.AsModule());
    if (!d) {  // a failed copy: take back the ones made, no replica
      for (InstRef& k : copies) {
        CInstCustom* p = k.Get() ? k.Get()->GetParent() : nullptr;
        // The copies made so far already stand in the target level. All of them are taken out
        // first and deleted in a second pass, so none is deleted while the level still holds it.
        if (modifier) modifier->RemoveItems({k});
        else if (p) p->Contents().RemoveComponent(k.Get());
      }
      for (InstRef& k : copies) k.DeleteComponent();
      return nullptr;
    }
    copies.push_back(d);
  }
  // The copy lays out its connectors as the source did when its components were made (a
  // module input or output changes them).
  target.AsModule()->LayoutConnectors();
  auto* r = new ActDropItems(nullptr, x, y, copies);
  r->modifier = modifier;
  // Set directly, not through Place, as target is the mapped module already.
  r->module = target;
  r->moduleHeightBefore = heightBefore;
  return r;
}

bool ActDropItems::Write(qv::CArchive& ar) {
  ar << uint8_t(0);
  ModifierAction::Write(ar);
  ar << int32_t(x) << int32_t(y) << int32_t(components.size());
  // The components are written whole, unlike the references in the other records: the items a drop
  // brings in do not exist yet in a schematic where the record is read.
  for (const InstRef& r : components) r.SaveComponent(ar);
  return true;
}

bool ActDropItems::Read(qv::CArchive& ar) {
  ModifierAction::Read(ar);
  int32_t px = 0, py = 0;
  ar >> px >> py;
  x = px;
  y = py;
  const int32_t n = ReadCount(ar, 2);
  components.clear();
  CInstCustom* target = module.AsModule();
  // If the module was not found, no component is read, as each one has to be loaded into a module.
  // A component that cannot be loaded is left out and the rest keep their order.
  for (int32_t i = 0; i < n && target; ++i) {
    InstRef r;
    r.LoadComponent(ar, target);
    if (!r) continue;
    // A drop's components stand in their module when the action is made: back at the place
    // the record gives.
    target->Contents().InsertComponent(r.Get());
    components.push_back(r);
  }
  return true;
}

ActOffsetSelected::ActOffsetSelected(CSchematicModifier* m, float x, float y) : ModifierAction(m), dx(x), dy(y) {
  // The selection is copied, so Undo and Redo move the same items whatever is selected by then.
  // The zoom is kept because dx and dy are pixels.
  if (m) {
    components = m->Selection();
    zoom = m->GetZoom();
  }
}

bool ActOffsetSelected::ChangesNothing() const {
  // The drag is cut to whole squares towards zero, as in Do. At zoom 8, a dx of 7 is 0 squares and
  // one of -15 is -1 square. A move that is 0 in both directions changes nothing.
  return components.empty() || (int(std::trunc(dx / zoom)) == 0 && int(std::trunc(dy / zoom)) == 0);
}

void ActOffsetSelected::Do() {
  if (components.empty()) return;
  const int gx = int(std::trunc(dx / zoom)), gy = int(std::trunc(dy / zoom));
  CSchematicModifier::MoveItemsBySquares(components, gx, gy, zoom);
}

void ActOffsetSelected::Undo() {
  if (components.empty()) return;
  // The squares are computed as in Do and then negated, so Undo asks for exactly the opposite
  // number of squares and no rounding can creep in.
  const int gx = int(std::trunc(dx / zoom)), gy = int(std::trunc(dy / zoom));
  CSchematicModifier::MoveItemsBySquares(components, -gx, -gy, zoom);
}

ModifierAction* ActOffsetSelected::CloneForCopy(CInstCustom* s, CInstCustom* c) {
  auto* r = new ActOffsetSelected(nullptr, dx, dy);
  r->modifier = modifier;
  r->zoom = zoom;
  r->components = MapAll(components, s, c);
  return Place(r, *this, s, c);
}

bool ActOffsetSelected::Write(qv::CArchive& ar) {
  ar << uint8_t(1);
  ModifierAction::Write(ar);
  ar << dx << dy << int32_t(components.size());
  for (const InstRef& r : components) r.Save(ar);
  return true;
}

bool ActOffsetSelected::Read(qv::CArchive& ar) {
  ModifierAction::Read(ar);
  ar >> dx >> dy;
  components = ReadRefs(ar, RootOf(modifier));
  if (modifier) zoom = modifier->GetZoom();
  SelectRead(modifier, components);
  return true;
}

ActResizeSelected::ActResizeSelected(CSchematicModifier* m, IntRect o, IntRect n) : ModifierAction(m), oldRect(o), newRect(n) {
  if (m) components = m->Selection();
}

void ActResizeSelected::Do() {
  // Only the first component is resized, however many are selected. Of the rectangles just the
  // width and height are used, not the position.
  if (!components.empty()) components[0].SetSize(float(newRect.w), float(newRect.h));
}
void ActResizeSelected::Undo() {
  if (!components.empty()) components[0].SetSize(float(oldRect.w), float(oldRect.h));
}

ModifierAction* ActResizeSelected::CloneForCopy(CInstCustom* s, CInstCustom* c) {
  auto* r = new ActResizeSelected(nullptr, oldRect, newRect);
  r->modifier = modifier;
  r->components = MapAll(components, s, c);
  return Place(r, *this, s, c);
}

ActDeleteSelected::ActDeleteSelected(CSchematicModifier* m) : ModifierAction(m) {
  if (m) components = m->Selection();
}

ActDeleteSelected::~ActDeleteSelected() {
  // While the deletion is done its components are out of the schematic and belong to the action.
  // After an Undo they stand in their level again and must survive it.
  if (!done) return;
  for (InstRef& r : components) r.DeleteComponent();
}

void ActDeleteSelected::Do() {
  if (!modifier) return;
  const bool first = !values.taken;
  if (first) {
    // The ends outside the selection that the deleted components' outputs reach.
    std::vector<InstRef> ends;
    // Has to happen before the items are detached, which makes those ends read their remaining
    // input.
    for (CLink* l : modifier->GetLinksOf(components)) {
      InstRef from, to;
      LinkEndRefs(l, &from, &to);
      const auto inside = [&](const InstRef& r) {
        return std::any_of(components.begin(), components.end(), [&](const InstRef& c) { return c.Get() == r.Get(); });
      };
      // With links from A to B and from B to C, deleting B records only C: its input loses a link.
      // A only loses an output, and a link between two deleted items goes and returns with both of
      // them.
      if (from && to && inside(from) && !inside(to)) ends.push_back(to);
    }
    values.Take(ends);
  }
  modifier->DetachItems(components);
  if (first) values.TakeAfter();
  else values.Give(values.after);
}
void ActDeleteSelected::Undo() {
  if (!modifier) return;
  // The items and their links come back first, then the edit boxes outside get the values they had
  // before the deletion.
  modifier->ReinsertItems(components);
  values.Give(values.before);
}

void ActDeleteSelected::RefreshAfterEdit(bool, bool, bool afterUndo) {
  if (afterUndo)
    for (const InstRef& r : components) r.ReInitLoading();
}

bool ActDeleteSelected::RebindWirelessAfterEdit(bool, bool, bool afterUndo) {
  if (afterUndo)
    for (const InstRef& r : components) {
      r.RebindWirelessOutputs();
      if (r.HasWirelessOutputs() || r.IsWirelessOut()) r.RebindWirelessByCaption();
    }
  if (modifier) {
    // A deleted end (out of the schematic while the action is done) binds nothing. Each
    // level's children are gathered once.
    std::unordered_map<CInstCustom*, std::unordered_set<CInst*>> levels;
    auto inSchematic = [&](const InstRef& r) {
      CInstCustom* p = r.Get() ? r.Get()->GetParent() : nullptr;
      if (!p) return false;
      auto it = levels.find(p);
      if (it == levels.end()) {
        const auto& kids = p->Contents().m_children;
        it = levels.emplace(p, std::unordered_set<CInst*>(kids.begin(), kids.end())).first;
      }
      return it->second.count(r.Get()) > 0;
    };
    for (CLink* l : modifier->GetLinksOf(components)) {
      InstRef from, to;
      LinkEndRefs(l, &from, &to);
      // The neighbours of the deleted items are rebound after every step, as their links have come
      // or gone. With A to B to C and B deleted, A and C qualify and B does not; after an Undo B
      // is a child of its level again and qualifies too.
      if (inSchematic(from)) RebindCurrentIfWireless(from);
      if (inSchematic(to)) RebindCurrentIfWireless(to);
    }
  }
  return true;
}

ModifierAction* ActDeleteSelected::CloneForCopy(CInstCustom* s, CInstCustom* c) {
  // The null modifier keeps the constructor from taking the window's selection; the replica gets
  // the source's components mapped to the copy.
  auto* r = new ActDeleteSelected(nullptr);
  r->modifier = modifier;
  r->components = MapAll(components, s, c);
  return Place(r, *this, s, c);
}

bool ActDeleteSelected::Write(qv::CArchive& ar) {
  ar << uint8_t(4);
  ModifierAction::Write(ar);
  ar << int32_t(components.size());
  for (const InstRef& r : components) r.Save(ar);
  return true;
}

bool ActDeleteSelected::Read(qv::CArchive& ar) {
  ModifierAction::Read(ar);
  components = ReadRefs(ar, RootOf(modifier));
  SelectRead(modifier, components);
  return true;
}

ActmakeModule::ActmakeModule(CSchematicModifier* m) : ModifierAction(m) {
  if (m) components = m->Selection();
}

// Once a module has been made, either the original components or the new module stands in the
// schematic, and the action owns the other. Before Do there is no new module, so nothing is
// deleted.
ActmakeModule::~ActmakeModule() {
  if (done) {
    // No module made (a component the engine holds once could not be copied): the components
    // never left the schematic and are not the action's.
    if (newModules.empty()) return;
    for (InstRef& r : components) r.DeleteComponent();
  } else {
    for (InstRef& r : newModules) r.DeleteComponent();
  }
}

// Make Module only regroups: the copies and the links through the new module's borders
// re-link without triggers, so nothing the items feed or are fed by acts.
void ActmakeModule::Do() {
  if (!modifier) return;
  QuietRelinks quiet;
  // The module is made while the originals still stand in place with their links. Only then are
  // they taken out, and the new module's inputs are relinked last.
  InstRef made = modifier->MakeModule(components);
  if (!made) return;  // no module: the components stay where they are
  newModules.push_back(made);
  modifier->DetachItems(components);
  modifier->RelinkModuleInputs(made);
}

// What goes out goes first, so what comes back finds its ports and devices free; neither
// side is triggered through its own inputs on the way.
void ActmakeModule::Undo() {
  if (!modifier || newModules.empty()) return;
  modifier->DetachItems(newModules);
  modifier->ReinsertItems(components);
}

void ActmakeModule::Redo() {
  if (!modifier || newModules.empty()) return;
  // Puts back the module made by Do instead of making another one, so later actions on the stack
  // that refer to it or to its contents still find it when they are redone.
  modifier->DetachItems(components);
  modifier->ReinsertItems(newModules);
}

void ActmakeModule::RefreshAfterEdit(bool afterDo, bool afterRedo, bool afterUndo) {
  QuietRelinks quiet;
  if (afterDo || afterRedo) {
    for (const InstRef& r : newModules) r.ReInitLoading();
  } else if (afterUndo) {
    for (const InstRef& r : components) r.ReInitLoading();
  }
}

bool ActmakeModule::RebindWirelessAfterEdit(bool afterDo, bool afterRedo, bool afterUndo) {
  auto both = [](const InstRef& r) {
    r.RebindWirelessOutputs();
    r.RebindWirelessByCaption();
  };
  if (afterDo || afterRedo) {
    if (!newModules.empty()) both(newModules.front());
  } else if (afterUndo) {
    for (const InstRef& r : components) both(r);
  }
  return true;
}

ModifierAction* ActmakeModule::CloneForCopy(CInstCustom* s, CInstCustom* c) {
  auto* r = new ActmakeModule(nullptr);
  r->modifier = modifier;
  r->components = MapAll(components, s, c);
  return Place(r, *this, s, c);
}

ActRenameComponent::ActRenameComponent(CSchematicModifier* m, InstRef c, std::string n)
    : ModifierAction(m), component(c), newName(std::move(n)), oldName(c.GetEditorCaption()) {}

// oldName was read from the component in the constructor, so the action has to be made before the
// caption changes.
void ActRenameComponent::Do() { component.SetEditorCaption(newName); }
void ActRenameComponent::Undo() { component.SetEditorCaption(oldName); }

void ActRenameComponent::RefreshAfterEdit(bool, bool, bool) {
  if (component.IsWireless()) component.ReInitLoading();
}

bool ActRenameComponent::RebindWirelessAfterEdit(bool, bool, bool afterUndo) {
  // The label passed is the one the bindings still stand under: after renaming "A" to "B" that is
  // "A", after the Undo it is "B".
  if (component.IsWireless()) component.RebindWireless(component.GetConnectorType(0), afterUndo ? newName : oldName);
  return true;
}

ModifierAction* ActRenameComponent::CloneForCopy(CInstCustom* s, CInstCustom* c) {
  // The constructor reads the copy's own caption as the old name, so Undo gives each copy back the
  // label it had itself.
  auto* r = new ActRenameComponent(nullptr, component.MapToCopy(s, c), newName);
  r->modifier = modifier;
  return Place(r, *this, s, c);
}

ActChangeSync::ActChangeSync(CSchematicModifier* m, std::vector<InstRef> list, int16_t id, bool keep)
    : ModifierAction(m), modules(std::move(list)), newId(id), keepHover(keep) {
  // oldIds runs parallel to the modules, one entry each. An id that is not positive is stored as
  // 0, so Undo sets 0 for a module that had -1.
  for (const InstRef& r : modules) oldIds.push_back(r.GetSyncId() > 0 ? r.GetSyncId() : 0);
}

void ActChangeSync::Do() {
  for (const InstRef& r : modules) r.SetSyncId(newId);
}
void ActChangeSync::Undo() {
  for (size_t i = 0; i < modules.size(); ++i) modules[i].SetSyncId(int16_t(oldIds[i]));
}

// ------------------------------------------------------------------------------------------
// Properties

ActPropertyValue::ActPropertyValue(CSchematicModifier* m, InstRef c, std::string o, std::string n, const char* name,
                                   bool streams)
    : ModifierAction(m), component(c), oldValue(std::move(o)), newValue(std::move(n)), m_name(name), m_streams(streams) {}

void ActPropertyValue::Do() {
  // The value is handed over as a list with one string, the form in which edit boxes keep theirs
  // too. An empty component is skipped.
  if (component) component.Get()->ApplyPropertyValue({newValue});
}
void ActPropertyValue::Undo() {
  if (component) component.Get()->ApplyPropertyValue({oldValue});
}

ModifierAction* ActPropertyValue::CloneForCopy(CInstCustom* s, CInstCustom* c) {
  // The copy gets the source's old value along with the new one, so after an Undo as after a Redo
  // it holds the same value as the source.
  auto* r = new ActPropertyValue(nullptr, component.MapToCopy(s, c), oldValue, newValue, m_name, m_streams);
  r->modifier = modifier;
  return Place(r, *this, s, c);
}

ActPropertyValue* MakeActChangeEdit(CSchematicModifier* m, InstRef c, std::string o, std::string n) {
  // The factories differ only in the name and in the streams flag, which is true for a change of
  // code alone. The name is passed on as a plain pointer, also to replicas, so it must outlive the
  // action, as a string literal does.
  return new ActPropertyValue(m, c, std::move(o), std::move(n), "ActChangeEdit", false);
}
ActPropertyValue* MakeActChangeCode(CSchematicModifier* m, InstRef c, std::string o, std::string n) {
  return new ActPropertyValue(m, c, std::move(o), std::move(n), "ActChangeCode", true);
}
ActPropertyValue* MakeActFileDialog(CSchematicModifier* m, InstRef c, std::string o, std::string n) {
  return new ActPropertyValue(m, c, std::move(o), std::move(n), "ActFileDialog", false);
}

// ------------------------------------------------------------------------------------------
// Front panels

ActOffsetGuiSelection::ActOffsetGuiSelection(CSchematicModifier* m, std::vector<CInst*> list, float x, float y)
    : ModifierAction(m), items(std::move(list)), dx(x), dy(y) {
  // The offset is in pixels of the view. With the zoom kept beside it, Undo divides by the same
  // number as Do did.
  if (m) zoom = m->GetZoom();
}

void ActOffsetGuiSelection::Offset(float x, float y) {
  // Items that are not GUI objects are skipped. Unlike the moves in the schematic, the distance is
  // not cut to whole squares: at zoom 8, 12 pixels move the view by 1.5.
  for (CInst* c : items)
    if (auto* g = dynamic_cast<CInstGuiObject*>(c)) g->MoveViewBy(x / zoom, y / zoom);
}
void ActOffsetGuiSelection::Do() { Offset(dx, dy); }
void ActOffsetGuiSelection::Undo() { Offset(-dx, -dy); }

ModifierAction* ActOffsetGuiSelection::CloneForCopy(CInstCustom* s, CInstCustom* c) {
  std::vector<CInst*> mapped;
  for (CInst* i : items) {
    CInst* m = InstRef(i).MapToCopy(s, c).Get();
    if (!m) return nullptr;  // the copy's panel differs: no replica
    mapped.push_back(m);
  }
  auto* r = new ActOffsetGuiSelection(nullptr, mapped, dx, dy);
  r->modifier = modifier;
  // The null modifier left the replica without the source's zoom, and its pixels mean nothing
  // under another one.
  r->zoom = zoom;
  return Place(r, *this, s, c);
}

ActResizeGuiClientArea::ActResizeGuiClientArea(CSchematicModifier* m, InstRef t, qv::RectF o, qv::RectF n)
    : ModifierAction(m), target(t), oldArea(o), newArea(n) {
  if (m) zoom = m->GetZoom();
}

void ActResizeGuiClientArea::Apply(const qv::RectF& r) {
  // Both rectangles are in pixels at the recorded zoom and are brought back to the panel's units
  // here: at zoom 8 a width of 80 becomes 10. A target that is not a module is ignored.
  if (CInstCustom* mod = target.AsModule()) mod->SetFrontPanelArea(r.X / zoom, r.Y / zoom, r.Width / zoom, r.Height / zoom);
}
void ActResizeGuiClientArea::Do() { Apply(newArea); }
void ActResizeGuiClientArea::Undo() { Apply(oldArea); }

ModifierAction* ActResizeGuiClientArea::CloneForCopy(CInstCustom* s, CInstCustom* c) {
  auto* r = new ActResizeGuiClientArea(nullptr, target.MapToCopy(s, c), oldArea, newArea);
  r->modifier = modifier;
  r->zoom = zoom;
  return Place(r, *this, s, c);
}

ActToggleAutoGUI::ActToggleAutoGUI(CSchematicModifier* m, InstRef t, bool properties)
    : ModifierAction(m), target(t), m_properties(properties) {}

void ActToggleAutoGUI::Do() {
  // No old state is kept: the call flips whatever the module has now. It must therefore run
  // exactly once per step, since a second run would cancel the first.
  if (m_properties) target.ToggleAutoProperties();
  else target.ToggleAutoGui();
}

bool ActToggleAutoGUI::RebindWirelessAfterEdit(bool, bool, bool) {
  target.RebindWirelessOutputs();
  // Rebinding by caption is left to the GUI toggle; the properties toggle rebinds just the
  // wireless outputs.
  if (!m_properties) target.RebindWirelessByCaption();
  return true;
}

ModifierAction* ActToggleAutoGUI::CloneForCopy(CInstCustom* s, CInstCustom* c) {
  auto* r = new ActToggleAutoGUI(nullptr, target.MapToCopy(s, c), m_properties);
  r->modifier = modifier;
  return Place(r, *this, s, c);
}
