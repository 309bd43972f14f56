// Wave File (340), Wave File Array (364) and Save Wave (539) on files made by Python.
#include <sys/stat.h>

#include <cstring>

#include "platform/exec/exec.h"
#include "wave_fixture.h"

using namespace wavetest;

namespace {

// Sample k of channel c of "st1000" is ((k * 37 + c * 1000) % 60000) - 30000.
const char* kMakeFiles = R"PY(
import os, struct, sys, wave
d = sys.argv[1]
def pcm(name, frames, channels, rate=44100, width=2):
    w = wave.open(os.path.join(d, name), 'wb')
    w.setnchannels(channels); w.setsampwidth(width); w.setframerate(rate)
    if width == 1: data = bytes((k * 7) % 256 for k in range(frames * channels))
    else: data = b''.join(struct.pack('<h', ((k * 37 + c * 1000) % 60000) - 30000) for k in range(frames) for c in range(channels))
    w.writeframes(data)
    w.close()
pcm('st1000.wav', 1000, 2)
pcm('mono300.wav', 300, 1, 22050)
pcm('b8.wav', 100, 1, 8000, 1)
os.mkdir(os.path.join(d, 'sub'))
pcm(os.path.join('sub', 'rel.wav'), 10, 1, 11025)
)PY";

// Has to match pcm() in the script above. The remainder keeps values within -30000 to 29999,
// inside int16_t.
int16_t Sample(int k, int c) { return int16_t(((k * 37 + c * 1000) % 60000) - 30000); }

// Adds one folder of files to the wave fixture. The script runs at the first SetUp, and the folder
// lasts until the program ends, so what one test leaves there is visible to the next.
class WaveFileComps : public WaveFixture {
 protected:
  void SetUp() override {
    WaveFixture::SetUp();
    static struct Files {
      Files() : p(TempDir()) { Python(p, kMakeFiles); }
      ~Files() {
        std::error_code ec;
        fs::remove_all(p, ec);
      }
      fs::path p;
    } files;
    dir = files.p;
  }
  std::string F(const std::string& name) { return (dir / name).string(); }
  fs::path dir;
};

