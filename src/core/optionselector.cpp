/*
 * Holds a list of options and which of them are chosen: a single index when m_singleSelection is
 * set, otherwise one flag per option. A click goes through OnPanelEvent to ToggleOption, which
 * ends in Select or Deselect; loading calls Select directly, and ReselectSaved can replay the
 * result through ToggleOption. GetRowRect gives the row geometry shared by clicks, hit tests and
 * repaints. m_keptChoice remembers a choice that is not active, so that saving can still write it.
 */
#include "core/optionselector.h"

#include <algorithm>
#include <cmath>

#include "core/inst_output.h"
#include "core/mousemsg.h"
#include "core/synth.h"
#include "platform/archive.h"

// The 2 added to the width is taken off again by SetPanelSize, so a list width from 6 to 255
// passes through unchanged.
CInstOptionSelector::CInstOptionSelector(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y)
    : CInst(context, parent, symbol, x, y) {
  // The symbol's outputs move to the list's right edge, where a load places them: at the
  // symbol's own width they would sit over the option texts.
  CInstOptionSelector::SetPanelSize(m_listWidth + 2.0f, m_panelHeight);
}

CInstOptionSelector::~CInstOptionSelector() = default;

// ---- selection ----

int CInstOptionSelector::SetSelected(int n) {
  if (m_singleSelection) {
    m_selection = n;
    if (n >= 0) m_keptChoice = -1;  // a device was chosen or runs
  } else if (n >= 0) {
    // The flags grow on demand: choosing option 5 in an empty list makes six entries. They can be
    // fewer than the options, so readers check the size first.
    if (static_cast<size_t>(n) >= m_selectedFlags.size()) m_selectedFlags.resize(static_cast<size_t>(n) + 1, 0);
    m_selectedFlags[n] = 1;
  }
  return n;
}

int CInstOptionSelector::Select(int n, int flag) {
  // A negative index clears a single choice but means nothing for a set of flags.
  if (!m_singleSelection && n < 0) return n;
  return CInstOptionSelector::SetSelected(n);
}

// A single choice is cleared whatever n is. Unlike Select(-1, 0), this also drops the kept choice,
// so the next save writes -1.
void CInstOptionSelector::Deselect(int n) {
  if (m_singleSelection) {
    m_selection = -1;
    m_keptChoice = -1;  // the user chose none
  } else if (n >= 0 && static_cast<size_t>(n) < m_selectedFlags.size()) {
    m_selectedFlags[n] = 0;
  }
}

// Call this before clearing the selection with Select(-1, 0); SaveProperties then still writes the
// old choice.
void CInstOptionSelector::KeepChoice() {
  if (m_singleSelection && m_selection >= 0) m_keptChoice = m_selection;
}

// The height in grid squares, two per option plus three: four options give 11, none or one give
// the minimum of 5.
int CInstOptionSelector::GetRowCount() { return std::max(2 * GetOptionCount() + 3, 5); }

bool CInstOptionSelector::IsSelected(int n) const {
  if (m_singleSelection) return n == m_selection;
  return n >= 0 && static_cast<size_t>(n) < m_selectedFlags.size() && m_selectedFlags[n] == 1;
}

int CInstOptionSelector::GetSelectedIndex() const {
  if (m_singleSelection) return m_selection;
  for (size_t i = 0; i < m_selectedFlags.size(); ++i)
    if (m_selectedFlags[i] == 1) return static_cast<int>(i);
  return -1;
}

int CInstOptionSelector::GetSelectedCount() const {
  if (m_singleSelection) return m_selection != -1 ? 1 : 0;
  return static_cast<int>(std::count(m_selectedFlags.begin(), m_selectedFlags.end(), uint8_t(1)));
}

std::string CInstOptionSelector::GetOptionText(int n) const {
  if (n < 0 || n >= GetOptionCount()) return {};
  return m_options[n];
}

// Each choice is cleared before it is toggled, since ToggleOption would otherwise switch it off.
// The field is reset directly because Deselect would also lose the kept choice. Options that are
// unavailable now stay unchosen.
void CInstOptionSelector::ReselectSaved() {
  if (m_singleSelection) {
    const int n = m_selection;
    m_selection = -1;
    if (n >= 0) ToggleOption(n);
    return;
  }
  for (int n = 0; n < static_cast<int>(m_selectedFlags.size()); ++n) {
    if (m_selectedFlags[n] != 1) continue;
    m_selectedFlags[n] = 0;
    ToggleOption(n);
  }
}

bool CInstOptionSelector::SelectOnly(int p) {
  // Clearing first makes the toggle below choose p even when p was already the selection.
  if (m_selection != -1) Deselect(m_selection);
  if (p == -1) return true;
  ToggleOption(p);
  return IsSelected(p);
}

// Availability matters only for choosing; a chosen option can be switched off even after it became
// unavailable.
void CInstOptionSelector::ToggleOption(int n) {
  if (IsSelected(n)) {
    Deselect(n);
  } else if (!IsOptionUnavailable(n)) {
    Select(n, 1);
  }
}

// ---- geometry ----

void CInstOptionSelector::GetRowRect(int n, float* x, float* y, float* w, float* h) const {
  *x = m_alignLeft ? 0.5f : 2.0f;
  *y = 2.2f + 2.0f * n;
  *w = m_listWidth - 2.5f;
  *h = 1.6f;
}

// Covers one grid square beyond the list on either side. With m_x 10, list width 20 and zoom 8,
// left is 72 and width 176.
void CInstOptionSelector::GetOptionRect(int& left, int& top, int& width, int& height, float zoom) {
  left = static_cast<int>((m_x - 1.0f) * zoom);
  top = static_cast<int>(m_y * zoom);
  width = static_cast<int>((m_listWidth + 2.0f) * zoom);
  height = static_cast<int>(GetRowCount() * zoom);
}

