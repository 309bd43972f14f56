// The VST Plugin component on Debian's plug-ins and a test-built one: connectors, the
// per-buffer processing and its gating by "Internal", buffers longer than the rings run in
// parts, the MIDI queue, MIDI from the plug-in, parameter records, the sample-rate listener,
// the load-failed record and message, detach and reattach by an edit, the ring blocks of
// destroyed hosts, and the audio-in step of the engine's buffer callbacks.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "../streams/stream_fixture.h"
#include "testhome.h"
#include "components/plugins/vsthost.h"
#include "core/audiomail.h"
#include "core/midievent.h"
#include "core/mousemsg.h"
#include "core/recordedchange.h"
#include "core/syncevent.h"
#include "platform/appsettings.h"
#include "platform/archive.h"
#include "platform/msgbox.h"

namespace {

using streamtest::StreamFixture;

// Records the MIDI events pushed into its input 0.
class MidiSink : public CInst {
 public:
  explicit MidiSink(CInstCustom* parent) : CInst(nullptr, parent, nullptr, 0, 0) {
    m_sym = coretest::KeepSymbol(coretest::MakeSymbol(9980, {ConnType::Midi}, {}));
    auto* in = new CInstInput(this, 0, 1);
    in->SetPin(m_sym->GetInput(0));
    in->SetIndex(0);
    m_inputs.push_back(in);
  }
  void L2R_Midi(int, const MidiEvent& ev, int) override {
    events.push_back({ev.status, ev.channel, ev.data1, ev.data2});
    threads.push_back(std::this_thread::get_id());
  }
  CSymbol* m_sym;
  std::vector<std::vector<int>> events;
  std::vector<std::thread::id> threads;
};

class VstHostTest : public StreamFixture {
 public:
  void SetUp() override {
    StreamFixture::SetUp();
    UseTestHome();
    qv::GetAppSettings().pluginsFolder = "/usr/lib/vst";
    GetEngineSettings().internalMode = true;
    qv::SetMessageBoxesHeadless(true);
    qv::ClearRecordedMessageBoxes();
  }
  void TearDown() override {
    GetEngineSettings().internalMode = false;
    StreamFixture::TearDown();
  }
  CInstVst2* Host(const std::string& name) {
    auto* c = static_cast<CInstVst2*>(Make(140));
    EXPECT_TRUE(c->LoadPlugin(name)) << name;
    return c;
  }
  std::vector<std::string> Boxes() {
    std::vector<std::string> v;
    for (const auto& b : qv::RecordedMessageBoxes()) v.push_back(b.text);
    return v;
  }
};

TEST_F(VstHostTest, ConnectorsFollowThePluginsAbilities) {
  struct Case {
    const char* name;
    std::vector<int> ins, outs;
    const char* firstIn;
    const char* firstOut;
  } cases[] = {
      {"lsp-plugins/trigger-midi-stereo.so", {ConnType::Midi, ConnType::Mono, ConnType::Mono},
       {ConnType::Midi, ConnType::Mono, ConnType::Mono}, "fld in1[0]", "fstp out1[0]"},
      {"amsynth_vst.so", {ConnType::Midi}, {ConnType::Mono, ConnType::Mono}, nullptr, "fstp out0[0]"},
      {"lsp-plugins/comp-delay-mono.so", {ConnType::Mono}, {ConnType::Mono}, "fld in0[0]", "fstp out0[0]"},
  };
  for (const auto& c : cases) {
    CInstVst2* v = Host(c.name);
    ASSERT_EQ(v->GetInputCount(), int(c.ins.size())) << c.name;
    ASSERT_EQ(v->GetOutputCount(), int(c.outs.size())) << c.name;
    for (int i = 0; i < v->GetInputCount(); ++i) {
      EXPECT_EQ(v->Input(i)->GetType(), c.ins[size_t(i)]) << c.name << " in " << i;
      EXPECT_EQ(v->Input(i)->m_yOffset, 2 * i + 3);
      EXPECT_EQ(v->Input(i)->m_xOffset, 0);
    }
    for (int i = 0; i < v->GetOutputCount(); ++i) {
      EXPECT_EQ(v->Output(i)->GetType(), c.outs[size_t(i)]) << c.name << " out " << i;
      EXPECT_EQ(v->Output(i)->m_yOffset, 2 * i + 3);
      EXPECT_EQ(v->Output(i)->m_xOffset, 14);
    }
    if (c.firstIn) { EXPECT_NE(v->m_codeText.find(c.firstIn), std::string::npos) << c.name; }
    EXPECT_NE(v->m_codeText.find(c.firstOut), std::string::npos) << c.name;
    EXPECT_NE(v->Code(), nullptr) << c.name;
    EXPECT_EQ(v->PluginName(), c.name);
  }
}

class CountingAudioIn : public CInstAudioIn {
 public:
  using CInstAudioIn::CInstAudioIn;
  void OnAudioBuffer(int n) override { counts.push_back(n); }
  std::vector<int> counts;
};

TEST_F(VstHostTest, TheQueueKeepsSixtyFourEventsInArrivalOrder) {
  CVstMidiQueue q;
  vst2::MidiEvent e{};
  for (int i = 0; i < 65; ++i) {
    e.midiData[1] = uint8_t(i);
    EXPECT_EQ(q.Push(e), i < 64) << i;
  }
  vst2::MidiEvent out[64];
  ASSERT_EQ(q.Drain(out), 64);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(out[i].midiData[1], i);
  EXPECT_EQ(q.Dropped(), 1);
  // Pushed from four threads at once: each thread's events keep their order.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&q, t] {
      for (int i = 0; i < 16; ++i) {
        vst2::MidiEvent x{};
        x.midiData[0] = uint8_t(t);
        x.midiData[1] = uint8_t(i);
        q.Push(x);
      }
    });
  for (auto& th : threads) th.join();
  ASSERT_EQ(q.Drain(out), 64);
  int next[4] = {};
  for (const auto& x : out) EXPECT_EQ(x.midiData[1], next[x.midiData[0]]++);
  EXPECT_EQ(q.Drain(out), 0);
}

