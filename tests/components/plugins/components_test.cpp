// The query, host-information, frame plug-in, partner-host voice, filter layer, controller
// and marker components: their edge cases as tables.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include "../streams/stream_fixture.h"
#include "components/plugins/frameplugin.h"
#include "components/plugins/hostinfo.h"
#include "components/plugins/vsthost.h"
#include "components/streams/vqvoices.h"
#include "platform/appsettings.h"
#include "platform/archive.h"
#include "platform/msgbox.h"
#include "platform/pathparse.h"
#include "platform/runmode.h"
#include "platform/settings.h"
#include "testhome.h"

namespace {

using streamtest::StreamFixture;

// What a fake host saw: the code of each call in order, with the four texts of code 12 and the
// delays of codes 4 and 9 taken out. It is passed as the callback's context, so it must outlive
// the time the callback is installed.
struct HostCalls {
  std::vector<std::pair<int, std::vector<std::string>>> calls;
  std::string answer;  // rewrites the fourth text of code 12 when set
  std::vector<int32_t> delays;
};

// The code decides what data points to: four strings for 12, an integer for 9, an array of
// pointers whose first leads to an integer for 4. A new code needs its own branch before data may
// be cast.
int RecordCall(void* context, int code, void* data) {
  auto* h = static_cast<HostCalls*>(context);
  std::vector<std::string> texts;
  if (code == 12) {
    auto* t = static_cast<std::string*>(data);
    // The texts are copied before the answer overwrites the fourth, so the record shows what the
    // component sent and not what the host replied.
    texts.assign(t, t + 4);
    if (!h->answer.empty()) t[3] = h->answer;
  }
  if (code == 9) h->delays.push_back(*static_cast<int32_t*>(data));  // the delay, then "reported"
  if (code == 4) h->delays.push_back(*static_cast<int32_t*>(static_cast<void**>(data)[0]));
  h->calls.push_back({code, texts});
  return 0;
}

class PluginComponents : public StreamFixture {
 public:
  void SetUp() override {
    StreamFixture::SetUp();
    UseTestHome();
    // The settings object is shared by the process, and some tests point the folder elsewhere, so
    // it is set again before each test.
    qv::GetAppSettings().pluginsFolder = "/usr/lib/vst";
    qv::SetMessageBoxesHeadless(true);
    qv::ClearRecordedMessageBoxes();
  }
  void TearDown() override {
    // These flags are static and would carry over into the next test, which expects to start
    // neither exported nor inside a partner host.
    RunningModeFlags::exported = false;
    RunningModeFlags::exportedProgram = false;
    RunningModeFlags::partnerHost = 0;
    StreamFixture::TearDown();
  }
  // A value component feeding input `in` of c.
  coretest::ValueComp* Feed(CInst* c, int in, int type) {
    coretest::ValueComp* v = Val(type);
    Link(v, 0, c, in);
    return v;
  }
  // Puts a one-input component behind output `out` of c, whose `triggers` list then shows what
  // that output sent and with which ids.
  coretest::ValueComp* Watch(CInst* c, int out, int type) {
    // One symbol per connector type is built on first use and reused by later calls. The type
    // indexes this array, so it must stay below 64, and 9960 minus the type keeps the symbol ids
    // apart.
    static CSymbol* syms[64] = {};
    CSymbol*& sym = syms[type];
    if (!sym) sym = coretest::KeepSymbol(coretest::MakeSymbol(9960 - type, {type}, {}));
    auto* w = new coretest::ValueComp(M(), sym);
    auto* in = new CInstInput(w, 0, 1);
    // The input gets its pin and index before it is linked, since the link is made by index.
    in->SetPin(sym->GetInput(0));
    in->SetIndex(0);
    w->m_inputs.push_back(in);
    module->AddChild(w);
    Link(c, out, w, 0);
    return w;
  }
  std::vector<std::string> Boxes() {
    std::vector<std::string> v;
    for (const auto& b : qv::RecordedMessageBoxes()) v.push_back(b.text);
    return v;
  }
};

TEST_F(PluginComponents, CanDoAsksThroughItsFirstInputAndSendsOnChange) {
  auto* host = static_cast<CInstVst2*>(Make(140));
  ASSERT_TRUE(host->LoadPlugin("amsynth_vst.so"));
  CInst* can = Make(141);
  coretest::ValueComp* text = Feed(can, 1, ConnType::String);
  coretest::ValueComp* seen = Watch(can, 1, ConnType::Boolean);
  text->s = "receiveVstMidiEvent";
  // The counts below build on this first send. Id 100 turns false into true and sends, 101 repeats
  // true and stays silent, 102 turns it back to false and sends, which makes three.
  can->Init();  // unlinked: false, sent anyway
  EXPECT_FALSE(can->R2L_GetBoolean(0, 1));
  EXPECT_EQ(seen->triggers.size(), 1u);
  Link(host, 0, can, 0);
  can->L2R_TriggerId(100, 1);
  EXPECT_TRUE(can->R2L_GetBoolean(0, 1));
  can->L2R_TriggerId(101, 1);  // same answer: nothing sent
  text->s = "sendVstMidiEvent";
  can->L2R_TriggerId(102, 1);
  EXPECT_FALSE(can->R2L_GetBoolean(0, 1));
  ASSERT_EQ(seen->triggers.size(), 3u);
  EXPECT_EQ(seen->triggers[1].first, 100);
  EXPECT_EQ(seen->triggers[2].first, 102);
}

TEST_F(PluginComponents, ParameterAndParameterChange) {
  auto* host = static_cast<CInstVst2*>(Make(140));
  // Replaces the folder from SetUp before the load, as the test plug-in lives in the build's own
  // directory.
  qv::GetAppSettings().pluginsFolder = QV_TESTVST_DIR;
  ASSERT_TRUE(host->LoadPlugin("Bass.Pro.so"));  // two parameters, values 0.25 * index
  CInst* par = Make(142);
  Link(host, 0, par, 0);
  coretest::ValueComp* index = Feed(par, 1, ConnType::Int);
  std::vector<coretest::ValueComp*> outs = {Watch(par, 0, ConnType::Float), Watch(par, 1, ConnType::String),
                                            Watch(par, 2, ConnType::String), Watch(par, 3, ConnType::String)};
  // Index 1 reads 0.25 * 1 = 0.25, and one trigger on the index input sends once on each of the
  // four outputs.
  index->i = 1;
  par->L2R_TriggerId(7, 1);
  EXPECT_EQ(par->R2L_GetFloat(0, 0), 0.25f);
  for (auto* o : outs) EXPECT_EQ(o->triggers.size(), 1u);
  // Index 3 is past the two parameters: the value reads 0 and the three texts say so. Output 0 is
  // a float, so asking it for a string gives an empty one.
  index->i = 3;
  par->L2R_TriggerId(8, 1);
  EXPECT_EQ(par->R2L_GetFloat(0, 0), 0.0f);
  for (int out : {1, 2, 3}) EXPECT_EQ(par->R2L_GetString(0, out, nullptr), "Out of range");
  EXPECT_EQ(par->R2L_GetString(0, 0, nullptr), "");
  par->L2R_SetVstParameter(9, 2, 0.5f, 0);  // another index: nothing
  EXPECT_EQ(par->R2L_GetFloat(0, 0), 0.0f);
  // A change is accepted when its index equals the current one, even though 3 is out of range. The
  // float output has now sent for ids 7, 8 and 9, and the change for index 2 added nothing.
  par->L2R_SetVstParameter(9, 3, 0.5f, 0);
  EXPECT_EQ(par->R2L_GetFloat(0, 0), 0.5f);
  EXPECT_EQ(outs[0]->triggers.size(), 3u);

  CInst* change = Make(143);
  coretest::ValueComp* idx = Watch(change, 0, ConnType::Int);
  // Only a change of index sends, compared with the last one and not with all earlier ones: 5
  // sends, the second 5 does not, 6 sends, and 5 sends again, which makes three.
  for (int i : {5, 5, 6, 5}) change->L2R_SetVstParameter(20 + i, i, 0.0f, 0);
  EXPECT_EQ(idx->triggers.size(), 3u);
  EXPECT_EQ(change->R2L_GetInt(0, 0), 5);
}

// Expects the values that hold before any host has reported: tempo 120, time signature 4/4 and 96
// on the third output. No earlier test in the process may change them.
TEST_F(PluginComponents, HostInformationInAFreshProcess) {
  CInst* tempo = Make(474);
  CInst* sig = Make(495);
  CInst* ed = Make(476);
  CInst* off = Make(473);
  CInst* playing = Make(475);
  EXPECT_EQ(tempo->R2L_GetFloat(0, 0), 120.0f);
  EXPECT_EQ(sig->R2L_GetFloat(0, 0), 4.0f);
  EXPECT_EQ(sig->R2L_GetFloat(0, 1), 4.0f);
  EXPECT_EQ(sig->R2L_GetInt(0, 2), 96);
  // Outputs 0 and 1 carry floats, so reading them as integers gives 0 and not 4.
  EXPECT_EQ(sig->R2L_GetInt(0, 0), 0);
  EXPECT_EQ(sig->R2L_GetInt(0, 1), 0);
  EXPECT_TRUE(ed->R2L_GetBoolean(0, 0));
  EXPECT_FALSE(off->R2L_GetBoolean(0, 0));
  EXPECT_FALSE(playing->R2L_GetBoolean(0, 0));
  EXPECT_EQ(ed->GetTypeName(), "VST Editor Open");
  ASSERT_EQ(synth->m_editorOpenInsts.size(), 1u);
  // Creating the component registers it with the synth, Detach takes it off the list and Reattach
  // puts it back exactly once.
  ed->Detach();
  EXPECT_TRUE(synth->m_editorOpenInsts.empty());
  ed->Reattach();
  EXPECT_EQ(synth->m_editorOpenInsts.size(), 1u);
  const auto& regs = HostInfoRegistrations();
  // The registration lists are global, so a count of 1 also shows that components of earlier tests
  // have left them.
  EXPECT_EQ(regs.tempo.size(), 1u);
  EXPECT_EQ(regs.timeSignature.size(), 1u);
  EXPECT_EQ(regs.isPlaying.size(), 1u);
  // The stream versions write the block's values into all four lanes.
  for (int type : {468, 469, 470, 471}) {
    auto* c = static_cast<CInstDynBase2*>(Make(type));
    ASSERT_NE(c->Code(), nullptr) << type;
    // Lane 3 is the last of the four, so its store must appear in the generated code.
    EXPECT_NE(c->m_codeText.find("fstp out0[3];"), std::string::npos) << type;
  }
}

TEST_F(PluginComponents, SampleRateAndPpqPositionFollowTheEngine) {
  CInst* rate = Make(472);
  coretest::ValueComp* seen = Watch(rate, 0, ConnType::Float);
  synth->SetSampleRate(48000, true);
  EXPECT_EQ(rate->R2L_GetFloat(0, 0), 48000.0f);
  EXPECT_EQ(seen->triggers.size(), 1u);
  synth->SetSampleRate(22050, true);
  EXPECT_EQ(seen->triggers.size(), 2u);
  // The rate also lands in the shared host information, where later tests would still see it.
  EXPECT_EQ(HostInfo().sampleRate, 22050.0f);

  CInst* ppq = Make(467);
  ASSERT_NE(synth->SongPosition(), nullptr);
  // Creating the component counts it as a client of the song position. Detach and Reattach must
  // keep that count balanced, as the rest of the test checks.
  EXPECT_EQ(synth->SongPosition()->clientCount, 1);
  EXPECT_EQ(synth->m_pClientLists->m_songPositionClients.size(), 1u);
  // The position is written straight into the shared structure with no trigger, and the next read
  // has to pick it up.
  synth->SongPosition()->quarterPosition = 3.5f;
  EXPECT_EQ(ppq->R2L_GetFloat(0, 0), 3.5f);
  ppq->Detach();
  EXPECT_EQ(synth->SongPosition()->clientCount, 0);
  ppq->Reattach();
  EXPECT_EQ(synth->SongPosition()->clientCount, 1);
}

// Both callbacks are installed from the start, so the mode flags alone decide who is told: nobody
// in the plain program, the partner host under partnerHost, the plug-in host under exported.
TEST_F(PluginComponents, DelayCompensationGoesOnlyToAHost) {
  HostCalls partner, plugin;
  synth->m_partnerHostCallback = &RecordCall;
  synth->m_partnerHostContext = &partner;
  synth->m_pluginHostCallback = &RecordCall;
  synth->m_pluginHostContext = &plugin;
  CInst* comp = Make(453);
  coretest::ValueComp* delay = Feed(comp, 0, ConnType::Int);
  delay->i = 64;
  comp->L2R_TriggerId(1, 0);
  EXPECT_TRUE(partner.calls.empty());
  EXPECT_TRUE(plugin.calls.empty());
  RunningModeFlags::partnerHost = 1;
  comp->L2R_TriggerId(2, 0);
  EXPECT_EQ(partner.delays, (std::vector<int32_t>{64}));
  RunningModeFlags::partnerHost = 0;
  RunningModeFlags::exported = true;
  // A different delay from before shows that the plug-in host got the new value and not the 64
  // sent earlier.
  delay->i = 32;
  comp->L2R_TriggerId(3, 0);
  EXPECT_EQ(plugin.delays, (std::vector<int32_t>{32}));
  // Both records are locals of this test while the synth lives on until TearDown, so the callbacks
  // have to go before they do.
  synth->m_partnerHostCallback = nullptr;
  synth->m_pluginHostCallback = nullptr;
}

TEST_F(PluginComponents, StartFolderBranches) {
  CInst* folder = Make(456);
  EXPECT_EQ(folder->R2L_GetString(0, 0, nullptr), "/usr/lib/vst");
  coretest::ValueComp* test = Feed(folder, 0, ConnType::String);
  test->s = "/opt/mine";
  EXPECT_EQ(folder->R2L_GetString(1, 0, nullptr), "/opt/mine");
  // The exported mode takes precedence over the input: the text is still linked and holds
  // "/opt/mine", yet the document's folder is returned.
  RunningModeFlags::exported = true;
  qv::SetDocumentPath("/srv/schematics/song.qvs");
  EXPECT_EQ(folder->R2L_GetString(2, 0, nullptr), qv::GetDocumentFolder());
  EXPECT_NE(qv::GetDocumentFolder().find("/srv/schematics"), std::string::npos);
}

TEST_F(PluginComponents, ControllerTalksToThePartnerHost) {
  HostCalls partner;
  CInst* ctl = Make(538);
  coretest::ValueComp* name = Feed(ctl, 0, ConnType::String);
  coretest::ValueComp* value = Feed(ctl, 1, ConnType::Float);
  // Without a callback: texts built, nothing called, the index parsed back from its own text.
  ctl->Init();
  synth->m_partnerHostCallback = &RecordCall;
  synth->m_partnerHostContext = &partner;
  // The host's reply in the fourth text becomes the index. The first call goes out with "-1", and
  // later calls carry "7".
  partner.answer = "7";
  name->s = "";
  ctl->Init();  // an empty name still calls
  ASSERT_EQ(partner.calls.size(), 1u);
  EXPECT_EQ(partner.calls[0].first, 12);
  EXPECT_EQ(partner.calls[0].second, (std::vector<std::string>{"", "", "0.000000", "-1"}));
  name->s = "Cutoff";
  value->f = 0.5f;
  // A trigger on the value input sends the new value but does not read the name again, so the
  // second text is still empty. The trigger on input 0 below picks up "Cutoff".
  ctl->L2R_TriggerId(5, 1);
  EXPECT_EQ(partner.calls.back().second, (std::vector<std::string>{"", "", "0.500000", "7"}));
  ctl->L2R_TriggerId(6, 0);
  EXPECT_EQ(partner.calls.back().second, (std::vector<std::string>{"", "Cutoff", "0.500000", "7"}));
  // The reply of -1 arrives with the call for id 7, so its effect on the name shows only in the
  // next call, the one made by Stop.
  partner.answer = "-1";
  ctl->L2R_TriggerId(7, 1);
  ctl->Stop();
  EXPECT_EQ(partner.calls.back().second[1], "");
  EXPECT_EQ(partner.calls.back().second[0], "");  // -1 emptied the name
  synth->m_partnerHostCallback = nullptr;
}

TEST_F(PluginComponents, MarkerFlagReadFromVersion115) {
  for (int version : {114, 115}) {
    CInst* marker = Make(526);
    qv::CMemFile file;
    {
      // The inner scope ends the storing archive, which writes its buffered byte to the file
      // before the file is rewound and read.
      qv::CArchive ar(&file, qv::CArchive::store);
      ar << uint8_t(1);
    }
    file.Seek(0, qv::CFileBase::begin);
    qv::CArchive ar(&file, qv::CArchive::load);
    marker->LoadProperties(ar, version);
    qv::CMemFile out;
    qv::CArchive w(&out, qv::CArchive::store);
    marker->SaveProperties(w);
    // This archive is still alive when the bytes are taken, so it must be flushed by hand or the
    // file would be empty.
    w.Flush();
    size_t n = 0;
    uint8_t* bytes = out.Detach(&n);
    ASSERT_EQ(n, 1u);
    // Version 114 does not read the stored 1 and saves the default 0, while 115 reads it and saves
    // it back.
    EXPECT_EQ(bytes[0], version >= 115 ? 1 : 0) << version;
    std::free(bytes);
  }
}

TEST_F(PluginComponents, FramePluginConnectorsAndActiveLanes) {
  // A private settings store names the install folder.
  char tmpl[] = "/tmp/qv-vst-config-XXXXXX";
  // mkdtemp replaces the X characters in place, so the template has to be a writable array.
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  setenv("QV_CONFIG_DIR", tmpl, 1);
  ASSERT_TRUE(qv::MachineProductKey().WriteString("Install Folder", QV_TESTVST_DIR));
  auto* fp = static_cast<CInstZTPlugin*>(Make(150));
  EXPECT_TRUE(fp->PanelHitTest(1, 1));
  // A name with a path in it is refused, even though this one leads back to the plug-in that loads
  // below.
  EXPECT_FALSE(fp->LoadPlugin("../ZTPlugins/testframe.so"));
  EXPECT_FALSE(fp->LoadPlugin("missing.so"));
  ASSERT_TRUE(fp->LoadPlugin("testframe.so"));
  EXPECT_FALSE(fp->PanelHitTest(1, 1));
  ASSERT_EQ(fp->GetInputCount(), 2);
  ASSERT_EQ(fp->GetOutputCount(), 1);
  EXPECT_EQ(fp->Input(0)->m_yOffset, 3);
  EXPECT_EQ(fp->Input(1)->m_yOffset, 5);
  EXPECT_EQ(fp->Output(0)->m_yOffset, 3);
  EXPECT_EQ(fp->Output(0)->m_xOffset, 8);
  EXPECT_EQ(fp->Input(1)->GetLabel(), "B");
  EXPECT_EQ(fp->Output(0)->GetLabel(), "Out");
  EXPECT_EQ(fp->Input(0)->GetType(), ConnType::Mono);
  EXPECT_EQ(CInstZTPlugin::OutputOffsetOf(fp, 5), 0);  // out of range: 0
  EXPECT_EQ(CInstZTPlugin::InputOffsetOf(fp, -1), 0);
  alignas(16) uint8_t block[4192] = {};
  const int32_t words[4] = {0, -1, 0, 5};
  // The lane mask is the last 16 bytes of the block, 4176 + 16 = 4192. Any nonzero word makes its
  // lane active, so -1 and 5 select lanes 1 and 3, and the plug-in is called once for each, with
  // 256 recorded beside the lane number.
  std::memcpy(block + 4176, words, 16);
  // RTLD_NOLOAD returns a handle only if the library is already loaded, so the counters read here
  // belong to the very copy the component calls. The dlclose below gives back just this extra
  // reference.
  void* h = dlopen((std::string(QV_TESTVST_DIR) + "/ZTPlugins/testframe.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(h, nullptr);
  auto* calls = static_cast<int*>(dlsym(h, "g_frameCalls"));
  auto* count = static_cast<int*>(dlsym(h, "g_frameCallCount"));
  ASSERT_TRUE(calls && count);
  *count = 0;
  fp->ProcessFrameOf(block);
  ASSERT_EQ(*count, 2);
  EXPECT_EQ(std::vector<int>(calls, calls + 4), (std::vector<int>{1, 256, 3, 256}));
  dlclose(h);
  const auto boxes = Boxes();
  // Each of the two refused loads left one message, and the successful one left none.
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1], "error loading " + std::string(QV_TESTVST_DIR) + "/ZTPlugins/missing.so");
}

TEST_F(PluginComponents, PartnerVoicesWithoutAReceiverLeaveNothing) {
  auto* voices = static_cast<CInstVQVoices*>(Make(486));
  EXPECT_EQ(voices->GetTypeName(), "Voices");
  // The synth keeps an untyped pointer made from the CInst base, so the same conversion is needed
  // here before the addresses can be compared.
  EXPECT_EQ(synth->m_pVoiceObject, static_cast<void*>(static_cast<CInst*>(voices)));
  std::vector<std::pair<int, int>> told;
  // A lambda without captures converts to a plain function pointer, so the list travels through
  // the context argument.
  voices->SetHostCallback([](void* c, int32_t tag, int32_t flag) {
    static_cast<std::vector<std::pair<int, int>>*>(c)->push_back({tag, flag});
  }, &told);
  uint8_t params[32] = {};
  const float pitch = 0.0f, volume = 0.5f;
  std::memcpy(params + 24, &volume, 4);
  std::memcpy(params + 28, &pitch, 4);
  EXPECT_EQ(voices->TriggerVoice(params, 11), nullptr);  // no Voices To Poly took it
  EXPECT_TRUE(voices->Voices().empty());
  // The voice must come from new, because ReleaseVoice frees it, and it must not be touched
  // afterwards.
  auto* stray = new VQVoice;
  stray->hostTag = 12;
  voices->ReleaseVoice(stray);  // unknown: the message, the host told, freed
  // Only tag 12 is reported. The voice with tag 11 that nobody took was never announced to the
  // host.
  EXPECT_EQ(told, (std::vector<std::pair<int, int>>{{12, 0}}));
  EXPECT_EQ(Boxes(), (std::vector<std::string>{"Releasing a free voice"}));
}

// Ends a Voices link and collects the fifth argument of either call in one list, in order of
// arrival, so a test can compare the tags the layer passed on.
class VoiceSink : public CInst {
 public:
  explicit VoiceSink(CInstCustom* p) : CInst(nullptr, p, nullptr, 0, 0) {
    sym = coretest::KeepSymbol(coretest::MakeSymbol(9950, {ConnType::Voices}, {}));
    auto* in = new CInstInput(this, 0, 1);
    in->SetPin(sym->GetInput(0));
    in->SetIndex(0);
    m_inputs.push_back(in);
  }
  void L2R_VoiceNew(QvWord, QvWord, QvWord, QvWord, QvWord tag, QvWord, int) override { tags.push_back(int(tag)); }
  void VoiceHookA(QvWord, QvWord, QvWord, QvWord, QvWord c, QvWord, QvWord, int) override { tags.push_back(int(c)); }
  CSymbol* sym;
  std::vector<int> tags;
};

// A note goes to the first layer whose low and high bounds enclose it and gets that layer's tag,
// or the layer's index when the tag list is too short. With tags {10}, note 40 gives 10 and note
// 70, in layer 1, gives 1. Without layers the tag is -1.
TEST_F(PluginComponents, FilterLayerTags) {
  struct Case {
    std::vector<int32_t> lo, hi, tags;
    std::vector<int> notes;
    std::vector<int> want;
  } cases[] = {
      {{0, 60}, {59, 127}, {10}, {40, 70}, {10, 1}},
      {{}, {}, {}, {40, 70}, {-1, -1}},
      {{0, 50}, {80, 127}, {}, {60, 20, 90}, {0, 0, 1}},  // overlapping: the first layer
  };
  for (const auto& c : cases) {
    CInst* layer = Make(488);
    coretest::ValueComp* lo = Feed(layer, 1, ConnType::IntArray);
    coretest::ValueComp* hi = Feed(layer, 2, ConnType::IntArray);
    coretest::ValueComp* tags = Feed(layer, 5, ConnType::IntArray);
    lo->ia = std::make_unique<CIntArray>(c.lo);
    hi->ia = std::make_unique<CIntArray>(c.hi);
    tags->ia = std::make_unique<CIntArray>(c.tags);
    layer->Init();
    // A new layer and a new sink for each case keep the collected tags from running together.
    auto* sink = new VoiceSink(M());
    module->AddChild(sink);
    Link(layer, 0, sink, 0);
    for (int n : c.notes) layer->L2R_VoiceNew(1, 1, n, 100, 0, 0, 0);
    EXPECT_EQ(sink->tags, c.want);
  }
}

}  // namespace
