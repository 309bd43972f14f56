// The engine side of audio: per-buffer work for the back ends, driver start and stop, the
// sample rate and the CPU load; the ASIO driver table and the common engine callback.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <mutex>
#include <vector>

#include "core/audiodriver.h"
#include "core/audioports.h"
#include "core/inst.h"
#include "core/inst_output.h"
#include "core/optionselector.h"
#include "core/sectionbuild.h"
#include "core/synth.h"
#include "core/syncevent.h"
#include "platform/msgbox.h"

namespace {

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void ZeroChannels(float* const* channels, int count, int frames) {
  for (int i = 0; i < count; ++i)
    if (channels && channels[i]) std::memset(channels[i], 0, sizeof(float) * size_t(frames));
}

// The ASIO driver index running for this process (-1 none) and the engine it serves.
std::atomic<int> g_runningAsio{-1};
std::atomic<CSynth*> g_activeAsioEngine{nullptr};
std::atomic<CSynth*> g_directSoundEngine{nullptr};  // the engine of the last DirectSound open

}  // namespace

IAudioOutputPort* AsOutputPort(CInst* c) { return c ? c->AudioOutputPort() : nullptr; }
IAudioInputPort* AsInputPort(CInst* c) { return c ? c->AudioInputPort() : nullptr; }

// ------------------------------------------------------------------------------------------
// Queries

namespace {
bool Selected(CInst* c) {
  if (IAudioOutputPort* o = AsOutputPort(c)) return o->SelectedDevice() >= 0;
  if (IAudioInputPort* i = AsInputPort(c)) return i->SelectedDevice() >= 0;
  return false;
}
int DeviceOf(CInst* c) {
  if (IAudioOutputPort* o = AsOutputPort(c)) return o->SelectedDevice();
  if (IAudioInputPort* i = AsInputPort(c)) return i->SelectedDevice();
  return -1;
}
}  // namespace

bool CSynth::IsAudioRunning() {
  if (m_pAsioOut && s_driverState.load() == 2 && Selected(m_pAsioOut)) return true;
  if (m_pDirectSoundOut && s_driverState.load() == 1 && Selected(m_pDirectSoundOut)) return true;
  return m_pHostAudio != nullptr || RunningModeFlags::exported;
}

CSoundProcess* CSynth::GetActiveSoundProcess() {
  if (m_pAsioOut && s_driverState.load() == 2 && Selected(m_pAsioOut)) return AsOutputPort(m_pAsioOut)->GetSoundProcess();
  if (m_pDirectSoundOut && s_driverState.load() == 1 && Selected(m_pDirectSoundOut))
    return AsOutputPort(m_pDirectSoundOut)->GetSoundProcess();
  // Without a running device the host audio output's process is the active one.
  if (IAudioOutputPort* host = AsOutputPort(m_pHostAudioOut))
    if (CSoundProcess* p = host->GetSoundProcess()) return p;
  return m_pDefaultSoundProcess;
}

int CSynth::GetBlockSize() {
  if (RunningModeFlags::exported) return m_pluginBlockSize;
  if (m_pAsioOut && s_driverState.load() == 2 && Selected(m_pAsioOut)) return AsOutputPort(m_pAsioOut)->BlockSize();
  if (m_pDirectSoundOut && s_driverState.load() == 1 && Selected(m_pDirectSoundOut))
    return AsOutputPort(m_pDirectSoundOut)->BlockSize();
  return 0;
}

bool CSynth::IsAsioSelected() { return Selected(m_pAsioOut) || Selected(m_pAsioIn); }
int CSynth::GetAsioDevice() {
  if (Selected(m_pAsioOut)) return DeviceOf(m_pAsioOut);
  if (Selected(m_pAsioIn)) return DeviceOf(m_pAsioIn);
  return -1;
}
bool CSynth::IsDirectSoundSelected() { return Selected(m_pDirectSoundOut) || Selected(m_pDirectSoundIn); }
int CSynth::GetDirectSoundDevice() {
  if (Selected(m_pDirectSoundOut)) return DeviceOf(m_pDirectSoundOut);
  if (Selected(m_pDirectSoundIn)) return DeviceOf(m_pDirectSoundIn);
  return -1;
}

#define QV_ASIO_QUERY(Name, hook)                                        \
  int CSynth::Name() {                                                   \
    if (s_driverState.load() != 2 || !AudioDrivers().hook) return 0;     \
    return AudioDrivers().hook();                                        \
  }
