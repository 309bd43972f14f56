// The VST 2 host object on test-built plug-ins and Debian's: load results, the dispatcher
// calls of a load and an unload, the host's answers, MIDI from the plug-in, the parameter
// range check, rate and block announcements, and requests that post message boxes.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "components/plugins/vstplugin.h"
#include "testhome.h"
#include "platform/msgbox.h"

namespace {

const std::string kDir = QV_TESTVST_DIR;
const std::string kDebian = "/usr/lib/vst";

// Stands in for the host's owner and keeps what the plug-in sends. Tests declare it before the
// host, so it is destroyed after the host that holds its address.
struct RecordingOwner : IVstPluginOwner {
  // One entry per call, with the four arguments in call order. A note-on for channel 3 is stored
  // as {0x90, 3, 60, 100}, message kind and channel apart.
  std::vector<std::vector<int>> midi;
  int updates = 0;
  void SendPluginMidi(int s, int c, int d1, int d2) override { midi.push_back({s, c, d1, d2}); }
  void OnUpdateDisplay() override { ++updates; }
};

using Call = std::tuple<int, int, intptr_t, float>;
// Turns the log into tuples so that a whole call sequence can be compared with one ==. Order and
// count matter, and the float is compared exactly.
std::vector<Call> Calls(const VstCallLog& log) {
  std::vector<Call> v;
  for (const auto& c : log.dispatched) v.emplace_back(c.opcode, c.index, c.value, c.opt);
  return v;
}

// Sets the test plug-in's request bits in the copy the host is using. RTLD_NOLOAD only finds a
// library that is already mapped, so Load on the same path must come first. No instance is passed,
// so the setting belongs to the library, not to one host.
void Ask(const std::string& path, int bits) {
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(h, nullptr);
  auto ask = reinterpret_cast<void (*)(int)>(dlsym(h, "TestVstAsk"));
  ASSERT_NE(ask, nullptr);
  ask(bits);
  dlclose(h);
}

// The test plug-in's count of instances not yet closed.
int Live(const std::string& path) {
  // Returns -1 when the library is not mapped or lacks the export. Expecting 0 after an unload
  // therefore also demands that the library is still mapped.
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  auto live = h ? reinterpret_cast<int (*)()>(dlsym(h, "TestVstLive")) : nullptr;
  const int n = live ? live() : -1;
  if (h) dlclose(h);
  return n;
}

TEST(VstPlugin, LoadResults) {
  const struct {
    std::string path;
    int result;
  } cases[] = {
      {kDir + "/missing.so", -1},
      {"libm.so.6", -2},  // a library exporting neither entry
      {kDir + "/noentry.so", -2},
      {kDir + "/badmagic.so", -3},
      {kDir + "/Bass.Pro.so", 0},
      {kDebian + "/3BandEQ-vst.so", 0},                      // "main" only
      {kDebian + "/lsp-plugins/comp-delay-mono.so", 0},      // "VSTPluginMain" only
  };
  for (const auto& c : cases) {
    // A fresh owner and host for each case keep one load's result from affecting the next.
    RecordingOwner owner;
    CVSTPlugin host(&owner);
    EXPECT_EQ(host.Load(c.path), c.result) << c.path;
    // Loaded() and Effect() must agree with the result code: a failed load leaves no effect
    // behind.
    EXPECT_EQ(host.Loaded(), c.result == 0) << c.path;
    EXPECT_EQ(host.Effect() != nullptr, c.result == 0) << c.path;
  }
}

TEST(VstPlugin, LoadAndUnloadCallsAndTheDerivedName) {
  VstCallLog log;
  RecordingOwner owner;
  {
    // The inner scope destroys the host while the log and owner still exist, so the calls made by
    // its destructor can be checked afterwards.
    CVSTPlugin host(&owner, 48000.0, &log);
    ASSERT_EQ(host.Load(kDir + "/Bass.Pro.so"), 0);
    // The name runs from the last path separator to the first dot after it, so "Bass.Pro.so" gives
    // "Bass". A dot in a folder name does not count, and a file name without a dot gives an empty
    // name.
    EXPECT_EQ(host.Name(), "Bass");
    EXPECT_EQ(host.EntryName(), "VSTPluginMain");
    EXPECT_EQ(host.InputCount(), 1);
    EXPECT_EQ(host.OutputCount(), 2);
    EXPECT_FALSE(host.IsSynth());
    // Each tuple is opcode, index, value, opt. Opcode 10 carries the rate in the float, 11 the
    // block size in the value, and 12 switches mains. Two block sizes are announced, 11025 and
    // then 256, each followed by mains on; 256 is the size in force after a load.
    const std::vector<Call> load = {{0, 0, 0, 0.0f},     {10, 0, 0, 48000.0f}, {11, 0, 11025, 0.0f},
                                    {12, 0, 1, 0.0f},    {11, 0, 256, 0.0f},   {12, 0, 1, 0.0f},
                                    {45, 0, 0, 0.0f}};
    EXPECT_EQ(Calls(log), load);
    // The request from inside the entry, before the host object existed, is answered.
    EXPECT_EQ(log.hostCalls[1], 1);
    // Drops the load calls so that only those made on destruction remain.
    log.dispatched.clear();
  }
  // Destroying it sends mains off, then effClose: the instance is released.
  EXPECT_EQ(Calls(log), (std::vector<Call>{{12, 0, 0, 0.0f}, {1, 0, 0, 0.0f}}));
  EXPECT_EQ(Live(kDir + "/Bass.Pro.so"), 0);

  CVSTPlugin noDot(&owner);
  ASSERT_EQ(noDot.Load(kDir + "/NoDot"), 0);
  EXPECT_EQ(noDot.Name(), "");
  EXPECT_EQ(CVSTPlugin::NameFromPath("C:\\vst\\Bass.Pro.dll"), "Bass");
  EXPECT_EQ(CVSTPlugin::NameFromPath("a/b.c/Kick"), "");
}

TEST(VstPlugin, AnOpenEditorIsClosedOnce) {
  VstCallLog log;
  RecordingOwner owner;
  CVSTPlugin host(&owner, 44100.0, &log);
  ASSERT_EQ(host.Load(kDir + "/Bass.Pro.so"), 0);
  log.dispatched.clear();
  host.CloseEditor();  // never opened: no call
  EXPECT_TRUE(Calls(log).empty());
  // Opening goes through the plain dispatcher, and the host notes the open editor from that call.
  // The first CloseEditor sends 15 and ends that state, so the second sends nothing.
  host.Dispatch(vst2::effEditOpen, 0, 0, nullptr, 0.0f);
  EXPECT_TRUE(host.EditorOpen());
  host.CloseEditor();
  host.CloseEditor();
  EXPECT_EQ(Calls(log), (std::vector<Call>{{14, 0, 0, 0.0f}, {15, 0, 0, 0.0f}}));
  EXPECT_FALSE(host.EditorOpen());
}

TEST(VstPlugin, HostAnswers) {
  RecordingOwner owner;
  CVSTPlugin host(&owner, 48000.0);
  ASSERT_EQ(host.Load(kDir + "/Bass.Pro.so"), 0);
  vst2::Effect* e = host.Effect();
  // Asks as the loaded plug-in unless another effect is given; index, value and opt stay 0.
  auto cb = [&](int op, void* ptr = nullptr, vst2::Effect* fx = nullptr) {
    return CVSTPlugin::HostCallback(fx ? fx : e, op, 0, 0, ptr, 0.0f);
  };
  // Writable arrays, because the callback takes a non-const void pointer. The match is
  // case-sensitive: a capital S turns the answer from 1 to -1.
  char text1[] = "sendVstEvents", text2[] = "SendVstEvents", text3[] = "sendVstMidiEvent";
  EXPECT_EQ(cb(37, text1), 1);
  EXPECT_EQ(cb(37, text2), -1);
  EXPECT_EQ(cb(37, text3), 1);
  EXPECT_EQ(cb(37, nullptr), -1);
  // Pairs of opcode and expected answer. The 48000 for opcode 16 equals the rate given to the
  // constructor above.
  const std::vector<std::pair<int, intptr_t>> fixed = {{1, 7},   {2, 0x616F6678}, {3, 0},   {6, 0},  {10, 960000},
                                                       {12, 1001}, {14, 1},       {16, 48000}, {34, 90}, {38, 1},
                                                       {99, 0}};
  for (auto [op, answer] : fixed) EXPECT_EQ(cb(op), answer) << op;
  char vendor[16];
  // Filling the buffer with 'x' leaves no terminator in it, so the string comparison passes only
  // if the host writes its own.
  std::memset(vendor, 'x', sizeof vendor);
  EXPECT_EQ(cb(32, vendor), 0);
  EXPECT_STREQ(vendor, "Default");
  EXPECT_EQ(cb(33, nullptr), 0);  // a null text buffer is not written

  // The answer is an address carried in an integer. The same pointer is read again after
  // processing, so the record must stay in place and be updated there.
  auto* t = reinterpret_cast<vst2::TimeInfo*>(cb(7));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->sampleRate, 48000.0);
  EXPECT_EQ(t->tempo, 120.0);
  EXPECT_EQ(t->timeSigNumerator, 4);
  EXPECT_EQ(t->timeSigDenominator, 4);
  EXPECT_EQ(t->flags, 0);
  EXPECT_EQ(t->samplePos, 0.0);
  std::vector<float> in(300, 0.5f), o1(300), o2(300);
  float* ins[] = {in.data()};
  float* outs[] = {o1.data(), o2.data()};
  host.Process(ins, outs, 300);
  host.Process(ins, outs, 300);
  // Two blocks of 300 samples advance the position from 0 to 600.
  EXPECT_EQ(t->samplePos, 600.0);
  // The test plug-in's second output is the input negated here: 0.5 becomes -0.5.
  EXPECT_EQ(o2[299], -0.5f);

