// What the engine needs of audio back ends and of the audio output and input components.
//
// Drivers: the ASIO driver slots are a table of back ends (the audio layer installs JACK
// and ALSA, the offline renderer its own). A running back end calls AsioEngineCallback once
// per buffer from its audio thread: it takes the active engine's audio-callback lock; while
// the ASIO mute flag is set it zeroes the outputs; otherwise it takes the engine lock and
// calls CSynth::AsioBufferCallback.
//
// Components: the ASIO Out, ASIO In, DirectSound Out and DirectSound In components (the
// audio layer) implement IAudioOutputPort / IAudioInputPort; the engine finds them through
// dynamic_cast on the registered component.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class CSynth;
class CSoundProcess;
class CInst;

struct AsioBackend {
  std::string name;
  int inputs = 2;
  int outputs = 2;
  // Opens and starts the driver (main thread); false on failure.
  bool (*start)(void* context, int maxInputs, int maxOutputs) = nullptr;
  void (*stop)(void* context) = nullptr;
  // True when the driver accepts the rate.
  bool (*setSampleRate)(void* context, double rate) = nullptr;
  double (*getSampleRate)(void* context) = nullptr;
  int (*bufferSize)(void* context) = nullptr;
  int (*minBufferSize)(void* context) = nullptr;
  int (*maxBufferSize)(void* context) = nullptr;
  int (*granularity)(void* context) = nullptr;
  void* context = nullptr;
};

// The ASIO driver table: slot index = device index of the ASIO selectors.
int AsioDriverCount();
const AsioBackend* AsioDriverAt(int index);
// Puts a back end into a slot (index -1: appends); answers its index.
int InstallAsioDriver(const AsioBackend& backend, int index = -1);
void RemoveAsioDriver(int index);
std::vector<std::string> AsioDriverNames();

// The process-wide ASIO state.
CSynth* ActiveAsioEngine();
int RunningAsioDriver();  // -1 when none
void SetAsioMute(bool mute);
bool IsAsioMuted();

// The per-buffer entry of every back end: channels = inputs first, then outputs, each a
// float array of `frames` samples.
void AsioEngineCallback(int bufferIndex, float** channels, int ins, int outs, int frames);

// Interface of the audio output components (ASIO Out, DirectSound Out).
class IAudioOutputPort {
 public:
  virtual ~IAudioOutputPort() = default;
  virtual int SelectedDevice() = 0;             // -1 when none
  virtual void SelectDevice(int device) = 0;    // the other selector's choice (Reset)
  virtual void Deselect() = 0;                  // clears selection and buffers, redraws
  // Builds the init and per-sample routines of the section ending in the output.
  virtual void CompileSection(int passId) = 0;
  // Runs the per-sample routine `frames` times and fills the output channels.
  virtual void ProcessBuffer(float** outputs, int outs, int frames) = 0;
  virtual CSoundProcess* GetSoundProcess() = 0;
  // Running sample counter (frames processed, kept below 1,000,000,000 by wrapping).
  virtual int64_t SampleCounter() = 0;
  virtual int BlockSize() = 0;
};

class IAudioInputPort {
 public:
  virtual ~IAudioInputPort() = default;
  virtual int SelectedDevice() = 0;
  virtual void SelectDevice(int device) = 0;
  virtual void Deactivate() = 0;
  // Copies the selected input channels (zero for unselected ones) into its buffers.
  virtual void PrepareBuffers(float** inputs, int ins, int frames) = 0;
};

IAudioOutputPort* AsOutputPort(CInst* c);
IAudioInputPort* AsInputPort(CInst* c);
