// A frame plug-in built by the tests: two Mono inputs ("A", "B") and one Mono output ("Out");
// it records every process call (lane, frames) for the test to read.
#include <cstdint>

#include "components/plugins/frameplugin.h"

extern "C" __attribute__((visibility("default"))) int g_frameCalls[64];
extern "C" __attribute__((visibility("default"))) int g_frameCallCount;
int g_frameCalls[64];
int g_frameCallCount = 0;

namespace {

class TestFrame : public ZTPluginInterface {
 public:
  explicit TestFrame(ZTPluginHostRecord* host) : m_host(host) {}
  int InputCount() override { return 2; }
  int OutputCount() override { return 1; }
  const char* InputName(int i) override { return i == 0 ? "A" : "B"; }
  const char* OutputName(int) override { return "Out"; }
  int InputType(int) override { return 6; }
  int OutputType(int) override { return 6; }
  void Trigger(int, int) override {}
  void Process(uint8_t*, int frames, int lane) override {
    if (g_frameCallCount < 32) {
      g_frameCalls[2 * g_frameCallCount] = lane;
      g_frameCalls[2 * g_frameCallCount + 1] = frames;
      ++g_frameCallCount;
    }
  }
  void AllocateFrameState(int*) override {}
  void InitFrameLane(uint8_t*, int) override {}

 private:
  ZTPluginHostRecord* m_host;
};

}  // namespace

// Exported as "main" (a C++ function cannot be named so).
extern "C" __attribute__((visibility("default"))) ZTPluginInterface* FrameMain(ZTPluginHostRecord* host) __asm__("main");
ZTPluginInterface* FrameMain(ZTPluginHostRecord* host) { return new TestFrame(host); }