void CInstOptionSelector::GetRect(int& left, int& top, int& width, int& height, float zoom) {
  GetOptionRect(left, top, width, height, zoom);
}

void CInstOptionSelector::InvalidateOptions() {
  CSynth* s = GetSynth();
  if (!s) return;
  float zoom = 8.0f;
  if (m_pParent && GetEngineHooks().moduleZoom) zoom = GetEngineHooks().moduleZoom(m_pParent);
  int l, t, w, h;
  GetOptionRect(l, t, w, h, zoom);
  s->InvalidateRect(l, t, l + w, t + h);
}

void CInstOptionSelector::RepaintRow(int n) {
  CSynth* s = GetSynth();
  if (!s) return;
  float x, y, w, h;
  GetRowRect(n, &x, &y, &w, &h);
  // With the outline of a chosen row, which reaches past the row by half its width (and a
  // pixel of smoothing): taken or left, the row is repainted whole.
  const float m = 0.25f;
  s->InvalidateInstRegion(this, x - m, y - m, w + 2 * m, h + 2 * m);
}

// ---- mouse ----

void CInstOptionSelector::OnPanelEvent(CMouseMsg* ev) {
  if (!ev || ev->m_kind != CMouseMsg::LeftDown) return;
  for (int i = 0; i < GetOptionCount(); ++i) {
    float x, y, w, h;
    GetRowRect(i, &x, &y, &w, &h);
    float px = ev->m_x - m_x, py = ev->m_y - m_y;
    // Right and bottom edges are excluded, and rows 1.6 high start 2 apart, so a press in the gap
    // chooses nothing: row 0 spans 2.2 to 3.8 and row 1 starts at 4.2.
    if (px >= x && px < x + w && py >= y && py < y + h) {
      const int before = m_selection;
      ToggleOption(i);
      // A single choice that moved also changes the row it left (and the selection line,
      // which reaches beyond the row): the whole list is repainted then.
      if (m_singleSelection && m_selection != before && ((before >= 0 && before != i) || m_showSelectionLine))
        InvalidateOptions();
      else
        RepaintRow(i);
      return;
    }
  }
}

// Takes a point already relative to the component, and must use the same rectangles and edges as
// OnPanelEvent so that a hit is a press that lands on a row.
bool CInstOptionSelector::PanelHitTest(float px, float py) {
  for (int i = 0; i < GetOptionCount(); ++i) {
    float x, y, w, h;
    GetRowRect(i, &x, &y, &w, &h);
    if (px >= x && px < x + w && py >= y && py < y + h) return true;
  }
  return false;
}

// ---- panel size and record ----

void CInstOptionSelector::SetPanelSize(float width, float height) {
  // Finite and within the level whatever a record holds.
  m_listWidth = std::isfinite(width) ? std::clamp(width - 2.0f, 6.0f, 255.0f) : 6.0f;
  for (int i = 0; i < GetOutputCount(); ++i) {
    CInstOutput* o = m_outputs[i];
    if (!o) continue;
    o->SetIndex(i);
    // The limit of 255 on the list width keeps this byte cast in range.
    o->m_xOffset = static_cast<uint8_t>(m_listWidth);
  }
}

void CInstOptionSelector::SaveProperties(qv::CArchive& ar) {
  ar << m_listWidth << m_panelHeight;
  if (m_singleSelection) {
    // With nothing selected the kept choice is written, so a choice that is missing here survives
    // loading and saving.
    ar << static_cast<int32_t>(m_selection >= 0 ? m_selection : m_keptChoice);
  } else {
    ar << static_cast<int32_t>(GetSelectedCount());
    for (size_t i = 0; i < m_selectedFlags.size(); ++i)
      if (m_selectedFlags[i] == 1) ar << static_cast<int32_t>(i);
  }
}

void CInstOptionSelector::LoadProperties(qv::CArchive& ar, int fileVersion) {
  if (fileVersion <= 12) return;
  float width = 0, height = 0;
  ar >> width >> height;
  m_listWidth = width;
  m_panelHeight = height;
  auto restore = [&](int32_t index) {
    // Availability is asked only for an index inside the list; a negative one means no choice and
    // is not missing.
    const bool missing = index >= GetOptionCount() || (index >= 0 && IsOptionUnavailable(index));
    if (missing && m_singleSelection && KeepsMissingChoice()) {
      // A device not listed here: none runs, and the choice is kept for a machine that has it.
      Select(-1, 0);
      m_keptChoice = index;
      return;
    }
    if (!IsOptionUnavailable(index)) Select(index, 0);
  };
  if (m_singleSelection) {
    int32_t index = -1;
    ar >> index;
    restore(index);
  } else {
    int32_t count = 0;
    ar >> count;
    // Each index takes four bytes, so a count the archive cannot hold is refused before the loop.
    // The product is 64-bit because 1073741824 * 4 would wrap to 0 in 32 bits.
    if (count < 0 || static_cast<uint64_t>(count) * 4 > ar.Remaining())
      throw qv::CArchiveException(qv::CArchiveException::badSchema, "CInstOptionSelector::Load> bad selection count");
    for (int32_t i = 0; i < count; ++i) {
      int32_t index = 0;
      ar >> index;
      restore(index);
    }
  }
  // The width was taken raw from the record; this limits it and moves the outputs to match. A
  // stored 3 becomes 6.
  SetPanelSize(m_listWidth + 2.0f, m_panelHeight);
}
