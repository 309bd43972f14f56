// Audio output components: ASIO Out (160), Direct Sound Out (169) and the host audio output
// Audio Out (487). Each ends a mono section: at every build it collects the stream
// components upstream of its inputs, lays out their data in a sound process of its own,
// joins their code into an init routine and a per-sample routine (core/sectionbuild.h) and,
// once per device buffer, calls the per-sample routine once per frame and copies the value
// at each input into the device channel of that input.
//
// What the three members do differently is data (OutputFamily); the section work is one
// class (COutputSection) that each component holds.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/audioports.h"
#include "core/inst.h"
#include "core/optionselector.h"
#include "core/sectionbuild.h"

struct OutputFamily {
  const char* name;
  int maxInputs;            // output pointers kept
  int channelBuffers;       // float buffers, one per device channel
  int bufferFrames;         // frames each channel buffer holds
  bool takesLock;           // the build takes the engine lock itself
  bool clearsOnBuild;       // the build clears channel buffers and the capture
  bool streamClients;       // the engine's stream clients join the section
  bool resetsCounter;       // the build sets the sample counter to 0
  bool templateNull;        // a Template input has no output pointer
  bool relinkNeedsDevice;   // a re-link runs only with a device selected
  bool capture;             // keeps the first samples of channel 0 once heard
  bool bufferLine;          // the debug text starts with "Buffer=%d"
  bool notifySamplePos;     // the engine's Sample Position components hear of a rebuild
};

extern const OutputFamily kAsioOutFamily;
extern const OutputFamily kDirectSoundOutFamily;
extern const OutputFamily kHostOutFamily;

// Largest capture of channel 0 (samples).
constexpr int kCaptureLimit = 95000;

class COutputSection {
 public:
  explicit COutputSection(const OutputFamily& family);
  ~COutputSection();
  COutputSection(const COutputSection&) = delete;
  COutputSection& operator=(const COutputSection&) = delete;

  const OutputFamily& Family() const { return m_family; }

  // Full build (new data layout and sound process) and re-link (new code over the layout
  // kept). `owner` holds the inputs. The caller decides whether a build may run.
  void Build(CInst* owner, int passId);
  void Relink(CInst* owner, int passId);
  void RunInit();
  // Runs the per-sample routine `frames` times (cut to the channel buffers) and fills the
  // first `channels` channel buffers; the caller holds the engine lock.
  void RunCode(int frames, int channels);
  // Audio thread, without the engine lock, while a build or re-link replaces the section: runs
  // the section as it stood before (its routine, data block, output pointers and counter)
  // `frames` times straight into the device channels. False when there is none (the buffer is
  // then silent). The build keeps it aside only while it runs: its routine and data block are
  // built anew beside it, and the old ones are given back on the building thread once the
  // audio thread is off them (its sound process earlier, the block kept).
  bool RunStandby(float* const* outputs, int outs, int frames);
  // Around a build elsewhere that replaces routines the section calls (poly sections): the
  // section as it stands is the standby, sharing its routine and data block with the section;
  // builds and re-links of the section meanwhile join it (what it runs stays with it, and the
  // init of a new routine over its block waits for the hand-over). BeginCover comes before the
  // build counts and takes the engine lock; EndCover (under that lock) makes the standby ready
  // to hand over, with the words to store at that moment (`stores`, `count` pairs of address
  // and value), and answers true when the hand-over waits for SettleStandby (false: the
  // section had none standing, nothing was stored).
  void BeginCover() { BeginStandby(); }
  bool EndCover(const std::pair<uint32_t*, uint32_t>* stores, size_t count) {
    return EndStandby(true, stores, count);
  }
  bool StandbyStands() const { return m_standby.load() != nullptr; }
  // Audio thread, holding the engine lock, at the start of a buffer: a standby whose build is
  // done hands over to the new section (its counter, the words stored, a new routine's init
  // over the old block) and the buffer runs the new section.
  void HandOver();
  // Building thread, after it gave back the engine lock (the build still counted): waits for
  // the buffer that takes the new section over (HandOver), or hands over itself when no buffer
  // comes (the device stopped, the engine muted, the lock still held by this thread), then
  // gives back what the standby ran.
  void SettleStandby(CSynth* engine);
  // A new sound process of the default size (the DirectSound and host members make one at
  // construction).
  void NewDefaultProcess(CSynth* synth);
  void ReleaseProcess();
  void ClearChannels();

  std::string DebugText(CInst* owner, bool deviceSelected) const;
  // The captured samples once channel 0 was heard (null before).
  CFloatArray* CapturedSamples();

