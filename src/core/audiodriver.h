// The audio back ends as the engine sees them.
//
// Two roles: the "ASIO" role (a driver list whose drivers deliver float buffers through a
// buffer-switch callback; here JACK, the offline renderer and test drivers) and the
// "DirectSound" role (a 16-bit stereo stream paced by a timer thread; here ALSA PCM).
//
// The engine (CSynth::StartAsio, StopAsio, SetSampleRate, the buffer paths) calls the back ends
// only through AudioDriverHooks, which the audio library installs; a null entry means "no
// service" (no driver starts, queries answer 0).
//
// Every driver of the ASIO role implements IAsioDriver, an interface shaped like the
// published ASIO 2 driver interface; the ASIO host of the audio library opens drivers from
// the process-wide driver list (AsioDriverList), to which any layer may add a driver source
// (the audio library adds JACK servers, qvtool render its offline driver, tests their own).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CSynth;

// ---------------------------------------------------------------------------------------
// The ASIO-role driver interface.

// Sample types (the ASIO numbering).
enum AsioSampleType : int32_t {
  kAsioInt16MSB = 0, kAsioInt24MSB = 1, kAsioInt32MSB = 2, kAsioFloat32MSB = 3, kAsioFloat64MSB = 4,
  kAsioInt32MSB16 = 8, kAsioInt32MSB18 = 9, kAsioInt32MSB20 = 10, kAsioInt32MSB24 = 11,
  kAsioInt16LSB = 16, kAsioInt24LSB = 17, kAsioInt32LSB = 18, kAsioFloat32LSB = 19, kAsioFloat64LSB = 20,
  kAsioInt32LSB16 = 24, kAsioInt32LSB18 = 25, kAsioInt32LSB20 = 26, kAsioInt32LSB24 = 27,
};

// One channel's pair of buffer halves, filled in by createBuffers.
struct AsioBufferInfo {
  bool isInput = false;
  int32_t channelNum = 0;
  void* buffers[2] = {nullptr, nullptr};
};

struct AsioChannelInfo {
  int32_t channel = 0;
  bool isInput = false;
  bool isActive = false;
  int32_t channelGroup = 0;
  int32_t type = kAsioFloat32LSB;
  std::string name;
};

// What a driver calls back. bufferSwitch(index, direct): half `index` of every buffer is
// ready; direct = process it on this thread now. asioMessage(selector, value).
struct AsioCallbacks {
  void (*bufferSwitch)(int32_t index, bool directProcess) = nullptr;
  void (*sampleRateDidChange)(double rate) = nullptr;
  int32_t (*asioMessage)(int32_t selector, int32_t value) = nullptr;
};

class IAsioDriver {
 public:
  virtual ~IAsioDriver() = default;
  // Results: 0 success, any other value an error (ASIO's convention), except init (true = ok).
  virtual bool init(void* systemReference) = 0;
  virtual std::string getDriverName() = 0;
  virtual std::string getErrorMessage() { return {}; }
  virtual int32_t getChannels(int32_t& inputs, int32_t& outputs) = 0;
  virtual int32_t getBufferSize(int32_t& minSize, int32_t& maxSize, int32_t& preferred, int32_t& granularity) = 0;
  virtual int32_t getSampleRate(double& rate) = 0;
  virtual int32_t setSampleRate(double rate) = 0;
  virtual int32_t outputReady() { return 0; }
  virtual int32_t createBuffers(AsioBufferInfo* infos, int32_t count, int32_t bufferSize,
                                const AsioCallbacks* callbacks) = 0;
  virtual int32_t getChannelInfo(AsioChannelInfo& info) = 0;
  virtual int32_t start() = 0;
  virtual int32_t stop() = 0;
  virtual int32_t disposeBuffers() = 0;
  virtual int32_t controlPanel() { return 0; }
  // Buffer overruns the driver noticed since it was created (JACK's xruns).
  virtual int64_t xrunCount() { return 0; }
};

// The process-wide driver list: entries in order; index = the ASIO driver index.
struct AsioDriverEntry {
  std::string name;                                  // shown in device menus
  std::function<std::unique_ptr<IAsioDriver>()> create;  // null result: cannot be created
};
class AsioDriverList {
 public:
  // Sources are asked in registration order each time the list is rebuilt.
  using Source = std::function<void(std::vector<AsioDriverEntry>& out)>;
  static void AddSource(const std::string& key, Source source);  // replaces a source of that key
  static void RemoveSource(const std::string& key);
  static void Rebuild();
  static const std::vector<AsioDriverEntry>& Entries();  // built on first use
};

// ---------------------------------------------------------------------------------------
// The back ends' services the engine calls.

// DirectSound-role open results: -1 already running, 0 success, 1 the device failed to open,
// 2 the device reports an invalid sample rate.
struct AudioDriverHooks {
  // ASIO role (the host of the audio library).
  int32_t (*startAsio)(int driverIndex, int maxInputs, int maxOutputs, void* window) = nullptr;
  // startAsio in two steps (the engine builds its streams between them): open the driver and
  // its buffers, then start it. Where they are missing the engine uses startAsio.
  int32_t (*openAsio)(int driverIndex, int maxInputs, int maxOutputs, void* window) = nullptr;
  int32_t (*runAsio)() = nullptr;
  void (*stopAsio)() = nullptr;
  // Why the last startAsio failed ("<driver>: <reason>"), for the engine's one message.
  std::string (*asioOpenError)() = nullptr;
  // The ownership change of a focused window (stops the previous owner, starts the new one).
  void (*setAsioEngine)(CSynth* engine) = nullptr;
  // Only records the engine whose buffers the driver delivers (CSynth::StartAsio, before
  // startAsio; CSynth::StopAsio clears it with null).
  void (*setActiveAsioEngine)(CSynth* engine) = nullptr;
  void (*releaseAsioEngine)(CSynth* engine) = nullptr;
  bool (*setAsioSampleRate)(int rate) = nullptr;
  float (*getAsioSampleRate)() = nullptr;
  int32_t (*getAsioBufferSize)() = nullptr;
  int32_t (*getAsioMinBufferSize)() = nullptr;
  int32_t (*getAsioMaxBufferSize)() = nullptr;
  int32_t (*getAsioBufferGranularity)() = nullptr;
  // DirectSound role.
  int32_t (*openDirectSound)(CSynth* engine, int device, int sampleRate) = nullptr;
  // openDirectSound in two steps (the engine builds its streams between them): open the
  // device (the same results), then start the stream (0, else 1 and it is closed). Where they
  // are missing the engine uses openDirectSound.
  int32_t (*prepareDirectSound)(CSynth* engine, int device, int sampleRate) = nullptr;
  int32_t (*runDirectSound)() = nullptr;
  void (*stopDirectSound)() = nullptr;
  void (*directSoundForgetEngine)(CSynth* engine) = nullptr;
  int32_t (*directSoundRate)() = nullptr;  // the open stream's rate, else 0
};
AudioDriverHooks& AudioDrivers();
// The driver of that state (1 DirectSound, 2 ASIO) runs and delivers this engine's buffers.
bool AudioDriverRunsFor(const CSynth* engine, int state);
