// The program's default-audio step: when nothing chose a device and the schematic asks for
// default audio, each output the schematic has plays where it can: its ASIO Out through a
// JACK server that answers, else its Direct Sound Out through ALSA's "default" (the engine
// runs one driver at a time); else nothing, with the reasons.
#pragma once
#include <string>

class CSynth;

struct DefaultAudioResult {
  std::string driver;  // "jack", "alsa" or "none"
  std::string reason;  // why none (every output's reason), or why the chosen device did not start
  bool started = false;
};

// `wanted`: the header's option to start default audio is on and the root is wired for
// audio (the caller decides). Without it, or with a device already selected or running,
// nothing is started. Ticks the ASIO Out's option of the first JACK server of the list
// (JackServerNames) that answers, else option 0 of the Direct Sound Out (ALSA).
// `asioCarriesSound` false: the ASIO Out plays none of the schematic's sound (one made only to
// pair an ASIO In), so JACK is not tried and the Direct Sound Out plays.
DefaultAudioResult RunDefaultAudioStep(CSynth* engine, bool wanted = true, bool asioCarriesSound = true);