  // Without a host object: time and display requests answer 0, events 1.
  vst2::Effect bare{};
  EXPECT_EQ(cb(7, nullptr, &bare), 0);
  EXPECT_EQ(cb(42, nullptr, &bare), 0);
  EXPECT_EQ(cb(8, nullptr, &bare), 1);
}

TEST(VstPlugin, MidiFromThePluginAndDisplayUpdates) {
  RecordingOwner owner;
  CVSTPlugin host(&owner);
  const std::string path = kDir + "/Bass.Pro.so";
  ASSERT_EQ(host.Load(path), 0);
  // The bits must be set after the load and before Process, which is when the plug-in acts on
  // them. They are cleared afterwards because they would outlast this host in a library that stays
  // mapped.
  Ask(path, 2 | 4);
  std::vector<float> in(64), o1(64), o2(64);
  float* ins[] = {in.data()};
  float* outs[] = {o1.data(), o2.data()};
  host.Process(ins, outs, 64);
  Ask(path, 0);
  // The system-exclusive event (type 6) is skipped; the note-on arrives split.
  EXPECT_EQ(owner.midi, (std::vector<std::vector<int>>{{0x90, 3, 60, 100}}));
  EXPECT_EQ(owner.updates, 1);
}

TEST(VstPlugin, RequestsInsideProcessArePostedNeverModal) {
  // Headless mode records boxes instead of showing them. The record is shared across tests, so it
  // is emptied before this one starts.
  qv::SetMessageBoxesHeadless(true);
  qv::ClearRecordedMessageBoxes();
  VstCallLog log;
  RecordingOwner owner;
  CVSTPlugin host(&owner, 44100.0, &log);
  const std::string path = kDir + "/Bass.Pro.so";
  ASSERT_EQ(host.Load(path), 0);
  Ask(path, 1);
  std::vector<float> in(64), o1(64), o2(64);
  float* ins[] = {in.data()};
  float* outs[] = {o1.data(), o2.data()};
  host.Process(ins, outs, 64);
  Ask(path, 0);
  EXPECT_EQ(log.messages, (std::vector<std::string>{"audioMasterGetBlockSize", "audioMasterWillReplaceOrAccumulate"}));
  std::vector<std::string> shown;
  for (const auto& b : qv::RecordedMessageBoxes()) shown.push_back(b.text);
  // The boxes must carry the logged texts in the same order, one for each request.
  EXPECT_EQ(shown, log.messages);
}

