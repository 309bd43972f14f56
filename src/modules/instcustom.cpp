// The module component: construction, children, links, lifecycle, loop flag, sync ids.
#include "modules/instcustom.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <utility>

#include "catalogue/catalogue.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/link.h"
#include "core/mousemsg.h"
#include "core/quietrelinks.h"
#include "core/relinkbatch.h"
#include "core/synth.h"
#include "modules/autopanel.h"
#include "modules/borders.h"
#include "modules/guiobject.h"
#include "modules/modsettings.h"
#include "platform/archive.h"
#include "platform/draw/draw.h"
#include "platform/msgbox.h"

namespace {

// Null until SetComponentFactory is called. Until then CreateChildByType can make borders and
// modules only and answers null for other types.
ComponentFactoryFn g_factory = nullptr;
// Null comes back both for a null argument and for a component that is no module panel, so the
// result serves as the test. Module Properties derives from Module GUI and passes too; ask
// IsProperties to tell them apart.
CInstModStart* AsPanel(CInst* c) { return dynamic_cast<CInstModStart*>(c); }

struct BorderRow {
  int dataType, inId, outId;
};
// Each row ties a data type to the component type ids of its input border and its output border.
// BorderTypeOfId reads it backwards: id 92 is found as an output id in the row of data type 3. An
// id must therefore stand in one place only.
constexpr BorderRow kBorderRows[] = {
    {1, 2, 4},     {2, 3, 5},     {3, 91, 92},   {4, 73, 74},   {5, 23, 24},
    {6, 75, 76},   {7, 60, 61},   {8, 82, 83},   {9, 112, 113}, {13, 80, 81},
    {16, 114, 115}, {19, 122, 123}, {20, 138, 139}, {21, 135, 136},
};

}  // namespace

// Make Module filling the module (BeginFill): the borders whose pairs are not known to be
// settled, and the borders added through LayoutAddedBorder whose layout waits.
struct CInstCustom::Fill {
  std::vector<CInstAllIn*> ins;
  std::vector<CInstAllOut*> outs;
  // The counts say how many borders of a side came through LayoutAddedBorder during this fill.
  // While a count equals the side's size, the side holds nothing else and one layout at the end is
  // enough; the owed flags record that such a layout is waiting.
  int addedIns = 0, addedOuts = 0;
  bool insOwed = false, outsOwed = false;
};

void SetComponentFactory(ComponentFactoryFn fn) { g_factory = fn; }
ComponentFactoryFn GetComponentFactory() { return g_factory; }

// The reference lets callers both read and set the one flag. While it is true, the pair updates
// keep the type of a template border that has no links on either side; otherwise they would reset
// it to 20.
bool& ConnectorTypeLoading() {
  static bool flag = false;
  return flag;
}

// Answers the data type of a border component, or 0 when the id is no border, in which case
// isInput is left untouched. For id 91 the answer is 3 with isInput true.
int BorderTypeOfId(int typeId, bool* isInput) {
  for (const auto& r : kBorderRows) {
    if (r.inId == typeId) {
      if (isInput) *isInput = true;
      return r.dataType;
    }
    if (r.outId == typeId) {
      if (isInput) *isInput = false;
      return r.dataType;
    }
  }
  return 0;
}

CSymbol* SymbolOfType(int typeId) { return GetTypeSymbol(typeId); }

CSymbol* GetModuleSymbol() {
  if (CSymbol* s = GetTypeSymbol(kModuleTypeId)) return s;
  return nullptr;
}

std::string TypeNameOf(int typeId) {
  CSymbol* s = GetTypeSymbol(typeId);
  return s ? s->GetName() : std::string();
}

// ------------------------------------------------------------------------------------------
// Contents

// Links RemoveComponents takes out are marked by their places, found through an index of
// the list made on first need; the list loses them in one pass when it ends or a reader asks.
// A link listed twice makes the removals go one by one again (the first of the two goes).
struct CModuleContents::LinkRemovals {
  std::unordered_map<CLink*, size_t> at;  // each link still in, by its place
  std::vector<char> gone;                 // by place
  size_t count = 0;
  // Once a link has been found twice, repeated stays set for the rest of the batch, even after the
  // list is settled. RemoveLink then searches the list for each removal instead of using the
  // index.
  bool indexed = false, repeated = false;
};

CModuleContents::CModuleContents(CInstCustom* owner) : m_pOwner(owner) {}

CModuleContents::~CModuleContents() {
  // A numbering deferred to the end of an edit is registered with this object's address. It has to
  // be withdrawn before the object goes, or the end of the edit would call into freed memory.
  RelinkBatch::Forget(this);
  DestroyAll();
}

void CModuleContents::DestroyAll() {
  // Children first, in array order: their connectors take their links out of this list
  // as they go.
  std::vector<CInst*> children;
  // The children are moved to a local list first, so code that runs in their destructors sees a
  // module without children and never meets a pointer already deleted. Links that no connector
  // took out are deleted afterwards, each one off the list before it goes.
  children.swap(m_children);
  for (CInst* c : children) delete c;
  while (!m_links.empty()) {
    CLink* l = m_links.back();
    m_links.pop_back();
    delete l;
  }
}

// Appends and numbers the child, and nothing more: it is not told through Reattach and no other
// child changes its index. The index must be read before the push, when the size is still the new
// child's place.
void CModuleContents::AddComponent(CInst* child) {
  child->SetListIndex(int(m_children.size()));
  m_children.push_back(child);
}

namespace {
// These two counters only measure work, for RenumberPasses and ListSteps; no decision in this code
// depends on them.
uint64_t g_renumberPasses = 0;
uint64_t g_listSteps = 0;
}  // namespace

uint64_t CModuleContents::ListSteps() { return g_listSteps; }

void CModuleContents::InsertComponent(CInst* child) {
  // The child goes back to the place its own list index names, which RemoveComponent left in it.
  // With five children and index 2 it lands before the third, and places 2 to 5 are numbered
  // again. An index outside the list appends it, and then only the child itself needs a number.
  const int p = child->GetListIndex();
  size_t from = m_children.size();
  if (p < 0 || p >= int(m_children.size())) {
    m_children.push_back(child);
  } else {
    g_listSteps += m_children.size() - size_t(p);
    m_children.insert(m_children.begin() + p, child);
    from = size_t(p);
  }
  // Counted until the next numbering. RemoveComponent widens its search by this number, because
  // each insert can push a child one place beyond the index it carries.
  ++m_staleInserts;
  child->Reattach();
  Renumber(from);
}

void CModuleContents::RemoveComponent(CInst* child) {
  // The child's list index finds it at once while the numbering is current. Inside an edit
  // the numbering waits for its end: the child then lies at most as many places before its
  // index as children were taken out since the last numbering, and at most as many after it
  // as were put in, so that range is searched first (from its start: removals in list order
  // find each one there at once). It keeps the place it had.
  const int p = child->GetListIndex();
  const size_t n = m_children.size();
  const bool current = p >= 0 && p < int(n) && m_children[size_t(p)] == child;
  size_t at = current ? size_t(p) : n;
  if (!current && p >= 0) {
    // With index 7, three removals and one insert since the last numbering, places 4 to 8 are
    // searched. The comparison before the subtraction keeps the unsigned start from wrapping below
    // zero, and the end is cut to the list's length.
    const size_t lo = size_t(p) > m_staleRemovals ? size_t(p) - m_staleRemovals : 0;
    const size_t hi = std::min(n, size_t(p) + m_staleInserts + 1);
    for (size_t i = lo; i < hi; ++i, ++g_listSteps)
      if (m_children[i] == child) {
        at = i;
        break;
      }
  }
  // The whole list is searched when the index gave no help. If the child is not there at all, the
  // place stays at n: nothing is erased and no index is set, but the child is still detached.
  if (at == n) {
    at = size_t(std::find(m_children.begin(), m_children.end(), child) - m_children.begin());
    g_listSteps += at;
  }
  if (at < n) {
    g_listSteps += n - at;
    m_children.erase(m_children.begin() + long(at));
    child->SetListIndex(int(at));
    ++m_staleRemovals;
  }
  // Detach runs when the child is already off the list, which matters for modules: their Stop asks
  // the parent to check its remaining children for the loop flag. Numbering starts at the child's
  // place only if its index was current, otherwise at 0, since no earlier index can then be relied
  // on.
  child->Detach();
  Renumber(current ? size_t(p) : 0);
}

namespace {

// Counts over the places of a list (a Fenwick tree), each step in logarithmic time.
class PlaceCounts {
 public:
  // Every place counted once (`full`), or none.
  PlaceCounts(size_t n, bool full) : m_t(n + 1, 0) {
    // Node i holds the sum of as many places as its lowest set bit, which i & (~i + 1) isolates.
    // With every place counted once, that width is the sum itself: node 6 starts at 2 and node 8
    // at 8.
    if (full)
      for (size_t i = 1; i <= n; ++i) m_t[i] = int32_t(i & (~i + 1));
  }
  void Add(size_t place, int32_t d) {
    // Places count from 0 and nodes from 1. Adding the lowest set bit leads to the next node that
    // covers the same place: for place 4 the nodes are 5, 6 and 8.
    for (size_t i = place + 1; i < m_t.size(); i += i & (~i + 1)) m_t[i] += d;
  }
  // How many counted places lie before `place`.
  size_t Before(size_t place) const {
    int64_t s = 0;
    // Removing the lowest set bit moves to the block just before. For place 6 the sums of node 6
    // (places 4 and 5) and node 4 (places 0 to 3) are added.
    for (size_t i = place; i > 0; i -= i & (~i + 1)) s += m_t[i];
    return size_t(s);
  }
  // The place of the counted one that has k counted ones before it.
  size_t Nth(size_t k) const {
    // Goes down from the largest power of two within n, skipping a block when it holds no more
    // than the k counted places still to pass. With places 0, 2 and 3 of four counted and k = 1,
    // the block of four holds 3 and is not skipped, the block of two holds 1 and is, and place 2
    // is the answer. Here k must be smaller than the number counted; otherwise the result is n,
    // past the last place.
    const size_t n = m_t.size() - 1;
    size_t step = 1;
    while (step * 2 <= n) step *= 2;
    size_t at = 0;
    for (; step; step /= 2)
      if (at + step <= n && size_t(m_t[at + step]) <= k) {
        at += step;
        k -= size_t(m_t[at]);
      }
    return at;
  }

