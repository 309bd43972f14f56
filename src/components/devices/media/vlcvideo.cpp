// Video Stream In and vlcBmp: pictures of media files and network streams through libvlc.
// libvlc's video thread writes each picture into the frame set's buffers under the frame lock
// and posts an event after releasing it; the main thread copies the shared buffer into the
// bitmap's own pixels and the picture matrix under the same lock, so no picture is read while
// the decoder writes the next one.
#include <vlc/vlc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "components/devices/media/cvops.h"
#include "components/devices/media/media.h"
#include "components/devices/media/vlcsource.h"
#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/libprobes.h"
#include "core/syncevent.h"
#include "platform/draw/image.h"

class CInstVlcBase;

namespace {

std::atomic<int> g_probes{0};

constexpr int kEventFrame = 0;
constexpr int kEventProbed = 2;  // the size probe of a Start has ended
constexpr int kEventEnd = 1;


struct VlcFrameSet {
  std::vector<uint8_t> shared, scratch;  // written by libvlc's video thread under the lock
  std::vector<uint8_t> shown;            // the bitmap's pixels, main thread only
  std::mutex lock;
  CInstVlcBase* owner = nullptr;
};

// One set of libvlc handles.
class CVlcPlayer {
 public:
  ~CVlcPlayer() {
    if (m_player) {
      vlcsource::Vlc().libvlc_media_player_stop(m_player);
      vlcsource::Vlc().libvlc_media_player_release(m_player);
    }
    if (m_media) vlcsource::Vlc().libvlc_media_release(m_media);
    if (m_instance) vlcsource::Vlc().libvlc_release(m_instance);
  }
  bool Create() {
    const char* args[] = {"-I", "dummy", "--ignore-config", "--no-video-title-show", "--quiet"};
    m_instance = vlcsource::Vlc().libvlc_new(int(std::size(args)), args);
    if (!m_instance) return false;
    m_player = vlcsource::Vlc().libvlc_media_player_new(m_instance);
    if (!m_player) return false;
    m_events = vlcsource::Vlc().libvlc_media_player_event_manager(m_player);
    return true;
  }
  bool Open(const std::string& source) {
    if (m_media) vlcsource::Vlc().libvlc_media_release(m_media);
    m_media = vlcsource::NewMedia(m_instance, source);
    if (!m_media) return false;
    vlcsource::Vlc().libvlc_media_player_set_media(m_player, m_media);
    return true;
  }
  libvlc_instance_t* m_instance = nullptr;
  libvlc_media_t* m_media = nullptr;
  libvlc_event_manager_t* m_events = nullptr;
  libvlc_media_player_t* m_player = nullptr;
};

void* VlcLockFrame(void* opaque, void** planes);
void VlcUnlockFrame(void* opaque, void* picture, void* const* planes);
void VlcEndReached(const libvlc_event_t*, void* opaque);

}  // namespace

class CInstVlcBase : public CSyncInst {
 public:
  CInstVlcBase(CSynth* e, CInstCustom* p, CSymbol* s, int x, int y) : CSyncInst(e, p, s, x, y) {
    AddToModuleList();  // a module stops and starts it with itself
  }
  ~CInstVlcBase() override {
    CancelProbe();  // its thread posts on this component
    RemoveFromModuleList();
    m_player.reset();  // stops libvlc's threads before the buffers go
    m_bitmap.reset();
    m_frames.reset();
  }
  virtual void OnFrame(int id) {}
  virtual void OnEnd(int id) {}

  qv::Bitmap* R2L_GetBitmap(int, int) override { return m_bitmap.get(); }
  CMatValue* R2L_GetMat(int, int) override { return m_matrix.get(); }
  bool WantsLinkChangeTrigger(int) override { return false; }
  // Stopped (its module taken out, or itself): the player and its pictures go, so nothing
  // decodes, sounds or sends Frame. Started again (undo), it is as a new one is: without a
  // player until its Start input.
  void Stop() override { ReleasePlayer(); }
  void Start() override {}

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
  void ReleasePlayer() {
    CancelProbe();
    m_player.reset();  // stops libvlc's threads before the buffers go
    m_playing = false;
    m_grab = false;
    m_matrix.reset();
    m_bitmap.reset();
    m_frames.reset();
    m_width = m_height = 0;
    m_lastSource.clear();
    ResetState();
  }
  // The component's own state as a new one has it.
  virtual void ResetState() {}

