// Automatic panels: hidden panel components a module owns outside its contents, which
// receive and pass their view through wireless links (front panel) or send it to wireless
// inputs labelled "Properties" (properties panel).
#pragma once
#include <cstdint>

#include "core/inst.h"

class CInstModStart;

class CModuleAutoGui {
 public:
  // Creates the record enabled; null when the wireless components cannot be made.
  static CModuleAutoGui* Create(CInstCustom* module);
  ~CModuleAutoGui();
  void SetEnabled(bool b);
  void Suspend();
  void Load(qv::CArchive& ar, int fileVersion);
  void Save(qv::CArchive& ar);

  bool m_enabled = true;
  bool m_suspended = false;
  CInstModStart* m_pGui = nullptr;
  CInst* m_pWirelessIn = nullptr;
  CInst* m_pWirelessOut = nullptr;
  CLink* m_pLinkA = nullptr;  // wireless input's output 0 -> Module GUI input 0
  CLink* m_pLinkB = nullptr;  // Module GUI output 0 -> wireless output's input 0
  int16_t m_wirelessSetting = 0;  // the 16-bit setting of the wireless input, kept as read

 private:
  CModuleAutoGui() = default;
  CInstCustom* m_pModule = nullptr;
};

class CModuleAutoProps {
 public:
  static CModuleAutoProps* Create(CInstCustom* module);
  ~CModuleAutoProps();
  void SetEnabled(bool b);
  void Suspend();
  void Load(qv::CArchive& ar, int fileVersion);
  void Save(qv::CArchive& ar);

  bool m_enabled = true;
  bool m_suspended = false;
  CInstModStart* m_pProps = nullptr;
  CInst* m_pWirelessOut = nullptr;  // caption "Properties"
  CLink* m_pLink = nullptr;

 private:
  CModuleAutoProps() = default;
  CInstCustom* m_pModule = nullptr;
};
