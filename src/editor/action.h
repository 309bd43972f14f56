// The editor's undoable actions as the schematic window runs them: every change the window
// makes is one action given to CSchematicWnd::DoAction. The editing engine supplies the
// action classes, the undo stack and the runner that replicates an action to synchronised
// copies, pushes it and settles the engine.
#pragma once

class CSchematicWnd;

class ModifierAction {
 public:
  virtual ~ModifierAction() = default;
  virtual void Do() = 0;
  virtual void Undo() {}
  // The action changes stream connections: the engine rebuilds the stream code after it.
  virtual bool TouchesStreams() { return false; }
};

// Replication, push and engine update of one action (takes ownership). Without a runner
// installed the window runs the action once, settles the engine and drops it.
using ActionRunner = void (*)(CSchematicWnd* window, ModifierAction* action);
void SetActionRunner(ActionRunner runner);
ActionRunner GetActionRunner();
