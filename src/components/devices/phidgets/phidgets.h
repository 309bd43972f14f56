// The Phidgets board base. Owns the board's library handle, opens the board locally or
// through the library's network server from the connection text on input 1 when input 0
// ("Start") is triggered, follows attach and detach and shows the attach state on output 0.
//
// The library calls back on its own threads. Every handler, attach and detach included, is
// given the component's DeviceCallbackContext (never the component), which the destructor
// clears first: a callback racing the destructor finds nothing. Callbacks only post events;
// ids 0 (attached) and -1 (detached) are the base's, positive ids the families' (as a rule
// the output the value belongs to). Inside DeviceCallbackContext::With, post with
// PostEvent directly (the context's mutex is held). Every class whose callbacks reach its
// own members clears the context first thing in its own destructor (the most derived one
// runs first; clearing again is harmless).
//
// The connection text (input 1, stored in schematics) may carry a password: it is never
// written to logs, stderr or tool output.
#pragma once
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "components/devices/callbackcontext.h"
#include "components/devices/iobase.h"
#include "components/devices/phidgets/phidget21api.h"

// A data rate in milliseconds: v rounded to a multiple of 8 (8 * trunc(v/8 + 1/2)), worked
// out wide so that no Int input overflows it, then kept within [lo, hi].
inline int PhidgetRateMs(int v, int lo, int hi) {
  const int64_t r = 8 * int64_t(std::trunc(double(v) * 0.125 + 0.5));
  return int(r < lo ? lo : r > hi ? hi : r);
}

class CInstPhidgets : public CInstIOComponentBase {
 public:
  CInstPhidgets(CSynth* engine, CInstCustom* parent, CSymbol* symbol, int x, int y);
  ~CInstPhidgets() override;

  void Init() override;
  bool R2L_GetBoolean(int changeId, int out) override;
  void L2R_TriggerId(int changeId, int in) override;
  void Stop() override { Close(); }
  bool IsPhidgets() override { return true; }
  void OnSyncEvent(SyncEvent* event) override;
  // Only data inputs (from index 2) pass a link change on; a new link to "Start" opens nothing.
  bool WantsLinkChangeTrigger(int in) override { return in >= 2; }

  // CreateHandle, then SetHandlers.
  virtual void Setup();
  // The family's create call on m_handle.
  virtual void CreateHandle() {}
  // Installs the detach, then the attach handler (families install theirs first).
  virtual void SetHandlers();
  // Library thread, under the context's mutex: post the detach / attach event.
  virtual void OnDetachPosted();
  virtual void OnAttachPosted();
  virtual bool IsExpectedDevice(int deviceId) { return true; }

  // (Re)opens the board from the connection text.
  void Open();
  bool CheckDeviceId();
  // The component's Stop: closes the board, connected or still waiting for its attach
  // (output 0 is not sent), so that only a new open connects it again.
  void Close();

  bool IsConnected() const { return m_connected; }
  PhidgetHandle GetHandle() const { return m_handle; }
  DeviceCallbackContext* Context() const { return m_ctx; }

  // The connection text split as the open does: "\r\n" (and "\n") count as commas, blanks
  // around the text and each field are removed, an empty text gives no fields.
  static std::vector<std::string> SplitConnection(const std::string& text);
  // Whether a field looks like a dotted IPv4 address (three dots at positions >= 1, 3, 5).
  static bool LooksLikeAddress(const std::string& field);

 protected:
  // Sends an output with a change id (nothing when the output does not exist).
  void SendOut(int out, int changeId);
  // Library-thread entry points: the context's component, if any, gets the call.
  static int OnAttachCallback(PhidgetHandle h, void* ctx);
  static int OnDetachCallback(PhidgetHandle h, void* ctx);

  PhidgetHandle m_handle = nullptr;
  DeviceCallbackContext* m_ctx;
  bool m_connected = false;
  // The handle went to a library open call and has not been closed since (connected, or
  // waiting for the library's attach).
  bool m_open = false;
};

// The interface kits and the touch board: digital outputs on inputs from 2, sensor values
// and digital inputs on outputs, as each member's layout says.
class CInstPhidgetsIfKit : public CInstPhidgets {
 public:
  struct Layout {
    const char* typeName;
    const char* help;
    std::vector<int> deviceIds;
    int digitalOutputs;  // on inputs 2..
    int sensors;         // sensor k on output sensorOut[k]
    std::vector<int> sensorOut;
    int digitalInputs;  // input k on output inputOut[k]
    std::vector<int> inputOut;
  };
  CInstPhidgetsIfKit(CSynth* engine, CInstCustom* parent, CSymbol* symbol, int x, int y, const Layout& layout);
  // Clears the callback context before this level goes away (its callbacks use it).
  ~CInstPhidgetsIfKit() override;

  int32_t R2L_GetInt(int changeId, int out) override;
  bool R2L_GetBoolean(int changeId, int out) override;
  void L2R_TriggerId(int changeId, int in) override;
  void OnSyncEvent(SyncEvent* event) override;
  void CreateHandle() override;
  void SetHandlers() override;
  void OnAttachPosted() override;
  bool IsExpectedDevice(int deviceId) override;
  std::string GetTypeName() override { return m_layout.typeName; }
  std::string GetHelpText() override { return m_layout.help; }

  // Library thread, under the context's mutex.
  virtual void OnSensorChange(int index, int value);
  virtual void OnInputChange(int index, int state);

 private:
  static int SensorCallback(PhidgetHandle h, void* ctx, int index, int value);
  static int InputCallback(PhidgetHandle h, void* ctx, int index, int state);
  const Layout& m_layout;
  std::vector<int32_t> m_values;  // by output index (sensor outputs)
  std::vector<bool> m_states;     // by output index (digital-input outputs)
};
