#include "editor/labeledit.h"

#include <algorithm>

#include "editor/actions.h"
#include "editor/schematicwnd.h"
#include "platform/keyboard.h"
#include "platform/lineedit.h"

CInPlaceEdit::CInPlaceEdit() = default;
CInPlaceEdit::~CInPlaceEdit() {
  if (m_box) m_box->m_onEnd = nullptr;
}

bool CInPlaceEdit::Create(int x, int y, int w, int h, const std::string& text) {
  m_startText = m_text = text;
  m_shiftTab = false;
  m_box.reset(new qv::LineEditBox());
  m_box->m_onEnd = [this](qv::LineEditBox::EndReason r) {
    switch (r) {
      case qv::LineEditBox::kTab: OnTab(); break;
      case qv::LineEditBox::kShiftTab: m_shiftTab = true; OnTab(); break;
      case qv::LineEditBox::kEnter: OnEnter(); break;
      case qv::LineEditBox::kEscape: OnEscape(); break;
      case qv::LineEditBox::kFocusLost: OnFocusLost(); break;
    }
  };
  if (!m_box->Show(x, y, w, h, text, "Arial")) {
    m_box.reset();
    return false;
  }
  return true;
}

bool CInPlaceEdit::IsOpen() const { return m_box && m_box->IsShown(); }

std::string CInPlaceEdit::GetWindowText() const { return IsOpen() ? m_box->Text() : m_text; }

void CInPlaceEdit::SetWindowText(const std::string& text) {
  m_text = text;
  if (IsOpen()) m_box->SetText(text);
}

void CInPlaceEdit::OnEscape() {
  SetWindowText(m_startText);
  EndEdit(false, false);
}

void CInPlaceEdit::EndEdit(bool, bool) {
  if (m_box) {
    m_box->m_onEnd = nullptr;
    m_box->Destroy();
  }
}

bool CLabelEdit::Create(int x, int y, int w, int h, const std::string& text) {
  const bool ok = CInPlaceEdit::Create(x, y, w, h, text);
  m_ended = false;
  return ok;
}

void CLabelEdit::EndEdit(bool tab, bool clickedOutside) {
  const std::string text = GetWindowText();  // before the box goes
  if (m_ended) return;
  m_ended = true;
  CInPlaceEdit::EndEdit(false, clickedOutside);
  if (m_parent) m_parent->OnNameEditEnd(text, tab, clickedOutside);
}

bool CSchematicWnd::BeginLabelEdit(const InstRef& component) {
  m_labelTarget = component;
  if (!component) return false;
  const float z = m_modifier.GetZoom();
  float ox = 0, oy = 0;
  m_modifier.GetViewOffset(&ox, &oy);
  const PixelRect r = component.GetSelectRect(z);
  // The caption sits above the symbol: a box one and a half squares high there.
  int x = int(r.x - ox), y = int(r.y - oy - 1.5f * z);
  const int w = std::max(int(r.w), int(8 * z)), h = std::max(12, int(1.5f * z));
  if (m_wnd) m_wnd->ClientToScreen(&x, &y);
  return m_labelEdit.Create(x, y, w, h, component.GetEditorCaption());
}
