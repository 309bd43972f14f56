/*
 * Turns a component into a list of child indices below a root module, and such a list back into
 * the component. GetPath climbs from the component and appends an index per level, so the
 * innermost index comes first; ResolvePath reads the list from its end to walk down from the root.
 * Both number a module's automatic panel components just after its children, and both cross from a
 * property component to its binding's panel module without using an index.
 */
#include "modules/instpath.h"

#include "modules/propbinding.h"
#include "core/synth.h"
#include "modules/autopanel.h"
#include "modules/borders.h"
#include "modules/guiobject.h"
#include "modules/instcustom.h"

namespace instpath {

namespace {

constexpr int kAutoPanelCount = 5;

// The five auto-panel components whether enabled or not (a component is matched to its
// index by identity; resolution asks for enabled panels only).
CInst* AnyAutoPanelComponent(CInstCustom* m, int k) {
  // The case numbers are the offsets that GetPath adds and ResolvePath subtracts, so both depend
  // on this order.
  if (!m) return nullptr;
  CModuleAutoGui* g = m->m_pAutoGui.get();
  CModuleAutoProps* p = m->m_pAutoProps.get();
  switch (k) {
    case 0: return g ? g->m_pGui : nullptr;
    case 1: return p ? p->m_pProps : nullptr;
    case 2: return g ? g->m_pWirelessIn : nullptr;
    case 3: return g ? g->m_pWirelessOut : nullptr;
    case 4: return p ? p->m_pWirelessOut : nullptr;
    default: return nullptr;
  }
}

bool IsHiddenChild(CInst* c, bool hide) {
  if (!hide || !c || !c->IsModule()) return false;
  return (static_cast<CInstCustom*>(c)->GetFlags() & kModuleExcludedFromExport) != 0;
}

// The owner of the property binding whose sub-schematic `top` (a root without parent) is.
CInst* PropertyOwnerOf(CInstCustom* top) {
  // The first border with a binding decides. Its binding's m_keepModule is set as a side effect of
  // the lookup.
  for (CInst* c : top->Contents().m_children) {
    int t = c->GetTypeId();
    if (t != 138 && t != 139) continue;
    if (t == 138) {
      auto* in = dynamic_cast<CInstAllIn*>(c);
      if (!in || !in->IsPropertyForwarder()) continue;
      auto* b = static_cast<CInstAllInProp*>(in)->m_pBinding;
      if (!b) continue;
      b->m_keepModule = 1;
      return b->m_pOwner;
    }
    auto* out = dynamic_cast<CInstAllOut*>(c);
    if (!out || !out->IsPropertyForwarder()) continue;
    auto* b = static_cast<CInstAllOutProp*>(out)->m_pBinding;
    if (!b) continue;
    b->m_keepModule = 1;
    return b->m_pOwner;
  }
  return nullptr;
}

}  // namespace

CInst* AutoPanelComponent(CInstCustom* m, int k) {
  if (!m) return nullptr;
  bool front = k == 0 || k == 2 || k == 3;
  if (front ? !m->HasAutoGui() : !m->HasAutoProperties()) return nullptr;
  return AnyAutoPanelComponent(m, k);
}

// True with an empty path when the component is the root itself. On false, the path may still hold
// the indices gathered before the climb failed.
bool GetPath(CInst* component, CInstCustom* root, std::vector<int32_t>& path) {
  path.clear();
  if (!component || !root) return false;
  CSynth* s = root->m_pSynth;
  bool hide = s && s->m_exportSave;
  CInst* cur = component;
  bool found = cur == static_cast<CInst*>(root);
  while (!found && cur && cur->GetParent()) {
    CInstCustom* p = cur->GetParent();
    auto& kids = p->Contents().m_children;
    int n = static_cast<int>(kids.size());
    int skipped = 0;
    bool placed = false;
    for (int i = 0; i < n; ++i) {
      bool hidden = IsHiddenChild(kids[i], hide);
      if (kids[i] == cur) {
        if (hidden) return false;
        // Excluded modules ahead of it don't count during an export save: index 4 with one such
        // module before it gives 3.
        path.push_back(i - skipped);
        placed = true;
        break;
      }
      if (hidden) ++skipped;
    }
    if (!placed) {
      for (int k = 0; k < kAutoPanelCount; ++k) {
        if (AnyAutoPanelComponent(p, k) == cur) {
          // With 10 children, 2 of them skipped, the part k = 3 gets 11.
          path.push_back(n - skipped + k);
          placed = true;
          break;
        }
      }
    }
    // A component that its parent neither lists nor owns as a panel part has no path.
    if (!placed) return false;
    if (p == root) {
      found = true;
      break;
    }
    cur = p;
    // A parentless module other than the root may be a binding's panel; the climb then goes on
    // from the owning component.
    if (!p->GetParent()) {
      CInst* owner = PropertyOwnerOf(p);
      if (owner) cur = owner;
    }
  }
  return found;
}

// indices[0] is the count and that many indices must follow; null or a count of 0 gives the root.
CInst* ResolvePath(CInstCustom* root, const int32_t* indices) {
  if (!root) return nullptr;
  int32_t c = indices ? indices[0] : 0;
  CInst* p = root;
  for (int32_t i = c; i >= 1; --i) {
    if (!p) return nullptr;
    if (!p->IsModule() && p->IsPropertyBound()) {
      CPropertyBinding* b = p->GetPropertyLink();
      // The panel module may not exist yet, so it is created on demand before descending.
      if (b && !b->m_pPanel) {
        p->CreatePropertyLink();
        b = p->GetPropertyLink();
      }
      if (b) b->m_keepModule = 1;
      p = b ? static_cast<CInst*>(b->m_pPanel) : nullptr;
      if (!p) return nullptr;
    }
    if (!p->IsModule()) return nullptr;
    auto* m = static_cast<CInstCustom*>(p);
    int64_t n = static_cast<int64_t>(m->Contents().m_children.size());
    int64_t v = indices[i];
    // With 10 children, 0 to 9 are children and 10 to 14 panel parts; anything else ends in null.
    if (v >= 0 && v < n)
      p = m->Contents().m_children[static_cast<size_t>(v)];
    else if (v >= n && v < n + kAutoPanelCount)
      p = AutoPanelComponent(m, static_cast<int>(v - n));
    else
      p = nullptr;
  }
  return p;
}

CInst* ResolvePath(CInstCustom* root, const std::vector<int32_t>& path) {
  std::vector<int32_t> v;
  v.reserve(path.size() + 1);
  v.push_back(static_cast<int32_t>(path.size()));
  v.insert(v.end(), path.begin(), path.end());
  return ResolvePath(root, v.data());
}

}  // namespace instpath
