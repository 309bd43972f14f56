// The DirectSound-role back end on ALSA, against a private ALSA configuration whose devices are
// file PCMs over the null device: what the stream plays lands in a raw file (the exact oracle),
// what it captures comes from one. Such devices are not paced, so the tests wait for frame
// counts, never for time.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "alsa_files.h"
#include "audio/dsound.h"
#include "core/synth.h"
#include "platform/msgbox.h"

namespace fs = std::filesystem;

namespace {

// What the callback records for the tests to read from another thread, which is why the counts are
// atomic. firstIn is a plain array, so a test reads it only after it has seen inputs rise and has
// closed the stream.
struct Pattern {
  std::atomic<int> calls{0};
  std::atomic<int> inputs{0};
  int16_t firstIn[4] = {0, 0, 0, 0};
};
// One instance is shared by every test in the suite. SetUp clears the two counts but not firstIn,
// whose values stay until a call 0 with input overwrites them.
Pattern g_p;

// Frame f of call n carries (n * 256 + f) on the left and its negation on the right.
int PatternCallback(const void* input, void* output, uint32_t frames, double, void*) {
  // calls goes up only at the end of the callback, so n is the index of this call and a test that
  // sees 40 knows 40 buffers were filled.
  const int n = g_p.calls.load();
  if (input) {
    // Four samples are the first two stereo frames. They are copied on call 0 only, and before
    // inputs is raised, so a count above zero means this copy has been made.
    if (n == 0) std::memcpy(g_p.firstIn, input, sizeof g_p.firstIn);
    g_p.inputs.fetch_add(1);
  }
  if (output) {
    auto* o = static_cast<int16_t*>(output);
    for (uint32_t f = 0; f < frames; ++f) {
      // With 256 frames a call this is the running frame number of the whole stream, so a lost or
      // repeated buffer shows as a jump. The remainder keeps the value and its negation within 16
      // bits: in call 117, frame 47 gives 29999 and frame 48 gives 0.
      const int v = (n * 256 + static_cast<int>(f)) % 30000;
      o[2 * f] = static_cast<int16_t>(v);
      o[2 * f + 1] = static_cast<int16_t>(-v);
    }
  }
  g_p.calls.fetch_add(1);
  return 0;
}

class DirectSoundAlsa : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qv::SetMessageBoxesHeadless(true);
  }
  void SetUp() override {
    // Tests set these variables for the whole process, and one that ends early on a failed ASSERT
    // would leave its value to the next test.
    unsetenv("PA_MIN_LATENCY_MSEC");
    unsetenv("PA_RECOMMENDED_INPUT_DEVICE");
    g_p.calls = 0;
    g_p.inputs = 0;
    qv::ClearRecordedMessageBoxes();
  }
  AlsaFiles files;
};

TEST_F(DirectSoundAlsa, BufferCountFollowsTheLatencyVariable) {
  struct Case {
    const char* value;
    int buffers;
  } cases[] = {{nullptr, 21}, {"50", 9}, {"1", 2}, {"", 21}, {"12345678901234567890123456789012", 21},
               {"-40", 2},    {"abc", 2}};
  for (const auto& c : cases) {
    if (c.value) setenv("PA_MIN_LATENCY_MSEC", c.value, 1);
    else unsetenv("PA_MIN_LATENCY_MSEC");
    EXPECT_EQ(CDirectSound::BufferCount(256, 44100), c.buffers) << (c.value ? c.value : "unset");
  }
  unsetenv("PA_MIN_LATENCY_MSEC");
}

TEST_F(DirectSoundAlsa, DeviceTableListsDefaultFirstAndTheInputVariable) {
  files.Configure(true);
  CDirectSound::Initialize();
  const int n = CDirectSound::CountDevices();
  ASSERT_GE(n, 3);
  EXPECT_EQ(CDirectSound::GetDeviceRecord(0)->pcmName, "default");
  EXPECT_EQ(CDirectSound::GetDeviceInfo(0)->maxOutputChannels, 2);
  // Valid indexes run from 0 to n - 1; the first one past the end answers null.
  EXPECT_EQ(CDirectSound::GetDeviceInfo(n), nullptr);
  std::vector<std::string> names;
  std::vector<int> ids;
  CDXLMain::ListOutputDevices(names, &ids);
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names[0], "Test default");
  EXPECT_EQ(ids[0], 0);
  const int defaultInput = CDirectSound::DefaultInputDevice();
  // The name "default" occurs twice, at index 0 for output and again at a later index for input,
  // so the index and not the name tells the two apart.
  ASSERT_GE(defaultInput, 1);
  EXPECT_EQ(CDirectSound::GetDeviceRecord(defaultInput)->pcmName, "default");
  setenv("PA_RECOMMENDED_INPUT_DEVICE", "3", 1);
  EXPECT_EQ(CDirectSound::DefaultInputDevice(), 3);
  // A negative or empty value counts as no choice and falls back to the default found above.
  setenv("PA_RECOMMENDED_INPUT_DEVICE", "-2", 1);
  EXPECT_EQ(CDirectSound::DefaultInputDevice(), defaultInput);
  setenv("PA_RECOMMENDED_INPUT_DEVICE", "", 1);
  EXPECT_EQ(CDirectSound::DefaultInputDevice(), defaultInput);
  unsetenv("PA_RECOMMENDED_INPUT_DEVICE");
  CDirectSound::Terminate();
}