 private:
  std::vector<int32_t> m_t;
};

}  // namespace

// Children taken out together: the list is gone through to find them and once more to close
// it up; the places they would have had taken out alone come from counts of places.
void CModuleContents::RemoveComponents(const std::vector<CInst*>& children,
                                       const std::function<void(size_t)>& before) {
  // Outside an edit the children go one by one. They do so too when a batch is already under way
  // here, as when a callback removes more children: its record of links must not be replaced while
  // it is in use.
  if (!RelinkBatch::Active() || m_goingLinks) {
    for (size_t k = 0; k < children.size(); ++k) {
      if (before) before(k);
      RemoveComponent(children[k]);
    }
    return;
  }
  const size_t n = m_children.size(), count = children.size();
  // emplace keeps the first entry, so a child given twice is placed by its first turn. At the
  // second it counts as not found: it is detached again and gets no new index, as it would be by
  // two separate removals.
  std::unordered_map<CInst*, size_t> first;  // a child given twice is found once
  first.reserve(count);
  for (size_t k = 0; k < count; ++k) first.emplace(children[k], k);
  std::vector<size_t> place(count, SIZE_MAX);
  for (size_t i = 0; i < n; ++i)
    if (auto it = first.find(m_children[i]); it != first.end() && place[it->second] == SIZE_MAX) place[it->second] = i;
  g_listSteps += n;
  // A child's place when its turn comes: its place now less the places before it emptied
  // before it. The numbering then starts where RemoveComponent would start it.
  PlaceCounts taken(n, false);
  std::vector<int> at(count, -1);
  std::vector<char> out(n, 0);
  size_t from = SIZE_MAX, removed = 0;
  for (size_t k = 0; k < count; ++k) {
    const int p = children[k]->GetListIndex();
    if (place[k] == SIZE_MAX) {
      from = 0;
      continue;
    }
    // From A B C D, taking out B and then D: B stands at 1, and D at 3 less the one place already
    // emptied before it, so at 2. These are the indexes that separate removals would have left,
    // and InsertComponent relies on them when the children are put back one at a time.
    at[k] = int(place[k] - taken.Before(place[k]));
    taken.Add(place[k], 1);
    out[place[k]] = 1;
    ++removed;
    // Where the carried index agrees with the computed place, numbering may start there. Any
    // disagreement means the numbering was stale, and it must start at 0.
    from = std::min(from, p == at[k] ? size_t(p) : size_t(0));
  }
  if (removed) {
    size_t w = 0;
    for (size_t i = 0; i < n; ++i)
      if (!out[i]) m_children[w++] = m_children[i];
    m_children.resize(w);
    g_listSteps += n;
    m_staleRemovals += removed;
  }
  // From here on RemoveLink only marks places, so the links that the Detach calls below take out
  // do not each shift the list. The marks run parallel to m_links and need the same length from
  // the start.
  m_goingLinks = std::make_unique<LinkRemovals>();
  m_goingLinks->gone.assign(m_links.size(), 0);
  struct Settle {
    CModuleContents* c;
    // A destructor does this so that the list is closed up even if a callback or a Detach throws.
    // The order matters: SettleLinks needs the record that is reset after it.
    ~Settle() {
      c->SettleLinks();
      c->m_goingLinks.reset();
    }
  } settle{this};
  for (size_t k = 0; k < count; ++k) {
    if (before) before(k);
    if (at[k] >= 0) children[k]->SetListIndex(at[k]);
    children[k]->Detach();
    // One call is enough for the whole batch, as from is already the lowest place touched. It
    // comes after the first Detach, the point where RemoveComponent would first ask for a
    // numbering.
    if (k == 0) Renumber(from);
  }
}

// Each child's place at the end is the one its insert gives it among the places the later
// inserts leave free, so the places are handed out from the last insert back.
void CModuleContents::InsertComponents(const std::vector<CInst*>& children) {
  if (!RelinkBatch::Active()) {
    for (CInst* c : children) InsertComponent(c);
    return;
  }
  const size_t n = m_children.size(), count = children.size(), total = n + count;
  std::vector<size_t> place(count);
  size_t from = SIZE_MAX;
  for (size_t j = 0; j < count; ++j) {
    const int p = children[j]->GetListIndex();
    const size_t size = n + j;  // the list's length when this one goes in
    // Each index is judged against the length the list would have at that child's turn, so one
    // that is past the end now can be valid after earlier inserts. Anything outside that length
    // means the end.
    place[j] = p < 0 || p >= int(size) ? size : size_t(p);
    from = std::min(from, place[j]);
  }
  PlaceCounts free(total, true);
  std::vector<CInst*> list(total, nullptr);
  std::vector<char> filled(total, 0);
  for (size_t j = count; j-- > 0;) {
    // With A B in the list and X and Y both inserted at index 1, one at a time gives A Y X B. Here
    // Y, the last, takes free place 1. X then takes the free place with one free place before it,
    // which is 2. A and B fill the remaining 0 and 3, with the same result.
    const size_t at = free.Nth(place[j]);
    free.Add(at, -1);
    list[at] = children[j];
    filled[at] = 1;
  }
  size_t i = 0;
  // The children already present fill the gaps in their old order. Exactly as many gaps as such
  // children are left, so the search for a gap cannot run past the end.
  for (CInst* c : m_children) {
    while (filled[i]) ++i;
    list[i++] = c;
  }
  m_children.swap(list);
  g_listSteps += total;
  m_staleInserts += count;
  for (size_t j = 0; j < count; ++j) {
    // Every new child is in the list before the first one is reattached. As in RemoveComponents,
    // the first turn asks for the one numbering that serves them all.
    children[j]->Reattach();
    if (j == 0) Renumber(from);
  }
}

void CModuleContents::IndexLinks() {
  LinkRemovals& b = *m_goingLinks;
  b.at.clear();
  b.at.reserve(m_links.size());
  // Places already marked as gone are skipped, so the index knows only links still in the list. A
  // failed emplace means that a link stands there twice; one place per link is then not enough and
  // the index is given up.
  for (size_t i = 0; i < m_links.size(); ++i)
    if (!b.gone[i] && !b.at.emplace(m_links[i], i).second) b.repeated = true;
  g_listSteps += m_links.size();
  b.indexed = true;
}

void CModuleContents::SettleLinks() {
  if (!m_goingLinks || m_goingLinks->count == 0) return;
  // Closes the gaps in order and clears the marks. The index must go with them because the places
  // have shifted; the next RemoveLink builds it again. Without a batch, or with nothing marked,
  // the list is already exact and nothing is done.
  LinkRemovals& b = *m_goingLinks;
  size_t w = 0;
  for (size_t i = 0; i < m_links.size(); ++i)
    if (!b.gone[i]) m_links[w++] = m_links[i];
  g_listSteps += m_links.size();
  m_links.resize(w);
  b.gone.assign(w, 0);
  b.count = 0;
  b.at.clear();
  b.indexed = false;
}

void CModuleContents::AddLink(CLink* link) {
  if (m_goingLinks) {
    LinkRemovals& b = *m_goingLinks;
    // The marks and, if it exists, the index must grow with the list, or a link added in the
    // middle of a batch would have no place in them. The index takes the size before the push,
    // which is the new link's place.
    b.gone.push_back(0);
    if (b.indexed && !b.at.emplace(link, m_links.size()).second) b.repeated = true;
  }
  m_links.push_back(link);
}

void CModuleContents::RemoveLink(CLink* link) {
  if (m_goingLinks) {
    LinkRemovals& b = *m_goingLinks;
    // During a batch the link is only marked and its pointer stays in m_links for a while, even if
    // the link itself is deleted soon after. Code that reads m_links must therefore call
    // SettleLinks first, as UpdateInfiniteLoopFlag does. A link that is not in the index is
    // ignored.
    if (!b.indexed && !b.repeated) IndexLinks();
    if (!b.repeated) {
      if (auto it = b.at.find(link); it != b.at.end()) {
        b.gone[it->second] = 1;
        ++b.count;
        b.at.erase(it);
      }
      return;
    }
    SettleLinks();
  }
  auto it = std::find(m_links.begin(), m_links.end(), link);
  g_listSteps += m_links.size();  // searched up to it, moved after it
  if (it != m_links.end()) {
    // After SettleLinks all the marks are zero, so it does not matter which one is dropped; only
    // the length has to match the list once the link is erased.
    if (m_goingLinks) m_goingLinks->gone.pop_back();
    m_links.erase(it);
  }
}

// Inside an edit (RelinkBatch) the children are numbered once, when it ends, from the first
// place any insert or removal touched.
void CModuleContents::Renumber(size_t from) {
  if (RelinkBatch::AtClose(this, &CModuleContents::RunDeferredRenumber)) {
    // Requests within one edit are merged into the lowest place. SIZE_MAX in m_renumberFrom means
    // that no numbering is waiting.
    m_renumberFrom = std::min(m_renumberFrom, from);
    return;
  }
  NumberFrom(from);
}

void CModuleContents::NumberFrom(size_t from) {
  ++g_renumberPasses;
  // Each index from here on is exact again, so the tolerance RemoveComponent allows for earlier
  // inserts and removals starts over from zero.
  m_staleRemovals = m_staleInserts = 0;
  for (size_t i = from; i < m_children.size(); ++i) m_children[i]->SetListIndex(int(i));
}

void CModuleContents::RunDeferredRenumber(void* contents) {
  auto* c = static_cast<CModuleContents*>(contents);
  const size_t from = c->m_renumberFrom;
  // Cleared before the numbering, so that a request is carried out once. If EnsureNumbered has
  // served it early, the call at the end of the edit finds SIZE_MAX and returns.
  c->m_renumberFrom = SIZE_MAX;
  if (from < SIZE_MAX) c->NumberFrom(from);
}

