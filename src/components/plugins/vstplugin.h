// CVSTPlugin: one loaded VST 2 plug-in library and its instance; the host side of the
// plug-in's calls ("audioMaster"). The VST host component owns one; `qvtool vst-info`
// drives one directly.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "components/plugins/vstabi.h"

// What a plug-in's calls reach of the object that owns its host.
class IVstPluginOwner {
 public:
  virtual ~IVstPluginOwner() = default;
  // A MIDI event the plug-in sends (status without channel, channel 0-15).
  virtual void SendPluginMidi(int status, int channel, int data1, int data2) = 0;
  virtual void OnUpdateDisplay() = 0;
  // The plug-in moved parameter `index` to `value` (audioMasterAutomate, from its editor).
  virtual void OnAutomate(int index, float value) {}
};

// A record of the calls between host and plug-in (vst-info, tests).
struct VstCallLog {
  std::map<int, int> hostCalls;  // host opcode -> count
  struct Call {
    int opcode, index;
    intptr_t value;
    float opt;
  };
  std::vector<Call> dispatched;  // every dispatcher call except 19 (idle) and 25 (events)
  int idle = 0;
  std::vector<std::string> messages;  // message boxes the plug-in's requests posted
};

class CVSTPlugin {
 public:
  // sampleRate: the engine's rate, announced at load, answered to opcode 16 and reported in
  // the time information.
  explicit CVSTPlugin(IVstPluginOwner* owner, double sampleRate = 44100.0, VstCallLog* log = nullptr);
  // A loaded instance gets mains off, then effClose (it frees itself); the library stays loaded.
  ~CVSTPlugin();
  CVSTPlugin(const CVSTPlugin&) = delete;
  CVSTPlugin& operator=(const CVSTPlugin&) = delete;

  // 0 loaded; -1 the library does not load; -2 it exports neither "main" nor
  // "VSTPluginMain"; -3 the entry gave no instance or one with a foreign magic.
  int Load(const std::string& path);
  intptr_t Dispatch(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);
  bool CanDo(const std::string& text);
  // effEditClose when effEditOpen was sent and no close since: the window owner calls it
  // while the window the editor lives in still exists.
  void CloseEditor();
  bool EditorOpen() const { return m_editorOpen; }
  // effSetChunk with the bytes (the plug-in sees them followed by a 0 byte).
  intptr_t SetChunk(const std::vector<uint8_t>& chunk);
  bool CanReceiveVstMidiEvent() { return CanDo("receiveVstMidiEvent"); }
  bool CanSendVstMidiEvent() { return CanDo("sendVstMidiEvent"); }
  // Parameter texts: only 0 <= index < numParams reach the plug-in; others "Out of range".
  std::string GetParamName(int index);
  std::string GetParamDisplay(int index);
  std::string GetParamLabel(int index);
  // getParameter for a valid index, else 0.0.
  float GetParameter(int index);
  bool ValidParameter(int index) const;

  // A new engine rate (caller holds the engine lock): mains off, rate, mains on.
  void SetSampleRate(double rate);
  // Before a process call: a frame count other than the last announced block size is
  // announced (mains off, block size, mains on).
  void PrepareBlock(int frames);
  // process or processReplacing with the frame count; samplePos grows by it.
  void Process(float** inputs, float** outputs, int frames);

  static intptr_t HostCallback(vst2::Effect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                               float opt);
  intptr_t OnUpdateDisplay();

  vst2::Effect* Effect() const { return m_effect; }
  bool Loaded() const { return m_loaded; }
  bool IsSynth() const { return m_isSynth; }
  int InputCount() const { return m_inputs; }
  int OutputCount() const { return m_outputs; }
  const std::string& Name() const { return m_name; }
  const std::string& EntryName() const { return m_entry; }
  vst2::TimeInfo& Time() { return m_time; }
  double SampleRate() const { return m_rate; }
  int AnnouncedBlock() const { return m_block; }
  VstCallLog* Log() const { return m_log; }
  IVstPluginOwner* Owner() const { return m_owner; }

  // The file part of a path after its last "/" or "\", cut before its first "." (empty
  // without a ".").
  static std::string NameFromPath(const std::string& path);

 private:
  void Record(int opcode, int index, intptr_t value, float opt);

  void* m_library = nullptr;
  vst2::TimeInfo m_time{};
  bool m_loaded = false;
  bool m_editorOpen = false;
  bool m_isSynth = false;
  int m_inputs = 0;
  int m_outputs = 0;
  std::string m_name;
  std::string m_entry;
  vst2::Effect* m_effect = nullptr;
  IVstPluginOwner* m_owner;
  double m_rate;
  int m_block = 0;
  VstCallLog* m_log;
};

namespace qv {
class VstEditorWindow;
}
// Opens the plug-in's editor in a made window (effEditOpen with its X window, effEditTop,
// effEditGetRect) and gives the window's client area the editor's size; false (no call)
// without the editor flag or without a native window. rect receives the editor rectangle
// (haveRect false when the plug-in gave none).
bool OpenVstEditor(CVSTPlugin* host, qv::VstEditorWindow* window, vst2::Rect* rect, bool* haveRect);

// The full path of a plug-in named relative to a folder: false (path untouched) for an
// empty, absolute or ".." name. Backslashes in the name count as folder separators.
bool ResolvePluginPath(const std::string& folder, const std::string& name, std::string* path);
// The .so files of a folder and of its sub-folders one level deep, relative to it, sorted.
std::vector<std::string> ListPluginFiles(const std::string& folder);
