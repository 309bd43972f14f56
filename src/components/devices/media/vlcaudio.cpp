// VLC and Audio Stream In: the sound of a media source through libvlc's stream output.
// libvlc transcodes to 16-bit samples and hands each block to VlcAudioPostrender on its own
// thread, which writes it into the ring; once per audio buffer the audio thread's
// OnAudioBuffer moves the next part of the ring into the two output buffers, which the
// compiled per-sample code reads into the Left and Right streams. The audio thread takes no
// lock of its own: each side moves only its own position (atomics) and the samples are
// relaxed atomics; the ring is replaced or cleared only under the engine lock, which the
// audio thread holds for the buffer. The output buffers and
// the read position lie in the low arena: their addresses are written into the code text.
#include <vlc/vlc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "compiler/code.h"
#include "compiler/userasm.h"
#include "compiler/var.h"
#include "components/devices/media/media.h"
#include "components/devices/media/vlcsource.h"
#include "core/codesink.h"
#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/libprobes.h"
#include "core/syncevent.h"
#include "core/synth.h"
#include "platform/exec/exec.h"

namespace {

// The most bytes of the ring (two float channels) of a stream source.
constexpr int64_t kMaxRingBytes = int64_t(1) << 30;

std::string RingTooLongText(double seconds, int rate) {
  const double most = double(kMaxRingBytes) / (2 * sizeof(float)) / std::max(rate, 1);
  char b[200];
  std::snprintf(b, sizeof b, "The buffer of %g seconds is too long: at %d Hz it can be at most %.0f seconds", seconds,
                rate, std::floor(most));
  return b;
}

constexpr int kMinOutputFrames = 4608;
constexpr int kMaxArgs = 256;

bool StartsWith(const std::string& s, const char* p) { return s.compare(0, std::strlen(p), p) == 0; }

std::string Fmt(const char* f, long long v) {
  char b[64];
  std::snprintf(b, sizeof b, f, v);
  return b;
}

void VlcAudioPrerender(void* data, uint8_t** buffer, size_t size);
void VlcAudioPostrender(void* data, uint8_t* buffer, unsigned channels, unsigned rate, unsigned samples,
                        unsigned bits, size_t size, int64_t pts);

}  // namespace

class CInstVlc : public CInstAudioIn {
 public:
  CInstVlc(CSynth* e, CInstCustom* p, CSymbol* s, int x, int y) : CInstAudioIn(e, p, s, x, y) {
    // The output buffers hold the engine's largest buffer (at least 4608 frames).
    int frames = std::max(kMinOutputFrames, 8192);
    if (e) frames = std::max(frames, e->GetAsioMaxBufferSize());
    m_state = static_cast<int32_t*>(qv::exec::AllocData(16));
    m_out = static_cast<float*>(qv::exec::AllocData(sizeof(float) * 2 * size_t(frames)));
    if (m_state && m_out) {
      std::memset(m_state, 0, 16);
      std::memset(m_out, 0, sizeof(float) * 2 * size_t(frames));
      m_outFrames = frames;
      m_state[1] = frames;  // [0] read position, [1] output buffer length
      BuildCode();
    }
    if (GetSynth()) Start();
    AddToModuleList();  // a module stops and starts it with itself
  }
  ~CInstVlc() override {
    RemoveFromModuleList();
    StopMedia();
    if (m_registered) CInstAudioIn::Stop();
    {
      EngineLockGuard lock;
      m_code.reset();
    }
    qv::exec::FreeData(m_out);
    qv::exec::FreeData(m_state);
  }

  std::string GetTypeName() override { return "VLC"; }
  std::string GetHelpText() override { return "Allows you to stream data into Quorvane using VLC"; }
  bool WantsLinkChangeTrigger(int) override { return false; }
  std::string R2L_GetString(int, int out, void*) override {
    if (out != 2) return {};
    std::lock_guard<std::mutex> g(m_ringLock);
    return m_log;
  }

