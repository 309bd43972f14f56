// Presets: a Preset Manager (190) gives a module a set of programs and reaches its preset
// parameters along Preset links (directly, across borders, through wireless links and the
// in-parent components): it announces the number of programs, switches the current
// program, makes the parameters store their values, passes the lock and orders the
// parameters into the list by which hosts address them. Preset Parameter (189) holds one
// float per program, Preset String (536) one text per program.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/inst.h"

inline constexpr int kMaxPrograms = 9999;
inline constexpr int kPresetManagerType = 190;
inline constexpr int kPresetParameterType = 189;
inline constexpr int kPresetStringType = 536;
inline constexpr int kPresetArrayType = 409;

class CInstPresetBase : public CInst {
 public:
  using CInst::CInst;
  void L2R_SetLock(int lock, int in) override { m_lock = lock != 0; }
  void L2R_GetPresetInsts(CInstList* list, int in) override {
    if (list) list->push_back(this);
  }

  virtual void SetAutomationValue(int index, float value) {}
  virtual float GetAutomationValue(int index) { return 0.0f; }
  virtual std::string GetName(int index) { return {}; }
  virtual std::string GetDisplayValue(int index) { return {}; }
  virtual std::string GetDisplayUnits(int index) { return {}; }
  virtual bool IsStoredInPresets() { return false; }
  virtual bool IsAutomatable() { return false; }
  virtual int GetAutomationIndex() { return -1; }
  virtual bool IsStringPreset() { return false; }
  // The number of values the component holds in the manager's lists (an array: its entries).
  virtual int EntryCount() { return 1; }
  bool IsPresetParameter() { return GetTypeId() == kPresetParameterType; }
  bool IsPresetArray() { return GetTypeId() == kPresetArrayType; }

  bool m_busy = false;
  bool m_lock = false;
  int32_t m_presetIndex = -1;
  int32_t m_automationIndex = -1;
  int32_t m_order = -1;
};

class CInstPresetManager : public CInst {
 public:
  CInstPresetManager(CSynth* synth, CInstCustom* parent, CSymbol* symbol, int x, int y);
  ~CInstPresetManager() override;

  void Refresh(bool silent);
  void BuildParameterList();
  int CountParameters();
  void SelectProgram(int index, bool notify, bool repaint);
  void NotifyPartnerHost();
  std::string ProgramNameList();

  void L2R_TriggerId(int changeId, int in) override;
  int32_t R2L_GetInt(int changeId, int out) override;
  std::string R2L_GetString(int changeId, int out, void* extra = nullptr) override;
  QvWord R2L_PresetChange(float value, void* presetArray, int out) override;
  void Init() override { Refresh(true); }
  void AdoptOutputType(int out) override;
  void Start() override;
  void Stop() override;
  void Detach() override;
  void Reattach() override;
  void LoadProperties(qv::CArchive& ar, int fileVersion) override;
  void SaveProperties(qv::CArchive& ar) override;
  std::string GetTypeName() override { return "Preset Manager"; }
  std::string GetHelpText() override;

  CStringArray m_names{"Program 1"};
  std::vector<CInstPresetBase*> m_stringParams;
  std::vector<CInstPresetBase*> m_presetList;
  std::vector<CInstPresetBase*> m_automationList;
  int32_t m_lastId = -1;
  int32_t m_lastSaveId = -1;
  int32_t m_programs = 1;
  int32_t m_current = 0;
  bool m_lock = false;

 private:
  void SendOut(int out, int changeId);
  void StoreName(int index, const std::string& name);
  void Register();
  void Unregister();
  bool m_registered = false;
};

class CInstPreset : public CInstPresetBase {
 public:
  using CInstPresetBase::CInstPresetBase;

  void SetAutomationValue(int index, float value) override;
  float GetAutomationValue(int index) override { return m_value; }
  std::string GetName(int index) override;
  std::string GetDisplayValue(int index) override;
  std::string GetDisplayUnits(int index) override;
  bool IsStoredInPresets() override;
  bool IsAutomatable() override;
  int GetAutomationIndex() override { return m_automationIndex; }
  void SendCurrentProgram();

  float R2L_GetFloat(int changeId, int out) override;
  void L2R_SetNProgs(int count, int in) override;
  void L2R_SetCurrentProg(int prog, int in, int force) override;
  void L2R_SaveCurrentProg(int in) override;
  void L2R_TriggerId(int changeId, int in) override;
  void Init() override;
  void LoadProperties(qv::CArchive& ar, int fileVersion) override;
  void SaveProperties(qv::CArchive& ar) override;
  std::string GetTypeName() override { return "Preset Parameter"; }
  std::string GetHelpText() override { return "Defines a parameter that can be automated and/or used as part of a preset"; }

  std::vector<float> m_values{0.0f};
  int32_t m_programs = 1;
  int32_t m_current = 0;
  float m_value = 0.0f;
  int32_t m_lastId = -1;
  bool m_record = false;
  bool m_readRecordOnInit = false;

 private:
  bool InStorage(int p) const { return p >= 0 && p < m_programs && static_cast<size_t>(p) < m_values.size(); }
};

class CInstPresetString : public CInstPresetBase {
 public:
  using CInstPresetBase::CInstPresetBase;

  bool IsStoredInPresets() override { return true; }
  bool IsStringPreset() override { return true; }
  int GetAutomationIndex() override { return m_automationIndex; }
  std::string GetName(int index) override;
  void SendCurrentProgram();