QV_ASIO_QUERY(GetAsioBufferSize, getAsioBufferSize)
QV_ASIO_QUERY(GetAsioMinBufferSize, getAsioMinBufferSize)
QV_ASIO_QUERY(GetAsioMaxBufferSize, getAsioMaxBufferSize)
QV_ASIO_QUERY(GetAsioBufferGranularity, getAsioBufferGranularity)
#undef QV_ASIO_QUERY

// ------------------------------------------------------------------------------------------
// Buffers

void CSynth::RunBufferHooks(int frames) {
  EngineLockGuard lock;
  // A hook may add or remove hosts (a plug-in's MIDI reaching another host does not, but a
  // list change under the lock from this thread would): indices, count read each time.
  if (IsInternalMode())
    for (size_t i = 0; i < m_vstHosts.size(); ++i)
      if (CInst* c = m_vstHosts[i]) c->PluginHostHook(frames);
  for (size_t i = 0; i < m_audioIns.size(); ++i)
    if (auto* in = dynamic_cast<CInstAudioIn*>(m_audioIns[i])) in->OnAudioBuffer(2 * frames);
}

void CSynth::OnDirectSoundInput(int count, const int16_t* samples) {
  IAudioInputPort* in = AsInputPort(m_pDirectSoundIn);
  if (!in || s_driverState.load() != 1) return;
  EngineLockGuard lock;
  in->ReadBuffer16(samples, count);
}

int CSynth::BufferPartCount(int frames) const {
  if (frames <= kLongestHookBuffer || !IsInternalMode() || m_vstHosts.empty()) return 1;
  return (frames + kLongestHookBuffer - 1) / kLongestHookBuffer;
}

namespace {

// The length of part k of n parts of a buffer of `frames`: equal to within one frame.
int PartLength(int frames, int n, int k) { return frames / n + (k < frames % n ? 1 : 0); }

}  // namespace

void CSynth::DirectSoundBufferCallback(int count, int16_t* samples) {
  EngineLockGuard lock;
  const int n = BufferPartCount(count / 2);
  if (n == 1) {
    DirectSoundBufferPart(count, samples);
    return;
  }
  int done = 0;  // frames
  for (int k = 0; k < n; ++k) {
    const int len = PartLength(count / 2, n, k);
    DirectSoundBufferPart(2 * len, samples ? samples + 2 * done : nullptr);
    done += len;
  }
}

void CSynth::DirectSoundBufferPart(int count, int16_t* samples) {
  EngineLockGuard lock;
  RunBufferHooks(count / 2);
  if (m_mute.load()) {
    if (samples && count > 0) std::memset(samples, 0, sizeof(int16_t) * size_t(count));
    return;
  }
  const int32_t rate = m_sampleRate.load(std::memory_order_relaxed);
  float seconds = rate > 0 ? float(count) / (float(rate) * 2.0f) : 0.0f;
  double start = Now();
  IAudioOutputPort* port = AsOutputPort(m_pDirectSoundOut);
  if (port && s_driverState.load() == 1) {
    port->ProcessBuffer16(samples, count);
    if (m_mute.load() && samples && count > 0) std::memset(samples, 0, sizeof(int16_t) * size_t(count));
  } else if (samples && count > 0) {
    std::memset(samples, 0, sizeof(int16_t) * size_t(count));
  }
  double load = seconds > 0 ? (Now() - start) * 100.0 / seconds : 0.0;
  UpdateCpuLoad(static_cast<float>(load), seconds);
}

int CSynth::AsioBufferCallback(float* const* inputs, float* const* outputs, int ins, int outs, int frames,
                               int32_t samplePosition) {
  (void)samplePosition;
  EngineLockGuard lock;
  const int n = BufferPartCount(frames);
  if (n == 1) {
    AsioBufferPart(inputs, outputs, ins, outs, frames);
    return 0;
  }
  // Channel pointers moved to each part (kept between calls: no allocation once grown).
  thread_local std::vector<float*> in, out;
  in.assign(size_t(std::max(ins, 0)), nullptr);
  out.assign(size_t(std::max(outs, 0)), nullptr);
  int done = 0;
  for (int k = 0; k < n; ++k) {
    const int len = PartLength(frames, n, k);
    for (int i = 0; i < ins; ++i) in[size_t(i)] = inputs && inputs[i] ? inputs[i] + done : nullptr;
    for (int i = 0; i < outs; ++i) out[size_t(i)] = outputs && outputs[i] ? outputs[i] + done : nullptr;
    AsioBufferPart(inputs ? in.data() : nullptr, outputs ? out.data() : nullptr, ins, outs, len);
    done += len;
  }
  return 0;
}