  void Stop() override {
    StopMedia();
    if (m_registered) CInstAudioIn::Stop();
    m_registered = false;
  }
  // Registered once in the engine's audio inputs, however often the module starts it.
  void Start() override {
    if (m_registered) return;
    CInstAudioIn::Start();
    m_registered = GetSynth() != nullptr;
  }
  // Taken out by the editor (itself or with its module): the clip closes and the component
  // leaves the audio inputs; put back, it is started as a new one is (no clip until Start).
  void Detach() override {
    CInst::Detach();
    Stop();
    RemoveFromModuleList();
  }
  void Reattach() override {
    CInst::Reattach();
    Start();
    AddToModuleList();
  }

  // Arguments of the libvlc instance; the stream-output chain goes to *sout ("" for none).
  virtual std::vector<std::string> GetVlcArgs(int id, std::string* sout) {
    std::vector<std::string> args;
    CStringArray* a = Input(1)->GetStringArray(id);
    if (!a) return args;
    for (size_t i = 0; i < a->size() && int(args.size()) < kMaxArgs; ++i) {
      const std::string& t = (*a)[i];
      if (t == "--sout") {
        // libvlc 3 takes no stream output among instance arguments: it goes to the media.
        if (i + 1 < a->size()) *sout = (*a)[++i];
        continue;
      }
      if (StartsWith(t, "--sout=")) {
        *sout = t.substr(7);
        continue;
      }
      args.push_back(t);
    }
    return args;
  }
  virtual double GetBufferSeconds(int id) { return 0.25; }
  virtual void OnMediaEvent(int id) {}

  void L2R_TriggerId(int id, int in) override {
    if (in == 2) StartMedia(id);
    else if (in == 3) {
      if (m_running) vlcsource::Vlc().libvlc_media_player_pause(m_player);
    } else if (in == 4) {
      StopMedia();
    }
  }

  // The smem element that hands the blocks to this component.
  std::string SmemElement() const {
    char b[256];
    std::snprintf(b, sizeof b,
                  "smem{audio-prerender-callback=%" PRIu64 ",audio-postrender-callback=%" PRIu64
                  ",audio-data=%" PRIu64 ",time-sync=1}",
                  uint64_t(reinterpret_cast<uintptr_t>(&VlcAudioPrerender)),
                  uint64_t(reinterpret_cast<uintptr_t>(&VlcAudioPostrender)),
                  uint64_t(reinterpret_cast<uintptr_t>(this)));
    return b;
  }
  // A chain with our callbacks in its smem element (added when it has none).
  std::string WithSmem(const std::string& chain) const {
    const std::string smem = SmemElement();
    const std::string params = smem.substr(5, smem.size() - 6);  // inside the braces
    const size_t at = chain.find("smem");
    if (at == std::string::npos) return chain + (chain.empty() ? "#" : ":") + smem;
    const size_t after = at + 4;
    if (after < chain.size() && chain[after] == '{') return chain.substr(0, after + 1) + params + "," + chain.substr(after + 1);
    return chain.substr(0, at) + smem + chain.substr(after);
  }

