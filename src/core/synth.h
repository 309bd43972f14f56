// The engine: one CSynth per document owns a running schematic. It holds the root and the
// shown module, the registration lists through which components take part in audio,
// keyboard, MIDI, voice and preset services, the bitmap store, the change-id and
// synchronisation-id counters and the engine's locks.
//
// Locks (all recursive, every wait without time-out):
//   - the process-wide engine lock (LockEngine / UnlockEngine, priority-inheriting): held
//     for every audio buffer, around stream rebuilds, driver start and stop and list
//     changes the audio thread reads;
//   - per engine the audio-callback lock, the GUI lock and the component lock.
// Lock order: audio-callback lock before the engine lock; the GUI lock before the engine
// lock. The GUI lock serialises every piece of schematic logic of an engine (painting, mouse,
// timers, event-queue handlers, keys, device MIDI), so code that holds the engine lock must
// not wait for the GUI lock: CSynth::InvalidateView only tries it and defers the repaint to
// the release of the engine lock when it is busy.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/bitmapstore.h"
#include "core/midievent.h"
#include "platform/exec/exec.h"
#include "platform/runmode.h"

class CInst;
class CInstCustom;
class CSoundProcess;
class CProgressCounter;
class CSectionCode;
using QvWordT = intptr_t;
class CSynth;

// ---------------------------------------------------------------------------------------
// Process-wide state shared by every engine.

// The process-wide engine lock.
void LockEngine();
void UnlockEngine();
bool IsEngineLockHeld();  // by the calling thread

// Stream builds and relinks in progress (any thread), counted around the work they do under
// the engine lock. The audio thread never waits for one: LockEngineForBuffer gives up (false,
// nothing locked) while a build holds the lock, and the buffer is played by the section the
// build replaces while it stands aside (CSynth::RunStandbyBuffer), else answered with silence;
// other holders of the lock are waited for as always.
class StreamBuildScope {
 public:
  explicit StreamBuildScope(bool on = true);
  ~StreamBuildScope();
  StreamBuildScope(const StreamBuildScope&) = delete;
  StreamBuildScope& operator=(const StreamBuildScope&) = delete;

 private:
  bool m_on;
};
bool StreamBuildRunning();
// The wait goes in slices of sliceMs; a set giveUp flag ends it too (false, nothing locked).
bool LockEngineForBuffer(int sliceMs = 1, const std::atomic<bool>* giveUp = nullptr);

// Buffers the audio thread did not run through the engine because a stream build held the
// engine lock (played by a standing-by section, or silent).
int64_t BuffersSkippedForBuilds();

// A relink that replaces routines the running output calls (a poly section's, or the output's
// own when a switch relinks the streams): first the output's section standing by
// (CSynth::BeginBuildStandby), then a stream-build count, then the engine lock for its whole
// length. At the end the new routines are made ready, the lock is given back and the next
// buffer hands over to them (CSynth::SettleBuildStandby waits for it), so that a buffer of any
// moment of the build finds the old section or the new one and the audio thread does not wait
// for it. Nested scopes join the outermost one. What is freed meanwhile of memory older than
// the scope waits for its end (the old routines may read it until the hand-over).
class BuildStandbyScope {
 public:
  explicit BuildStandbyScope(CSynth* engine);
  ~BuildStandbyScope();
  BuildStandbyScope(const BuildStandbyScope&) = delete;
  BuildStandbyScope& operator=(const BuildStandbyScope&) = delete;

 private:
  qv::exec::HeldFrees m_held;
  CSynth* m_engine;
  std::optional<StreamBuildScope> m_building;
};

// RAII forms of the engine's locks.
class EngineLockGuard {
 public:
  EngineLockGuard() { LockEngine(); }
  ~EngineLockGuard() { UnlockEngine(); }
  EngineLockGuard(const EngineLockGuard&) = delete;
  EngineLockGuard& operator=(const EngineLockGuard&) = delete;
};

// A message box from schematic code. While the calling thread holds the engine lock the
// box is posted (shown after the current call returns, answering OK now), so that audio
// never waits on a dialog; otherwise it is shown at once.
int EngineMessageBox(const std::string& text, unsigned flags = 0);

// The schematic file version written by this program.
inline int GetFileVersion() { return 115; }

// Engine-relevant application settings, with their defaults until LoadEngineSettings runs.
// "Internal Mode" (off by default; stored as "Internal", a dword) replaces a hidden code
// number: any value other than 0 switches on the VST hosts' per-buffer hook.
struct EngineSettings {
  int triggerLimit = 1000;            // "Trigger Limit" (the trigger limit mode)
  int16_t pcKeyboardMidiChannel = 1;  // "PC Kekbd MIDI Channel"
  int navigatorUpdate = 0;            // 0 always, 1 when needed, 2 never (after redraws)
  bool internalMode = false;          // "Internal Mode": runs the VST hosts' buffer hooks
  bool noNavigatorAfterEdit = false;  // keeps the navigator strip from repainting after edits
};
EngineSettings& GetEngineSettings();
// Fills the engine settings from the product's settings key (the application calls it at
// start-up): "Trigger Limit", "PC Kekbd MIDI Channel", "Navigator Update", "Internal Mode".
void LoadEngineSettings();