TEST_F(VstHostTest, ProcessingRunsOnlyWithInternalAndWithinTheRing) {
  CInstVst2* v = Host("lsp-plugins/comp-delay-mono.so");
  CVSTPlugin* host = v->Host();
  for (int i = 0; i < 256; ++i) v->InputRing(0)[i] = float(i);
  GetEngineSettings().internalMode = false;
  synth->RunBufferHooks(256);
  EXPECT_EQ(host->Time().samplePos, 0.0);
  GetEngineSettings().internalMode = true;
  synth->AsioBufferCallback(nullptr, nullptr, 0, 0, 256, 0);
  EXPECT_EQ(host->Time().samplePos, 256.0);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(v->OutputRing(0)[i], float(i)) << i;
  synth->DirectSoundBufferCallback(512, nullptr);  // 256 stereo frames
  EXPECT_EQ(host->Time().samplePos, 512.0);
  // A buffer longer than the rings is not processed, and counted.
  synth->RunBufferHooks(4097);
  EXPECT_EQ(host->Time().samplePos, 512.0);
  EXPECT_EQ(v->SkippedBuffers(), 1);
  synth->RunBufferHooks(4096);
  EXPECT_EQ(host->Time().samplePos, 4608.0);
}

TEST_F(VstHostTest, BuffersLongerThanTheRingsRunInParts) {
  CInstVst2* v = Host("lsp-plugins/comp-delay-mono.so");
  CVSTPlugin* host = v->Host();
  auto* in = new CountingAudioIn(nullptr, M(), nullptr, 0, 0);
  module->AddChild(in);
  in->Start();
  // Each driver callback runs as parts of at most 4096 frames, equal to within a frame; the
  // plug-in processes every frame.
  struct Case {
    int frames;
    bool directSound;
    std::vector<int> parts;
  } cases[] = {
      {8192, false, {4096, 4096}},
      {10000, false, {3334, 3333, 3333}},
      {4096, false, {4096}},
      {8192, true, {4096, 4096}},
  };
  double pos = 0;
  for (const auto& c : cases) {
    in->counts.clear();
    if (c.directSound)
      synth->DirectSoundBufferCallback(2 * c.frames, nullptr);
    else
      synth->AsioBufferCallback(nullptr, nullptr, 0, 0, c.frames, 0);
    pos += c.frames;
    EXPECT_EQ(host->Time().samplePos, pos) << c.frames;
    std::vector<int> parts;
    for (int n : in->counts) parts.push_back(n / 2);
    EXPECT_EQ(parts, c.parts) << c.frames;
    EXPECT_EQ(host->AnnouncedBlock(), c.parts.back()) << c.frames;
  }
  EXPECT_EQ(v->SkippedBuffers(), 0);
  // Without "Internal" no hook needs parts: the buffer stays whole.
  GetEngineSettings().internalMode = false;
  in->counts.clear();
  synth->AsioBufferCallback(nullptr, nullptr, 0, 0, 8192, 0);
  EXPECT_EQ(in->counts, std::vector<int>{16384});
  in->Stop();
}

