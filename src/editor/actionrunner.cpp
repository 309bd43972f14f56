// The one action runner: every undoable edit of a schematic window (and of `qvtool edit`)
// runs through RunEditorAction; UndoLast and RedoLast take back and replay whole groups.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/quietrelinks.h"
#include "core/relinkbatch.h"
#include "core/synth.h"
#include "editor/action.h"
#include "editor/actions.h"
#include "modules/propbinding.h"
#include "editor/schematicwnd.h"
#include "editor/undostack.h"
#include "modules/instcustom.h"
#include "platform/archive.h"
#include "platform/msgbox.h"
#include "platform/safefile.h"

namespace {

int g_lastReplicas = 0;
std::string g_lastRefusal;
EditSnapshotHook g_snapshot = nullptr;
AfterEditHook g_afterEdit = nullptr;
LevelRefusalHook g_levelRefusal = nullptr;

// The action recorder of QV_ACTION_LOG: one entry (a zero byte and the action's record)
// appended per action; the file is opened and closed for each entry. A failed write is
// reported once on stderr and recording stops (a full disk must not end the program).
struct ActionRecorder {
  bool disabled = false;
  void Record(ModifierAction* a) {
    const char* file = std::getenv("QV_ACTION_LOG");
    if (disabled || !file || !*file || !a) return;
    qv::CMemFile mem;
    try {
      qv::CArchive ar(&mem, qv::CArchive::store);
      ar << uint8_t(0);
      a->Write(ar);
      ar.Flush();
    } catch (const std::exception& e) {
      Fail(file, e.what());
      return;
    }
    // Opened without waiting (a FIFO would block an ordinary open) and only a regular file
    // is written: a FIFO, a device or a folder stops the recording with one message.
    const int fd = ::open(file, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    struct stat st {};
    if (fd < 0 && errno != ENXIO && errno != EISDIR) return;  // cannot open: skipped, the next action tries again
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      if (fd >= 0) ::close(fd);
      Fail(file, "not a regular file");
      return;
    }
    const size_t n = size_t(mem.GetLength());
    size_t done = 0;
    {
      qv::ScopedIgnoreFileSizeSignal noSignal;
      while (done < n) {
        const ssize_t w = ::write(fd, mem.data() + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += size_t(w);
      }
    }
    const bool closed = ::close(fd) == 0;
    if (done != n || !closed) Fail(file, "write failed");
  }
  void Fail(const char* file, const char* why) {
    std::fprintf(stderr, "action log %s: %s; recording stopped\n", file, why);
    disabled = true;
  }
};
ActionRecorder g_recorder;

CInstCustom* ActingModule(CSchematicWnd* w, ModifierAction* a) {
  CSchematicModifier& m = w->Modifier();
  // A front-panel action acts in the module whose panel the window's panel editor shows.
  if (a->IsFrontPanelAction())
    if (CInstCustom* p = w->PanelEditor().GetModule().AsModule()) return p;
  if (a->ActsOnSelectedModule() && m.Selection().size() == 1 && m.Selection()[0].IsModule())
    return m.Selection()[0].AsModule();
  if (CInstCustom* mod = a->module.AsModule()) return mod;
  return m.GetCurrentModule().AsModule();
}

std::vector<ModifierAction*> MakeReplicas(CSchematicWnd* w, ModifierAction* a) {
  std::vector<ModifierAction*> out;
  if (!a->ReplicateToCopies()) return out;
  CSynth* s = w->Synth();
  CInstCustom* root = s ? s->m_pRootModule : nullptr;
  InstRef src = InstRef(ActingModule(w, a)).GetSyncModule();
  if (!root || !src.AsModule()) return out;
  return w->Modifier().CloneForCopies(a, src.AsModule());
}

void Settle(CSchematicWnd* w, bool streams) {
  CSynth* s = w->Synth();
  w->Modifier().SetActionFlag(w->Undo().IsModified() ? 1 : 0);
  if (s) s->UpdateAfterEdit(streams, false, true);
  if (g_afterEdit) g_afterEdit(w);
  if (g_snapshot) g_snapshot(w);
  if (w->m_onEdited) w->m_onEdited();
}

}  // namespace

int LastReplicaCount() { return g_lastReplicas; }
const std::string& LastActionRefusal() { return g_lastRefusal; }
void SetEditSnapshotHook(EditSnapshotHook hook) { g_snapshot = hook; }
void SetAfterEditHook(AfterEditHook hook) { g_afterEdit = hook; }
void SetLevelRefusalHook(LevelRefusalHook hook) { g_levelRefusal = hook; }
std::string LevelRefusal(CSchematicWnd* w, CInstCustom* level) {
  return g_levelRefusal ? g_levelRefusal(w, level) : std::string();
}

UndoStack& CSchematicWnd::Undo() {
  if (!m_undoStack) m_undoStack = std::make_unique<UndoStack>();
  return *m_undoStack;
}

void ReleaseUndoStack(CSchematicWnd* w) {
  if (!w) return;
  if (!w->Synth()) {
    w->Undo().Clear();
    return;
  }
  CSynth* s = w->Synth();
  const uint8_t old = s->m_deleting;
  s->m_deleting = 1;
  w->Undo().Clear();
  s->m_deleting = old;
}

namespace {
// The schematic's record limits (a level's component and link counts, the components a link
// can name): an edit that would pass one is refused, so that every state the editor makes
// can be saved. The tree is checked before and after; one that already passes a limit (made
// outside the editor) is not held against the edits that follow.
std::string TreeLimitMessage(CSchematicWnd* w) {
  CSynth* s = w->Synth();
  CInstCustom* top = s ? s->m_pRootModule : nullptr;
  return top ? top->Contents().TreeRecordLimitMessage() : std::string();
}

// The levels of module records the document's file would nest. The program and the tools
// load the document's root inside the engine's top module, which is not written itself.
int RecordNesting(CSchematicWnd* w) {
  CSynth* s = w->Synth();
  CInstCustom* top = s ? s->m_pRootModule : nullptr;
  return top ? top->Contents().NestingDepth() - 1 : 0;
}

// The refusal of an edit that leaves the tree past a limit of its records: one it passed
// already before the edit (made outside the editor) is not held against it, nor a nesting no
// deeper than it was.
std::string AfterEditRefusal(CSchematicWnd* w, bool fitted, int nestingBefore) {
  if (fitted)
    if (std::string m = TreeLimitMessage(w); !m.empty()) return m;
  const int nesting = RecordNesting(w);
  if (nesting > kMaxModuleNesting && nesting > nestingBefore) return ModuleNestingLimitMessage();
  return {};
}

// The refusal: remembered for the caller and shown (the box may be modal, so never inside
// the action's scope).
void Refuse(const std::string& why) {
  g_lastRefusal = why;
  qv::MessageBox(why, "Quorvane", qv::MB_OK | qv::MB_ICONWARNING);
}
}  // namespace

void RefuseEdit(const std::string& why) {
  g_lastRefusal.clear();
  if (!why.empty()) Refuse(why);
}

void RunEditorAction(CSchematicWnd* w, ModifierAction* a) {
  g_lastReplicas = 0;
  g_lastRefusal.clear();
  if (!a) return;
  // A refused action changes nothing, the selection included: what its Do and take-back
  // cleared (a deletion's items leave the selection) is selected again.
  const std::vector<InstRef> selected = w->Modifier().Selection();
  auto reselect = [w, &selected] {
    std::vector<InstRef>& now = w->Modifier().Selection();
    if (now.size() == selected.size() &&
        std::equal(now.begin(), now.end(), selected.begin(), [](const InstRef& x, const InstRef& y) { return x.Get() == y.Get(); }))
      return;
    now.clear();
    for (const InstRef& r : selected)
      if (r.Get() && r.Get()->GetParent()) now.push_back(r);
  };
  // Before a refused action that made its items is deleted (and its items with it): only
  // the selected items that still stand in their level stay selected.
  auto reselectStanding = [w, &selected] {
    std::vector<InstRef>& now = w->Modifier().Selection();
    now.clear();
    for (const InstRef& r : selected) {
      CInstCustom* p = r.Get() ? r.Get()->GetParent() : nullptr;
      if (!p) continue;
      const auto& kids = p->Contents().m_children;
      if (std::find(kids.begin(), kids.end(), r.Get()) != kids.end()) now.push_back(r);
    }
  };
  // What the action adds to a level, known before Do (its items may stand there already).
  if (const std::string why = a->LimitRefusal(); !why.empty()) {
    {
      // What it made leaves its level in one pass, as an undo takes it out.
      EditorActionScope acting(w->Synth());
      RelinkBatch pass;
      a->Undo();
    }
    reselectStanding();
    delete a;
    Refuse(why);
    return;
  }
  // A level whose edits the application would not keep: the action is done and taken back at
  // once (an action is known to be taken back whole only after its Do).
  std::string levelRefusal;
  // A value set on one component (a panel's edit box typed into while the view shows the
  // level above it, as the run-time view does) acts in the level that holds that component.
  if (g_levelRefusal) {
    CInst* target = a->ValueTarget();
    CInstCustom* level = target && target->GetParent() ? target->GetParent() : ActingModule(w, a);
    levelRefusal = g_levelRefusal(w, level);
  }
  // A press there that moved nothing (a click's jitter under a grid square) only selected:
  // nothing to refuse, nothing to record.
  if (!levelRefusal.empty() && a->ChangesNothing()) {
    delete a;
    return;
  }
  const bool fitted = TreeLimitMessage(w).empty();
  const int nestingBefore = RecordNesting(w);
  // A refusal after Do is shown once the action's scope below has ended.
  struct RefuseAtEnd {
    std::string why;
    ~RefuseAtEnd() {
      if (!why.empty()) Refuse(why);
    }
  } refused;
  // Device MIDI waits for the end of the whole action (its change, relinks and rebuild): a
  // note placed half-way would meet voices about to be rebuilt.
  EditorActionScope acting(w->Synth());
  if (!a->KeepsHover()) w->m_hoverItem.Clear();
  if (!levelRefusal.empty()) {
    // Done and taken back as the undo stack would, without touching it (its undo and redo
    // lists stay as they were); neither recorded nor replicated: nothing of it stays.
    LinkOrders before;
    if (a->ReordersLinks())
      if (CInstCustom* m = a->LinkListModule()) {
        CaptureLevelOrders(before, m);
        if (CInstCustom* p = m->GetParent(); p && p != m) CaptureLevelOrders(before, p);
      }
    {
      RelinkBatch pass;
      a->Do();
    }
    a->done = true;
    {
      QuietRelinks quiet;
      RelinkBatch pass;
      a->Undo();
    }
    RestoreLinkOrders(before);
    a->done = false;
    reselect();
    const bool streams = a->TouchesStreams();
    delete a;
    if (CSynth* s = w->Synth()) s->UpdateAfterEdit(streams, false, true);
    w->RepaintAll();  // what a drag moved on the way stands where it was again
    refused.why = levelRefusal;
    return;
  }
  g_recorder.Record(a);
  std::vector<ModifierAction*> replicas = MakeReplicas(w, a);
  g_lastReplicas = int(replicas.size());
  UndoStack& st = w->Undo();
  st.Push(a);
  for (ModifierAction* r : replicas) st.Push(r, true);
  st.EndGroup();
  if (!(refused.why = AfterEditRefusal(w, fitted, nestingBefore)).empty()) {
    // Taken back whole and forgotten (the group leaves the redo list it went to). The
    // engine settles; the schematic is as before: no snapshot, no edit notice.
    const bool streams = a->TouchesStreams();
    st.Undo();
    reselectStanding();
    st.ClearRedo();
    g_lastReplicas = 0;
    w->Modifier().SetActionFlag(st.IsModified() ? 1 : 0);
    if (CSynth* s = w->Synth()) s->UpdateAfterEdit(streams, false, true);
    return;
  }
  w->Modifier().SetActionFlag(st.IsModified() ? 1 : 0);
  a->RebindWirelessAfterEdit(true, false, false);
  for (ModifierAction* r : replicas) r->RebindWirelessAfterEdit(true, false, false);
  a->RefreshAfterEdit(true, false, false);
  for (ModifierAction* r : replicas) r->RefreshAfterEdit(true, false, false);
  Settle(w, a->TouchesStreams());
}

// The refresh after an undo or a redo (re-initialised components, rebound wireless links)
// puts back what was there as well: no relink triggers.
std::vector<ModifierAction*> CSchematicWnd::UndoLast() {
  EditorActionScope acting(Synth());
  QuietRelinks quiet;
  std::vector<ModifierAction*> taken = Undo().Undo();
  if (taken.empty()) return taken;
  bool streams = false;
  for (ModifierAction* a : taken) {
    a->RebindWirelessAfterEdit(false, false, true);
    a->RefreshAfterEdit(false, false, true);
    streams = streams || a->TouchesStreams();
  }
  Settle(this, streams);
  return taken;
}

std::vector<ModifierAction*> CSchematicWnd::RedoLast() {
  EditorActionScope acting(Synth());
  QuietRelinks quiet;
  std::vector<ModifierAction*> done = Undo().Redo();
  if (done.empty()) return done;
  bool streams = false;
  for (ModifierAction* a : done) {
    a->RebindWirelessAfterEdit(false, true, false);
    a->RefreshAfterEdit(false, true, false);
    streams = streams || a->TouchesStreams();
  }
  Settle(this, streams);
  return done;
}

// ---- Hooks of the lower layers: an in-place edit that ended with a changed text becomes an
// undoable ActChangeEdit of the window that shows the engine.
namespace {
void OnEditChange(CInstEditBase* edit, const std::string& oldText, const std::string& newText, int, int) {
  if (!edit || oldText == newText) return;
  CInst* c = edit;
  CSynth* s = c ? c->GetSynth() : nullptr;
  auto* w = s ? dynamic_cast<CSchematicWnd*>(s->m_pView) : nullptr;
  if (!w) return;
  w->DoAction(MakeActChangeEdit(&w->Modifier(), InstRef(c), oldText, newText));
}
}  // namespace

void InstallEditorHooks() {
  if (PropertyHooks().NotifyEditChange == &OnEditChange) return;
  CPropertyHooks h = PropertyHooks();
  h.NotifyEditChange = &OnEditChange;
  SetPropertyHooks(h);
}

void CSchematicWnd::ChangeConnectorType(const InstRef& component, int connector, int type) {
  DoAction(new ActChangeConnectorType(&m_modifier, component, connector, type));
  // The level is drawn again: the cached picture still shows the connector's old type.
  UpdateNow();
}

void CSchematicWnd::OnLabelEditEnd(const InstRef& component, const std::string& text) {
  if (component && text != component.GetEditorCaption())
    DoAction(new ActRenameComponent(&m_modifier, component, text));
}
