// The shared wave tables: note frequencies, the banks' contents, the cache files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <fstream>
#include <vector>

#include "compiler/wavetables.h"
#include "core/wavebanks.h"
#include "platform/paths.h"

TEST(WaveBanks, NoteFrequenciesFollowRepeatedSemitoneSteps) {
  EXPECT_EQ(NoteFrequency(69), 440.0);
  EXPECT_NEAR(NoteFrequency(57), 220.0, 1e-9);
  EXPECT_NEAR(NoteFrequency(81), 880.0, 1e-9);
  EXPECT_EQ(NoteFrequency(127), 0.0);
  EXPECT_NEAR(CosineTable()[16384], 0.0f, 1e-6);
  EXPECT_EQ(CosineTable()[0], 1.0f);
}

TEST(WaveBanks, TableZeroIsSilentAndTableOneIsAScaledSinePeriod) {
  std::vector<float> saw(kWaveBankFloats), tri(kWaveBankFloats);
  ComputeWaveBank(2, saw.data());
  ComputeWaveBank(3, tri.data());
  for (int s = 0; s < 2048; ++s) {
    EXPECT_EQ(saw[size_t(s)], 0.0f);
    EXPECT_EQ(tri[size_t(s)], 0.0f);
  }
  float peakSaw = 0, peakTri = 0;
  for (float v : saw) peakSaw = std::max(peakSaw, v);
  for (float v : tri) peakTri = std::max(peakTri, v);
  EXPECT_EQ(peakSaw, 1.0f);
  EXPECT_EQ(peakTri, 1.0f);
  // Table 1: sin(2 pi s / 2048) / m, with m the bank's unscaled peak.
  float ratio = saw[2048 + 512] / 1.0f;  // s = 512: sin = 1
  for (int s = 0; s < 2048; s += 64)
    EXPECT_NEAR(saw[2048 + size_t(s)], ratio * std::sin(2 * M_PI * s / 2048.0), 1e-5) << s;
}

TEST(WaveBanks, CacheIsWrittenAndReadAndAShortFileIsRecomputed) {
  std::string dir = qv::TempFolder() + "/qv_wavebank_test_" + std::to_string(::getpid());
  std::string mk = "mkdir -p '" + dir + "'";
  ASSERT_EQ(std::system(mk.c_str()), 0);
  SetWaveTableCacheFolder(dir);
  SetWaveTableCacheAllowed(true);
  std::string file = dir + "/saw2KtableZT.dat";
  // A short file: ignored, the bank computed and the file rewritten whole.
  {
    std::ofstream f(file, std::ios::binary);
    f << "short";
  }
  LoadSawTable();
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  EXPECT_EQ(static_cast<size_t>(in.tellg()), kWaveBankBytes);
  std::vector<float> expect(kWaveBankFloats);
  ComputeWaveBank(2, expect.data());
  const float* bank = WaveTable(2);
  ASSERT_NE(bank, nullptr);
  EXPECT_EQ(std::memcmp(bank, expect.data(), kWaveBankBytes), 0);
  // A full file is read as it stands.
  {
    std::vector<float> marked(expect);
    marked[2048 * 7 + 3] = 0.125f;
    std::ofstream f(file, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(marked.data()), std::streamsize(kWaveBankBytes));
  }
  LoadSawTable();
  EXPECT_EQ(WaveTable(2)[2048 * 7 + 3], 0.125f);
  // Forbidden cache files: computed, nothing read.
  SetWaveTableCacheAllowed(false);
  LoadSawTable();
  EXPECT_EQ(WaveTable(2)[2048 * 7 + 3], expect[2048 * 7 + 3]);
  SetWaveTableCacheAllowed(true);
  // The exported-application header's "no wave-table cache files": nothing read or written.
  SetNoWaveTableCacheFiles(true);
  LoadSawTable();
  EXPECT_EQ(WaveTable(2)[2048 * 7 + 3], expect[2048 * 7 + 3]);
  const std::string tri = dir + "/tri2KtableZT.dat";
  std::remove(tri.c_str());
  LoadTriTable();
  EXPECT_FALSE(std::ifstream(tri).good());
  SetNoWaveTableCacheFiles(false);
  std::string rm = "rm -rf '" + dir + "'";
  std::system(rm.c_str());
}

