#include "audio/defaultaudio.h"

#include "audio/audioout.h"
#include "audio/dsound.h"
#include "audio/jackdriver.h"
#include "core/synth.h"

namespace {

// Ticks option 0 of an output; true when its driver state is then the wanted one.
bool Tick(CInstOptionSelector* out, int driverState, std::string* why) {
  if (out->GetOptionCount() < 1) {
    *why = "no device to select";
    return false;
  }
  if (out->GetSelectedIndex() != 0) out->ToggleOption(0);
  if (CSynth::s_driverState.load() == driverState && out->GetSelectedIndex() == 0) return true;
  *why = "the device did not start";
  return false;
}

}  // namespace

DefaultAudioResult RunDefaultAudioStep(CSynth* engine, bool wanted, bool asioCarriesSound) {
  DefaultAudioResult r;
  r.driver = "none";
  if (!engine) {
    r.reason = "no engine";
    return r;
  }
  if (CSynth::s_driverState.load() != 0) {
    r.driver = CSynth::s_driverState.load() == 2 ? "jack" : "alsa";
    r.started = true;
    return r;
  }
  if (engine->IsAsioSelected() || engine->IsDirectSoundSelected()) {
    r.reason = "a device is selected in the schematic";
    return r;
  }
  if (!wanted) {
    r.reason = "the schematic does not ask for default audio";
    return r;
  }
  auto* asioOut = asioCarriesSound ? dynamic_cast<CInstAsioOut*>(engine->m_pAsioOut) : nullptr;
  auto* dsOut = dynamic_cast<CInstDirectSoundOut*>(engine->m_pDirectSoundOut);
  if (!asioOut && !dsOut) {
    r.reason = "the schematic has no audio output";
    return r;
  }
  std::string reasons;
  auto add = [&](const std::string& s) { reasons += (reasons.empty() ? "" : "; ") + s; };
  if (asioOut) {
    const std::string server = JackServerNames().front();
    const JackServerProbe probe = ProbeJackServer(server);
    std::string why;
    if (!probe.running) {
      add("ASIO Out: JACK server '" + server + "': " + probe.error);
    } else if (Tick(asioOut, 2, &why)) {
      r.driver = "jack";
      r.started = true;
      return r;
    } else {
      add("ASIO Out: JACK server '" + server + "': " + why);
    }
  }
  if (dsOut) {
    std::string why;
    if (!AlsaDefaultOpens(&why)) {
      add("Direct Sound Out: ALSA \"default\": " + why);
    } else if (Tick(dsOut, 1, &why)) {
      r.driver = "alsa";
      r.started = true;
      return r;
    } else {
      add("Direct Sound Out: ALSA \"default\": " + why);
    }
  }
  r.reason = reasons;
  return r;
}
