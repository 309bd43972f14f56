// MIDI timings (aims: parser over 50 MB/s on random bytes; idle ring-to-push latency on the
// delivery thread, median under 100 us; a Note Event's trigger costs the same with 100,000
// notes pending as with 1,000). Uses a back end of its own, so no server is needed.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "audio/midibackend.h"
#include "audio/midicomponents.h"
#include "audio/mididevices.h"
#include "audio/midiparser.h"
#include "catalogue/catalogue.h"
#include "core/inst.h"
#include "core/synth.h"
#include "modules/instcustom.h"

namespace {

using Clock = std::chrono::steady_clock;

struct NullSink : MidiStreamParser::Sink {
  uint64_t shorts = 0, longs = 0;
  void OnShort(uint32_t) override { ++shorts; }
  void OnLong(const uint8_t*, uint32_t) override { ++longs; }
};

// One input device whose bytes the bench pushes itself.
class BenchBackend : public IMidiBackend {
 public:
  std::string ApiName() const override { return "bench"; }
  std::vector<std::string> InputNames() override { return {"Bench In"}; }
  std::vector<std::string> OutputNames() override { return {}; }
  bool OpenInput(int, const std::string&, std::string*) override { return true; }
  void CloseInput(int) override {}
  bool OpenOutput(int, const std::string&, std::string*) override { return false; }
  void CloseOutput(int) override {}
  SendResult Send(int, const uint8_t*, size_t) override { return SendResult::Closed; }
};

std::atomic<int64_t> g_arrived{0};

}  // namespace

int main() {
  // Parser throughput.
  std::vector<uint8_t> data(64 << 20);
  uint32_t x = 1;
  for (auto& b : data) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(x >> 24);
  }
  MidiStreamParser parser;
  NullSink sink;
  auto t0 = Clock::now();
  for (size_t i = 0; i < data.size(); i += 4096) parser.Feed(&data[i], std::min<size_t>(4096, data.size() - i), sink);
  double s = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("parser: %.1f MB/s (%llu short, %llu sysex pieces)\n", data.size() / s / 1e6,
              static_cast<unsigned long long>(sink.shorts), static_cast<unsigned long long>(sink.longs));

  // Idle latency: bytes into the ring, the delivery thread parses and pushes into the engine.
  SetMidiBackend(std::make_unique<BenchBackend>());
  InitSymbolLibrary();
  {
    CSynth engine;
    if (!OpenMidiInDevice(&engine, 0)) {
      std::printf("cannot open the bench device\n");
      return 1;
    }
    engine.m_midiInTable[0] = ModuleOps::AsInst(engine.m_pRootModule);
    GetEngineHooks().sendMidiEvent = [](CInst*, int, const MidiEvent&) {
      g_arrived = Clock::now().time_since_epoch().count();
    };
    std::vector<double> us;
    const uint8_t note[3] = {0x90, 0x3C, 0x40};
    for (int i = 0; i < 2000; ++i) {
      g_arrived = 0;
      auto sent = Clock::now();
      MidiInputBytes(0, note, 3);
      while (g_arrived == 0) std::this_thread::yield();
      us.push_back((g_arrived - sent.time_since_epoch().count()) / 1000.0);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::sort(us.begin(), us.end());
    std::printf("delivery latency: median %.1f us, 99%% %.1f us\n", us[us.size() / 2], us[us.size() * 99 / 100]);
    GetEngineHooks().sendMidiEvent = nullptr;
    MidiDevicesForgetEngine(&engine);
  }
  // Note Event: triggers that leave their note-offs pending an hour; the cost of a trigger
  // with few and with many pending.
  {
    CSynth engine;
    CInstCustom* root = engine.m_pRootModule;
    CInst* ne = nullptr;
    {
      GuiLockGuard gui(&engine);
      ne = root->CreateChildByType(&engine, root, 263, 10, 10);
      if (ne) root->Contents().AddComponent(ne);
    }
    auto* note = dynamic_cast<CInstNoteEvent*>(ne);
    if (!note) {
      std::printf("no Note Event\n");
      return 1;
    }
    note->m_duration = 3600 * 1000;
    int pending = 0;
    for (int upTo : {1000, 10000, 100000}) {
      const int batch = 1000;
      while (pending < upTo - batch) {
        note->L2R_TriggerId(note->NewChangeId(), 4);
        ++pending;
      }
      auto t1 = Clock::now();
      for (int i = 0; i < batch; ++i) note->L2R_TriggerId(note->NewChangeId(), 4);
      pending += batch;
      double per = std::chrono::duration<double, std::micro>(Clock::now() - t1).count() / batch;
      std::printf("note event trigger with %d pending: %.2f us\n", upTo, per);
    }
  }
  ShutdownMidiDevices();
  return 0;
}
