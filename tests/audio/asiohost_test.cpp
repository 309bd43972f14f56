// The ASIO-role host over a scripted driver: channel limits, the worker and direct buffer roads,
// the sample position, pause, conversions, failed opens, reset requests and engine ownership.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "audio/asiohost.h"
#include "core/audiodriver.h"
#include "core/synth.h"
#include "platform/mainloop.h"
#include "platform/msgbox.h"

namespace {

// A driver of the ASIO role with a chosen shape. Its buffers are plain memory; Tick() plays
// the driver's thread: it switches to the next half and calls back.
struct ScriptedDriver : IAsioDriver {
  // The defaults describe a plain stereo driver: 2 in, 2 out, 8 frames, float samples. A test
  // changes them in g_shape before StartAsio, because the driver the host opens is a copy of
  // g_shape.
  int ins = 2, outs = 2, frames = 8;
  int32_t inType = kAsioFloat32LSB, outType = kAsioFloat32LSB;
  bool initOk = true;
  bool direct = false;
  AsioCallbacks cb;
  std::vector<std::vector<uint8_t>> memory;
  // Points into the array passed to createBuffers; it is not owned here, and disposeBuffers clears
  // it.
  AsioBufferInfo* infos = nullptr;
  int count = 0;
  // Tick flips this before calling back, so a new driver presents half 1 first, then 0, then 1
  // again.
  int half = 0;
  bool started = false;
  // A plain int used through the atomic builtins: a std::atomic member would make the struct
  // non-copyable, and both SetUp and the factory copy it.
  int outputReadyCalls = 0;

