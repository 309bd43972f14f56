/*
 * Runs two kinds of edit window over a panel. CInstGuiEdit owns one CZTGuiEdit for its whole life
 * and reopens it: StartEditing fills the window, OnTextChanged copies each change into m_current,
 * and OnEditEnd reports the end. CZTEdit serves the value boxes instead; it is created for one
 * edit through the property hooks and deletes itself when that edit ends. In both, a handed-over
 * flag makes sure the owner hears of an end only once, even if closing the window causes another
 * call.
 */
#include "components/gui/editcontrol.h"

#include <cmath>

#include "components/gui/controltext.h"
#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/mousemsg.h"
#include "core/synth.h"
#include "modules/propbinding.h"
#include "platform/archive.h"

QV_REGISTER_COMPONENT(CInstGuiEdit, 193);

// ------------------------------------------------------------------------------------------
// Windows

CZTGuiEdit::CZTGuiEdit(CInstGuiEdit* owner) : m_pOwner(owner) { m_owner = static_cast<CInst*>(owner); }

bool CZTGuiEdit::CreateFor(uintptr_t parent, int l, int t, int r, int b) {
  if (!Create(parent, l, t, r, b, 4)) return false;
  // The window object is reused, so the flag of the previous edit has to be cleared or the next
  // end would go unreported.
  m_handedOver = false;
  return true;
}

void CZTGuiEdit::OnTextChanged() {
  if (m_pOwner) m_pOwner->OnTextChanged();
}

void CZTGuiEdit::EndEdit(bool, bool clickedOutside) {
  if (!HasWindow()) return;
  if (!m_handedOver) {
    // Set before the owner is told, so a nested call cannot report again and output 2 already
    // reads false while the window still exists.
    m_handedOver = true;
    if (m_pOwner) m_pOwner->OnEditEnd();
  }
  InPlaceEdit::EndEdit(false, clickedOutside);
}

CZTEdit::CZTEdit(CInstEditBase* owner) : m_pOwner(owner) { m_owner = static_cast<CInst*>(owner); }

void CZTEdit::EndEdit(bool accepted, bool clickedOutside) {
  if (!HasWindow()) return;
  // Read while the window still exists, since the owner needs the final text after this point.
  const std::string text = GetText();
  if (m_handedOver) return;
  const bool first = !m_firstEnd;
  m_firstEnd = true;
  m_handedOver = true;
  CInstEditBase* owner = m_pOwner;
  if (owner) owner->OnEditEnd(text, accepted, clickedOutside, accepted && m_shiftTab);
  InPlaceEdit::EndEdit(false, clickedOutside);
  if (first) {
    // Cleared only if the owner still points at this window, as its end handler may have changed
    // the pointer. Nothing may touch a member after the delete, and the object must have come from
    // new.
    if (owner && owner->m_pEditWindow == this) owner->m_pEditWindow = nullptr;
    delete this;
  }
}

namespace {

void* CreateValueEdit(CInstEditBase* edit, int l, int t, int r, int b) {
  if (!edit) return nullptr;
  auto* w = new CZTEdit(edit);
  // A window that cannot be created is deleted here, so the caller gets either null or a usable
  // window.
  if (!w->Create(guicontrols::ChildWindowOf(edit->GetSynth()), l, t, r, b, 3)) {
    delete w;
    return nullptr;
  }
  w->SetText(edit->ShownText());
  w->SetFocus();
  w->SelectAll();
  return w;
}

void DestroyValueEdit(void* window) { delete static_cast<CZTEdit*>(window); }

// A value that arrived while the window is open: the window shows it, and Escape keeps it
// (it would otherwise put back the text the window opened with, an older value).
void SetValueEditText(void* window, const std::string& text) {
  auto* w = static_cast<CZTEdit*>(window);
  if (!w->HasWindow()) return;
  w->SetTextAtStart(text);
  // Text that already matches is not set again, which leaves the user's caret and selection alone.
  if (w->GetText() != text) {
    w->SetText(text);
    w->SelectAll();
  }
}

const bool kHooksInstalled = [] {
  // Starts from the hooks already installed and replaces three, so the others survive. It runs
  // during static initialisation. The window passes through as void*, so all three functions must
  // agree that it is a CZTEdit.
  CPropertyHooks h = PropertyHooks();
  h.CreateInPlaceEdit = &CreateValueEdit;
  h.DestroyInPlaceEdit = &DestroyValueEdit;
  h.SetInPlaceEditText = &SetValueEditText;
  SetPropertyHooks(h);
  return true;
}();

}  // namespace

// ------------------------------------------------------------------------------------------
// CInstGuiEdit

CInstGuiEdit::CInstGuiEdit(CSynth* s, CInstCustom* p, CSymbol* sym, int x, int y)
    : CInstDrawBase(s, p, sym, x, y), m_pEdit(std::make_unique<CZTGuiEdit>(this)) {}

CInstGuiEdit::~CInstGuiEdit() {
  // The window closes without reporting to a component that goes away.
  m_pEdit->m_pOwner = nullptr;
}

void CInstGuiEdit::L2R_Mouse(int changeId, CMouseMsg* msg, int) {
  if (!msg) return;
  CSynth* s = GetSynth();
  // A left press inside the area opens the editor and goes no further, unless a panel drag is
  // under way. Other mouse messages are passed on to output 0.
  if (msg->m_kind == CMouseMsg::LeftDown && !(s && s->m_pPanelDragHolder) && IsInInputArea(msg->m_x, msg->m_y)) {
    msg->SetHandled();
    StartEditing(NewChangeId());
    if (CInstInput* in = Input(0)) in->AttachView(NewChangeId());
    return;
  }
  if (CInstOutput* o = Output(0)) o->MouseEvent2(changeId, msg);
}

