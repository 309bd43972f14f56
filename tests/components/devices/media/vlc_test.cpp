// libvlc components on ffmpeg-made files: Video Stream In's sizes, probes, manual grabs and
// states; vlcBmp's URL; Audio Stream In's ring sizes, a 440 Hz tone through the ring into the
// output buffers, mono on both channels, pause; VLC's argument arrays and its log.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "components/devices/device_bench.h"
#include "components/devices/media/media.h"
#include "modules/instcustom.h"
#include "platform/draw/image.h"
#include "platform/msgbox.h"

using namespace devtest;

namespace {

std::string g_dir;

std::string MediaFile(const std::string& name) { return g_dir + "/" + name; }

class Vlc : public DeviceBench {
 protected:
  static void SetUpTestSuite() {
    g_dir = (std::filesystem::temp_directory_path() / ("qvvlc-" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(g_dir);
    const std::string ff = "ffmpeg -loglevel error -y ";
    const struct {
      const char* name;
      std::string args;
    } files[] = {
        {"v640.avi", "-f lavfi -i testsrc=size=640x480:rate=25:duration=1 -c:v mpeg4"},
        {"v320long.avi", "-f lavfi -i testsrc=size=320x240:rate=25:duration=30 -c:v mpeg4"},
        {"v1920.avi", "-f lavfi -i testsrc=size=1920x1080:rate=25:duration=1 -c:v mpeg4"},
        {"v640x1300.avi", "-f lavfi -i testsrc=size=640x1300:rate=25:duration=1 -c:v mpeg4"},
        // (Long enough to be playing still when a loaded machine's test thread has read its
        // buffers: libvlc plays on in real time meanwhile.)
        {"tone.wav", "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=20 -ac 2"},
        {"mono.wav", "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=20 -ac 1"},
        {"tone30.wav", "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=30 -ac 2"},
    };
    for (auto& f : files) ASSERT_EQ(std::system((ff + f.args + " " + MediaFile(f.name)).c_str()), 0) << f.name;
    std::ofstream(MediaFile("notmedia.txt")) << "this is no media file\n";
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(g_dir); }

  void Fire(CInst* c, int in) { c->L2R_TriggerId(c->NewChangeId(), in); }
  // How long libvlc is given to come up, deliver or end: a loaded machine can take seconds to
  // load its plug-ins and probe a source (a wait ends as soon as its condition holds).
  static constexpr int kUpMs = 60000;
  // Drains events until the condition holds or the time is up.
  template <class F>
  bool WaitFor(F done, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      Drain();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Drain();
    return done();
  }
  void Wait(int ms) {
    WaitFor([] { return false; }, ms);
  }
  std::pair<int, int> FrameSize(CInst* c) {
    CMatValue* m = c->R2L_GetMat(c->NewChangeId(), 0);
    qv::Bitmap* b = c->R2L_GetBitmap(c->NewChangeId(), 0);
    if (!m || !b) return {0, 0};
    return {int(b->GetWidth()), int(b->GetHeight())};
  }
};

}  // namespace

TEST_F(Vlc, VideoSizesAndOneProbePerSource) {
  const struct {
    const char* file;
    int w, h;
  } cases[] = {{"v640.avi", 640, 480}, {"v1920.avi", 1600, 1080}, {"v640x1300.avi", 640, 1200}};
  for (auto& c : cases) {
    CInst* v = Add(661);
    Source* src = SourceTo(v, 0, ConnType::String);
    Sink* frame = SinkFrom(v, 0);
    src->s = "  " + MediaFile(c.file) + "\n";  // white space around is cut
    const int probes = media::VideoProbeCount();
    Fire(v, 3);
    EXPECT_EQ(media::VideoProbeCount(), probes + 1);
    ASSERT_TRUE(WaitFor([&] { return frame->count > 0; }, kUpMs)) << c.file;
    EXPECT_EQ(FrameSize(v), std::make_pair(c.w, c.h)) << c.file;
    EXPECT_EQ(v->R2L_GetInt(0, 1), 1);
    // Stop and Start again on the same source: no probe, pictures again.
    Fire(v, 6);
    Fire(v, 3);
    EXPECT_EQ(media::VideoProbeCount(), probes + 1);
    const int before = frame->count;
    EXPECT_TRUE(WaitFor([&] { return frame->count > before; }, kUpMs));
    Remove(v);
  }
}

// The bitmap keeps the picture of the last Frame while libvlc decodes the next ones: it is
// copied when a Frame is handled, never written by libvlc's thread.
TEST_F(Vlc, TheBitmapChangesOnlyWithAFrame) {
  CInst* v = Add(661);
  Source* src = SourceTo(v, 0, ConnType::String);
  Sink* frame = SinkFrom(v, 0);
  src->s = MediaFile("v320long.avi");
  Fire(v, 3);
  ASSERT_TRUE(WaitFor([&] { return frame->count > 2; }, kUpMs));
  qv::Bitmap* b = v->R2L_GetBitmap(v->NewChangeId(), 0);
  ASSERT_NE(b, nullptr);
  std::unique_ptr<qv::Bitmap> held(static_cast<qv::Bitmap*>(b->Clone()));
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // pictures arrive, no Frame is handled
  EXPECT_TRUE(b->PixelsEqual(*held));
  const int before = frame->count;
  ASSERT_TRUE(WaitFor([&] { return frame->count > before; }, kUpMs));
  EXPECT_FALSE(b->PixelsEqual(*held));
  Remove(v);
}

TEST_F(Vlc, ManualModeOneGrabOneFrameAndTheEnd) {
  CInst* v = Add(661);
  Source* src = SourceTo(v, 0, ConnType::String);
  Source* manual = SourceTo(v, 7, ConnType::Boolean);
  Sink* frame = SinkFrom(v, 0);
  Sink* state = SinkFrom(v, 1);
  src->s = MediaFile("v640.avi");
  manual->b = true;
  Fire(v, 3);
  Wait(300);
  EXPECT_EQ(frame->count, 0);
  Fire(v, 8);
  EXPECT_TRUE(WaitFor([&] { return frame->count == 1; }, kUpMs));  // the start waits for its source's first look
  Wait(200);
  EXPECT_EQ(frame->count, 1);
  // Pause toggles; the state follows.
  Fire(v, 5);
  EXPECT_EQ(v->R2L_GetInt(0, 1), 2);
  Fire(v, 5);
  EXPECT_EQ(v->R2L_GetInt(0, 1), 1);
  EXPECT_GE(state->count, 2);
  // At the end: state 0 and position 100.
  EXPECT_TRUE(WaitFor([&] { return v->R2L_GetInt(0, 1) == 0; }, kUpMs));
  EXPECT_FLOAT_EQ(v->R2L_GetFloat(0, 2), 100.0f);
}

// Outside manual mode, each Step sends the stepped picture as one Frame, from a paused and
// from a playing source; switching Manual on afterwards sends nothing unasked.
TEST_F(Vlc, StepSendsOneFramePerStep) {
  CInst* v = Add(661);
  Source* src = SourceTo(v, 0, ConnType::String);
  Source* manual = SourceTo(v, 7, ConnType::Boolean);
  Sink* frame = SinkFrom(v, 0);
  src->s = MediaFile("v320long.avi");
  Fire(v, 3);
  ASSERT_TRUE(WaitFor([&] { return frame->count > 3; }, kUpMs));
  // Each Step: one Frame, then no more until the next Step.
  auto steps = [&](const char* what) {
    for (int k = 0; k < 3; ++k) {
      Wait(300);
      const int before = frame->count;
      Fire(v, 4);
      EXPECT_TRUE(WaitFor([&] { return frame->count > before; }, kUpMs)) << what << " step " << k;
      Wait(300);
      EXPECT_EQ(frame->count, before + 1) << what << " step " << k;
      EXPECT_EQ(v->R2L_GetInt(0, 1), 2) << what;
    }
  };
  Fire(v, 5);  // paused
  ASSERT_EQ(v->R2L_GetInt(0, 1), 2);
  steps("paused");
  Fire(v, 5);  // playing again: the first Step pauses it on the stepped picture
  ASSERT_EQ(v->R2L_GetInt(0, 1), 1);
  ASSERT_TRUE(WaitFor([&] { return frame->count > 3; }, kUpMs));
  {
    const int before = frame->count;
    Fire(v, 4);
    EXPECT_TRUE(WaitFor([&] { return v->R2L_GetInt(0, 1) == 2 && frame->count > before; }, kUpMs));
    // Pictures decoded while it still played may follow the pause on a loaded machine: the
    // steps below start once the Frames have stopped.
    for (int last = -1, k = 0; k < 40 && last != frame->count; ++k) {
      last = frame->count;
      Wait(500);
    }
  }
  steps("stepped from playing");
  // Manual on, playing again: no Frame until a Grab.
  manual->b = true;
  Fire(v, 7);
  Fire(v, 5);
  ASSERT_EQ(v->R2L_GetInt(0, 1), 1);
  const int before = frame->count;
  Wait(600);
  EXPECT_EQ(frame->count, before);
  Fire(v, 8);
  EXPECT_TRUE(WaitFor([&] { return frame->count == before + 1; }, kUpMs));
  Fire(v, 6);
}

TEST_F(Vlc, BadSourcesStartNothing) {
  for (std::string s : {MediaFile("missing.avi"), std::string(), MediaFile("notmedia.txt"),
                        std::string("http://127.0.0.1:1/none.avi")}) {
    CInst* v = Add(661);
    Source* src = SourceTo(v, 0, ConnType::String);
    Sink* frame = SinkFrom(v, 0);
    src->s = s;
    Fire(v, 3);
    Wait(200);
    EXPECT_EQ(frame->count, 0) << s;
    EXPECT_EQ(v->R2L_GetMat(0, 0), nullptr) << s;
    Fire(v, 4);  // no player: ignored
    Remove(v);
  }
}

// Taken out by the editor, a playing Video Stream In stops: no picture, no state, no Frame.
// Put back, it is as a new one: still nothing until its Start, which plays again.
TEST_F(Vlc, DetachStopsThePlayerAndReattachLeavesItNew) {
  CInst* v = Add(661);
  Source* src = SourceTo(v, 0, ConnType::String);
  Sink* frame = SinkFrom(v, 0);
  src->s = MediaFile("v320long.avi");
  Fire(v, 3);
  ASSERT_TRUE(WaitFor([&] { return frame->count > 2; }, kUpMs));
  root->Contents().RemoveComponent(v);
  Wait(100);  // the Frames posted before the Detach are dropped
  const int before = frame->count;
  Wait(600);
  EXPECT_EQ(frame->count, before);
  EXPECT_EQ(v->R2L_GetInt(0, 1), 0);
  EXPECT_EQ(v->R2L_GetBitmap(0, 0), nullptr);
  EXPECT_EQ(v->R2L_GetMat(0, 0), nullptr);
  root->Contents().InsertComponent(v);
  Wait(300);
  EXPECT_EQ(frame->count, before);
  EXPECT_EQ(v->R2L_GetInt(0, 1), 0);
  EXPECT_EQ(v->R2L_GetBitmap(0, 0), nullptr);
  Fire(v, 3);
  EXPECT_TRUE(WaitFor([&] { return frame->count > before; }, kUpMs));
  EXPECT_EQ(FrameSize(v), std::make_pair(320, 240));
  Remove(v);
}

TEST_F(Vlc, VlcBitmapReadsItsUrl) {
  CInst* b = Add(660);
  Source* url = SourceTo(b, 2, ConnType::String);
  Sink* frame = SinkFrom(b, 0);
  url->s = MediaFile("v640.avi");
  Fire(b, 0);
  Wait(200);
  EXPECT_EQ(frame->count, 0);  // frames on request only
  Fire(b, 5);
  EXPECT_TRUE(WaitFor([&] { return frame->count == 1; }, kUpMs));
  EXPECT_EQ(FrameSize(b), std::make_pair(640, 480));
  Fire(b, 1);
}

TEST_F(Vlc, AudioRingSizes) {
  const struct {
    int rate;
    bool linked;
    float seconds;
    int frames;
  } cases[] = {{44100, true, 0.1f, 11025}, {44100, false, 0, 44100}, {22050, true, 0.25f, 11025},
               {48000, true, 0.5f, 24000}};
  for (auto& c : cases) {
    engine.m_sampleRate = c.rate;
    CInst* a = Add(603);
    Source* src = SourceTo(a, 0, ConnType::String);
    src->s = MediaFile("tone.wav");
    if (c.linked) SourceTo(a, 4, ConnType::Float)->f = c.seconds;
    Fire(a, 1);
    EXPECT_EQ(media::VlcBufferSizes(a).ringFrames, c.frames) << c.rate << " " << c.seconds;
    EXPECT_GE(media::VlcBufferSizes(a).outputFrames, 8192);
    Remove(a);
  }
}

// Buffers whose ring (two channels of floats) passes 1 GiB are refused at Start with one
// message (no allocation of gigabytes, no float-to-int overflow); NaN and the negative
// infinity take the minimum; the component starts as before with a sound buffer afterwards.
TEST_F(Vlc, AudioRingBeyondItsBoundIsRefusedWithOneMessage) {
  qv::SetMessageBoxesHeadless(true);
  engine.m_sampleRate = 44100;
  const struct {
    float seconds;
    int frames;  // 0: refused
  } cases[] = {{40000.0f, 0}, {1e30f, 0}, {INFINITY, 0}, {NAN, 11025}, {-INFINITY, 11025}, {100.0f, 4410000}};
  for (auto& c : cases) {
    qv::ClearRecordedMessageBoxes();
    CInst* a = Add(603);
    SourceTo(a, 0, ConnType::String)->s = MediaFile("tone.wav");
    auto* buffer = SourceTo(a, 4, ConnType::Float);
    buffer->f = c.seconds;
    Fire(a, 1);
    EXPECT_EQ(media::VlcBufferSizes(a).ringFrames, c.frames) << c.seconds;
    const auto boxes = qv::RecordedMessageBoxes();
    if (c.frames == 0) {
      ASSERT_EQ(boxes.size(), 1u) << c.seconds;
      EXPECT_NE(boxes[0].text.find("too long"), std::string::npos) << boxes[0].text;
      buffer->f = 1.0f;
      Fire(a, 1);
      EXPECT_EQ(media::VlcBufferSizes(a).ringFrames, 44100) << c.seconds;
    } else {
      EXPECT_TRUE(boxes.empty()) << c.seconds;
    }
    Remove(a);
  }
  qv::ClearRecordedMessageBoxes();
}

namespace {
// The frequency of the strongest component between 380 and 500 Hz (0.25 Hz steps).
double PeakFrequency(const std::vector<float>& s, int rate) {
  double best = 0, bestF = 0;
  for (double f = 380; f <= 500; f += 0.25) {
    double re = 0, im = 0;
    const double w = 2 * M_PI * f / rate;
    for (size_t i = 0; i < s.size(); ++i) {
      const double hann = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(s.size() - 1));
      re += s[i] * hann * std::cos(w * double(i));
      im -= s[i] * hann * std::sin(w * double(i));
    }
    const double m = re * re + im * im;
    if (m > best) best = m, bestF = f;
  }
  return bestF;
}
}  // namespace

TEST_F(Vlc, AudioStreamInPlaysTheToneIntoItsBuffers) {
  for (const char* file : {"tone.wav", "mono.wav"}) {
    engine.m_sampleRate = 44100;
    CInst* a = Add(603);
    Source* src = SourceTo(a, 0, ConnType::String);
    Sink* state = SinkFrom(a, 2);
    src->s = MediaFile(file);
    Fire(a, 2);  // Pause while stopped: nothing
    EXPECT_EQ(state->count, 0);
    Fire(a, 1);
    ASSERT_TRUE(media::VlcRunning(a));
    ASSERT_TRUE(WaitFor([&] { return a->R2L_GetInt(0, 2) == 1; }, kUpMs)) << file;
    // Buffers of 1024 frames at the pace of an audio thread, from the start on.
    auto* in = dynamic_cast<CInstAudioIn*>(a);
    ASSERT_NE(in, nullptr);
    std::vector<float> left, right;
    const auto t0 = std::chrono::steady_clock::now();
    for (int k = 0; k < 60; ++k) {
      in->OnAudioBuffer(2 * 1024);
      const float* l = media::VlcOutputBuffer(a, 0);
      const float* r = media::VlcOutputBuffer(a, 1);
      left.insert(left.end(), l, l + 1024);
      right.insert(right.end(), r, r + 1024);
      const auto due = t0 + std::chrono::microseconds((k + 1) * 1024 * 1000000LL / 44100);
      while (std::chrono::steady_clock::now() < due) {
        Drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    std::vector<float> part(left.end() - 8192, left.end());
    EXPECT_NEAR(PeakFrequency(part, 44100), 440.0, 2.0) << file;
    float peak = 0;
    for (float v : part) peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.05f) << file;
    if (std::string(file) == "mono.wav") { EXPECT_EQ(left, right); }
    // Pause: 2, then 1.
    Fire(a, 2);
    EXPECT_EQ(a->R2L_GetInt(0, 2), 2);
    Fire(a, 2);
    EXPECT_EQ(a->R2L_GetInt(0, 2), 1);
    Fire(a, 3);
    EXPECT_FALSE(media::VlcRunning(a));
    EXPECT_EQ(a->R2L_GetInt(0, 2), 0);
    Remove(a);
  }
}

TEST_F(Vlc, VlcArgumentsAndLog) {
  engine.m_sampleRate = 44100;
  // 300 entries of an unknown option, and 1000-character entries: libvlc refuses, nothing runs.
  class Args : public CInst {
   public:
    explicit Args(CInstCustom* p)
        : CInst(nullptr, p, coretest::KeepSymbol(coretest::MakeSymbol(9005, {}, {ConnType::StringArray})), 0, 0) {}
    CStringArray* R2L_GetStringArray(int, int) override { return &values; }
    CStringArray values;
  };
  CInst* v = Add(657);
  auto* args = new Args(root.get());
  root->Contents().AddComponent(args);
  root->AddLink(args, v, 0, 1);
  Source* src = SourceTo(v, 0, ConnType::String);
  Sink* log = SinkFrom(v, 2);
  src->s = MediaFile("tone.wav");
  args->values.assign(300, "--no-such-option-here");
  Fire(v, 2);
  EXPECT_FALSE(media::VlcRunning(v));
  args->values.assign(3, "--" + std::string(1000, 'x'));
  Fire(v, 2);
  EXPECT_FALSE(media::VlcRunning(v));
  // At most 256 arguments reach libvlc: 256 good ones, then unknown ones that would make it
  // refuse, play (the stream output pair goes to the media, not among them).
  const std::vector<std::string> sout = {"--sout", "#transcode{vcodec=none,acodec=s16l,samplerate=44100}:smem"};
  args->values = sout;
  args->values.insert(args->values.end(), 256, "--quiet");
  args->values.insert(args->values.end(), 44, "--no-such-option-here");
  Fire(v, 2);
  EXPECT_TRUE(media::VlcRunning(v));
  Fire(v, 4);
  args->values = sout;
  args->values.insert(args->values.end(), 255, "--quiet");
  args->values.push_back("--no-such-option-here");  // the 256th: refused
  Fire(v, 2);
  EXPECT_FALSE(media::VlcRunning(v));
  // A stream output given as an argument reaches the media with our smem callbacks.
  args->values = {"--quiet", "--sout", "#transcode{vcodec=none,acodec=s16l,samplerate=44100}:smem"};
  Fire(v, 2);
  ASSERT_TRUE(media::VlcRunning(v));
  ASSERT_TRUE(WaitFor([&] { return log->count > 0; }, kUpMs));
  const std::string text = v->R2L_GetString(0, 2, nullptr);
  EXPECT_EQ(text.rfind("Media:\r\nchannels=2,rate=44100,", 0), 0u) << text;
  EXPECT_NE(text.find("bps=16\r\n\r\nIndexes:\r\nwrite="), std::string::npos) << text;
  Fire(v, 4);
  EXPECT_EQ(v->R2L_GetString(0, 2, nullptr), "");
  EXPECT_NE(media::VlcCodeText(v).find("fstp out1[0];"), std::string::npos);
}

namespace {

// Whether this process holds the file open.
bool FileOpen(const std::string& path) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code ec2;
    if (std::filesystem::read_symlink(e.path(), ec2) == path) return true;
  }
  return false;
}

int ThreadCount() {
  std::error_code ec;
  auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
  return ec ? -1 : int(std::distance(it, std::filesystem::directory_iterator()));
}

// The arguments of a VLC component that decodes the sound for its ring (no sound device).
class VlcArgs : public CInst {
 public:
  explicit VlcArgs(CInstCustom* p)
      : CInst(nullptr, p, coretest::KeepSymbol(coretest::MakeSymbol(9006, {}, {ConnType::StringArray})), 0, 0) {}
  CStringArray* R2L_GetStringArray(int, int) override { return &values; }
  CStringArray values{"--quiet", "-I", "dummy", "--ignore-config", "--sout",
                      "#transcode{vcodec=none,acodec=s16l,samplerate=44100}:smem"};
};

}  // namespace

