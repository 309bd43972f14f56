// The engine operations the audio back ends call, in one place.
#pragma once
#include <cstdint>

class CSynth;

namespace audio_engine {
int32_t AsioBuffer(CSynth* engine, float* const* inputs, float* const* outputs, int32_t ins, int32_t outs,
                   int32_t frames, int32_t samplePosition);
bool IsAsioSelected(CSynth* engine);
void StartAsio(CSynth* engine, bool preferInput);
void StopAsio(CSynth* engine, bool tellSelectors);
void SyncSampleRate(CSynth* engine, bool force);
void AllSampleRateChanged(CSynth* engine, double rate);

void DirectSoundBuffer(CSynth* engine, int32_t count, int16_t* samples);
// Without the engine lock, while a stream build holds it: the section the build replaces
// plays the block; false when none stands by (the block is then left to the caller).
bool DirectSoundStandby(CSynth* engine, int32_t count, int16_t* samples);
void DirectSoundInput(CSynth* engine, int32_t count, const int16_t* samples);
bool IsDirectSoundSelected(CSynth* engine);
void StartDirectSound(CSynth* engine, bool preferInput);
void StopDirectSound(CSynth* engine, bool tellSelectors);
}  // namespace audio_engine