// The view an engine draws into (the schematic window implements it).
class IEngineView {
 public:
  virtual ~IEngineView() = default;
  virtual bool IsVisible() const = 0;
  virtual void RedrawItem(CInst* component) = 0;                     // repaint at once
  virtual void RedrawItemRect(int left, int top, int right, int bottom) = 0;
  virtual void UpdateNow() = 0;                                      // paint invalid parts
  virtual void RedrawNavigator(bool always) = 0;
  virtual void CaptureMouse() {}
  virtual void InvalidateAll() {}  // the auxiliary window's whole client area
  // What front-panel components ask of the view window; a view without the service keeps
  // the neutral answer.
  // Client pixels of the window to screen pixels; false (point unchanged) when unknown.
  virtual bool ClientToScreen(int& x, int& y) { return false; }
  virtual void ReleaseCapture() {}
  // Report the pointer's leaving the window once (the window then sends the hovered panel
  // item a move far outside it).
  virtual void TrackMouseLeave() {}
  // A notification code for the window's owner (5 full screen, 6..12 zoom steps, 13 fit,
  // 999 exit).
  virtual void NotifyOwner(int code) {}
  // A colour chosen in a dialog for a component's property (ARGB), made undoable by the
  // window; false when the window does not record it (the caller applies it itself).
  virtual bool SetColourFromDialog(CInst* component, uint32_t oldArgb, uint32_t newArgb) { return false; }
  // An edit component's text change (an undoable record, CEditChangeNotify in
  // core/editnotify.h); false when not recorded.
  virtual bool NotifyEditChange(const struct CEditChangeNotify& record) { return false; }
  // The window's client rectangle in screen pixels (left, top, right, bottom); false when
  // unknown.
  virtual bool GetScreenRect(int& l, int& t, int& r, int& b) { return false; }
  // A path chosen in a file dialog component (an undoable record that applies the path
  // through the component's ApplyPropertyValue); false when the window does not record it.
  virtual bool SetTextFromFileDialog(CInst* component, const std::string& oldPath, const std::string& newPath) {
    return false;
  }
  // The platform window (a WindowId, platform/mainloop.h) in which components open native
  // child windows (edit boxes, lists) and which owns their menus; 0 when there is none.
  virtual uintptr_t ChildWindowParent() { return 0; }
  // Repaints the whole window at once.
  virtual void RepaintAll() {}
};

// What the engine needs of the module component (CInstCustom) beyond the core's module hooks
// (CModuleHooks, core/inst.h), and of component classes that live in other libraries. Those libraries install their hooks at static
// initialisation; every hook left null is skipped (or answers the neutral value).
struct EngineHooks {
  // Modules.
  CInstCustom* (*createRootModule)(CSynth* engine) = nullptr;  // at grid (10, 10)
  void (*deleteModule)(CInstCustom* module) = nullptr;
  CInstCustom* (*instAsModule)(CInst* component) = nullptr;  // null unless a module
  CInstCustom* (*parentModule)(CInstCustom* module) = nullptr;
  int (*moduleDepthStep)(CInstCustom* module) = nullptr;
  void (*layoutConnectors)(CInstCustom* module) = nullptr;
  // Leaving a module: its contents' module-change notice, then its panel editors close.
  void (*leaveModule)(CInstCustom* module) = nullptr;
  // Entering: panel editors open with the view arguments, then the module-change notice.
  void (*enterModule)(CInstCustom* module, void* window, float zoom, int viewX, int viewY) = nullptr;
  void (*applyModuleView)(CInstCustom* module, void* window, float zoom, int viewX, int viewY) = nullptr;
  CInstCustom* (*openedModule)(CInst* entryComponent) = nullptr;  // module a component opens
  // The edit base a module adds to the holder offset of the current Reference (0 for none).
  int (*moduleEditBase)(CInstCustom* module) = nullptr;
  float (*moduleZoom)(CInstCustom* module) = nullptr;
  void (*moduleScroll)(CInstCustom* module, float* x, float* y) = nullptr;
  bool (*treeHasSyncId)(int id, CInstCustom* module, CInstCustom* excluded) = nullptr;
  void (*clearSyncIds)(CInstCustom* module) = nullptr;
  void (*deselectMidiInSelectors)(CInstCustom* root) = nullptr;
  void (*countItems)(CInstCustom* root, int32_t* record, bool k1, bool k2, bool k3, bool k4) = nullptr;
  void (*updatePresetManager)(CInstCustom* root) = nullptr;  // partner-host mode
  // Component classes.
  // Replaces the Key Down / Key Up components' own OnKey when set.
  void (*keyEvent)(CInst* keyComponent, int code, int value1, int value2) = nullptr;
  // keepHeld: the keys still held are kept for strikeHeldAgain, called after the rebuild.
  void (*resetVoiceAllocator)(CInst* allocator, bool keepHeld) = nullptr;
  void (*strikeHeldAgain)(void* allocator) = nullptr;
  void (*refreshPresetManager)(CInst* manager) = nullptr;
  void (*wirelessUnbindAll)(CInst* out) = nullptr;
  void (*wirelessRebind)(CInst* out) = nullptr;
  void (*wirelessResolve)(CInst* out) = nullptr;
  int (*wirelessBoundCount)(CInst* out) = nullptr;
  void (*refreshAsioDeviceList)(CInst* audioDevices) = nullptr;
  // MIDI to a MIDI input component: the ext-in target gets the change id given; the other
  // targets take a fresh change id themselves (changeId -1). Null: the event is sent on
  // the component's output 0.
  void (*sendMidiEvent)(CInst* target, int changeId, const MidiEvent& ev) = nullptr;
  // Null: CInst::SendMidiLongMessage on the target.
  void (*sendMidiLongMessage)(CInst* target, const uint8_t* bytes, uint32_t length) = nullptr;
  void (*toggleMidiInOption0)(CInst* midiInSelect) = nullptr;
  void (*resetVoiceObject)(void* voiceObject) = nullptr;
  // Engine teardown steps that belong to the audio and MIDI layers.
  void (*forgetEngineMidi)(CSynth* engine) = nullptr;  // every MIDI device slot
  void (*stopDriversOf)(CSynth* engine) = nullptr;     // ASIO / DirectSound it owns
  // The DirectSound and ASIO back ends' mute flags.
  void (*setBackendMute)(bool mute) = nullptr;
  // Delivers the device MIDI kept while the GUI lock was busy or an editor action ran
  // (main thread; it never waits for a lock).
  void (*deliverPendingMidi)() = nullptr;
};
EngineHooks& GetEngineHooks();