TEST_F(VstHostTest, DetachLeavesTheEngineAndReattachRejoins) {
  CInstVst2* v = Host("lsp-plugins/comp-delay-mono.so");
  CVSTPlugin* host = v->Host();
  streamtest::TestOut* out = MakeOut(1);
  Link(v, 0, out, 0);
  synth->RunBufferHooks(256);
  EXPECT_EQ(host->Time().samplePos, 256.0);
  // Deleted by an edit (kept for undo): the links go and the plug-in processes no more.
  v->Detach();
  EXPECT_TRUE(v->Detached());
  EXPECT_EQ(out->Input(0)->GetLinkCount(), 0);
  synth->RunBufferHooks(256);
  synth->AsioBufferCallback(nullptr, nullptr, 0, 0, 256, 0);
  EXPECT_EQ(host->Time().samplePos, 256.0);
  v->Detach();  // a second detach changes nothing
  // Undone: back in the list once.
  v->Reattach();
  EXPECT_FALSE(v->Detached());
  EXPECT_EQ(out->Input(0)->GetLinkCount(), 1);
  synth->RunBufferHooks(256);
  EXPECT_EQ(host->Time().samplePos, 512.0);
  v->Reattach();  // not detached: the list is not joined twice
  synth->RunBufferHooks(256);
  EXPECT_EQ(host->Time().samplePos, 768.0);
}

TEST_F(VstHostTest, RingBlocksOfDestroyedHostsAreFreedAtTheNextBuild) {
  auto destroy = [this](CInst* c) {
    auto& children = module->m_children;
    children.erase(std::find(children.begin(), children.end(), c));
    delete c;
  };
  const size_t before = CInstVst2::RetiredBlockCount();
  // A host no routine ever read frees its block at once.
  destroy(Host("lsp-plugins/comp-delay-mono.so"));
  EXPECT_EQ(CInstVst2::RetiredBlockCount(), before);
  // One in a section: its block waits for the next build, which frees it.
  streamtest::TestOut* out = MakeOut(1);
  CInstVst2* a = Host("lsp-plugins/comp-delay-mono.so");
  Link(a, 0, out, 0);
  out->CompileSection(synth->m_changeId += 10);
  ASSERT_TRUE(out->m_code.Ready());
  destroy(a);
  EXPECT_EQ(CInstVst2::RetiredBlockCount(), before + 1);
  CInstVst2* b = Host("lsp-plugins/comp-delay-mono.so");
  Link(b, 0, out, 0);
  out->CompileSection(synth->m_changeId += 10);
  EXPECT_TRUE(out->m_code.Ready());
  EXPECT_EQ(CInstVst2::RetiredBlockCount(), 0u);
}