void CSynth::AsioBufferPart(float* const* inputs, float* const* outputs, int ins, int outs, int frames) {
  RunBufferHooks(frames);
  IAudioOutputPort* port = AsOutputPort(m_pAsioOut);
  if (!port) {
    ZeroChannels(outputs, outs, frames);
    return;
  }
  const int32_t rate = m_sampleRate.load(std::memory_order_relaxed);
  float seconds = rate > 0 ? float(frames) / float(rate) : 0.0f;
  double start = Now();
  bool running = s_driverState.load() == 2;
  if (running)
    if (IAudioInputPort* in = AsInputPort(m_pAsioIn)) in->PrepareBuffers(inputs, ins, frames);
  if (running)
    port->ProcessBuffer(outputs, outs, frames);
  else
    ZeroChannels(outputs, outs, frames);
  double load = seconds > 0 ? (Now() - start) * 100.0 / seconds : 0.0;
  UpdateCpuLoad(static_cast<float>(load), seconds);
}

void CSynth::ProcessFreedSoundProcesses(int frames) {
  if (!StreamHooks().ReleaseVoices) return;
  // A process may remove itself (and be deleted) inside the call: the count is read again.
  for (size_t i = 0; i < m_freedSoundProcesses.size();) {
    CSoundProcess* p = m_freedSoundProcesses[i];
    size_t before = m_freedSoundProcesses.size();
    if (p) StreamHooks().ReleaseVoices(p, frames);
    if (m_freedSoundProcesses.size() >= before && i < m_freedSoundProcesses.size() &&
        m_freedSoundProcesses[i] == p)
      ++i;
  }
}

void CSynth::StreamClientsBeginBuffer(int frames) { (void)frames; }
void CSynth::StreamClientsEndBuffer(int frames) { (void)frames; }

void CSynth::UpdateCpuLoad(float load, float seconds) {
  if (load == 0.0f && seconds == 0.0f) {
    m_cpuMean = 0;
    m_cpuAccum = 0;
    m_cpuCount = 0;
    m_cpuLoad = -1.0f;
    return;
  }
  if (m_cpuCount == 0)
    m_cpuMean = 0;
  else
    m_cpuMean = (load + float(m_cpuCount) * m_cpuMean) / float(m_cpuCount + 1);
  ++m_cpuCount;
  m_cpuAccum += seconds;
  if (m_cpuAccum >= 0.5f) {
    m_cpuLoad = m_cpuMean;
    m_cpuMean = 0;
    m_cpuAccum = 0;
    m_cpuCount = 0;
  }
}

// ------------------------------------------------------------------------------------------
// Drivers

// A device that did not start: the selector's choice is kept (the file goes on naming it, the
// list shows it unavailable); the caller clears the selection, so that nothing runs.
void KeepDeviceChoice(CInst* selector) {
  if (auto* s = dynamic_cast<CInstOptionSelector*>(selector)) s->KeepChoice();
}

namespace {
// A driver that does not open or start: no driver runs, both ASIO selections are cleared (the
// choices kept) and one message names the driver and the reason.
void FailAsioStart(CSynth* engine) {
  AudioDriverHooks& d = AudioDrivers();
  if (d.setActiveAsioEngine) d.setActiveAsioEngine(nullptr);
  g_activeAsioEngine.store(nullptr);
  KeepDeviceChoice(engine->m_pAsioOut);
  KeepDeviceChoice(engine->m_pAsioIn);
  if (IAudioOutputPort* o = AsOutputPort(engine->m_pAsioOut)) o->Deselect();
  if (IAudioInputPort* i = AsInputPort(engine->m_pAsioIn)) i->Deactivate();
  const std::string why = d.asioOpenError ? d.asioOpenError() : std::string();
  qv::PostMessageBox("The audio device could not be started." + (why.empty() ? std::string() : "\n" + why));
}
}  // namespace

