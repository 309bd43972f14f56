// The Boolean value box (a front-panel and schematic box that flips on a click and reports
// each flip to the view window as an undoable edit) and the Developer marker.
#pragma once
#include <string>

#include "modules/propbinding.h"

class CInstEditBool : public CInstEditBase {
 public:
  CInstEditBool(CSynth* s, CInstCustom* p, CSymbol* sym, int x, int y);
  void OnPanelEvent(CMouseMsg* ev) override;
  void LoadProperties(qv::CArchive& ar, int fileVersion) override;
  void SaveProperties(qv::CArchive& ar) override;
  void R2L_AllocateOffsets(int changeId, int* pNextOffset, int out) override;
  void R2L_InitData2(int changeId, CSoundProcess* process, int lane, int out) override;
  int R2L_GetOffset(int out) override { return m_streamData; }
  bool R2L_GetBoolean(int changeId, int out) override;
  void L2R_TriggerId(int changeId, int in) override;
  int GetPanelItemAt(float, float) override { return 0; }
  void OnPropertyTrigger(int changeId, int value) override;
  void CreatePropertyLink() override;
  void SendValue() override;
  std::string GetTypeName() override { return "Boolean"; }
  std::string GetHelpText() override {
    return "Boolean data component taking values that are either True or False. Just click to switch between values";
  }
  void SetValue(bool v) {
    m_value = v;
    m_text = v ? "True" : "False";
  }
  void NotifyBinding(int changeId);
  // The four lane floats of a process's stream data, given the component's offset (bytes);
  // null when the process has no data block. Installed by the stream layer; without it the
  // engine's current data block is used.
  static inline float* (*s_laneData)(CSoundProcess* process, int offset) = nullptr;

  bool m_value = false;
  int32_t m_lastAllocId = -1;
  int32_t m_lastInitId = -1;
  int32_t m_streamData = -1;  // byte offset of the four lane floats, -1 before allocation
};

class CInstLowLevel : public CInst {
 public:
  using CInst::CInst;
  std::string GetTypeName() override { return "Developer"; }
  std::string GetHelpText() override { return "Place inside a module to make it only show in developer mode"; }
};