  // The input that holds the source text.
  virtual int SourceInput() const { return 0; }

  void StartPlayer(int id) {
    for (;;) {
      if (!GetSynth() || !devlib::CheckVlcLibraries(true, true)) return;
      if (!m_playing) break;
      StopPlayer();
    }
    const std::string source = vlcsource::Trim(Input(SourceInput())->GetString(id));
    m_player.reset();
    CancelProbe();
    if (source != m_lastSource || m_width <= 0 || m_height <= 0) {
      // A network source may take up to the probe's 30 s to tell its size: the probe runs on
      // a thread of its own and the start goes on when its event arrives.
      ++g_probes;
      auto job = std::make_shared<ProbeJob>();
      job->source = source;
      job->serial = ++m_probeSerial;
      m_probe = job;
      m_probeThread = std::thread([this, job] {
        job->ok = ProbeSize(job->source, job->cancel, &job->width, &job->height);
        PostEvent(new SyncEventInt(job->serial, kEventProbed));
      });
      return;
    }
    OpenPlayer(source);
  }

  // A Start waiting for its probe (the main thread waits at most one poll for it to end).
  bool Probing() const { return m_probe != nullptr; }
  void CancelProbe() {
    if (m_probe) m_probe->cancel = true;
    if (m_probeThread.joinable()) m_probeThread.join();
    m_probe.reset();
    m_grabAfterStart = false;
  }
  // Called once a Start has set up its player (or failed to): the family's own steps.
  virtual void OnStarted(int id) {}

  void OpenPlayer(const std::string& source) {
    auto player = std::make_unique<CVlcPlayer>();
    if (!player->Create()) return;
    if (!player->Open(source)) {
      m_bitmap.reset();
      m_matrix.reset();
      m_frames.reset();
      return;
    }
    m_player = std::move(player);
    SetupFrames();
    vlcsource::Vlc().libvlc_event_attach(m_player->m_events, libvlc_MediaPlayerEndReached, VlcEndReached, m_frames.get());
    vlcsource::Vlc().libvlc_media_player_play(m_player->m_player);
    {
      std::lock_guard<std::mutex> g(m_frames->lock);
      m_playing = true;
    }
    m_lastSource = source;
  }

