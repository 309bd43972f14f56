/*
 * Keeps one chosen text in step with a comma-separated list pulled from input 5 and with a
 * drop-down window. ReadList fills m_items and the window's copy of it, on Init and when input 5
 * triggers. A left press in the input area runs OpenList, which hands the font, colours and
 * current text to the window. A choice there comes back through OnChosen to OnSelect, which stores
 * the text before it sends on outputs 1 and 2, so that the R2L methods answer pulls with the new
 * choice.
 */
#include "components/gui/popuplist.h"

#include <cmath>

#include "components/gui/controltext.h"
#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/mousemsg.h"
#include "core/synth.h"
#include "core/textsplit.h"
#include "platform/archive.h"

QV_REGISTER_COMPONENT(CInstGuiPopupList, 194);

CZTGuiPopupList::CZTGuiPopupList(CInstGuiPopupList* owner) : m_pOwner(owner) { m_owner = static_cast<CInst*>(owner); }

void CZTGuiPopupList::OnChosen() {
  if (m_pOwner) m_pOwner->OnSelect();
}

CInstGuiPopupList::CInstGuiPopupList(CSynth* s, CInstCustom* p, CSymbol* sym, int x, int y)
    : CInstDrawBase(s, p, sym, x, y), m_pList(std::make_unique<CZTGuiPopupList>(this)) {
  // Loaded with a schematic: the list is read once the load has finished.
  AddToSynthList();
}

CInstGuiPopupList::~CInstGuiPopupList() = default;

void CInstGuiPopupList::Init() { ReadList(NewChangeId()); }

// A current text that is still on the list is kept; otherwise the first item takes its place. With
// Saw current, Sine,Saw keeps Saw, while Sine,Ramp changes it to Sine. No items leave the text
// empty.
void CInstGuiPopupList::ReadList(int changeId) {
  m_items.clear();
  if (CInstInput* in = Input(5)) SplitStringToArray(in->GetString(changeId), m_items, ",", false, true);
  m_pList->m_items = m_items;
  for (const std::string& s : m_items)
    if (s == m_current) return;
  std::string first = m_items.empty() ? std::string() : m_items.front();
  // Equal here means that both are empty, since a match with a real first item has already
  // returned from the loop.
  if (first == m_current) return;
  m_current = std::move(first);
  // The control draws its new text at once.
  guicontrols::RedrawInputArea(this, changeId);
}

void CInstGuiPopupList::L2R_TriggerId(int changeId, int in) {
  if (in == 5) {
    ReadList(changeId);
  } else if (in == 7) {
    CInstInput* set = Input(7);
    if (!set || set->GetLinkCount() == 0) return;
    const int v = set->GetInt(changeId);
    if (v >= 0 && v < int(m_items.size())) {
      m_pList->m_hover = v;
      if (m_current == m_items[size_t(v)]) return;
      m_current = m_items[size_t(v)];
      guicontrols::RedrawInputArea(this, changeId);
    }
  }
}

void CInstGuiPopupList::L2R_Mouse(int changeId, CMouseMsg* msg, int) {
  if (!msg) return;
  CSynth* s = GetSynth();
  if (msg->m_kind == CMouseMsg::LeftDown && !(s && s->m_pPanelDragHolder) && IsInInputArea(msg->m_x, msg->m_y)) {
    msg->SetHandled();
    OpenList(NewChangeId());
    if (CInstInput* in = Input(0)) in->AttachView(NewChangeId());
    return;
  }
  if (CInstOutput* o = Output(0)) o->MouseEvent2(changeId, msg);
}

bool CInstGuiPopupList::L2R_HitTest(QvWord flag, int changeId, float x, float y, int in) {
  if (CInstDrawBase::L2R_HitTest(flag, changeId, x, y, in)) return true;
  return IsInInputArea(x, y);
}

void CInstGuiPopupList::L2R_Draw(int changeId, qv::Graphics* g, float ox, float oy, float zoom, int in,
                                 CInst* drawState, const float* clip) {
  guicontrols::DrawAreaText(this, changeId, g, ox, oy, zoom, m_current);
  CInstDrawBase::L2R_Draw(changeId, g, ox, oy, zoom, in, drawState, clip);
}

std::string CInstGuiPopupList::R2L_GetString(int, int out, void*) { return out == 1 ? m_current : std::string(); }

// Gives the index of the first match: on A,B,A the text A gives 0 whichever row was chosen. Text
// that is not on the list gives 0 too.
int32_t CInstGuiPopupList::R2L_GetInt(int, int out) {
  if (out != 2) return 0;
  for (size_t i = 0; i < m_items.size(); ++i)
    if (m_items[i] == m_current) return int32_t(i);
  return 0;
}

void CInstGuiPopupList::CopyFrom(CInst* twin) {
  if (auto* o = dynamic_cast<CInstGuiPopupList*>(twin)) m_current = o->m_current;
}

// The list is not stored; ReadList pulls it again and keeps the loaded text if it is still there.
void CInstGuiPopupList::SaveProperties(qv::CArchive& ar) { ar << m_current; }

void CInstGuiPopupList::LoadProperties(qv::CArchive& ar, int) { ar >> m_current; }

void CInstGuiPopupList::OpenList(int changeId) {
  CSynth* s = GetSynth();
  if (!s || m_pList->IsOpen()) return;
  float x, y, w, h;
  if (!guicontrols::MapInputArea(this, changeId, x, y, w, h)) return;
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w) || !std::isfinite(h)) return;
  // Keeps the lround results below within int: even x + w stays at or under 20,000,000.
  if (std::fabs(x) > 1e7f || std::fabs(y) > 1e7f || std::fabs(w) > 1e7f || std::fabs(h) > 1e7f) return;
  std::string family;
  int style = 0;
  guicontrols::FontOfInput(this, 2, changeId, family, style);
  m_pList->m_textColour = guicontrols::BgrOfInput(this, 3, changeId, 0);
  m_pList->m_background = guicontrols::BgrOfInput(this, 4, changeId, 0xFFFFFF);
  CInstInput* rows = Input(6);
  int maxRows = 8;
  // Eight rows unless input 6 is linked; 0 or -3 there becomes 1.
  if (rows && rows->GetLinkCount() > 0) maxRows = std::max(1, int(rows->GetInt(changeId)));
  m_pList->m_maxRows = maxRows;
  m_pList->SelectText(m_current);
  // Right and bottom are rounded from the sums, not from the sizes: x 10.4 with w 20.4 gives 31,
  // not 10 + 20.
  m_pList->Show(guicontrols::ChildWindowOf(s), int(std::lround(x)), int(std::lround(y)), int(std::lround(x + w)),
                int(std::lround(y + h)), family, style);
}

void CInstGuiPopupList::OnSelect() {
  m_current = m_pList->GetSelectedText();
  if (CInstOutput* o = Output(1)) o->Send(NewChangeId());
  if (CInstOutput* o = Output(2)) o->Send(NewChangeId());
  if (CSynth* s = GetSynth()) s->InvalidateView(RedrawRequest());
}
