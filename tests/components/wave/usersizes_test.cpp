// The wave family at user sizes: counts typed into boxes (each gives its result or one line on
// standard error, never an abort, in a child whose address space is limited), files read
// header first (a wave-table file with a large tail, SFZ loop points of one large sample named
// by many regions), a long SFZ line of many tokens, the RIFF limit of written files, a data
// chunk of 0 bytes, and the splitter's Detach.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include "components/wave/sfz.h"
#include "components/wave/wavecodec.h"
#include "components/wave/wavecommon.h"
#include "wave_fixture.h"

using namespace wavetest;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Bytes of address space the process maps now (VmSize).
uint64_t MappedBytes() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  return 0;
}

// Bytes this process has read through read(2) and pread(2) so far.
uint64_t BytesRead() {
  std::ifstream in("/proc/self/io");
  std::string key;
  uint64_t v = 0;
  while (in >> key >> v)
    if (key == "rchar:") return v;
  return 0;
}

// Runs fn in a child whose address space may grow by `room` bytes at most (no limit under
// AddressSanitizer, whose shadow needs more). Answers the child's exit status as waitpid gives
// it; fn's answer is the exit code (4 when an exception escapes it). The child's standard
// error goes to `errFile`.
int InLimitedChild(uint64_t room, const std::string& errFile, const std::function<int()>& fn) {
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) ::dup2(fd, 2);
    if (!kSanitized) {
      const rlim_t limit = rlim_t(MappedBytes() + room);
      struct rlimit rl {limit, limit};
      setrlimit(RLIMIT_AS, &rl);
    }
    // An exception escaping the operation would end the program: exit code 4 here.
    int code = 4;
    try {
      code = fn();
    } catch (...) {
    }
    std::fflush(stderr);
    _exit(code);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int Lines(const std::string& text) { return int(std::count(text.begin(), text.end(), '\n')); }

class UserSizes : public WaveFixture {};