// For code that needs right list indexes in the middle of an edit, such as Duplicate. Outside an
// edit nothing is pending and it does nothing.
void CModuleContents::EnsureNumbered() {
  if (m_renumberFrom < SIZE_MAX) RunDeferredRenumber(this);
}

uint64_t CModuleContents::RenumberPasses() { return g_renumberPasses; }

// The farthest right and bottom edges of the children at zoom 1, measured from the origin. An
// empty module gives 0 by 0, and a child wholly on the negative side does not enlarge the result.
void CModuleContents::GetExtent(int& width, int& height) {
  width = height = 0;
  for (CInst* c : m_children) {
    int l = 0, t = 0, w = 0, h = 0;
    c->GetRect(l, t, w, h, 1.0f);
    width = std::max(width, l + w);
    height = std::max(height, t + h);
  }
}

// ------------------------------------------------------------------------------------------
// Module

CInstCustom::CInstCustom(CSynth* synth, CInstCustom* parent, CSymbol* symbol, int x, int y)
    : CInst(synth, parent, symbol, x, y), m_pSynth(synth) {
  m_pContents = std::make_unique<CModuleContents>(this);
  SetZoom(CoreSettings().defaultZoom);  // the default zoom, never below 1.0
  AddToModuleList();
}

CInstCustom::~CInstCustom() {
  // The engine keeps a plain pointer to this module, which must not outlive it. When the engine
  // itself is being destroyed, the stop and the removal from the module list below are left out.
  if (m_pSynth && m_pSynth->m_pExportModule == this) m_pSynth->m_pExportModule = nullptr;
  const bool destroying = m_pSynth && m_pSynth->m_destroying;
  if (!destroying) {
    Stop();
    RemoveFromModuleList();
  }
  // Borders are children: they must not reach back into the arrays while going.
  RelinkBatch::Forget(this);
  m_fill.reset();
  m_inBorders.clear();
  m_outBorders.clear();
  m_pAutoGui.reset();
  m_pAutoProps.reset();
  // While the contents go, links taken out by the children's connectors must still find
  // this module's link list.
  m_pContents->DestroyAll();
  // reset sets the pointer to null before it deletes the object, so anything that still needed the
  // link list had to be finished in DestroyAll.
  m_pContents.reset();
}

// Makes a child but does not put it in the contents; the caller does that. A border type also
// gives this module a new outer connector, and that one belongs to this module, whatever the
// parent argument says. Null means a type out of range, a border without a symbol, or a type the
// factory does not make.
CInst* CInstCustom::CreateChildByType(CSynth* synth, CInstCustom* parent, int typeId, int x, int y) {
  if (typeId < 1 || typeId >= GetTypeCount()) return nullptr;
  bool isInput = false;
  if (const int dt = BorderTypeOfId(typeId, &isInput)) {
    CSymbol* sym = SymbolOfType(typeId);
    if (!sym) return nullptr;
    if (isInput) return CreateModuleInput(dt, sym, x, y);
    return CreateModuleOutput(dt, sym, x, y);
  }
  // These ids all become the same class with the same symbol; the id that was asked for is not
  // passed on to the new module.
  if (typeId == kModuleTypeId || typeId == kLegacyModuleTypeId || typeId == kLockedModuleTypeId) {
    auto* m = new CInstCustom(synth, parent, GetModuleSymbol(), x, y);
    return m;
  }
  return g_factory ? g_factory(this, synth, parent, typeId, x, y) : nullptr;
}

CInst* CInstCustom::CreateChildAtPoint(int px, int py, int typeId, float zoom) {
  if (px < 0 || py < 0 || zoom <= 0) return nullptr;
  // Pixels are divided by the zoom and rounded to the nearest grid square: pixel 95 at zoom 8 is
  // 11.875 and becomes 12.
  const int gx = int(std::floor(px / zoom + 0.5f));
  const int gy = int(std::floor(py / zoom + 0.5f));
  CInst* c = CreateChildByType(m_pSynth, this, typeId, gx, gy);
  if (c) m_pContents->AddComponent(c);
  return c;
}

// Makes two things that belong together: the border, a component inside the module, and the
// connector on the module's outside. They are appended at the same index, and the code relies on
// m_inBorders[i] and m_inputs[i] being a pair. The third input gets height 2 * 2 + 2 = 6 until the
// next layout. For a data type without a pin template the border comes back without a connector.
CInstAllIn* CInstCustom::CreateModuleInput(int dataType, CSymbol* symbol, int x, int y) {
  auto* border = new CInstAllIn(m_pSynth, this, symbol, x, y);
  const CSymbInput* pin = GetInputPinTemplate(dataType);
  if (!pin) return border;
  const int n = int(m_inBorders.size());
  auto* conn = new CInstInput(this, -1, 2 * n + 2);
  conn->SetPin(pin);
  conn->SetIndex(n);
  border->SetInIndex(n);
  m_inputs.push_back(conn);
  m_inBorders.push_back(border);
  if (m_fill) m_fill->ins.push_back(border);
  return border;
}

// The mirror of CreateModuleInput for m_outBorders and m_outputs. The horizontal place 5 is
// provisional: LayoutConnectors moves the connector to the symbol's right edge.
CInstAllOut* CInstCustom::CreateModuleOutput(int dataType, CSymbol* symbol, int x, int y) {
  auto* border = new CInstAllOut(m_pSynth, this, symbol, x, y);
  const CSymbOutput* pin = GetOutputPinTemplate(dataType);
  if (!pin) return border;
  const int n = int(m_outBorders.size());
  auto* conn = new CInstOutput(this, 5, 2 * n + 2);
  conn->SetPin(pin);
  conn->SetIndex(n);
  border->SetOutIndex(n);
  m_outputs.push_back(conn);
  m_outBorders.push_back(border);
  if (m_fill) m_fill->outs.push_back(border);
  return border;
}

CLink* CInstCustom::AddLink(CInst* source, CInst* target, int out, int in) {
  if (!source || !target) return nullptr;
  // Both indexes are checked before the link is made, so a refused request creates nothing. The
  // link enters the list only after both its ends are set.
  if (out < 0 || out >= source->GetOutputCount() || in < 0 || in >= target->GetInputCount()) return nullptr;
  auto* link = new CLink(this);
  link->SetEnd(target->Input(in));
  link->SetStart(source->Output(out));
  m_pContents->AddLink(link);
  return link;
}

// Searches depth first in list order: a child module is compared itself, then its contents, before
// the next child is looked at. The result can therefore lie several levels down.
CInst* CInstCustom::FindChildByType(int typeId) {
  for (CInst* c : m_pContents->m_children) {
    if (c->GetTypeId() == typeId) return c;
    if (c->IsModule())
      if (CInst* f = static_cast<CInstCustom*>(c)->FindChildByType(typeId)) return f;
  }
  return nullptr;
}

int CInstCustom::FindInputOfBorder(CInst* border) const {
  for (size_t i = 0; i < m_inBorders.size(); ++i)
    if (m_inBorders[i] == border) return int(i);
  return -1;
}

int CInstCustom::FindOutputOfBorder(CInst* border) const {
  for (size_t i = 0; i < m_outBorders.size(); ++i)
    if (m_outBorders[i] == border) return int(i);
  return -1;
}

// Setting the flag marks the module and every module above it. Clearing also climbs, but stops at
// the first level that still has a reason for the flag, a frozen link or a flagged child module.
// The levels above that one must keep theirs too, because they hold a flagged module. Going
// upwards is needed: a level's flag is cleared before its parent looks at it.
void CInstCustom::UpdateInfiniteLoopFlag(CInstCustom* module, bool set) {
  for (CInstCustom* m = module; m; m = m->GetParent()) {
    if (set) {
      m->m_flags |= kModuleInfiniteLoop;
    } else {
      m->m_pContents->SettleLinks();
      for (CLink* l : m->m_pContents->m_links)
        if (l->m_flags & CLink::kFrozen) return;
      for (CInst* c : m->m_pContents->m_children)
        if (c->IsModule() && (static_cast<CInstCustom*>(c)->m_flags & kModuleInfiniteLoop)) return;
      m->m_flags &= uint8_t(~kModuleInfiniteLoop);
    }
  }
}

namespace {
bool TreeHasSyncIdImpl(int id, CInst* root, CInst* excepted) {
  // Ids below 1 mean no id and match nothing. The excepted module is skipped together with
  // everything inside it.
  if (id < 1 || !root || !root->IsModule() || root == excepted) return false;
  auto* m = static_cast<CInstCustom*>(root);
  if (m->m_syncId == id) return true;
  for (CInst* c : m->Contents().m_children)
    if (c->IsModule() && TreeHasSyncIdImpl(id, c, excepted)) return true;
  return false;
}
// Walks the tree by the same rules as TreeHasSyncIdImpl, but does not stop at the first match. The
// count is added to what the caller put in counter.
void CountSyncRecursive(int id, CInst* root, CInst* excepted, int& counter) {
  if (id <= 0 || !root || !root->IsModule() || root == excepted) return;
  auto* m = static_cast<CInstCustom*>(root);
  if (m->m_syncId == id) ++counter;
  for (CInst* c : m->Contents().m_children) CountSyncRecursive(id, c, excepted, counter);
}
CInst* EngineRoot(CSynth* s) { return s ? s->GetRootInst() : nullptr; }
}  // namespace

bool ModuleTreeHasSyncId(int id, CInstCustom* root, CInstCustom* excepted) {
  return TreeHasSyncIdImpl(id, root, excepted);
}

bool CInstCustom::ContainsSyncId() {
  if (!m_pSynth || m_syncId < 1) return false;
  // The search starts at the engine's root and leaves this module out, so the question is whether
  // the id also occurs elsewhere. A copy nested inside this module is not seen.
  return TreeHasSyncIdImpl(m_syncId, EngineRoot(m_pSynth), this);
}

