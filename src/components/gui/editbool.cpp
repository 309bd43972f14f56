/*
 * Keeps a Boolean in step with the text its box shows, and passes changes to output 0 and to a
 * bound property. A click, typed text, an input trigger and a property trigger all go through
 * SetValue, which writes value and text together. m_lastSentId marks the change this component is
 * already handling, so the same id coming back is not processed again. For streams,
 * R2L_AllocateOffsets must reserve the space before R2L_InitData2 can write to it.
 */
#include "components/gui/editbool.h"

#include "core/editnotify.h"
#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/mousemsg.h"
#include "core/synth.h"
#include "modules/instcustom.h"
#include "modules/primmodule.h"
#include "platform/archive.h"

QV_REGISTER_COMPONENT(CInstEditBool, 406);
QV_REGISTER_COMPONENT(CInstLowLevel, 405);

CInstEditBool::CInstEditBool(CSynth* s, CInstCustom* p, CSymbol* sym, int x, int y) : CInstEditBase(s, p, sym, x, y) {
  m_text = "False";
  m_textWidth = 6.0f;
}

void CInstEditBool::NotifyBinding(int changeId) {
  if (m_shown && m_pBinding) m_pBinding->SendTrigger(changeId, 0);
}

void CInstEditBool::OnPanelEvent(CMouseMsg* ev) {
  if (!ev || ev->m_kind != CMouseMsg::LeftDown) return;
  ev->SetHandled();
  const std::string oldText = m_text;
  SetValue(!m_value);
  // Recorded before the send, so a pull or property trigger that returns with this id uses the new
  // value instead of reading its source again.
  m_lastSentId = NewChangeId();
  if (CInstOutput* o = Output(0)) o->Send(m_lastSentId);
  NotifyBinding(m_lastSentId);
  CSynth* s = GetSynth();
  if (s && s->m_pView) {
    CEditChangeNotify n;
    n.window = s->m_pView;
    n.id = CEditChangeNotify::kOneLine;
    n.component = this;
    n.oldText = oldText;
    n.newText = m_text;
    // While the view handles the notice, a call to SendValue does not trigger the binding a second
    // time; it was told above.
    m_suppressSend = 1;
    s->m_pView->NotifyEditChange(n);
    m_suppressSend = 0;
  }
}

void CInstEditBool::SendValue() {
  SetValue(m_text == "True");  // any other text typed reads as False, and the box shows so
  if (!m_suppressSend) NotifyBinding(NewChangeId());
  CInstEditBase::SendValue();
}

void CInstEditBool::L2R_TriggerId(int changeId, int) {
  m_lastSentId = changeId;
  SetValue(Input(0) && Input(0)->GetBoolean(changeId));
  RefreshEditWindow();
  if (CInstOutput* o = Output(0)) o->Send(changeId);
  NotifyBinding(changeId);
  CSynth* s = GetSynth();
  if (s && GetParent() && GetParent() == s->m_pCurrentModule && m_textWidth > 1.0f) RequestRepaint();
}

bool CInstEditBool::R2L_GetBoolean(int changeId, int) {
  // The input is read at most once for a run of pulls with one id, and only during a multi-send.
  // At other times the stored value stands, so a clicked value is not overwritten by a pull.
  if (changeId == m_reservedInt) return m_value;
  m_reservedInt = changeId;
  if (changeId == m_lastSentId || !IsInsideMultiSend()) return m_value;
  if (Input(0) && Input(0)->GetLinkCount()) SetValue(Input(0)->GetBoolean(changeId));
  return m_value;
}

void CInstEditBool::OnPropertyTrigger(int changeId, int) {
  // Stops the echo of a change that this component itself sent to the binding.
  if (!m_pBinding || changeId == m_lastSentId) return;
  m_lastSentId = m_reservedInt = changeId;
  SetValue(m_pBinding->PanelBoolean(changeId));
  RefreshEditWindow();
  if (CInstOutput* o = Output(0)) o->Send(changeId);
  CSynth* s = GetSynth();
  if (s && GetParent() && GetParent() == s->m_pCurrentModule) s->InvalidateView(this);
}

void CInstEditBool::CreatePropertyLink() {
  if (m_pBinding && !m_pBinding->GetPanel())
    if (CInstCustom* panel = CreateModuleFromResource(187, GetSynth())) m_pBinding->SetTarget(panel);
}

void CInstEditBool::SaveProperties(qv::CArchive& ar) {
  CInstEditBase::SaveProperties(ar);
  ar << uint8_t(m_value ? 1 : 0);
}

void CInstEditBool::LoadProperties(qv::CArchive& ar, int v) {
  // The base part comes first, then one byte, in the order SaveProperties writes them. SetValue
  // then rebuilds the text from the byte.
  CInstEditBase::LoadProperties(ar, v);
  uint8_t b = 0;
  ar >> b;
  SetValue(b != 0);
}

void CInstEditBool::R2L_AllocateOffsets(int changeId, int* pNextOffset, int) {
  if (!pNextOffset || !IsNewChangeId(changeId, m_lastAllocId)) return;
  // Reserves four floats, 16 bytes: an offset of 32 is kept here and the next component starts at
  // 48. A repeated change id must not reserve twice.
  m_streamData = *pNextOffset;
  *pNextOffset += 4 * int(sizeof(float));
}

void CInstEditBool::R2L_InitData2(int changeId, CSoundProcess* process, int lane, int) {
  // An offset still at -1 means nothing was reserved, and only lanes 0 to 3 lie inside the block.
  if (!IsNewChangeId(changeId, m_lastInitId) || m_streamData < 0 || lane < 0 || lane > 3) return;
  float* lanes = nullptr;
  if (s_laneData) {
    lanes = s_laneData(process, m_streamData);
  } else if (CSynth* s = GetSynth(); s && s->m_pDataBase) {
    lanes = reinterpret_cast<float*>(s->m_pDataBase + m_streamData);
  }
  if (lanes) lanes[lane] = m_value ? 1.0f : 0.0f;
}
