// The engine side of audio: per-buffer work for the back ends, driver start and stop, the
// sample rate and the CPU load; the ASIO driver table and the common engine callback.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/audiodriver.h"
#include "core/inst.h"
#include "core/inst_output.h"
#include "core/sectionbuild.h"
#include "core/synth.h"
#include "platform/msgbox.h"

// ------------------------------------------------------------------------------------------
// Driver table and process-wide ASIO state

namespace {

std::mutex& TableLock() {
  static std::mutex m;
  return m;
}
std::vector<AsioBackend>& Table() {
  static std::vector<AsioBackend> t;
  return t;
}
std::atomic<CSynth*> g_activeAsioEngine{nullptr};
std::atomic<int> g_runningDriver{-1};
std::atomic<bool> g_asioMute{false};

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void ZeroChannels(float** channels, int first, int count, int frames) {
  for (int i = 0; i < count; ++i)
    if (channels && channels[first + i]) std::memset(channels[first + i], 0, sizeof(float) * size_t(frames));
}

}  // namespace

int AsioDriverCount() {
  std::lock_guard<std::mutex> l(TableLock());
  return static_cast<int>(Table().size());
}
const AsioBackend* AsioDriverAt(int index) {
  std::lock_guard<std::mutex> l(TableLock());
  if (index < 0 || index >= static_cast<int>(Table().size()) || Table()[index].name.empty()) return nullptr;
  return &Table()[index];
}
int InstallAsioDriver(const AsioBackend& backend, int index) {
  std::lock_guard<std::mutex> l(TableLock());
  auto& t = Table();
  if (index < 0) index = static_cast<int>(t.size());
  if (index >= static_cast<int>(t.size())) t.resize(size_t(index) + 1);
  t[index] = backend;
  return index;
}
void RemoveAsioDriver(int index) {
  std::lock_guard<std::mutex> l(TableLock());
  if (index >= 0 && index < static_cast<int>(Table().size())) Table()[index] = AsioBackend{};
}
std::vector<std::string> AsioDriverNames() {
  std::lock_guard<std::mutex> l(TableLock());
  std::vector<std::string> v;
  for (auto& b : Table()) v.push_back(b.name);
  return v;
}
CSynth* ActiveAsioEngine() { return g_activeAsioEngine.load(); }
int RunningAsioDriver() { return g_runningDriver.load(); }
void SetAsioMute(bool mute) { g_asioMute.store(mute); }
bool IsAsioMuted() { return g_asioMute.load(); }

void AsioEngineCallback(int bufferIndex, float** channels, int ins, int outs, int frames) {
  CSynth* s = g_activeAsioEngine.load();
  if (!s) {
    ZeroChannels(channels, ins, outs, frames);
    return;
  }
  s->LockAudioCallback();
  if (g_asioMute.load()) {
    s->UnlockAudioCallback();
    ZeroChannels(channels, ins, outs, frames);
    return;
  }
  LockEngine();
  s->AsioBufferCallback(bufferIndex, channels, ins, outs, frames, 0);
  UnlockEngine();
  s->UnlockAudioCallback();
}

IAudioOutputPort* AsOutputPort(CInst* c) { return c ? dynamic_cast<IAudioOutputPort*>(c) : nullptr; }
IAudioInputPort* AsInputPort(CInst* c) { return c ? dynamic_cast<IAudioInputPort*>(c) : nullptr; }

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

#define QV_ASIO_QUERY(Name, field)                                              \
  int CSynth::Name() {                                                          \
    if (s_driverState.load() != 2) return 0;                                    \
    const AsioBackend* b = AsioDriverAt(g_runningDriver.load());                \
    return (b && b->field) ? b->field(b->context) : 0;                          \
  }
QV_ASIO_QUERY(GetAsioBufferSize, bufferSize)
QV_ASIO_QUERY(GetAsioMinBufferSize, minBufferSize)
QV_ASIO_QUERY(GetAsioMaxBufferSize, maxBufferSize)
QV_ASIO_QUERY(GetAsioBufferGranularity, granularity)
#undef QV_ASIO_QUERY

// ------------------------------------------------------------------------------------------
// Buffers

void CSynth::DirectSoundBufferCallback(int count, int16_t* samples) {
  EngineLockGuard lock;
  if (m_mute.load()) {
    if (samples && count > 0) std::memset(samples, 0, sizeof(int16_t) * size_t(count));
    return;
  }
  float seconds = m_sampleRate > 0 ? float(count) / (float(m_sampleRate) * 2.0f) : 0.0f;
  double start = Now();
  // The DirectSound back end is not available here: the buffer is silent.
  if (samples && count > 0) std::memset(samples, 0, sizeof(int16_t) * size_t(count));
  double load = seconds > 0 ? (Now() - start) * 100.0 / seconds : 0.0;
  UpdateCpuLoad(static_cast<float>(load), seconds);
}

void CSynth::OnDirectSoundInput(int count, int16_t* samples) {
  (void)count;
  (void)samples;
}