  // Probe thread: touches no field of the component.
  static bool ProbeSize(const std::string& source, const std::atomic<bool>& cancel, int* width, int* height) {
    const char* args[] = {"-I", "dummy", "--ignore-config", "--quiet"};
    libvlc_instance_t* inst = vlcsource::Vlc().libvlc_new(int(std::size(args)), args);
    if (!inst) return false;
    libvlc_media_t* media = vlcsource::NewMedia(inst, source);
    libvlc_media_player_t* player = media ? vlcsource::Vlc().libvlc_media_player_new_from_media(media) : nullptr;
    bool ok = false;
    if (player) {
      // The video output asks for its format with the source's size; the probe answers no
      // format, so no picture is ever drawn (into no buffer).
      struct Seen {
        std::atomic<unsigned> w{0}, h{0};
      } seen;
      vlcsource::Vlc().libvlc_video_set_format_callbacks(
          player,
          [](void** opaque, char*, unsigned* width, unsigned* height, unsigned*, unsigned*) -> unsigned {
            auto* s = static_cast<Seen*>(*opaque);
            s->w = *width;
            s->h = *height;
            return 0;
          },
          nullptr);
      vlcsource::Vlc().libvlc_video_set_callbacks(
          player, [](void*, void** planes) -> void* { planes[0] = nullptr; return nullptr; },
          [](void*, void*, void* const*) {}, nullptr, &seen);
      vlcsource::Vlc().libvlc_audio_set_mute(player, 1);
      vlcsource::Vlc().libvlc_media_player_play(player);
      unsigned w = 0, h = 0;
      const auto start = std::chrono::steady_clock::now();
      // Polls every 10 ms for up to 30 s; a source that ends or fails stops the wait.
      while (!cancel && std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
        w = seen.w, h = seen.h;
        if (h == 0 || w == 0) {
          w = h = 0;
          vlcsource::Vlc().libvlc_video_get_size(player, 0, &w, &h);
        }
        if (h != 0 && w != 0) break;
        const libvlc_state_t st = vlcsource::Vlc().libvlc_media_player_get_state(player);
        if (st == libvlc_Error || st == libvlc_Ended) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      vlcsource::Vlc().libvlc_media_player_stop(player);
      if (w >= 1 && h >= 1 && !cancel) {
        *width = int(w), *height = int(h);
        ok = true;
      }
      vlcsource::Vlc().libvlc_media_player_release(player);
    }
    if (media) vlcsource::Vlc().libvlc_media_release(media);
    vlcsource::Vlc().libvlc_release(inst);
    return ok;
  }

  void SetupFrames() {
    if (!m_player || m_width <= 0 || m_height <= 0) return;
    const int w = std::clamp(m_width, 1, 1600), h = std::clamp(m_height, 1, 1200);
    m_bitmap.reset();
    m_frames = std::make_unique<VlcFrameSet>();
    m_frames->shared.assign(size_t(w) * size_t(h) * 4, 0);
    m_frames->scratch.assign(size_t(w) * size_t(h) * 4, 0);
    m_frames->shown.assign(size_t(w) * size_t(h) * 4, 0);
    m_frames->owner = this;
    m_bitmap = std::make_unique<qv::Bitmap>(w, h, w * 4, qv::PixelFormat32bppRGB, m_frames->shown.data());
    // The picture matrix when the OpenCV module is there (the bitmap serves without it).
    m_matrix.reset(media::Cv() ? media::Cv()->NewFilled(h, w, 4) : nullptr);
    vlcsource::Vlc().libvlc_video_set_callbacks(m_player->m_player, VlcLockFrame, VlcUnlockFrame, nullptr, m_frames.get());
    vlcsource::Vlc().libvlc_video_set_format(m_player->m_player, "RV32", unsigned(w), unsigned(h), unsigned(w) * 4);
  }

  // A Stop also ends a Start still waiting for its probe.
  void StopPlayer() {
    CancelProbe();
    if (!m_playing) return;
    if (m_frames) {
      std::lock_guard<std::mutex> g(m_frames->lock);
      m_playing = false;
    } else {
      m_playing = false;
    }
    if (m_player) vlcsource::Vlc().libvlc_media_player_stop(m_player->m_player);
  }

  void RequestGrab() {
    if (Probing()) {  // taken by the player the Start is about to make
      m_grabAfterStart = true;
      return;
    }
    if (!m_frames) return;
    std::lock_guard<std::mutex> g(m_frames->lock);
    if (m_playing && m_manual) m_grab = true;
  }

  void OnSyncEvent(SyncEvent* ev) override {
    if (ev->m_id == kEventProbed) {
      // The event of a probe cancelled since (a Stop, another Start) is not this one's.
      if (!m_probe || !ev->GetInt() || *ev->GetInt() != m_probe->serial) return;
      m_probeThread.join();
      const std::shared_ptr<ProbeJob> job = std::move(m_probe);
      const bool grab = m_grabAfterStart;
      m_grabAfterStart = false;
      if (job->ok) {
        m_width = job->width, m_height = job->height;
        OpenPlayer(job->source);
        if (grab) RequestGrab();
      }
      OnStarted(NewChangeId());
      return;
    }
    if (!m_player) return;  // posted by a player released since
    const int id = NewChangeId();
    if (ev->m_id == kEventEnd) {
      OnEnd(id);
      return;
    }
    if (m_frames) {
      std::lock_guard<std::mutex> g(m_frames->lock);
      std::memcpy(m_frames->shown.data(), m_frames->shared.data(), m_frames->shared.size());
      if (m_matrix) {
        const media::MatView v = media::Cv()->View(m_matrix.get());
        const size_t n = std::min(m_frames->shared.size(), size_t(v.rows) * size_t(v.cols) * size_t(v.channels));
        std::memcpy(v.data, m_frames->shared.data(), n);
      }
    }
    OnFrame(id);
  }

  // Media thread, frame lock held from here to VlcUnlockFrame.
  uint8_t* ChooseBuffer() {
    m_frames->lock.lock();
    if ((m_manual && !m_grab) || !m_playing) return m_frames->scratch.data();
    return m_frames->shared.data();
  }
  void Delivered() {
    // A picture that went to the shared buffer is posted; in manual mode it takes the grab
    // request with it, so one Grab gives one picture.
    const bool post = m_playing && !(m_manual && !m_grab);
    if (post && m_manual) m_grab = false;
    m_frames->lock.unlock();
    if (post) PostEvent(new SyncEventBool(true, kEventFrame));
  }

  int LibvlcState() const {
    return m_player ? int(vlcsource::Vlc().libvlc_media_player_get_state(m_player->m_player)) : 0;
  }

  VlcFrameSet* Frames() const { return m_frames.get(); }

 protected:
  std::unique_ptr<VlcFrameSet> m_frames;
  std::unique_ptr<qv::Bitmap> m_bitmap;
  media::MatPtr m_matrix;
  std::unique_ptr<CVlcPlayer> m_player;
  bool m_playing = false;  // written under the frame lock
  bool m_manual = false;
  bool m_grab = false;
  int m_width = 0, m_height = 0;
  std::string m_lastSource;

 private:
  struct ProbeJob {
    std::string source;
    std::atomic<bool> cancel{false};
    bool ok = false;
    int width = 0, height = 0;
    int32_t serial = 0;
  };
  int32_t m_probeSerial = 0;
  std::shared_ptr<ProbeJob> m_probe;  // the probe of a Start in progress
  std::thread m_probeThread;
  bool m_grabAfterStart = false;  // a Grab while the probe ran
};

namespace {

void* VlcLockFrame(void* opaque, void** planes) {
  auto* set = static_cast<VlcFrameSet*>(opaque);
  planes[0] = set->owner->ChooseBuffer();
  return nullptr;
}

void VlcUnlockFrame(void* opaque, void*, void* const*) { static_cast<VlcFrameSet*>(opaque)->owner->Delivered(); }

void VlcEndReached(const libvlc_event_t*, void* opaque) {
  static_cast<VlcFrameSet*>(opaque)->owner->PostEvent(new SyncEventBool(true, kEventEnd));
}

// ------------------------------------------------------------------------------------------
}  // namespace

class CInstVideoStreamIn : public CInstVlcBase {
 public:
  using CInstVlcBase::CInstVlcBase;
  std::string GetTypeName() override { return "Video Stream In"; }
  std::string GetHelpText() override {
    return "Allows you to stream video from a local or network media file. The video is delivered as a stream of "
           "bitmaps unless the manual input is set to true, in which case you then have control over when a frame "
           "is grabbed";
  }
  int32_t R2L_GetInt(int, int out) override { return out == 1 ? m_state : 0; }
  float R2L_GetFloat(int, int out) override { return out == 2 ? m_position : 0.0f; }