int CInstCustom::CountSyncCopies() {
  // The module counts itself as one, and the search that leaves it out adds the others: two
  // further copies give 3. With the not-counted flag set the others are not searched for and the
  // answer stays 1; without an id it is 0.
  int n = m_syncId > 0 ? 1 : 0;
  if (m_pSynth && m_syncId > 0 && !(m_flags & kModuleNotCountedAsCopy))
    CountSyncRecursive(m_syncId, EngineRoot(m_pSynth), this, n);
  return n;
}

void CInstCustom::ClearSyncIds() {
  m_syncId = 0;
  for (CInst* c : m_pContents->m_children)
    if (c->IsModule()) static_cast<CInstCustom*>(c)->ClearSyncIds();
}

bool CInstCustom::HasConnectorType(int tableIndex) {
  // Above 5 the table index runs one ahead of the type number. Indexes 5 and 6 both ask for type
  // 5, and index 7 asks for type 6.
  const int t = tableIndex > 5 ? tableIndex - 1 : tableIndex;
  for (CInstInput* i : m_inputs)
    if (i->GetType() == t) return true;
  for (CInstOutput* o : m_outputs)
    if (o->GetType() == t) return true;
  return false;
}

// Children are initialised first, except while the engine is collecting. Then the inputs with a
// fixed poly or mono type send it to what is linked outside. Each relink needs a new change id:
// L2R_ReLink ignores an id equal to the last one, so a shared id would serve only the first such
// input.
void CInstCustom::Init() {
  if (!m_pSynth || !m_pSynth->m_collecting)
    for (CInst* c : m_pContents->m_children) c->Init();
  if (m_pSynth) {
    for (int i = 0; i < GetInputCount() && i < int(m_inBorders.size()); ++i)
      if (m_inBorders[i] && (m_inBorders[i]->IsFixedPolyMono() || m_inBorders[i]->IsFixedBoolPolyMono()))
        L2R_ReLink(NewChangeId(), i);
  }
  if (PanelIsProperties()) SendPropertyLinks();
}

// Taken out or put back by an undo or a redo, the module's links go or come back one by one
// but stay in its connectors' lists: its pairs are brought up to date as while it is filled.
void CInstCustom::Detach() {
  // Stopping comes first, while the module is still in the engine's list and its children can be
  // reached. Reattach takes the steps the other way round and starts only after the base class has
  // put the module back.
  Stop();
  if (QuietRelinks::Active()) BeginFill();
  CInst::Detach();
  RemoveFromModuleList();
}

void CInstCustom::Reattach() {
  // The fill must be open before the base class brings the links back, since the type updates they
  // cause are the ones it shortens. If no edit is active, BeginFill does nothing.
  if (QuietRelinks::Active()) BeginFill();
  CInst::Reattach();
  Start();
  AddToModuleList();
}

void CInstCustom::Stop() {
  if (m_pSynth && KeepsModuleLists()) {
    // A copy is walked because a child may take itself off the start and stop list while it is
    // being stopped.
    const auto list = m_startStopList;
    for (CInst* c : list) c->Stop();
  }
  // The parent may lose its loop flag only if nothing else there needs it. This module's own flag
  // stays set, so it must already be out of the parent's children or it would count as the reason
  // to keep it; RemoveComponent and DestroyAll both empty its place first.
  if ((m_flags & kModuleInfiniteLoop) && GetParent()) UpdateInfiniteLoopFlag(GetParent(), false);
}

void CInstCustom::Start() {
  if (m_pSynth && KeepsModuleLists()) {
    const auto list = m_startStopList;
    for (CInst* c : list) c->Start();
  }
  // The flag that Stop may have cleared above this module is set again on every level, first on
  // the parent directly and then on the rest through UpdateInfiniteLoopFlag.
  if ((m_flags & kModuleInfiniteLoop) && GetParent()) {
    GetParent()->m_flags |= kModuleInfiniteLoop;
    if (GetParent()->GetParent()) UpdateInfiniteLoopFlag(GetParent()->GetParent(), true);
  }
}


CInst* CInstCustom::Duplicate(CInstCustom* target) {
  CSynth* engine = target ? target->m_pSynth : nullptr;
  // Redraws are held back while the copy is built. The count is raised only with an engine, and
  // every return path below has to lower it again, or drawing would stay suspended.
  if (engine) ++engine->m_redrawSuspendCount;
  // The record names children by list index: a numbering an edit deferred is done first.
  m_pContents->EnsureNumbered();
  // The copy is made by writing the module's saved form to memory and reading it into a new
  // module, so whatever the record does not hold is not copied by this step. The caption and the
  // panel pointers are set separately below.
  qv::CMemFile mem(1024);
  try {
    qv::CArchive ar(&mem, qv::CArchive::store);
    SaveBin(ar);
    ar.Flush();
  } catch (const SchematicSaveError&) {  // a level its record cannot hold: no copy
    if (engine) --engine->m_redrawSuspendCount;
    return nullptr;
  }
  mem.SeekToBegin();
  // Without a target the copy belongs to no engine and no parent, has no symbol and stands at 0,
  // 0. It is then up to the caller to own it.
  CInstCustom* copy = target ? new CInstCustom(engine, target, GetSymbol(), m_x, m_y)
                             : new CInstCustom(nullptr, nullptr, nullptr, 0, 0);
  // The copy is in the target's contents (with its list index) before its record is read.
  if (target) target->Contents().AddComponent(copy);
  try {
    qv::CArchive ar(&mem, qv::CArchive::load);
    int16_t type = 0;
    // The record starts with the component type, which SaveBin writes and LoadBin does not expect.
    // It is read here only to move past it.
    ar >> type;
    copy->LoadBin(ar, GetFileVersion());
  } catch (const std::exception&) {
    if (target) {
      // A copy that failed to load is taken out of the list directly, with no Detach, and the rest
      // are numbered again. This has to happen before the delete, or the target would keep a
      // pointer to freed memory.
      auto& kids = target->Contents().m_children;
      kids.erase(std::remove(kids.begin(), kids.end(), copy), kids.end());
      target->Contents().Renumber();
    }
    delete copy;
    if (engine) --engine->m_redrawSuspendCount;
    return nullptr;
  }
  copy->SetCaption(GetCaption());
  copy->Init();
  // The pointers cannot be copied, as they would name components of the source. The matching
  // component is looked up in the copy instead, of the same kind as in the original, and an
  // original without a panel leaves the copy without one.
  if (!m_pPanelComponent) {
    copy->m_pPanelComponent = nullptr;
  } else if (PanelIsProperties()) {
    copy->m_pPanelComponent = copy->FindPropertiesComponent();
  } else {
    copy->m_pPanelComponent = copy->FindPanelComponent();
  }
  copy->m_pModuleGui = m_pModuleGui ? copy->FindPanelComponent() : nullptr;
  if (engine) --engine->m_redrawSuspendCount;
  return copy;
}

std::string CInstCustom::GetHelpText() {
  // The first Tooltip Help child decides, even when its text is empty. Its text may contain a
  // backslash followed by the letter n, which becomes one line break; a backslash before any other
  // letter, or at the very end, stays as it is.
  for (CInst* c : m_pContents->m_children) {
    if (c->GetTypeId() != 170) continue;
    auto* help = dynamic_cast<CInstMHelp*>(c);
    std::string t = help ? help->GetText() : std::string();
    std::string out;
    for (size_t i = 0; i < t.size(); ++i) {
      if (t[i] == '\\' && i + 1 < t.size() && t[i + 1] == 'n') {
        out += '\n';
        ++i;
      } else {
        out += t[i];
      }
    }
    return out;
  }
  return std::string();
}

// ------------------------------------------------------------------------------------------
// Connector layout and types

namespace {
// Counters of work done by the layout and by the type updates, read through ConnectorLayoutVisits
// and ConnectorTypeVisits.
uint64_t g_layoutVisits = 0;
uint64_t g_typeVisits = 0;

// The order LayoutConnectors gives a border: top, then left.
std::pair<int, int> LayoutKey(CInst* b) {
  int l = 0, t = 0, w = 0, h = 0;
  b->GetRect(l, t, w, h, 1.0f);
  // The top stands first in the pair because pairs compare by their first member and use the
  // second only on a tie.
  return {t, l};
}

template <class Border, class Conn>
void SortSide(std::vector<Border*>& borders, std::vector<Conn*>& conns) {
  // Null entries out, then a stable sort by rectangle top, then left: ties keep their order.
  // A connector whose border has gone (only on a load being discarded) stays owned at the
  // end, so that the module still frees it.
  struct Side {
    int top, left;
    Border* border;
    Conn* conn;
  };
  // Borders and connectors are sorted as one record, so the pairs cannot come apart. Borders with
  // top and left (10, 5), (2, 9) and (2, 3) end up as third, second, first. Afterwards the border
  // array has no null entries, while the connector array can be longer by the orphans at its end.
  std::vector<Side> sides;
  std::vector<Conn*> orphans;
  const size_t n = std::min(borders.size(), conns.size());
  g_layoutVisits += n;
  sides.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    if (!conns[i]) continue;
    if (!borders[i]) {
      orphans.push_back(conns[i]);
      continue;
    }
    int l = 0, t = 0, w = 0, h = 0;
    borders[i]->GetRect(l, t, w, h, 1.0f);
    sides.push_back(Side{t, l, borders[i], conns[i]});
  }
  std::stable_sort(sides.begin(), sides.end(),
                   [](const Side& a, const Side& b) { return a.top != b.top ? a.top < b.top : a.left < b.left; });
  for (size_t i = n; i < conns.size(); ++i)
    if (conns[i]) orphans.push_back(conns[i]);
  std::vector<Border*> b;
  std::vector<Conn*> c;
  b.reserve(sides.size());
  c.reserve(sides.size() + orphans.size());
  for (const Side& s : sides) {
    b.push_back(s.border);
    c.push_back(s.conn);
  }
  c.insert(c.end(), orphans.begin(), orphans.end());
  borders = std::move(b);
  conns = std::move(c);
}