bool CInstGuiEdit::L2R_HitTest(QvWord flag, int changeId, float x, float y, int in) {
  if (CInstDrawBase::L2R_HitTest(flag, changeId, x, y, in)) return true;
  return IsInInputArea(x, y);
}

int CInstGuiEdit::L2R_GetMouseCursor(int changeId, int in, float x, float y) {
  const int c = CInstDrawBase::L2R_GetMouseCursor(changeId, in, x, y);
  // The base class's answer wins; -1 means it has no cursor to offer.
  if (c != -1) return c;
  return IsInInputArea(x, y) ? 1 : -1;
}

void CInstGuiEdit::L2R_Draw(int changeId, qv::Graphics* g, float ox, float oy, float zoom, int in, CInst* drawState,
                            const float* clip) {
  // Drawn before the base class's part, so whatever that draws lands on top of the text.
  guicontrols::DrawAreaText(this, changeId, g, ox, oy, zoom, m_current);
  CInstDrawBase::L2R_Draw(changeId, g, ox, oy, zoom, in, drawState, clip);
}

void CInstGuiEdit::L2R_TriggerId(int changeId, int in) {
  if (in == 5) {
    // The same change can arrive by more than one path; only its first arrival is handled.
    if (changeId == m_lastSetId) return;
    m_lastSetId = changeId;
    std::string text = Input(5) ? Input(5)->GetString(changeId) : std::string();
    if (text == m_current) return;
    m_current = std::move(text);
    // The control draws the new text at once.
    guicontrols::RedrawInputArea(this, changeId);
  } else if (in == 7) {
    StartEditing(changeId);
  }
}

std::string CInstGuiEdit::R2L_GetString(int, int out, void*) { return out == 1 ? m_current : std::string(); }

bool CInstGuiEdit::R2L_GetBoolean(int, int out) {
  // Output 2 tells whether editing is going on. It turns false at the hand-over, before the window
  // itself is gone.
  return out == 2 && m_pEdit->HasWindow() && !m_pEdit->HandedOver();
}

void CInstGuiEdit::CopyFrom(CInst* twin) {
  auto* o = dynamic_cast<CInstGuiEdit*>(twin);
  if (!o) return;
  m_current = o->m_current;
  SendText();
}

void CInstGuiEdit::SaveProperties(qv::CArchive& ar) { ar << m_current; }

void CInstGuiEdit::LoadProperties(qv::CArchive& ar, int) { ar >> m_current; }

void CInstGuiEdit::SendText() {
  if (m_suppress) return;
  if (CInstOutput* o = Output(1)) o->Send(NewChangeId());
}

void CInstGuiEdit::OnTextChanged() {
  m_current = m_pEdit->GetText();
  SendText();
}

void CInstGuiEdit::OnEditEnd() {
  // In this mode sends are held back while the user types, so the final text goes out once here,
  // after the suppression is lifted.
  if (m_finishOnly) {
    m_suppress = 0;
    SendText();
  }
  if (CInstOutput* o = Output(2)) o->Send(NewChangeId());
  if (CSynth* s = GetSynth()) s->InvalidateView(RedrawRequest());
}

void CInstGuiEdit::StartEditing(int changeId) {
  CSynth* s = GetSynth();
  // A press or trigger during an open edit is ignored, so the text being typed is not reset.
  if (!s || m_pEdit->HasWindow()) return;
  float x, y, w, h;
  if (!guicontrols::MapInputArea(this, changeId, x, y, w, h)) return;
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w) || !std::isfinite(h)) return;
  if (std::fabs(x) > 1e7f || std::fabs(y) > 1e7f || std::fabs(w) > 1e7f || std::fabs(h) > 1e7f) return;
  // Places the window one pixel inside the area. With x = 10 and w = 100, the left edge is 11 and
  // the right edge 109.
  const int l = int(std::trunc(x + 1.5f)), t = int(std::trunc(y + 1.5f));
  const int r = int(std::trunc(x + w - 0.5f)), b = int(std::trunc(y + h - 0.5f));
  if (!m_pEdit->CreateFor(guicontrols::ChildWindowOf(s), l, t, r, b)) return;
  std::string family;
  int style = 0;
  guicontrols::FontOfInput(this, 2, changeId, family, style);
  m_pEdit->SetEditFont(family, style);
  m_pEdit->SetTextColour(guicontrols::BgrOfInput(this, 3, changeId, 0));
  m_pEdit->SetBackgroundColour(guicontrols::BgrOfInput(this, 4, changeId, 0xFFFFFF));
  // Filling the window may report a text change, which must not go out as if the user had typed
  // it.
  m_suppress = 1;
  m_pEdit->SetText(m_current);
  m_pEdit->SetFocus();
  m_pEdit->SelectAll();
  const bool finishOnly = Input(6) && Input(6)->GetBoolean(changeId);
  // Ends the suppression for normal editing, or keeps it until OnEditEnd when input 6 asks for the
  // finished text only.
  m_suppress = m_finishOnly = finishOnly ? 1 : 0;
  if (CInstOutput* o = Output(2)) o->Send(NewChangeId());
}
