// The process-wide wave tables in the low arena.
#include "compiler/wavetables.h"

#include <atomic>
#include <cmath>
#include <mutex>

#include "platform/exec/exec.h"

namespace {
std::mutex g_mu;
float* g_tables[4] = {nullptr, nullptr, nullptr, nullptr};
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
    auto* t = static_cast<float*>(qv::exec::AllocData(count * sizeof(float)));
    if (!t) return nullptr;
    if (g_builder)
      g_builder(n, t, count);
    else if (n == 1)
      BuildSine(t, count);
    g_tables[n] = t;
  }
  return g_tables[n];
}

uint32_t WaveTableAddress(int n) { return qv::exec::Addr32(WaveTable(n)); }
