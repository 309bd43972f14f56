// The editor's undoable actions: every change the window makes to a schematic is one action
// given to CSchematicWnd::DoAction. An action captures at construction what it needs to
// apply the change and take it back, can be replicated onto synchronised module copies and
// written to an archive record.
#pragma once
#include <vector>

#include "editor/instref.h"

class CSchematicWnd;
class CSchematicModifier;
class CInstCustom;
class CLink;
namespace qv {
class CArchive;
}

class Action {
 public:
  virtual ~Action() = default;
  virtual void Do() = 0;
  virtual void Undo() = 0;
  virtual void Redo() { Do(); }
  bool done = false;
};

class ModifierAction : public Action {
 public:
  // The module acted in is the engine's current module when a modifier is given.
  explicit ModifierAction(CSchematicModifier* modifier = nullptr);
  void Undo() override {}
  virtual ModifierAction* CloneForCopy(CInstCustom* /*sourceRoot*/, CInstCustom* /*copyRoot*/) { return nullptr; }
  virtual bool ActsOnSelectedModule() { return false; }
  virtual bool KeepsHover() { return false; }
  virtual bool ReplicateToCopies() { return true; }
  // The action changes stream connections: the engine rebuilds the stream code after it.
  virtual bool TouchesStreams() { return false; }
  virtual void RefreshAfterEdit(bool /*afterDo*/, bool /*afterRedo*/, bool /*afterUndo*/) {}
  virtual bool IsFrontPanelAction() { return false; }
  virtual bool RebindWirelessAfterEdit(bool /*afterDo*/, bool /*afterRedo*/, bool /*afterUndo*/) { return false; }
  // The action's record: the tagged classes write their tag, then this, then their fields.
  virtual bool Write(qv::CArchive& ar);
  virtual bool Read(qv::CArchive& ar);
  // The class name (reports of the developer tools).
  virtual const char* ClassName() const { return "ModifierAction"; }
  // The module whose link list the action may reorder by taking links out and putting them
  // back: the stack restores that list's order after Undo and Redo so saved files keep it.
  virtual CInstCustom* LinkListModule() const;

  CSchematicModifier* modifier = nullptr;
  InstRef module;
  // Set on a clone made for a synchronised copy of the acting module.
  bool copyMark = false;
  // Link-list orders before Do and after Do (filled by the undo stack).
  std::vector<CLink*> linkOrderBefore, linkOrderAfter;
};

// The module a replica acts in: the action's module mapped into the copy when it lies inside
// the source root; a module above the synchronised copies (the shown module of an action on a
// selected module or a panel) stays as it is.
InstRef ReplicaModule(const InstRef& module, CInstCustom* sourceRoot, CInstCustom* copyRoot);

// Puts the links of a module's link list in the order given; links missing from the order
// keep their relative order after those named.
void RestoreLinkOrder(CInstCustom* module, const std::vector<CLink*>& order);
std::vector<CLink*> LinkOrderOf(CInstCustom* module);

// Replication, push and engine update of one action (takes ownership).
using ActionRunner = void (*)(CSchematicWnd* window, ModifierAction* action);
void SetActionRunner(ActionRunner runner);
ActionRunner GetActionRunner();
// The editor's runner: records, replicates to synchronised copies, pushes the action and its
// replicas as one group, sets the engine's action flag, rebinds, refreshes and settles the
// engine. The replicas made are appended to `replicas` when given.
void RunEditorAction(CSchematicWnd* window, ModifierAction* action);
int LastReplicaCount();
// Clears the window's undo stack with the engine's tear-down flag raised (its destructor).
void ReleaseUndoStack(CSchematicWnd* window);
// The developer options: QV_ACTION_LOG=FILE (the action recorder appends each action's
// record) and QV_EDIT_SNAPSHOT=FILE (the schematic after each action, undo and redo, written
// by the hook the application installs).
using EditSnapshotHook = void (*)(CSchematicWnd* window);
void SetEditSnapshotHook(EditSnapshotHook hook);
// Installs the editor's hooks into the lower layers (the in-place edits' change notice).
void InstallEditorHooks();
