// The program's exit frees the shared wave tables: a bank used before the exit is built anew
// afterwards (here from the cache file, which the test changes in between).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <string>
#include <vector>

#include "app/exeapp.h"
#include "compiler/wavetables.h"
#include "core/wavebanks.h"

namespace {

TEST(ProgramExit, FreesTheWaveTables) {
  char dir[] = "/tmp/qv-wavecache-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  SetWaveTableCacheFolder(dir);
  SetWaveTableCacheAllowed(true);
  SetNoWaveTableCacheFiles(false);
  FreeWaveTables();  // whatever an earlier test left
  EnsureSawTable();
  WaitForWaveTables();
  const float* saw = WaveTable(2);
  ASSERT_NE(saw, nullptr);
  const float before = saw[2048 + 512];  // table 1 at a quarter period: the normalised peak
  EXPECT_GT(before, 0.5f);
  // The computed bank went to the cache file: replace it with a bank of 0.25 everywhere.
  const std::string file = std::string(dir) + "/saw2KtableZT.dat";
  {
    std::vector<float> quarter(kWaveBankFloats, 0.25f);
    FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(quarter.data(), 4, quarter.size(), f), quarter.size());
    std::fclose(f);
  }
  {
    CEXEApp app;
    app.ExitInstance();
  }
  // Freed at the exit: the next use reads the bank again, now from the changed file.
  WaitForWaveTables();
  saw = WaveTable(2);
  WaitForWaveTables();
  ASSERT_NE(saw, nullptr);
  EXPECT_EQ(saw[2048 + 512], 0.25f);
  EXPECT_EQ(saw[255 * 2048 + 7], 0.25f);
  FreeWaveTables();
  SetWaveTableCacheFolder("");
  std::remove(file.c_str());
  std::remove((std::string(dir) + "/tri2KtableZT.dat").c_str());
  rmdir(dir);
}

}  // namespace
