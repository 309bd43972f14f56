// The undo stack of a schematic window: the actions done (oldest first) and those taken
// back, in groups (an action with its replicas on synchronised copies). The stack holds at
// most a bound of memory (by the actions' own estimates): past it the oldest groups of done
// actions are deleted, and the schematic counts as modified from then on.
#pragma once
#include <cstddef>
#include <unordered_set>
#include <vector>

class CInstCustom;
class ModifierAction;

class UndoStack {
 public:
  UndoStack() = default;
  virtual ~UndoStack() = default;  // deletes no action: the owner clears first
  UndoStack(const UndoStack&) = delete;
  UndoStack& operator=(const UndoStack&) = delete;

  // Takes ownership, runs Do, marks it done, clears the redo list. `joinGroup`: the action
  // belongs to the group of the previous push (replicas).
  void Push(ModifierAction* action, bool joinGroup = false);
  // The group of the last push is complete (its replicas pushed): the levels its actions
  // share get their final link orders recorded. Pushing a new group, undo, redo and clearing
  // end a group too.
  void EndGroup();
  void ClearUndo();
  void ClearRedo();
  void Clear() {
    ClearUndo();
    ClearRedo();
    m_originDropped = false;
  }
  bool IsModified() const;
  // The memory the stack may hold, in bytes (at least the newest group always stays).
  static constexpr size_t kDefaultMemoryBound = size_t(16) << 20;
  void SetMemoryBound(size_t bytes);
  size_t MemoryBound() const { return m_bound; }
  size_t MemoryUse() const { return m_bytes; }
  // Groups deleted from the oldest end to keep within the bound, since construction.
  size_t DroppedGroups() const { return m_dropped; }
  // The last group taken back (replicas last first, then the action), each appended to the
  // redo list; the actions taken back in that order. Empty when nothing is done.
  std::vector<ModifierAction*> Undo();
  // The last group taken back replayed in push order and moved back to the undo list.
  std::vector<ModifierAction*> Redo();
  int UndoGroups() const { return int(m_undoGroups.size()); }
  int RedoGroups() const { return int(m_redoGroups.size()); }
  const std::vector<ModifierAction*>& UndoList() const { return m_undo; }
  const std::vector<ModifierAction*>& RedoList() const { return m_redo; }
  ModifierAction* Marker() const { return m_marker; }

 private:
  std::vector<ModifierAction*> m_undo, m_redo;
  std::vector<int> m_undoGroups, m_redoGroups;  // group sizes
  ModifierAction* m_marker = nullptr;
  size_t m_bytes = 0, m_bound = kDefaultMemoryBound, m_dropped = 0;
  // The action that marked the loaded state was deleted to keep within the bound: there is
  // no way back to it.
  bool m_originDropped = false;
  // The open group's recorded levels, those of them more than one of its actions act on (in
  // order), its last action that records link orders.
  std::unordered_set<CInstCustom*> m_groupLevels;
  std::vector<CInstCustom*> m_groupShared;
  ModifierAction* m_groupLast = nullptr;
  void Trim();
};
