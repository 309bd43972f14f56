// The wave reader and the Wave File player, on files written by Python's wave module (and by
// struct where a file must be damaged or unusual).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>

#include "../streams/stream_fixture.h"
#include "components/wave/wavefile.h"
#include "components/wave/waveplayer.h"
#include "modules/instcustom.h"
#include "platform/archive.h"

using namespace streamtest;
namespace fs = std::filesystem;

namespace {

// A fresh folder for the files of one test.
fs::path TempDir() {
  // mkdtemp writes the final name over the six X characters, so the template has to be a writable
  // array and not a pointer to a literal.
  char tmpl[] = "/tmp/qv_wave_XXXXXX";
  const char* d = mkdtemp(tmpl);
  return d ? fs::path(d) : fs::temp_directory_path();
}

// Runs a Python script with `dir` as its first argument.
void Python(const fs::path& dir, const std::string& script) {
  const fs::path py = dir / "make.py";
  // The unnamed stream closes at the semicolon, so the script is fully written before the
  // interpreter is started on it.
  std::ofstream(py) << script;
  const std::string cmd = "/usr/bin/python3 " + py.string() + " " + dir.string();
  // ASSERT_EQ leaves the enclosing function with a plain return, which is why this helper returns
  // void. A failure prints the script that went wrong.
  ASSERT_EQ(std::system(cmd.c_str()), 0) << script;
}

// Files used below. Sample k of channel c of "stereo1000" is ((k * 37 + c * 1000) % 60000) - 30000.
const char* kMakeFiles = R"PY(
import os, struct, sys, wave
d = sys.argv[1]
def pcm(name, frames, channels, rate=44100, width=2):
    w = wave.open(os.path.join(d, name), 'wb')
    w.setnchannels(channels); w.setsampwidth(width); w.setframerate(rate)
    data = b''.join(struct.pack('<h', ((k * 37 + c * 1000) % 60000) - 30000)
                    for k in range(frames) for c in range(channels))
    w.writeframes(data)
    w.close()
pcm('stereo1000.wav', 1000, 2)
pcm('mono.wav', 3000, 1, 22050)
pcm('long.wav', 70000, 2)
raw = open(os.path.join(d, 'stereo1000.wav'), 'rb').read()
fmt = raw[12:36]
body = raw[36:]
# A LIST chunk (odd size, padded) between "fmt " and "data".
lst = b'LIST' + struct.pack('<I', 5) + b'INFOx' + b'\0'
open(os.path.join(d, 'list.wav'), 'wb').write(b'RIFF' + struct.pack('<I', 4 + len(fmt) + len(lst) + len(body)) + b'WAVE' + fmt + lst + body)
# An extensible "fmt " chunk of 40 bytes.
ext = b'fmt ' + struct.pack('<IHHIIHHH', 40, 0xFFFE, 2, 44100, 176400, 4, 16, 22) + struct.pack('<HI', 16, 3) + b'\x01\0\0\0\0\0\x10\0\x80\0\0\xaa\0\x38\x9b\x71'
open(os.path.join(d, 'ext.wav'), 'wb').write(b'RIFF' + struct.pack('<I', 4 + len(ext) + len(body)) + b'WAVE' + ext + body)
# Damaged files.
open(os.path.join(d, 'notriff.wav'), 'wb').write(b'RIFX' + raw[4:])
open(os.path.join(d, 'header.wav'), 'wb').write(raw[:30])
open(os.path.join(d, 'empty.wav'), 'wb').write(b'')
open(os.path.join(d, 'short.wav'), 'wb').write(raw[:44 + 400])     # data chunk says 4000 bytes
lie = bytearray(raw); struct.pack_into('<I', lie, 16, 0x7FFFFFF0)  # "fmt " size far past the end
open(os.path.join(d, 'fmtlie.wav'), 'wb').write(bytes(lie))
nodata = raw[:36] + b'junk' + struct.pack('<I', 4) + b'abcd'
open(os.path.join(d, 'nodata.wav'), 'wb').write(nodata)
huge = bytearray(raw); struct.pack_into('<I', huge, 40, 0xFFFFFFF0)  # data size field lies
open(os.path.join(d, 'hugedata.wav'), 'wb').write(bytes(huge))
)PY";