  void L2R_TriggerId(int id, int in) override {
    if (!devlib::CheckVlcLibraries(true, true)) return;
    if (in == 3) {
      m_manual = Input(7)->GetBoolean(id);
      m_steps = 0;
      StartPlayer(id);
      if (!Probing()) OnStarted(id);
      return;
    }
    if (in == 6 && Probing()) {  // Stop while the Start waits for its probe: no start
      StopPlayer();
      return;
    }
    if (in == 8 && Probing()) {
      RequestGrab();
      return;
    }
    if (!m_player) return;
    switch (in) {
      case 4: {
        // A Step while libvlc plays pauses it on the picture it shows, and libvlc may deliver
        // no further picture for it: that picture is sent as Frame at once. A Step while paused
        // decodes the next picture, sent as Frame in manual mode through a grab request, else
        // counted here and taken by the next picture that arrives while not playing.
        const bool wasPlaying = LibvlcState() == libvlc_Playing;
        vlcsource::Vlc().libvlc_media_player_next_frame(m_player->m_player);
        if (wasPlaying) WaitForState(libvlc_Paused);
        bool sendNow = false;
        if (m_playing && m_frames) {
          std::lock_guard<std::mutex> g(m_frames->lock);
          if (m_manual) m_grab = true;
          else if (wasPlaying) sendNow = true;
          else ++m_steps;
        }
        if (sendNow)
          if (CInstOutput* o = Output(0)) o->Send(id);
        Refresh(id);
        break;
      }
      case 5:
        vlcsource::Vlc().libvlc_media_player_pause(m_player->m_player);
        WaitForState(m_state == 2 ? libvlc_Playing : libvlc_Paused);
        Refresh(id);
        break;
      case 6:
        StopPlayer();
        Refresh(id);
        break;
      case 7: {
        // A request made in the other mode is dropped, so switching sends no unasked Frame.
        const bool manual = Input(7)->GetBoolean(id);
        std::unique_lock<std::mutex> g;
        if (m_frames) g = std::unique_lock<std::mutex>(m_frames->lock);
        if (manual != m_manual) {
          m_grab = false;
          m_steps = 0;
        }
        m_manual = manual;
        break;
      }
      case 8: RequestGrab(); break;
      case 9: vlcsource::Vlc().libvlc_audio_set_mute(m_player->m_player, Input(9)->GetBoolean(id) ? 1 : 0); break;
      default: break;
    }
  }

