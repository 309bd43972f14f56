/*
 * Runs a modal window that serves as drawing surface and mouse source for the components linked to
 * output 0. Open blocks inside RunModal; during that time the window calls back into PaintDialog,
 * DialogMouse and DialogWindowChanged, while the engine's redraw requests arrive through m_shim.
 * Grid squares are the unit towards the components and pixels the unit towards the window, so each
 * callback converts between them. The open dialog is recorded in g_open and in the synth before
 * the loop starts.
 */
#include "modules/customdlg.h"

#include "catalogue/conntype.h"
#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/mousemsg.h"

QV_REGISTER_COMPONENT(CInstCustomDlg, 285);

namespace {

// Shared by all instances and synths: while it is set, Open on another instance returns without
// doing anything.
CInstCustomDlg* g_open = nullptr;
constexpr float kPixelsPerSquare = 8.0f;

}  // namespace

CInstCustomDlg::CInstCustomDlg(CSynth* synth, CInstCustom* parent, CSymbol* symbol, int x, int y)
    : CInst(synth, parent, symbol, x, y) {}

CInstCustomDlg::~CInstCustomDlg() {
  // Destroyed from inside its own modal loop (an edit in a handler): the loop ends and the
  // window no longer calls back.
  if (g_open == this) g_open = nullptr;
  if (CSynth* s = GetSynth(); s && s->m_pCustomDialog == &m_shim) s->m_pCustomDialog = nullptr;
  DialogWindowChanged(0);
  if (m_dialog) m_dialog->Close();
}

CInstCustomDlg* CInstCustomDlg::OpenDialog() { return g_open; }

void CInstCustomDlg::ViewShim::InvalidateAll() {
  if (m_owner->m_dialog) m_owner->m_dialog->Invalidate();
}

// Answers false while no dialog exists, leaving x and y untouched.
bool CInstCustomDlg::ViewShim::ClientToScreen(int& x, int& y) {
  return m_owner->m_dialog && m_owner->m_dialog->MapToScreen(x, y);
}

uintptr_t CInstCustomDlg::ViewShim::ChildWindowParent() {
  return m_owner->m_dialog ? m_owner->m_dialog->NativeId() : 0;
}

// Triggers on other inputs are ignored, the size inputs among them: Width and Height are read once
// in Open, so changing them does not resize a window that is already up.
void CInstCustomDlg::L2R_TriggerId(int, int in) {
  if (in == 3) Open();
  else if (in == 4) Close();
}

void CInstCustomDlg::Open() {
  // Triggers can still arrive while RunModal is running, so a repeated Show ends here instead of
  // nesting a second loop.
  if (m_dialog || g_open) return;
  int w = 0, h = 0;
  float fw = Input(0) && Input(0)->GetLinkCount() ? Input(0)->GetFloat(NewChangeId()) : 0.0f;
  float fh = Input(1) && Input(1)->GetLinkCount() ? Input(1)->GetFloat(NewChangeId()) : 0.0f;
  // Both sizes must lie strictly between 0 and 1000 squares, otherwise w and h both stay 0. 40 by
  // 30 squares gives 320 by 240 pixels, and 12.3 squares is 98.4, cut to 98. With 40 by an
  // unlinked height, which counts as 0, RunModal gets 0 by 0.
  if (fw > 0 && fh > 0 && fw < 1000 && fh < 1000) {
    w = static_cast<int>(fw * kPixelsPerSquare);
    h = static_cast<int>(fh * kPixelsPerSquare);
  }
  CSynth* s = GetSynth();
  m_dialog = std::make_unique<qv::CustomDialog>(this);
  g_open = this;
  if (s) s->m_pCustomDialog = &m_shim;
  // The GUI lock holdings of this thread are given up for the length of the loop, or other threads
  // would wait on the lock until the dialog closes. The count returned has to go back to
  // RetakeGuiHoldings afterwards so that the caller finds the lock as it left it.
  const int held = s ? s->ReleaseGuiHoldings() : 0;
  m_dialog->RunModal(w, h);
  if (s) s->RetakeGuiHoldings(held);
  if (s && s->m_pCustomDialog == &m_shim) s->m_pCustomDialog = nullptr;
  if (g_open == this) g_open = nullptr;
  m_dialog.reset();
  // The window may have closed with the button still down, with no release reported; a stale flag
  // would make the first moves in the next dialog count as captured.
  m_pressed = false;
}