TEST_F(VstHostTest, MidiInAndOutOfTheTriggerPlugin) {
  CInstVst2* v = Host("lsp-plugins/trigger-midi-mono.so");
  ASSERT_GE(v->PluginMidiOutput(), 0);
  auto* sink = new MidiSink(M());
  module->AddChild(sink);
  Link(v, v->PluginMidiOutput(), sink, 0);
  // MIDI to the plug-in: the status goes as it is, channel 1.
  MidiEvent ev;
  ev.status = 0x90;
  ev.data1 = 60;
  ev.data2 = 100;
  for (int i = 0; i < 70; ++i) v->L2R_Midi(1, ev, 0);
  EXPECT_EQ(v->DroppedEvents(), 6);
  // A 0.5 sine at its audio input: the trigger sends a note-on out of the MIDI output.
  const int audio = v->Input(0)->GetType() == ConnType::Midi ? 0 : -1;
  ASSERT_EQ(audio, 0);
  double phase = 0;
  for (int b = 0; b < 200 && sink->events.empty(); ++b) {
    for (int i = 0; i < 256; ++i, phase += 2 * M_PI * 220 / 44100) v->InputRing(0)[i] = float(0.5 * std::sin(phase));
    synth->RunBufferHooks(256);
  }
  ASSERT_FALSE(sink->events.empty());
  EXPECT_EQ(sink->events[0][0], 0x90);
  EXPECT_GE(sink->events[0][1], 1);
  EXPECT_LE(sink->events[0][1], 16);
}

// From process() on the audio thread, the plug-in's MIDI starts no event wave there: the main
// thread delivers it, in order and with its values.
TEST_F(VstHostTest, MidiFromProcessOnTheAudioThreadReachesTheSchematicOnTheMainThread) {
  CInstVst2* v = Host("lsp-plugins/trigger-midi-mono.so");
  ASSERT_GE(v->PluginMidiOutput(), 0);
  auto* sink = new MidiSink(M());
  module->AddChild(sink);
  Link(v, v->PluginMidiOutput(), sink, 0);
  audiomail::RunPosted();
  std::thread audio([&] {
    double phase = 0;
    for (int b = 0; b < 200 && audiomail::Pending() == 0; ++b) {
      for (int i = 0; i < 256; ++i, phase += 2 * M_PI * 220 / 44100) v->InputRing(0)[i] = float(0.5 * std::sin(phase));
      LockEngine();
      synth->RunBufferHooks(256);
      UnlockEngine();
    }
  });
  audio.join();
  EXPECT_TRUE(sink->events.empty());  // nothing on the audio thread
  ASSERT_GT(audiomail::Pending(), 0u);
  audiomail::RunPosted();
  ASSERT_FALSE(sink->events.empty());
  EXPECT_EQ(sink->events[0][0], 0x90);
  EXPECT_GE(sink->events[0][1], 1);
  EXPECT_LE(sink->events[0][1], 16);
  for (const auto& t : sink->threads) EXPECT_EQ(t, std::this_thread::get_id());
}

// A parameter the plug-in's editor moves (audioMasterAutomate) reaches the VST Parameter and
// VST Parameter Change components linked to the host, and marks a recorded change (the bank
// chunk the file keeps changed); from another thread the main thread delivers it.
TEST_F(VstHostTest, AParameterTheEditorMovesReachesTheParameterComponents) {
  CInstVst2* v = Host("lsp-plugins/comp-delay-mono.so");
  CInst* par = Make(142);     // VST Parameter, its Index unlinked: parameter 0
  CInst* change = Make(143);  // VST Parameter Change
  Link(v, 0, par, 0);
  Link(v, 0, change, 0);
  audiomail::RunPosted();
  vst2::Effect* e = v->Host()->Effect();
  ASSERT_NE(e, nullptr);
  struct Step {
    int index;
    float value;
    bool elsewhere;  // called from a thread other than the main one
    float parameter;
    int changed;
  } steps[] = {{0, 0.3f, false, 0.3f, 0}, {1, 0.75f, false, 0.3f, 1}, {0, 0.5f, true, 0.5f, 0},
               {3, 0.25f, true, 0.5f, 3}};
  for (const Step& s : steps) {
    TakeRecordedChange();
    if (s.elsewhere) {
      std::thread([&] { CVSTPlugin::HostCallback(e, vst2::amAutomate, s.index, 0, nullptr, s.value); }).join();
      EXPECT_GT(audiomail::RunPosted(), 0) << s.index;
    } else {
      EXPECT_EQ(CVSTPlugin::HostCallback(e, vst2::amAutomate, s.index, 0, nullptr, s.value), 0);
    }
    EXPECT_TRUE(TakeRecordedChange()) << s.index;
    EXPECT_FLOAT_EQ(par->R2L_GetFloat(0, 0), s.parameter) << s.index;
    EXPECT_EQ(change->R2L_GetInt(0, 0), s.changed) << s.index;
  }
}