TEST_F(DirectSoundAlsa, OpenStreamErrorTable) {
  files.Configure(false);
  CDirectSound::Initialize();
  const int n = CDirectSound::CountDevices();
  DirectSoundStream* s = nullptr;
  // Each row spoils one argument of a call that would otherwise open. Device -1 means that
  // direction is unused, so it must go with 0 channels, and at least one direction must be used.
  // Only the index past the table, n, also posts a message box.
  struct Case {
    int inDev, inCh, outDev, outCh;
    double rate;
    uint32_t flags;
    DirectSoundCallback cb;
    int expect;
    bool message;
  } cases[] = {
      {-1, 0, 0, 2, 44100, 4, &PatternCallback, kDsInvalidFlag, false},
      {-1, 0, -1, 2, 44100, 1, &PatternCallback, kDsInvalidDevice, false},
      {-1, 0, n, 2, 44100, 1, &PatternCallback, kDsInvalidDevice, true},
      {-1, 1, 0, 2, 44100, 1, &PatternCallback, kDsInvalidChannelCount, false},
      {-1, 0, 0, 0, 44100, 1, &PatternCallback, kDsInvalidChannelCount, false},
      {-1, 0, 0, 2, 999, 1, &PatternCallback, kDsInvalidSampleRate, false},
      {-1, 0, 0, 2, 200001, 1, &PatternCallback, kDsInvalidSampleRate, false},
      {-1, 0, 0, 2, 44100, 1, nullptr, kDsNullCallback, false},
  };
  for (const auto& c : cases) {
    qv::ClearRecordedMessageBoxes();
    EXPECT_EQ(CDirectSound::OpenStream(&s, c.inDev, c.inCh, kDsInt16, nullptr, c.outDev, c.outCh, kDsInt16, nullptr,
                                       c.rate, 256, 0, c.flags, c.cb, nullptr),
              c.expect);
    // A refused open leaves the caller's pointer null, so there is nothing to close.
    EXPECT_EQ(s, nullptr);
    auto boxes = qv::RecordedMessageBoxes();
    EXPECT_EQ(!boxes.empty(), c.message) << c.expect;
    if (c.message && !boxes.empty()) { EXPECT_EQ(boxes[0].text, "CDirectSound::OpenStream> invalid device id"); }
  }
  EXPECT_EQ(CDirectSound::OpenStream(&s, -1, 0, 7, nullptr, 0, 2, 3, nullptr, 44100, 256, 0, 1, &PatternCallback,
                                     nullptr),
            kDsSampleFormatNotSupported);
  // The edges of the rate range open.
  for (double rate : {1000.0, 200000.0}) {
    ASSERT_EQ(CDirectSound::OpenStream(&s, -1, 0, kDsInt16, nullptr, 0, 2, kDsInt16, nullptr, rate, 256, 0, 1,
                                       &PatternCallback, nullptr),
              0)
        << rate;
    // Closing is allowed on a stream that was never started.
    CDirectSound::CloseStream(s);
  }
  EXPECT_EQ(CDirectSound::StartStream(nullptr), kDsBadStreamPtr);
  CDirectSound::Terminate();
  // The host answers 2 for an unsupported rate.
  EXPECT_EQ(CDXLMain::StartDirectSound(0, 500), 2);
  EXPECT_FALSE(CDXLMain::IsRunning());
}