TEST(VstPlugin, ParameterIndexesOutsideTheRangeNeverReachThePlugin) {
  // Comes before the load so that the plug-in already sees the test home while it starts up.
  UseTestHome();
  RecordingOwner owner;
  CVSTPlugin host(&owner);
  ASSERT_EQ(host.Load(kDebian + "/amsynth_vst.so"), 0);
  const int n = host.Effect()->numParams;
  ASSERT_GT(n, 2);
  // -1 and n are the nearest invalid indexes on either side; the two integer limits catch a check
  // that overflows.
  for (int i : {-1, INT_MIN, n, INT_MAX}) {
    EXPECT_EQ(host.GetParamName(i), "Out of range") << i;
    EXPECT_EQ(host.GetParamDisplay(i), "Out of range") << i;
    EXPECT_EQ(host.GetParamLabel(i), "Out of range") << i;
    EXPECT_EQ(host.GetParameter(i), 0.0f) << i;
  }
  // Index 0 is valid, which shows that the check does not refuse everything.
  EXPECT_NE(host.GetParamName(0), "Out of range");
  EXPECT_FALSE(host.GetParamName(0).empty());
}

TEST(VstPlugin, RateAndBlockChangesAreAnnouncedAroundMainsOff) {
  VstCallLog log;
  RecordingOwner owner;
  CVSTPlugin host(&owner, 44100.0, &log);
  ASSERT_EQ(host.Load(kDir + "/Bass.Pro.so"), 0);
  log.dispatched.clear();
  host.SetSampleRate(48000.0);
  // The new rate is sent between mains off and mains on.
  EXPECT_EQ(Calls(log), (std::vector<Call>{{12, 0, 0, 0.0f}, {10, 0, 0, 48000.0f}, {12, 0, 1, 0.0f}}));
  EXPECT_EQ(host.Time().sampleRate, 48000.0);
  log.dispatched.clear();
  std::vector<float> in(1024), o1(1024), o2(1024);
  float* ins[] = {in.data()};
  float* outs[] = {o1.data(), o2.data()};
  host.Process(ins, outs, 256);  // as announced: nothing more
  // 1024 differs from the announced 256, so the first such block brings mains off, the new size
  // and mains on. The second matches what was just announced and adds no call.
  host.Process(ins, outs, 1024);
  host.Process(ins, outs, 1024);
  EXPECT_EQ(Calls(log), (std::vector<Call>{{12, 0, 0, 0.0f}, {11, 0, 1024, 0.0f}, {12, 0, 1, 0.0f}}));
}