// A file of the bank's size whose values no bank holds (non-numbers, values past -1 to 1) is
// not played: the bank is computed and the file replaced by it.
TEST(WaveBanks, CacheOfForeignValuesIsComputedAndReplaced) {
  std::string dir = qv::TempFolder() + "/qv_wavebank_foreign_" + std::to_string(::getpid());
  std::string mk = "rm -rf '" + dir + "' && mkdir -p '" + dir + "'";
  ASSERT_EQ(std::system(mk.c_str()), 0);
  SetWaveTableCacheFolder(dir);
  SetWaveTableCacheAllowed(true);
  std::vector<float> expect(kWaveBankFloats);
  ComputeWaveBank(3, expect.data());
  const std::string file = dir + "/tri2KtableZT.dat";
  struct Case {
    const char* what;
    size_t at;
    float value;
  } cases[] = {
      {"a non-number", 2048 * 9 + 5, NAN},
      {"an infinity", 2048 * 255 + 2047, -INFINITY},
      {"a huge value", 2048 * 40, 1e30f},
      {"a value past the peak", 2048 * 3 + 1, 1.5f},
      {"a value past the trough", 17, -1.01f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::vector<float> foreign(expect);
      foreign[c.at] = c.value;
      std::ofstream f(file, std::ios::binary | std::ios::trunc);
      f.write(reinterpret_cast<const char*>(foreign.data()), std::streamsize(kWaveBankBytes));
    }
    LoadTriTable();
    ASSERT_NE(WaveTable(3), nullptr);
    EXPECT_EQ(std::memcmp(WaveTable(3), expect.data(), kWaveBankBytes), 0);
    std::vector<float> kept(kWaveBankFloats);
    std::ifstream in(file, std::ios::binary);
    in.read(reinterpret_cast<char*>(kept.data()), std::streamsize(kWaveBankBytes));
    EXPECT_EQ(size_t(in.gcount()), kWaveBankBytes);
    EXPECT_EQ(std::memcmp(kept.data(), expect.data(), kWaveBankBytes), 0);
  }
  std::string rm = "rm -rf '" + dir + "'";
  EXPECT_EQ(std::system(rm.c_str()), 0);
}

// A cache file that is no readable bank (a FIFO, an endless device, a folder, a huge sparse
// file) is not read and nothing blocks: the bank is computed; what is no regular file stays.
TEST(WaveBanks, CacheThatIsNoRegularFileIsComputedWithoutBlocking) {
  std::string dir = qv::TempFolder() + "/qv_wavebank_special_" + std::to_string(::getpid());
  std::string mk = "rm -rf '" + dir + "' && mkdir -p '" + dir + "'";
  ASSERT_EQ(std::system(mk.c_str()), 0);
  SetWaveTableCacheFolder(dir);
  SetWaveTableCacheAllowed(true);
  const std::string file = dir + "/saw2KtableZT.dat";
  std::vector<float> expect(kWaveBankFloats);
  ComputeWaveBank(2, expect.data());
  struct Case {
    const char* what;
    std::string make;  // shell command that puts the thing in place
    char kind;         // what stays: 'p' FIFO, 'l' link, 'd' folder, 'f' the bank as a file
  } cases[] = {
      {"FIFO", "mkfifo '" + file + "'", 'p'},
      {"endless device", "ln -s /dev/zero '" + file + "'", 'l'},
      {"folder", "mkdir '" + file + "'", 'd'},
      {"sparse 4 GB file", "truncate -s 4G '" + file + "'", 'f'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string cmd = "rm -rf '" + file + "' && " + c.make;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    LoadSawTable();
    EXPECT_EQ(std::memcmp(WaveTable(2), expect.data(), kWaveBankBytes), 0);
    struct stat st {};
    ASSERT_EQ(lstat(file.c_str(), &st), 0);
    char kind = S_ISFIFO(st.st_mode) ? 'p' : S_ISLNK(st.st_mode) ? 'l' : S_ISDIR(st.st_mode) ? 'd' : 'f';
    EXPECT_EQ(kind, c.kind);
    if (kind == 'f') EXPECT_EQ(size_t(st.st_size), kWaveBankBytes);
  }
  std::string rm = "rm -rf '" + dir + "'";
  EXPECT_EQ(std::system(rm.c_str()), 0);
}