// A table of typed sizes into Wave File Array and Wave Array Set Resize, and into Mem to
// Mipmap's size with temp on: the counts they keep, and the lines each case writes.
TEST_F(UserSizes, TypedSizesGiveTheirResultOrOneMessage) {
  const int32_t cap = wave::kMaxWaveSlots;
  struct Case {
    int32_t n;
    size_t slots;  // slots kept after the case
    int lines;     // lines on standard error
  } cases[] = {{0, 0, 0},        {1, 1, 0},           {cap, size_t(cap), 0}, {cap + 1, size_t(cap), 1},
               {INT32_MAX, size_t(cap), 1}, {-7, 0, 0}, {3, 3, 0}};
  const fs::path dir = TempDir();
  const std::string err = (dir / "err.txt").string();
  for (int typeId : {364, 537}) {
    CInst* arr = Make(typeId);
    ASSERT_NE(arr, nullptr);
    auto* n = Value(ConnType::Int);
    Link(n, 0, arr, 0);
    for (const Case& c : cases) {
      const int status = InLimitedChild(uint64_t(768) << 20, err, [&] {
        // The cases before this one, then this one: every child starts from the same state.
        for (const Case& before : cases) {
          n->i = before.n;
          Trigger(arr, 1);
          if (&before == &c) break;
        }
        return int(arr->R2L_GetMemArray(0, 0)->size() == c.slots ? 0 : 3);
      });
      ASSERT_TRUE(WIFEXITED(status)) << typeId << " N " << c.n << " ends by signal " << WTERMSIG(status);
      EXPECT_EQ(WEXITSTATUS(status), 0) << typeId << " N " << c.n << " keeps " << c.slots << " slots";
      // The lines of the refused cases up to this one; the last is this case's own.
      int want = 0;
      for (const Case& before : cases) {
        want += before.lines;
        if (&before == &c) break;
      }
      const std::string text = ReadText(err);
      EXPECT_EQ(Lines(text), want) << typeId << " N " << c.n << ": " << text;
      if (c.lines) {
        EXPECT_NE(text.find(typeId == 364 ? "Wave File Array: N = " : "Wave Array Set: N = "), std::string::npos);
      }
    }
  }

  // Mem to Mipmap with temp on: sizes above 44100 give no level and allocate nothing.
  std::vector<float> waves(4 * 2048, 0.25f);
  MemSource* src = Source();
  MemBuffer mem(waves.data(), int32_t(waves.size() * 4), 1);
  src->mem = &mem;
  CInst* mip = Make(448);
  ASSERT_NE(mip, nullptr);
  Link(src, 0, mip, 0);
  coretest::ValueComp* in[5];
  const int types[5] = {ConnType::Int, ConnType::Float, ConnType::Float, ConnType::Int, ConnType::Boolean};
  for (int k = 0; k < 5; ++k) {
    in[k] = Value(types[k]);
    Link(in[k], 0, mip, k + 1);
  }
  in[1]->f = 20000;
  in[2]->f = 1;
  in[3]->i = 2;
  in[4]->b = true;
  struct MipCase {
    int32_t size;
    size_t mems;
  } mipCases[] = {{0, 0}, {1, 0}, {cap, 0}, {cap + 1, 0}, {1 << 30, 0}, {INT32_MAX, 0}, {-5, 0}, {2048, 40}};
  for (const MipCase& c : mipCases) {
    const int status = InLimitedChild(uint64_t(768) << 20, err, [&] {
      in[0]->i = c.size;
      Trigger(mip, 1);
      const CMemArray* a = mip->R2L_GetMemArray(0, 0);
      return int((a ? a->size() : 0) == c.mems ? 0 : 3);
    });
    ASSERT_TRUE(WIFEXITED(status)) << "mipmap size " << c.size << " ends by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "mipmap size " << c.size;
    EXPECT_EQ(ReadText(err), "") << "mipmap size " << c.size;
  }
  // Too many mems: 10^6 levels (the most mmpo gives) of 2 waves are above the cap; refused
  // with one line, no level.
  std::vector<float> small(128, 0.5f);
  MemBuffer smallMem(small.data(), 512, 1);
  src->mem = &smallMem;
  in[0]->i = 64;
  in[2]->f = 1e6f;
  const int status = InLimitedChild(uint64_t(768) << 20, err, [&] {
    Trigger(mip, 1);
    return mip->R2L_GetMemArray(0, 0) == nullptr ? 0 : 3;
  });
  ASSERT_TRUE(WIFEXITED(status)) << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string text = ReadText(err);
  EXPECT_EQ(Lines(text), 1) << text;
  EXPECT_NE(text.find("Mem to Mipmap: "), std::string::npos) << text;
  fs::remove_all(dir);
}

