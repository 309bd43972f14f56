// The audio output components: the 16-bit conversion, the per-buffer run of a built section
// (counter wrap, capture, mute), damaged records, and ASIO Out's channel management on
// private JACK dummy servers with 8 and 2 playback ports.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "audio/asiohost.h"
#include "audio/audioout.h"
#include "audio/jackdriver.h"
#include "components/streams/soundprocess.h"
#include "compiler/comp.h"
#include "core/audiodriver.h"
#include "core/inst_input.h"
#include "core/memory_usage.h"
#include "core/mousemsg.h"
#include "core/synth.h"
#include "jack_fixture.h"
#include "midi_test_util.h"
#include "platform/archive.h"
#include "platform/exec/exec.h"
#include "platform/mainloop.h"
#include "platform/msgbox.h"

namespace {

TEST(AudioOut, SixteenBitConversionSaturates) {
  struct Case {
    float in;
    int16_t out;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {{1.0f, 32767},     {-1.0f, -32767},   {0.99999f, 32766}, {1.5f, 32767},
                        {-1.5f, -32768},   {0.0f, 0},         {-0.0f, 0},        {nan, 0},
                        {1e30f, 32767},    {-1e30f, -32768},  {0.5f, 16383},     {-0.5f, -16383},
                        {std::numeric_limits<float>::infinity(), 32767}};
  for (const Case& c : cases) EXPECT_EQ(FloatToPcm16(c.in), c.out) << c.in;
}

class AudioOutSection : public miditest::EngineFixture {};

std::vector<uint8_t> AsioOutRecord(int selection, int32_t inputs) {
  qv::CMemFile f;
  qv::CArchive ar(&f, qv::CArchive::store);
  ar << 12.0f << 8.0f << int32_t(selection) << inputs;
  return f.bytes();
}

void LoadRecord(CInst* c, const std::vector<uint8_t>& bytes) {
  qv::CMemFile f(bytes.data(), bytes.size());
  qv::CArchive ar(&f, qv::CArchive::load);
  c->LoadProperties(ar, 115);
}

TEST_F(AudioOutSection, DirectSoundRunSaturatesAndWrapsTheCounter) {
  auto* out = dynamic_cast<CInstDirectSoundOut*>(Add(169));
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(out->GetInputCount(), 2);
  CInst* counter = Add(343);
  Link(counter, 0, out, 0);
  out->CompileSection(engine->m_changeId);
  ASSERT_TRUE(out->Section().HasCode());
  EXPECT_NE(out->Section().OutputPointer(0), nullptr);
  std::vector<int16_t> pcm(2 * 300, 123);
  out->ProcessBuffer16(pcm.data(), int(pcm.size()));
  EXPECT_EQ(pcm[0], 0);  // counter 0
  for (int i = 1; i < 300; ++i) ASSERT_EQ(pcm[size_t(2 * i)], 32767) << i;  // 1, 2, ... saturate
  for (int i = 0; i < 300; ++i) ASSERT_EQ(pcm[size_t(2 * i + 1)], 0) << i;  // unlinked right
  EXPECT_EQ(out->SampleCounter(), 300);
  // The frame after 1,000,000,000 gives 1,000,000,001, which becomes 1.
  out->Section().SetCounter(1000000000 - 10);
  out->ProcessBuffer16(pcm.data(), 2 * 11);
  EXPECT_EQ(out->SampleCounter(), 1);
  // A buffer longer than the channel buffers runs in pieces, every frame computed.
  std::vector<int16_t> big(2 * 9000, 1);
  out->ProcessBuffer16(big.data(), int(big.size()));
  for (int i = 0; i < 9000; ++i) ASSERT_EQ(big[size_t(2 * i)], 32767) << i;
  EXPECT_EQ(out->SampleCounter(), 9001);
  std::string text = out->R2L_GetString(engine->m_changeId, 0);
  EXPECT_NE(text.find("Data Size="), std::string::npos);
  EXPECT_EQ(text.find("Buffer="), std::string::npos);
}

// The debug text of an output whose section was never built lists no input offsets: nothing
// upstream has allocated any (asking posted CInstDynBase2::R2L_GetOffset's error box). The host
// output's text lists them whether a device runs or not.
TEST_F(AudioOutSection, DebugTextBeforeTheFirstBuildAsksNoOffsets) {
  qv::SetMessageBoxesHeadless(true);
  qv::ClearRecordedMessageBoxes();
  auto* host = dynamic_cast<CInstVQOut*>(Add(487));
  ASSERT_NE(host, nullptr);
  CInst* counter = Add(343);
  Link(counter, 0, host, 1);
  const std::string text = host->R2L_GetString(0, 2);
  EXPECT_EQ(text.rfind("Data Size=", 0), 0u) << text;
  EXPECT_EQ(text.find("in1="), std::string::npos) << text;
  qv::RunPostedCalls();
  EXPECT_TRUE(qv::RecordedMessageBoxes().empty());
  engine->RebuildStreams(true);
  ASSERT_TRUE(host->Section().HasCode());
  EXPECT_NE(host->R2L_GetString(0, 2).find("in1="), std::string::npos);
  qv::RunPostedCalls();
  EXPECT_TRUE(qv::RecordedMessageBoxes().empty());
  host->Stop();
}

TEST_F(AudioOutSection, AsioRunCapturesChannelZeroAndMutes) {
  auto* out = dynamic_cast<CInstAsioOut*>(Add(160));
  ASSERT_NE(out, nullptr);
  LoadRecord(out, AsioOutRecord(-1, 1));  // no driver: the saved count makes the input
  ASSERT_EQ(out->GetInputCount(), 1);
  CInst* counter = Add(343);
  Link(counter, 0, out, 0);
  out->CompileSection(engine->m_changeId);
  ASSERT_TRUE(out->Section().HasCode());
  EXPECT_EQ(out->R2L_GetFloatArray(0, 0), nullptr);  // nothing heard yet
  std::vector<float> ch(256);
  float* outs[1] = {ch.data()};
  for (int b = 0; b < 400; ++b) {
    out->ProcessBuffer(outs, 1, 256);
    ASSERT_EQ(ch[255], float(256 * b + 255));
  }
  // Capture stops before 95000 samples: 371 whole buffers.
  EXPECT_EQ(out->Section().CaptureCount(), 371 * 256);
  CFloatArray* cap = out->R2L_GetFloatArray(0, 0);
  ASSERT_NE(cap, nullptr);
  ASSERT_EQ(cap->size(), 371u * 256u);
  EXPECT_EQ((*cap)[0], 0.0f);
  EXPECT_EQ((*cap)[1000], 1000.0f);
  // A muted engine answers zeros (from another thread, so a lock left held would show as
  // the main thread's next build waiting forever).
  engine->m_mute = 1;
  std::thread([&] { out->ProcessBuffer(outs, 1, 256); }).join();
  for (float v : ch) ASSERT_EQ(v, 0.0f);
  engine->m_mute = 0;
  std::thread([&] { out->ProcessBuffer(outs, 1, 256); }).join();
  EXPECT_EQ(ch[1], float(256 * 400 + 1));
  out->CompileSection(engine->m_changeId + 1);
  // Without a device the debug text ends after the sizes.
  const std::string text = out->R2L_GetString(0, 0);
  EXPECT_EQ(text.rfind("Data Size=", 0), 0u) << text;
  EXPECT_NE(text.find("\r\nNo audio code compiled"), std::string::npos) << text;
}

// Rebuilding a section gives back what the last build held: its sound process and the code
// of both routines (each cut to its length), so many builds hold what the first ones held.
// Heap bytes in use are compared exactly enough that a record of a few bytes left per build
// shows: 300 builds after the first 20 (which fill the caches that stay) may add less than
// four bytes per build.
TEST_F(AudioOutSection, RepeatedRebuildsHoldNoMoreMemoryThanTheFirst) {
  const int32_t oldLimit = GetMaxCodeSize();
  SetMaxCodeSize(65536);  // a small limit keeps the test light
  auto* out = dynamic_cast<CInstAsioOut*>(Add(160));
  ASSERT_NE(out, nullptr);
  LoadRecord(out, AsioOutRecord(-1, 1));
  CInst* counter = Add(343);
  Link(counter, 0, out, 0);
  out->CompileSection(engine->m_changeId);
  ASSERT_TRUE(out->Section().HasCode());
  const size_t data = coretest::MemoryUsage::Now().data;
  int id = 1;
  for (; id <= 20; ++id) out->CompileSection(engine->m_changeId + id);
  const coretest::MemoryUsage first = coretest::MemoryUsage::Now();
  EXPECT_EQ(first.data, data);
  constexpr int kBuilds = 300;
  for (int i = 0; i < kBuilds; ++i, ++id) out->CompileSection(engine->m_changeId + id);
  ASSERT_TRUE(out->Section().HasCode());
  const coretest::MemoryUsage last = coretest::MemoryUsage::Now();
  EXPECT_EQ(last.code, first.code);
  EXPECT_EQ(last.data, first.data);
  // Four bytes a build: a record left per build adds at least eight (the sanitizers count the
  // bytes asked for) or a 32-byte chunk (the C library counts chunks).
  EXPECT_LT(last.heap, first.heap + kBuilds * 4) << "heap grew from " << first.heap << " to " << last.heap;
  if (coretest::kResidentSetComparable) {
    EXPECT_LE(last.rss, first.rss + 1024 * 1024) << "resident set grew from " << first.rss;
  }
  std::vector<float> ch(16);
  float* outs[1] = {ch.data()};
  out->ProcessBuffer(outs, 1, 16);
  EXPECT_EQ(ch[15], 15.0f);
  SetMaxCodeSize(oldLimit);
  // The engine goes with its outputs: their sound processes are released after the tree.
  ASSERT_NE(out->GetSoundProcess(), nullptr);
  const size_t block = (size_t(out->GetSoundProcess()->DataSize()) + 16 + 15) / 16 * 16;
  for (int i = 0; i < 3; ++i) Add(i == 1 ? 169 : 160);
  engine.reset();
  EXPECT_LE(qv::exec::DataBytesInUse() + block, data) << "an output's sound process outlived its engine";
}

// A cover (what a poly section's relink holds) stands the section by as it is; a relink or a
// build of the section inside joins it: the buffers that find the engine lock held play the old
// routine over the old block, its counter running on, until the cover ends and the next buffer
// hands over. Then the section goes on: from the standby's sample counter (alone or after a
// relink), from 0 after a build.
TEST_F(AudioOutSection, RelinksAndBuildsInsideACoverJoinItsStandby) {
  struct Case {
    const char* what;
    int inner;  // 0 nothing, 1 the section's relink, 2 its build
    int64_t next;  // the section's sample counter after the cover
  };
  const Case cases[] = {{"cover alone", 0, 192}, {"relink inside", 1, 192}, {"build inside", 2, 0}};
  int id = engine->m_changeId;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto* out = dynamic_cast<CInstAsioOut*>(Add(160));
    ASSERT_NE(out, nullptr);
    LoadRecord(out, AsioOutRecord(-1, 1));
    CInst* counter = Add(343);
    Link(counter, 0, out, 0);
    out->CompileSection(++id);
    ASSERT_TRUE(out->Section().HasCode());
    std::vector<float> ch(64);
    float* outs[1] = {ch.data()};
    EXPECT_FALSE(out->RunStandby(outs, 1, 64));  // nothing stands by
    out->ProcessBuffer(outs, 1, 64);
    EXPECT_EQ(ch[63], 63.0f);
    out->Section().BeginCover();
    ASSERT_TRUE(out->RunStandby(outs, 1, 64));
    EXPECT_EQ(ch[0], 64.0f);
    if (c.inner == 1) out->Section().Relink(out, ++id);
    if (c.inner == 2) out->CompileSection(++id);
    ASSERT_TRUE(out->RunStandby(outs, 1, 64));
    EXPECT_EQ(ch[63], 191.0f);
    // The end makes the new section ready: the standby stands until a buffer that holds the
    // engine lock hands over to it (then given back by the settling builder).
    EXPECT_TRUE(out->Section().EndCover(nullptr, 0));
    EXPECT_TRUE(out->Section().StandbyStands());
    ASSERT_TRUE(out->Section().HasCode());
    out->ProcessBuffer(outs, 1, 64);
    EXPECT_FALSE(out->Section().StandbyStands());
    out->Section().SettleStandby(engine.get());
    EXPECT_FALSE(out->RunStandby(outs, 1, 64));
    EXPECT_EQ(out->SampleCounter(), c.next + 64);
    // The counter component goes on from where the standby left it.
    EXPECT_EQ(ch[0], 192.0f);
    EXPECT_EQ(ch[63], 255.0f);
  }
}

TEST_F(AudioOutSection, DamagedInputCountsAreRefused) {
  for (int32_t count : {65, -1, 1 << 30}) {
    auto* out = dynamic_cast<CInstAsioOut*>(Add(160));
    ASSERT_NE(out, nullptr);
    EXPECT_THROW(LoadRecord(out, AsioOutRecord(-1, count)), qv::CArchiveException) << count;
    EXPECT_LE(out->GetInputCount(), 64);
  }
  auto* ok = dynamic_cast<CInstAsioOut*>(Add(160));
  LoadRecord(ok, AsioOutRecord(-1, 64));
  EXPECT_EQ(ok->GetInputCount(), 64);
}

// ---- ASIO Out on JACK: channel management across drivers of 8 and 2 playback ports.

class AsioOutJack : public miditest::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    AsioDriverList::RemoveSource("test");
    InstallJackDrivers();
    ASSERT_TRUE(eight.Start({"-r", "48000", "-p", "256", "-P", "8", "-C", "2"})) << eight.why;
    ASSERT_TRUE(two.Start({"-r", "48000", "-p", "256", "-P", "2", "-C", "2"})) << two.why;
  }
  void TearDown() override {
    if (CSynth::s_driverState.load() == 2) engine->StopAsio(true);
    EngineFixture::TearDown();
    eight.Stop();
    two.Stop();
    AsioDriverList::Rebuild();
  }
  // Driver 0 is the server named by JACK_DEFAULT_SERVER.
  void UseServer(const miditest::JackServer& s) {
    setenv("JACK_DEFAULT_SERVER", s.name().c_str(), 1);
    AsioDriverList::Rebuild();
  }
  void Play(CInstAsioOut* out, const miditest::JackServer& s) {
    if (out->GetSelectedIndex() >= 0) out->ToggleOption(out->GetSelectedIndex());
    ASSERT_EQ(CSynth::s_driverState.load(), 0);
    UseServer(s);
    out->FillDriverOptions();
    out->ToggleOption(0);
    ASSERT_EQ(CSynth::s_driverState.load(), 2) << s.name();
  }
  miditest::JackServer eight, two;
};

