// The process-wide wave tables in the low arena.
#include "compiler/wavetables.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

#include "platform/exec/exec.h"

namespace {
std::mutex g_mu;
float* g_tables[4] = {nullptr, nullptr, nullptr, nullptr};

// Offsets of the tables in the arena's fixed-data region (sine 256 KB, then the two 2 MB
// banks). The start is an odd-looking offset so that a table's address is unlikely to equal
// an integer someone writes on purpose.
constexpr size_t kTableOffset[4] = {0, 0x5A5A0, 0x5A5A0 + 0x40000, 0x5A5A0 + 0x40000 + 0x200000};
static_assert(kTableOffset[3] + 0x200000 <= qv::exec::kFixedDataSize, "tables fit the fixed region");
WaveTableBuilder g_builder = nullptr;

void BuildSine(float* t, size_t n) {
  for (size_t i = 0; i < n; ++i) t[i] = static_cast<float>(std::sin(2.0 * M_PI * double(i) / double(n)));
}
}  // namespace

int WaveTableNumber(const std::string& name) {
  if (name == "sine") return 1;
  if (name == "sawtooth") return 2;
  if (name == "triangle") return 3;
  return 0;
}

size_t WaveTableLength(int n) {
  if (n == 1) return 65536;
  if (n == 2 || n == 3) return 256 * 2048;
  return 0;
}

void SetWaveTableBuilder(WaveTableBuilder builder) {
  std::lock_guard<std::mutex> l(g_mu);
  g_builder = builder;
}

float* WaveTable(int n) {
  if (n < 1 || n > 3) return nullptr;
  std::lock_guard<std::mutex> l(g_mu);
  if (!g_tables[n]) {
    size_t count = WaveTableLength(n);
    auto* t = static_cast<float*>(qv::exec::FixedData(kTableOffset[n], count * sizeof(float)));
    if (!t) return nullptr;
    std::memset(t, 0, count * sizeof(float));
    if (g_builder)
      g_builder(n, t, count);
    else if (n == 1)
      BuildSine(t, count);
    g_tables[n] = t;
  }
  return g_tables[n];
}

uint32_t WaveTableAddress(int n) { return qv::exec::Addr32(WaveTable(n)); }

uint32_t WaveTableStoredValue(int n) {
  return (n >= 1 && n <= 3) ? qv::exec::PreferredFixedAddress(kTableOffset[n]) : 0;
}

int WaveTableFromStoredValue(int32_t v) {
  for (int n = 1; n <= 3; ++n) {
    if (static_cast<uint32_t>(v) == WaveTableStoredValue(n)) return n;
    std::lock_guard<std::mutex> l(g_mu);
    if (g_tables[n] && static_cast<uint32_t>(v) == qv::exec::Addr32(g_tables[n])) return n;
  }
  return 0;
}

void ResetWaveTables() {
  std::lock_guard<std::mutex> l(g_mu);
  for (auto& t : g_tables) t = nullptr;  // the storage stays: the next build refills it in place
}

namespace {
std::atomic<bool> g_noWaveTableCache{false};
}  // namespace

void SetNoWaveTableCacheFiles(bool forbidden) { g_noWaveTableCache.store(forbidden); }
bool NoWaveTableCacheFiles() { return g_noWaveTableCache.load(); }