  std::string R2L_GetString(int changeId, int out, void* extra = nullptr) override;
  void L2R_SetNProgs(int count, int in) override;
  void L2R_SetCurrentProg(int prog, int in, int force) override;
  void L2R_SaveCurrentProg(int in) override;
  void L2R_TriggerId(int changeId, int in) override;
  void LoadProperties(qv::CArchive& ar, int fileVersion) override;
  void SaveProperties(qv::CArchive& ar) override;
  std::string GetTypeName() override { return "Preset String"; }
  std::string GetHelpText() override {
    return "Defines a text string that can be used as part of a preset.\nStrings are restricted to a maximum of 255 "
           "characters in length";
  }

  CStringArray m_texts{std::string()};
  std::string m_text;
  int32_t m_programs = 1;
  int32_t m_current = 0;
  int32_t m_lastId = -1;

 private:
  bool InStorage(int p) const { return p >= 0 && p < m_programs && static_cast<size_t>(p) < m_texts.size(); }
};

// "To Child Presets" (202): passes its module's manager calls to the To Parent Manager
// components of its module and of sub-modules without a manager of their own.
class CInstPresetChildren : public CInst {
 public:
  CInstPresetChildren(CSynth* synth, CInstCustom* parent, CSymbol* symbol, int x, int y);
  ~CInstPresetChildren() override;
  void Detach() override;
  void Reattach() override;
  void L2R_GetPresetInsts(CInstList* list, int in) override;
  void L2R_SetNProgs(int count, int in) override;
  void L2R_SetCurrentProg(int prog, int in, int force) override;
  void L2R_SetNProgs2(QvWord visitor, int in) override;
  void L2R_SaveCurrentProg(int in) override;
  void L2R_SetLock(int lock, int in) override;
  std::string GetTypeName() override { return "To Child Presets"; }
  std::string GetHelpText() override;

 private:
  template <class F>
  void EachInParent(F f);
  bool m_passing = false;
};

// "To Parent Manager" (203): a Preset output inside a sub-module fed by the manager above.
class CInstPresetInParent : public CInst {
 public:
  using CInst::CInst;
  bool IsPresetInParent() override { return true; }
  QvWord R2L_PresetChange(float value, void* presetArray, int out) override;
  std::string GetTypeName() override { return "To Parent Manager"; }
  std::string GetHelpText() override;
  // The To Child Presets component reachable from the nearest manager above (or none).
  CInst* FindPresetChildren();
};

// "To Parent MGUI" (188): a View output answered by the nearest Module GUI above.
class CInstViewInParent : public CInst {
 public:
  // Made with a module and on Reattach it is that module's To Parent MGUI component;
  // Detach and destruction clear that record when it is this component.
  CInstViewInParent(CSynth* synth, CInstCustom* parent, CSymbol* symbol, int x, int y);
  ~CInstViewInParent() override;
  void Detach() override;
  void Reattach() override;
  bool IsViewInParent() override { return true; }
  void R2L_AttachView(int changeId, CLink* link, int out) override;
  void R2L_Redraw(QvWord arg, int out) override;
  void R2L_RedrawArea(QvWord arg, float* area, int out) override;
  bool R2L_GetWndArea(int changeId, float& x, float& y, float& w, float& h, int out) override;
  std::string GetTypeName() override { return "To Parent MGUI"; }
  std::string GetHelpText() override;
  CInst* FindViewChildren();
};

// "Preset Parameter Array" (409): an array of float parameters per program; each entry is a
// host parameter of its own.
class CInstPresetArray : public CInstPresetBase {
 public:
  CInstPresetArray(CSynth* synth, CInstCustom* parent, CSymbol* symbol, int x, int y);

  // Entries are never sized past this many floats over all rows.
  static constexpr int64_t kMaxFloats = int64_t(1) << 24;

  int GetEntryCount() const { return m_rows.empty() ? 0 : static_cast<int>(m_rows[0].size()); }
  int EntryCount() override { return GetEntryCount(); }
  void Resize(int programs, int entries);
  void SetEntryCount(int n);
  int ClampIndex();
  bool SetEntry(int row, int index, float value, int kind);
  void SendCurrentProgram();

  bool IsStoredInPresets() override;
  bool IsAutomatable() override;
  int GetAutomationIndex() override { return m_index + m_automationIndex; }
  float GetAutomationValue(int i) override;
  void SetAutomationValue(int i, float value) override;
  std::string GetName(int i) override;
  std::string GetDisplayValue(int i) override;
  std::string GetDisplayUnits(int i) override;

  CFloatArray* R2L_GetFloatArray(int changeId, int out) override { return &m_working; }
  int32_t R2L_GetInt(int changeId, int out) override { return out == 2 ? m_index : 0; }
  float R2L_GetFloat(int changeId, int out) override;
  void L2R_SetNProgs(int count, int in) override;
  void L2R_SetCurrentProg(int prog, int in, int force) override;
  void L2R_SaveCurrentProg(int in) override;
  void L2R_TriggerId(int changeId, int in) override;
  void Init() override;
  void LoadProperties(qv::CArchive& ar, int fileVersion) override;
  void SaveProperties(qv::CArchive& ar) override;
  std::string GetTypeName() override { return "Preset Parameter Array"; }
  std::string GetHelpText() override {
    return "Defines an array of parameters that you can then automate and/or use to create presets";
  }

  CFloatArray m_working;
  std::vector<CFloatArray> m_rows;
  int32_t m_programs = 0;
  int32_t m_index = 0;
  int32_t m_current = 0;
  int32_t m_lastId = -1;
  int32_t m_lastIndexId = -1;
  bool m_record = false;

 private:
  void SendValues(int changeId);
  void Send(int out, int changeId);
  void ReportAll();
  std::string WithEntry(int i, int in, bool suffix);
  float Default();
};