TEST_F(VstHostTest, ParameterRecordsAndAbilities) {
  auto* empty = static_cast<CInstVst2*>(Make(140));
  EXPECT_EQ(empty->R2L_GetVstParameterText(0, 0, 0), nullptr);
  EXPECT_FALSE(empty->R2L_GetVstCanDo(0, "receiveVstMidiEvent", 0));
  EXPECT_FALSE(empty->LoadPlugin("nothing-here.so"));
  EXPECT_FALSE(empty->LoadPlugin("../vst/amsynth_vst.so"));
  EXPECT_EQ(empty->Host(), nullptr);
  EXPECT_EQ(empty->GetInputCount() + empty->GetOutputCount(), 0);

  CInstVst2* v = Host("amsynth_vst.so");
  EXPECT_TRUE(v->R2L_GetVstCanDo(0, "receiveVstMidiEvent", 0));
  EXPECT_FALSE(v->R2L_GetVstCanDo(0, "sendVstMidiEvent", 0));
  CVstParameterInfo* p = v->R2L_GetVstParameterText(2, 0, 0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->name, "amp_sustain");
  EXPECT_EQ(p->value, 1.0f);
  for (QvWord i : {QvWord(-1), QvWord(INT32_MAX), QvWord(1) << 40}) {
    p = v->R2L_GetVstParameterText(i, 0, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->name, "Out of range");
    EXPECT_EQ(p->display, "Out of range");
    EXPECT_EQ(p->label, "Out of range");
    EXPECT_EQ(p->value, 0.0f);
  }
}

TEST_F(VstHostTest, TheEnginesRateReachesThePlugin) {
  synth->m_sampleRate = 48000;
  CInstVst2* v = Host("amsynth_vst.so");
  EXPECT_EQ(v->Host()->SampleRate(), 48000.0);
  synth->SetSampleRate(96000, true);
  EXPECT_EQ(v->Host()->Time().sampleRate, 96000.0);
  EXPECT_EQ(CVSTPlugin::HostCallback(v->Host()->Effect(), vst2::amGetSampleRate, 0, 0, nullptr, 0.0f), 96000);
}

TEST_F(VstHostTest, AMissingPluginKeepsItsRecordAndExplainsOnClick) {
  qv::CMemFile file;
  {
    qv::CArchive ar(&file, qv::CArchive::store);
    ar << int32_t(3);
    ar.Write("abc", 3);
    ar << std::string("gone/away.so") << uint8_t(2) << uint8_t(3);
  }
  file.Seek(0, qv::CFileBase::begin);
  auto* v = static_cast<CInstVst2*>(Make(140));
  {
    qv::CArchive ar(&file, qv::CArchive::load);
    v->LoadProperties(ar, 115);
  }
  EXPECT_TRUE(v->LoadFailed());
  ASSERT_EQ(v->GetInputCount(), 2);
  ASSERT_EQ(v->GetOutputCount(), 3);
  EXPECT_EQ(v->Input(1)->GetType(), ConnType::Template);
  EXPECT_EQ(v->Input(1)->m_yOffset, 3);
  EXPECT_EQ(v->Output(2)->m_yOffset, 5);
  EXPECT_EQ(v->Output(2)->m_xOffset, 8);
  CMouseMsg click(CMouseMsg::LeftDown, 3, 3, 8.0f);
  v->OnPanelEvent(&click);
  EXPECT_EQ(Boxes(), (std::vector<std::string>{
                         "Failed to load the VST plugin:\n /usr/lib/vst/gone/away.so\n\nCopy gone/away.so to the VST "
                         "folder and restart ZT."}));
  // Saved back as read.
  qv::CMemFile out;
  {
    qv::CArchive ar(&out, qv::CArchive::store);
    v->SaveProperties(ar);
  }
  size_t n = 0;
  uint8_t* bytes = out.Detach(&n);
  size_t m = 0;
  uint8_t* in = file.Detach(&m);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), n), std::string(reinterpret_cast<char*>(in), m));
  std::free(bytes);
  std::free(in);
}