// The song position of a host, in low-arena memory (PPQ Position's generated code reads the
// quarter position by its address): the quarter position and the count of PPQ Position
// components.
struct SongPositionRecord {
  float quarterPosition = 0.0f;
  int32_t clientCount = 0;
};

// Host callback of the plug-in builds: (context, code, data).
using HostCallback = int (*)(void* context, int code, void* data);

// Client lists of an engine.
class CClientLists {
 public:
  // Add and remove answer false (doing nothing) for a null component. The edit-box list is
  // guarded by its own mutex: edit boxes queue themselves from the MIDI thread while the
  // schematic window's 20 ms timer refreshes them. That timer rests while no box waits: an
  // edit box joining an empty list calls s_editClientQueued (on the queuing thread).
  bool AddSongPositionClient(CInst* c);
  bool RemoveSongPositionClient(CInst* c);
  bool AddEditClient(CInst* c);
  bool RemoveEditClient(CInst* c);
  // Every listed edit box refreshes its text (CInst::CommitEdit), in list order.
  void RefreshEditClients();
  bool HasEditClients();
  static inline std::atomic<void (*)()> s_editClientQueued{nullptr};
  // Mode 1: link depth limit 1000 and allowance 10; any other mode 20 and 1.
  void SetTriggerLimitMode(int mode);
  bool HasEditClient(CInst* c);

  std::vector<void*> m_songPositionClients;
  std::vector<void*> m_editBoxClients;
  uint8_t m_flags[3] = {0, 0, 0};
  int m_triggerLimitMode = 1000;
  std::recursive_mutex m_editMutex;
};

// A redraw request.
struct RedrawRequest {
  CInst* component = nullptr;
  bool useRect = false;
  int left = 0, top = 0, right = 0, bottom = 0;
  bool navigator = false;
  bool forceNavigator = false;
};

// Count record of CSynth::CountInsts: eleven counts and a flag byte.
struct InstCountRecord {
  int32_t counts[11] = {};
  uint8_t mode1 = 0;
};

// ---------------------------------------------------------------------------------------

class CSynth {
 public:
  CSynth();
  virtual ~CSynth();
  CSynth(const CSynth&) = delete;
  CSynth& operator=(const CSynth&) = delete;

  // Every engine of the process, in creation order.
  static const std::vector<CSynth*>& Engines();
  // Process-wide driver state: 0 none, 1 DirectSound, 2 ASIO.
  static inline std::atomic<int> s_driverState{0};
  static inline bool s_sse2 = false;
  static inline bool s_hostRedirectRedraw = false;
  // The outside-event flag: set while incoming MIDI, a preset change or a controller value
  // is being pushed (on the delivering thread's view); redraws they cause are deferred.
  static bool IsMidiDelivery();
  // Marks the calling thread as delivering an outside event for its lifetime.
  struct MidiDeliveryScope {
    MidiDeliveryScope();
    ~MidiDeliveryScope();
  };

  // Tree.
  void CreateRootModule();
  CInst* GetRootInst() const;  // the root module as a component
  uint16_t NewSyncId();
  void ClearAllModuleSync();
  void CountInsts(InstCountRecord* record, bool kind1, bool kind2, bool kind3, bool bindings,
                  bool kind4, int mode);
  std::string GetFileFolder() const;

  // Navigation.
  void SetCurrentModuleView(void* window, float zoom, int viewX, int viewY);
  void SetCurrentModule(CInstCustom* module, void* window, float zoom, int viewX, int viewY);
  void EnterModule(CInst* component, void* window, float zoom, int viewX, int viewY);