TEST_F(DirectSoundAlsa, PlaysWholeUserBuffersIntoTheDevice) {
  files.Configure(false);
  CDirectSound::Initialize();
  DirectSoundStream* s = nullptr;
  ASSERT_EQ(CDirectSound::OpenStream(&s, -1, 0, kDsInt16, nullptr, 0, 2, kDsInt16, nullptr, 44100, 256, 0, 1,
                                     &PatternCallback, nullptr),
            0);
  ASSERT_EQ(CDirectSound::StartStream(s), 0);
  auto st = CDirectSound::GetStreamStats(s);
  EXPECT_EQ(st.numberOfBuffers, 21u);
  // A tick covers 5 of the 21 buffers: 1280 frames at 44100 Hz last 29.02 ms, hence the 29 ms
  // period below.
  EXPECT_EQ(st.buffersPerTick, 5u);
  EXPECT_EQ(st.timerPeriodMs, 29u);
  // The loop ends at 40 calls; the 30 seconds are only a limit that turns a dead stream into a
  // failure instead of a hang.
  for (int i = 0; i < 3000 && g_p.calls.load() < 40; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  CDirectSound::CloseStream(s);
  CDirectSound::Terminate();
  // Read after the close, when no more callbacks come, so the count can be compared exactly with
  // the file.
  const int calls = g_p.calls.load();
  ASSERT_GE(calls, 40);
  const auto out = files.Read("out.raw");
  // Each call makes 256 frames of two samples. Equality means that every buffer the callback
  // filled reached the device whole, even those still queued at the close.
  ASSERT_EQ(out.size(), static_cast<size_t>(calls) * 512);
  for (size_t f = 0; f < out.size() / 2; ++f) {
    const int v = static_cast<int>(f % 30000);
    ASSERT_EQ(out[2 * f], v) << f;
    ASSERT_EQ(out[2 * f + 1], -v) << f;
  }
}

TEST_F(DirectSoundAlsa, CapturesFromTheDeviceBeforePlaying) {
  std::vector<int16_t> in(256 * 2 * 64);
  // Left samples count up from 1000 by frame and right samples are all -32768, so swapped channels
  // or a shifted start would show. Samples 0, 1 and 2 are 1000, -32768 and 1001.
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>(i % 2 ? -32768 : 1000 + i / 2);
  {
    std::ofstream f(files.Path("in.raw"), std::ios::binary);
    f.write(reinterpret_cast<const char*>(in.data()), static_cast<std::streamsize>(in.size() * 2));
  }
  files.Configure(true);
  CDirectSound::Initialize();
  const int inDev = CDirectSound::DefaultInputDevice();
  DirectSoundStream* s = nullptr;
  ASSERT_EQ(CDirectSound::OpenStream(&s, inDev, 2, kDsInt16, nullptr, 0, 2, kDsInt16, nullptr, 44100, 256, 0, 1,
                                     &PatternCallback, nullptr),
            0);
  ASSERT_EQ(CDirectSound::StartStream(s), 0);
  for (int i = 0; i < 500 && g_p.inputs.load() < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  CDirectSound::CloseStream(s);
  CDirectSound::Terminate();
  ASSERT_GE(g_p.inputs.load(), 4);
  // firstIn is filled only if call 0 had input, so these values show that the first callback
  // already received the start of the captured file.
  EXPECT_EQ(g_p.firstIn[0], 1000);
  EXPECT_EQ(g_p.firstIn[1], -32768);
  EXPECT_EQ(g_p.firstIn[2], 1001);
}

TEST_F(DirectSoundAlsa, HostStartsOnceAndStopsCleanly) {
  files.Configure(false);  // no capture device: the host plays without input
  ASSERT_EQ(CDXLMain::StartDirectSound(0, 44100), 0);
  EXPECT_TRUE(CDXLMain::IsRunning());
  EXPECT_EQ(CDXLMain::GetSampleRate(), 44100.0);
  // A second start while running is refused with -1, and the first stream stays open, as the stats
  // below show.
  EXPECT_EQ(CDXLMain::StartDirectSound(0, 44100), -1);
  const auto st = CDirectSound::GetStreamStats(CDXLMain::CurrentStream());
  EXPECT_EQ(st.inputChannels, 0);
  EXPECT_EQ(st.outputChannels, 2);
  CDXLMain::StopDirectSound();
  EXPECT_FALSE(CDXLMain::IsRunning());
  EXPECT_EQ(CDXLMain::GetSampleRate(), 0.0);
  EXPECT_TRUE(qv::RecordedMessageBoxes().empty());
}

}  // namespace

// A stop made with the engine lock held (as the engine stops the stream) while a tick waits
// for that lock returns without waiting for the tick.
TEST_F(DirectSoundAlsa, StopUnderTheEngineLockDoesNotWaitForTheTick) {
  files.Configure(false);
  CSynth engine;
  AdoptDirectSoundEngine(&engine);
  // This ASSERT stands before the lock is taken, so an early return cannot leave the engine
  // locked.
  ASSERT_EQ(CDXLMain::StartDirectSound(0, 44100), 0);
  LockEngine();
  std::this_thread::sleep_for(std::chrono::milliseconds(120));  // ticks now wait for the lock
  const auto t0 = std::chrono::steady_clock::now();
  // The waiting tick can go on only after UnlockEngine below, which this same thread calls. A stop
  // that waited for the tick would therefore stall here until some timeout, or forever; the 4
  // second bound catches the former.
  CDXLMain::StopDirectSound();
  const auto waited = std::chrono::steady_clock::now() - t0;
  UnlockEngine();
  EXPECT_FALSE(CDXLMain::IsRunning());
  EXPECT_LT(waited, std::chrono::seconds(4));
  // The engine is a local object, so the host must drop its pointer before the test returns and
  // destroys it.
  CDXLMain::ReleaseEngine(&engine);
  EXPECT_EQ(GetDirectSoundEngine(), nullptr);
}