// Repeats the formula of pcm() in the script, and the two must change together. The result stays
// within -30000 to 29999, so the cast loses nothing: Sample(0, 0) is -30000, and Sample(999, 1) is
// 37963 - 30000 = 7963.
int16_t Sample(int k, int c) { return int16_t(((k * 37 + c * 1000) % 60000) - 30000); }

// Tests of the reader alone, which need files but no engine. The folder is made once for the
// suite.
class WaveFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new fs::path(TempDir());
    Python(*dir, kMakeFiles);
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(*dir, ec);
    delete dir;
  }
  static std::string F(const char* name) { return (*dir / name).string(); }
  static fs::path* dir;
};
fs::path* WaveFiles::dir = nullptr;

TEST_F(WaveFiles, ReaderOpensWellFormedFiles) {
  // `size` is what the data chunk's header says, not what the file holds: stereo1000.wav has 1000
  // frames of 4 bytes, while hugedata.wav has the same samples and must still report 0xFFFFFFF0.
  // The tag is reported raw as well, so the extensible file shows 0xFFFE.
  struct Case {
    const char* file;
    uint16_t channels, tag;
    uint32_t rate, size;
  } cases[] = {
      {"stereo1000.wav", 2, 1, 44100, 4000},
      {"list.wav", 2, 1, 44100, 4000},
      {"ext.wav", 2, 0xFFFE, 44100, 4000},
      {"mono.wav", 1, 1, 22050, 6000},
      {"long.wav", 2, 1, 44100, 280000},
      {"hugedata.wav", 2, 1, 44100, 0xFFFFFFF0u},
  };
  for (const auto& c : cases) {
    WaveFile w;
    WaveFormat f;
    ASSERT_EQ(w.Open(F(c.file), &f, 1), 0) << c.file;
    EXPECT_EQ(f.channels, c.channels) << c.file;
    EXPECT_EQ(f.tag, c.tag) << c.file;
    EXPECT_EQ(f.samplesPerSec, c.rate) << c.file;
    EXPECT_EQ(w.GetSize(), c.size) << c.file;
    // A 16-byte "fmt " chunk has no extra-size field, so the field is checked just for the
    // extensible file.
    if (c.tag == 0xFFFE) { EXPECT_EQ(f.extraSize, 22); }
    std::vector<int16_t> s(8);
    uint32_t got = 0;
    ASSERT_EQ(w.Read(reinterpret_cast<uint8_t*>(s.data()), 16, &got), 0);
    ASSERT_EQ(got, 16u);
    // Value i belongs to frame i / channels and channel i % channels; in a stereo file, value 5 is
    // the right sample of frame 2. Equal samples in list.wav show that the odd-sized LIST chunk
    // was skipped together with its padding byte.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(s[i], Sample(i / c.channels, i % c.channels)) << c.file << " " << i;
  }
}

