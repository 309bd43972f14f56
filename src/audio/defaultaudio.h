// The program's default-audio step: when nothing chose a device, play through a JACK server
// that answers (ASIO Out option 0), else ALSA's "default" (Direct Sound Out option 0), else
// nothing, with the reason.
#pragma once
#include <string>

class CSynth;

struct DefaultAudioResult {
  std::string driver;  // "jack", "alsa" or "none"
  std::string reason;  // why none, or why the chosen device did not start
  bool started = false;
};

// Ticks option 0 on the engine's ASIO Out or Direct Sound Out as ChooseDefaultAudio says;
// an engine without that output (or with a device already running) is left as it is.
DefaultAudioResult RunDefaultAudioStep(CSynth* engine);