TEST_F(WaveFileComps, WaveFileLoadsReportsAndDeletes) {
  CInst* w = Make(340);
  ASSERT_NE(w, nullptr);
  auto* path = Value(ConnType::String);
  Link(path, 0, w, 0);
  Recorder* rec = Rec({ConnType::Mem, ConnType::Int, ConnType::Int, ConnType::Int, ConnType::Int});
  // Output o goes to recorder input o, so the recorded input numbers give the order in which the
  // outputs were sent.
  for (int o = 0; o < 5; ++o) Link(w, o, rec, o);

  path->s = F("st1000.wav");
  Trigger(w, 1);
  // The status is sent first, while loading, then the mem with its rate, channels and length, and
  // the status again at the end. The recorder pulls values at the moment of each trigger, so its
  // first event still shows 1 although the status is 2 by now.
  ASSERT_EQ(rec->Inputs(), (std::vector<int>{4, 0, 1, 2, 3, 4}));
  EXPECT_EQ(rec->events[0].i, 1);  // loading
  EXPECT_EQ(rec->events.back().i, 2);
  MemBuffer* m = w->R2L_GetMem(0, 0);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(rec->events[1].mem, m);
  EXPECT_TRUE(qv::exec::InArena(m->m_pData));
  EXPECT_EQ(m->m_channels, 2);
  // 1000 frames of 2 channels of 4-byte floats.
  EXPECT_EQ(m->m_size, 8000);
  EXPECT_EQ(w->R2L_GetInt(0, 1), 44100);
  EXPECT_EQ(w->R2L_GetInt(0, 2), 2);
  EXPECT_EQ(w->R2L_GetInt(0, 3), 1000);
  const std::vector<float> f = Floats(m);
  // The floats are interleaved: index 5 is frame 2, channel 1.
  for (int k = 0; k < 2000; ++k) ASSERT_EQ(f[size_t(k)], float(Sample(k / 2, k % 2)) / 32767.0f) << k;

  // 8-bit: status 4, the previous wave and its outputs stay. Missing and FIFO: status 3.
  const fs::path fifo = dir / "fifo.wav";
  mkfifo(fifo.c_str(), 0600);
  struct Case {
    std::string file;
    int status;
  } cases[] = {{F("b8.wav"), 4}, {F("nothere.wav"), 3}, {fifo.string(), 3}, {F("sub"), 3}};
  for (const auto& c : cases) {
    // Emptied so that the last input checked below comes from this trigger and not from the load
    // before it.
    rec->events.clear();
    path->s = c.file;
    Trigger(w, 1);
    EXPECT_EQ(w->R2L_GetInt(0, 4), c.status) << c.file;
    // The same pointer as before: a failed load must not replace or free the mem that others may
    // be reading.
    EXPECT_EQ(w->R2L_GetMem(0, 0), m) << c.file;
    EXPECT_EQ(w->R2L_GetInt(0, 3), 1000) << c.file;
    EXPECT_EQ(rec->Inputs().back(), 4) << c.file;
  }
  fs::remove(fifo);

  TestReader reader;
  // Registers as a reader of the mem, so that deleting the wave has someone to notify.
  reader.link.Take(m);
  rec->events.clear();
  Trigger(w, 2);
  // The delete on input 2 has to tell readers to let go of the mem. After it, each output is sent
  // once and reads null or 0, the status included.
  EXPECT_EQ(reader.forgets, 1);
  EXPECT_EQ(w->R2L_GetMem(0, 0), nullptr);
  EXPECT_EQ(rec->Inputs(), (std::vector<int>{0, 1, 2, 3, 4}));
  for (int o = 1; o < 5; ++o) EXPECT_EQ(w->R2L_GetInt(0, o), 0);
}

TEST_F(WaveFileComps, WaveFileRelativePathsAndRecord) {
  // Relative paths are resolved from the folder of this schematic path. The schematic file need
  // not exist; the script does not make one.
  synth->m_filePath = F("sub/schematic.tqz");
  CInst* w = Make(340);
  auto* path = Value(ConnType::String);
  Link(path, 0, w, 0);
  // The three spellings name the same file: backslashes count as separators, and the last one goes
  // up a folder and back into "sub".
  for (const char* rel : {"rel.wav", ".\\rel.wav", "..\\sub\\rel.wav"}) {
    path->s = rel;
    // Deleting first puts the status back to 0, so the 2 found below proves that this spelling was
    // loaded and is not left from the previous one.
    Trigger(w, 2);
    Trigger(w, 1);
    EXPECT_EQ(w->R2L_GetInt(0, 4), 2) << rel;
    EXPECT_EQ(w->R2L_GetInt(0, 1), 11025) << rel;
  }
  // Record: rate, channels, samples, data; a copy restores status 2.
  const std::vector<uint8_t> rec = SaveRecord(w);
  // Three 4-byte numbers make the 12, and 10 mono samples of 4 bytes make the 40.
  ASSERT_EQ(rec.size(), 12u + 40u);
  CInst* copy = Make(340);
  LoadRecord(copy, rec);
  EXPECT_EQ(copy->R2L_GetInt(0, 4), 2);
  EXPECT_EQ(Floats(copy->R2L_GetMem(0, 0)), Floats(w->R2L_GetMem(0, 0)));
  EXPECT_EQ(SaveRecord(copy), rec);
  // Empty, and damaged counts.
  CInst* empty = Make(340);
  EXPECT_EQ(SaveRecord(empty), std::vector<uint8_t>(12, 0));
  // Ten floats follow the header, so 11 claims one more than the record holds. The largest int32
  // would also overflow 32 bits when turned into a byte count.
  for (int32_t n : {-1, 11, 0x7FFFFFFF}) {
    std::vector<uint8_t> bad;
    Put(bad, int32_t(44100));
    Put(bad, int32_t(1));
    Put(bad, n);
    for (int k = 0; k < 10; ++k) Put(bad, 0.5f);
    EXPECT_THROW(LoadRecord(Make(340), bad), SchematicLoadError) << n;
  }
}

