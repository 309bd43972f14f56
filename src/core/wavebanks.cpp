#include "core/wavebanks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "compiler/wavetables.h"
#include "core/synth.h"
#include "platform/paths.h"
#include "platform/safefile.h"
#include "platform/textfile.h"

namespace {

std::mutex g_mu;
std::atomic<bool> g_sineReady{false};
std::atomic<bool> g_bankReady[4] = {false, false, false, false};
std::vector<float> g_cosine;
double g_noteFreq[127];
std::string g_folder;
bool g_folderSet = false;
std::atomic<bool> g_cacheAllowed{true};
std::vector<std::thread> g_workers;
std::once_flag g_atExit;
void Load(int table);

// Starts a worker (g_mu held); workers are joined at exit, also at an exit that skips the
// destructors (quick_exit, when a device probe did not end in time).
void StartWorker(int table) {
  std::call_once(g_atExit, [] {
    std::atexit(WaitForWaveTables);
    std::at_quick_exit(WaitForWaveTables);
  });
  g_workers.emplace_back([table] { Load(table); });
}

const char* FileName(int table) { return table == 2 ? "saw2KtableZT.dat" : "tri2KtableZT.dat"; }

std::string CachePath(int table) {
  std::string folder = WaveTableCacheFolder();
  if (folder.empty()) return {};
  if (folder.back() != '/') folder += '/';
  return folder + FileName(table);
}

// Reads the cache file: only a regular file of exactly the bank's size counts (a FIFO, a
// device or a larger file is not read, and nothing blocks), holding values a bank can hold.
bool ReadCache(int table, float* out) {
  std::string path = CachePath(table);
  if (path.empty()) return false;
  std::string raw;
  if (!qv::ReadRegularFile(path, kWaveBankBytes, raw) || raw.size() != kWaveBankBytes) return false;
  for (size_t i = 0; i < kWaveBankFloats; ++i) {
    const auto* b = reinterpret_cast<const uint8_t*>(raw.data()) + 4 * i;
    uint32_t u = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    std::memcpy(&out[i], &u, 4);
  }
  // A file of the right size that holds no bank (another program's file of that name, a
  // damaged one) would send non-numbers or huge values to the outputs: a bank's values lie
  // within -1 to 1, so anything else is computed anew and the file replaced.
  for (size_t i = 0; i < kWaveBankFloats; ++i) {
    const float v = out[i];
    if (!std::isfinite(v) || std::fabs(v) > 1.0001f) return false;
  }
  return true;
}

// The cache lies beside a document, possibly in a folder others share: it is written only in
// the user's own folder, or over a cache file the user owns (not a link), never through a
// name someone else may have placed there.
bool SafeCacheTarget(const std::string& path) {
  const size_t cut = path.find_last_of('/');
  const std::string folder = cut == std::string::npos ? "." : cut == 0 ? "/" : path.substr(0, cut);
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0 && st.st_uid == ::geteuid()) return true;
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

// Replaces the cache file whole (synced before the rename) or leaves it; silently: the next
// run computes again.
void WriteCache(int table, const float* bank) {
  std::string path = CachePath(table);
  if (path.empty() || !SafeCacheTarget(path)) return;
  std::vector<uint8_t> raw(kWaveBankBytes);
  for (size_t i = 0; i < kWaveBankFloats; ++i) {
    uint32_t u;
    std::memcpy(&u, &bank[i], 4);
    for (int k = 0; k < 4; ++k) raw[4 * i + k] = uint8_t(u >> (8 * k));
  }
  qv::ScopedIgnoreFileSizeSignal noSignal;
  qv::ReplaceFileContents(path, raw.data(), raw.size());
}

// Fills a private bank (cache or computation), then copies it into the shared storage under
// the engine lock.
void Load(int table) {
  g_bankReady[table].store(true);  // the storage request below must not start a second load
  BuildSineTables();
  std::vector<float> bank(kWaveBankFloats);
  // The exported-application header may forbid cache files, as may the program's own switch.
  const bool cache = g_cacheAllowed.load() && !NoWaveTableCacheFiles();
  bool fromCache = cache && ReadCache(table, bank.data());
  if (!fromCache) {
    ComputeWaveBank(table, bank.data());
    if (cache) WriteCache(table, bank.data());
  }
  float* storage = WaveTable(table);
  if (!storage) return;
  EngineLockGuard lock;
  std::memcpy(storage, bank.data(), kWaveBankBytes);
}

bool RunsDirectly() { return RunningModeFlags::exported || RunningModeFlags::partnerHost; }

void Ensure(int table) {
  bool expected = false;
  if (!g_bankReady[table].compare_exchange_strong(expected, true)) return;
  if (RunsDirectly()) {
    Load(table);
    return;
  }
  std::lock_guard<std::mutex> l(g_mu);
  StartWorker(table);
}

// The compiler asks for a bank's storage when code first refers to it: start the load.
void Builder(int n, float* storage, size_t count) {
  if (n == 1) {
    for (size_t i = 0; i < count; ++i) {
      double x = double(static_cast<float>(i)) * 2.0 * M_PI / 65536.0;
      storage[i] = static_cast<float>(std::sin(x));
    }
    return;
  }
  (void)storage;
  (void)count;
  // The load copies into the storage itself once it is done (it asks for the storage, which
  // exists by then); here nothing else may be done while the table lock is held.
  if (!g_bankReady[n].load()) {
    bool expected = false;
    if (g_bankReady[n].compare_exchange_strong(expected, true)) {
      std::lock_guard<std::mutex> l(g_mu);
      StartWorker(n);
    }
  }
}

const bool g_installed = (SetWaveTableBuilder(&Builder), true);

}  // namespace