void SetInputConnType(CInstInput* c, int t) {
  // The pin is replaced only when the type really differs and a template for it exists. For a type
  // without a template the connector keeps the pin it has.
  if (c && c->GetType() != t)
    if (const CSymbInput* pin = GetInputPinTemplate(t)) c->SetPin(pin);
}
void SetOutputConnType(CInstOutput* c, int t) {
  if (c && c->GetType() != t)
    if (const CSymbOutput* pin = GetOutputPinTemplate(t)) c->SetPin(pin);
}
}  // namespace

uint64_t CInstCustom::ConnectorLayoutVisits() { return g_layoutVisits; }

void CInstCustom::LayoutConnectors() {
  // This layout does what a fill may have postponed, so nothing is owed any more.
  if (m_fill) m_fill->insOwed = m_fill->outsOwed = false;
  SortSide(m_inBorders, m_inputs);
  SortSide(m_outBorders, m_outputs);
  // Writes each place back into the connector and its border, which is how either finds the other
  // later. A connector left without a border still gets an index, hence the size test before the
  // border is touched. Vertical places are two squares apart, starting at 2.
  for (int k = 0; k < GetInputCount(); ++k) {
    m_inputs[size_t(k)]->SetIndex(k);
    if (k < int(m_inBorders.size())) m_inBorders[size_t(k)]->SetInIndex(k);
    m_inputs[size_t(k)]->m_xOffset = int16_t(m_xOffset);
    m_inputs[size_t(k)]->m_yOffset = int16_t(2 * k + 2);
  }
  for (int k = 0; k < GetOutputCount(); ++k) {
    m_outputs[size_t(k)]->SetIndex(k);
    if (k < int(m_outBorders.size())) m_outBorders[size_t(k)]->SetOutIndex(k);
    m_outputs[size_t(k)]->m_xOffset = uint8_t(GetSymbolWidth() + m_xOffset);
    m_outputs[size_t(k)]->m_yOffset = uint8_t(2 * k + 2);
  }
  // Three inputs and five outputs need 2 * 5 + 2 = 12 squares. The height only grows here;
  // removing connectors does not shrink the symbol. With a panel component the size is kept there,
  // and its layout is updated only when it was too low.
  const int need = 2 * std::max(GetInputCount(), GetOutputCount()) + 2;
  if (CInstModStart* p = AsPanel(m_pPanelComponent)) {
    if (p->m_symbolHeight < need) {
      p->m_symbolHeight = need;
      p->UpdateLayout();
    }
  } else {
    m_symbolHeight = std::max(m_symbolHeight, need);
  }
}

namespace {
// The last border of a side, added to a side laid out before, moved to its place in the order
// (after every border whose top, then left, is not greater: what a stable sort gives); answers
// that place, or -1 when the side is not in the shape this needs.
template <class Border, class Conn>
int PlaceLastBorder(std::vector<Border*>& borders, std::vector<Conn*>& conns) {
  // Relies on the other borders being in order already. A binary search finds the first whose key
  // is greater, and both arrays are then rotated alike so the pairs hold. With tops 2, 6, 6 and 9
  // at equal lefts, a new border with top 6 goes to place 3, before the 9.
  const size_t n = borders.size();
  if (n == 0 || conns.size() != n || !borders[n - 1] || !conns[n - 1]) return -1;
  auto key = [](Border* b) { return LayoutKey(b); };
  const std::pair<int, int> k = key(borders[n - 1]);
  size_t lo = 0, hi = n - 1;  // the first of the others whose key is greater
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    if (!borders[mid] || !conns[mid]) return -1;
    if (key(borders[mid]) > k) hi = mid;
    else lo = mid + 1;
  }
  std::rotate(borders.begin() + long(lo), borders.end() - 1, borders.end());
  std::rotate(conns.begin() + long(lo), conns.end() - 1, conns.end());
  return int(lo);
}
}  // namespace

int CInstCustom::LayoutAddedBorder(bool input) {
  const int n = input ? GetInputCount() : GetOutputCount();
  CInst* added = nullptr;
  if (input && n > 0 && m_inBorders.size() == size_t(n)) added = m_inBorders.back();
  if (!input && n > 0 && m_outBorders.size() == size_t(n)) added = m_outBorders.back();
  // The new border is expected at the end of a side that has as many borders as connectors.
  // Otherwise it cannot be told which one is new, so the whole side is laid out and -1 is
  // answered.
  if (!added) {
    LayoutConnectors();
    return -1;
  }
  if (m_fill && !AsPanel(m_pPanelComponent)) {
    // A side of added borders only is laid out once, by the layout that ends the fill.
    int& count = input ? m_fill->addedIns : m_fill->addedOuts;
    bool& owed = input ? m_fill->insOwed : m_fill->outsOwed;
    // So far this side holds only borders added during the fill, so sorting waits until EndFill.
    // The height is raised at once because others may ask for it. The place returned, the last, is
    // provisional until that layout.
    if (++count == n) {
      owed = true;
      m_symbolHeight = std::max(m_symbolHeight, 2 * std::max(GetInputCount(), GetOutputCount()) + 2);
      return n - 1;
    }
    // The side has changed so that the layout can wait no longer. The full layout also clears the
    // debt, and the border's place must be read from the border afterwards because sorting may
    // have moved it.
    if (owed) {
      LayoutConnectors();
      return input ? static_cast<CInstAllIn*>(added)->m_inIndex : static_cast<CInstAllOut*>(added)->m_outIndex;
    }
  }
  // A module with a panel component takes the full layout, since its size is held by the panel.
  // Without one, only the places from the new border onwards change, and the loops below start
  // there.
  const int at = AsPanel(m_pPanelComponent) ? -1
                 : input                    ? PlaceLastBorder(m_inBorders, m_inputs)
                                            : PlaceLastBorder(m_outBorders, m_outputs);
  if (at < 0) {
    LayoutConnectors();
    return input ? static_cast<CInstAllIn*>(added)->m_inIndex : static_cast<CInstAllOut*>(added)->m_outIndex;
  }
  g_layoutVisits += size_t(input ? GetInputCount() : GetOutputCount()) - size_t(at);
  if (input) {
    for (int k = at; k < GetInputCount(); ++k) {
      m_inputs[size_t(k)]->SetIndex(k);
      m_inBorders[size_t(k)]->SetInIndex(k);
      m_inputs[size_t(k)]->m_xOffset = int16_t(m_xOffset);
      m_inputs[size_t(k)]->m_yOffset = int16_t(2 * k + 2);
    }
  } else {
    for (int k = at; k < GetOutputCount(); ++k) {
      m_outputs[size_t(k)]->SetIndex(k);
      m_outBorders[size_t(k)]->SetOutIndex(k);
      m_outputs[size_t(k)]->m_xOffset = uint8_t(GetSymbolWidth() + m_xOffset);
      m_outputs[size_t(k)]->m_yOffset = uint8_t(2 * k + 2);
    }
  }
  m_symbolHeight = std::max(m_symbolHeight, 2 * std::max(GetInputCount(), GetOutputCount()) + 2);
  return at;
}

void CInstCustom::SetPanelSize(float width, float height) {
  // Without a panel component the requested height is replaced by 3. The width loses the two
  // squares that GetRect adds at the sides, with a minimum of 2, and the connectors can demand
  // more height: width 10, height 5 and three inputs give 8 by 8.
  if (!m_pPanelComponent) height = 3.0f;
  const int w = std::max(int(width - 2.0f), 2);
  const int h = std::max(int(height), 2 * std::max(GetInputCount(), GetOutputCount()) + 2);
  if (CInstModStart* p = AsPanel(m_pPanelComponent)) {
    p->m_symbolWidth = w;
    p->m_symbolHeight = h;
    p->UpdateLayout();
  } else {
    m_symbolWidth = w;
    m_symbolHeight = h;
  }
  LayoutConnectors();
}

namespace {
int IndexOfBorder(const CInstAllIn* b) { return b->m_inIndex; }
int IndexOfBorder(const CInstAllOut* b) { return b->m_outIndex; }

// A pair whose update would leave it as it is, whatever else changed: a template border
// (and not a stream output border, which relinks) linked on both sides.
bool PairSettled(CInstAllIn* b, CInstInput* c) {
  CInstOutput* o = b->Output(0);
  return o && c && !(b->m_typeFlags & kBorderDeclared) && o->GetLinkCount() > 0 && c->GetLinkCount() > 0;
}
bool PairSettled(CInstAllOut* b, CInstOutput* c) {
  CInstInput* n = b->Input(0);
  return n && c && !(b->m_typeFlags & (kBorderDeclared | kBorderStream)) && n->GetType() != 39 &&
         n->GetLinkCount() > 0 && c->GetLinkCount() > 0;
}

// The held borders whose pairs are now settled leave the hold; the changed pair's border
// stays in it while its pair is not settled.
template <class Border, class Conn>
void KeepUnsettled(std::vector<Border*>& held, const std::vector<Border*>& borders, const std::vector<Conn*>& conns,
                   int changed) {
  // The changed border is added before the clearing out, so it is held exactly when its pair is
  // not settled. A held border whose index no longer leads back to it cannot be judged and stays.
  Border* b = borders[size_t(changed)];
  if (b && std::find(held.begin(), held.end(), b) == held.end()) held.push_back(b);
  const int n = int(std::min(borders.size(), conns.size()));
  held.erase(std::remove_if(held.begin(), held.end(),
                            [&](Border* h) {
                              const int k = IndexOfBorder(h);
                              return k >= 0 && k < n && borders[size_t(k)] == h && PairSettled(h, conns[size_t(k)]);
                            }),
             held.end());
}
}  // namespace

uint64_t CInstCustom::ConnectorTypeVisits() { return g_typeVisits; }

