// The lane pass's check on 10^8 random inputs (four lanes each) per run kind: the per-lane x87
// steps (oscillator reads and interpolation, whose double steps run as AVX where the processor
// has it and as SSE; in-place table lookup; with AVX the copy-and-operate pairs and the
// operations whose result is copied, each as one AVX step; the straight-code step's cases)
// against their rewritten forms, bit for bit (tests/compiler/lanepass_check.h; the compiler
// tests run the same check on fewer). Usage: lanepass_check [TRIALS [SEED]].
#include <cstdio>
#include <cstdlib>

#include "compiler/lanepass_check.h"
#include "compiler/lanepass_loads_check.h"

int main(int argc, char** argv) {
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