int CSynth::StartAsio(bool preferInput) {
  if (IsExportedPluginMode() || (RunningModeFlags::partnerHost && !RunningModeFlags::exportedProgram)) return 0;
  if (!m_pAsioIn && !m_pAsioOut) return 0;
  if (s_driverState.load() == 1) StopDirectSound(true);
  if (s_driverState.load() == 2) StopAsio(false);
  AudioDriverHooks& d = AudioDrivers();
  // The driver is opened first (its buffer size, rate and channels known), the section built
  // then, and only then the driver started: its first buffer plays the built section, and no
  // buffer of this or another client of the server waits for the build. One build a start.
  const bool twoSteps = d.openAsio && d.runAsio;
  int32_t (*open)(int, int, int, void*) = twoSteps ? d.openAsio : d.startAsio;
  int result = 0;
  bool opened = false;
  {
    EngineLockGuard lock;
    if (s_driverState.load() == 0) {
      CInst* from = (preferInput && m_pAsioIn) ? m_pAsioIn : m_pAsioOut.load();
      const int device = DeviceOf(from);
      if (from && device >= 0) {
        if (d.setActiveAsioEngine) d.setActiveAsioEngine(this);
        g_activeAsioEngine.store(this);
        int32_t r = open ? open(device, 32, 32, nullptr) : -1;
        if (open && r == 0) {
          g_runningAsio.store(device);
          s_driverState.store(2);
          opened = true;
          // Both selectors show the device and size their connectors to the driver's channels
          // (the one chosen too), so that the one build below has them all.
          if (IAudioOutputPort* o = AsOutputPort(m_pAsioOut)) o->SelectDevice(device);
          if (IAudioInputPort* i = AsInputPort(m_pAsioIn)) i->SelectDevice(device);
        } else {
          FailAsioStart(this);
        }
      }
    }
  }
  RebuildStreams(true);
  // Started outside the engine lock: the driver's first buffer takes it.
  const bool runs = opened && (!twoSteps || d.runAsio() == 0);
  {
    EngineLockGuard lock;
    if (runs) {
      result = 1;
    } else if (opened) {
      g_runningAsio.store(-1);
      s_driverState.store(0);
      FailAsioStart(this);
    }
    NotifyAudioDeviceInsts();
  }
  return result;
}

bool AudioDriverRunsFor(const CSynth* engine, int state) {
  if (!engine || CSynth::s_driverState.load() != state) return false;
  if (state == 2) return g_activeAsioEngine.load() == engine;
  return state == 1 && g_directSoundEngine.load() == engine;
}

int CSynth::StopAsio(bool tellSelectors) {
  if (IsExportedPluginMode() || s_driverState.load() != 2) return 0;
  LockAudioCallback();
  LockEngine();
  AudioDriverHooks& d = AudioDrivers();
  g_runningAsio.store(-1);
  if (d.stopAsio) d.stopAsio();
  if (d.setActiveAsioEngine) d.setActiveAsioEngine(nullptr);
  g_activeAsioEngine.store(nullptr);
  s_driverState.store(0);
  if (tellSelectors) {
    if (IAudioInputPort* i = AsInputPort(m_pAsioIn)) i->Deactivate();
    if (IAudioOutputPort* o = AsOutputPort(m_pAsioOut)) o->Deselect();
  }
  NotifyAudioDeviceInsts();
  UnlockEngine();
  UnlockAudioCallback();
  return 1;
}

namespace {
// The selector's chosen option names no device of this machine (a place kept for one).
CInstOptionSelector* ChoosesUnlistedDevice(CInst* c) {
  auto* s = dynamic_cast<CInstOptionSelector*>(c);
  return s && s->GetSelectedIndex() >= 0 && DeviceOf(c) < 0 ? s : nullptr;
}
// A DirectSound stream that does not open or start: both selectors on no device, one message.
void FailDirectSoundStart(CSynth* engine, int32_t result, CInstOptionSelector* unlisted = nullptr) {
  KeepDeviceChoice(engine->m_pDirectSoundOut);
  KeepDeviceChoice(engine->m_pDirectSoundIn);
  if (IAudioOutputPort* o = AsOutputPort(engine->m_pDirectSoundOut)) o->Deselect();
  if (IAudioInputPort* i = AsInputPort(engine->m_pDirectSoundIn)) i->Deactivate();
  if (unlisted) {
    EngineMessageBox(unlisted->UnlistedChoiceText());
    return;
  }
  EngineMessageBox(result == 2 ? "The specified sample rate is not supported\nSample rates must be in the range 1K to 192K"
                               : "Direct Sound could not be started.\nThe most likely reason for this is that you have an "
                                 "application running that is using ASIO.\n\nTo solve the problem, close the application "
                                 "that is using ASIO or change it so that it uses Direct Sound instead.");
}
}  // namespace