// The changed pair and those of the held borders, in the order the side's layout gives them
// (top, then left, then index, when the layout waits); every pair of the side when a held
// border is not where its index says.
template <class Border>
std::vector<int> CInstCustom::PairsToUpdate(std::vector<Border*>& held, const std::vector<Border*>& borders, int count,
                                            int changed, bool unsorted) {
  std::vector<int> pairs;
  pairs.reserve(held.size() + 1);
  pairs.push_back(changed);
  // Without a border at the changed place, or with a held border that is not where its index says,
  // the short list cannot be trusted and every pair is updated.
  bool all = !borders[size_t(changed)];
  for (Border* b : held) {
    const int k = IndexOfBorder(b);
    if (k < 0 || k >= count || borders[size_t(k)] != b) all = true;
    else pairs.push_back(k);
  }
  if (all) {
    pairs.resize(size_t(count));
    for (int i = 0; i < count; ++i) pairs[size_t(i)] = i;
    return pairs;
  }
  // The changed pair is usually among the held ones as well; without this step it would be updated
  // twice.
  std::sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  // While a layout is owed, index order is not yet the order on screen. If pair 0 has top 20 and
  // pair 1 has top 4, pair 1 is updated first, as it would be after sorting.
  if (unsorted && pairs.size() > 1) {
    std::vector<std::pair<std::pair<int, int>, int>> keyed;
    keyed.reserve(pairs.size());
    for (int k : pairs) keyed.emplace_back(LayoutKey(borders[size_t(k)]), k);
    std::sort(keyed.begin(), keyed.end());
    for (size_t i = 0; i < keyed.size(); ++i) pairs[i] = keyed[i].second;
  }
  return pairs;
}

void CInstCustom::UpdateInputTypes(int changed) {
  const int n = std::min(GetInputCount(), int(m_inBorders.size()));
  // Outside a fill, or with an index that names no pair, such as -1, every pair is updated. During
  // a fill only the changed pair and those still held are, because an update would leave settled
  // pairs as they are.
  if (!m_fill || changed < 0 || changed >= n) {
    for (int i = 0; i < n; ++i) UpdateInputPair(i);
    return;
  }
  // An update can relink, and that can change the arrays or end the fill. The bounds are therefore
  // tested again for each pair, and the fill itself once more after the loop.
  for (int i : PairsToUpdate(m_fill->ins, m_inBorders, n, changed, m_fill->insOwed))
    if (i < std::min(GetInputCount(), int(m_inBorders.size()))) UpdateInputPair(i);
  if (m_fill && changed < std::min(GetInputCount(), int(m_inBorders.size())))
    KeepUnsettled(m_fill->ins, m_inBorders, m_inputs, changed);
}

void CInstCustom::UpdateOutputTypes(int changed) {
  const int n = std::min(GetOutputCount(), int(m_outBorders.size()));
  if (!m_fill || changed < 0 || changed >= n) {
    for (int j = 0; j < n; ++j) UpdateOutputPair(j);
    return;
  }
  for (int j : PairsToUpdate(m_fill->outs, m_outBorders, n, changed, m_fill->outsOwed))
    if (j < std::min(GetOutputCount(), int(m_outBorders.size()))) UpdateOutputPair(j);
  if (m_fill && changed < std::min(GetOutputCount(), int(m_outBorders.size())))
    KeepUnsettled(m_fill->outs, m_outBorders, m_outputs, changed);
}

void CInstCustom::BeginFill() {
  // A fill needs an open edit, whose end calls EndFill; without one it is not started and updates
  // stay complete. All present borders start as held, since nothing is known about their pairs
  // yet.
  if (m_fill || !RelinkBatch::AtClose(this, &CInstCustom::EndFill)) return;
  m_fill = std::make_unique<Fill>();
  for (CInstAllIn* b : m_inBorders)
    if (b) m_fill->ins.push_back(b);
  for (CInstAllOut* b : m_outBorders)
    if (b) m_fill->outs.push_back(b);
}

void CInstCustom::EndFill(void* module) {
  auto* m = static_cast<CInstCustom*>(module);
  // The debt is read before the fill is dropped, and the layout runs after it, so the layout
  // already works in the normal state.
  const bool owed = m->m_fill && (m->m_fill->insOwed || m->m_fill->outsOwed);
  m->m_fill.reset();
  if (owed) m->LayoutConnectors();
}

void CInstCustom::ForgetFillBorder(const CInst* border) {
  // The hold keeps plain pointers, so a border that leaves the module has to be removed from it,
  // or a later update would use it.
  if (!m_fill) return;
  auto& ins = m_fill->ins;
  auto& outs = m_fill->outs;
  ins.erase(std::remove(ins.begin(), ins.end(), border), ins.end());
  outs.erase(std::remove(outs.begin(), outs.end(), border), outs.end());
}

void CInstCustom::UpdateInputPair(int i) {
  ++g_typeVisits;
  CInstAllIn* b = m_inBorders[size_t(i)];
  CInstInput* c = m_inputs[size_t(i)];
  CInstOutput* o = b ? b->Output(0) : nullptr;
  if (!o) return;
  // Brings a pair to one type, starting from the border's inner output. The code treats 20 as not
  // yet decided: with no links inside, the type of the outer link is taken; with links inside but
  // none outside, the inner links are asked. A type already found stays as long as either side has
  // a link.
  int t = o->GetType();
  if (b->IsOutputTemplate(0)) {
    if (t == 20 && o->GetLinkCount() == 0) {
      t = (c->GetLinkCount() && m_pSynth) ? c->GetLinkedType() : 20;
    } else if (t == 20) {
      if (c->GetLinkCount() == 0 && m_pSynth) {
        const int r = o->GetTemplateType(NewChangeId());
        if (r != 0 && r != 20) t = r;
      }
    } else if (o->GetLinkCount() == 0 && c->GetLinkCount() == 0 && !ConnectorTypeLoading()) {
      // With its last link gone, a template border forgets the type it had taken, flags included,
      // and can take another one next time.
      b->m_typeFlags = 0;
      t = 20;
    }
  } else if (b->IsFixedPolyMono() || b->IsFixedBoolPolyMono()) {
    c->SetInOutType(NewChangeId(), t);
  }
  // Type 0 counts as undecided as well. Both sides are then set to the same type, which is the
  // rule this method keeps.
  if (t == 0) t = 20;
  SetInputConnType(c, t);
  SetOutputConnType(o, t);
}

void CInstCustom::UpdateOutputPair(int j) {
  ++g_typeVisits;
  CInstAllOut* b = m_outBorders[size_t(j)];
  CInstOutput* c = m_outputs[size_t(j)];
  CInstInput* n = b ? b->Input(0) : nullptr;
  if (!n) return;
  // The mirror of UpdateInputPair: here the border's inner side is an input, so it asks its own
  // link for a type and the outer connector asks what it feeds.
  int t = n->GetType();
  if (b->IsInputStream(0)) {
    // A stream output starts again from 39 on each update. The relink may change the inner input,
    // so its type is read afresh afterwards; it is announced inwards when nothing is linked
    // outside or the type is still 39.
    SetInputConnType(n, 39);
    c->ReLink2(NewChangeId());
    t = n->GetType();
    if ((c->GetLinkCount() == 0 || t == 39) && m_pSynth) n->SetInOutType(NewChangeId(), t);
  } else if (b->IsFixedPolyMono() || b->IsFixedBoolPolyMono()) {
    n->SetInOutType(NewChangeId(), t);
  }
  if (b->IsInputTemplate(0)) {
    if (t == 20 && n->GetLinkCount() == 0) {
      if (c->GetLinkCount() && m_pSynth) {
        const int r = c->GetTemplateType(NewChangeId());
        t = (r != 0 && r != 20) ? r : 20;
      } else {
        t = 20;
      }
    } else if (t == 20) {
      if (c->GetLinkCount() == 0 && m_pSynth) t = n->GetLinkedType();
    } else if (n->GetLinkCount() == 0 && c->GetLinkCount() == 0 && !ConnectorTypeLoading()) {
      b->m_typeFlags = 0;
      t = 20;
    }
  }
  if (t == 0) t = 20;
  SetOutputConnType(c, t);
  SetInputConnType(n, t);
}

// ------------------------------------------------------------------------------------------
// Panel components

void CInstCustom::RegisterPanelComponent(CInst* c) {
  // Null takes both current components away but leaves the list of registered ones as it is.
  if (!c) {
    m_pPanelComponent = nullptr;
    m_pModuleGui = nullptr;
    LayoutConnectors();
    return;
  }
  CInstModStart* p = AsPanel(c);
  // A panel component placed by hand takes over from the automatic one, which is suspended rather
  // than deleted so that UnregisterPanelComponent can bring it back. The automatic component
  // registers here too, and the comparison keeps it from suspending itself.
  if (p && !p->IsProperties() && m_pAutoGui && m_pAutoGui->m_enabled && c != m_pAutoGui->m_pGui) m_pAutoGui->Suspend();
  if (p && p->IsProperties() && m_pAutoProps && m_pAutoProps->m_enabled && c != m_pAutoProps->m_pProps)
    m_pAutoProps->Suspend();
  m_panelList.push_back(c);
  // A properties component does not displace a panel component that is already current; it is only
  // listed. A Module GUI registered later does displace a properties component.
  if (p && p->IsProperties() && m_pPanelComponent) return;
  m_pPanelComponent = c;
  if (p && !p->IsProperties()) m_pModuleGui = c;
  if (p) p->UpdateLayout();
  LayoutConnectors();
}

void CInstCustom::UnregisterPanelComponent(CInst* c) {
  CInstModStart* p = AsPanel(c);
  // An automatic panel that was suspended returns when a component of the same kind leaves. One
  // that was switched off by hand is not marked suspended and stays off.
  if (p && !p->IsProperties() && m_pAutoGui && c != m_pAutoGui->m_pGui && m_pAutoGui->m_suspended)
    m_pAutoGui->SetEnabled(true);
  if (p && p->IsProperties() && m_pAutoProps && c != m_pAutoProps->m_pProps && m_pAutoProps->m_suspended)
    m_pAutoProps->SetEnabled(true);
  if (c == m_pPanelComponent) m_pPanelComponent = nullptr;
  m_panelList.erase(std::remove(m_panelList.begin(), m_panelList.end(), c), m_panelList.end());
  // When some other component goes, the Module GUI becomes the current one, or none does if there
  // is no Module GUI.
  if (c == m_pModuleGui) m_pModuleGui = nullptr;
  else m_pPanelComponent = m_pModuleGui;
}

