// Installs the module services that the component core and the engine call through hooks.
#include "core/synth.h"
#include "modules/propbinding.h"
#include "modules/instcustom.h"

namespace {

CInstCustom* RootModuleOf(CSynth* engine) { return NewRootModule(engine); }

// One static object of this type fills both hook tables when the program's static objects are
// constructed, so the component core and the engine reach module code through plain function
// pointers and need no module class of their own. The lambdas capture nothing, which is what lets
// them convert to such pointers. Callers may pass a null module: the entries then do nothing or
// answer a neutral value.
struct Installer {
  Installer() {
    CModuleHooks h;
    h.AsInst = [](CInstCustom* m) -> CInst* { return m; };
    // The cast is unchecked, so the IsModule test before it carries the whole proof. A class that
    // answers true there must derive from CInstCustom.
    h.AsModule = [](CInst* c) -> CInstCustom* { return c && c->IsModule() ? static_cast<CInstCustom*>(c) : nullptr; };
    h.GetSynth = [](CInstCustom* m) -> CSynth* { return m ? m->m_pSynth : nullptr; };
    h.UpdateInfiniteLoopFlag = [](CInstCustom* m, bool frozen) { CInstCustom::UpdateInfiniteLoopFlag(m, frozen); };
    h.AddLink = [](CInstCustom* m, CLink* l) {
      if (m && m->m_pContents) m->m_pContents->AddLink(l);
    };
    h.RemoveLink = [](CInstCustom* m, CLink* l) {
      if (m && m->m_pContents) m->m_pContents->RemoveLink(l);
    };
    h.GetComponentCount = [](CInstCustom* m) { return m && m->m_pContents ? int(m->m_pContents->m_children.size()) : 0; };
    h.GetComponentAt = [](CInstCustom* m, int i) -> CInst* {
      // The index is compared as a signed int before it becomes a size_t. A negative one therefore
      // gives null instead of turning into a huge unsigned place.
      if (!m || !m->m_pContents || i < 0 || i >= int(m->m_pContents->m_children.size())) return nullptr;
      return m->m_pContents->m_children[size_t(i)];
    };
    h.AddComponent = [](CInstCustom* m, CInst* c) {
      if (m && m->m_pContents) m->m_pContents->AddComponent(c);
    };
    h.AddToActiveList = [](CInstCustom* m, CInst* c) {
      if (m) m->m_startStopList.push_back(c);
    };
    h.RemoveFromActiveList = [](CInstCustom* m, CInst* c) {
      if (!m) return;
      // Only the first match goes, and the loop must stop there because erase invalidates the
      // iterator. A child entered twice stays in the list once.
      auto& v = m->m_startStopList;
      for (auto it = v.begin(); it != v.end(); ++it)
        if (*it == c) {
          v.erase(it);
          break;
        }
    };
    h.CreateChildByType = [](CSynth* s, CInstCustom* m, int type, int x, int y) -> CInst* {
      return m ? m->CreateChildByType(s, m, type, x, y) : nullptr;
    };
    h.GetStoredFileVersion = [](CInstCustom* m) { return m ? int(m->m_createdVersion) : 115; };
    h.GetFlags = [](CInstCustom* m) -> uint8_t { return m ? m->m_flags : 0; };
    SetModuleHooks(h);

    EngineHooks& e = GetEngineHooks();
    e.createRootModule = &RootModuleOf;
    e.deleteModule = [](CInstCustom* m) { delete m; };
    e.instAsModule = [](CInst* c) -> CInstCustom* { return c && c->IsModule() ? static_cast<CInstCustom*>(c) : nullptr; };
    e.parentModule = [](CInstCustom* m) -> CInstCustom* { return m ? m->GetParent() : nullptr; };
    e.layoutConnectors = [](CInstCustom* m) {
      if (m) m->LayoutConnectors();
    };
    // The shown module changes: the module left hears its notice and closes its panel
    // editors; the module entered opens them with the view (zoom in thousandths, as the
    // editors take it) and hears its notice.
    e.leaveModule = [](CInstCustom* m) {
      if (!m) return;
      m->Contents().BroadcastReserved14();
      m->Contents().ClosePanelEditors();
    };
    e.enterModule = [](CInstCustom* m, void* window, float zoom, int viewX, int viewY) {
      if (!m) return;
      // The editors are opened before the notice goes out, the reverse of leaving, where the
      // notice comes first and the editors close after it. The zoom is cut to whole thousandths,
      // so 1.25 is passed as 1250.
      m->Contents().OpenPanelEditors(QvWord(window), QvWord(zoom * 1000), QvWord(viewX), QvWord(viewY));
      m->Contents().BroadcastReserved15();
    };
    // The shown module's view changes (zoom, scroll): its panel editors follow.
    e.applyModuleView = [](CInstCustom* m, void* window, float zoom, int viewX, int viewY) {
      if (m) m->Contents().OpenPanelEditors(QvWord(window), QvWord(zoom * 1000), QvWord(viewX), QvWord(viewY));
    };
    // A road installed earlier (another component class that opens a module) still
    // answers for the components this one does not know.
    static CInstCustom* (*earlierOpened)(CInst*) = e.openedModule;
    // The pointer found in the table is kept in a static, which this captureless lambda can read.
    // It has to be saved before the entry is overwritten here, otherwise the earlier answer would
    // be lost.
    e.openedModule = [](CInst* c) {
      CInstCustom* m = OpenedModuleOf(c);
      return m || !earlierOpened ? m : earlierOpened(c);
    };
    e.moduleDepthStep = [](CInstCustom* m) { return m ? m->GetDepthStep() : 1; };
    e.moduleEditBase = [](CInstCustom* m) { return m ? int(m->m_editBase) : 0; };
    e.moduleZoom = [](CInstCustom* m) { return m ? m->GetZoom() : 8.0f; };
    e.moduleScroll = [](CInstCustom* m, float* x, float* y) {
      // The two places are written separately and only when given. With no module the caller's
      // values stay as they were, so the caller should set them beforehand.
      if (m && x) *x = m->m_viewX;
      if (m && y) *y = m->m_viewY;
    };
    e.treeHasSyncId = [](int id, CInstCustom* m, CInstCustom* excluded) { return ModuleTreeHasSyncId(id, m, excluded); };
    e.countItems = [](CInstCustom* root, int32_t* rec, bool k1, bool k2, bool k3, bool k4) {
      if (!root || !rec) return;
      ModuleStatistics s;
      root->Contents().CountItems(s, k1, k2, k3, k4);
      // Slot 5 is fed with its own present value, so the loop can write the record in one run and
      // still leave that slot unchanged.
      const int32_t v[11] = {s.links,      s.modules,      s.components,      s.largestVisit, s.visits, rec[5],
                             s.innerLinks, s.innerModules, s.innerComponents, s.nesting,      s.syncModules};
      for (int i = 0; i < 11; ++i) rec[i] = v[i];
    };
    e.updatePresetManager = [](CInstCustom* root) {
      if (root) root->UpdatePresetManager();
    };
    e.clearSyncIds = [](CInstCustom* m) {
      if (m) m->ClearSyncIds();
    };
  }
} g_installer;

}  // namespace

CInstCustom* OpenedModuleOf(CInst* c) {
  if (!c) return nullptr;
  // A module opens itself. Another component opens the panel of its property link when it has one,
  // and null means there is nothing to open.
  if (c->IsModule()) return static_cast<CInstCustom*>(c);
  if (CPropertyBinding* b = c->GetPropertyLink()) return b->GetPanel();
  return nullptr;
}

// The null parent marks the root: walks up through GetParent end there.
CInstCustom* NewRootModule(CSynth* synth) { return new CInstCustom(synth, nullptr, GetModuleSymbol(), 10, 10); }
