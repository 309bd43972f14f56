// The editor's undoable actions: every change the window makes to a schematic is one action
// given to CSchematicWnd::DoAction. An action captures at construction what it needs to
// apply the change and take it back, can be replicated onto synchronised module copies and
// written to an archive record.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "editor/instref.h"

class CInst;
class CSchematicWnd;
class CSchematicModifier;
class CInstCustom;
class CLink;
namespace qv {
class CArchive;
}

// The order of the links of a level and of its parent: each module's link list (the order a
// file stores them in) and, for every connector of their components holding two links or
// more, its link list (the order pulls combine in). Taken by pointer only: a restore walks
// the components present and never follows a pointer of the snapshot.
struct LinkOrders {
  struct Connector {
    CInst* owner = nullptr;
    int index = 0;
    bool output = false;
    std::vector<CLink*> links;
  };
  // A module border's declared type and type flags: a template border takes its type from
  // the links it meets, so taking a link back must give it the type it had.
  struct Border {
    CInst* border = nullptr;
    int type = 0;        // the border's own connector
    int moduleType = 0;  // the module's connector it stands for (-1: none)
    uint8_t flags = 0;
  };
  std::vector<std::pair<CInstCustom*, std::vector<CLink*>>> lists;
  std::vector<Connector> connectors;
  std::vector<Border> borders;
  bool Empty() const { return lists.empty(); }
  size_t Bytes() const;
};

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
  // The one component whose value the action sets (an edit box's text, a colour chosen in a
  // dialog): the action changes nothing but that component, in the level that holds it.
  virtual CInst* ValueTarget() const { return nullptr; }
  virtual bool RebindWirelessAfterEdit(bool /*afterDo*/, bool /*afterRedo*/, bool /*afterUndo*/) { return false; }
  // The action's record: the tagged classes write their tag, then this, then their fields.
  virtual bool Write(qv::CArchive& ar);
  virtual bool Read(qv::CArchive& ar);
  // The class name (reports of the developer tools).
  virtual const char* ClassName() const { return "ModifierAction"; }
  // The module whose link lists the action may reorder by taking links out and putting them
  // back; a module border takes with it links of the level above, so the stack records that
  // level too and restores both after Undo and Redo, so that saved files keep the order.
  virtual CInstCustom* LinkListModule() const;
  // The action may take links out and put them back (links, connectors, components): only
  // such actions have their link order recorded.
  virtual bool ReordersLinks() const { return false; }
  // The message when Do would make a level that its file record cannot hold (too many
  // components or links, a link to a component past the record's indices); empty when Do may
  // run. Asked before Do where the change is known beforehand (links, items already made); an
  // action refused then is taken back with Undo (what it made before Do goes) and deleted.
  // The runner checks the whole tree after every action as well and takes back one that
  // passes a limit.
  virtual std::string LimitRefusal() const { return {}; }
  // What Do and Undo change shows only as items and links of the action's level that come,
  // go or move (no text, value or look of an item that stays changes): the window then
  // paints the places that changed after an undo or a redo, not the whole level.
  virtual bool ShowsAsPlaces() const { return false; }
  // Do changes nothing (a press that moved, resized or bent less than a grid square): where
  // edits are refused such an action is no edit to refuse.
  virtual bool ChangesNothing() const { return false; }
  // An estimate of the memory the action holds on the undo stack, in bytes.
  virtual size_t MemoryUse() const;

  CSchematicModifier* modifier = nullptr;
  InstRef module;
  // Set on a clone made for a synchronised copy of the acting module.
  bool copyMark = false;
  // Link orders before Do and after Do (filled by the undo stack for ReordersLinks).
  LinkOrders linkOrderBefore, linkOrderAfter;
};

// The module a replica acts in: the action's module mapped into the copy when it lies inside
// the source root; a module above the synchronised copies (the shown module of an action on a
// selected module or a panel) stays as it is.
InstRef ReplicaModule(const InstRef& module, CInstCustom* sourceRoot, CInstCustom* copyRoot);

// Puts the links of a module's link list in the order given; links missing from the order
// keep their relative order after those named.
void RestoreLinkOrder(CInstCustom* module, const std::vector<CLink*>& order);
// The link orders of a module and of its parent (none for a null module).
LinkOrders CaptureLinkOrders(CInstCustom* module);
// Appends one level's orders (its link list, its children's connectors, its borders).
void CaptureLevelOrders(LinkOrders& orders, CInstCustom* level);
// Children walked by the captures since the process began (for tests).
uint64_t LinkOrderCaptureVisits();
// Puts back the orders recorded: module lists as RestoreLinkOrder, the connectors of the
// components present with the links present in the recorded order, the others after them.
void RestoreLinkOrders(const LinkOrders& orders);

// Replication, push and engine update of one action (takes ownership).
using ActionRunner = void (*)(CSchematicWnd* window, ModifierAction* action);
void SetActionRunner(ActionRunner runner);
ActionRunner GetActionRunner();
// The editor's runner: records, replicates to synchronised copies, pushes the action and its
// replicas as one group, sets the engine's action flag, rebinds, refreshes and settles the
// engine. The replicas made are appended to `replicas` when given.
void RunEditorAction(CSchematicWnd* window, ModifierAction* action);
int LastReplicaCount();
// The message of the last action the runner refused (it passed a limit of the file format:
// not done, not pushed); empty when it ran.
const std::string& LastActionRefusal();
// An edit refused before any of it was made (its message known beforehand): remembered as
// the last refusal and shown as the runner shows one.
void RefuseEdit(const std::string& why);
// Clears the window's undo stack with the engine's tear-down flag raised (its destructor).
void ReleaseUndoStack(CSchematicWnd* window);
// The developer options: QV_ACTION_LOG=FILE (the action recorder appends each action's
// record) and QV_EDIT_SNAPSHOT=FILE (the schematic after each action, undo and redo, written
// by the hook the application installs).
using EditSnapshotHook = void (*)(CSchematicWnd* window);
void SetEditSnapshotHook(EditSnapshotHook hook);
// Called after every action, undo and redo once the engine settled, before the snapshot: the
// application wires what the edit changed at the root (its audio connectors).
using AfterEditHook = void (*)(CSchematicWnd* window);
void SetAfterEditHook(AfterEditHook hook);
// The application's word on a level: the message when an edit acting in `level` of a window
// would not be kept (the program keeps its file's root only, not the engine's level that holds
// it); empty, or no hook: the edit runs. A refused edit is done and taken back at once, leaving
// the undo stack as it was, and shown as a refusal.
using LevelRefusalHook = std::string (*)(CSchematicWnd* window, CInstCustom* level);
void SetLevelRefusalHook(LevelRefusalHook hook);
// Why the application would not keep an edit of `level` (empty: it would).
std::string LevelRefusal(CSchematicWnd* window, CInstCustom* level);
// Installs the editor's hooks into the lower layers (the in-place edits' change notice).
void InstallEditorHooks();
