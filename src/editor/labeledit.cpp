/*
 * Turns the ways of leaving a caption box into one EndEdit call, which closes the box and passes
 * its text to the schematic window. The m_ended flag lets the first end through and swallows later
 * ones until Create starts a new edit. While a window exists the text lives in it, and otherwise
 * in m_text, so it has to be read before closing.
 */
#include "editor/labeledit.h"

#include <algorithm>

#include "editor/actions.h"
#include "editor/schematicwnd.h"
#include "platform/keyboard.h"
#include "platform/inplaceedit.h"

// The edit window: every end goes to the caption editor, which closes the window itself.
class CInPlaceEdit::EditWindow : public qv::InPlaceEdit {
 public:
  explicit EditWindow(CInPlaceEdit* owner) : m_owner(owner) {}
  bool OnEnd(EndReason r) override {
    switch (r) {
      case kTab: m_owner->OnTab(); break;
      // The flag is set first because OnTab ends the edit at once, and the parent is notified
      // inside that call.
      case kShiftTab: m_owner->m_shiftTab = true; m_owner->OnTab(); break;
      case kEnter: m_owner->OnEnter(); break;
      case kEscape: m_owner->OnEscape(); break;
      case kFocusLost: m_owner->OnFocusLost(); break;
      case kClickOutside: m_owner->OnClickOutside(); break;
    }
    return true;
  }
  void Close() { DestroyWindow(); }

 private:
  CInPlaceEdit* m_owner;
};

CInPlaceEdit::CInPlaceEdit() = default;
CInPlaceEdit::~CInPlaceEdit() = default;

qv::InPlaceEdit* CInPlaceEdit::Box() const { return m_box.get(); }

bool CInPlaceEdit::Create(int x, int y, int w, int h, const std::string& text) {
  m_startText = m_text = text;
  m_shiftTab = false;
  // The box object is kept between edits; closing destroys only its window.
  if (!m_box) m_box.reset(new EditWindow(this));
  return m_box->CreateOnScreen(x, y, w, h, text, "Arial");
}

bool CInPlaceEdit::IsOpen() const { return m_box && m_box->HasWindow(); }

std::string CInPlaceEdit::GetWindowText() const { return IsOpen() ? m_box->GetText() : m_text; }

void CInPlaceEdit::SetWindowText(const std::string& text) {
  m_text = text;
  if (IsOpen()) m_box->SetText(text);
}

// EndEdit is virtual, so a derived editor reports the restored starting text as the result.
void CInPlaceEdit::OnEscape() {
  SetWindowText(m_startText);
  EndEdit(false, false);
}

void CInPlaceEdit::EndEdit(bool, bool) {
  if (m_box) m_box->Close();
}

bool CLabelEdit::Create(int x, int y, int w, int h, const std::string& text) {
  const bool ok = CInPlaceEdit::Create(x, y, w, h, text);
  // Cleared even when no box could be shown, so that EndEdit still delivers the text held in
  // m_text.
  m_ended = false;
  return ok;
}

void CLabelEdit::EndEdit(bool tab, bool clickedOutside) {
  const std::string text = GetWindowText();  // before the box goes
  if (m_ended) return;
  // Set before closing, since destroying the window can report a loss of focus and call back into
  // this method.
  m_ended = true;
  CInPlaceEdit::EndEdit(false, clickedOutside);
  if (m_parent) m_parent->OnNameEditEnd(text, tab, clickedOutside);
}

bool CSchematicWnd::BeginLabelEdit(const InstRef& component) {
  m_labelTarget = component;
  if (!component) return false;
  // The box stands where the name editor's placement puts it, over the caption rectangle.
  m_nameEditRect = NameEditRect(component);
  int x = m_nameEditRect.X, y = m_nameEditRect.Y;
  // Create expects screen coordinates; without a window the rectangle is used unconverted.
  if (m_wnd) m_wnd->ClientToScreen(&x, &y);
  return m_labelEdit.Create(x, y, m_nameEditRect.Width, m_nameEditRect.Height, component.GetEditorCaption());
}