  float* Channel(int k) { return k >= 0 && k < m_family.channelBuffers ? m_channels[size_t(k)].get() : nullptr; }
  float* OutputPointer(int k) const { return k >= 0 && k < int(m_pointers.size()) ? m_pointers[size_t(k)] : nullptr; }
  CSoundProcess* Process() const { return m_process; }
  // Releases the sound process, or, while the engine is destroyed (its components may still
  // refer to the process), hands it to the engine to release after the tree.
  void ReleaseOrHandOver(CSynth* engine);
  uint8_t* DataBlock() const;
  bool HasCode() const { return m_hasCode; }
  int32_t Counter() const { return m_counter; }
  void SetCounter(int32_t c) { m_counter = c; }
  int32_t DataSize() const { return m_dataSize; }
  int32_t InitSize() const { return m_initSize; }
  int32_t CodeSize() const { return m_codeSize; }
  int32_t LastRelinkId() const { return m_lastRelinkId; }
  void SetLastRelinkId(int32_t id) { m_lastRelinkId = id; }
  bool Heard() const { return m_heard; }
  int32_t CaptureCount() const { return m_captureCount; }
  int32_t FramesOfLastBuffer() const { return m_lastFrames.load(std::memory_order_relaxed); }
  void SetFramesOfLastBuffer(int32_t f) { m_lastFrames.store(f, std::memory_order_relaxed); }
  CSectionCode& Code() { return m_code; }

 private:
  SectionBuildArgs Args(CInst* owner, int passId) const;
  void SetPointers(CInst* owner, const std::vector<int32_t>& offsets);
  // Sizes, output pointers and the init routine of a finished build (none when it failed).
  void Finish(CInst* owner, const SectionBuildResult& r);
  // Before a build takes the engine lock: the section as it stands becomes the standby (its
  // routine, block and output pointers; the audio thread takes the counter on from the
  // section at its first standby buffer). Inside a standby that stands already the build
  // joins it (counted: the outermost end ends it).
  void BeginStandby();
  // Under the build's engine lock: the routine buffers the standby runs (and with withProcess
  // the process) go to it, and the section is left without them for the build to fill.
  void SetAside(bool withProcess);
  // The outermost end: a played section's standby is made ready to hand over (the words in
  // `stores` are stored then) and true is answered: SettleStandby follows once the lock is
  // given back. Otherwise the standby is dropped at once (DropStandby) and the words stored.
  // With keepCounter (and no build inside having reset it) the section's counter goes on from
  // the standby's.
  bool EndStandby(bool keepCounter, const std::pair<uint32_t*, uint32_t>* stores = nullptr, size_t count = 0);
  // Takes the standby from the audio thread (waiting at most for the buffer it runs), hands
  // over and gives back its routines and processes.
  void DropStandby(bool keepCounter);
  struct Standby;
  // The new section takes over from `st` (off the audio thread's reach): counter, words, init.
  void TakeOverFrom(Standby* st);
  // The standby's processes go (the building thread, under the engine lock: their data blocks
  // stay while a held-frees scope of the build lives); then the rest of it.
  void ReleaseProcesses(Standby* st);
  void GiveBack(Standby* st);
  // Device sections hand over at a buffer; the host's output has no standby buffer.
  bool HandsOverAtBuffer() const { return m_family.channelBuffers > 0; }

  enum : int { kStanding = 0, kReady = 1, kDone = 2 };
  struct Standby {
    const void* routine = nullptr;  // the per-sample routine it runs
    uint8_t* block = nullptr;
    std::vector<float*> pointers;
    // Audio thread only (read by a hand-over off it once it is off the standby): the counter,
    // taken from the section at the first standby buffer.
    int32_t counter = 0;
    bool counterTaken = false;
    // Building thread (read at the hand-over after `phase` says ready): a build inside reset
    // the section's counter; the outermost end's keepCounter; the words stored at the
    // hand-over; what the builds replaced (given back after it).
    bool counterReset = false;
    bool keepCounter = true;
    std::vector<std::pair<uint32_t*, uint32_t>> stores;
    std::vector<std::unique_ptr<CSectionCode>> codes;
    std::vector<CSoundProcess*> processes;
    std::atomic<int> phase{kStanding};
  };
  std::atomic<Standby*> m_standby{nullptr};
  std::atomic<bool> m_standbyRunning{false};
  // Standby buffers run (the settling builder sees the audio thread come).
  std::atomic<uint32_t> m_standbyBuffers{0};
  int m_standbyDepth = 0;
  Standby* m_readyStandby = nullptr;  // building thread: made ready, not yet settled
  bool m_initPending = false;