  // libvlc changes state on its own thread: a pause is waited for briefly, so that the
  // State output answers the new state.
  void WaitForState(libvlc_state_t want) {
    for (int i = 0; i < 50 && LibvlcState() != int(want); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }

  void OnFrame(int id) override {
    if (!m_manual && LibvlcState() != libvlc_Playing) {
      if (m_steps == 0) {
        Refresh(id);
        return;
      }
      --m_steps;  // the picture of a Step
    }
    if (CInstOutput* o = Output(0)) o->Send(id);
    Refresh(id);
  }
  void OnEnd(int id) override { Refresh(id); }
  void ResetState() override {
    m_manual = false;
    m_steps = 0;
    m_state = 0;
    m_position = 0;
  }

  void OnStarted(int id) override {
    if (m_player) vlcsource::Vlc().libvlc_audio_set_mute(m_player->m_player, Input(9)->GetBoolean(id) ? 1 : 0);
    Refresh(id);
  }
  void Refresh(int id) {
    const int st = LibvlcState();
    const int state = st == libvlc_Paused ? 2 : st == libvlc_Playing ? 1 : 0;
    if (state != m_state) {
      m_state = state;
      if (CInstOutput* o = Output(1)) o->Send(id);
    }
    float pos;
    if (m_state > 0 && m_player) pos = vlcsource::Vlc().libvlc_media_player_get_position(m_player->m_player) * 100.0f;
    else pos = m_playing ? 100.0f : 0.0f;
    if (pos != m_position) {
      m_position = pos;
      if (CInstOutput* o = Output(2)) o->Send(id);
    }
  }

  int32_t m_state = 0;
  float m_position = 0;
  int m_steps = 0;  // Steps outside manual mode whose picture has not come yet (main thread)
};

class CInstVlcBitmap : public CInstVlcBase {
 public:
  CInstVlcBitmap(CSynth* e, CInstCustom* p, CSymbol* s, int x, int y) : CInstVlcBase(e, p, s, x, y) { m_manual = true; }
  // The source is the URL text (input 2).
  int SourceInput() const override { return 2; }
  void L2R_TriggerId(int id, int in) override {
    if (in == 0) StartPlayer(id);
    else if (in == 1) StopPlayer();
    else if (in == 5) RequestGrab();
  }
  void OnFrame(int id) override {
    if (CInstOutput* o = Output(0)) o->Send(id);
  }
};

namespace media {
int VideoProbeCount() { return g_probes.load(); }
}  // namespace media

QV_REGISTER_IO_COMPONENT(CInstVideoStreamIn, 661);
QV_REGISTER_IO_COMPONENT(CInstVlcBitmap, 660);
