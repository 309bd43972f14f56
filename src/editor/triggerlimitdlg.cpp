/*
 * Shows the trigger limit as one tick box and, only when the dialog is accepted, writes the choice
 * to the settings and the engine.
 */
#include "editor/triggerlimitdlg.h"

#include "core/synth.h"
#include "platform/appsettings.h"
#include "platform/checkdialog.h"

void CTriggerLimitDlg::OnInitDialog() {
  m_mode = qv::GetAppSettings().triggerLimit;
  m_strict = m_mode != 1 ? 1 : 0;
}

void CTriggerLimitDlg::OnOK() {
  // Other stored modes do not survive an OK: 500 shows as ticked and is written back as 1000.
  m_mode = m_strict ? 1000 : 1;
  qv::GetAppSettings().triggerLimit = m_mode;
  if (m_pSynth) {
    if (m_pSynth->m_pClientLists) m_pSynth->m_pClientLists->SetTriggerLimitMode(m_mode);
    else m_pSynth->SetTriggerLimitMode(m_mode);
  }
}

bool CTriggerLimitDlg::DoModal() {
  OnInitDialog();
  qv::CheckDialogContent content;
  content.title = "Trigger Limit";
  content.checkText = "Strict trigger limit (link depth 20)";
  content.sliderText = "Depth";
  content.checked = m_strict != 0;
  if (!qv::RunCheckDialog(&content)) return false;
  m_strict = content.checked ? 1 : 0;
  OnOK();
  return true;
}
