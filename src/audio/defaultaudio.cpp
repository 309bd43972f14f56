#include "audio/defaultaudio.h"

#include "audio/audioout.h"
#include "audio/jackdriver.h"
#include "core/synth.h"

DefaultAudioResult RunDefaultAudioStep(CSynth* engine) {
  DefaultAudioResult r;
  if (!engine) {
    r.driver = "none";
    r.reason = "no engine";
    return r;
  }
  if (CSynth::s_driverState.load() != 0) {
    r.driver = CSynth::s_driverState.load() == 2 ? "jack" : "alsa";
    r.started = true;
    return r;
  }
  DefaultAudioChoice c = ChooseDefaultAudio();
  CInstOptionSelector* out = nullptr;
  int wanted = 0;
  if (c.kind == DefaultAudioChoice::Jack) {
    r.driver = "jack";
    out = dynamic_cast<CInstAsioOut*>(engine->m_pAsioOut);
    wanted = 2;
  } else if (c.kind == DefaultAudioChoice::Alsa) {
    r.driver = "alsa";
    out = dynamic_cast<CInstDirectSoundOut*>(engine->m_pDirectSoundOut);
    wanted = 1;
  } else {
    r.driver = "none";
    r.reason = c.reason;
    return r;
  }
  if (!out) {
    r.reason = r.driver == "jack" ? "the schematic has no ASIO Out" : "the schematic has no Direct Sound Out";
    return r;
  }
  if (out->GetOptionCount() < 1) {
    r.reason = "no device to select";
    return r;
  }
  if (out->GetSelectedIndex() != 0) out->ToggleOption(0);
  r.started = CSynth::s_driverState.load() == wanted && out->GetSelectedIndex() == 0;
  if (!r.started) r.reason = "the device did not start";
  return r;
}
