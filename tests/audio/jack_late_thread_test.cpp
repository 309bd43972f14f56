// A client's process thread that begins late: libjack's jack_activate gives up on a thread that
// has not run within about a second (a busy machine) and answers a failure, but the thread
// still begins afterwards and uses its client. Here the threads libjack starts from the test's
// own thread begin 2.5 s late (pthread_create is taken over in this executable): the driver's
// start fails with its message, its client is closed only once that thread has begun, and the
// process lives on; a start after that plays.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <thread>

#include "audio/asiohost.h"
#include "audio/jackdriver.h"
#include "audio/jackopen.h"
#include "core/audiodriver.h"
#include "jack_fixture.h"
#include "platform/msgbox.h"

namespace {

std::atomic<int> g_lateMs{0};
std::atomic<pthread_t> g_testThread{};
std::atomic<int> g_lateThreads{0};
std::atomic<int> g_begunLate{0};

struct LateStart {
  void* (*routine)(void*);
  void* arg;
  int ms;
};

void* BeginLate(void* p) {
  const LateStart s = *static_cast<LateStart*>(p);
  delete static_cast<LateStart*>(p);
  std::this_thread::sleep_for(std::chrono::milliseconds(s.ms));
  ++g_begunLate;
  return s.routine(s.arg);
}

bool FromLibjack(void* (*routine)(void*)) {
  Dl_info info{};
  return dladdr(reinterpret_cast<void*>(routine), &info) && info.dli_fname &&
         std::strstr(info.dli_fname, "libjack") != nullptr;
}

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*routine)(void*), void* arg) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const Create real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  const int ms = g_lateMs.load();
  if (ms > 0 && pthread_equal(pthread_self(), g_testThread.load()) && FromLibjack(routine)) {
    ++g_lateThreads;
    return real(thread, attr, &BeginLate, new LateStart{routine, arg, ms});
  }
  return real(thread, attr, routine, arg);
}

namespace {

class JackLateThread : public ::testing::Test {
 protected:
  void SetUp() override {
    qv::SetMessageBoxesHeadless(true);
    g_testThread.store(pthread_self());
    AsioDriverList::RemoveSource("test");
    InstallJackDrivers();
  }
  void TearDown() override {
    g_lateMs.store(0);
    StopAsio();
    SetActiveAsioEngine(nullptr);
    server.Stop();
    AsioDriverList::Rebuild();
  }
  miditest::JackServer server;
};

int32_t Silent(float* const*, float* const* outputs, int32_t, int32_t outs, int32_t frames, int32_t) {
  for (int o = 0; o < outs; ++o)
    for (int f = 0; f < frames; ++f) outputs[o][f] = 0.0f;
  return 0;
}

TEST_F(JackLateThread, AFailedActivationClosesItsClientOnceTheThreadBegan) {
  ASSERT_TRUE(server.Start({"-r", "48000", "-p", "256", "-C", "2", "-P", "2"})) << server.why;
  AsioDriverList::Rebuild();
  g_lateMs.store(2500);
  EXPECT_NE(StartAsio(0, 32, 32, nullptr), 0);
  EXPECT_FALSE(IsAsioStarted());
  EXPECT_NE(AsioOpenError().find("the client could not be activated"), std::string::npos) << AsioOpenError();
  EXPECT_GE(g_lateThreads.load(), 1) << "no thread of libjack was made late";
  g_lateMs.store(0);
  // The late thread begins, and the client goes after it.
  for (int i = 0; i < 1000 && g_begunLate.load() < g_lateThreads.load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(g_begunLate.load(), g_lateThreads.load());
  for (int i = 0; i < 1000 && qv::JackClientsAwaitingTheirThread() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(qv::JackClientsAwaitingTheirThread(), 0);
  // The driver starts now, and plays.
  StopAsio();
  ASSERT_EQ(OpenAsio(0, 32, 32, nullptr), 0) << AsioOpenError();
  AsioControl(0, reinterpret_cast<intptr_t>(&Silent), 0);
  ASSERT_EQ(RunAsio(), 0) << AsioOpenError();
  EXPECT_TRUE(IsAsioStarted());
}

}  // namespace