  // Update brackets.
  void BeginUpdate(bool counted, bool mute, bool resetVoices);
  void EndUpdate(bool counted, bool repaint, bool resetAllocators);
  void UpdateAfterEdit(bool resetAllocators, bool relinkWireless, bool refresh);
  // Ends the allocators' voices and rebuilds the streams. With strikeHeldAgain (an edit's
  // reset) the keys the players still hold are struck again once the rebuilt section has
  // taken over; without (Clear Audio) every note ends.
  void ResetVoiceAllocators(bool strikeHeldAgain = true);
  void ResetVoiceSources();
  void RefreshPresetManagers();
  void RelinkAllWireless();
  void ResolveAllWireless();
  void InitPostLoadInsts();
  void TriggerStartInsts();
  void NotifyAudioDeviceInsts();
  void RefreshAsioDeviceLists();
  void NotifySamplePosInsts();
  void NotifySampleRateChange();
  void RebuildStreams(bool force);

  // Stream build (core/streambuild.cpp). The caller is on the main thread.
  // An arena data block that generated code of this engine may still address (a component's
  // tables and buffers at its destruction): freed under the engine lock once the next stream
  // build has replaced the routines, or when the engine goes.
  void RetireDataBlock(void* block);
  void FreeRetiredDataBlocks();
  void RelinkStreams(bool resetVoices);
  void BuildStreamCode(bool resetVoices);
  void BuildMonoOutputCode(int passId);
  void CompileMonoToFloats(QvWordT context, int passId, int stage, uint8_t* code, int* pPos);
  void CompileMonoToGraphs(QvWordT context, int passId, int stage, uint8_t* code, int* pPos);
  void CompileStreamClients(QvWordT context, int passId, int stage, uint8_t* code, int* pPos);
  void AllocateMonoToFloatOffsets(int passId, int* pNextOffset);
  void AllocateMonoToGraphOffsets(int passId, int* pNextOffset);
  void AllocateStreamClientOffsets(int passId, int* pNextOffset);
  int InitMonoToFloatData(int passId, CSoundProcess* process, int lane);
  int InitMonoToGraphData(int passId, CSoundProcess* process, int lane);
  int InitStreamClientData(int passId, CSoundProcess* process, int lane);
  // The engine's own routines (exported plug-in mode and the mono output build).
  CSectionCode* EngineCode() const { return m_pEngineCode.get(); }

  // Audio buffers, drivers and rate (core/audiobuffer.cpp).
  bool IsAudioRunning();
  CSoundProcess* GetActiveSoundProcess();
  int GetBlockSize();
  // The longest buffer a per-buffer hook is handed (the VST hosts' rings hold as many
  // frames): while such hooks run, a longer driver buffer is run as consecutive parts of at
  // most this many frames, each with its hooks, as a driver with a shorter period would.
  static constexpr int kLongestHookBuffer = 4096;
  // How many parts (equal to within one frame) a buffer of `frames` runs in: one when the
  // hooks do not run or the buffer is short enough.
  int BufferPartCount(int frames) const;
  // Called by the ASIO host under the audio-callback lock and the engine lock.
  int AsioBufferCallback(float* const* inputs, float* const* outputs, int ins, int outs, int frames,
                         int32_t samplePosition);
  void DirectSoundBufferCallback(int count, int16_t* samples);  // count = 2 x frames
  // One part of a buffer (hooks, input, output), as the two callbacks above run it.
  void AsioBufferPart(float* const* inputs, float* const* outputs, int ins, int outs, int frames);
  void DirectSoundBufferPart(int count, int16_t* samples);
  void OnDirectSoundInput(int count, const int16_t* samples);
  void ProcessFreedSoundProcesses(int frames);
  void StreamClientsBeginBuffer(int frames);
  void StreamClientsEndBuffer(int frames);
  void UpdateCpuLoad(float loadPercent, float seconds);
  float GetCpuLoad() const { return m_cpuLoad; }
  int StartAsio(bool preferInput);
  int StopAsio(bool tellSelectors);
  int StartDirectSound(bool preferInput);
  int StopDirectSound(bool tellSelectors);
  bool SetSampleRate(int rate, bool force);
  void SyncSampleRate(bool force);
  void AllSampleRateChanged(double rate);
  bool IsAsioSelected();
  int GetAsioDevice();
  bool IsDirectSoundSelected();
  int GetDirectSoundDevice();
  int GetAsioBufferSize();
  int GetAsioMinBufferSize();
  int GetAsioMaxBufferSize();
  int GetAsioBufferGranularity();

