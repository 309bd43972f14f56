// The lane pass's check on 10^8 random inputs (four lanes each): the run of per-lane x87 reads
// and interpolation against its SSE form, bit for bit (tests/compiler/lanepass_check.h; the
// compiler tests run the same check on fewer). Usage: lanepass_check [TRIALS [SEED]].
#include <cstdio>
#include <cstdlib>

#include "compiler/lanepass_check.h"

int main(int argc, char** argv) {
  const uint64_t trials = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000000ull;
  const uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
  lanecheck::Pair p;
  if (!p.Make()) {
    std::printf("lane pass: the run was not rewritten\n");
    return 1;
  }
  std::string why;
  const uint64_t bad = lanecheck::RandomTrials(p, trials, seed, &why);
  std::printf("lane pass: %llu random inputs (x4 lanes), seed %llu: %llu disagreements%s%s\n",
              static_cast<unsigned long long>(trials), static_cast<unsigned long long>(seed),
              static_cast<unsigned long long>(bad), bad ? ", first: " : "", why.c_str());
  return bad ? 1 : 0;
}
