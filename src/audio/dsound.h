// The DirectSound-role back end on ALSA PCM devices.
//
// Two layers: CDirectSound, the stream layer (a table of playback and capture devices, a
// stream of one looping playback ring and one capture ring, and a timer thread that moves
// whole user buffers between the device and a callback), and CDXLMain, the host object the
// engine sees (one process-wide stream at a time, owned by one engine).
//
// Each user buffer is 256 frames of interleaved 16-bit stereo. Devices are ALSA PCM names
// ("default" first, the primary device), each a playback device, a capture device or both
// (listed once per direction, playback devices first, so a device id is an index into one
// table).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class CSynth;

// Stream-layer error codes.
enum DirectSoundError : int {
  kDsNoError = 0,
  kDsHostError = -10000,
  kDsInvalidChannelCount = -9999,
  kDsInvalidSampleRate = -9998,
  kDsInvalidDevice = -9997,
  kDsInvalidFlag = -9996,
  kDsSampleFormatNotSupported = -9995,
  kDsInsufficientMemory = -9993,
  kDsBufferTooBig = -9992,
  kDsBufferTooSmall = -9991,
  kDsNullCallback = -9990,
  kDsBadStreamPtr = -9989,
  kDsInternalError = -9987,
};

// Sample format codes.
enum DirectSoundFormat : uint32_t {
  kDsFloat32 = 1, kDsInt16 = 2, kDsInt32 = 4, kDsInt24In32 = 8, kDsPackedInt24 = 16, kDsInt8 = 32, kDsUInt8 = 64,
};

struct DirectSoundDeviceInfo {
  int structVersion = 0;
  std::string name;
  int maxInputChannels = 0;
  int maxOutputChannels = 0;
  int numSampleRates = 0;  // -1: any rate from rates[0] to rates[1]
  const double* sampleRates = nullptr;
  uint32_t nativeSampleFormats = kDsInt16;
};

struct DirectSoundDeviceRecord {
  std::string pcmName;  // the ALSA PCM name
  bool primary = false;
  double sampleRates[10] = {};
  DirectSoundDeviceInfo info;
};

// The callback: (input or null, output or null, frames, output time, user data); 0 goes on.
// kDsCallbackLater (an output-only stream): the block is not ready yet (its output zeroed);
// while the device still holds enough the stream asks again at its next tick, else it plays
// the zeros. Any other value stops the stream.
constexpr int kDsCallbackLater = 3;
using DirectSoundCallback = int (*)(const void* input, void* output, uint32_t frames, double outTime, void* user);

struct DirectSoundStream;

namespace CDirectSound {
int Initialize();
int Terminate();
int CountDevices();
const DirectSoundDeviceRecord* GetDeviceRecord(int id);
const DirectSoundDeviceInfo* GetDeviceInfo(int id);
int DefaultInputDevice();
// The number of user buffers of a device buffer for a latency rule (environment included).
int BufferCount(uint32_t framesPerBuffer, double sampleRate);
int DefaultLatencyMs();
int OpenStream(DirectSoundStream** slot, int inputDevice, int inputChannels, uint32_t inputFormat,
               const void* inputDriverInfo, int outputDevice, int outputChannels, uint32_t outputFormat,
               const void* outputDriverInfo, double sampleRate, uint32_t framesPerBuffer, uint32_t numberOfBuffers,
               uint32_t streamFlags, DirectSoundCallback callback, void* userData);
int StartStream(DirectSoundStream* stream);
int StopStream(DirectSoundStream* stream, bool abort);
int CloseStream(DirectSoundStream* stream);
// Last error text of the ALSA layer for the last failed call (empty when none).
std::string LastHostErrorText();
int LastHostError();

// Facts about a stream, for tools and tests.
struct StreamStats {
  uint32_t framesPerBuffer = 0;
  uint32_t numberOfBuffers = 0;
  unsigned timerPeriodMs = 0;
  unsigned buffersPerTick = 0;
  double frameCount = 0;
  int underflows = 0;
  bool active = false;
  int inputChannels = 0;
  int outputChannels = 0;
};
StreamStats GetStreamStats(const DirectSoundStream* stream);
}  // namespace CDirectSound

namespace CDXLMain {
// -1 when a stream runs already, 0 when opened and started, 2 for an unsupported rate, 1 else.
int StartDirectSound(int outputDevice, int sampleRate);
// The same in two steps (the engine builds its streams between them): open the devices (the
// same results; no buffer runs yet), then start the stream (0, else 1 and the stream is
// closed again).
int OpenDirectSound(int outputDevice, int sampleRate);
int RunDirectSound();
void StopDirectSound();
void ReleaseEngine(CSynth* engine);
double GetSampleRate();
bool IsRunning();
// Names of every device that can play, with the device id of each (the id is what the
// selectors store; it equals the list index only when no device before it failed).
void ListOutputDevices(std::vector<std::string>& names, std::vector<int>* ids = nullptr);
int StreamCallback(const void* input, void* output, uint32_t frames, double outTime, void* user);
void SetMuted(bool muted);
bool IsMuted();
const DirectSoundStream* CurrentStream();
}  // namespace CDXLMain

void SetDirectSoundEngine(CSynth* engine);
// Records the engine as the stream's owner without starting or stopping anything.
void AdoptDirectSoundEngine(CSynth* engine);
CSynth* GetDirectSoundEngine();

// True when ALSA's "default" playback device opens; else why not.
bool AlsaDefaultOpens(std::string* why);
