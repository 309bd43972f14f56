// What the engine needs of the audio output and input components (ASIO Out, ASIO In,
// DirectSound Out, DirectSound In; the audio layer builds them). The engine keeps them as
// registered components and reaches them through these interfaces (CInst::AudioOutputPort and
// AudioInputPort, which a component implementing one answers with itself); a component that
// does not counts as absent.
#pragma once
#include <cstddef>
#include <cstdint>
#include <utility>

class CInst;
class CSoundProcess;
class CSynth;

class IAudioOutputPort {
 public:
  virtual ~IAudioOutputPort() = default;
  virtual int SelectedDevice() = 0;           // -1 when none
  virtual void SelectDevice(int device) = 0;  // the other selector's choice (Reset)
  virtual void Deselect() = 0;                // clears selection and buffers, redraws
  // Builds the init and per-sample routines of the section ending in the output
  // (core/sectionbuild.h).
  virtual void CompileSection(int passId) = 0;
  // ASIO: runs the per-sample routine `frames` times and fills the output channels.
  virtual void ProcessBuffer(float* const* outputs, int outs, int frames) = 0;
  // ASIO, while a stream build holds the engine lock (audio thread, without the lock): runs the
  // section as it stood before the build, if the build keeps one aside; false when none is
  // (the buffer is then silent).
  virtual bool RunStandby(float* const* outputs, int outs, int frames) {
    (void)outputs, (void)outs, (void)frames;
    return false;
  }
  // ASIO and DirectSound, around a build elsewhere that replaces routines the section calls
  // (the poly sections of a relink): the section as it stands (sharing its routine and data
  // block) is the standby RunStandby plays; builds of the section itself inside join it.
  // Begin comes before the build counts and takes the engine lock. End (under that lock) makes
  // the standby ready to hand over, storing the `count` words of `stores` (address, value) at
  // that moment, and answers true when the hand-over waits for SettleStandby (called once the
  // building thread gave the lock back: the next buffer takes over, and what the standby ran
  // is given back after it); false when none stood (the words are stored at once).
  virtual void BeginStandbyCover() {}
  virtual bool EndStandbyCover(const std::pair<uint32_t*, uint32_t>* stores, size_t count) {
    for (size_t i = 0; i < count; ++i) *stores[i].first = stores[i].second;
    return false;
  }
  virtual void SettleStandby(CSynth* engine) { (void)engine; }
  // A standby stands now (building thread).
  virtual bool StandbyStands() const { return false; }
  // DirectSound: the same into interleaved 16-bit stereo (count = 2 x frames).
  virtual void ProcessBuffer16(int16_t* samples, int count) { (void)samples; (void)count; }
  virtual bool RunStandby16(int16_t* samples, int count) {
    (void)samples, (void)count;
    return false;
  }
  virtual CSoundProcess* GetSoundProcess() = 0;
  // Running sample counter (frames processed; past 1,000,000,000 it continues from the excess).
  virtual int64_t SampleCounter() = 0;
  virtual int BlockSize() = 0;
};

class IAudioInputPort {
 public:
  virtual ~IAudioInputPort() = default;
  virtual int SelectedDevice() = 0;
  virtual void SelectDevice(int device) = 0;
  virtual void Deactivate() = 0;
  // ASIO: copies the selected input channels (zero for unselected ones) into its buffers.
  virtual void PrepareBuffers(float* const* inputs, int ins, int frames) { (void)inputs; (void)ins; (void)frames; }
  // DirectSound: converts 16-bit stereo input to its two float channels.
  virtual void ReadBuffer16(const int16_t* samples, int count) { (void)samples; (void)count; }
};

IAudioOutputPort* AsOutputPort(CInst* c);
IAudioInputPort* AsInputPort(CInst* c);
// A device selector whose device did not start keeps the choice (written to the file, shown
// unavailable) while its selection is cleared; the next choice or a returning device starts it.
void KeepDeviceChoice(CInst* selector);