  void StartMedia(int id) {
    StopMedia();
    CSynth* e = GetSynth();
    if (!e || !m_out || !devlib::CheckVlcLibraries(true, true)) return;
    std::string sout;
    const std::vector<std::string> args = GetVlcArgs(id, &sout);
    double seconds = GetBufferSeconds(id);
    if (!(seconds > 0)) seconds = 0.25;  // NaN too
    // The ring's size is checked in double before it becomes a count: a huge or infinite
    // buffer is refused with one message, and the component stays stopped.
    const int32_t rate = e->m_sampleRate.load();
    const double frames = std::max(11025.0, std::floor(double(rate) * seconds));
    if (!(frames * 2 * sizeof(float) <= double(kMaxRingBytes))) {
      EngineMessageBox(RingTooLongText(seconds, rate));
      return;
    }
    const int length = int(frames);
    if (length != m_length) {
      std::vector<float> ring(size_t(length) * 2, 0.0f);
      EngineLockGuard engine;
      std::lock_guard<std::mutex> g(m_ringLock);
      m_ring.swap(ring);
      m_length = length;
      m_write = length / 2;
      m_read = 0;
    }
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    m_instance = vlcsource::Vlc().libvlc_new(int(argv.size()), argv.data());
    if (!m_instance) return;
    libvlc_media_t* media = vlcsource::NewMedia(m_instance, vlcsource::Trim(Input(0)->GetString(id)));
    if (!media) {
      vlcsource::Vlc().libvlc_release(m_instance);
      m_instance = nullptr;
      return;
    }
    vlcsource::Vlc().libvlc_media_add_option(media, ":no-video-title-show");
    if (!sout.empty()) vlcsource::Vlc().libvlc_media_add_option(media, (":sout=" + WithSmem(sout)).c_str());
    m_player = vlcsource::Vlc().libvlc_media_player_new_from_media(media);
    vlcsource::Vlc().libvlc_media_release(media);
    if (!m_player) {
      vlcsource::Vlc().libvlc_release(m_instance);
      m_instance = nullptr;
      return;
    }
    {
      // Before play: libvlc's thread reads it with the first block.
      std::lock_guard<std::mutex> g(m_ringLock);
      m_logOnce = true;
    }
    vlcsource::Vlc().libvlc_media_player_play(m_player);
    m_running = true;
  }

  void StopMedia() {
    if (!m_running) return;
    vlcsource::Vlc().libvlc_media_player_stop(m_player);  // no block arrives after this
    vlcsource::Vlc().libvlc_media_player_release(m_player);
    vlcsource::Vlc().libvlc_release(m_instance);
    m_player = nullptr;
    m_instance = nullptr;
    m_running = false;
    EngineLockGuard engine;  // the audio thread reads the ring under it
    std::lock_guard<std::mutex> g(m_ringLock);
    m_log.clear();
    std::fill(m_ring.begin(), m_ring.end(), 0.0f);
  }

  // ---- libvlc's thread
  uint8_t* Prerender(size_t size) {
    if (m_scratch.size() != size) m_scratch.assign(size, 0);
    return m_scratch.data();
  }
  void Postrender(const uint8_t* buffer, unsigned channels, unsigned rate, unsigned samples, unsigned bits,
                  size_t size) {
    {
      std::lock_guard<std::mutex> g(m_ringLock);
      if (m_length <= 0 || !buffer || bits != 16 || channels == 0) return;
      // A block never reads past what libvlc handed over.
      const size_t perFrame = channels == 2 ? 4 : 2;
      const unsigned count = unsigned(std::min<size_t>(samples, size / perFrame));
      const int len = m_length;
      const int read = m_read.load(std::memory_order_relaxed);
      int p = m_write.load(std::memory_order_relaxed);
      const int d = std::abs(read - p);
      if (d < len / 4 || d > 3 * len / 4) {
        p = read + len / 2;
        if (p >= len) p -= len;
      }
      const auto* s = reinterpret_cast<const int16_t*>(buffer);
      float* left = m_ring.data();
      float* right = left + len;
      for (unsigned i = 0; i < count; ++i) {
        float l, r;
        if (channels == 2) {
          l = float(s[2 * i]) / 32767.0f;
          r = float(s[2 * i + 1]) / 32767.0f;
        } else {
          l = r = float(s[i]) / 32767.0f;
        }
        std::atomic_ref<float>(left[p]).store(l, std::memory_order_relaxed);
        std::atomic_ref<float>(right[p]).store(r, std::memory_order_relaxed);
        if (++p == len) p = 0;
      }
      m_write.store(p, std::memory_order_relaxed);
      if (m_logOnce) {
        m_logOnce = false;
        char b[256];
        std::snprintf(b, sizeof b, "Media:\r\nchannels=%u,rate=%u,buffer=%u,bps=%u\r\n\r\nIndexes:\r\nwrite=%d, read=%d, diff=%d",
                      channels, rate, samples, bits, p, read, d);
        m_log = b;
        m_logChanged = true;
      }
    }
    PostEvent(new SyncEventBool(true, 0));
  }