// VLC, Audio Stream In and Video Stream In playing a clip, alone in the root or inside a module:
// taking out the component or its module (the editor's Delete) closes the clip and ends the
// decoding threads; putting it back (Undo) starts it as a new one is (the audio components in
// the engine's audio inputs again, no clip until its Start), and its Start plays again.
TEST_F(Vlc, TakenOutAloneOrWithItsModuleTheClipCloses) {
  engine.m_sampleRate = 44100;
  const struct {
    int type, start;
    const char* file;
    bool audioIn;
  } kinds[] = {{657, 2, "tone30.wav", true}, {603, 1, "tone30.wav", true}, {661, 3, "v320long.avi", false}};
  auto inAudioIns = [&](CInst* c) {
    return std::count(engine.m_audioIns.begin(), engine.m_audioIns.end(), c);
  };
  for (const auto& k : kinds) {
    for (bool inModule : {false, true}) {
      SCOPED_TRACE(std::to_string(k.type) + (inModule ? " in a module" : " alone"));
      const std::string clip = std::filesystem::canonical(MediaFile(k.file)).string();
      ASSERT_FALSE(FileOpen(clip));
      const int threadsBefore = ThreadCount();
      CInstCustom* holder = root.get();
      CInst* module = nullptr;
      if (inModule) {
        module = Add(1);
        ASSERT_TRUE(module && module->IsModule());
        holder = static_cast<CInstCustom*>(module);
      }
      CInst* c = holder->CreateChildByType(&engine, holder, k.type, 2, 2);
      ASSERT_NE(c, nullptr);
      holder->Contents().AddComponent(c);
      auto* src = new Source(holder, ConnType::String);
      holder->Contents().AddComponent(src);
      holder->AddLink(src, c, 0, 0);
      if (k.type == 657) {
        auto* args = new VlcArgs(holder);
        holder->Contents().AddComponent(args);
        holder->AddLink(args, c, 0, 1);
      }
      src->s = clip;
      CInst* taken = inModule ? module : c;
      for (int round = 0; round < 2; ++round) {
        Fire(c, k.start);
        ASSERT_TRUE(WaitFor([&] { return FileOpen(clip); }, kUpMs)) << "round " << round;
        EXPECT_GT(ThreadCount(), threadsBefore);
        root->Contents().RemoveComponent(taken);
        EXPECT_TRUE(WaitFor([&] { return !FileOpen(clip) && ThreadCount() <= threadsBefore; }, kUpMs))
            << "round " << round << ": clip open " << FileOpen(clip) << ", threads " << ThreadCount() << " against "
            << threadsBefore;
        if (k.audioIn) {
          EXPECT_FALSE(media::VlcRunning(c));
          EXPECT_EQ(inAudioIns(c), 0);
        }
        root->Contents().InsertComponent(taken);
        Wait(200);
        EXPECT_FALSE(FileOpen(clip));
        if (k.audioIn) EXPECT_EQ(inAudioIns(c), 1);  // started: in the audio inputs once
      }
      Remove(taken);
      EXPECT_TRUE(WaitFor([&] { return !FileOpen(clip); }, kUpMs));
    }
  }
}