TEST_F(WaveFileComps, ArraySlotsLoadsAndMono) {
  CInst* a = Make(364);
  ASSERT_NE(a, nullptr);
  auto* n = Value(ConnType::Int);
  auto* index = Value(ConnType::Int);
  auto* path = Value(ConnType::String);
  auto* mono = Value(ConnType::Boolean);
  // The inputs used here: 0 the number of slots, applied by a trigger on 1; 3 the slot and 4 the
  // path, used by a trigger on 5; 6 the mono switch.
  Link(n, 0, a, 0);
  Link(index, 0, a, 3);
  Link(path, 0, a, 4);
  Link(mono, 0, a, 6);
  Recorder* rec = Rec({ConnType::Trigger, ConnType::Trigger, ConnType::Trigger, ConnType::Int});
  for (int o = 0; o < 4; ++o) Link(a, o, rec, o);
  EXPECT_EQ(a->R2L_GetString(0, 0, nullptr), "Empty wave array");

  // Mono first (the array is empty): channels 1.
  mono->b = true;
  Trigger(a, 6);
  EXPECT_EQ(a->R2L_GetInt(0, 3), 1);
  n->i = 3;
  Trigger(a, 1);
  ASSERT_EQ(a->R2L_GetMemArray(0, 0)->size(), 3u);
  index->i = 1;
  path->s = F("st1000.wav");
  Trigger(a, 5);
  MemBuffer* m = (*a->R2L_GetMemArray(0, 0))[1];
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->m_channels, 1);
  const std::vector<float> f = Floats(m);
  ASSERT_EQ(f.size(), 1000u);
  // Mono is the mean of both channels taken from the integers, since 65534 is twice 32767.
  for (int k = 0; k < 1000; ++k) ASSERT_EQ(f[size_t(k)], float(Sample(k, 0) + Sample(k, 1)) / 65534.0f) << k;
  // Slots without a wave report 0 for rate and length, so both arrays stay as long as the mem
  // array.
  EXPECT_EQ(*a->R2L_GetIntArray(0, 1), (CIntArray{0, 44100, 0}));
  EXPECT_EQ(*a->R2L_GetIntArray(0, 2), (CIntArray{0, 1000, 0}));
  EXPECT_EQ(a->R2L_GetString(0, 0, nullptr),
            "3 Waves\r\nindex\tbytes\tsamples\tchannels\trate\r\n0\t\t<empty>\r\n1\t\t4000\t1000\t1\t44100\r\n"
            "2\t\t<empty>\r\n");

  // Back to stereo: each sample twice; again false does nothing.
  mono->b = false;
  rec->events.clear();
  Trigger(a, 6);
  // Changing the channel count sends the array and the channels but not outputs 1 and 2, as rate
  // and length in frames stay the same.
  EXPECT_EQ(rec->Inputs(), (std::vector<int>{0, 3}));
  MemBuffer* s = (*a->R2L_GetMemArray(0, 0))[1];
  ASSERT_EQ(s->m_size, 8000);
  EXPECT_EQ(s->m_channels, 2);
  // Both channels of a frame get the mono value; the original left and right are not brought back
  // from the file.
  EXPECT_EQ(Floats(s)[0], f[0]);
  EXPECT_EQ(Floats(s)[1], f[0]);
  rec->events.clear();
  Trigger(a, 6);
  EXPECT_TRUE(rec->events.empty());

  // A mono file into the stereo array: repeated; a slot out of range changes nothing.
  index->i = 2;
  path->s = F("mono300.wav");
  Trigger(a, 5);
  // 300 frames of two 4-byte floats. The length output counts frames, so it stays 300 although 600
  // floats are stored.
  EXPECT_EQ((*a->R2L_GetMemArray(0, 0))[2]->m_size, 300 * 8);
  EXPECT_EQ((*a->R2L_GetIntArray(0, 2))[2], 300);
  // Three slots are numbered 0 to 2, so 3 is the first index past the end.
  index->i = 3;
  Trigger(a, 5);
  EXPECT_EQ(a->R2L_GetMemArray(0, 0)->size(), 3u);

  // Resize smaller: the array is sent before the removed wave is destroyed.
  TestReader reader;
  reader.link.Take((*a->R2L_GetMemArray(0, 0))[2]);
  // Notes how many times the reader has been told to let go at the moment the array is sent, which
  // the order of events alone would not show.
  struct Probe : Recorder {
    using Recorder::Recorder;
    TestReader* r = nullptr;
    std::vector<int> forgetsAtSend;
    void L2R_TriggerId(int id, int in) override {
      forgetsAtSend.push_back(r->forgets);
      Recorder::L2R_TriggerId(id, in);
    }
  };
  auto* probe = new Probe(M(), coretest::KeepSymbol(coretest::MakeSymbol(9962, {ConnType::Trigger}, {})));
  module->AddChild(probe);
  probe->r = &reader;
  Link(a, 0, probe, 0);
  n->i = 2;
  Trigger(a, 1);
  // One send, with no notice given yet; the notice has arrived by the next line. In the other
  // order, components downstream would still hold the old array while its wave is destroyed.
  EXPECT_EQ(probe->forgetsAtSend, std::vector<int>{0});
  EXPECT_EQ(reader.forgets, 1);
  // Negative N counts as 0; Del and Clear.
  n->i = -4;
  Trigger(a, 1);
  EXPECT_TRUE(a->R2L_GetMemArray(0, 0)->empty());
}