  bool init(void*) override { return initOk; }
  std::string getDriverName() override { return "Scripted"; }
  std::string getErrorMessage() override { return initOk ? "" : "device unplugged"; }
  int32_t getChannels(int32_t& i, int32_t& o) override { i = ins, o = outs; return 0; }
  // Minimum, maximum and preferred size are the same and the granularity is 0, so the host has
  // just one size to choose.
  int32_t getBufferSize(int32_t& mn, int32_t& mx, int32_t& p, int32_t& g) override {
    mn = mx = p = frames, g = 0;
    return 0;
  }
  int32_t getSampleRate(double& r) override { r = 48000; return 0; }
  int32_t setSampleRate(double r) override { return r == 48000 ? 0 : -1; }
  // Called on the host's worker thread once the outputs are written: the test reads them
  // after it sees the count grow (release here, acquire there).
  int32_t outputReady() override {
    __atomic_add_fetch(&outputReadyCalls, 1, __ATOMIC_RELEASE);
    return 0;
  }
  int OutputReadyCalls() const { return __atomic_load_n(&outputReadyCalls, __ATOMIC_ACQUIRE); }
  int32_t createBuffers(AsioBufferInfo* bi, int32_t n, int32_t size, const AsioCallbacks* c) override {
    infos = bi, count = n, cb = *c;
    // Two blocks per record, one for each half. Eight bytes per frame hold the widest sample type
    // (64-bit float), and the 0xAB fill tells bytes the host never wrote from written silence.
    memory.assign(static_cast<size_t>(n) * 2, std::vector<uint8_t>(static_cast<size_t>(size) * 8, 0xAB));
    for (int i = 0; i < n; ++i)
      for (int h = 0; h < 2; ++h) bi[i].buffers[h] = memory[static_cast<size_t>(2 * i + h)].data();
    return 0;
  }
  int32_t getChannelInfo(AsioChannelInfo& ci) override {
    ci.type = ci.isInput ? inType : outType;
    ci.name = (ci.isInput ? "in " : "out ") + std::to_string(ci.channel);
    return 0;
  }
  int32_t start() override { started = true; return 0; }
  int32_t stop() override { started = false; return 0; }
  int32_t disposeBuffers() override { infos = nullptr; return 0; }
  // Records are numbered as the host listed them, inputs first: with 2 inputs, record 0 is input 0
  // and record 2 is output 0, whose half 1 is memory[5].
  uint8_t* Half(int record, int h) { return memory[static_cast<size_t>(2 * record + h)].data(); }
  void Tick() {
    half ^= 1;
    cb.bufferSwitch(half, direct);
  }
};

// A borrowed pointer to the driver made last; the unique_ptr goes to the caller of the factory, so
// use it only while the host keeps that driver open.
ScriptedDriver* g_driver = nullptr;
ScriptedDriver g_shape;

void InstallScripted() {
  AsioDriverList::AddSource("test", [](std::vector<AsioDriverEntry>& out) {
    out.push_back({"Scripted", [] {
                     auto d = std::make_unique<ScriptedDriver>(g_shape);
                     g_driver = d.get();
                     return std::unique_ptr<IAsioDriver>(std::move(d));
                   }});
  });
  // With the JACK source gone the list holds the scripted driver alone, which is why index 0 opens
  // it on a machine with or without JACK.
  AsioDriverList::RemoveSource("jack");
}

struct Seen {
  std::atomic<int> calls{0};
  std::atomic<int> ins{0}, outs{0}, frames{0}, position{0};
  // Not atomic: it is written before calls is incremented and read after the test has seen the new
  // count, and that order publishes it.
  float firstIn = 0;
};
Seen g_seen;

int32_t RecordingEngine(float* const* inputs, float* const* outputs, int32_t ins, int32_t outs, int32_t frames,
                        int32_t position) {
  g_seen.ins = ins, g_seen.outs = outs, g_seen.frames = frames, g_seen.position = position;
  g_seen.firstIn = ins > 0 ? inputs[0][0] : 0.0f;
  // A ramp f/frames, rising on output 0 and falling on the others. With 8 frames, frame 4 of
  // output 0 is 4/8 = 0.5, the value the 16-bit test looks for.
  for (int o = 0; o < outs; ++o)
    for (int f = 0; f < frames; ++f) outputs[o][f] = (o == 0 ? 1.0f : -1.0f) * static_cast<float>(f) / frames;
  // Counted last, so whoever sees the new count also sees the fields above for that call.
  g_seen.calls.fetch_add(1);
  return 0;
}

// Gives up silently after about two seconds; the expectations that follow it then report the
// failure.
void WaitCalls(int n) {
  for (int i = 0; i < 2000 && g_seen.calls.load() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

class AsioHost : public ::testing::Test {
 protected:
  void SetUp() override {
    qv::SetMessageBoxesHeadless(true);
    qv::ClearRecordedMessageBoxes();
    // Undoes the shape set by an earlier test, before the factory can copy it.
    g_shape = ScriptedDriver{};
    g_seen.calls = 0;
    InstallScripted();
  }
  void TearDown() override {
    StopAsio();
    SetActiveAsioEngine(nullptr);
    SetAsioPaused(false);
    AsioDriverList::RemoveSource("test");
  }
  void Start() {
    ASSERT_EQ(StartAsio(0, 32, 32, nullptr), 0);
    // Command 0 with a function address sets the engine callback, here once the host is already
    // running.
    AsioControl(0, reinterpret_cast<intptr_t>(&RecordingEngine), 0);
  }
};

TEST_F(AsioHost, FortyChannelsReportThirtyTwoAndOpenThirtyOne) {
  g_shape.ins = g_shape.outs = 40;
  Start();
  EXPECT_EQ(GetAsioInputCount(), 32);
  EXPECT_EQ(GetAsioOutputCount(), 32);
  // One record per opened channel: 31 inputs + 31 outputs = 62.
  EXPECT_EQ(g_driver->count, 62);
  g_driver->Tick();
  WaitCalls(1);
  EXPECT_EQ(g_seen.ins.load(), 31);
  EXPECT_EQ(g_seen.outs.load(), 31);
  EXPECT_EQ(GetAsioOutputChannelName(3), "out 3");
  EXPECT_EQ(GetAsioBufferSize(), 8);
  EXPECT_FLOAT_EQ(GetAsioSampleRate(), 48000.0f);
}

TEST_F(AsioHost, WorkerRoadPositionsAndIntegerTypes) {
  g_shape.inType = kAsioInt16LSB;
  g_shape.outType = kAsioInt16LSB;
  Start();
  // Input channel 0, the half the driver switches to first (1): -32768 -> -1.0.
  int16_t v = -32768;
  // Written before the tick, since the host reads this half once it is told of the switch.
  std::memcpy(g_driver->Half(0, 1), &v, 2);
  g_driver->Tick();
  WaitCalls(1);
  EXPECT_EQ(g_seen.position.load(), -8);  // the first buffer after a start
  EXPECT_FLOAT_EQ(g_seen.firstIn, -1.0f);
  // The host converted output 0 (record 2) into 16 bits: frame 4 is 0.5 -> 16383.
  for (int i = 0; i < 200 && g_driver->OutputReadyCalls() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  int16_t o;
  // Two bytes a sample, so frame 4 starts at byte 8. WaitCalls alone would be too early for this
  // read: the conversion to 16 bits comes after the engine callback has returned.
  std::memcpy(&o, g_driver->Half(2, 1) + 2 * 4, 2);
  // 0.5 * 32767 = 16383.5, cut to 16383 rather than rounded up.
  EXPECT_EQ(o, 16383);
  g_driver->Tick();
  WaitCalls(2);
  // The position advances by the buffer size: -8 + 8 = 0.
  EXPECT_EQ(g_seen.position.load(), 0);
}

TEST_F(AsioHost, DirectRoadAndPausedSilence) {
  g_shape.direct = true;
  Start();
  g_driver->Tick();
  EXPECT_EQ(g_seen.calls.load(), 1);  // on the driver's thread, at once
  // Paused: the default engine callback answers zeros without calling the engine.
  AsioControl(0, reinterpret_cast<intptr_t>(nullptr), 0);
  StopAsio();
  ASSERT_EQ(StartAsio(0, 32, 32, nullptr), 0);
  SetAsioPaused(true);
  // Covers the whole half, 8 frames of 4-byte floats, with a nonzero pattern, so a zero read
  // afterwards must have been written by the host.
  std::memset(g_driver->Half(2, 1), 0x55, 32);
  g_driver->Tick();
  float f;
  std::memcpy(&f, g_driver->Half(2, 1), 4);
  EXPECT_EQ(f, 0.0f);
  // Still the one call from the first tick: the paused tick added none.
  EXPECT_EQ(g_seen.calls.load(), 1);
}

TEST_F(AsioHost, FailedOpenStaysStoppedAndSaysWhy) {
  g_shape.initOk = false;
  EXPECT_EQ(StartAsio(0, 32, 32, nullptr), -1);
  EXPECT_FALSE(IsAsioStarted());
  EXPECT_EQ(AsioDriverIndex(), -1);
  EXPECT_NE(AsioOpenError().find("device unplugged"), std::string::npos);
  EXPECT_EQ(StartAsio(7, 32, 32, nullptr), -1);  // not in the list
  EXPECT_FALSE(IsAsioStarted());
  // Without a driver: counts 0, the panel says so.
  EXPECT_EQ(GetAsioInputCount(), 0);
  // Boxes are headless in this fixture, so the message is recorded instead of shown.
  ShowAsioControlPanel();
  auto boxes = qv::RecordedMessageBoxes();
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.back().text, "No driver open");
  EXPECT_EQ(boxes.back().caption, "ASIO Panel");
}

TEST_F(AsioHost, CommandsAndDriverNames) {
  std::string name;
  EXPECT_EQ(AsioControl(8, 0, reinterpret_cast<intptr_t>(&name)), 0);
  EXPECT_EQ(name, "Scripted");
  // The list has one entry, so index 5 fails, yet the string is still overwritten.
  EXPECT_EQ(AsioControl(8, 5, reinterpret_cast<intptr_t>(&name)), -1);
  EXPECT_EQ(name, "Out Of Range");
  EXPECT_EQ(AsioControl(7), 1);
  // Preset to 9 so that a 0 afterwards proves the command wrote it, even though it returns -1 with
  // no driver open.
  int32_t i = 9, o = 9;
  EXPECT_EQ(AsioControl(13, reinterpret_cast<intptr_t>(&i), reinterpret_cast<intptr_t>(&o)), -1);
  EXPECT_EQ(i, 0);
  EXPECT_EQ(AsioControl(15, 0x80000005, 0x7), 0);  // bit 31 never counts
  std::vector<std::string> names;
  FillAsioDriverNames(names);
  EXPECT_EQ(names, std::vector<std::string>{"Scripted"});
  // Messages from the driver.
  EXPECT_EQ(AsioMessage(1, 3), 1);
  EXPECT_EQ(AsioMessage(1, 4), 0);
  EXPECT_EQ(AsioMessage(2, 0), 2);
  EXPECT_EQ(AsioMessage(9, 0), 0);
}

TEST_F(AsioHost, ResetRequestRunsTheHandlerOnTheMainThread) {
  static int handled = 0;
  // The static outlives the test body, so a repeated run in the same process must start from zero
  // again.
  handled = 0;
  SetAsioResetHandler([](CSynth*) { ++handled; });
  // The request count is not reset between tests, so only its growth is compared.
  const int before = AsioResetRequests();
  EXPECT_EQ(AsioMessage(3, 0), 1);
  EXPECT_EQ(AsioResetRequests(), before + 1);
  // The message only posts the work; the handler waits for RunPostedCalls.
  EXPECT_EQ(handled, 0);
  qv::RunPostedCalls();
  EXPECT_EQ(handled, 1);
  SetAsioResetHandler(nullptr);
}

TEST_F(AsioHost, SampleRateOnlyWhereTheDriverRuns) {
  Start();
  EXPECT_TRUE(SetAsioSampleRate(48000));
  EXPECT_FALSE(SetAsioSampleRate(44100));
  EXPECT_FLOAT_EQ(GetAsioSampleRate(), 48000.0f);
}

// Full scale is symmetric, 1.0 giving 32767 and -1.0 giving -32767; the lowest integer is reached
// only by clamping, as -3.0 gives -32768. NaN becomes 0.
TEST(AsioConversion, FloatToDeviceTypesSaturate) {
  struct Case {
    int32_t type;
    float in;
    int64_t expect;
  } cases[] = {
      {kAsioInt16LSB, 1.0f, 32767},        {kAsioInt16LSB, -1.0f, -32767},
      {kAsioInt16LSB, 1.5f, 32767},        {kAsioInt16LSB, -3.0f, -32768},
      {kAsioInt16LSB, std::nanf(""), 0},   {kAsioInt16LSB, 0.5f, 16383},
      {kAsioInt24LSB, 1.0f, 8388607},      {kAsioInt24LSB, -2.0f, -8388608},
      {kAsioInt32LSB, 1.0f, 2147483647},   {kAsioInt32LSB, -1.0f, -2147483647},
      {kAsioInt32LSB, 4.0f, 2147483647},   {kAsioInt32LSB, std::numeric_limits<float>::infinity(), 2147483647},
  };
  for (const auto& c : cases) {
    uint8_t buf[4] = {0xAB, 0xAB, 0xAB, 0xAB};
    ConvertFloatToAsio(&c.in, buf, c.type, 1);
    int64_t got = 0;
    if (c.type == kAsioInt16LSB) {
      int16_t v;
      std::memcpy(&v, buf, 2);
      got = v;
    } else if (c.type == kAsioInt24LSB) {
      int32_t v = buf[0] | (buf[1] << 8) | (buf[2] << 16);
      // Extends the sign of the 24-bit value: 0x800000 - 0x1000000 = -8388608.
      if (v & 0x800000) v -= 0x1000000;
      got = v;
    } else {
      int32_t v;
      std::memcpy(&v, buf, 4);
      got = v;
    }
    EXPECT_EQ(got, c.expect) << "type " << c.type << " in " << c.in;
  }
}

TEST(AsioConversion, UnusedTypesWriteZerosOrNothing) {
  const float x[2] = {0.5f, 0.5f};
  struct Case {
    int32_t type;
    // Bytes zeroed for two samples, such as 2 * 3 = 6 for 24 bits; 0 means the buffer is left
    // alone.
    int zeroBytes;
  } cases[] = {{kAsioInt16MSB, 4}, {kAsioInt24MSB, 6}, {kAsioInt32MSB, 8}, {kAsioFloat64LSB, 16}, {5, 0}, {40, 0}};
  for (const auto& c : cases) {
    uint8_t buf[20];
    std::memset(buf, 0xAB, sizeof buf);
    ConvertFloatToAsio(x, buf, c.type, 2);
    // Also checks the bytes past the samples, which must keep the 0xAB fill.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(buf[i], i < c.zeroBytes ? 0 : 0xAB) << c.type << " byte " << i;
    float out[2] = {9, 9};
    ConvertAsioToFloat(buf, c.type, 2, out);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], 0.0f);
  }
  // Little-endian 0x800000, the lowest 24-bit value, which reads as exactly -1.0.
  const uint8_t i24[3] = {0x00, 0x00, 0x80};
  float f = 0;
  ConvertAsioToFloat(i24, kAsioInt24LSB, 1, &f);
  EXPECT_FLOAT_EQ(f, -1.0f);
}

}  // namespace

namespace {
TEST_F(AsioHost, OwnershipChangesAndEngineRelease) {
  CSynth a;
  Start();
  SetActiveAsioEngine(&a);
  SetAsioEngine(&a);  // already the owner: nothing happens
  EXPECT_TRUE(IsAsioStarted());
  EXPECT_EQ(GetAsioEngine(), &a);
  SetAsioEngine(nullptr);  // no owner: ASIO stops
  EXPECT_FALSE(IsAsioStarted());
  EXPECT_EQ(GetAsioEngine(), nullptr);
  // A released engine that owns ASIO stops it; another engine's release changes nothing.
  Start();
  SetActiveAsioEngine(&a);
  CSynth b;
  // b never owned ASIO, so releasing it must leave a's stream running.
  ReleaseAsioEngine(&b);
  EXPECT_TRUE(IsAsioStarted());
  ReleaseAsioEngine(&a);
  EXPECT_FALSE(IsAsioStarted());
  // The owner must be cleared by now, because a is destroyed when the body ends, before TearDown
  // runs.
  EXPECT_EQ(GetAsioEngine(), nullptr);
}
}  // namespace