  // ---- the audio thread, once per buffer, before the compiled code runs
  void OnAudioBuffer(int count) override {
    if (!m_state) return;
    m_state[0] = 0;
    if (m_ring.empty() || m_length <= 0) return;
    const int len = m_length;
    const int frames = std::min(count / 2, m_outFrames);
    const int write = m_write.load(std::memory_order_relaxed);
    int p = m_read.load(std::memory_order_relaxed);
    const int d = std::abs(p - write);
    if (d < len / 4 || d > 3 * len / 4) {
      p = write + len / 2;
      if (p >= len) p -= len;
    }
    float* left = m_ring.data();
    float* right = left + len;
    float* outL = m_out;
    float* outR = m_out + m_outFrames;
    for (int i = 0; i < frames; ++i) {
      // A ring that is not refilled plays silence.
      outL[i] = std::atomic_ref<float>(left[p]).exchange(0.0f, std::memory_order_relaxed);
      outR[i] = std::atomic_ref<float>(right[p]).exchange(0.0f, std::memory_order_relaxed);
      if (++p == len) p = 0;
    }
    m_read.store(p, std::memory_order_relaxed);
  }

  // ---- main thread
  void OnSyncEvent(SyncEvent*) override {
    const int id = NewChangeId();
    if (m_logChanged.exchange(false)) {
      if (CInstOutput* o = Output(2)) o->Send(id);
    }
    OnMediaEvent(id);
  }

  // ---- the stream build
  void BuildCode() {
    const long long pos = qv::exec::Addr32(m_state);
    const long long len = qv::exec::Addr32(m_state + 1);
    std::string t;
    t += Fmt("mov eax,%lld;\r\n", pos);
    t += "mov eax,[eax];\r\nshl eax,2;\r\n";
    for (int k = 0; k < 2; ++k) {
      t += "push eax;\r\n";
      t += Fmt("add eax,%lld;\r\n", qv::exec::Addr32(m_out + size_t(k) * size_t(m_outFrames)));
      t += "fld [eax];\r\n";
      t += Fmt("fstp out%lld[0];\r\n", k);
      t += "pop eax;\r\n";
    }
    t += Fmt("mov eax,%lld;\r\n", pos);
    t += "inc [eax];\r\n";
    t += Fmt("mov eax,%lld;\r\n", len);
    t += "push ebx;\r\nmov ebx,[eax];\r\n";
    t += Fmt("mov eax,%lld;\r\n", pos);
    t += "mov eax,[eax];\r\ncmp eax,ebx;\r\njl end;";
    t += Fmt("mov eax,%lld;\r\n", pos);
    t += "mov [eax],0;\r\nend:pop ebx;\r\n";
    m_text = t;
    m_code = CompileAsmText(t, this, 20);
  }