TEST_F(WaveFileComps, ArrayRecordsNoSaveAndOldVersions) {
  CInst* a = Make(364);
  auto* n = Value(ConnType::Int);
  auto* index = Value(ConnType::Int);
  auto* path = Value(ConnType::String);
  auto* noSave = Value(ConnType::Boolean);
  Link(n, 0, a, 0);
  Link(index, 0, a, 3);
  Link(path, 0, a, 4);
  Link(noSave, 0, a, 8);
  n->i = 2;
  Trigger(a, 1);
  path->s = F("mono300.wav");
  Trigger(a, 5);  // index 0: mono into stereo
  const std::vector<uint8_t> rec = SaveRecord(a);
  // 8 bytes of leading numbers; for the filled slot its sample count, 300 * 2 floats of 4 bytes,
  // and 8 bytes for rate and length; then 12 zero bytes for the empty slot.
  ASSERT_EQ(rec.size(), 8u + (4 + 2400 + 8) + 12u);
  CInst* copy = Make(364);
  LoadRecord(copy, rec);
  EXPECT_EQ(SaveRecord(copy), rec);
  EXPECT_EQ(*copy->R2L_GetIntArray(0, 1), (CIntArray{22050, 0}));
  noSave->b = true;
  std::vector<uint8_t> want;
  Put(want, int32_t(2));
  Put(want, int32_t(2));
  // With the no-save input on, both slots are written as empty ones, three zeros each. The number
  // of slots is kept, but the wave is not.
  for (int k = 0; k < 6; ++k) Put(want, int32_t(0));
  EXPECT_EQ(SaveRecord(a), want);
  // Version 84: no channel field (2); version 87: no rate or length (length samples / 2).
  std::vector<uint8_t> v84;
  Put(v84, int32_t(1));
  Put(v84, int32_t(4));
  for (int k = 0; k < 4; ++k) Put(v84, 0.25f);
  CInst* old = Make(364);
  LoadRecord(old, v84, 84);
  EXPECT_EQ(old->R2L_GetInt(0, 3), 2);
  // The record has no length field, so the 4 samples are divided by 2 channels.
  EXPECT_EQ(*old->R2L_GetIntArray(0, 2), CIntArray{2});
  EXPECT_EQ((*old->R2L_GetMemArray(0, 0))[0]->m_channels, 2);
  // Damaged counts fail the load.
  for (int32_t count : {-1, 1000, 0x7FFFFFFF}) {
    std::vector<uint8_t> bad;
    Put(bad, int32_t(2));
    Put(bad, count);
    Put(bad, int32_t(0));
    EXPECT_THROW(LoadRecord(Make(364), bad), SchematicLoadError) << count;
  }
  std::vector<uint8_t> bad;
  Put(bad, int32_t(2));
  Put(bad, int32_t(1));
  // The slot claims 1000 samples while 8 bytes follow.
  Put(bad, int32_t(1000));
  Put(bad, int32_t(0));
  Put(bad, int32_t(0));
  EXPECT_THROW(LoadRecord(Make(364), bad), SchematicLoadError);
}