int CSynth::AsioBufferCallback(int bufferIndex, float** channels, int ins, int outs, int frames, int last) {
  (void)bufferIndex;
  (void)last;
  CInst* out = m_pAsioOut;
  IAudioOutputPort* port = AsOutputPort(out);
  if (!port || g_activeAsioEngine.load() != this) {
    ZeroChannels(channels, ins, outs, frames);
    return 0;
  }
  float seconds = m_sampleRate > 0 ? float(frames) / float(m_sampleRate) : 0.0f;
  double start = Now();
  bool running = s_driverState.load() == 2;
  if (running)
    if (IAudioInputPort* in = AsInputPort(m_pAsioIn)) in->PrepareBuffers(channels, ins, frames);
  if (running)
    port->ProcessBuffer(channels ? channels + ins : nullptr, outs, frames);
  else
    ZeroChannels(channels, ins, outs, frames);
  double load = seconds > 0 ? (Now() - start) * 100.0 / seconds : 0.0;
  UpdateCpuLoad(static_cast<float>(load), seconds);
  return 0;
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

int CSynth::StartAsio(bool preferInput) {
  if (IsExportedPluginMode() || (RunningModeFlags::partnerHost && !RunningModeFlags::exportedProgram)) return 0;
  if (!m_pAsioIn && !m_pAsioOut) return 0;
  if (s_driverState.load() == 0) RebuildStreams(true);
  if (s_driverState.load() == 1) StopDirectSound(true);
  if (s_driverState.load() == 2) StopAsio(false);
  int result = 0;
  {
    EngineLockGuard lock;
    if (s_driverState.load() == 0) {
      CInst* from = (preferInput && m_pAsioIn) ? m_pAsioIn : m_pAsioOut;
      int device = DeviceOf(from);
      if (from && device >= 0) {
        g_activeAsioEngine.store(this);
        const AsioBackend* b = AsioDriverAt(device);
        bool ok = b && b->start && b->start(b->context, 32, 32);
        if (ok) {
          g_runningDriver.store(device);
          s_driverState.store(2);
          result = 1;
          if (preferInput) {
            if (IAudioOutputPort* o = AsOutputPort(m_pAsioOut)) o->SelectDevice(device);
          } else if (IAudioInputPort* i = AsInputPort(m_pAsioIn)) {
            i->SelectDevice(device);
          }
        } else {
          g_activeAsioEngine.store(nullptr);
        }
      }
    }
    NotifyAudioDeviceInsts();
  }
  // The build waits for a running output: now that the driver runs, relink.
  if (result) RebuildStreams(true);
  return result;
}

int CSynth::StopAsio(bool tellSelectors) {
  if (IsExportedPluginMode() || s_driverState.load() != 2) return 0;
  LockAudioCallback();
  LockEngine();
  int device = g_runningDriver.exchange(-1);
  if (const AsioBackend* b = AsioDriverAt(device))
    if (b->stop) b->stop(b->context);
  g_activeAsioEngine.store(nullptr);
  s_driverState.store(0);
  if (tellSelectors) {
    if (IAudioInputPort* i = AsInputPort(m_pAsioIn)) i->Deactivate();
    if (IAudioOutputPort* o = AsOutputPort(m_pAsioOut)) o->Deselect();
  }
  UpdateCpuLoad(0, 0);
  NotifyAudioDeviceInsts();
  UnlockEngine();
  UnlockAudioCallback();
  return 1;
}

int CSynth::StopDirectSound(bool tellSelectors) {
  if (IsExportedPluginMode() || s_driverState.load() != 1) return 0;
  EngineLockGuard lock;
  s_driverState.store(0);
  if (tellSelectors)
    if (IAudioOutputPort* o = AsOutputPort(m_pDirectSoundOut)) o->Deselect();
  NotifyAudioDeviceInsts();
  return 1;
}

bool CSynth::SetSampleRate(int rate, bool force) {
  if (!force && rate == m_sampleRate) return false;
  int old = m_sampleRate;
  m_sampleRate = rate;
  bool result = true;
  if (s_driverState.load() == 2) {
    const AsioBackend* b = AsioDriverAt(g_runningDriver.load());
    bool accepted = b && b->setSampleRate && b->setSampleRate(b->context, double(rate));
    if (!accepted) {
      StopAsio(false);
      m_sampleRate = old;
      StartAsio(true);
      result = false;
    }
  }
  NotifySampleRateChange();
  return result;
}

void CSynth::SyncSampleRate(bool force) {
  int rate = m_sampleRate;
  if (s_driverState.load() == 2) {
    const AsioBackend* b = AsioDriverAt(g_runningDriver.load());
    if (b && b->getSampleRate) rate = static_cast<int>(b->getSampleRate(b->context));
  }
  if (rate == 0) rate = 44100;
  SetSampleRate(rate, force);
}

void CSynth::AllSampleRateChanged(double rate) {
  // Arrives on the driver's thread: the box is posted so that the driver never waits on it.
  char text[128];
  std::snprintf(text, sizeof text, "CSynth::AllSampleRateChanged> sampleRate=%f", rate);
  qv::PostMessageBox(text);
}
