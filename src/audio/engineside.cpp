#include "audio/engineside.h"

#include <cstring>

#include "core/synth.h"

// The engine's audio side answers through these; until an engine builds streams its buffers
// are silence and it selects no device.
namespace audio_engine {
int32_t AsioBuffer(CSynth*, float* const*, float* const* outputs, int32_t, int32_t outs, int32_t frames, int32_t) {
  for (int i = 0; i < outs; ++i) std::memset(outputs[i], 0, sizeof(float) * static_cast<size_t>(frames));
  return 0;
}
bool IsAsioSelected(CSynth*) { return false; }
void StartAsio(CSynth*, bool) {}
void StopAsio(CSynth*, bool) {}
void SyncSampleRate(CSynth*, bool) {}
void AllSampleRateChanged(CSynth*, double) {}
void DirectSoundBuffer(CSynth*, int32_t count, int16_t* samples) {
  std::memset(samples, 0, sizeof(int16_t) * static_cast<size_t>(count));
}
void DirectSoundInput(CSynth*, int32_t, const int16_t*) {}
bool IsDirectSoundSelected(CSynth*) { return false; }
void StartDirectSound(CSynth*, bool) {}
void StopDirectSound(CSynth*, bool) {}
}  // namespace audio_engine
