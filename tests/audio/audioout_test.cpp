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
#include "core/audiodriver.h"
#include "core/inst_input.h"
#include "core/synth.h"
#include "jack_fixture.h"
#include "midi_test_util.h"
#include "platform/archive.h"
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
    ASSERT_TRUE(eight.Start({"-r", "48000", "-p", "256", "-P", "8", "-C", "2"}));
    ASSERT_TRUE(two.Start({"-r", "48000", "-p", "256", "-P", "2", "-C", "2"}));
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