TEST_F(AsioOutJack, UnlinkedInputsParkAndComeBackInOrder) {
  UseServer(eight);
  auto* out = dynamic_cast<CInstAsioOut*>(Add(160));
  ASSERT_NE(out, nullptr);
  Play(out, eight);
  ASSERT_EQ(out->GetInputCount(), 8);
  std::vector<CInstInput*> first(out->m_inputs.begin(), out->m_inputs.end());
  EXPECT_EQ(out->Input(0)->GetLabel(), "playback_1");
  EXPECT_EQ(out->Input(7)->GetLabel(), "playback_8");
  Play(out, two);
  EXPECT_EQ(out->GetInputCount(), 2);
  EXPECT_EQ(out->ParkedInputs().size(), 6u);
  Play(out, eight);
  ASSERT_EQ(out->GetInputCount(), 8);
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(out->Input(k), first[size_t(k)]) << k;
    EXPECT_EQ(out->Input(k)->GetIndex(), k);
    EXPECT_EQ(out->Input(k)->GetType(), ConnType::Mono);
  }
  EXPECT_TRUE(out->ParkedInputs().empty());
}

TEST_F(AsioOutJack, LinkedInputsStayAsTemplatesOnFewerChannels) {
  UseServer(eight);
  auto* out = dynamic_cast<CInstAsioOut*>(Add(160));
  ASSERT_NE(out, nullptr);
  Play(out, eight);
  ASSERT_EQ(out->GetInputCount(), 8);
  for (int k = 0; k < 8; ++k) Link(Add(343), 0, out, k);
  Play(out, two);
  ASSERT_EQ(out->GetInputCount(), 8);
  EXPECT_TRUE(out->ParkedInputs().empty());
  for (int k = 0; k < 8; ++k) {
    CInstInput* in = out->Input(k);
    EXPECT_EQ(in->GetLinkCount(), 1) << k;
    if (k < 2) {
      EXPECT_EQ(in->GetType(), ConnType::Mono) << k;
      EXPECT_EQ(in->GetLabel(), "playback_" + std::to_string(k + 1));
    } else {
      EXPECT_EQ(in->GetType(), ConnType::Template) << k;
      EXPECT_EQ(in->GetLabel(), "*not applicable");
      EXPECT_EQ(out->Section().OutputPointer(k), nullptr) << k;  // nothing is sent for it
    }
  }
  EXPECT_NE(out->Section().OutputPointer(0), nullptr);
  // With a device: "Buffer=" first, then the sizes, the inputs and both listings.
  const std::string text = out->R2L_GetString(0, 0);
  EXPECT_EQ(text.rfind("Buffer=", 0), 0u) << text;
  EXPECT_NE(text.find("\r\nin7="), std::string::npos) << text;
  EXPECT_NE(text.find("***** Sample Rate ***** \r\n"), std::string::npos);
  // The saved record keeps all eight, so the links find their inputs on the next load.
  qv::CMemFile f;
  qv::CArchive ar(&f, qv::CArchive::store);
  out->SaveProperties(ar);
  const auto bytes = f.bytes();
  int32_t saved = 0;
  ASSERT_GE(bytes.size(), 4u);
  std::memcpy(&saved, bytes.data() + bytes.size() - 4, 4);
  EXPECT_EQ(saved, 8);
}