  // Redraw.
  void InvalidateView(const RedrawRequest& request);
  void InvalidateView(CInst* component) { RedrawRequest r; r.component = component; InvalidateView(r); }
  void InvalidateRect(int l, int t, int r, int b, bool navigator = false);
  void InvalidateWholeView(bool navigator = false);
  // Repaints of the view asked for while redraws are suspended (an edit taking items out or
  // putting them back: a value pushed meanwhile): kept on the main thread for the editor,
  // which paints them once the edit is done. Bounded: past kMaxSuspendedRedraws requests, or
  // a request for the whole view, only `whole` is kept. TakeSuspendedRedraws empties it.
  struct SuspendedRedraws {
    std::vector<RedrawRequest> requests;
    bool whole = false;
  };
  static constexpr size_t kMaxSuspendedRedraws = 256;
  SuspendedRedraws TakeSuspendedRedraws() { return std::exchange(m_suspendedRedraws, {}); }
  // Region in grid squares relative to the component's position (x, y, width, height).
  void InvalidateInstRegion(CInst* component, float x, float y, float w, float h);
  void CaptureMouse();
  // The editor's modified flag; an attached owner (the document) hears (flag == 1).
  void SetActionFlag(uint8_t value) {
    m_actionFlag = value;
    if (m_pfnOwnerModified && m_pOwner) m_pfnOwnerModified(m_pOwner, value == 1);
  }

  // Registration. Add ignores a component already listed unless noted; Remove removes
  // every occurrence unless noted.
  void AddAudioDevice(CInst* c);
  void RemoveAudioDevice(CInst* c);
  void AddPostLoadInst(CInst* c);
  void RemovePostLoadInst(CInst* c);
  void AddVoiceAllocator(CInst* c);
  void RemoveVoiceAllocator(CInst* c);
  bool AddPresetManager(CInst* c);  // null ignored; appends without duplicate test
  void RemovePresetManager(CInst* c);
  void AddWirelessOut(CInst* c);
  void RemoveWirelessOut(CInst* c);
  void AddDebugInst(CInst* c);
  void RemoveDebugInst(CInst* c);
  void AddStartInst(CInst* c);
  void RemoveStartInst(CInst* c);
  void AddMonoToFloat(CInst* c);
  void RemoveMonoToFloat(CInst* c);
  void AddMonoToGraph(CInst* c);
  void RemoveMonoToGraph(CInst* c);
  void AddKeyDownInst(CInst* c);
  void RemoveKeyDownInst(CInst* c);
  void AddKeyUpInst(CInst* c);
  void RemoveKeyUpInst(CInst* c);
  void AddPolyDisplay(CInst* c);
  void RemovePolyDisplay(CInst* c);  // under the engine lock
  void AddVstPlugin(CInst* c);       // appends; under the engine lock
  void RemoveVstPlugin(CInst* c);
  void AddVoiceSource(CInst* c);
  void RemoveVoiceSource(CInst* c);
  bool IsVoiceSource(CInst* c) const;
  void AddPolyToMono(CInst* c);
  void RemovePolyToMono(CInst* c);
  bool AddSamplePosInst(CInst* c);  // null ignored; appends
  void RemoveSamplePosInst(CInst* c);
  bool AddSampleRateListener(CInst* c);  // null ignored; appends
  void RemoveSampleRateListener(CInst* c);
  void AddFreedSoundProcess(CSoundProcess* p);  // appends; under the engine lock
  void RemoveFreedSoundProcess(CSoundProcess* p);
  void AddAudioIn(CInst* c);  // appends
  void RemoveAudioIn(CInst* c);
  // The per-buffer hooks, before the input components and the output's run, under the
  // engine lock: PluginHostHook(frames) on every listed VST host while "Internal" is set,
  // then CInstAudioIn::OnAudioBuffer(2 x frames) on every audio-in component.
  void RunBufferHooks(int frames);
  void AddVstIn(CInst* c);       // appends
  bool RemoveVstIn(CInst* c);    // under the engine lock; first occurrence
  void AddMonoExtOut(CInst* c);  // appends
  bool RemoveMonoExtOut(CInst* c);

  // Keyboard and MIDI routing.
  void OnKeyDown(int vk, int value1, int value2);
  void OnKeyUp(int vk, int value1, int value2);
  // The keys the engine holds down are let go without their releases (the window that had
  // them lost the keyboard, so their releases go elsewhere): each held note key's note-off
  // goes out as its release would send it, and the next press of any key plays again. Key Up
  // components hear nothing.
  void ReleaseHeldKeys();
  // From the device layer, under the GUI lock the caller holds (its delivery thread, or the
  // main thread delivering what waited for an edit or for the lock).
  void OnMidiShortMessage(int device, int status, int channel, int data1, int data2);
  void OnMidiLongMessage(int device, const uint8_t* bytes, uint32_t length, uint32_t timeStamp = 0);
  void ToggleMidiInSelect();
  bool HasMidiInSelect() const { return m_keyboardMidiTarget != nullptr; }
  void SetMidiExtInTarget(CInst* c) { m_midiExtInTarget = c; }
  void SetKeyboardMidiTarget(CInst* c) { m_keyboardMidiTarget = c; }
  void SendMidiToHost(int status, int channel, int data1, int data2);
  void NotifyHostPresetChange(int value1, float value2);
  void SetHostDelayCompensation(int samples);
  void SendMidiToPartnerHost(int status, int channel, int data1, int data2, int value);
  void SendSysexToPartnerHost(int value, void* data, int length);
  // The partner host's callback with a code (9 delay compensation, 12 controller); nothing
  // without callback and context.
  void CallPartnerHost(int code, void* data);
  // The song-position record (low arena; made with the engine).
  SongPositionRecord* SongPosition() const { return m_pSongPosition; }

