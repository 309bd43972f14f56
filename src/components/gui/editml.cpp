/*
 * Keeps a text in m_text and lets the user edit it in a CWndEditML that OpenPanelEditor creates
 * and ClosePanelEditor destroys. Typing travels from OnTextChanged to SetTextFromWindow, which
 * stores the text and triggers output 0; a trigger from the left replaces the text and refreshes
 * the open window. The component owns the window, which points back through m_pOwner, so that
 * pointer is cleared before either side goes away.
 */
#include "components/gui/editml.h"

#include <cmath>

#include "components/gui/controltext.h"
#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/synth.h"
#include "platform/archive.h"

QV_REGISTER_COMPONENT(CInstEditML, 25);

CWndEditML::CWndEditML(CInstEditML* owner) : m_pOwner(owner) { m_owner = static_cast<CInst*>(owner); }

void CWndEditML::OnTextChanged() {
  if (m_pOwner) m_pOwner->SetTextFromWindow(GetText());
}

CInstEditML::~CInstEditML() {
  if (m_pWindow) m_pWindow->m_pOwner = nullptr;
}

void CInstEditML::OpenPanelEditor(QvWord window, QvWord zoomThousandths, QvWord viewX, QvWord viewY) {
  if (!window) return;
  // Reattach repeats this call with the same four values.
  m_view[0] = window;
  m_view[1] = zoomThousandths;
  m_view[2] = viewX;
  m_view[3] = viewY;
  const float z = float(zoomThousandths) / 1000.0f;
  if (!m_pWindow) m_pWindow = std::make_unique<CWndEditML>(this);
  if (!m_pWindow->Create(guicontrols::ChildWindowOf(GetSynth()), 1)) return;
  const float gx = float(GetGridX()), gy = float(GetGridY());
  // The grid position is scaled by the zoom, then shifted by the view: for 1500 thousandths, grid
  // x 10 and viewX 5, the left edge is 3 + 15 - 5 = 13 and the width 48.
  m_pWindow->Move(int(2 * z + z * gx - float(viewX)), int(2 * z + z * gy - float(viewY)), int(32 * z), int(38 * z));
  m_pWindow->Show();
  m_pWindow->SetText(m_text);
}

void CInstEditML::ClosePanelEditor() {
  if (!m_pWindow) return;
  // Cleared first, so that a text change reported during teardown stops at the check in
  // OnTextChanged.
  m_pWindow->m_pOwner = nullptr;
  m_pWindow.reset();
}

void CInstEditML::Detach() {
  CInst::Detach();
  // Read before ClosePanelEditor, which resets m_pWindow.
  m_reopen = m_pWindow && m_pWindow->HasWindow();
  ClosePanelEditor();
}

void CInstEditML::Reattach() {
  CInst::Reattach();
  const bool reopen = m_reopen;
  m_reopen = false;
  CSynth* s = GetSynth();
  if (reopen && s && GetParent() && s->m_pCurrentModule == GetParent())
    OpenPanelEditor(m_view[0], m_view[1], m_view[2], m_view[3]);
}

void CInstEditML::MoveTo(int x, int y, float zoom) {
  CInst::MoveTo(x, y, zoom);
  if (m_pWindow && m_pWindow->HasWindow())
    m_pWindow->Move(int(2 * zoom + zoom * float(x)), int(2 * zoom + zoom * float(y)), int(32 * zoom),
                    int(28 * zoom));
}

void CInstEditML::MoveBy(int dx, int dy, float zoom) {
  CInst::MoveBy(dx, dy, zoom);
  if (m_pWindow && m_pWindow->HasWindow()) m_pWindow->MoveBy(int(zoom * float(dx)), int(zoom * float(dy)));
}

void CInstEditML::L2R_TriggerId(int changeId, int) {
  m_text = Input(0) ? Input(0)->GetString(changeId) : std::string();
  if (m_pWindow && m_pWindow->HasWindow()) m_pWindow->SetText(m_text);
}

std::string CInstEditML::R2L_GetString(int, int out, void*) { return out == 0 ? m_text : std::string(); }

void CInstEditML::SetTextFromWindow(const std::string& text) {
  // Stored before the send, so that a receiver pulling through R2L_GetString gets the new text.
  m_text = text;
  if (CInstOutput* o = Output(0)) o->Send(NewChangeId());
}

void CInstEditML::SaveProperties(qv::CArchive& ar) { ar << m_text; }

void CInstEditML::LoadProperties(qv::CArchive& ar, int) { ar >> m_text; }