TEST_F(WaveFileComps, SaveWaveWritesIntoNewFolders) {
  CInst* mc = Make(457);
  auto* fa = Value(ConnType::FloatArray);
  fa->fa = std::make_unique<CFloatArray>(CFloatArray{0.5f, -1.0f, 1.0f, 0.0f});
  Link(fa, 0, mc, 0);
  // Makes the component fill its mem from the float array, so it must run before the save below
  // pulls it.
  Trigger(mc, 0);
  CInst* sw = Make(539);
  ASSERT_NE(sw, nullptr);
  auto* path = Value(ConnType::String);
  auto* rate = Value(ConnType::Int);
  auto* format = Value(ConnType::String);
  Link(mc, 0, sw, 0);
  Link(path, 0, sw, 2);
  Link(rate, 0, sw, 3);
  Link(format, 0, sw, 4);
  rate->i = 48000;
  // A folder that does not exist yet: made, and the file written by the same trigger, with
  // its extension replaced.
  path->s = (dir / "new" / "deeper").string() + "\\take.aiff";
  Trigger(sw, 1);
  const fs::path out = dir / "new" / "deeper" / "take.wav";
  ASSERT_TRUE(fs::exists(out));
  // Four 16-bit samples after the 44-byte PCM header.
  EXPECT_EQ(fs::file_size(out), 44u + 8u);
  std::ifstream in(out, std::ios::binary);
  std::vector<char> b((std::istreambuf_iterator<char>(in)), {});
  int16_t s[4];
  std::memcpy(s, b.data() + 44, 8);
  // Scaled by 32767, plus 0.5, cut toward zero: 0.5 gives 16384, and -1.0 gives -32766.5 and so
  // -32766.
  EXPECT_EQ(s[0], 16384);
  EXPECT_EQ(s[1], -32766);
  EXPECT_EQ(s[2], 32767);
  EXPECT_EQ(s[3], 0);
  format->s = "float32";
  Trigger(sw, 1);
  // The same path is written over: the 58-byte float header and four 4-byte samples make 74 bytes.
  EXPECT_EQ(fs::file_size(out), 58u + 16u);
  // No folder, or no name: nothing written. Other inputs do nothing.
  const auto before = fs::last_write_time(out);
  for (const char* p : {"bare.wav", ""}) {
    path->s = p;
    Trigger(sw, 1);
    EXPECT_FALSE(fs::exists(p));
  }
  // Here the name is nothing but an extension, so no base name is left to write under.
  path->s = (dir / "new" / "deeper").string() + "\\.wav";
  Trigger(sw, 1);
  EXPECT_FALSE(fs::exists(dir / "new" / "deeper" / ".wav.wav"));
  Trigger(sw, 0);
  Trigger(sw, 2);
  EXPECT_EQ(fs::last_write_time(out), before);
}

}  // namespace