// Mem to MemArray: a part count above the cap is refused with one line; Detach destroys the
// parts as the source's end does (their readers forget them).
TEST_F(UserSizes, SplitterCapAndDetach) {
  std::vector<float> data(4 * (wave::kMaxWaveSlots + 1));
  MemSource* src = Source();
  MemBuffer mem(data.data(), int32_t(data.size() * 4), 1);
  src->mem = &mem;
  CInst* split = Make(362);
  auto* k = Value(ConnType::Int);
  Link(src, 0, split, 0);
  Link(k, 0, split, 1);
  k->i = 1;  // one part per float: one part more than the cap
  testing::internal::CaptureStderr();
  Trigger(split, 1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(split->R2L_GetMemArray(0, 0), nullptr);
  EXPECT_EQ(Lines(err), 1) << err;
  EXPECT_TRUE(mem.HasReader(dynamic_cast<IMemReader*>(split)));

  k->i = 1024;
  Trigger(split, 1);
  CMemArray* parts = split->R2L_GetMemArray(0, 0);
  ASSERT_NE(parts, nullptr);
  TestReader reader;
  reader.link.Take((*parts)[2]);
  split->Detach();
  EXPECT_EQ(reader.forgets, 1);
  EXPECT_EQ(split->R2L_GetMemArray(0, 0), nullptr);
  EXPECT_FALSE(mem.HasReader(dynamic_cast<IMemReader*>(split)));
  split->Reattach();
  ASSERT_NE(split->R2L_GetMemArray(0, 0), nullptr);
  EXPECT_TRUE(mem.HasReader(dynamic_cast<IMemReader*>(split)));
}

// Save Wave's header: sizes of a long take in 64 bits; a take past the RIFF size is refused.
TEST_F(UserSizes, WrittenHeadersCountLongTakesOrRefuseThem) {
  struct Case {
    const char* format;
    uint64_t n;
    bool fits;
    uint64_t dataBytes;
  } cases[] = {
      {"float32", uint64_t(135) << 20, true, uint64_t(540) << 20},   // 540 MiB of float32
      {"int16", uint64_t(1) << 29, true, uint64_t(1) << 30},        // 1 GiB of int16 bytes
      {"int24", (uint64_t(1) << 30) + 1, true, 3 * ((uint64_t(1) << 30) + 1)},
      {"int32", (UINT32_MAX - 36) / 4, true, (UINT32_MAX - 36) / 4 * 4},
      {"int32", (UINT32_MAX - 36) / 4 + 1, false, 0},
      {"float32", (UINT32_MAX - 50) / 4 + 1, false, 0},
      {"int16", uint64_t(1) << 31, false, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> h;
    const wavecodec::WriteFormat f = wavecodec::ParseWriteFormat(c.format);
    ASSERT_EQ(wavecodec::EncodeHeader(size_t(c.n), 2, 44100, f, &h), c.fits) << c.format << " " << c.n;
    if (!c.fits) {
      EXPECT_TRUE(h.empty());
      continue;
    }
    auto le32 = [&](size_t at) { return uint32_t(h[at]) | uint32_t(h[at + 1]) << 8 | uint32_t(h[at + 2]) << 16 | uint32_t(h[at + 3]) << 24; };
    const size_t dataAt = h.size() - 4;
    EXPECT_EQ(le32(dataAt), c.dataBytes) << c.format << " " << c.n;
    EXPECT_EQ(le32(4), c.dataBytes + h.size() - 8) << c.format << " " << c.n;
  }
  // A whole file of no room answers no bytes.
  EXPECT_TRUE(wavecodec::EncodeFile(nullptr, (UINT32_MAX - 36) / 4 + 1, 1, 8000,
                                    wavecodec::ParseWriteFormat("int32")).empty());
}

// A WAV whose data chunk holds 0 bytes gives Wave File a mem of 0 bytes with status 2.
TEST_F(UserSizes, EmptyDataChunkGivesAnEmptyMem) {
  const fs::path dir = TempDir();
  Python(dir, R"(import struct, sys, os
fmt = struct.pack("<HHIIHH", 1, 2, 22050, 88200, 4, 16)
body = b"WAVE" + b"fmt " + struct.pack("<I", 16) + fmt + b"LIST" + struct.pack("<I", 4) + b"INFO" + b"data" + struct.pack("<I", 0)
open(os.path.join(sys.argv[1], "empty.wav"), "wb").write(b"RIFF" + struct.pack("<I", len(body)) + body)
)");
  CInst* wf = Make(340);
  auto* path = Value(ConnType::String);
  Link(path, 0, wf, 0);
  path->s = (dir / "empty.wav").string();
  Trigger(wf, 1);
  EXPECT_EQ(wf->R2L_GetInt(0, 4), 2);
  MemBuffer* m = wf->R2L_GetMem(0, 0);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->m_size, 0);
  EXPECT_EQ(m->m_channels, 2);
  EXPECT_EQ(wf->R2L_GetInt(0, 1), 22050);
  EXPECT_EQ(wf->R2L_GetInt(0, 3), 0);
  // Its record holds no samples; Del then empties the component.
  EXPECT_EQ(SaveRecord(wf).size(), 12u);
  Trigger(wf, 2);
  EXPECT_EQ(wf->R2L_GetMem(0, 0), nullptr);
  fs::remove_all(dir);
}

// Files read header first: a "vawt" file followed by a 3 GB sparse tail is read for its header
// and samples only; a 3 GB sparse file that is not a wave answers status 3 after its header.
TEST_F(UserSizes, LargeFilesAreReadHeaderFirst) {
  const fs::path dir = TempDir();
  Python(dir, R"(import struct, sys, os
d = sys.argv[1]
with open(os.path.join(d, "table.vawt"), "wb") as f:
    f.write(b"vawt" + struct.pack("<ihh", 2, 2, 0) + struct.pack("<4f", 1, 2, 3, 4))
    f.truncate(3 << 30)
with open(os.path.join(d, "big.bin"), "wb") as f:
    f.write(b"not a wave")
    f.truncate(3 << 30)
)");
  CInst* table = Make(445);
  ASSERT_NE(table, nullptr);
  auto* path = Value(ConnType::String);
  Link(path, 0, table, 0);
  path->s = (dir / "table.vawt").string();
  uint64_t before = BytesRead();
  Trigger(table, 1);
  EXPECT_LT(BytesRead() - before, uint64_t(1) << 20);
  MemBuffer* m = table->R2L_GetMem(0, 0);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(Floats(m), (std::vector<float>{1, 2, 3, 4}));
  EXPECT_EQ(table->R2L_GetInt(0, 2), 2);

  CInst* wf = Make(340);
  auto* wpath = Value(ConnType::String);
  Link(wpath, 0, wf, 0);
  wpath->s = (dir / "big.bin").string();
  before = BytesRead();
  Trigger(wf, 1);
  EXPECT_LT(BytesRead() - before, uint64_t(1) << 20);
  EXPECT_EQ(wf->R2L_GetInt(0, 4), 3);
  fs::remove_all(dir);
}

// SFZ: 200 regions naming one large WAV (its "smpl" chunk after 64 MB of sparse samples) read
// the file's chunk headers once; a line of many short tokens is joined into one sample value.
TEST_F(UserSizes, SfzReadsEachSampleOnceAndLongLinesLinearly) {
  const fs::path dir = TempDir();
  Python(dir, R"(import struct, sys, os
d = sys.argv[1]
n = 64 << 20
fmt = struct.pack("<HHIIHH", 1, 1, 44100, 88200, 2, 16)
smpl = struct.pack("<9I", 0, 0, 0, 60, 0, 0, 0, 1, 0) + struct.pack("<6I", 0, 0, 1000, 5000, 0, 0)
size = 4 + 24 + 8 + n + 8 + len(smpl)
with open(os.path.join(d, "big.wav"), "wb") as f:
    f.write(b"RIFF" + struct.pack("<I", size) + b"WAVE" + b"fmt " + struct.pack("<I", 16) + fmt)
    f.write(b"data" + struct.pack("<I", n))
    f.seek(n, 1)
    f.write(b"smpl" + struct.pack("<I", len(smpl)) + smpl)
with open(os.path.join(d, "set.sfz"), "w") as f:
    for k in range(200):
        f.write("<region> sample=big.wav key=%d\n" % (k % 128))
)");
  sfz::Lists lists;
  const uint64_t before = BytesRead();
  ASSERT_EQ(sfz::LoadFile((dir / "set.sfz").string(), &lists), 0);
  // The text and one walk of the chunk headers; not 200 reads of 64 MB.
  EXPECT_LT(BytesRead() - before, uint64_t(1) << 20);
  ASSERT_EQ(lists.sample.size(), 200u);
  const auto* starts = lists.Ints("loopstart");
  const auto* ends = lists.Ints("loopend");
  const auto* modes = lists.Ints("loopmode");
  ASSERT_TRUE(starts && ends && modes);
  for (size_t k = 0; k < 200; ++k) {
    EXPECT_EQ((*starts)[k], 1000);
    EXPECT_EQ((*ends)[k], 5001);
    EXPECT_EQ((*modes)[k], 2);
  }

  // One line: "sample=" and 200,000 two-byte tokens, the last one reaching ".wav".
  std::string line = "<region> sample=a";
  for (int k = 0; k < 200000; ++k) line += " b";
  line += " c.wav lokey=5";
  bool given = false;
  auto next = [&](std::string& l) {
    if (given) return false;
    l = line;
    given = true;
    return true;
  };
  ASSERT_EQ(sfz::Parse(next, "/s/", nullptr, &lists), 0);
  ASSERT_EQ(lists.sample.size(), 1u);
  const std::string& joined = lists.sample[0];
  EXPECT_GE(joined.size(), 2u * 200000 + 6);
  EXPECT_EQ(joined.substr(joined.size() - 12), " b b b c.wav");
  EXPECT_EQ((*lists.Ints("lokey"))[0], 5);
  fs::remove_all(dir);
}

}  // namespace
