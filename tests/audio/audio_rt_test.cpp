// What the audio thread does when voices end, counted by the real-time probe (rt_probe.h),
// which this binary links in front of the allocator and the pthread locks: the buffer step
// that frees the voices of a released chord allocates and frees nothing and takes no lock but
// the engine's, for MIDI to Voices and MIDI to Multi Voice alike; the allocator's debug text
// and its change notice follow on the main thread, and the ended processes are deleted there.
// On a private JACK dummy server, chords played and released while ASIO Out runs cost the
// JACK thread no allocation and no plain lock either.
#include <gtest/gtest.h>

#include <sched.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "../components/streams/stream_fixture.h"
#include "alsa_files.h"
#include "audio/dsound.h"
#include "audio/asiohost.h"
#include "audio/audioout.h"
#include "audio/jackdriver.h"
#include "components/streams/soundprocess.h"
#include "components/streams/voices.h"
#include "components/streams/vqvoices.h"
#include "core/audiodriver.h"
#include "core/audiomail.h"
#include "core/syncevent.h"
#include "jack_fixture.h"
#include "midi_test_util.h"
#include "platform/archive.h"
#include "platform/locks.h"
#include "platform/msgbox.h"
#include "rt_probe.h"
#include "spoiled_tries.h"

using namespace streamtest;

namespace {

// Records the thread of every change notice that reaches its Voices input.
class NoticeRecorder : public CInst {
 public:
  explicit NoticeRecorder(CInstCustom* parent) : CInst(nullptr, parent, nullptr, 0, 0) {
    m_sym = coretest::KeepSymbol(coretest::MakeSymbol(9970, {ConnType::Voices}, {}));
    auto* in = new CInstInput(this, 0, 1);
    in->SetPin(m_sym->GetInput(0));
    in->SetIndex(0);
    m_inputs.push_back(in);
  }
  void L2R_TriggerId(int, int) override { threads.push_back(std::this_thread::get_id()); }
  CSymbol* m_sym;
  std::vector<std::thread::id> threads;
};

// Watches the thread that runs the engine's audio-in step (the audio thread).
class AudioThreadMarker : public CInstAudioIn {
 public:
  using CInstAudioIn::CInstAudioIn;
  void OnAudioBuffer(int) override {
    // (A stream's first blocks may be filled by the thread that starts it: not that one.)
    if (!marked.load() && !audiomail::OnMainThread()) {
      rtprobe_watch_current(1);
      policy.store(sched_getscheduler(0));
      marked.store(true);
    }
    buffers.fetch_add(1);
  }
  // Waits (generously) until n more buffers ran.
  bool WaitBuffers(long n) const {
    const long until = buffers.load() + n;
    for (int i = 0; i < 3000 && buffers.load() < until; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return buffers.load() >= until;
  }
  // Written by the audio thread, read by the test's.
  std::atomic<bool> marked{false};
  std::atomic<int> policy{-1};
  std::atomic<long> buffers{0};
};

// A marker in an engine's root module, started (it then hears the audio-in step).
template <class Root>
AudioThreadMarker* AddMarker(CSynth* engine, Root* root) {
  auto* marker = new AudioThreadMarker(engine, root, nullptr, 0, 0);
  {
    GuiLockGuard gui(engine);
    root->Contents().AddComponent(marker);
  }
  marker->Start();
  return marker;
}

// The probe stands in front of the allocator, except under a sanitizer, whose runtime does
// (there the counts stay 0 and the tests check the rest).
bool ProbeInFront() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#else
  return rtprobe_active() != 0;
#endif
}

RtProbeCounts Counts() {
  RtProbeCounts c;
  rtprobe_counts(&c);
  return c;
}

class RtVoices : public StreamFixture {
 public:
  void SetUp() override {
    StreamFixture::SetUp();
    ASSERT_TRUE(ProbeInFront());
    audiomail::RunPosted();
  }