TEST_F(VstHostTest, ALoadedChunkEndsInsideItsCopyAndADeletedComponentClosesItsPlugin) {
  const std::string lib = std::string(QV_TESTVST_DIR) + "/Bass.Pro.so";
  qv::GetAppSettings().pluginsFolder = QV_TESTVST_DIR;
  // A chunk with no NUL of its own: the test plug-in reads it as text, as some plug-ins do.
  const std::string chunk(37, 'k');
  qv::CMemFile file;
  {
    qv::CArchive ar(&file, qv::CArchive::store);
    ar << int32_t(chunk.size());
    ar.Write(chunk.data(), chunk.size());
    ar << std::string("Bass.Pro.so") << uint8_t(1) << uint8_t(2);
  }
  file.Seek(0, qv::CFileBase::begin);
  auto* v = static_cast<CInstVst2*>(Make(140));
  {
    qv::CArchive ar(&file, qv::CArchive::load);
    v->LoadProperties(ar, 115);
  }
  ASSERT_NE(v->Host(), nullptr);
  void* h = dlopen(lib.c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(h, nullptr);
  auto live = reinterpret_cast<int (*)()>(dlsym(h, "TestVstLive"));
  auto text = reinterpret_cast<const char* (*)()>(dlsym(h, "TestVstChunk"));
  ASSERT_TRUE(live && text);
  EXPECT_EQ(std::string(text()), chunk);
  const int before = live();
  EXPECT_GE(before, 1);
  auto& children = module->m_children;
  children.erase(std::find(children.begin(), children.end(), v));
  delete v;
  EXPECT_EQ(live(), before - 1);
  dlclose(h);
}

TEST_F(VstHostTest, AComponentSavedWithoutAPluginStaysEmpty) {
  // Saved before a plug-in was chosen: no chunk, no name, no connectors. It loads empty (no
  // failure, no message on click: the click goes to the plug-in list) and saves the same.
  auto* fresh = static_cast<CInstVst2*>(Make(140));
  qv::CMemFile file;
  {
    qv::CArchive ar(&file, qv::CArchive::store);
    fresh->SaveProperties(ar);
  }
  file.Seek(0, qv::CFileBase::begin);
  auto* v = static_cast<CInstVst2*>(Make(140));
  {
    qv::CArchive ar(&file, qv::CArchive::load);
    v->LoadProperties(ar, 115);
  }
  EXPECT_FALSE(v->LoadFailed());
  EXPECT_EQ(v->Host(), nullptr);
  EXPECT_EQ(v->GetInputCount(), 0);
  EXPECT_EQ(v->GetOutputCount(), 0);
  CMouseMsg click(CMouseMsg::LeftDown, 3, 3, 8.0f);
  v->OnPanelEvent(&click);  // headless, the list answers Cancel
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(v->Host(), nullptr);
  qv::CMemFile out;
  {
    qv::CArchive ar(&out, qv::CArchive::store);
    v->SaveProperties(ar);
  }
  size_t n = 0, m = 0;
  uint8_t* bytes = out.Detach(&n);
  uint8_t* in = file.Detach(&m);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), n), std::string(reinterpret_cast<char*>(in), m));
  std::free(bytes);
  std::free(in);
}

TEST_F(VstHostTest, AudioInComponentsGetEachBuffer) {
  auto* in = new CountingAudioIn(nullptr, M(), nullptr, 0, 0);
  module->AddChild(in);
  in->Start();
  GetEngineSettings().internalMode = false;  // the audio-in step does not depend on it
  synth->AsioBufferCallback(nullptr, nullptr, 0, 0, 128, 0);
  synth->DirectSoundBufferCallback(512, nullptr);
  in->Stop();
  synth->AsioBufferCallback(nullptr, nullptr, 0, 0, 128, 0);
  EXPECT_EQ(in->counts, (std::vector<int>{256, 512}));
}

}  // namespace