TEST_F(WaveFiles, ReaderStopsAtTheEndOfDataAndOfTheFile) {
  WaveFile w;
  ASSERT_EQ(w.Open(F("stereo1000.wav"), nullptr, 1), 0);
  std::vector<uint8_t> b(10000);
  uint32_t got = 0;
  // Asking for more than is left is not an error: Read returns 0 and the count tells how much
  // arrived.
  ASSERT_EQ(w.Read(b.data(), 10000, &got), 0);
  EXPECT_EQ(got, 4000u);
  // At the end, Read still succeeds and delivers 0 bytes, so a caller has to look at the count to
  // notice the end.
  ASSERT_EQ(w.Read(b.data(), 10, &got), 0);
  EXPECT_EQ(got, 0u);
  // Rewind returns to the first sample, not to the start of the file, so the same 4000 bytes can
  // be read again.
  ASSERT_EQ(w.Rewind(), 0);
  ASSERT_EQ(w.Read(b.data(), 10000, &got), 0);
  EXPECT_EQ(got, 4000u);
  // A data chunk whose size field lies hands out what the file holds.
  WaveFile s;
  // The file was cut to its 44 header bytes and 400 bytes of samples, while its size field still
  // says 4000.
  ASSERT_EQ(s.Open(F("short.wav"), nullptr, 1), 0);
  EXPECT_EQ(s.GetSize(), 4000u);
  ASSERT_EQ(s.Read(b.data(), 4000, &got), 0);
  EXPECT_EQ(got, 400u);
}

TEST_F(WaveFiles, ReaderRefusesDamagedFiles) {
  // In order: no file, a wrong first tag, a file cut inside the "fmt " chunk, an empty file, a
  // "fmt " size far past the end, and a file with no data chunk.
  for (const char* f : {"missing.wav", "notriff.wav", "header.wav", "empty.wav", "fmtlie.wav", "nodata.wav"}) {
    WaveFile w;
    EXPECT_NE(w.Open(F(f), nullptr, 1), 0) << f;
    EXPECT_EQ(w.Format(), nullptr) << f;
    uint8_t b[4];
    // Starts at 7 so that the 0 expected below proves that a failing Read sets the count.
    uint32_t got = 7;
    EXPECT_NE(w.Read(b, 4, &got), 0) << f;
    EXPECT_EQ(got, 0u);
  }
  // A FIFO (no writer: an open that followed it would block) and a folder count as missing.
  const fs::path fifo = *dir / "fifo.wav";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const fs::path& p : {fifo, *dir}) {
    WaveFile w;
    EXPECT_NE(w.Open(p.string(), nullptr, 1), 0) << p;
    EXPECT_EQ(w.Format(), nullptr) << p;
  }
  fs::remove(fifo);
  WaveFile w;
  EXPECT_NE(w.Open("", nullptr, 1), 0);
  // The file itself is well formed, so the refusal comes from the last argument, which is 1 in the
  // calls that succeed.
  EXPECT_NE(w.Open(F("stereo1000.wav"), nullptr, 2), 0);
}

// The player in a section feeding a stand-in output, one sample at a time.
class WavePlayer : public StreamFixture {
 protected:
  void SetUp() override {
    StreamFixture::SetUp();
    // One folder for the suite, removed at exit.
    static struct Files {
      // A function-local static is built by the first SetUp and then kept. The script therefore
      // runs once, although gtest makes a new fixture object for each test.
      Files() : p(TempDir()) { Python(p, kMakeFiles); }
      ~Files() {
        std::error_code ec;
        fs::remove_all(p, ec);
      }
      fs::path p;
    } files;
    dir = files.p;
  }
  std::string F(const char* name) { return (dir / name).string(); }
  CInstWaveFile* Player() { return dynamic_cast<CInstWaveFile*>(Make(156)); }
  // Connects both player outputs to a two-channel output and compiles the section that ends there.
  // Step works through `o`, so this has to come first.
  void Compile(CInstWaveFile* w) {
    o = MakeOut(2);
    Link(w, 0, o, 0);
    Link(w, 1, o, 1);
    // The change id is raised for each compile, so that the call arrives with a number not used
    // before.
    o->CompileSection(synth->m_changeId += 10);
    ASSERT_TRUE(o->m_result.ok);
  }
  void Step(float* l, float* r) {
    float out[2] = {0, 0};
    float* chans[2] = {&out[0], &out[1]};
    // Two channels, one frame. Each call moves playback on by one frame, so the tests must count
    // their steps.
    o->ProcessBuffer(chans, 2, 1);
    *l = out[0];
    *r = out[1];
  }
  fs::path dir;
  TestOut* o = nullptr;
};

