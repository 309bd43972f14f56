// The trigger-limit dialog (Shift+Ctrl+Alt+T in the schematic window): switches the link
// loop guard between lenient (mode 1: depth limit 1000, allowance 10) and strict (mode 1000:
// limit 20, allowance 1). The choice goes into the setting "Trigger Limit" of the running
// program and into the engine at once.
#pragma once

class CSynth;

class CTriggerLimitDlg {
 public:
  CTriggerLimitDlg() = default;
  // Reads the setting: strict is ticked for any mode other than 1.
  void OnInitDialog();
  // Mode 1000 when strict, else 1: into the setting and, with an engine, into the guard.
  void OnOK();
  // Runs the dialog; true when closed with OK.
  bool DoModal();

  CSynth* m_pSynth = nullptr;
  int m_mode = 1;
  int m_unused1 = 0, m_unused2 = 0;
  int m_strict = 0;
};