TEST_F(AsioOutJack, AFailedStartLeavesNothingSelected) {
  auto* out = dynamic_cast<CInstAsioOut*>(Add(160));
  ASSERT_NE(out, nullptr);
  setenv("JACK_DEFAULT_SERVER", "qvtest-absent-server", 1);
  AsioDriverList::Rebuild();
  out->FillDriverOptions();
  ASSERT_GE(out->GetOptionCount(), 1);
  qv::ClearRecordedMessageBoxes();
  out->ToggleOption(0);
  EXPECT_EQ(CSynth::s_driverState.load(), 0);
  EXPECT_EQ(out->GetSelectedIndex(), -1);
  EXPECT_FALSE(engine->IsAsioSelected());
  qv::RunPostedCalls();
  const auto boxes = qv::RecordedMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].text.find("qvtest-absent-server"), std::string::npos) << boxes[0].text;
  // With the server there the same option plays.
  Play(out, eight);
  EXPECT_EQ(out->GetSelectedIndex(), 0);
}

}  // namespace

// ---- Device inputs: the hand-over buffer read one sample per frame by the section.

#include "audio/audioin.h"
#include "compiler/code.h"

namespace {

TEST_F(AudioOutSection, AsioInFeedsAsioOutSampleForSample) {
  auto* in = dynamic_cast<CInstAsioIn*>(Add(158));
  auto* out = dynamic_cast<CInstAsioOut*>(Add(160));
  ASSERT_NE(in, nullptr);
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(in->GetOutputCount(), 2);
  ASSERT_NE(in->Part().Code(), nullptr);
  EXPECT_GT(in->Part().Code()->GetStageSize(1), 0) << in->Part().CodeText();
  LoadRecord(out, AsioOutRecord(-1, 2));
  Link(in, 0, out, 0);
  Link(in, 1, out, 1);
  out->CompileSection(engine->m_changeId);
  ASSERT_TRUE(out->Section().HasCode());
  std::vector<float> l(256), r(256);
  float* outs[2] = {l.data(), r.data()};
  // Before the first device buffer every output reads 0.
  out->ProcessBuffer(outs, 2, 256);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(l[size_t(i)], 0.0f);
  std::vector<float> a(256), b(256);
  for (int buf = 0; buf < 3; ++buf) {
    for (int i = 0; i < 256; ++i) {
      a[size_t(i)] = float(buf * 1000 + i) / 4096.0f;
      b[size_t(i)] = -float(i) / 512.0f;
    }
    const float* ins[2] = {a.data(), b.data()};
    in->PrepareBuffers(const_cast<float* const*>(ins), 2, 256);
    EXPECT_EQ(in->Part().ReadPosition(), 0);
    out->ProcessBuffer(outs, 2, 256);
    EXPECT_EQ(l, a) << buf;
    EXPECT_EQ(r, b) << buf;
    EXPECT_EQ(in->Part().ReadPosition(), 0);  // wrapped at the buffer length
  }
}

TEST_F(AudioOutSection, DirectSoundInToDirectSoundOut) {
  auto* in = dynamic_cast<CInstDirectSoundIn*>(Add(552));
  auto* out = dynamic_cast<CInstDirectSoundOut*>(Add(169));
  ASSERT_NE(in, nullptr);
  ASSERT_NE(out, nullptr);
  Link(in, 0, out, 0);
  Link(in, 1, out, 1);
  out->CompileSection(engine->m_changeId);
  ASSERT_TRUE(out->Section().HasCode());
  std::vector<int16_t> pcm(512), got(512);
  for (int i = 0; i < 256; ++i) {
    pcm[size_t(2 * i)] = int16_t(i * 128 - 32768);
    pcm[size_t(2 * i + 1)] = int16_t(32767 - i * 100);
  }
  in->ReadBuffer16(pcm.data(), 512);
  EXPECT_FLOAT_EQ(in->Part().Buffer(0)[0], -32768.0f / 32767.0f);
  out->ProcessBuffer16(got.data(), 512);
  for (int i = 0; i < 512; ++i) ASSERT_LE(std::abs(int(got[size_t(i)]) - int(pcm[size_t(i)])), 1) << i;
  EXPECT_EQ(got[0], -32768);  // -32768 / 32767 x 32767 saturates, never wraps
  EXPECT_EQ(got[1], 32767);
}

}  // namespace

