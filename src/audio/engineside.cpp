/*
 * Passes the audio back ends' calls on to CSynth, so that a back end needs only the forward
 * declaration of that class and not its full header. Each function calls one engine method and
 * hands back its result, if it has one. No lock is taken here and the engine pointer is not
 * checked, so callers must pass a live engine.
 */
#include "audio/engineside.h"

#include "core/synth.h"

namespace audio_engine {
int32_t AsioBuffer(CSynth* engine, float* const* inputs, float* const* outputs, int32_t ins, int32_t outs,
                   int32_t frames, int32_t samplePosition) {
  return engine->AsioBufferCallback(inputs, outputs, ins, outs, frames, samplePosition);
}
bool IsAsioSelected(CSynth* engine) { return engine->IsAsioSelected(); }
void StartAsio(CSynth* engine, bool preferInput) { engine->StartAsio(preferInput); }
void StopAsio(CSynth* engine, bool tellSelectors) { engine->StopAsio(tellSelectors); }
void SyncSampleRate(CSynth* engine, bool force) { engine->SyncSampleRate(force); }
void AllSampleRateChanged(CSynth* engine, double rate) { engine->AllSampleRateChanged(rate); }

void DirectSoundBuffer(CSynth* engine, int32_t count, int16_t* samples) {
  engine->DirectSoundBufferCallback(count, samples);
}
// With a count of zero or less the engine gets a null pointer in place of samples, while the count
// itself goes on unchanged.
bool DirectSoundStandby(CSynth* engine, int32_t count, int16_t* samples) {
  return engine->RunStandbyBuffer16(count > 0 ? samples : nullptr, count);
}
void DirectSoundInput(CSynth* engine, int32_t count, const int16_t* samples) {
  engine->OnDirectSoundInput(count, samples);
}
bool IsDirectSoundSelected(CSynth* engine) { return engine->IsDirectSoundSelected(); }
void StartDirectSound(CSynth* engine, bool preferInput) { engine->StartDirectSound(preferInput); }
void StopDirectSound(CSynth* engine, bool tellSelectors) { engine->StopDirectSound(tellSelectors); }
}  // namespace audio_engine
