#include "editor/undostack.h"

#include <algorithm>
#include <unordered_set>

#include "core/quietrelinks.h"
#include "core/relinkbatch.h"
#include "editor/action.h"
#include "modules/instcustom.h"

// The link orders an action records are those of the module it acts in and of that module's
// parent. Replicas act in synchronised copies that usually share one parent: a level the group
// has recorded already is not recorded again (the group's first record of it is what undo
// puts back last), and the group's last action records every shared level once more when the
// group ends (what redo puts back last), so that a group of N replicas records its levels
// about once rather than N times.
void UndoStack::Push(ModifierAction* action, bool joinGroup) {
  if (!action) return;
  if (!joinGroup || m_undoGroups.empty()) EndGroup();
  m_undo.push_back(action);
  if (joinGroup && !m_undoGroups.empty()) ++m_undoGroups.back();
  else m_undoGroups.push_back(1);
  const bool record = action->ReordersLinks();
  CInstCustom* m = record ? action->LinkListModule() : nullptr;
  std::vector<CInstCustom*> levels;
  if (m) {
    levels.push_back(m);
    if (CInstCustom* p = m->GetParent(); p && p != m) levels.push_back(p);
  }
  std::vector<CInstCustom*> own;  // the levels this action records
  for (CInstCustom* level : levels)
    if (m_groupLevels.insert(level).second) own.push_back(level);
    else if (std::find(m_groupShared.begin(), m_groupShared.end(), level) == m_groupShared.end())
      m_groupShared.push_back(level);
  for (CInstCustom* level : own) CaptureLevelOrders(action->linkOrderBefore, level);
  {
    RelinkBatch pass;  // one relink pass for the whole action
    action->Do();
  }
  for (CInstCustom* level : own) CaptureLevelOrders(action->linkOrderAfter, level);
  if (!levels.empty()) m_groupLast = action;
  action->done = true;
  m_bytes += action->MemoryUse();
  ClearRedo();
  if (!m_marker) m_marker = action;
  Trim();
}

void UndoStack::EndGroup() {
  ModifierAction* last = m_groupLast;
  std::vector<CInstCustom*> shared;
  shared.swap(m_groupShared);
  m_groupLevels.clear();
  m_groupLast = nullptr;
  if (!last || shared.empty() || m_undo.empty() || m_undo.back() != last) return;
  std::unordered_set<CInstCustom*> recorded;
  for (const auto& l : last->linkOrderAfter.lists) recorded.insert(l.first);
  m_bytes -= std::min(m_bytes, last->MemoryUse());
  for (CInstCustom* level : shared)
    if (!recorded.count(level)) CaptureLevelOrders(last->linkOrderAfter, level);
  m_bytes += last->MemoryUse();
}

void UndoStack::SetMemoryBound(size_t bytes) {
  m_bound = bytes;
  Trim();
}

// Past the bound, the oldest groups go down to three quarters of it, so that a long series
// of small edits trims now and then rather than at every push.
void UndoStack::Trim() {
  if (m_bytes <= m_bound || m_undoGroups.size() < 2) return;
  const size_t target = m_bound / 4 * 3;
  size_t groups = 0, actions = 0;
  while (m_bytes > target && groups + 1 < m_undoGroups.size()) {
    for (int i = 0; i < m_undoGroups[groups]; ++i) {
      ModifierAction* a = m_undo[actions++];
      m_bytes -= std::min(m_bytes, a->MemoryUse());
      if (a == m_marker) {
        m_marker = nullptr;
        m_originDropped = true;
      }
      delete a;
    }
    ++groups;
  }
  m_undo.erase(m_undo.begin(), m_undo.begin() + long(actions));
  m_undoGroups.erase(m_undoGroups.begin(), m_undoGroups.begin() + long(groups));
  m_dropped += groups;
}

void UndoStack::ClearUndo() {
  // The group's actions go: nothing of it is recorded any more.
  m_groupLevels.clear();
  m_groupShared.clear();
  m_groupLast = nullptr;
  for (ModifierAction* a : m_undo) {
    if (a == m_marker) m_marker = nullptr;
    m_bytes -= std::min(m_bytes, a->MemoryUse());
    delete a;
  }
  m_undo.clear();
  m_undoGroups.clear();
}

void UndoStack::ClearRedo() {
  for (ModifierAction* a : m_redo) {
    if (a == m_marker) m_marker = nullptr;
    m_bytes -= std::min(m_bytes, a->MemoryUse());
    delete a;
  }
  m_redo.clear();
  m_redoGroups.clear();
}

bool UndoStack::IsModified() const {
  if (m_originDropped) return true;
  if (!m_marker) return !m_redo.empty();
  return !(!m_redo.empty() && m_redo.back() == m_marker);
}

// Undo and redo only put back what was there: links re-link without triggers.
std::vector<ModifierAction*> UndoStack::Undo() {
  std::vector<ModifierAction*> taken;
  EndGroup();
  if (m_undoGroups.empty()) return taken;
  QuietRelinks quiet;
  const int n = m_undoGroups.back();
  m_undoGroups.pop_back();
  for (int i = 0; i < n && !m_undo.empty(); ++i) {
    ModifierAction* a = m_undo.back();
    m_undo.pop_back();
    {
      RelinkBatch pass;
      a->Undo();
    }
    RestoreLinkOrders(a->linkOrderBefore);
    a->done = false;
    m_redo.push_back(a);
    taken.push_back(a);
  }
  m_redoGroups.push_back(int(taken.size()));
  return taken;
}

std::vector<ModifierAction*> UndoStack::Redo() {
  std::vector<ModifierAction*> replayed;
  EndGroup();
  if (m_redoGroups.empty()) return replayed;
  QuietRelinks quiet;
  const int n = m_redoGroups.back();
  m_redoGroups.pop_back();
  for (int i = 0; i < n && !m_redo.empty(); ++i) {
    replayed.push_back(m_redo.back());
    m_redo.pop_back();
  }
  // The redo list holds the group last-pushed first: replay in push order.
  for (ModifierAction* a : replayed) {
    {
      RelinkBatch pass;
      a->Redo();
    }
    RestoreLinkOrders(a->linkOrderAfter);
    a->done = true;
    m_undo.push_back(a);
  }
  m_undoGroups.push_back(int(replayed.size()));
  return replayed;
}
