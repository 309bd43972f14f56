// The lane pass's check on 10^8 random inputs (four lanes each) per run kind: the per-lane x87
// steps (oscillator reads and interpolation, whose double steps run as AVX where the processor
// has it and as SSE; in-place table lookup; with AVX the copy-and-operate pairs and the
// operations whose result is copied, each as one AVX step; the straight-code step's cases)
// against their rewritten forms, bit for bit (tests/compiler/lanepass_check.h; the compiler
// tests run the same check on fewer). The random inputs include lane offsets whose 32-bit
// address sums wrap past 2^32 and reads of the run's own variables. Usage: lanepass_check
// [TRIALS [SEED]].
//
// "lanepass_check time" times the interpolation run instead: time-stamp counter ticks per run
// (four lanes) as assembled and in the rewritten SSE and AVX forms, eight independent copies of
// the run in one routine, each after 16-byte stores of its inputs as the oscillator's code
// before it makes them; the best of 60 rounds.
#include <x86intrin.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "compiler/lanepass_check.h"
#include "compiler/lanepass_loads_check.h"

namespace {

// The routine of eight copies of the run, each after the 16-byte stores of its inputs, as
// assembled or rewritten (with the AVX steps or not); its data block (eight blocks of kStride
// bytes) and table filled.
constexpr int kCopies = 8;
constexpr int32_t kStride = 0x100;

uint8_t* TimedRoutine(uint8_t* data, float* table, bool rewrite, bool avx) {
  using namespace lanecheck;
  lanepass::SetEnabled(rewrite);
  lanepass::SetAvx(avx);
  uint8_t* code = static_cast<uint8_t*>(qv::exec::AllocCode(16384));
  if (!code) return nullptr;
  for (int i = 0; i < kTableFloats; ++i) table[i] = float(i % 100) / 100;
  const std::vector<uint8_t> given = GivenRoutine(qv::exec::Addr32(table));
  std::vector<uint8_t> r = {0x55, 0x8B, 0xEF};  // push rbp; mov ebp,edi
  auto put = [&](std::vector<uint8_t>& b, int at, int32_t v) { std::memcpy(&b[size_t(at)], &v, 4); };
  for (int k = 0; k < kCopies; ++k) {
    const int32_t d = kStride * k;
    for (int32_t v : {kIL, kIU, kW, kR}) {  // movaps xmm0,[v]; movaps [v],xmm0
      r.insert(r.end(), {0x0F, 0x28, 0x85, 0, 0, 0, 0, 0x0F, 0x29, 0x85, 0, 0, 0, 0});
      put(r, int(r.size()) - 11, v + d);
      put(r, int(r.size()) - 4, v + d);
    }
    std::vector<uint8_t> run(given.begin() + 3, given.begin() + 3 + lanepass::kRunBytes);
    auto shift = [&](int at) {
      int32_t v;
      std::memcpy(&v, &run[size_t(at)], 4);
      put(run, at, v + d);
    };
    for (int i = 0; i < 8; ++i)
      for (int at : {2, 21, 29}) shift(i * 33 + at);
    for (int l = 0; l < 4; ++l)
      for (int at : {2, 8, 14, 22, 32}) shift(8 * 33 + l * 36 + at);
    r.insert(r.end(), run.begin(), run.end());
    for (int l = 0; l < 4; ++l) {
      const uint32_t il = uint32_t(7 * l + 13 * k), iu = il + 1, w = 0;
      const float f = 0.3f;
      std::memcpy(data + d + kIL + 4 * l, &il, 4);
      std::memcpy(data + d + kIU + 4 * l, &iu, 4);
      std::memcpy(data + d + kW + 4 * l, &w, 4);
      std::memcpy(data + d + kR + 4 * l, &f, 4);
    }
  }
  r.insert(r.end(), {0x5D, 0xC3});  // pop rbp; ret
  std::memcpy(code, r.data(), r.size());
  lanepass::Rewrite(code, int32_t(r.size()), 16384);
  qv::exec::ProtectExecutable(code);
  lanepass::SetEnabled(true);
  return code;
}

int Time() {
  const bool avx = lanepass::Avx();
  float* table = static_cast<float*>(qv::exec::AllocData(sizeof(float) * lanecheck::kTableFloats));
  uint8_t* data = static_cast<uint8_t*>(qv::exec::AllocData(kStride * (kCopies + 1)));
  if (!table || !data) return 1;
  // Entries of a sound's range (a lane reading 0 takes the x87 steps).
  for (int i = 0; i < lanecheck::kTableFloats; ++i) table[i] = 0.25f + 1e-4f * float(i);
  // As assembled, the SSE form and (with AVX) the AVX form, timed in turn in every round so that
  // a busy moment of the machine falls on all of them.
  const int forms = avx ? 3 : 2;
  uint8_t* code[3] = {TimedRoutine(data, table, false, false), TimedRoutine(data, table, true, false),
                      avx ? TimedRoutine(data, table, true, true) : nullptr};
  lanepass::SetAvx(avx);
  double best[3] = {-1, -1, -1};
  constexpr int kCalls = 50000;
  for (int round = 0; round < 60; ++round)
    for (int f = 0; f < forms; ++f) {
      if (!code[f]) return 1;
      const uint64_t t0 = __rdtsc();
      for (int i = 0; i < kCalls; ++i) qv::exec::Call(code[f], data, 0);
      const double t = double(__rdtsc() - t0) / kCalls / kCopies;
      if (best[f] < 0 || t < best[f]) best[f] = t;
    }
  std::printf("interpolation run, time-stamp ticks per run (4 lanes): as assembled %.2f, SSE form %.2f (ratio %.2f)",
              best[0], best[1], best[1] / best[0]);
  if (avx) std::printf(", AVX form %.2f (ratio %.2f)", best[2], best[2] / best[0]);
  std::printf("\n");
  for (uint8_t* c : code) qv::exec::FreeCode(c);
  qv::exec::FreeData(data);
  qv::exec::FreeData(table);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "time") == 0) return Time();
  const uint64_t trials = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000000ull;
  const uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
  uint64_t total = 0;
  const bool avx = lanepass::Avx();
  for (int kind = 0; kind < 4; ++kind) {
    // 0, 1: the interpolation run with AVX and SSE steps; 2: the same followed by code that
    // writes eax and the flags (no index steps after it); 3: the lookup run.
    const bool lookup = kind == 3, overwrite = kind == 2;
    if ((kind == 0 || kind == 2) && !avx) continue;
    lanepass::SetAvx(kind == 0 || kind == 2);
    lanecheck::Pair p;
    const char* names[] = {"interpolation run (AVX)", "interpolation run (SSE)",
                           "interpolation run, eax written after", "lookup run"};
    const char* name = names[kind];
    if (!p.Make(lookup, overwrite)) {
      std::printf("lane pass, %s: not rewritten\n", name);
      return 1;
    }
    std::string why;
    const uint64_t bad = lookup ? lanecheck::RandomLookupTrials(p, trials, seed, &why)
                                : lanecheck::RandomTrials(p, trials, seed, &why);
    std::printf("lane pass, %s: %llu random inputs (x4 lanes), seed %llu: %llu disagreements%s%s\n", name,
                static_cast<unsigned long long>(trials), static_cast<unsigned long long>(seed),
                static_cast<unsigned long long>(bad), bad ? ", first: " : "", why.c_str());
    total += bad;
  }
  lanepass::SetAvx(avx);
  if (avx) {
    // The two AVX step routines (copy-and-operate pairs; operations whose result is copied).
    for (int kind = 0; kind < 2; ++kind) {
      lanecheck::Pair p;
      std::string why;
      const bool made = p.MakeFrom(kind ? lanecheck::CopyAfterRoutine() : lanecheck::CopyOpRoutine());
      const uint64_t bad = made ? lanecheck::CopyOpTrials(p, trials, seed, &why) : 1;
      std::printf("lane pass, %s (%zu forms): %llu random inputs (x4 lanes), seed %llu: %llu disagreements%s%s\n",
                  kind ? "operations whose result is copied" : "copy-and-operate pairs",
                  kind ? lanecheck::CopyAfters().size() : lanecheck::CopyOps().size(),
                  static_cast<unsigned long long>(trials), static_cast<unsigned long long>(seed),
                  static_cast<unsigned long long>(bad), bad ? ", first: " : "", why.c_str());
      total += bad;
    }
  }
  if (avx) {
    // The straight-code step on its cases (tests/compiler/lanepass_loads_check.h), all in one
    // routine: those it rewrites and those it must leave alone.
    lanecheck::Pair p;
    std::string why;
    const std::vector<uint8_t> code = GnuAsBytes(lanecheck::StraightRoutineText(lanecheck::StraightCases()));
    if (code.empty()) {
      std::printf("lane pass, straight runs: GNU as missing, not checked\n");
    } else {
      const bool made = p.MakeFrom(code) && std::memcmp(p.given, p.fast, size_t(p.givenLength)) != 0;
      const uint64_t bad = made ? lanecheck::StraightTrials(p, trials, seed, &why) : 1;
      std::printf("lane pass, straight runs (%zu cases): %llu random inputs, seed %llu: %llu disagreements%s%s\n",
                  lanecheck::StraightCases().size(), static_cast<unsigned long long>(trials),
                  static_cast<unsigned long long>(seed), static_cast<unsigned long long>(bad), bad ? ", first: " : "",
                  made ? why.c_str() : "not rewritten");
      total += bad;
    }
  }
  return total ? 1 : 0;
}
