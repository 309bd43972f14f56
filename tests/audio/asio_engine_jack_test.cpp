// An engine playing through ASIO Out on a private JACK dummy server, when the server goes
// (SIGTERM) or changes its buffer size, and while a long build holds the engine lock.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "audio/asiohost.h"
#include "audio/audioout.h"
#include "audio/jackdriver.h"
#include "core/audiodriver.h"
#include "core/optionselector.h"
#include "core/synth.h"
#include "jack_fixture.h"
#include "midi_test_util.h"
#include "platform/locks.h"
#include "platform/mainloop.h"
#include "platform/msgbox.h"

namespace {

class AsioEngineJack : public miditest::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    AsioDriverList::RemoveSource("test");
    InstallJackDrivers();
  }
  void TearDown() override {
    if (CSynth::s_driverState.load() == 2) engine->StopAsio(true);
    qv::RunPostedCalls();
    EngineFixture::TearDown();
    server.Stop();
    AsioDriverList::Rebuild();
  }
  // serverArgs: jackd's own options (the fixture's default is a generous client timeout).
  bool StartServer(const std::vector<std::string>& serverArgs = {"-t", "10000"}) {
    if (!server.Start({"-r", "48000", "-p", "256", "-P", "2", "-C", "2"}, serverArgs)) return false;
    AsioDriverList::Rebuild();
    return true;
  }
  // A Mono Counter into both channels of an ASIO Out, playing on driver 0.
  CInstAsioOut* Build() {
    auto* out = dynamic_cast<CInstAsioOut*>(Add(160));
    if (!out) return nullptr;
    out->FillDriverOptions();
    out->ToggleOption(0);
    CInst* counter = Add(343);
    for (int k = 0; k < out->GetInputCount() && k < 2; ++k) Link(counter, 0, out, k);
    return out;
  }
  // Polls (posted calls run meanwhile) until the condition holds; generous for a loaded machine.
  static bool WaitFor(const std::function<bool()>& cond, int seconds = 30) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      qv::RunPostedCalls();
      if (cond()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return cond();
  }
  // The output's own sample counter moves on: buffers run through the engine.
  static ::testing::AssertionResult Advances(CInstAsioOut* out) {
    const int64_t start = out->SampleCounter();
    if (WaitFor([&] { return out->SampleCounter() >= start + 4 * 256; })) return ::testing::AssertionSuccess();
    std::string boxes;
    for (const auto& b : qv::RecordedMessageBoxes()) boxes += " [" + b.text + "]";
    return ::testing::AssertionFailure() << "counter " << start << " -> " << out->SampleCounter() << ", driver state "
                                         << CSynth::s_driverState.load() << ", selection " << out->GetSelectedIndex()
                                         << ", started " << IsAsioStarted() << boxes;
  }
  miditest::JackServer server;
};

TEST_F(AsioEngineJack, ServerEndedWhilePlayingThenRestartedAndReselected) {
  ASSERT_TRUE(StartServer()) << server.why;
  CInstAsioOut* out = Build();
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(CSynth::s_driverState.load(), 2);
  ASSERT_TRUE(Advances(out));
  const std::string name = server.name();
  qv::ClearRecordedMessageBoxes();
  const int before = AsioResetRequests();
  server.Stop();  // SIGTERM
  ASSERT_TRUE(WaitFor([&] { return AsioResetRequests() > before; })) << "no reset request";
  // The reset finds no server: driver state none, both selections cleared, one message.
  ASSERT_TRUE(WaitFor([] { return CSynth::s_driverState.load() == 0; }));
  WaitFor([] { return !qv::RecordedMessageBoxes().empty(); }, 5);
  EXPECT_EQ(out->GetSelectedIndex(), -1);
  EXPECT_FALSE(engine->IsAsioSelected());
  const auto boxes = qv::RecordedMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].text.find(name), std::string::npos) << boxes[0].text;
  // The program goes on: a new server, the option ticked again, sound again.
  ASSERT_TRUE(StartServer()) << server.why;
  out->FillDriverOptions();
  out->ToggleOption(0);
  ASSERT_EQ(CSynth::s_driverState.load(), 2);
  EXPECT_TRUE(Advances(out));
}

TEST_F(AsioEngineJack, BufferSizeChangeRestartsAtTheNewSize) {
  ASSERT_TRUE(StartServer()) << server.why;
  CInstAsioOut* out = Build();
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(Advances(out));
  EXPECT_EQ(GetAsioBufferSize(), 256);
  // The Settings component's frame-size options answer the running driver's.
  auto* settings = dynamic_cast<CInstOptionSelector*>(Add(167));
  ASSERT_NE(settings, nullptr);
  auto option = [&](int n) {
    settings->SetSelected(n);
    return settings->R2L_GetInt(settings->NewChangeId(), 0);
  };
  EXPECT_EQ(option(2), 256);
  EXPECT_EQ(option(3), 256);
  EXPECT_EQ(option(4), 256);
  EXPECT_EQ(option(5), 0);  // one fixed size: no granularity
  const int before = AsioResetRequests();
  // The server's own tool, as a user would run it.
  const std::string cmd = "JACK_DEFAULT_SERVER=" + server.name() + " jack_bufsize 512 >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  ASSERT_TRUE(WaitFor([&] { return AsioResetRequests() > before; }));
  // The engine's reset: stop and start again on the same device, now at 512 frames.
  ASSERT_TRUE(WaitFor([] { return CSynth::s_driverState.load() == 2 && GetAsioBufferSize() == 512; }));
  EXPECT_EQ(out->GetSelectedIndex(), 0);
  EXPECT_TRUE(Advances(out));
  EXPECT_EQ(option(2), 512);
}

TEST_F(AsioEngineJack, LongBuildUnderTheEngineLockKeepsTheClient) {
  ASSERT_TRUE(StartServer({})) << server.why;  // JACK's own client timeout
  CInstAsioOut* out = Build();
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(Advances(out));
  const int before = AsioResetRequests();
  LockEngine();  // what a 300 ms stream build holds
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  UnlockEngine();
  // The client was not thrown out: buffers go on, no reset was asked, the device stays.
  EXPECT_TRUE(Advances(out));
  qv::RunPostedCalls();
  EXPECT_EQ(AsioResetRequests(), before);
  EXPECT_EQ(CSynth::s_driverState.load(), 2);
  EXPECT_EQ(out->GetSelectedIndex(), 0);
}

}  // namespace
