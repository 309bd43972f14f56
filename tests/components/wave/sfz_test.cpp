// The SFZ reader: note names, the smpl walk, parsing rules, files and the component's bus.
#include <chrono>
#include <cstring>

#include "components/wave/sfz.h"
#include "platform/textfile.h"
#include "wave_fixture.h"

using namespace wavetest;

namespace {

// Checks the SFZ reader from its smallest parts up to the component that uses it. Note names and
// the loop walk are tested alone, the walk on RIFF bytes built in memory by small helpers. The
// parser is then fed text line by line through a callback, with a stub in place of the sample's
// loop where one is needed. Last, a component loads real files from a temporary folder and its
// status, outputs and bus arrays are read back, also after loads that fail.
TEST(SfzNotes, NamesAndNumbers) {
  struct Case {
    const char* text;
    int32_t value;
  } cases[] = {{"c4", 60}, {"a0", 21}, {"d#4", 63}, {"eb3", 51}, {"C4", 60}, {"72", 72}, {" 61 ", 61},
               {"c-1", 0}, {"a-1", 9}, {"c#-1", 1}, {"x", 0}, {"", 0}, {"0", 0}, {"h4", 60}, {"c9", 0}};
  for (const auto& c : cases) EXPECT_EQ(sfz::NoteValue(c.text), c.value) << c.text;
}

// Writes each word as four bytes, lowest first, whatever the byte order of the host, as RIFF files
// need.
std::vector<uint8_t> Le(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> v;
  for (uint32_t w : words)
    for (int k = 0; k < 4; ++k) v.push_back(uint8_t(w >> (8 * k)));
  return v;
}

// The size field counts the body without the pad byte, which is added after an odd body so that
// the next chunk starts at an even offset. The id must have at least four characters.
std::vector<uint8_t> Chunk(const char* id, std::vector<uint8_t> body) {
  std::vector<uint8_t> v(id, id + 4);
  auto n = Le({uint32_t(body.size())});
  v.insert(v.end(), n.begin(), n.end());
  v.insert(v.end(), body.begin(), body.end());
  if (body.size() & 1) v.push_back(0);
  return v;
}

std::vector<uint8_t> Riff(std::vector<std::vector<uint8_t>> chunks) {
  std::vector<uint8_t> body = {'W', 'A', 'V', 'E'};
  for (auto& c : chunks) body.insert(body.end(), c.begin(), c.end());
  return Chunk("RIFF", body);
}

TEST(SfzSmpl, WalkStaysInsideTheFile) {
  // Nine header words come first, the eighth being the loop count of 1; the loop record follows
  // with its start of 100 and end of 199. The file's end is the last sample played, so the reader
  // is expected to answer 200, one past it.
  const auto smpl = Chunk("smpl", Le({0, 0, 0, 60, 0, 0, 0, 1, 0, 0, 0, 100, 199, 0, 0}));
  const auto odd = Chunk("LIST", {'a', 'b', 'c'});
  int32_t s = 0, e = 0;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool found;
  } cases[] = {
      {"plain", Riff({Chunk("fmt ", std::vector<uint8_t>(16)), smpl}), true},
      {"after an odd chunk", Riff({odd, smpl}), true},
      {"no loops", Riff({Chunk("smpl", Le({0, 0, 0, 60, 0, 0, 0, 0, 0}))}), false},
      {"loop count past the chunk", Riff({Chunk("smpl", Le({0, 0, 0, 60, 0, 0, 0, 9, 0}))}), false},
      {"no smpl", Riff({odd}), false},
      {"not RIFF", {'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, false},
  };
  for (const auto& c : cases) {
    // Reset per case, so that values left by an earlier case can't pass for this one's.
    s = e = 0;
    EXPECT_EQ(sfz::SmplLoop(c.bytes.data(), c.bytes.size(), &s, &e), c.found) << c.name;
    if (c.found) {
      EXPECT_EQ(s, 100) << c.name;
      EXPECT_EQ(e, 200) << c.name;
    }
  }
  // A chunk size near 2^32 ends the walk; truncations anywhere never read past the bytes.
  auto huge = Riff({Chunk("junk", {1, 2, 3, 4}), smpl});
  // Offset 16 is the size field of the junk chunk, after 12 bytes of RIFF header and the 4-byte
  // id. The size becomes 2^32 - 8; with the 8 header bytes added, a 32-bit sum would wrap to 0 and
  // the walk would stay on this chunk for ever.
  std::memcpy(huge.data() + 16, "\xF8\xFF\xFF\xFF", 4);
  EXPECT_FALSE(sfz::SmplLoop(huge.data(), huge.size(), &s, &e));
  const auto full = Riff({odd, smpl});
  for (size_t n = 0; n < full.size(); ++n) {
    // Each cut is a vector of exactly n bytes, so a read beyond the cut is also outside the
    // vector's contents. The answer is ignored, as only the reading matters here.
    std::vector<uint8_t> cut(full.begin(), full.begin() + long(n));
    sfz::SmplLoop(cut.data(), cut.size(), &s, &e);
  }
}

struct Parsed {
  int result;
  sfz::Lists lists;
};

// Splits the text at newlines and hands the lines to the parser one by one. The loop runs while a
// <= size, so empty text still gives one empty line. Without a loop reader, the samples' own loops
// are not looked up.
Parsed ParseText(const std::string& text, const sfz::LoopReader& loops = nullptr) {
  std::vector<std::string> lines;
  size_t a = 0;
  while (a <= text.size()) {
    size_t b = text.find('\n', a);
    if (b == std::string::npos) b = text.size();
    lines.push_back(text.substr(a, b - a));
    a = b + 1;
  }
  size_t next = 0;
  Parsed p;
  p.result = sfz::Parse([&](std::string& l) { return next < lines.size() ? (l = lines[next++], true) : false; },
                        "\\snd\\", loops, &p.lists);
  return p;
}

// The name must be one the lists know, since an unknown one gives a null pointer that is
// dereferenced here, and i must be below the number of regions.
int32_t IntAt(const Parsed& p, const char* name, size_t i) { return (*p.lists.Ints(name))[i]; }

TEST(SfzParse, GroupsRegionsCommentsAndSamples) {
  // Both regions inherit lovel from the group. key=c4 sets lokey, hikey and pitch_keycenter at
  // once, hivel falls back to 127, and the text after the slashes is dropped, so tune stays 0.
  Parsed p = ParseText("<group> lovel=64\n<region> sample=a.wav key=c4\n<region> sample=b.wav hivel=100 // x=1 tune=5");
  ASSERT_EQ(p.result, 0);
  EXPECT_EQ(p.lists.sample, (std::vector<std::string>{"\\snd\\a.wav", "\\snd\\b.wav"}));
  EXPECT_EQ(*p.lists.Ints("lovel"), (std::vector<int32_t>{64, 64}));
  EXPECT_EQ(*p.lists.Ints("hivel"), (std::vector<int32_t>{127, 100}));
  EXPECT_EQ(IntAt(p, "lokey", 0), 60);
  EXPECT_EQ(IntAt(p, "hikey", 0), 60);
  EXPECT_EQ(IntAt(p, "pitch_keycenter", 0), 60);
  EXPECT_EQ(IntAt(p, "tune", 1), 0);
  EXPECT_EQ((*p.lists.Floats("ampeg_sustain"))[0], 100.0f);
  // An empty region under an empty group is dropped; under a group that set something it stays.
  EXPECT_TRUE(ParseText("<group>\n<region>\n<region>").lists.sample.empty());
  EXPECT_EQ(ParseText("<group> cutoff=500\n<region>").lists.sample.size(), 1u);
  // Sample names with spaces; a sample that never reaches ".wav" fails the load.
  Parsed sp = ParseText("<region> sample=my long name.WAV lokey=3");
  ASSERT_EQ(sp.result, 0);
  EXPECT_EQ(sp.lists.sample[0], "\\snd\\my long name.WAV");
  EXPECT_EQ(IntAt(sp, "lokey", 0), 3);
  Parsed bad = ParseText("<region> sample=x.wav\n<region> sample=piano.flac lokey=3");
  EXPECT_EQ(bad.result, 2);
  // Absolute sample paths stand; the bus names are exact.
  Parsed abs = ParseText("<region> sample=/abs/s.wav\n<region> sample=C:\\s.wav\n<region> sample=sub\\..\\s.wav");
  EXPECT_EQ(abs.lists.sample, (std::vector<std::string>{"/abs/s.wav", "C:\\s.wav", "\\snd\\s.wav"}));
  // The file's spelling has an underscore, while the bus name has none; asking by the former gives
  // null.
  EXPECT_EQ(abs.lists.Ints("loop_start"), nullptr);
  EXPECT_NE(abs.lists.Ints("loopstart"), nullptr);
  EXPECT_EQ(abs.lists.Floats("effect2"), nullptr);
  // Empty text: success, empty lists.
  Parsed empty = ParseText("");
  EXPECT_EQ(empty.result, 0);
  EXPECT_TRUE(empty.lists.sample.empty());
}

TEST(SfzParse, LoopModeAndTheSamplesLoop) {
  // Stands for a sample whose loop is 10 to 20, whichever path is asked for.
  auto loops = [](const std::string&, int32_t* s, int32_t* e) {
    *s = 10;
    *e = 20;
    return true;
  };
  struct Case {
    const char* text;
    int32_t mode, start, end, count;
  } cases[] = {
      {"<region> loop_mode=one_shot sample=a.wav", 2, 10, 20, 0},
      {"<region> sample=a.wav loop_mode=one_shot", 1, 10, 20, 0},
      {"<region> loop_start=5 sample=a.wav", 2, 5, 20, 0},
      {"<region> sample=a.wav count=3", 1, 10, 20, 3},
      {"<region> sample=a.wav loop_mode=loop_sustain loop_end=99", 3, 10, 99, 0},
  };
  for (const auto& c : cases) {
    Parsed p = ParseText(c.text, loops);
    ASSERT_EQ(p.result, 0) << c.text;
    EXPECT_EQ(IntAt(p, "loopmode", 0), c.mode) << c.text;
    EXPECT_EQ(IntAt(p, "loopstart", 0), c.start) << c.text;
    EXPECT_EQ(IntAt(p, "loopend", 0), c.end) << c.text;
    EXPECT_EQ(IntAt(p, "loopcount", 0), c.count) << c.text;
  }
}

TEST(SfzParse, AnyBytesAndLongLines) {
  std::string junk;
  // As 37 is odd, the low byte runs through all 256 values, newline and zero included. The parse
  // has no expected answer; it only has to return.
  for (int i = 0; i < 5000; ++i) junk += char((i * 37) & 0xFF);
  ParseText(junk);
  ParseText("<region> sample=" + std::string(1 << 20, 'x'));
  ParseText("<region> key=" + std::string(100000, '9') + " tune=-99999999999999");
  // The number lies far below the 32-bit range and is held at its lower end instead of wrapping.
  Parsed p = ParseText("<region> tune=-99999999999999 volume=nan");
  EXPECT_EQ(IntAt(p, "tune", 0), INT32_MIN);
}

// What the lists hold is bounded by the text read: a group's long sample name repeated by
// thousands of short regions is refused at once (a parse failure, said as too large), while
// ordinary files, bare regions under a group included, load whole.
TEST(SfzParse, GroupSamplesRepeatedByManyRegionsAreBounded) {
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  struct Case {
    const char* what;
    std::string text;
    bool refused;
    size_t regions;
  } cases[] = {
      {"long group sample", "<group> sample=" + std::string(100000, 's') + ".wav\n" + repeat("<region>\n", 10000), true, 0},
      {"long group sample, regions on one line", "<group> sample=" + std::string(20000, 's') + ".wav\n" +
       repeat("<region> ", 50000), true, 0},
      {"ordinary regions", "<group> sample=piano/a.wav\n" + repeat("<region> lokey=1 hikey=2\n", 50000), false, 50000},
      {"bare regions under a group", "<group> cutoff=500\n" + repeat("<region>\n", 100000), false, 100000},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines;
    // With a < size here, the newline at the end of the text adds no empty line, unlike in
    // ParseText.
    for (size_t a = 0; a < c.text.size();) {
      size_t b = c.text.find('\n', a);
      if (b == std::string::npos) b = c.text.size();
      lines.push_back(c.text.substr(a, b - a));
      a = b + 1;
    }
    size_t next = 0;
    sfz::Lists lists;
    bool tooLarge = false;
    const auto t0 = std::chrono::steady_clock::now();
    const int result = sfz::Parse(
        [&](std::string& l) { return next < lines.size() ? (l = lines[next++], true) : false; }, "/snd/", nullptr,
        &lists, &tooLarge);
    // A wide bound, meant to catch work that grows with regions times name length and not to
    // measure speed.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20)) << c.what;
    // Result 2 is shared with other parse failures, so the flag is what tells a refusal for size
    // apart. A refused text leaves no regions in the lists.
    EXPECT_EQ(result, c.refused ? 2 : 0) << c.what;
    EXPECT_EQ(tooLarge, c.refused) << c.what;
    EXPECT_EQ(lists.sample.size(), c.regions) << c.what;
  }
}

class SfzComponent : public WaveFixture {};

TEST_F(SfzComponent, LoadsAFileAndAnswersTheBus) {
  const fs::path dir = TempDir();
  // The WAV carries a loop from 32 to 63, which the bus must show as 32 and 64 with mode 2, and
  // key=a-1 must arrive as 9.
  Python(dir, R"PY(
import os, struct, sys
d = sys.argv[1]
fmt = b'fmt ' + struct.pack('<IHHIIHH', 16, 1, 1, 8000, 16000, 2, 16)
smpl = b'smpl' + struct.pack('<I', 60) + struct.pack('<9I', 0, 0, 0, 60, 0, 0, 0, 1, 0) + struct.pack('<6I', 0, 0, 32, 63, 0, 0)
data = b'data' + struct.pack('<I', 8) + b'\0' * 8
body = b'WAVE' + fmt + smpl + data
open(os.path.join(d, 'loop.wav'), 'wb').write(b'RIFF' + struct.pack('<I', len(body)) + body)
open(os.path.join(d, 'set.sfz'), 'w').write('<group> lovel=10\n<region> sample=loop.wav key=a-1\n')
)PY");
  CInst* c = Make(489);
  ASSERT_NE(c, nullptr);
  auto* path = Value(ConnType::String);
  Link(path, 0, c, 0);
  Recorder* rec = Rec({ConnType::Int, ConnType::Trigger});
  Link(c, 0, rec, 0);
  Link(c, 1, rec, 1);
  path->s = (dir / "set.sfz").string();
  Trigger(c, 1);
  EXPECT_EQ(c->R2L_GetInt(0, 0), 0);
  // The status goes out before the trigger, so a listener that acts on the trigger has already
  // been sent the new status.
  EXPECT_EQ(rec->Inputs(), (std::vector<int>{0, 1}));
  ASSERT_NE(c->R2L_BusGetStringArray("sample", 0, 1), nullptr);
  ASSERT_EQ(c->R2L_BusGetStringArray("sample", 0, 1)->size(), 1u);
  // The bus may spell the path in another form, so it is turned into the platform's before the
  // comparison.
  EXPECT_EQ(qv::TextFileNativePath((*c->R2L_BusGetStringArray("sample", 0, 1))[0]), (dir / "loop.wav").string());
  EXPECT_EQ((*c->R2L_BusGetIntArray("lokey", 0, 1))[0], 9);
  EXPECT_EQ((*c->R2L_BusGetIntArray("loopstart", 0, 1))[0], 32);
  EXPECT_EQ((*c->R2L_BusGetIntArray("loopend", 0, 1))[0], 64);
  EXPECT_EQ((*c->R2L_BusGetIntArray("loopmode", 0, 1))[0], 2);
  EXPECT_EQ((*c->R2L_BusGetIntArray("lovel", 0, 1))[0], 10);
  EXPECT_EQ(c->R2L_BusGetIntArray("nothing", 0, 1), nullptr);
  path->s = (dir / "missing.sfz").string();
  Trigger(c, 1);
  EXPECT_EQ(c->R2L_GetInt(0, 0), 1);
  // The arrays of the earlier good load are emptied, not kept, when the next load fails.
  EXPECT_TRUE(c->R2L_BusGetStringArray("sample", 0, 1)->empty());
  // A FIFO, an endless device, a folder, a huge sparse file or a file above the bound is a
  // bad file, refused before reading: nothing blocks, nothing grows.
  const std::string odd = (dir / "odd.sfz").string();
  // The repeated line is 22 bytes with its newline, so one line more than the bound divided by 22
  // is just above the bound. The doubled backslash leaves the newline escape for Python to read.
  const std::string big = "python3 -c \"open('" + odd + "','w').write('<region> sample=a.wav\\n' * " +
                          std::to_string(sfz::kMaxFileBytes / 22 + 1) + ")\"";
  // Opening a FIFO for reading blocks until a writer comes, and /dev/zero never ends, so a reader
  // that tried either would hang the test.
  for (const std::string make : {"mkfifo '" + odd + "'", "ln -s /dev/zero '" + odd + "'", "mkdir '" + odd + "'",
                                 "truncate -s 4G '" + odd + "'", big}) {
    SCOPED_TRACE(make);
    // Removes the odd file of the round before, since all rounds use one path; for the link this
    // takes away the link and not the device.
    ASSERT_EQ(std::system(("rm -rf '" + odd + "' && " + make).c_str()), 0);
    path->s = odd;
    Trigger(c, 1);
    EXPECT_EQ(c->R2L_GetInt(0, 0), 1);
    EXPECT_TRUE(c->R2L_BusGetStringArray("sample", 0, 1)->empty());
  }
  EXPECT_EQ(SaveRecord(c), (std::vector<uint8_t>{0x69, 0x07, 0, 0}));
  // The overload with an error code doesn't throw, so a failed cleanup can't fail the test.
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
