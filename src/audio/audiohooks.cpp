// Installs the audio back ends where the engine looks for them.
#include "audio/asiohost.h"
#include "audio/dsound.h"
#include "audio/jackdriver.h"
#include "core/audiodriver.h"
#include "core/synth.h"

namespace {

// A second engine does not take the stream over: adoption happens only while no owner is set, and
// a null engine opens the device without claiming it.
int32_t OpenDirectSound(CSynth* engine, int device, int rate) {
  // A lone engine becomes the owner of the stream it opens.
  if (engine && !GetDirectSoundEngine()) AdoptDirectSoundEngine(engine);
  return CDXLMain::StartDirectSound(device, rate);
}

// Same ownership rule, but it goes on to CDXLMain::OpenDirectSound instead of StartDirectSound;
// the table lists it as prepareDirectSound, beside a separate runDirectSound entry.
int32_t PrepareDirectSound(CSynth* engine, int device, int rate) {
  if (engine && !GetDirectSoundEngine()) AdoptDirectSoundEngine(engine);
  return CDXLMain::OpenDirectSound(device, rate);
}

struct Installer {
  Installer() {
    // Comes first, so a slot set both there and below ends up with the value below.
    InstallJackDrivers();
    auto& d = AudioDrivers();
    d.startAsio = &StartAsio;
    d.openAsio = &OpenAsio;
    d.runAsio = &RunAsio;
    d.stopAsio = &StopAsio;
    d.asioOpenError = &AsioOpenError;
    d.setAsioEngine = &SetAsioEngine;
    d.setActiveAsioEngine = &SetActiveAsioEngine;
    d.releaseAsioEngine = &ReleaseAsioEngine;
    d.setAsioSampleRate = [](int rate) { return SetAsioSampleRate(rate); };
    d.getAsioSampleRate = &GetAsioSampleRate;
    d.getAsioBufferSize = &GetAsioBufferSize;
    d.getAsioMinBufferSize = &GetAsioMinBufferSize;
    d.getAsioMaxBufferSize = &GetAsioMaxBufferSize;
    d.getAsioBufferGranularity = &GetAsioBufferGranularity;
    d.openDirectSound = &OpenDirectSound;
    d.prepareDirectSound = &PrepareDirectSound;
    d.runDirectSound = [] { return static_cast<int32_t>(CDXLMain::RunDirectSound()); };
    d.stopDirectSound = &CDXLMain::StopDirectSound;
    d.directSoundForgetEngine = &CDXLMain::ReleaseEngine;
    d.directSoundRate = [] { return static_cast<int32_t>(CDXLMain::GetSampleRate()); };
    auto& e = GetEngineHooks();
    e.stopDriversOf = [](CSynth* engine) {
      ReleaseAsioEngine(engine);
      CDXLMain::ReleaseEngine(engine);
    };
    e.setBackendMute = [](bool mute) {
      SetAsioPaused(mute);
      CDXLMain::SetMuted(mute);
    };
  }
};
// Constructing this object during static initialisation fills the tables. Nothing in this file has
// external linkage, so from a static library the linker could leave it out and the entries would
// stay unset.
const Installer g_installer;

}  // namespace