  // The ASIO buffer while a stream build holds the engine lock (audio thread, without that
  // lock): the running output's section as it stood before the build, while the build keeps
  // it aside. False when there is none (the buffer is silent).
  bool RunStandbyBuffer(float* const* outputs, int outs, int frames);
  // The same for the DirectSound output's interleaved 16-bit stereo (count = 2 x frames).
  bool RunStandbyBuffer16(int16_t* samples, int count);
  // An output going away: no longer the engine's output (when it was) and no buffer still
  // running it on the standby road (main thread; the audio thread's stay there is short).
  void LeaveStandbyRoad(CInst* output);
  // Builds that replace routines the running output's section calls (the poly sections of a
  // relink) stand that section by for their whole length (BuildStandbyScope): the ASIO or
  // Direct Sound buffer plays it as it stands, calling the old poly routines over the voices.
  // Begin comes before the build counts and takes the engine lock; End (under the lock) makes
  // the new section ready; Settle, after the lock is given back, waits for the buffer that
  // hands over to it (or hands over itself when none comes) and gives back what the standby
  // ran; then the routines built aside are told through `fn` (AfterBuildStandby) that nothing
  // runs the old ones (at once when no such build runs, at End when nothing stood by); objects
  // that go away before are forgotten. A word the new routines read in place of one the old ones read (a poly
  // routine's address) is stored at the hand-over itself (AtBuildStandbyHandOver: false when
  // no standby stands, the caller then stores it under the engine lock).
  void BeginBuildStandby();
  void EndBuildStandby();
  void SettleBuildStandby();
  void RunAfterBuildStandby();
  // The running output's section stands by now (building thread).
  bool BuildStandbyStands() const;
  void AfterBuildStandby(void* object, void (*fn)(void* object));
  bool AtBuildStandbyHandOver(void* object, uint32_t* word, uint32_t value);
  void ForgetBuildStandby(void* object);

  // An editor action (its change, its relinks and its rebuild; main thread). Device MIDI that
  // comes meanwhile is kept, not delivered half-way through, and goes on when the last open
  // action ends. Begin also waits for a delivery in flight to end.
  void BeginEditorAction();
  void EndEditorAction();
  bool InEditorAction() const { return m_editorActions.load(std::memory_order_acquire) > 0; }

  // Locks. The main thread's last release of the GUI lock delivers the device MIDI that
  // waited for it (outside an editor action, and not under the engine lock).
  void LockAudioCallback();
  void UnlockAudioCallback();
  bool TryLockAudioCallback();
  void LockGui();
  void UnlockGui();
  bool TryLockGui();
  // Releases every hold the calling thread has on the GUI lock (a modal loop must not keep
  // it) and answers their number; RetakeGuiHoldings takes as many again.
  int ReleaseGuiHoldings();
  void RetakeGuiHoldings(int count);
  // Holds of the GUI lock by the calling thread (0: it holds none).
  int GuiHoldsHere() const;
  // Device MIDI during a paint. A paint of the main thread that took the GUI lock afresh
  // (MidiPaintScope) interrupts no change half-made, yet holds the lock for as long as it
  // draws; so the MIDI that waits for the lock goes on between two items the paint draws:
  // its drawing loop calls this with the holds it took itself, and at the paint's own depth
  // the waiting messages are delivered there (outside an editor action, not under the engine
  // lock). Nested drawings (a module's panel inside a component) deliver nothing.
  void DeliverMidiBetweenDraws(int ownHolds);
  void LockComponents();  // CInst::LockSynth
  void UnlockComponents();

  // Queries.
  float GetSampleRate() const { return static_cast<float>(m_sampleRate.load(std::memory_order_relaxed)); }
  bool IsInternalMode() const { return GetEngineSettings().internalMode; }
  void SetTriggerLimitMode(int mode);
  // The mode lives in the client lists, where the trigger-limit dialog sets it; the engine's
  // own copy answers only while there are none.
  int GetTriggerLimitMode() const {
    return m_pClientLists ? m_pClientLists->m_triggerLimitMode : m_triggerLimitMode;
  }

  // --- members (read and written by components of every subsystem) ---
  std::unique_ptr<CClientLists> m_pClientLists;
  std::vector<CInst*> m_audioDevices, m_postLoadList, m_voiceAllocators, m_presetManagers,
      m_wirelessOuts;
  std::vector<RedrawRequest> m_pendingRedraws;
  uint8_t m_wholeViewPending = 0;
  std::vector<CInst*> m_debugInsts;
  uint8_t m_hasDebug = 0;
  std::vector<CInst*> m_startInsts, m_monoToFloat, m_monoToGraph, m_keyUpInsts, m_keyDownInsts;
  std::vector<CInst*> m_polyDisplays, m_vstHosts, m_voiceSources, m_polyToMono, m_voiceBindings;
  std::vector<CInst*> m_samplePosInsts, m_sampleRateListeners;
  std::vector<CSoundProcess*> m_freedSoundProcesses;
  // Sound processes whose owners went away while the engine is destroyed: released after the
  // component tree, when nothing refers to them any more.
  std::vector<CSoundProcess*> m_orphanedProcesses;
  std::vector<CInst*> m_vstIns, m_monoExtOuts;
  std::vector<int32_t> m_monoExtOutAddresses;
  std::vector<CInst*> m_audioIns;
  std::vector<void*> m_streamClients;