// ---- Monitors: built into the running output's section by the engine's lists.

#include "audio/monitors.h"

namespace {

TEST_F(AudioOutSection, MonitorsSeeTheSectionOfTheOutput) {
  auto* out = dynamic_cast<CInstAsioOut*>(Add(160));
  ASSERT_NE(out, nullptr);
  LoadRecord(out, AsioOutRecord(-1, 1));
  CInst* counter = Add(343);
  Link(counter, 0, out, 0);
  auto* graph = dynamic_cast<CInstMonoToGraph2*>(Add(233));
  auto* m2f = dynamic_cast<CInstMonoToFloat*>(Add(227));
  ASSERT_NE(graph, nullptr);
  ASSERT_NE(m2f, nullptr);
  Link(counter, 0, graph, 0);
  Link(counter, 0, m2f, 0);
  auto* ns = AddOwn<miditest::Source>(static_cast<int>(ConnType::Int));
  Link(ns, 0, graph, 1);
  auto* rec = AddOwn<miditest::Recorder>(1);
  Link(m2f, 0, rec, 1);
  for (auto [asked, count] : std::vector<std::pair<int, int>>{{0, 1}, {-5, 1}, {100000, 44100}, {4, 4}}) {
    ns->value = asked;
    graph->L2R_TriggerId(graph->NewChangeId(), 1);
    EXPECT_EQ(graph->SampleCount(), count) << asked;
    EXPECT_EQ(graph->R2L_GetFloatArray(0, 0)->size(), size_t(count));
  }
  out->CompileSection(engine->m_changeId);
  ASSERT_TRUE(out->Section().HasCode());
  std::vector<float> ch(10);
  float* outs[1] = {ch.data()};
  out->ProcessBuffer(outs, 1, 10);  // the counter writes 0 .. 9
  const float* cap = graph->Capture();
  EXPECT_EQ(std::vector<float>(cap, cap + 4), (std::vector<float>{8, 9, 6, 7}));
  EXPECT_EQ(graph->WritePosition(), 2);
  graph->L2R_TriggerId(graph->NewChangeId(), 2);  // Get
  EXPECT_EQ(*graph->R2L_GetFloatArray(0, 0), (std::vector<float>{6, 7, 8, 9}));
  // Mono to Float: a new value sends once; the same value again sends nothing.
  m2f->L2R_TriggerId(m2f->NewChangeId(), 1);
  EXPECT_EQ(m2f->R2L_GetFloat(0, 0), 9.0f);
  m2f->L2R_TriggerId(m2f->NewChangeId(), 1);
  EXPECT_EQ(rec->triggers[1], 1);
  auto* eight = dynamic_cast<CInstMonoToGraph2*>(Add(555));
  ASSERT_NE(eight, nullptr);
  EXPECT_EQ(eight->Sources(), 8);
  EXPECT_NE(eight->GetHelpText().find("up to 8 mono signals"), std::string::npos);
  auto* four = dynamic_cast<CInstMonoToGraph2*>(Add(554));
  ASSERT_NE(four, nullptr);
  EXPECT_EQ(four->Sources(), 4);
  EXPECT_NE(four->GetHelpText().find("up to 4 mono signals"), std::string::npos);
  EXPECT_EQ(graph->GetHelpText().find("up to"), std::string::npos);
}

}  // namespace