void BuildSineTables() {
  std::lock_guard<std::mutex> l(g_mu);
  if (g_sineReady.load()) return;
  if (g_cosine.empty()) g_cosine.resize(65536);
  const double f = std::pow(2.0, 1.0 / 12.0);
  g_noteFreq[69] = 440.0;
  for (int n = 70; n <= 126; ++n) g_noteFreq[n] = g_noteFreq[n - 1] * f;
  for (int n = 68; n >= 0; --n) g_noteFreq[n] = g_noteFreq[n + 1] / f;
  for (int i = 0; i < 65536; ++i) {
    double x = double(static_cast<float>(i)) * 2.0 * M_PI / 65536.0;
    g_cosine[size_t(i)] = static_cast<float>(std::cos(x));
  }
  g_sineReady.store(true);
}

const float* CosineTable() {
  BuildSineTables();
  return g_cosine.data();
}

double NoteFrequency(int note) {
  BuildSineTables();
  return (note >= 0 && note <= 126) ? g_noteFreq[note] : 0.0;
}

void ComputeWaveBank(int table, float* bank) {
  BuildSineTables();
  const float* sine = WaveTable(1);
  const float* cosine = g_cosine.data();
  std::memset(bank, 0, kWaveBankBytes);
  if (!sine) return;
  if (table == 2) {
    for (int k = 1; k <= 255; ++k) {
      float a = static_cast<float>(1.0 / k);
      for (int s = 0; s < 2048; ++s) {
        float v = a * sine[(32 * k * s) & 65535];
        for (int t = k; t <= 255; ++t) bank[size_t(t) * 2048 + s] += v;
      }
    }
  } else {
    for (int i = 1; i <= 255; ++i) {
      int h = 2 * i - 1;
      float a = static_cast<float>(1.0 / (double(h) * h));
      for (int s = 0; s < 2048; ++s) {
        float v = a * cosine[(32 * h * s) & 65535];
        for (int t = i; t <= 255; ++t) bank[size_t(t) * 2048 + s] += v;
      }
    }
  }
  float m = -1000.0f;
  for (size_t i = 0; i < kWaveBankFloats; ++i) m = std::max(m, bank[i]);
  float scale = static_cast<float>(1.0 / m);
  for (size_t i = 0; i < kWaveBankFloats; ++i) bank[i] *= scale;
}

void EnsureSawTable() { Ensure(2); }
void EnsureTriTable() { Ensure(3); }
void LoadSawTable() { Load(2); }
void LoadTriTable() { Load(3); }

void WaitForWaveTables() {
  for (;;) {
    std::thread t;
    {
      std::lock_guard<std::mutex> l(g_mu);
      if (g_workers.empty()) return;
      t = std::move(g_workers.back());
      g_workers.pop_back();
    }
    if (t.joinable()) t.join();
  }
}

void FreeWaveTables() {
  WaitForWaveTables();
  {
    std::lock_guard<std::mutex> l(g_mu);
    g_cosine.clear();
    g_cosine.shrink_to_fit();
    g_sineReady.store(false);
    g_bankReady[2].store(false);
    g_bankReady[3].store(false);
  }
  // Outside this file's lock: a table build holds the table lock and then takes this one.
  ResetWaveTables();
}

void SetWaveTableCacheFolder(const std::string& folder) {
  std::lock_guard<std::mutex> l(g_mu);
  g_folder = folder;
  g_folderSet = true;
}

std::string WaveTableCacheFolder() {
  {
    std::lock_guard<std::mutex> l(g_mu);
    if (g_folderSet) return g_folder;
  }
  return qv::InstallFolder();
}

void SetWaveTableCacheAllowed(bool allowed) { g_cacheAllowed.store(allowed); }