TEST_F(WavePlayer, PlaysItsFramesThenSilenceAndLoops) {
  CInstWaveFile* w = Player();
  ASSERT_NE(w, nullptr);
  auto* path = new coretest::ValueComp(M(), coretest::KeepSymbol(coretest::MakeSymbol(9980, {}, {ConnType::String})));
  module->AddChild(path);
  path->s = F("stereo1000.wav");
  Link(path, 0, w, 0);
  // A trigger on input 0 makes the player pull the path from the linked component and load the
  // file.
  w->L2R_TriggerId(synth->m_changeId += 3, 0);
  EXPECT_EQ(w->FrameCount(), 1000);
  EXPECT_EQ(w->m_channels, 2);
  EXPECT_EQ(w->m_sampleRate, 44100);
  EXPECT_EQ(w->Path(), F("stereo1000.wav"));
  Compile(w);
  for (int round = 0; round < 2; ++round) {
    // One round is kFrames long whatever the file's length: 1000 frames of sound, silence for the
    // rest, then frame 0 again. The second round would fail if the loop were one step too long or
    // too short.
    for (int k = 0; k < CInstWaveFile::kFrames; ++k) {
      float l, r;
      Step(&l, &r);
      const float wl = k < 1000 ? float(Sample(k, 0)) / 32767.0f : 0.0f;
      const float wr = k < 1000 ? float(Sample(k, 1)) / 32767.0f : 0.0f;
      ASSERT_EQ(l, wl) << round << " " << k;
      ASSERT_EQ(r, wr) << round << " " << k;
    }
  }
  // A missing file changes nothing; playback goes on.
  path->s = F("missing.wav");
  w->L2R_TriggerId(synth->m_changeId += 3, 0);
  EXPECT_EQ(w->FrameCount(), 1000);
  EXPECT_EQ(w->Path(), F("stereo1000.wav"));
  float l, r;
  // Two full rounds have been played, so the position is back at frame 0, and the failed load must
  // not have moved it.
  Step(&l, &r);
  EXPECT_EQ(l, float(Sample(0, 0)) / 32767.0f);
}

TEST_F(WavePlayer, MonoLongAndShortFiles) {
  struct Case {
    const char* file;
    int frames;
    // The player takes the data as pairs of 16-bit values whatever the channel count, so the 3000
    // samples of mono.wav become 1500 frames. The 70000 frames of long.wav are cut to 65536.
    int channels;  // of the samples as written
  } cases[] = {{"mono.wav", 1500, 1}, {"long.wav", 65536, 2}, {"list.wav", 1000, 2}, {"short.wav", 1000, 2}};
  for (const auto& c : cases) {
    CInstWaveFile* w = Player();
    ASSERT_TRUE(w->LoadFile(F(c.file))) << c.file;
    EXPECT_EQ(w->FrameCount(), c.frames) << c.file;
    // short.wav counts 1000 frames by its size field but holds 400 bytes, which is 100 frames of 4
    // bytes; the others must be silent.
    const int readable = std::string(c.file) == "short.wav" ? 100 : c.frames;
    for (int j = 0; j < c.frames; ++j) {
      // Pairs of consecutive 16-bit values become left and right.
      const int a = 2 * j, b = 2 * j + 1;
      // For a mono file, frame 10 takes samples 20 and 21 as left and right; for a stereo file the
      // same sum gives the two channels of frame 10.
      const float wl = j < readable ? float(Sample(a / c.channels, a % c.channels)) / 32767.0f : 0.0f;
      const float wr = j < readable ? float(Sample(b / c.channels, b % c.channels)) / 32767.0f : 0.0f;
      ASSERT_EQ(w->Buffers()->left[j], wl) << c.file << " " << j;
      ASSERT_EQ(w->Buffers()->right[j], wr) << c.file << " " << j;
    }
    for (int j = c.frames; j < CInstWaveFile::kFrames; ++j) ASSERT_EQ(w->Buffers()->left[j], 0.0f) << c.file;
  }
}