// ---- Host audio output: built first at every rebuild, run by the host per buffer.

namespace {

TEST_F(AudioOutSection, HostOutputBuildsAtEveryRebuildAndRunsHostBuffers) {
  auto* host = dynamic_cast<CInstVQOut*>(Add(487));
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(engine->m_pHostAudioOut, host);
  CInst* counter = Add(343);
  Link(counter, 0, host, 1);  // Right
  engine->RebuildStreams(true);
  ASSERT_TRUE(host->Section().HasCode());
  EXPECT_EQ(engine->GetActiveSoundProcess(), host->GetSoundProcess());
  // Both output pointers are set, the unlinked Left reads offset 0 of the block.
  EXPECT_NE(host->Section().OutputPointer(0), nullptr);
  std::vector<float> l(64, 5.0f), r(64);
  host->RunHostBuffer(64, l.data(), r.data());
  for (int i = 0; i < 64; ++i) ASSERT_EQ(r[size_t(i)], float(i));
  host->RunHostBuffer(64, nullptr, r.data());
  EXPECT_EQ(r[0], 64.0f);
  // The host output keeps its counter across builds.
  engine->RebuildStreams(true);
  EXPECT_EQ(host->SampleCounter(), 128);
  EXPECT_EQ(host->R2L_GetString(0, 2).rfind("Data Size=", 0), 0u);
  host->Stop();
  EXPECT_EQ(engine->m_pHostAudioOut, nullptr);
  host->Start();
  EXPECT_EQ(engine->m_pHostAudioOut, host);
}

}  // namespace