// Backslashes count as separators and come out as slashes. A ".." is refused only as a whole path
// component, so "..x.so" passes while "a\..\x.so" does not. Absolute, drive-letter and empty names
// are refused.
TEST(VstPlugin, PluginNamesResolveInsideTheFolderOnly) {
  const struct {
    const char* name;
    bool ok;
    const char* path;
  } cases[] = {
      {"lsp-plugins/comp-delay-mono.so", true, "/usr/lib/vst/lsp-plugins/comp-delay-mono.so"},
      {"sub\\x.so", true, "/usr/lib/vst/sub/x.so"},
      {"3BandEQ-vst.so", true, "/usr/lib/vst/3BandEQ-vst.so"},
      {"..x.so", true, "/usr/lib/vst/..x.so"},
      {"/usr/lib/vst/3BandEQ-vst.so", false, ""},
      {"../etc/x.so", false, ""},
      {"a/../../x.so", false, ""},
      {"a\\..\\x.so", false, ""},
      {"C:\\vst\\x.dll", false, ""},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    std::string path;
    EXPECT_EQ(ResolvePluginPath("/usr/lib/vst/", c.name, &path), c.ok) << c.name;
    // The output path is checked only on success; nothing is promised about it after a refusal.
    if (c.ok) { EXPECT_EQ(path, c.path); }
  }
  // Listed names are relative to the folder and include subfolders, the same form that
  // ResolvePluginPath accepts.
  const std::vector<std::string> files = ListPluginFiles(kDebian);
  auto has = [&](const char* f) { return std::find(files.begin(), files.end(), f) != files.end(); };
  EXPECT_TRUE(has("3BandEQ-vst.so"));
  EXPECT_TRUE(has("lsp-plugins/comp-delay-mono.so"));
  EXPECT_FALSE(has("ProM.vst"));
}

}  // namespace