std::vector<uint8_t> Save(CInst* c) {
  qv::CMemFile f;
  qv::CArchive ar(&f, qv::CArchive::store);
  c->SaveProperties(ar);
  // The archive may still hold written data in its own buffer, so it is flushed before the bytes
  // are taken.
  ar.Flush();
  return f.bytes();
}

void Load(CInst* c, const std::vector<uint8_t>& bytes) {
  qv::CMemFile f(bytes.data(), bytes.size());
  qv::CArchive ar(&f, qv::CArchive::load);
  c->LoadProperties(ar, 50);
}

TEST_F(WavePlayer, RecordKeepsTheSamplesWithoutTheFile) {
  const fs::path copy = dir / "copy.wav";
  fs::copy_file(F("stereo1000.wav"), copy, fs::copy_options::overwrite_existing);
  CInstWaveFile* w = Player();
  ASSERT_TRUE(w->LoadFile(copy.string()));
  const std::vector<uint8_t> rec = Save(w);
  // A 4-byte frame count, then two 4-byte floats for each of the 1000 frames: 8004 bytes in total.
  ASSERT_EQ(rec.size(), 4u + 1000u * 8u);
  fs::remove(copy);
  CInstWaveFile* v = Player();
  Load(v, rec);
  EXPECT_EQ(v->FrameCount(), 1000);
  // Saving the loaded copy must give the same bytes, so nothing is lost on the way through the
  // record.
  EXPECT_EQ(Save(v), rec);
  Compile(v);
  // Runs 200 frames past the sound to see that the silence after it is restored too.
  for (int k = 0; k < 1200; ++k) {
    float l, r;
    Step(&l, &r);
    ASSERT_EQ(l, k < 1000 ? float(Sample(k, 0)) / 32767.0f : 0.0f) << k;
    ASSERT_EQ(r, k < 1000 ? float(Sample(k, 1)) / 32767.0f : 0.0f) << k;
  }
}

TEST_F(WavePlayer, RecordCountOutsideItsRangeFailsTheLoad) {
  // One value below the range, one just above the largest count of 65536, and the largest int32.
  for (int32_t n : {-1, 65537, 0x7FFFFFFF}) {
    CInstWaveFile* w = Player();
    std::vector<uint8_t> rec(4);
    std::memcpy(rec.data(), &n, 4);
    // Caught by hand rather than with EXPECT_THROW, because the message must also name the
    // component. If Load returns, the next line reports the failure.
    try {
      Load(w, rec);
      ADD_FAILURE() << n;
    } catch (const SchematicLoadError& e) {
      EXPECT_NE(std::string(e.what()).find("Wave File"), std::string::npos);
    }
    EXPECT_EQ(w->FrameCount(), 0);
  }
  // A record cut short throws the archive's error and keeps the old frames.
  CInstWaveFile* w = Player();
  // 4 + 80 - 3 = 81 bytes: the count of 10 is within range, but the last float is cut short.
  std::vector<uint8_t> rec(4 + 8 * 10 - 3);
  int32_t n = 10;
  std::memcpy(rec.data(), &n, 4);
  EXPECT_ANY_THROW(Load(w, rec));
  EXPECT_EQ(w->FrameCount(), 0);
}

TEST_F(WavePlayer, NameConnectorsAndClass) {
  CInstWaveFile* w = Player();
  EXPECT_EQ(w->GetTypeName(), "Wave File");
  ASSERT_EQ(w->GetInputCount(), 1);
  ASSERT_EQ(w->GetOutputCount(), 2);
  EXPECT_EQ(w->Input(0)->GetType(), ConnType::String);
  EXPECT_EQ(w->Output(0)->GetType(), ConnType::Mono);
  EXPECT_EQ(w->Output(1)->GetType(), ConnType::Mono);
}

}  // namespace