  std::atomic<uint8_t> m_destroying{0};
  std::atomic<uint8_t> m_mute{0};
  uint8_t m_relinking = 0;
  uint8_t m_redrawOff = 0;
  // Set on the main thread, read by the audio thread's buffer paths (which never wait).
  std::atomic<int32_t> m_sampleRate{44100};
  // Where a host song starts, in samples (Sample Position subtracts it); nothing sets it here.
  int32_t m_songStartPosition = 0;
  int32_t m_lastMonoBuildId = -1;
  CInst* m_pAsioIn = nullptr;
  // The two outputs are read by the audio thread's standby road without the engine lock; an
  // output that goes away waits for that road to leave it (LeaveStandbyRoad).
  std::atomic<CInst*> m_pAsioOut{nullptr};
  std::atomic<CInst*> m_pDirectSoundOut{nullptr};
  std::atomic<int> m_standbyRoadUsers{0};
  CInst* m_pDirectSoundIn = nullptr;
  CInst* m_pLogInst = nullptr;  // the Log Data component (one an engine; the last one made)
  CInst* m_midiInTable[100] = {};
  CInst* m_midiOutTable[100] = {};
  int32_t m_pluginBlockSize = 0;
  int16_t m_fileVersion = 115;
  CSoundProcess* m_pDefaultSoundProcess = nullptr;
  uint8_t m_keyState[256] = {};
  // Change ids are taken on the main thread and by device MIDI on its own thread.
  std::atomic<int32_t> m_changeId{0};
  CInst* m_midiExtInTarget = nullptr;
  CInst* m_keyboardMidiTarget = nullptr;
  std::unique_ptr<CSectionCode> m_pEngineCode;  // the engine's own init and per-sample routines
  CInstCustom* m_pRootModule = nullptr;
  CInstCustom* m_pCurrentModule = nullptr;
  CInst* m_pEnteredComponent = nullptr;
  int32_t m_modulePathDepth = -1;
  IEngineView* m_pView = nullptr;
  IEngineView* m_pAuxWindow = nullptr;
  uint8_t m_loading = 0;
  // A stream rebuild was asked for while loading (a running driver's start, say): the load
  // builds the streams once it is done.
  uint8_t m_rebuildDeferred = 0;
  std::vector<void*> m_retiredData;  // RetireDataBlock; guarded by the engine lock
  // Build standbys (BeginBuildStandby): depth, the output standing by, the routines waiting to
  // take over; main thread, under the engine lock.
  int32_t m_buildStandbyDepth = 0;
  CInst* m_standbyOutput = nullptr;
  bool m_standbySettles = false;  // made ready, waiting for SettleBuildStandby
  std::vector<std::pair<void*, void (*)(void*)>> m_afterStandby;
  struct HandOverStore {
    void* object;
    uint32_t* word;
    uint32_t value;
  };
  std::vector<HandOverStore> m_handOverStores;
  uint8_t m_updateOpen = 0;
  std::atomic<int32_t> m_redrawSuspendCount{0};
  SuspendedRedraws m_suspendedRedraws;
  int32_t m_quietUpdateCount = 0;
  int32_t m_updateDepth = 0;  // open BeginUpdate brackets
  HostCallback m_pluginHostCallback = nullptr;
  void* m_pluginHostContext = nullptr;
  HostCallback m_partnerHostCallback = nullptr;
  void* m_partnerHostContext = nullptr;
  float m_cpuMean = 0, m_cpuAccum = 0;
  int32_t m_cpuCount = 0;
  std::atomic<float> m_cpuLoad{-1.0f};  // written by the audio thread, read by the GUI
  CBitmapStore m_bitmapStore;
  std::string m_filePath;
  void* m_pVoiceObject = nullptr;  // the partner-host voice component (a CInst; one an engine)
  void* m_pHostAudio = nullptr;
  uint16_t m_nextSyncId = 1;
  uint8_t m_syncWrapped = 0;
  int32_t m_captureCount = 0;
  uint8_t m_actionFlag = 0;
  void* m_pOwner = nullptr;  // the document that owns the engine
  void (*m_pfnOwnerModified)(void* owner, bool modified) = nullptr;
  // Values the component base reads.
  int32_t m_multiSendDepth = 0;
  uint8_t m_collecting = 0;  // post-load collection during a load
  CProgressCounter* m_pProgress = nullptr;
  int32_t m_triggerLimitMode = 1000;
  // Set true only when none of the running-mode flags is set at construction.
  bool m_editingMode = true;

