// Once started, the audio thread allocates nothing: this binary counts every operator new
// made outside the main thread while ASIO Out plays a Mono Counter on a private JACK dummy
// server, over 500 buffers after a warm-up.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>

#include "audio/asiohost.h"
#include "audio/audioout.h"
#include "audio/jackdriver.h"
#include "core/audiodriver.h"
#include "core/synth.h"
#include "jack_fixture.h"
#include "midi_test_util.h"
#include "platform/archive.h"

namespace {
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};
std::thread::id g_main;
}  // namespace

void* operator new(std::size_t n) {
  if (g_counting.load(std::memory_order_relaxed) && std::this_thread::get_id() != g_main) ++g_allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

class NoAlloc : public miditest::EngineFixture {
 protected:
  void TearDown() override {
    if (CSynth::s_driverState.load() == 2) engine->StopAsio(true);
    EngineFixture::TearDown();
    server.Stop();
    AsioDriverList::Rebuild();
  }
  miditest::JackServer server;
};

TEST_F(NoAlloc, AudioThreadAllocatesNothingAfterWarmUp) {
  g_main = std::this_thread::get_id();
  ASSERT_TRUE(server.Start({"-r", "48000", "-p", "256"})) << server.why;
  AsioDriverList::RemoveSource("test");
  InstallJackDrivers();
  AsioDriverList::Rebuild();
  auto* out = dynamic_cast<CInstAsioOut*>(Add(160));
  ASSERT_NE(out, nullptr);
  {
    qv::CMemFile f;
    qv::CArchive ar(&f, qv::CArchive::store);
    ar << 12.0f << 8.0f << int32_t(-1) << int32_t(2);
    auto bytes = f.bytes();
    qv::CMemFile g(bytes.data(), bytes.size());
    qv::CArchive in(&g, qv::CArchive::load);
    out->LoadProperties(in, 115);
  }
  Link(Add(343), 0, out, 0);
  out->FillDriverOptions();
  out->ToggleOption(0);
  ASSERT_EQ(CSynth::s_driverState.load(), 2);
  ASSERT_TRUE(out->Section().HasCode());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // warm-up
  // The counter sees another thread's allocation.
  g_counting = true;
  std::thread([] {
    int* volatile p = new int(1);
    delete p;
  }).join();
  g_counting = false;
  ASSERT_GT(g_allocations.load(), 0);
  g_allocations = 0;
  // The section's counter, read under the engine lock (the audio thread writes it there).
  const auto counter = [out] {
    EngineLockGuard lock;
    return out->SampleCounter();
  };
  int64_t before = counter();
  g_counting = true;
  while (counter() - before < 500 * 256) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  g_counting = false;
  EXPECT_EQ(g_allocations.load(), 0);
}

}  // namespace