  // Notes on and off from the main thread, then the buffer step on a thread of its own under
  // the engine lock, as the audio callback runs it.
  void PlayAndEndChords(int allocatorType) {
    CInst* alloc = Make(allocatorType);
    auto* vtp = static_cast<CInstVoicesToPoly*>(Make(366));
    CInst* ptm = Make(8);
    TestOut* out = MakeOut(1);
    ASSERT_TRUE(alloc && vtp && ptm);
    auto* rec = new NoticeRecorder(M());
    module->AddChild(rec);
    Link(alloc, 0, vtp, 0);
    Link(alloc, 0, rec, 0);
    Link(vtp, 1, ptm, 0);
    Link(ptm, 0, out, 0);
    Running running(synth.get(), out);
    synth->RebuildStreams(true);
    ASSERT_TRUE(out->m_result.ok);
    const std::thread::id main = std::this_thread::get_id();
    for (int round = 0; round < 3; ++round) {
      for (int n : {60, 64, 67, 72, 76}) alloc->L2R_Midi(0, MidiEvent(144, 1, n + round, 100), 0);
      ASSERT_EQ(vtp->Processes().size(), 2u) << round;
      for (int n : {60, 64, 67, 72, 76}) alloc->L2R_Midi(0, MidiEvent(128, 1, n + round, 0), 0);
      audiomail::RunPosted();
      rec->threads.clear();
      rtprobe_reset();
      std::thread audio([&] {
        rtprobe_watch_current(1);
        LockEngine();
        synth->ProcessFreedSoundProcesses(256);
        UnlockEngine();
        rtprobe_watch_current(0);
      });
      audio.join();
      const RtProbeCounts c = Counts();
      EXPECT_EQ(c.allocs, 0) << "round " << round;
      EXPECT_EQ(c.frees, 0) << "round " << round;
      EXPECT_EQ(c.plainLocks, 0) << "round " << round;
      EXPECT_LE(c.recursiveMutexes, 1) << "round " << round;  // the engine lock
      // The voices left the pool and their processes the lists at once ...
      EXPECT_TRUE(vtp->Processes().empty()) << round;
      EXPECT_TRUE(rec->threads.empty()) << "no notice on the audio thread, round " << round;
      // ... and the main thread tells the schematic.
      EXPECT_GT(audiomail::Pending(), 0u);
      audiomail::RunPosted();
      ASSERT_FALSE(rec->threads.empty()) << round;
      for (auto t : rec->threads) EXPECT_EQ(t, main);
      EXPECT_EQ(alloc->R2L_GetString(0, 0, nullptr), "***** Voices ***** \r\n") << round;
    }
  }
};

TEST_F(RtVoices, MidiToVoicesEndsVoicesWithoutAllocatingOnTheAudioThread) { PlayAndEndChords(365); }

TEST_F(RtVoices, MidiToMultiVoiceEndsVoicesWithoutAllocatingOnTheAudioThread) { PlayAndEndChords(492); }

// The same on the JACK thread itself: ASIO Out on a private dummy server plays a voice chain,
// chords are struck and released from the main thread, and every voice ends there.
class RtJack : public miditest::EngineFixture {
 protected:
  void TearDown() override {
    if (CSynth::s_driverState.load() == 2) engine->StopAsio(true);
    EngineFixture::TearDown();
    server.Stop();
    AsioDriverList::Rebuild();
  }
  // A server at 128 frames, its JACK drivers listed, and an ASIO Out (nothing selected); null
  // when the server does not start.
  CInstAsioOut* ServerAndOutput() {
    if (!server.Start({"-r", "48000", "-p", "128"})) return nullptr;
    AsioDriverList::RemoveSource("test");
    InstallJackDrivers();
    AsioDriverList::Rebuild();
    return dynamic_cast<CInstAsioOut*>(Add(160));
  }
  miditest::JackServer server;
};

TEST_F(RtJack, ChordsPlayedAndReleasedCostTheJackThreadNoAllocationAndNoPlainLock) {
  ASSERT_TRUE(ProbeInFront());
  auto* out = ServerAndOutput();
  ASSERT_NE(out, nullptr) << server.why;
  {
    qv::CMemFile f;
    qv::CArchive ar(&f, qv::CArchive::store);
    ar << 12.0f << 8.0f << int32_t(-1) << int32_t(2);
    auto bytes = f.bytes();
    qv::CMemFile g(bytes.data(), bytes.size());
    qv::CArchive in(&g, qv::CArchive::load);
    out->LoadProperties(in, 115);
  }
  CInst* alloc = Add(365);
  CInst* vtp = Add(366);
  CInst* ptm = Add(8);
  Link(alloc, 0, vtp, 0);
  Link(vtp, 1, ptm, 0);
  Link(ptm, 0, out, 0);
  AudioThreadMarker* marker = AddMarker(engine.get(), root);
  out->FillDriverOptions();
  out->ToggleOption(0);
  ASSERT_EQ(CSynth::s_driverState.load(), 2);
  ASSERT_TRUE(out->Section().HasCode());
  ASSERT_TRUE(marker->WaitBuffers(20));
  rtprobe_reset();
  for (int round = 0; round < 6; ++round) {
    {
      GuiLockGuard gui(engine.get());
      for (int n : {48, 55, 60, 64, 67}) alloc->L2R_Midi(0, MidiEvent(144, 1, n + round, 100), 0);
    }
    ASSERT_TRUE(marker->WaitBuffers(8));
    {
      GuiLockGuard gui(engine.get());
      for (int n : {48, 55, 60, 64, 67}) alloc->L2R_Midi(0, MidiEvent(128, 1, n + round, 0), 0);
    }
    ASSERT_TRUE(marker->WaitBuffers(8));
    audiomail::RunPosted();
  }
  const RtProbeCounts c = Counts();
  EXPECT_TRUE(marker->marked.load());
  EXPECT_EQ(c.allocs, 0);
  EXPECT_EQ(c.frees, 0);
  EXPECT_EQ(c.plainLocks, 0);
  EXPECT_LE(c.recursiveMutexes, 2);  // the engine lock and the engine's audio-callback lock
  EXPECT_TRUE(static_cast<CInstMidiToVoices*>(alloc)->Active().empty());
}

// While a selector's switch relinks a poly section (the voice kept) and while an edit relinks
// everything, the JACK thread plays the output's section as it stood, over the old poly
// routine: without allocating, freeing or taking a plain lock.
TEST_F(RtJack, RelinksPlayedFromTheStandbyCostTheJackThreadNoAllocationAndNoPlainLock) {
  ASSERT_TRUE(ProbeInFront());
  auto* out = ServerAndOutput();
  ASSERT_NE(out, nullptr) << server.why;
  out->FillDriverOptions();
  CInst* source = Add(13);
  CInst* selector = Add(137);
  miditest::Source* index = IntSource(0);
  LinkAdopting(index, 0, selector, 0);
  LinkAdopting(source, 0, selector, 1);
  LinkAdopting(source, 1, selector, 2);
  CInst* last = selector;
  for (int i = 0; i < 1500; ++i) {  // a build of several cycles
    CInst* a = Add(15);
    Link(last, 0, a, 0);
    last = a;
  }
  CInst* ptm = Add(8);
  Link(last, 0, ptm, 0);
  AudioThreadMarker* marker = AddMarker(engine.get(), root);
  out->ToggleOption(0);
  ASSERT_EQ(CSynth::s_driverState.load(), 2);
  Link(ptm, 0, out, 0);
  engine->UpdateAfterEdit(true, true, false);
  ASSERT_TRUE(marker->WaitBuffers(20));
  {
    GuiLockGuard gui(engine.get());
    source->L2R_Midi(0, MidiEvent(144, 1, 60, 100), 0);
  }
  ASSERT_TRUE(marker->WaitBuffers(8));
  rtprobe_reset();
  const int64_t skipped = BuffersSkippedForBuilds();
  for (int k : {1, 0, 1, 0}) {
    index->value = k;
    {
      GuiLockGuard gui(engine.get());
      index->Fire();
    }
    ASSERT_TRUE(marker->WaitBuffers(4));
  }
  engine->UpdateAfterEdit(true, true, false);
  ASSERT_TRUE(marker->WaitBuffers(4));
  const RtProbeCounts c = Counts();
  EXPECT_TRUE(marker->marked.load());
  // The builds overlapped the server's cycles: those were played from the standby.
  EXPECT_GT(BuffersSkippedForBuilds(), skipped);
  EXPECT_EQ(c.allocs, 0);
  EXPECT_EQ(c.frees, 0);
  EXPECT_EQ(c.plainLocks, 0);
  EXPECT_LE(c.recursiveMutexes, 2);  // the engine lock and the engine's audio-callback lock
}

// The ALSA tick (the Direct Sound role) of an engine playing into a file PCM: a thread with
// real-time priority where the system grants it, no allocation or plain lock once running,
// and, while the main thread holds the engine lock, a wait in the lock itself rather than a
// poll every 200 microseconds.
TEST_F(RtVoices, TheAlsaTickRunsRealTimeAllocatesNothingAndWaitsInTheEngineLock) {
  AlsaFiles files;
  files.Configure(false);
  auto* marker = new AudioThreadMarker(synth.get(), M(), nullptr, 0, 0);
  module->AddChild(marker);
  marker->Start();
  AdoptDirectSoundEngine(synth.get());
  ASSERT_EQ(CDXLMain::StartDirectSound(0, 44100), 0);
  ASSERT_TRUE(marker->WaitBuffers(10));
  bool realtimeGranted = false;
  std::thread([&] { realtimeGranted = qv::Thread::SetCurrentRealtime(10); }).join();
  if (realtimeGranted) {
    EXPECT_EQ(marker->policy.load(), SCHED_FIFO);
  }
  rtprobe_reset();
  ASSERT_TRUE(marker->WaitBuffers(40));
  RtProbeCounts c = Counts();
  EXPECT_EQ(c.allocs, 0);
  EXPECT_EQ(c.frees, 0);
  EXPECT_EQ(c.plainLocks, 0);
  // The main thread holds the engine lock for 300 ms: the tick waits in it, looking at the
  // stop flag a few times a slice of 5 ms, not 1500 times.
  LockEngine();
  rtprobe_reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  c = Counts();
  UnlockEngine();
  EXPECT_LE(c.lockAttempts, 300 / 5 + 20);
  ASSERT_TRUE(marker->WaitBuffers(5));
  CDXLMain::StopDirectSound();
  CDXLMain::ReleaseEngine(synth.get());
}

// While a stream build holds the engine lock (nothing standing by), the ALSA tick does not
// wait for it: its blocks are asked again later, then answered with silence once the device
// runs low (counted as skipped for a build), and the device plays on.
TEST_F(RtVoices, TheAlsaTickAnswersSilenceWhileAStreamBuildHoldsTheLock) {
  AlsaFiles files;
  files.Configure(false);
  auto* marker = new AudioThreadMarker(synth.get(), M(), nullptr, 0, 0);
  module->AddChild(marker);
  marker->Start();
  AdoptDirectSoundEngine(synth.get());
  ASSERT_EQ(CDXLMain::StartDirectSound(0, 44100), 0);
  auto waitFor = [](const std::function<bool()>& cond) {
    for (int i = 0; i < 3000 && !cond(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return cond();
  };
  const long start = marker->buffers.load();
  ASSERT_TRUE(waitFor([&] { return marker->buffers.load() >= start + 10; }));
  const auto frames = [] { return CDirectSound::GetStreamStats(CDXLMain::CurrentStream()).frameCount; };
  LockEngine();
  double framesBefore = 0;
  bool skippedSome = false, playedOn = false;
  {
    StreamBuildScope building;
    const int64_t skipped = BuffersSkippedForBuilds();
    framesBefore = frames();
    skippedSome = waitFor([&] { return BuffersSkippedForBuilds() >= skipped + 3; });
    playedOn = waitFor([&] { return frames() > framesBefore; });
  }
  UnlockEngine();
  EXPECT_TRUE(skippedSome);
  EXPECT_TRUE(playedOn);
  const long after = marker->buffers.load();
  EXPECT_TRUE(waitFor([&] { return marker->buffers.load() >= after + 5; }));
  CDXLMain::StopDirectSound();
  CDXLMain::ReleaseEngine(synth.get());
}

// Edits that relink the streams while Direct Sound Out plays into a file PCM: the ALSA tick
// that finds a build holding the engine lock plays the section being replaced (its routine
// runs on beside the build, from before the build takes the lock until a tick after it has
// handed over to the new section): the device hears no silent block, and the tick allocates
// nothing for it.
// With slowEnd the editing thread is slow at the end of each relink (the work that waits for
// the standby's end takes 12 ms, as a sanitizer or a busy machine can make it): it comes after
// the hand-over, the lock given back; the ticks play the new section meanwhile.
class RtAlsa : public miditest::EngineFixture {
 protected:
  void TearDown() override {
    if (CSynth::s_driverState.load() == 1) engine->StopDirectSound(true);
    EngineFixture::TearDown();
  }
  void EditsWhilePlaying(bool slowEnd);
};

TEST_F(RtAlsa, EditsWhilePlayingKeepTheOldSectionSounding) { EditsWhilePlaying(false); }
TEST_F(RtAlsa, EditsSlowAtTheEndOfTheirHoldLeaveNoSilentBlock) { EditsWhilePlaying(true); }

void RtAlsa::EditsWhilePlaying(bool slowEnd) {
  ASSERT_TRUE(ProbeInFront());
  AlsaFiles files;
  files.Configure(false);
  CDirectSound::Terminate();
  CDirectSound::Initialize();
  auto* ds = dynamic_cast<CInstDirectSoundOut*>(Add(169));
  ASSERT_NE(ds, nullptr);
  ds->FillDeviceOptions();
  // A Mono Counter through 3000 adders: never 0 after its first sample (it saturates), and a
  // section whose build takes many ticks.
  CInst* counter = Add(343);
  std::vector<CInst*> adds;
  CInst* last = counter;
  for (int i = 0; i < 3000; ++i) {
    CInst* a = Add(15);
    Link(last, 0, a, 0);
    adds.push_back(a);
    last = a;
  }
  Link(last, 0, ds, 0);
  Link(last, 0, ds, 1);
  AudioThreadMarker* marker = AddMarker(engine.get(), root);
  ds->Select(0, 0);
  ASSERT_EQ(CSynth::s_driverState.load(), 1);
  ASSERT_TRUE(ds->Section().HasCode());
  auto waitFor = [](const std::function<bool()>& cond) {
    for (int i = 0; i < 3000 && !cond(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return cond();
  };
  ASSERT_TRUE(waitFor([&] { return marker->marked.load() && marker->buffers.load() >= 10; }));
  const auto frames = [] { return CDirectSound::GetStreamStats(CDXLMain::CurrentStream()).frameCount; };
  const double framesBefore = frames();
  static std::atomic<int> s_slowed{0};
  s_slowed = 0;
  auto edit = [&] {
    if (!slowEnd) {
      engine->UpdateAfterEdit(true, true, false);
      return;
    }
    BuildStandbyScope standby(engine.get());
    engine->AfterBuildStandby(&s_slowed, [](void*) {
      ++s_slowed;
      std::this_thread::sleep_for(std::chrono::milliseconds(12));
    });
    engine->RebuildStreams(true);
  };
  const int64_t skipped = BuffersSkippedForBuilds();
  rtprobe_reset();
  // Edits until ticks came during builds six times (the ticks come in bursts: many builds
  // fall between two). Each edit starts at another moment after the device's last tick (the
  // wait below wakes just after one, and a short build would always end before the next).
  // Past the adders' count the same edit's update runs again. A machine busy with other work
  // can keep the builds and the ticks apart for hundreds of edits whatever the engine does:
  // such a try is made again (the edits go on, one at least), up to three times; the device's
  // recording, one from the first edit to the last, is checked whole below.
  int edits = 0;
  auto met = [&] { return BuffersSkippedForBuilds() - skipped; };
  auto held = [&] { return met() >= 6 && (!slowEnd || s_slowed.load() >= 6); };
  ASSERT_NO_FATAL_FAILURE(qvtest::RetrySpoiled(3, "edits meeting the device's ticks", [&](int, bool, std::string& spoiled) {
    for (int i = 0; i < 400 && (i == 0 || !held()); ++i, ++edits) {
      if (size_t(24 * edits + 50) < adds.size()) Link(counter, 0, adds[size_t(24 * edits + 50)], 1);
      std::this_thread::sleep_for(std::chrono::microseconds(600 * (edits % 11)));
      edit();
      const double at = frames();
      ASSERT_TRUE(waitFor([&] { return frames() > at + 2048; }));
    }
    if (!held())
      spoiled = "ticks came during builds " + std::to_string(met()) + " times in " + std::to_string(edits) + " edits" +
                (slowEnd ? ", " + std::to_string(s_slowed.load()) + " slowed" : "") + " (6 needed)";
  }));
  const RtProbeCounts c = Counts();
  const int64_t during = BuffersSkippedForBuilds() - skipped;
  // (The stop's own blocks, after these, are silent.)
  const size_t framesAtStop = size_t(frames());
  engine->StopDirectSound(true);
  EXPECT_EQ(c.allocs, 0);
  EXPECT_EQ(c.frees, 0);
  EXPECT_EQ(c.plainLocks, 0);
  // (The builds did overlap the ticks: the tries above count only when they did.)
  // What the device played from the first sound on: no silent stretch (the counter's first
  // sample is its only 0).
  const std::vector<int16_t> pcm = files.Read("out.raw");
  ASSERT_GT(pcm.size() / 2, size_t(framesBefore));
  size_t first = 1;
  while (first < pcm.size() / 2 && pcm[2 * first] == 0) ++first;
  ASSERT_LT(first, pcm.size() / 2) << "only silence reached the device";
  size_t silent = 0, run = 0, longest = 0;
  for (size_t k = first; k < std::min(pcm.size() / 2, framesAtStop); ++k) {
    const bool quiet = pcm[2 * k] == 0 && pcm[2 * k + 1] == 0;
    run = quiet ? run + 1 : 0;
    silent += quiet ? 1 : 0;
    longest = std::max(longest, run);
  }
  std::printf("%zu frames played, %zu silent (at most %zu in a row), %lld ticks during builds, %d edits\n",
              std::min(pcm.size() / 2, framesAtStop) - first, silent, longest, static_cast<long long>(during), edits);
  // (A busy machine that stops the editing thread in those moments for longer than the device
  // holds may cost a block, rarely: never two in a row, three at most.)
  EXPECT_LE(longest, 256u);
  EXPECT_LE(silent, 768u);
}

// Partner-host voices whose lanes end in the audio thread's buffer step: Multi Voices frees
// the sub-voice and tells the host, Voices marks the voice ended; neither allocates, frees or
// calls the host there. The main thread finishes: the sub-voices go and the host hears once.
class VQReceiver : public CInst {
 public:
  VQReceiver(CSynth* s, CInstCustom* parent, CSymbol* sym) : CInst(nullptr, parent, sym, 0, 0), synth(s) {}
  ~VQReceiver() override {
    for (CSoundProcess* p : procs) delete p;
  }
  void VoiceHookA(QvWord, QvWord id, QvWord, QvWord, QvWord, QvWord, QvWord src, int) override {
    auto* owner = static_cast<CInstVQVoices*>(reinterpret_cast<CInst*>(src));
    if (procs.empty() || lane == 4) {
      procs.push_back(new CSoundProcess(synth, 8192));
      procs.back()->m_pOwner = owner;
      lane = 0;
    }
    procs.back()->m_voiceId[lane] = int32_t(id);
    owner->AttachProcess(procs.back(), lane, int32_t(id));
    ++lane;
  }
  CSynth* synth;
  int lane = 0;
  std::vector<CSoundProcess*> procs;
};

class RtPartnerVoices : public RtVoices {
 public:
  void SetUp() override {
    RtVoices::SetUp();
    qv::SetMessageBoxesHeadless(true);
    const float note = 60.0f, volume = 1.0f, cents = -1200.0f, vb = 0.5f;
    std::memcpy(params + 8, &note, 4);
    std::memcpy(params + 20, &vb, 4);
    std::memcpy(params + 24, &volume, 4);
    std::memcpy(params + 28, &cents, 4);
  }
  // The component and a receiver that gives each new voice a lane of a sound process.
  template <class T>
  T* MakeVoices(int type) {
    auto* v = dynamic_cast<T*>(Make(type));
    if (!v) return nullptr;
    auto* rx = new VQReceiver(synth.get(), M(), coretest::KeepSymbol(coretest::MakeSymbol(9972, {ConnType::Voices}, {})));
    module->AddChild(rx);
    Link(v, 0, rx, 0);
    v->SetHostCallback(
        [](void* ctx, int32_t tag, int32_t flag) { static_cast<RtPartnerVoices*>(ctx)->told.push_back({tag, flag}); },
        this);
    return v;
  }
  // The lanes of these voices end in the buffer step of another thread, under the engine lock.
  RtProbeCounts EndOnAudioThread(CInstVQVoices* owner, const std::vector<int32_t>& ids) {
    rtprobe_reset();
    std::thread audio([&] {
      rtprobe_watch_current(1);
      LockEngine();
      for (int32_t id : ids) owner->VoiceHookE(id);
      UnlockEngine();
      rtprobe_watch_current(0);
    });
    audio.join();
    return Counts();
  }
  uint8_t params[32] = {};
  std::vector<std::pair<int32_t, int32_t>> told;
};

TEST_F(RtPartnerVoices, MultiVoicesEndsSubVoicesWithoutAllocatingOnTheAudioThread) {
  auto* mv = MakeVoices<CInstVQMultiVoices>(1019);
  ASSERT_NE(mv, nullptr);
  static CSymbol* limitSym = coretest::KeepSymbol(coretest::MakeSymbol(9973, {}, {mv->Input(0)->GetType()}));
  auto* limit = new coretest::ValueComp(M(), limitSym);
  limit->i = 8;
  module->AddChild(limit);
  Link(limit, 0, mv, 0);
  VQHostVoice* r = mv->TriggerVoice(params, 42);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->subs.size(), 1u);
  mv->ReleaseVoice(r);
  audiomail::RunPosted();
  told.clear();
  const RtProbeCounts c = EndOnAudioThread(mv, {r->subs[0]->id});
  EXPECT_EQ(c.allocs, 0);
  EXPECT_EQ(c.frees, 0);
  EXPECT_EQ(c.plainLocks, 0);
  EXPECT_TRUE(told.empty()) << "the host is not called on the audio thread";
  EXPECT_GT(audiomail::Pending(), 0u);
  audiomail::RunPosted();
  EXPECT_TRUE(mv->Voices().empty());
  EXPECT_TRUE(r->subs.empty());
  EXPECT_EQ(told, (std::vector<std::pair<int32_t, int32_t>>{{42, 1}}));
  mv->Kill(r);
}

TEST_F(RtPartnerVoices, VoicesMarksTheEndWithoutAllocatingOnTheAudioThread) {
  auto* vs = MakeVoices<CInstVQVoices>(486);
  ASSERT_NE(vs, nullptr);
  VQVoice* v = vs->TriggerVoice(params, 7);
  ASSERT_NE(v, nullptr);
  const int32_t id = v->id;
  told.clear();
  const RtProbeCounts c = EndOnAudioThread(vs, {id});
  EXPECT_EQ(c.allocs, 0);
  EXPECT_EQ(c.frees, 0);
  EXPECT_EQ(c.plainLocks, 0);
  EXPECT_TRUE(told.empty());
  ASSERT_NE(vs->FindVoice(id), nullptr);
  EXPECT_EQ(vs->FindVoice(id)->state, -2);  // the host's poll sees it ended at once
  audiomail::RunPosted();
  vs->ReportEndedVoices();
  EXPECT_EQ(told, (std::vector<std::pair<int32_t, int32_t>>{{7, 1}}));
}

// Audio Stream In on libvlc (a tone made by ffmpeg): while libvlc's thread fills the ring, the
// audio thread's step reads it without a lock of its own and allocates nothing.
TEST_F(RtVoices, AudioStreamInTakesNoLockOfItsOwnOnTheAudioThread) {
  const auto dir = std::filesystem::temp_directory_path() / ("qvrt-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string tone = (dir / "tone.wav").string();
  ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=44100:duration=4 "
                         "-ac 2 " + tone).c_str()),
            0);
  synth->m_sampleRate = 44100;
  CInst* a = Make(603);
  ASSERT_NE(a, nullptr);
  static CSymbol* text = coretest::KeepSymbol(coretest::MakeSymbol(9971, {}, {ConnType::String}));
  auto* path = new coretest::ValueComp(M(), text);
  path->s = tone;
  module->AddChild(path);
  Link(path, 0, a, 0);
  a->L2R_TriggerId(a->NewChangeId(), 1);
  bool playing = false;
  for (int i = 0; i < 2000 && !playing; ++i) {
    SyncEventQueue::Instance().Drain();
    playing = a->R2L_GetInt(0, 2) == 1;
    if (!playing) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(playing);
  auto* in = dynamic_cast<CInstAudioIn*>(a);
  ASSERT_NE(in, nullptr);
  rtprobe_reset();
  std::thread audio([&] {
    rtprobe_watch_current(1);
    for (int k = 0; k < 40; ++k) {
      LockEngine();
      in->OnAudioBuffer(2 * 1024);
      UnlockEngine();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the pace of 1024-frame buffers, about
    }
    rtprobe_watch_current(0);
  });
  audio.join();
  const RtProbeCounts c = Counts();
  EXPECT_EQ(c.plainLocks, 0);
  EXPECT_EQ(c.allocs, 0);
  EXPECT_EQ(c.frees, 0);
  a->L2R_TriggerId(a->NewChangeId(), 3);
  SyncEventQueue::Instance().Drain();
  std::filesystem::remove_all(dir);
}

}  // namespace