  void R2L_AllocateOffsets(int passId, int* next, int) override {
    if (m_allocGuard == passId || !next) return;
    m_allocGuard = passId;
    m_offsets.clear();
    for (int k = 0; k < 2; ++k) {
      if (m_code) m_code->SetVarAddress("out" + std::to_string(k), *next);
      m_offsets.push_back(*next);
      *next += 16;
    }
    for (CInstInput* in : m_inputs) in->AllocateOffsets(passId, next);
    if (m_code) {
      for (auto& v : m_code->Vars()) {
        const std::string& n = v->GetName();
        if (StartsWith(n, "in") || StartsWith(n, "out")) continue;
        m_code->SetVarAddress(n, *next);
        *next += 16;
      }
    }
  }
  void R2L_Compile(QvWord context, int passId, int stage, uint8_t* code, int* pos, int) override {
    if (stage < 0 || stage > 3 || m_stageGuard[stage] == passId) return;
    m_stageGuard[stage] = passId;
    if (stage == 0 || !m_code) return;
    if (m_code->GetStage(stage) && m_code->GetStageSize(stage) > 0)
      EmitCode(context, code, pos, m_code->GetStage(stage), m_code->GetStageSize(stage));
  }
  void R2L_InitData2(int passId, CSoundProcess* process, int lane, int) override {
    if (m_initGuard == passId && m_laneGuard == lane) return;
    m_initGuard = passId;
    m_laneGuard = lane;
    for (CInstInput* in : m_inputs) in->InitData2(passId, process, lane);
    uint8_t* block = (process && StreamHooks().GetProcessData) ? StreamHooks().GetProcessData(process) : nullptr;
    if (!m_code || !block || lane < 0 || lane > 3) return;
    for (auto& v : m_code->Vars()) {
      if (StartsWith(v->GetName(), "in")) continue;
      const int32_t a = v->GetAddress();
      if (a < 0 || v->GetDataSize() == 0) continue;
      v->GetValue(block + a + 4 * lane);
    }
  }
  int R2L_GetOffset(int out) override { return out >= 0 && out < int(m_offsets.size()) ? m_offsets[size_t(out)] : 0; }

  // Tools and tests.
  int OutputFrames() const { return m_outFrames; }
  int RingFrames() const { return m_length; }
  const std::string& CodeText() const { return m_text; }
  bool Running() const { return m_running; }
  const float* OutputBuffer(int channel) const { return m_out ? m_out + size_t(channel) * size_t(m_outFrames) : nullptr; }

 protected:
  libvlc_instance_t* m_instance = nullptr;
  libvlc_media_player_t* m_player = nullptr;
  std::unique_ptr<CCode> m_code;
  int32_t m_allocGuard = -1, m_initGuard = -1, m_laneGuard = -1;
  int32_t m_stageGuard[4] = {-1, -1, -1, -1};
  std::string m_text;
  std::vector<int32_t> m_offsets;
  int m_outFrames = 0;
  int m_length = 0;
  float* m_out = nullptr;      // left then right, m_outFrames each (low arena)
  std::vector<float> m_ring;   // left half, then right half
  std::atomic<int> m_write{0}, m_read{0};  // libvlc's thread moves the first, the audio thread the second
  int32_t* m_state = nullptr;  // [0] read position, [1] output buffer length (low arena)
  std::vector<uint8_t> m_scratch;
  std::string m_log;
  std::atomic<bool> m_logChanged{false};
  bool m_running = false;
  bool m_logOnce = false;  // under the ring lock
  bool m_registered = false;
  std::mutex m_ringLock;
};

namespace {

void VlcAudioPrerender(void* data, uint8_t** buffer, size_t size) {
  *buffer = static_cast<CInstVlc*>(data)->Prerender(size);
}

void VlcAudioPostrender(void* data, uint8_t* buffer, unsigned channels, unsigned rate, unsigned samples,
                        unsigned bits, size_t size, int64_t) {
  static_cast<CInstVlc*>(data)->Postrender(buffer, channels, rate, samples, bits, size);
}

// ------------------------------------------------------------------------------------------
}  // namespace

class CInstAudioStreamIn : public CInstVlc {
 public:
  CInstAudioStreamIn(CSynth* e, CInstCustom* p, CSymbol* s, int x, int y) : CInstVlc(e, p, s, x, y) {
    AddToSynthList();
  }
  std::string GetTypeName() override { return "Audio Stream In"; }
  std::string GetHelpText() override { return "Allows you to stream audio into Quorvane"; }
  std::string R2L_GetString(int, int, void*) override { return {}; }
  int32_t R2L_GetInt(int, int out) override { return out == 2 ? m_playState : 0; }
  float R2L_GetFloat(int, int out) override { return out == 3 ? m_position : 0.0f; }
  void Init() override {
    const int id = NewChangeId();
    for (int o = 2; o < GetOutputCount(); ++o)
      if (CInstOutput* out = Output(o)) out->Send(id);
  }

