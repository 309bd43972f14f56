// Replays the DSP-run fuzz target's corpus through its checks: both index forms build, run
// and end with the same variables.
#include <gtest/gtest.h>

#include "fuzz/dsprun/road.h"
#include "fuzz/replay.h"

TEST(DspRunFuzzCorpus, BothIndexFormsEndAlike) {
  const size_t n = fuzzreplay::Replay({QV_FUZZ_DIR "/dsprun/corpus", QV_FUZZ_DIR "/dsprun/crashes"},
                                      [](const uint8_t* d, size_t s, const std::string& name) {
                                        SCOPED_TRACE(name);
                                        DspRunFuzzOne(d, s);
                                      });
  EXPECT_GE(n, 20u);
}