bool CInstCustom::EnableAutoGui() {
  // An automatic panel that exists is switched on again and not rebuilt. A new one is made only
  // when no Module GUI is listed, so an automatic panel does not compete with one placed by hand;
  // false tells that it was refused or could not be made.
  if (m_pAutoGui) {
    m_pAutoGui->SetEnabled(true);
    return true;
  }
  for (CInst* c : m_panelList)
    if (CInstModStart* p = AsPanel(c); p && !p->IsProperties()) return false;
  m_pAutoGui.reset(CModuleAutoGui::Create(this));
  return m_pAutoGui != nullptr;
}

bool CInstCustom::EnableAutoProperties() {
  if (m_pAutoProps) {
    m_pAutoProps->SetEnabled(true);
    return true;
  }
  for (CInst* c : m_panelList)
    if (CInstModStart* p = AsPanel(c); p && p->IsProperties()) return false;
  m_pAutoProps.reset(CModuleAutoProps::Create(this));
  return m_pAutoProps != nullptr;
}

void CInstCustom::ToggleAutoGui() {
  if (!m_pAutoGui || !m_pAutoGui->m_enabled) {
    EnableAutoGui();
    return;
  }
  m_pAutoGui->SetEnabled(false);
  RefreshPanelAndLayout();
}

void CInstCustom::ToggleAutoProperties() {
  if (!m_pAutoProps || !m_pAutoProps->m_enabled) {
    EnableAutoProperties();
    return;
  }
  m_pAutoProps->SetEnabled(false);
  RefreshPanelAndLayout();
}

bool CInstCustom::CanToggleAutoGui() {
  // An existing Module GUI only prevents switching on. An automatic panel that is active can be
  // switched off although it is listed itself.
  if (!HasAutoGui() && CountListedItems() > 0) return false;
  return IsEditable() || ModuleSettings().advancedMode;
}

bool CInstCustom::CanToggleAutoProperties() {
  if (!HasAutoProperties() && HasPropertiesComponent()) return false;
  return IsEditable() || ModuleSettings().advancedMode;
}

bool CInstCustom::HasAutoGui() const { return m_pAutoGui && m_pAutoGui->m_enabled; }
bool CInstCustom::HasAutoProperties() const { return m_pAutoProps && m_pAutoProps->m_enabled; }
bool CInstCustom::IsAutoGuiComponent(CInst* c) const { return c && m_pAutoGui && c == m_pAutoGui->m_pGui; }
bool CInstCustom::IsAutoPropertiesComponent(CInst* c) const {
  return c && m_pAutoProps && c == m_pAutoProps->m_pProps;
}

CInst* CInstCustom::FindPanelComponent() {
  for (CInst* c : m_panelList)
    if (CInstModStart* p = AsPanel(c); p && !p->IsProperties()) return c;
  return nullptr;
}

CInst* CInstCustom::FindPropertiesComponent() {
  for (CInst* c : m_panelList)
    if (CInstModStart* p = AsPanel(c); p && p->IsProperties()) return c;
  return nullptr;
}

int CInstCustom::CountListedItems() {
  int n = 0;
  for (CInst* c : m_panelList)
    if (CInstModStart* p = AsPanel(c); p && !p->IsProperties()) ++n;
  return n;
}

bool CInstCustom::PanelIsProperties() {
  CInstModStart* p = AsPanel(m_pPanelComponent);
  return p && p->IsProperties();
}

int CInstCustom::GetSymbolWidth() {
  // While a panel component is current its size is the symbol's size, and the module's own fields
  // are used only without one. Read sizes through these two methods, as the fields can be out of
  // date.
  if (CInstModStart* p = AsPanel(m_pPanelComponent)) return p->m_symbolWidth;
  return m_symbolWidth;
}

int CInstCustom::GetSymbolHeight() {
  if (CInstModStart* p = AsPanel(m_pPanelComponent)) return p->m_symbolHeight;
  return m_symbolHeight;
}

// ------------------------------------------------------------------------------------------
// Forwarding across the border (the operation table of forward_ops.h)

CInstInput* CInstCustom::InnerInputOfOutput(int out) {
  // The way across the border for calls arriving at an outer output: the border at the same index,
  // then its inner input. Null covers an index out of range and an empty entry, and the forwarding
  // methods then answer their neutral value.
  if (out < 0 || out >= int(m_outBorders.size()) || !m_outBorders[size_t(out)]) return nullptr;
  return m_outBorders[size_t(out)]->Input(0);
}

void CInstCustom::DrawThrough(CInstOutput* c, int changeId, qv::Graphics* g, float ox, float oy, float zoom,
                              CInst* drawState, const float* clip) {
  // While the contents are drawn for a given state, the engine's offset is raised by this module's
  // edit base. Nested modules add theirs on top, so each must subtract exactly what it added.
  const bool shift = drawState && m_pSynth && m_editBase > 0;
  if (shift) m_pSynth->m_holderOffset += m_editBase;
  c->Draw(changeId, g, ox, oy, zoom, drawState, clip);
  if (shift) m_pSynth->m_holderOffset -= m_editBase;
}

int CInstCustom::L2R_GetTemplateType(int changeId, int in) {
  // The module's own links are asked first, and only an answer of 0 leads inwards through the
  // border.
  if (const int t = CInst::L2R_GetTemplateType(changeId, in)) return t;
  if (m_askingTemplateType) return 0;  // a loop of links back into this module
  CInstOutput* o = InnerOutputOfInput(in);
  if (!o) return 0;
  m_askingTemplateType = true;
  const int t = o->GetTemplateType(changeId);
  m_askingTemplateType = false;
  return t;
}

// The counterpart of InnerInputOfOutput: calls arriving at an outer input continue from the
// border's inner output.
CInstOutput* CInstCustom::InnerOutputOfInput(int in) {
  if (in < 0 || in >= int(m_inBorders.size()) || !m_inBorders[size_t(in)]) return nullptr;
  return m_inBorders[size_t(in)]->Output(0);
}

// Lets a parameter list with commas pass through the operation tables as one macro argument.
#define QV_PARAMS(...) __VA_ARGS__
// Builds one forwarding method per row of the table: find the connector behind the border, answer
// the neutral value if there is none, otherwise make the call on it. A pull enters at an output
// and continues at the inner input.
#define QV_MODULE_PULL_BODY(ret, op, neutral, params, idx, call, msg) \
  ret CInstCustom::op params {                                        \
    CInstInput* c = InnerInputOfOutput(idx);                          \
    if (!c) return neutral;                                           \
    return call;                                                      \
  }
// The same for pushes, which enter at an input and continue at the inner output.
#define QV_MODULE_PUSH_BODY(ret, op, neutral, params, idx, call, msg) \
  ret CInstCustom::op params {                                        \
    CInstOutput* c = InnerOutputOfInput(idx);                         \
    if (!c) return neutral;                                           \
    return call;                                                      \
  }
QV_MODULE_PULLS(QV_MODULE_PULL_BODY)
QV_MODULE_PUSHES(QV_MODULE_PUSH_BODY)

void CInstCustom::L2R_ReLink(int changeId, int in) {
  if (in < 0 || in >= int(m_inBorders.size()) || !m_inBorders[size_t(in)]) return;
  CInstAllIn* b = m_inBorders[size_t(in)];
  // A border with a fixed type does not pass the relink on; it answers by sending its type back
  // out. That answer can return here through the links, so the last change id is remembered and a
  // repeat is ignored. Other borders hand the relink to the components inside.
  if (b->IsFixedPolyMono() || b->IsFixedBoolPolyMono()) {
    if (changeId == m_relinkId) return;
    m_relinkId = changeId;
    if (CInstInput* c = Input(in)) c->SetInOutType(NewChangeId(), c->GetType());
  } else if (CInstOutput* o = b->Output(0)) {
    o->ReLink2(changeId);
  }
}

void CInstCustom::R2L_SetInOutType(int changeId, int type, int out) {
  if (out >= 0 && out < int(m_outBorders.size()) && m_outBorders[size_t(out)])
    m_outBorders[size_t(out)]->R2L_SetInOutType(changeId, type, 0);
}

void CInstCustom::L2R_RelinkInLinksChanged(int changeId, int in) {
  // Shares m_relinkId with L2R_ReLink, so a change id that either has handled is not followed
  // again and a loop of links comes to an end.
  if (in < 0 || in >= int(m_inBorders.size()) || changeId == m_relinkId) return;
  m_relinkId = changeId;
  if (CInstOutput* c = InnerOutputOfInput(in)) c->RelinkInLinksChanged(changeId);
}

void CInstCustom::L2R_TriggerId2(QvWord, QvWord, QvWord c, int in) {
  if (CInstOutput* o = InnerOutputOfInput(in)) o->SetGenericType(int(c));
}

bool CInstCustom::IsInputTemplate(int in) {
  // What is an input on the outside is the border's output on the inside, so these four questions
  // go to the opposite side of the border. A place without a border answers false.
  return in >= 0 && in < int(m_inBorders.size()) && m_inBorders[size_t(in)] && m_inBorders[size_t(in)]->IsOutputTemplate(0);
}
bool CInstCustom::IsOutputTemplate(int out) {
  return out >= 0 && out < int(m_outBorders.size()) && m_outBorders[size_t(out)] &&
         m_outBorders[size_t(out)]->IsInputTemplate(0);
}
bool CInstCustom::IsInputStream(int in) {
  return in >= 0 && in < int(m_inBorders.size()) && m_inBorders[size_t(in)] && m_inBorders[size_t(in)]->IsOutputStream(0);
}
bool CInstCustom::IsOutputStream(int out) {
  return out >= 0 && out < int(m_outBorders.size()) && m_outBorders[size_t(out)] &&
         m_outBorders[size_t(out)]->IsInputStream(0);
}