  // State that the module, GUI, editor and device subsystems keep in the engine.
  uint8_t m_bulkDeleting = 0;       // the editor deletes several components
  uint8_t m_deleting = 0;           // the editor deletes a component
  uint8_t m_componentDrag = 0;      // components are being moved in the editor
  uint8_t m_exportInProgress = 0;   // a module export runs
  CInstCustom* m_pExportModule = nullptr;
  uint8_t m_exportSave = 0;         // modules left out of exports are not written
  std::string m_exportModuleName;   // the program name of the last export of m_pExportModule
  // Export bytes read by the code component's record: while the first is set its texts stay
  // out of the archive (an export is written, or an exported program reads its schematic);
  // while the second is set it also stores code compiled for a processor of the other SSE2
  // kind (a copy of the user's setting while an export is written).
  uint8_t m_exportOmitCodeSource = 0;
  uint8_t m_exportSaveCompiledCode = 0;
  uint8_t m_useBitmapStore = 1;     // components save store positions instead of images
  CInstCustom* m_pPressedPanelModule = nullptr;
  uint8_t m_panelImageFreeze = 0;
  uint8_t m_selectionImage = 0;
  void* m_pCustomDialog = nullptr;  // the open custom dialog: an IEngineView repainted with the view
  // The Reference entered last (CSynth::EnterModule), the module it opened, and the offset
  // of the shown level's value holders inside it (-1 without a Reference).
  CInst* m_pCurrentReference = nullptr;
  CInstCustom* m_pReferenceModule = nullptr;
  int32_t m_holderOffset = -1;
  int32_t m_streamBuildId = -1;
  CSoundProcess* m_pCurrentSoundProcess = nullptr;
  uint8_t* m_pDataBase = nullptr;
  void* m_pAltPanelWindow = nullptr;  // parent of edit windows instead of the view window
  // Mouse capture of front panels.
  CInst* m_pCaptureHolder = nullptr;
  std::vector<CInst*> m_dragList;
  uint8_t m_dragCapture = 0;
  CInst* m_pPanelDragHolder = nullptr;
  // Edit boxes waiting for the schematic window's 20 ms refresh.
  std::vector<CInst*> m_pendingRepaints;
  // One-per-engine components (a slot is taken while such a component exists).
  CInst* m_pXMidiIn = nullptr;
  CInst* m_pXMidiIn2 = nullptr;
  CInst* m_pXLeftOut = nullptr;
  CInst* m_pXRightOut = nullptr;
  CInst* m_pHostAudioOut = nullptr;
  CInst* m_pHostAudioIn = nullptr;
  CInst* m_pX10 = nullptr;
  // The host's editor-open flag (true in this program) and its VST Editor Open components.
  bool m_editorOpen = true;
  std::vector<CInst*> m_editorOpenInsts;
  SongPositionRecord* m_pSongPosition = nullptr;
  // Load callback of the exported program (code 10 per module record read).
  HostCallback m_hostCallback = nullptr;
  void* m_hostContext = nullptr;

 private:
  void CallPluginHost(int code, void* data);
  void SendKeyNote(int status, int note);
  void DeliverMidiToTarget(CInst* target, int changeId, const MidiEvent& ev);
  friend void UnlockEngine();
  void FlushDeferredRedraw();

  struct Locks;
  std::unique_ptr<Locks> m_locks;
  std::atomic<int> m_editorActions{0};
  std::atomic<bool> m_deferredRedraw{false};
  // The GUI lock holds of the innermost open MidiPaintScope (main thread only; 0: none).
  int m_midiPaintHolds = 0;
  friend class MidiPaintScope;
};

// A paint that may let device MIDI through between the items it draws (see
// CSynth::DeliverMidiBetweenDraws): made on the main thread just after the paint took the GUI
// lock. It counts only for a paint whose hold is the only one (the lock was free before), or
// lies right on that of an open one, outside an editor action and the engine lock.
class MidiPaintScope {
 public:
  explicit MidiPaintScope(CSynth* s);
  ~MidiPaintScope();
  MidiPaintScope(const MidiPaintScope&) = delete;
  MidiPaintScope& operator=(const MidiPaintScope&) = delete;

 private:
  CSynth* m_s = nullptr;
  int m_outer = 0;  // the holds of the paint it lies on (0: none)
};

// An editor action's span (BeginEditorAction / EndEditorAction).
class EditorActionScope {
 public:
  explicit EditorActionScope(CSynth* s) : m_s(s) { if (m_s) m_s->BeginEditorAction(); }
  ~EditorActionScope() { if (m_s) m_s->EndEditorAction(); }
  EditorActionScope(const EditorActionScope&) = delete;
  EditorActionScope& operator=(const EditorActionScope&) = delete;

 private:
  CSynth* m_s;
};

// A short-lived GUI lock holder.
class GuiLockGuard {
 public:
  explicit GuiLockGuard(CSynth* s) : m_s(s) { if (m_s) m_s->LockGui(); }
  ~GuiLockGuard() { if (m_s) m_s->UnlockGui(); }
  GuiLockGuard(const GuiLockGuard&) = delete;
  GuiLockGuard& operator=(const GuiLockGuard&) = delete;

 private:
  CSynth* m_s;
};
