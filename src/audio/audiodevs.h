// Audio device components and the diagnostic text components.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/inst.h"

// Shared base of the device components: Audio Select and Open ASIO Settings inherit its
// constructor and its Start, Stop, Detach and Reattach overrides, so a change to those reaches all
// three. The device list behind the static methods is one for the process, whereas m_names belongs
// to a single component.
class CInstAudioDevices : public CInst {
 public:
  CInstAudioDevices(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y);
  ~CInstAudioDevices() override;
  std::string GetTypeName() override { return "Audio Devices"; }
  std::string GetHelpText() override { return "Returns the number of Audio devices and their names"; }
  void Start() override;
  void Stop() override;
  void Detach() override;
  void Reattach() override;
  void Init() override;
  int32_t R2L_GetInt(int changeId, int out) override;
  CStringArray* R2L_GetStringArray(int changeId, int out) override;
  void Refresh();

  // The process-wide list: rebuilt when the engine's DirectSound output or ASIO selectors
  // come or go (or when never built); answers the number of names.
  static int BuildDeviceList(CSynth* engine);
  static int DirectSoundCount();
  // Hands out a reference, not a copy: a later BuildDeviceList or ForgetDeviceList may change the
  // list under a caller that holds on to it, so copy a name that has to outlive the next rebuild.
  static const std::vector<std::string>& Names();
  static void ForgetDeviceList();  // tests

 private:
  CStringArray m_names;
};

class CInstAudioSelect : public CInstAudioDevices {
 public:
  using CInstAudioDevices::CInstAudioDevices;
  std::string GetTypeName() override { return "Audio Select"; }
  std::string GetHelpText() override { return "Allows you to select a particular Audio device"; }
  void L2R_TriggerId(int changeId, int in) override;
  void Init() override;
  int32_t R2L_GetInt(int changeId, int out) override;
  // Replaces the inherited name list with nothing, so whoever reads a string array from this
  // component has to cope with a null pointer.
  CStringArray* R2L_GetStringArray(int, int) override { return nullptr; }

 private:
  // The index of input 0: -1 deselects every running device; else that device's option is
  // toggled (toggle) or selected unless it already is.
  void ApplyIndex(bool toggle);
};

class CInstASIOPanel : public CInstAudioDevices {
 public:
  using CInstAudioDevices::CInstAudioDevices;
  std::string GetTypeName() override { return "Open ASIO Settings"; }
  std::string GetHelpText() override {
    return "If ASIO is switched on then this component will allow you to open the ASIO settings panel";
  }
  void L2R_TriggerId(int changeId, int in) override;
  bool R2L_GetBoolean(int changeId, int out) override;
  // The inherited count and names are cut off with 0 and null, which leaves the boolean read as
  // the output this class defines for itself.
  int32_t R2L_GetInt(int, int) override { return 0; }
  CStringArray* R2L_GetStringArray(int, int) override { return nullptr; }
  void Init() override;
};

class CInstSetSampleRate : public CInst {
 public:
  using CInst::CInst;
  std::string GetTypeName() override { return "Set Sample Rate"; }
  std::string GetHelpText() override { return "Allows you to request a particular sample rate"; }
  void L2R_TriggerId(int changeId, int in) override;
  int LastRequested() const { return m_lastRequested; }

 private:
  // Stays 0 until a request is stored, so LastRequested gives 0 for a component that has not asked
  // for a rate yet.
  int m_lastRequested = 0;
};

// Registered as the engine's log component while it exists.
class CInstLog : public CInst {
 public:
  CInstLog(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y);
  ~CInstLog() override;
  std::string GetTypeName() override { return "Log Data"; }
  void L2R_TriggerId(int changeId, int in) override;
  // Ignores which output is asked and returns a copy, so the caller's string is unaffected by
  // later changes to m_text.
  std::string R2L_GetString(int, int, void* = nullptr) override { return m_text; }

 private:
  std::string m_text;
};

class CInstDebug : public CInst {
 public:
  CInstDebug(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y);
  ~CInstDebug() override;
  std::string GetTypeName() override { return "Debug"; }
  std::string GetHelpText() override { return "For internal debugging use."; }
  void L2R_TriggerId(int changeId, int in) override;
  std::string R2L_GetString(int changeId, int out, void* extra = nullptr) override;
  const std::string& TypeName() const { return m_typeName; }

 private:
  std::string m_text;
  // Starts paired with m_typeName, 0 beside "None". TypeName returns the text without consulting
  // this number, so code that sets one has to set the other.
  int32_t m_type = 0;
  std::string m_typeName = "None";
};