  std::vector<std::string> GetVlcArgs(int, std::string* sout) override {
    const int rate = GetSynth() ? GetSynth()->m_sampleRate.load() : 44100;
    *sout = "#transcode{vcodec=none,acodec=s16l,samplerate=" + std::to_string(rate) + "}:smem";
    return {"-I", "dummy", "--ignore-config", "--quiet"};
  }
  double GetBufferSeconds(int id) override {
    if (Input(4)->GetLinkCount() == 0) return 1.0;
    return std::max(0.25f, Input(4)->GetFloat(id));
  }
  void OnMediaEvent(int id) override { Refresh(id); }

  void L2R_TriggerId(int id, int in) override {
    if (!devlib::CheckVlcLibraries(true, true)) return;
    if (in == 1) {
      StartMedia(id);
      Refresh(id);
    } else if (in == 2) {
      if (m_playState > 0) {
        const int want = m_playState == 2 ? 1 : 2;
        if (m_player) {
          vlcsource::Vlc().libvlc_media_player_pause(m_player);
          // libvlc carries the pause out on its own thread: wait briefly for it, so that the
          // state read below is the new one.
          const libvlc_state_t target = want == 2 ? libvlc_Paused : libvlc_Playing;
          for (int i = 0; i < 100 && vlcsource::Vlc().libvlc_media_player_get_state(m_player) != target; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        SetState(want, id);
        Refresh(id);
      }
    } else if (in == 3) {
      StopMedia();
      Refresh(id);
    }
  }

  void SetState(int s, int id) {
    if (s == m_playState) return;
    m_playState = s;
    if (CInstOutput* o = Output(2)) o->Send(id);
  }
  void Refresh(int id) {
    int s = 0;
    if (m_player) {
      const libvlc_state_t st = vlcsource::Vlc().libvlc_media_player_get_state(m_player);
      if (st == libvlc_Playing) s = 1;
      else if (st == libvlc_Paused) s = 2;
      else if (st == libvlc_Stopped || st == libvlc_Ended) m_position = 100.0f;
    }
    SetState(s, id);
    float pos;
    if (m_playState > 0 && m_player) pos = vlcsource::Vlc().libvlc_media_player_get_position(m_player) * 100.0f;
    else pos = m_running ? 100.0f : 0.0f;
    if (pos != m_lastSentPosition) {
      m_position = pos;
      m_lastSentPosition = pos;
      if (CInstOutput* o = Output(3)) o->Send(id);
    }
  }

  int32_t m_playState = 0;
  float m_position = 0, m_lastSentPosition = 0;
};

namespace media {
VlcBuffers VlcBufferSizes(CInst* c) {
  auto* v = dynamic_cast<CInstVlc*>(c);
  return v ? VlcBuffers{v->RingFrames(), v->OutputFrames()} : VlcBuffers{};
}
std::string VlcCodeText(CInst* c) {
  auto* v = dynamic_cast<CInstVlc*>(c);
  return v ? v->CodeText() : std::string();
}
bool VlcRunning(CInst* c) {
  auto* v = dynamic_cast<CInstVlc*>(c);
  return v && v->Running();
}
const float* VlcOutputBuffer(CInst* c, int channel) {
  auto* v = dynamic_cast<CInstVlc*>(c);
  return v && channel >= 0 && channel < 2 ? v->OutputBuffer(channel) : nullptr;
}
}  // namespace media

QV_REGISTER_IO_COMPONENT(CInstVlc, 657);
QV_REGISTER_IO_COMPONENT(CInstAudioStreamIn, 603);