// ---- Host inputs and the host mono output.

#include "audio/hostio.h"

namespace {

TEST_F(AudioOutSection, HostInputsReadTheirBuffersAndWrap) {
  auto* out = dynamic_cast<CInstAsioOut*>(Add(160));
  ASSERT_NE(out, nullptr);
  LoadRecord(out, AsioOutRecord(-1, 3));
  auto* vq = dynamic_cast<CInstVQIn*>(Add(500));
  auto* vst = dynamic_cast<CInstVstIn*>(Add(207));
  ASSERT_NE(vq, nullptr);
  ASSERT_NE(vst, nullptr);
  EXPECT_EQ(engine->m_pHostAudioIn, vq);
  Link(vq, 0, out, 0);
  Link(vq, 1, out, 1);
  Link(vst, 0, out, 2);
  out->CompileSection(engine->m_changeId);
  ASSERT_TRUE(out->Section().HasCode());
  std::vector<float> a(4), b(4), c(4);
  float* outs[3] = {a.data(), b.data(), c.data()};
  // No host writes the buffers here: silence.
  out->ProcessBuffer(outs, 3, 4);
  EXPECT_EQ(a, std::vector<float>(4, 0.0f));
  EXPECT_EQ(c, std::vector<float>(4, 0.0f));
  // The VST input reads ring index 8191, then 0; its position only grows.
  vst->Ring()[8191] = 1.0f;
  vst->Ring()[0] = 2.0f;
  vst->Ring()[1] = 3.0f;
  vst->SetReadPosition(8191);
  // The Audio Input reads index 16383 and then 0.
  vq->Left()[16383] = 4.0f;
  vq->Left()[0] = 5.0f;
  vq->Right()[16383] = -4.0f;
  for (int i = vq->ReadPosition(); i < 16383; i += 4) out->ProcessBuffer(outs, 3, std::min(4, 16383 - i));
  ASSERT_EQ(vq->ReadPosition(), 16383);
  vst->SetReadPosition(8191);
  out->ProcessBuffer(outs, 3, 3);
  EXPECT_EQ(c[0], 1.0f);
  EXPECT_EQ(c[1], 2.0f);
  EXPECT_EQ(c[2], 3.0f);
  EXPECT_EQ(vst->ReadPosition(), 8194);
  EXPECT_EQ(a[0], 4.0f);
  EXPECT_EQ(b[0], -4.0f);
  EXPECT_EQ(a[1], 5.0f);
  EXPECT_EQ(vq->ReadPosition(), 2);
  // Detach and reattach leave and join the host-input list once.
  vst->Detach();
  EXPECT_EQ(std::count(engine->m_vstIns.begin(), engine->m_vstIns.end(), vst), 0);
  vst->Reattach();
  EXPECT_EQ(std::count(engine->m_vstIns.begin(), engine->m_vstIns.end(), vst), 1);
  auto* mono = Add(332);
  ASSERT_NE(mono, nullptr);
  EXPECT_EQ(std::count(engine->m_monoExtOuts.begin(), engine->m_monoExtOuts.end(), mono), 1);
  mono->Detach();
  EXPECT_EQ(std::count(engine->m_monoExtOuts.begin(), engine->m_monoExtOuts.end(), mono), 0);
  mono->Reattach();
  EXPECT_EQ(std::count(engine->m_monoExtOuts.begin(), engine->m_monoExtOuts.end(), mono), 1);
}

}  // namespace