  const OutputFamily& m_family;
  CSectionCode m_code;
  CSoundProcess* m_process = nullptr;
  int32_t m_counter = 0;
  int32_t m_dataSize = 0, m_initSize = 0, m_codeSize = 0;
  int32_t m_lastRelinkId = -1;
  // Set by the audio thread on every buffer, read by the main thread's debug text.
  std::atomic<int32_t> m_lastFrames{0};
  bool m_hasCode = false;
  bool m_heard = false;
  std::vector<float*> m_pointers;
  std::vector<std::unique_ptr<float[]>> m_channels;
  std::unique_ptr<float[]> m_capture;
  int32_t m_captureCount = 0;
  CFloatArray* m_captureArray = nullptr;
};

// ---------------------------------------------------------------------------------------

// The driver's control-panel button of ASIO Out and ASIO In, below the option rows: a hit
// test in grid units relative to the component, and its drawing at the component's pixel
// origin (px, py), as DrawOverlay receives it.
bool AsioPanelButtonHit(CInstOptionSelector* selector, float gx, float gy);
void DrawAsioPanelButton(CInstOptionSelector* selector, qv::Graphics* g, float px, float py, float zoom);

// A device list whose choice the other component of its pair (or the engine) changed is drawn
// again: outside the exported program, and in it while its window edits (where the list is
// shown as a component).
void RepaintDeviceChoice(CInstOptionSelector* selector);
// A device component whose connectors were fitted to a driver is drawn again over the larger
// of its face before (`rowsBefore` rows) and after: pins and the driver button that moved or
// went are drawn over, pins that changed type are drawn anew.
void RepaintDeviceFace(CInstOptionSelector* selector, int rowsBefore);

class CInstAsioOut : public CInstOptionSelector, public IAudioOutputPort {
 public:
  IAudioOutputPort* AudioOutputPort() override { return this; }
  CInstAsioOut(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y);
  ~CInstAsioOut() override;

  std::string GetTypeName() override { return "ASIO Out"; }
  std::string GetHelpText() override {
    return "Allows you to send mono data to an output on an ASIO device connected to your PC";
  }
  void Init() override;
  void AdoptInputType(int in) override;
  void L2R_ReLink(int changeId, int in) override;
  void L2R_StreamReLink(int changeId, int in) override;
  bool L2R_AmIRunning(QvWord arg, int in) override;
  std::string R2L_GetString(int changeId, int out, void* extra = nullptr) override;
  CFloatArray* R2L_GetFloatArray(int changeId, int out) override;
  int Select(int n, int flag) override;
  void Deselect(int n) override;
  std::string GetEmptyText() override { return "<no devices>"; }
  bool KeepsMissingChoice() const override { return true; }
  int GetRowCount() override;
  void Stop() override;
  void Start() override;
  void Detach() override;
  void Reattach() override;
  void OnPanelEvent(CMouseMsg* ev) override;
  bool PanelHitTest(float x, float y) override;  // the driver button counts
  void DrawOverlay(qv::Graphics* g, float x, float y, float zoom) override;
  void LoadProperties(qv::CArchive& ar, int fileVersion) override;
  void SaveProperties(qv::CArchive& ar) override;

  // IAudioOutputPort
  int SelectedDevice() override { return m_selection; }
  void SelectDevice(int device) override { Reset(device); }
  void Deselect() override;
  void CompileSection(int passId) override;
  void ProcessBuffer(float* const* outputs, int outs, int frames) override;
  bool RunStandby(float* const* outputs, int outs, int frames) override {
    return m_section.RunStandby(outputs, outs, frames);
  }
  void BeginStandbyCover() override { m_section.BeginCover(); }
  bool EndStandbyCover(const std::pair<uint32_t*, uint32_t>* stores, size_t count) override {
    return m_section.EndCover(stores, count);
  }
  void SettleStandby(CSynth* engine) override { m_section.SettleStandby(engine); }
  bool StandbyStands() const override { return m_section.StandbyStands(); }
  CSoundProcess* GetSoundProcess() override { return m_section.Process(); }
  int64_t SampleCounter() override { return m_section.Counter(); }
  int BlockSize() override;

  void Reset(int device);
  void ManageChannels();
  void FillDriverOptions();
  bool PanelButtonHit(float gx, float gy);
  COutputSection& Section() { return m_section; }
  const std::vector<CInstInput*>& ParkedInputs() const { return m_parked; }
  // A damaged record (input count out of range) was refused at the last load.
  bool LoadRefused() const { return m_loadRefused; }

 private:
  void RestoreInputs(int d);
  void ParkInputs(int d);
  void SetInputTypes(int d);
  void SetInputLabels(int d);
  void AddMonoInput();
  void Renumber();

