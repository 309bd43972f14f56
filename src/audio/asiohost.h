// The ASIO-role driver host: the process-wide owner of one driver of the ASIO driver list
// (core/audiodriver.h). It opens the driver chosen by index, creates its double buffers,
// converts between the driver's sample types and 32-bit floats, and once per driver buffer
// hands one float buffer per channel to the engine that owns ASIO (the active engine).
//
// Free functions over one process-wide state; all of them run on the main thread except the
// driver callbacks and the worker thread. One buffer runs under the active engine's
// audio-callback lock and the global engine lock, in that order.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class CSynth;

// The engine callback: (input buffers, output buffers, input count, output count, frames,
// sample position).
using AsioEngineCallbackFn = int32_t (*)(float* const* inputs, float* const* outputs, int32_t ins, int32_t outs,
                                         int32_t frames, int32_t samplePosition);

// ---- Operations ----
// Opens and starts driver `driverIndex` for the active engine. Answers the open-and-start
// result: 0 success; -1 when the driver could not be opened (the host then stays not
// started; AsioOpenError() says why); else the driver's start result.
int32_t StartAsio(int driverIndex, int32_t maxInputs, int32_t maxOutputs, void* window);
// The same in two steps, so that the engine builds its streams between them: OpenAsio opens
// the driver and makes its buffers (its buffer size, rate and channels are known, no buffer
// runs yet; 0 or -1 as above), RunAsio starts it (0, else the driver's start result, and the
// host is stopped again).
int32_t OpenAsio(int driverIndex, int32_t maxInputs, int32_t maxOutputs, void* window);
int32_t RunAsio();
void StopAsio();
void SetAsioEngine(CSynth* engine);
void ReleaseAsioEngine(CSynth* engine);
CSynth* GetAsioEngine();
// Records the engine whose buffers the driver delivers (the engine's own start and stop).
void SetActiveAsioEngine(CSynth* engine);
bool SetAsioSampleRate(int32_t rate);
float GetAsioSampleRate();
int32_t GetAsioBufferSize();
int32_t GetAsioMinBufferSize();
int32_t GetAsioMaxBufferSize();
int32_t GetAsioBufferGranularity();
int32_t GetAsioInputCount();
int32_t GetAsioOutputCount();
std::string GetAsioInputChannelName(int channel);
std::string GetAsioOutputChannelName(int channel);
void FillAsioDriverNames(std::vector<std::string>& names);
void ShowAsioControlPanel();
// The command entry point; arguments as the command defines them (integers or pointers).
int32_t AsioControl(int32_t code, intptr_t a = 0, intptr_t b = 0);

// Why the last open failed ("<driver name>: <reason>"), empty after a successful open.
std::string AsioOpenError();
bool IsAsioStarted();
bool IsAsioProcessing();
// The paused flag: while set every buffer is answered with silence without calling the engine.
void SetAsioPaused(bool paused);
bool IsAsioPaused();
// Frames of the sample position handed to the engine with the next buffer.
int32_t AsioSamplePosition();
// Buffer overruns reported by the open driver.
int64_t AsioXrunCount();
// The open driver's list index, -1 when none.
int32_t AsioDriverIndex();

// The handler of a driver's reset request (posted to the main thread). The default: when the
// active engine has an ASIO device selected, sync its sample rate, stop and start ASIO.
using AsioResetHandler = void (*)(CSynth* engine);
void SetAsioResetHandler(AsioResetHandler handler);
// How many reset requests were posted (tests).
int AsioResetRequests();

// ---- Sample conversion (saturating; NaN gives 0) ----
void ConvertAsioToFloat(const void* source, int32_t sampleType, int32_t frames, float* dest);
void ConvertFloatToAsio(const float* source, void* dest, int32_t sampleType, int32_t frames);

// The answer to a driver's message.
int32_t AsioMessage(int32_t selector, int32_t value);