void CInstCustom::AdoptInputType(int i) {
  if (i >= 0 && i < int(m_inBorders.size()) && m_inBorders[size_t(i)]) {
    CInstAllIn* b = m_inBorders[size_t(i)];
    CInstOutput* o = b->Output(0);
    // Only a template input that is still undecided takes a type over, and only from an existing
    // outer link that has one. SetOutputType is called on the base class by name, so no override
    // in the border runs.
    if (IsInputTemplate(i) && o && o->GetType() == 20) {
      CInstInput* c = Input(i);
      const int t = c && c->GetLinkCount() ? c->GetLinkedType() : 0;
      if (t != 20 && t != 0) {
        b->CInst::SetOutputType(0, t);
        if (t == 5 || t == 6 || t == 28 || t == 39) b->m_typeFlags |= 2;
        if (t == 25 || t == 31 || t == 44) b->m_typeFlags |= 4;
      }
    }
  }
  UpdateInputTypes(i);
}

void CInstCustom::AdoptOutputType(int j) {
  if (j >= 0 && j < int(m_outBorders.size()) && m_outBorders[size_t(j)]) {
    CInstAllOut* b = m_outBorders[size_t(j)];
    CInstInput* n = b->Input(0);
    CInstOutput* c = Output(j);
    // A stream output, or one whose outer connector has type 44, is set through the border's own
    // method and is finished there, without the update of the pairs at the end.
    if (IsOutputStream(j) || (c && c->GetType() == 44)) {
      b->ApplyInputType(0, (c && c->GetType() == 44) ? 44 : 39, false);
      return;
    }
    // An undecided template output asks outside for the type it feeds. The answers 0 and 20 decide
    // nothing and leave the border unchanged.
    if (IsOutputTemplate(j) && n && n->GetType() == 20 && c) {
      const int t = c->GetTemplateType(NewChangeId());
      if (t != 0 && t != 20) {
        b->CInst::SetInputType(0, t);
        if (t == 5 || t == 6 || t == 28 || t == 39) b->m_typeFlags |= 2;
        if (t == 25 || t == 31 || t == 44) b->m_typeFlags |= 4;
      }
    }
  }
  UpdateOutputTypes(j);
}

void CInstCustom::ReInit() {
  // Redraws are suspended for the whole pass, and the count must be lowered again at the end. The
  // fixed inputs relink after the children, each with its own change id for the reason given at
  // Init.
  if (m_pSynth) ++m_pSynth->m_redrawSuspendCount;
  for (CInst* c : m_pContents->m_children) c->ReInit();
  if (m_pSynth)
    for (int i = 0; i < int(m_inBorders.size()); ++i)
      if (m_inBorders[size_t(i)] && (m_inBorders[size_t(i)]->IsFixedPolyMono() || m_inBorders[size_t(i)]->IsFixedBoolPolyMono()))
        L2R_ReLink(NewChangeId(), i);
  if (m_pSynth) --m_pSynth->m_redrawSuspendCount;
}

void CInstCustom::OnPanelEvent(CMouseMsg* msg) {
  if (!m_pPanelComponent || !msg || m_panelMouseOff) return;
  const int k = msg->m_kind;
  // For these kinds of message the engine knows which module's panel is being handled, so the
  // panel can be mapped to the window while the call runs. The pointer is cleared straight
  // afterwards and must not be relied on later.
  if (m_pSynth && (k == 0 || k == 5 || k == 7 || k == 8)) m_pSynth->m_pPressedPanelModule = this;
  m_pPanelComponent->OnPanelEvent(msg);
  if (m_pSynth) m_pSynth->m_pPressedPanelModule = nullptr;
}

bool CInstCustom::PanelHitTest(float x, float y) {
  CInstModStart* p = AsPanel(m_pPanelComponent);
  if (!p) return false;
  // The point is in grid squares from the module's origin, and the edges of the area count as
  // inside. The view expects its own origin, so the area's corner is subtracted: with the area at
  // 1, 1, the point 2, 1.5 is asked for as 1, 0.5.
  if (x < p->m_areaX || x > p->m_areaX + p->m_areaW || y < p->m_areaY || y > p->m_areaY + p->m_areaH) return false;
  CInstOutput* o = p->Output(0);
  return o ? o->MouseEvent(m_panelEditFlag ? 0 : 1, NewChangeId(), x - p->m_areaX, y - p->m_areaY) : false;
}

int CInstCustom::GetPanelItemAt(float px, float py) {
  CInstModStart* p = AsPanel(m_pPanelComponent);
  if (!p) return 0;
  // The module is shown in its parent, so the parent's zoom applies; its own zoom serves only when
  // it has no parent. At zoom 8 with the module at 10, pixel 96 becomes (96 - 80) / 8 = 2 squares.
  const float z = GetParent() ? GetParent()->GetZoom() : m_zoom;
  const float x = (px - z * m_x) / z, y = (py - z * m_y) / z;
  if (x < p->m_areaX || x > p->m_areaX + p->m_areaW || y < p->m_areaY || y > p->m_areaY + p->m_areaH) return 0;
  CInstOutput* o = p->Output(0);
  const int r = o ? o->GetMouseCursor(NewChangeId(), x - p->m_areaX, y - p->m_areaY) : -1;
  // The view's answer of -1 for nothing found is turned into 0, the same result as outside the
  // area or without a panel.
  return r == -1 ? 0 : r;
}

bool CInstCustom::PanelContains(float x, float y) { return m_pPanelComponent && m_pPanelComponent->PanelContains(x, y); }

void CInstCustom::OpenPanelEditor(QvWord a, QvWord b, QvWord c, QvWord d) {
  if (m_pPanelComponent) m_pPanelComponent->OpenPanelEditor(a, b, c, d);
}

void CInstCustom::ClosePanelEditor() {
  if (m_pPanelComponent) m_pPanelComponent->ClosePanelEditor();
}

bool CInstCustom::HasPanelWindow() {
  CInstModStart* p = AsPanel(m_pPanelComponent);
  return p && p->m_pCaptureLink;
}

int CInstCustom::GetEditCount() {
  int sum = 0;
  for (CInst* c : m_pContents->m_children) {
    // Each child is given the sum of the counts before it, so its entries start where the previous
    // child's end: counts of 2, 0 and 3 give starts of 0, 2 and 2, and a total of 5. The order of
    // the children therefore matters.
    c->SetPanelFlag(sum);
    sum += c->GetEditCount();
  }
  m_editCount = sum;
  return sum;
}

void CInstCustom::FreeSharedTables() {
  for (CInst* c : m_pContents->m_children) c->FreeSharedTables();
}

CInst* CInstCustom::FindDeveloperChild() {
  for (CInst* c : m_pContents->m_children)
    if (c->GetTypeId() == 405) return c;
  return nullptr;
}

// A direct child of type 405 settles the answer as false; children further down are not searched.
bool CInstCustom::IsHighLevel() { return FindDeveloperChild() ? false : CInst::IsHighLevel(); }

void CInstCustom::TreeVisitA() {
  // The collected list holds components of the modules below and can be out of date after an edit,
  // so it is emptied before the visit goes down. Only child modules are visited.
  if (auto* v = dynamic_cast<CInstViewChildren*>(m_viewChildren)) v->ForgetList();
  for (CInst* c : m_pContents->m_children)
    if (c->IsModule()) c->TreeVisitA();
}

void CInstCustom::TreeVisitB(QvWord arg) {
  for (CInst* c : m_pContents->m_children) c->TreeVisitB(arg);
}

void CInstCustom::DrawSymbol(qv::Graphics* dc, float z, int x, int y) {
  if (!dc) return;
  const float left = float(x + m_xOffset) * z, top = float(y + m_yOffset) * z;
  const float w = float(GetSymbolWidth()) * z, h = float(GetSymbolHeight()) * z;
  qv::Pen pen(qv::Color(0, 255, 0), 3.0f);
  dc->DrawRectangle(&pen, left, top, w, h);
}

void CInstCustom::RebindPropertiesWireless() {
  const EngineHooks& h = GetEngineHooks();
  // The old bindings are removed before new ones are made, so none is left over. Either hook may
  // be missing and is then skipped. The output of an active automatic properties panel is reached
  // through that panel.
  auto rebind = [&](CInst* out) {
    if (!out) return;
    if (h.wirelessUnbindAll) h.wirelessUnbindAll(out);
    if (h.wirelessRebind) h.wirelessRebind(out);
  };
  for (CInst* c : m_pContents->m_children)
    if (c->IsWirelessOut() && c->GetCaption() == "Properties") rebind(c);
  if (m_pAutoProps && m_pAutoProps->m_enabled) rebind(m_pAutoProps->m_pWirelessOut);
}

void CInstCustom::GetRect(int& left, int& top, int& width, int& height, float z) {
  // The rectangle is one square wider than the symbol on each side: at zoom 1, a symbol of width 6
  // at position 10 with no offset covers 9 to 17. The height has no such margin.
  left = int(float(m_xOffset - 1) * z + float(m_x) * z);
  top = int(float(m_yOffset) * z + float(m_y) * z);
  width = int(float(GetSymbolWidth() + 2) * z);
  height = int(float(GetSymbolHeight()) * z);
}

bool CInstCustom::HitTest(int px, int py, float z) {
  // Tests the same area as GetRect, edges included, after moving the point to the module's origin.
  // A change to the margin in one of them has to be made in the other.
  const int lx = int(float(px) - float(m_x) * z), ly = int(float(py) - float(m_y) * z);
  return float(m_xOffset - 1) * z <= lx && lx <= float(m_xOffset + GetSymbolWidth() + 1) * z &&
         float(m_yOffset) * z <= ly && ly <= float(m_yOffset + GetSymbolHeight()) * z;
}

bool CInstCustom::L2R_AmIRunning(QvWord arg, int in) {
  // The question goes to whatever the inner side of this input feeds; with no border there,
  // nothing can be running.
  CInstOutput* c = InnerOutputOfInput(in);
  return c ? c->AmIRunning(arg) : false;
}
