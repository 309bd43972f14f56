#include "editor/undostack.h"

#include <algorithm>

#include "core/quietrelinks.h"
#include "editor/action.h"

void UndoStack::Push(ModifierAction* action, bool joinGroup) {
  if (!action) return;
  m_undo.push_back(action);
  if (joinGroup && !m_undoGroups.empty()) ++m_undoGroups.back();
  else m_undoGroups.push_back(1);
  const bool record = action->ReordersLinks();
  CInstCustom* m = record ? action->LinkListModule() : nullptr;
  if (m) action->linkOrderBefore = CaptureLinkOrders(m);
  action->Do();
  if (m) action->linkOrderAfter = CaptureLinkOrders(m);
  action->done = true;
  m_bytes += action->MemoryUse();
  ClearRedo();
  if (!m_marker) m_marker = action;
  Trim();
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
  if (m_undoGroups.empty()) return taken;
  QuietRelinks quiet;
  const int n = m_undoGroups.back();
  m_undoGroups.pop_back();
  for (int i = 0; i < n && !m_undo.empty(); ++i) {
    ModifierAction* a = m_undo.back();
    m_undo.pop_back();
    a->Undo();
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
    a->Redo();
    RestoreLinkOrders(a->linkOrderAfter);
    a->done = true;
    m_undo.push_back(a);
  }
  m_undoGroups.push_back(int(replayed.size()));
  return replayed;
}