// ---- The control-panel button of ASIO In and ASIO Out: drawn below the option rows at the
// component's pixel origin, grey while no device is selected; a press there without a device
// is the option list's.

#include "platform/draw/draw.h"

namespace {

TEST_F(AudioOutSection, AsioInAndOutDrawTheirPanelButton) {
  for (int type : {158, 160}) {
    SCOPED_TRACE(type);
    auto* sel = dynamic_cast<CInstOptionSelector*>(Add(type));
    ASSERT_NE(sel, nullptr);
    ASSERT_EQ(sel->m_selection, -1);
    const float zoom = 8, px = 40, py = 24;
    qv::Bitmap bmp(400, 400, qv::PixelFormat32bppARGB);
    {
      qv::Graphics g(&bmp);
      sel->DrawOverlay(&g, px, py, zoom);
    }
    const float left = px + (sel->m_alignLeft ? sel->m_listWidth - 2.1f : 0.5f) * zoom;
    const float top = py + (float(sel->GetRowCount()) - 2.0f) * zoom;
    const float u = 1.6f * zoom / 8;
    // Inside the disc, away from the symbol's strokes: the fill of a button without a device.
    qv::Color c;
    bmp.GetPixel(int(left + 2.2f * u), int(top + 2.2f * u), &c);
    EXPECT_EQ(c.GetValue(), 0xff737373u);
    // The same point drawn by the option rows alone is not the button's grey.
    qv::Bitmap rows(400, 400, qv::PixelFormat32bppARGB);
    {
      qv::Graphics g(&rows);
      sel->DrawOptions(&g, px, py, zoom);
    }
    rows.GetPixel(int(left + 2.2f * u), int(top + 2.2f * u), &c);
    EXPECT_NE(c.GetValue(), 0xff737373u);
    EXPECT_TRUE(AsioPanelButtonHit(sel, (left - px) / zoom + 0.8f, (top - py) / zoom + 0.8f));
    EXPECT_FALSE(AsioPanelButtonHit(sel, (left - px) / zoom - 0.1f, (top - py) / zoom + 0.8f));
  }
}

}  // namespace

