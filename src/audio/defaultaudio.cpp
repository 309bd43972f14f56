#include "audio/defaultaudio.h"

#include "audio/audioout.h"
#include "audio/dsound.h"
#include "audio/jackdriver.h"
#include "core/synth.h"

namespace {

// Ticks option n of an output; true when its driver state is then the wanted one.
bool Tick(CInstOptionSelector* out, int n, int driverState, std::string* why) {
  if (out->GetOptionCount() <= n) {
    *why = "no device to select";
    return false;
  }
  const int kept = out->KeptChoice();
  if (out->GetSelectedIndex() != n) out->ToggleOption(n);
  if (CSynth::s_driverState.load() == driverState && out->GetSelectedIndex() == n) return true;
  // A device the program tried on its own is no choice of the user's: the file keeps what it had.
  if (out->GetSelectedIndex() < 0) out->SetKeptChoice(kept);
  *why = "the device did not start";
  return false;
}

// The option of an output whose text is `name`; -1 when it has none.
int OptionNamed(CInstOptionSelector* out, const std::string& name) {
  for (int n = 0; n < out->GetOptionCount(); ++n)
    if (out->GetOptionText(n) == name) return n;
  return -1;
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
  auto* asioOut = asioCarriesSound ? dynamic_cast<CInstAsioOut*>(engine->m_pAsioOut.load()) : nullptr;
  auto* dsOut = dynamic_cast<CInstDirectSoundOut*>(engine->m_pDirectSoundOut.load());
  if (!asioOut && !dsOut) {
    r.reason = "the schematic has no audio output";
    return r;
  }
  std::string reasons;
  auto add = [&](const std::string& s) { reasons += (reasons.empty() ? "" : "; ") + s; };
  if (asioOut) {
    // The servers of the list in order: the first that answers plays.
    for (const std::string& server : JackServerNames()) {
      const JackServerProbe probe = ProbeJackServer(server);
      std::string why;
      if (!probe.running) {
        add("ASIO Out: JACK server '" + server + "': " + probe.error);
        continue;
      }
      const int option = OptionNamed(asioOut, "JACK (" + server + ")");
      if (option < 0) {
        add("ASIO Out: JACK server '" + server + "': not among the output's devices");
      } else if (Tick(asioOut, option, 2, &why)) {
        r.driver = "jack";
        r.started = true;
        return r;
      } else {
        add("ASIO Out: JACK server '" + server + "': " + why);
      }
    }
  }
  if (dsOut) {
    std::string why;
    if (!AlsaDefaultOpens(&why)) {
      add("Direct Sound Out: ALSA \"default\": " + why);
    } else if (Tick(dsOut, 0, 1, &why)) {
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