  COutputSection m_section;
  std::vector<CInstInput*> m_parked;
  bool m_loadRefused = false;
  // Read from a schematic whose links are still to come: until Init, a driver's start parks
  // none of the inputs (a saved link needs its input, also beyond the driver's channels).
  bool m_awaitingLinks = false;
};

class CInstDirectSoundOut : public CInstOptionSelector, public IAudioOutputPort {
 public:
  IAudioOutputPort* AudioOutputPort() override { return this; }
  CInstDirectSoundOut(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y);
  ~CInstDirectSoundOut() override;

  std::string GetTypeName() override { return "Direct Sound Out"; }
  std::string GetHelpText() override {
    return "Allows you to send mono data to an output on a DirectSound device connected to your PC.\n"
           "Click to select the device you want to use";
  }
  void Init() override;
  void L2R_ReLink(int changeId, int in) override;
  void L2R_StreamReLink(int changeId, int in) override;
  bool L2R_AmIRunning(QvWord arg, int in) override { return m_selection >= 0; }
  std::string R2L_GetString(int changeId, int out, void* extra = nullptr) override;
  int Select(int n, int flag) override;
  void Deselect(int n) override;
  std::string GetEmptyText() override { return "<no devices>"; }
  bool KeepsMissingChoice() const override { return true; }
  int GetRowCount() override;
  void Stop() override;
  void Start() override;
  void Detach() override;
  void Reattach() override;

  // IAudioOutputPort: the device is the back end's device id of the selected name.
  int SelectedDevice() override;
  void SelectDevice(int device) override;
  void Deselect() override;
  void CompileSection(int passId) override;
  void ProcessBuffer(float* const* outputs, int outs, int frames) override;
  void ProcessBuffer16(int16_t* samples, int count) override;
  bool RunStandby16(int16_t* samples, int count) override;
  void BeginStandbyCover() override { m_section.BeginCover(); }
  bool EndStandbyCover(const std::pair<uint32_t*, uint32_t>* stores, size_t count) override {
    return m_section.EndCover(stores, count);
  }
  void SettleStandby(CSynth* engine) override { m_section.SettleStandby(engine); }
  bool StandbyStands() const override { return m_section.StandbyStands(); }
  CSoundProcess* GetSoundProcess() override { return m_section.Process(); }
  int64_t SampleCounter() override { return m_section.Counter(); }
  int BlockSize() override { return 256; }

  void FillDeviceOptions();
  COutputSection& Section() { return m_section; }

 private:
  void CreateInputs();
  COutputSection m_section;
  std::vector<int> m_deviceIds;
  // Left and right of a standby chunk (made with the component: the audio thread allocates
  // nothing).
  std::unique_ptr<float[]> m_standbyLeft, m_standbyRight;
};

class CInstVQOut : public CInst, public IAudioOutputPort {
 public:
  IAudioOutputPort* AudioOutputPort() override { return this; }
  CInstVQOut(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y);
  ~CInstVQOut() override;
  std::string GetTypeName() override { return "Audio Output"; }
  std::string GetHelpText() override { return "Sends processed or generated audio back to Orvell"; }
  void Init() override;
  void L2R_ReLink(int changeId, int in) override;
  void L2R_StreamReLink(int changeId, int in) override;
  bool L2R_AmIRunning(QvWord, int) override { return true; }
  std::string R2L_GetString(int changeId, int out, void* extra = nullptr) override;
  void Stop() override;
  void Start() override;

  // The build, called by the engine's stream rebuild with the engine lock held.
  void CompileSection(int passId) override;
  // IAudioOutputPort: no device; the host reads the output pointers.
  int SelectedDevice() override { return -1; }
  void SelectDevice(int) override {}
  void Deselect() override {}
  void ProcessBuffer(float* const* outputs, int outs, int frames) override { RunHostBuffer(frames, nullptr, nullptr); (void)outputs; (void)outs; }
  CSoundProcess* GetSoundProcess() override { return m_section.Process(); }
  int64_t SampleCounter() override { return m_section.Counter(); }
  int BlockSize() override { return 0; }
  // One host buffer: the per-sample routine per frame, left and right read through the two
  // output pointers (null destinations are skipped).
  void RunHostBuffer(int frames, float* left, float* right);
  COutputSection& Section() { return m_section; }

 private:
  COutputSection m_section;
};

// After an ASIO start was asked for: false when the driver did not open; then the engine
// stays without a driver, both ASIO selections are cleared and one message names the driver
// and the reason.
bool CheckAsioStarted(CSynth* e);

// Saturating float -> 16-bit conversion of the DirectSound output (truncation toward zero,
// NaN gives 0).
int16_t FloatToPcm16(float x);
