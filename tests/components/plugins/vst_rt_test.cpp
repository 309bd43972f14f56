// A plug-in's requests for a message box from inside its process call, made on an audio
// thread: counted by the real-time probe (tests/audio/rt_probe.h), which this binary links in
// front of the allocator and the pthread locks, the audio thread allocates nothing and takes
// no lock; the boxes and the call record follow on the main thread, in order.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>
#include <thread>
#include <vector>

#include "../../audio/rt_probe.h"
#include "components/plugins/vstplugin.h"
#include "core/audiomail.h"
#include "platform/msgbox.h"

namespace {

const std::string kDir = QV_TESTVST_DIR;

struct QuietOwner : IVstPluginOwner {
  void SendPluginMidi(int, int, int, int) override {}
  void OnUpdateDisplay() override {}
};

void Ask(const std::string& path, int bits) {
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(h, nullptr);
  auto ask = reinterpret_cast<void (*)(int)>(dlsym(h, "TestVstAsk"));
  ASSERT_NE(ask, nullptr);
  ask(bits);
  dlclose(h);
}

bool ProbeInFront() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#else
  return rtprobe_active() != 0;
#endif
}

TEST(VstRt, RequestBoxesFromTheAudioThreadAllocateNothingThereAndShowOnTheMainThread) {
  ASSERT_TRUE(ProbeInFront());
  qv::SetMessageBoxesHeadless(true);
  qv::ClearRecordedMessageBoxes();
  audiomail::RunPosted();
  VstCallLog log;
  QuietOwner owner;
  CVSTPlugin host(&owner, 44100.0, &log);
  const std::string path = kDir + "/Bass.Pro.so";
  ASSERT_EQ(host.Load(path), 0);
  std::vector<float> in(64), o1(64), o2(64);
  float* ins[] = {in.data()};
  float* outs[] = {o1.data(), o2.data()};
  // Once on the main thread: the block size is announced, the call record (a test aid) has
  // its entries; the boxes show at once.
  Ask(path, 1);
  host.Process(ins, outs, 64);
  ASSERT_EQ(log.messages.size(), 2u);
  ASSERT_EQ(qv::RecordedMessageBoxes().size(), 2u);
  log.messages.clear();
  log.messages.reserve(8);
  qv::ClearRecordedMessageBoxes();
  rtprobe_reset();
  std::thread audio([&] {
    rtprobe_watch_current(1);
    host.Process(ins, outs, 64);
    rtprobe_watch_current(0);
  });
  audio.join();
  Ask(path, 0);
  RtProbeCounts c;
  rtprobe_counts(&c);
  EXPECT_EQ(c.allocs, 0);
  EXPECT_EQ(c.frees, 0);
  EXPECT_EQ(c.plainLocks, 0);
  EXPECT_TRUE(log.messages.empty());
  EXPECT_TRUE(qv::RecordedMessageBoxes().empty());
  audiomail::RunPosted();
  const std::vector<std::string> asked{"audioMasterGetBlockSize", "audioMasterWillReplaceOrAccumulate"};
  EXPECT_EQ(log.messages, asked);
  std::vector<std::string> shown;
  for (const auto& b : qv::RecordedMessageBoxes()) shown.push_back(b.text);
  EXPECT_EQ(shown, asked);
}

}  // namespace