int CSynth::StartDirectSound(bool preferInput) {
  if (IsExportedPluginMode() || (RunningModeFlags::partnerHost && !RunningModeFlags::exportedProgram)) return 0;
  if (!m_pDirectSoundOut && !m_pDirectSoundIn) return 0;
  const bool idle = s_driverState.load() == 0;
  if (s_driverState.load() == 2) StopAsio(true);
  if (s_driverState.load() == 1) {
    EngineLockGuard lock;
    if (AudioDrivers().stopDirectSound) AudioDrivers().stopDirectSound();
    s_driverState.store(0);
    NotifyAudioDeviceInsts();
  }
  if (s_driverState.load() != 0) {
    if (idle) RebuildStreams(true);
    return 0;
  }
  AudioDriverHooks& d = AudioDrivers();
  // As for ASIO: the stream is opened, the section built, and only then the stream started
  // (its first blocks play the built section). One build a start.
  const bool twoSteps = d.prepareDirectSound && d.runDirectSound;
  int32_t (*open)(CSynth*, int, int) = twoSteps ? d.prepareDirectSound : d.openDirectSound;
  bool opened = false, toRun = false;
  {
    EngineLockGuard lock;
    CInst* from = (preferInput && m_pDirectSoundIn) ? m_pDirectSoundIn : m_pDirectSoundOut.load();
    int device = DeviceOf(from);
    if (CInstOptionSelector* unlisted = device < 0 ? ChoosesUnlistedDevice(from) : nullptr)
      FailDirectSoundStart(this, 1, unlisted);
    if (device >= 0) {
      int32_t r = open ? open(this, device, m_sampleRate) : 1;
      if (r < 1) {
        g_directSoundEngine.store(this);
        s_driverState.store(1);
        opened = true;
        toRun = twoSteps && r == 0;  // -1: a stream runs already
      } else {
        device = -1;
        FailDirectSoundStart(this, r);
      }
    }
    if (device >= 0) {
      if (preferInput) {
        if (IAudioOutputPort* o = AsOutputPort(m_pDirectSoundOut)) o->SelectDevice(device);
      } else if (IAudioInputPort* i = AsInputPort(m_pDirectSoundIn)) {
        i->SelectDevice(device);
      }
    }
  }
  RebuildStreams(true);
  const bool runs = opened && (!toRun || d.runDirectSound() == 0);
  {
    EngineLockGuard lock;
    if (opened && !runs) {
      s_driverState.store(0);
      FailDirectSoundStart(this, 1);
    }
    NotifyAudioDeviceInsts();
  }
  return runs ? 1 : 0;
}

int CSynth::StopDirectSound(bool tellSelectors) {
  if (IsExportedPluginMode() || s_driverState.load() != 1) return 0;
  EngineLockGuard lock;
  if (AudioDrivers().stopDirectSound) AudioDrivers().stopDirectSound();
  s_driverState.store(0);
  if (tellSelectors) {
    if (IAudioOutputPort* o = AsOutputPort(m_pDirectSoundOut)) o->Deselect();
    if (IAudioInputPort* i = AsInputPort(m_pDirectSoundIn)) i->Deactivate();
  }
  NotifyAudioDeviceInsts();
  return 1;
}

bool CSynth::SetSampleRate(int rate, bool force) {
  const int old = m_sampleRate.load();
  if (!force && rate == old) return false;
  m_sampleRate.store(rate);
  bool result = true;
  if (s_driverState.load() == 2) {
    bool accepted = AudioDrivers().setAsioSampleRate && AudioDrivers().setAsioSampleRate(rate);
    if (!accepted) {
      StopAsio(false);
      m_sampleRate.store(old);
      StartAsio(true);
      result = false;
    }
  } else if (s_driverState.load() == 1) {
    if (!IsExportedPluginMode()) {
      EngineLockGuard lock;
      if (AudioDrivers().stopDirectSound) AudioDrivers().stopDirectSound();
      s_driverState.store(0);
    }
    StartDirectSound(false);
  }
  NotifySampleRateChange();
  return result;
}

void CSynth::SyncSampleRate(bool force) {
  int rate = m_sampleRate.load();
  if (s_driverState.load() == 2 && AudioDrivers().getAsioSampleRate)
    rate = static_cast<int>(AudioDrivers().getAsioSampleRate());
  else if (s_driverState.load() == 1 && AudioDrivers().directSoundRate)
    rate = AudioDrivers().directSoundRate();
  if (rate == 0) rate = 44100;
  SetSampleRate(rate, force);
}

void CSynth::AllSampleRateChanged(double rate) {
  // Arrives on the driver's thread: the box is posted so that the driver never waits on it.
  char text[128];
  std::snprintf(text, sizeof text, "CSynth::AllSampleRateChanged> sampleRate=%f", rate);
  qv::PostMessageBox(text);
}