namespace {

// With a device selected, the driver button is a hit of the component (component-relative
// points), so the window delivers the press; the press arrives in the module's grid squares
// and opens the driver's panel (no driver open here: its box says so).
TEST_F(AudioOutSection, AsioDriverButtonIsHitAndPressedWhereItIsDrawn) {
  for (int type : {158, 160}) {
    SCOPED_TRACE(type);
    auto* sel = dynamic_cast<CInstOptionSelector*>(Add(type));
    ASSERT_NE(sel, nullptr);
    const float bx = (sel->m_alignLeft ? sel->m_listWidth - 2.1f : 0.5f) + 0.8f;
    const float by = float(sel->GetRowCount()) - 2.0f + 0.8f;
    EXPECT_FALSE(sel->PanelHitTest(bx, by)) << "no device: the button is not a hit";
    sel->m_selection = 0;
    EXPECT_TRUE(sel->PanelHitTest(bx, by));
    EXPECT_FALSE(sel->PanelHitTest(bx + 30, by + 30));
    if (type == 158) {
      qv::SetMessageBoxesHeadless(true);
      qv::ClearRecordedMessageBoxes();
      sel->m_x = 12;
      sel->m_y = 7;
      CMouseMsg press(CMouseMsg::LeftDown, 12 + bx, 7 + by, 8.0f);
      sel->OnPanelEvent(&press);
      const auto boxes = qv::RecordedMessageBoxes();
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].text, "No driver open");
    }
    sel->m_selection = -1;
  }
}

}  // namespace

namespace {

// A new ASIO Out (listing "JACK (default)") and a new Direct Sound Out (no devices, "<no
// devices>") at zoom 8: the "S" output sits at the list's right edge, as after a load, so no
// pin covers the text; the text's box holds none of the pin's green.
TEST_F(AudioOutSection, NewDeviceFacesKeepTheirTextClearOfTheStringPin) {
  auto* asio = dynamic_cast<CInstOptionSelector*>(Add(160));
  auto* ds = dynamic_cast<CInstOptionSelector*>(Add(169));
  ASSERT_TRUE(asio && ds);
  asio->m_options = {"JACK (default)"};
  ds->m_options.clear();
  const float zoom = 8;
  for (CInstOptionSelector* sel : {asio, ds}) {
    SCOPED_TRACE(sel->GetTypeId());
    ASSERT_GE(sel->GetOutputCount(), 1);
    EXPECT_EQ(int(sel->Output(0)->m_xOffset), int(sel->m_listWidth));
    qv::Bitmap bmp(800, 400, qv::PixelFormat32bppARGB);
    {
      qv::Graphics g(&bmp);
      qv::SolidBrush back{qv::Color(0xFFD0D0D0u)};
      g.FillRectangle(&back, 0.0f, 0.0f, 800.0f, 400.0f);
      sel->DrawOverlay(&g, float(sel->GetGridX()) * zoom, float(sel->GetGridY()) * zoom, zoom);
    }
    // The text's box: row 0 of the list (the empty text's box is row 0 widened by half a square).
    float rx, ry, rw, rh;
    sel->GetRowRect(0, &rx, &ry, &rw, &rh);
    const int x0 = int((float(sel->GetGridX()) + rx - 0.5f) * zoom), x1 = int((float(sel->GetGridX()) + rx + rw) * zoom);
    const int y0 = int((float(sel->GetGridY()) + ry) * zoom), y1 = int((float(sel->GetGridY()) + ry + rh) * zoom);
    int green = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        qv::Color c;
        bmp.GetPixel(x, y, &c);
        if (c.GetG() > c.GetR() + 40 && c.GetG() > c.GetB() + 40) ++green;
      }
    EXPECT_EQ(green, 0) << "the pin's green inside the text's box";
  }
}

}  // namespace