void CInstCustomDlg::Close() {
  if (m_dialog) m_dialog->Close();
}

// Takes the GUI lock itself because the modal loop runs without it. Drawing starts at origin 0, 0,
// which puts the panel's top left square in the corner of the client area and lets DialogMouse
// convert by a plain division.
void CInstCustomDlg::PaintDialog(qv::Graphics& g, int, int) {
  GuiLockGuard gui(GetSynth());
  if (CInstOutput* o = Output(0)) o->Draw(NewChangeId(), &g, 0.0f, 0.0f, kPixelsPerSquare, nullptr, nullptr);
}

// A nonzero id installs the window as the engine's panel window and remembers the one it replaces;
// 0 puts that one back. Once m_window is null a further call with 0 changes nothing, so the
// destructor can make it whether or not a window was up.
void CInstCustomDlg::DialogWindowChanged(uintptr_t id) {
  CSynth* s = GetSynth();
  if (!s) return;
  if (id) {
    m_previousPanelWindow = s->m_pAltPanelWindow;
    m_window = reinterpret_cast<void*>(id);
    s->m_pAltPanelWindow = m_window;
  } else if (m_window) {
    // Restored only while the engine still points at this window, so a panel window set by someone
    // else in the meantime is kept.
    if (s->m_pAltPanelWindow == m_window) s->m_pAltPanelWindow = m_previousPanelWindow;
    m_window = m_previousPanelWindow = nullptr;
  }
}

// Kind 0 is a press, 1 a release and other values a move. A press that hits a component sets
// m_pressed, and later moves and the release then go out as captured, even outside that component.
// The result asks for the hand cursor and can be true only for a move over something that answers
// the hit test.
bool CInstCustomDlg::DialogMouse(int kind, int px, int py) {
  GuiLockGuard gui(GetSynth());
  // Pixels to grid squares: a click at pixel 20 arrives as 2.5.
  const float x = px / kPixelsPerSquare, y = py / kPixelsPerSquare;
  int32_t point[2] = {px, py};
  bool hand = false;
  int msgKind = kind;
  if (kind == 0) {
    if (PanelHitTest(x, y)) m_pressed = true;
  } else if (kind == 1) {
    msgKind = m_pressed ? CMouseMsg::LeftUpCaptured : CMouseMsg::LeftUp;
  } else {
    msgKind = m_pressed ? CMouseMsg::MoveCaptured : CMouseMsg::Move;
    hand = PanelHitTest(x, y);
  }
  CMouseMsg msg(msgKind, x, y, kPixelsPerSquare, nullptr);
  // The message points at a local array holding the raw pixel position, so receivers must not keep
  // the pointer after OnPanelEvent returns.
  msg.m_pPoint = point;
  OnPanelEvent(&msg);
  if (kind == 1) m_pressed = false;
  return hand;
}

void CInstCustomDlg::OnPanelEvent(CMouseMsg* msg) {
  if (!msg) return;
  msg->m_pSourcePanel = this;
  if (CInstOutput* o = Output(0)) o->MouseEvent2(NewChangeId(), msg);
}

bool CInstCustomDlg::PanelHitTest(float x, float y) {
  CInstOutput* o = Output(0);
  return o && o->MouseEvent(0, NewChangeId(), x, y);
}

// Turns an area from grid squares into dialog pixels in place: x 2.5 becomes 20. No offset is
// added because the panel starts at the client corner. The factor has to stay equal to
// kPixelsPerSquare, or child windows would no longer line up with the drawing.
bool CInstCustomDlg::R2L_GetWndArea(int, float& x, float& y, float& w, float& h, int) {
  x *= 8;
  y *= 8;
  w *= 8;
  h *= 8;
  return true;
}

void CInstCustomDlg::R2L_Redraw(QvWord, int) {
  if (m_dialog) m_dialog->Invalidate();
}

// The area is not used: the whole window is repainted, and without an open dialog the request is
// dropped.
void CInstCustomDlg::R2L_RedrawArea(QvWord, float*, int) {
  if (m_dialog) m_dialog->Invalidate();
}
