// Replays the wave-file fuzz target's corpus through its checks: both readers decode in
// blocks what they read whole, and the loop reader of files reads what the byte reader does.
#include <gtest/gtest.h>

#include "fuzz/replay.h"
#include "fuzz/wavefile/road.h"

TEST(WaveFileFuzzCorpus, BlockDecodingEqualsWholeReading) {
  const size_t n = fuzzreplay::Replay({QV_FUZZ_DIR "/wavefile/corpus", QV_FUZZ_DIR "/wavefile/crashes"},
                                      [](const uint8_t* d, size_t s, const std::string& name) {
                                        SCOPED_TRACE(name);
                                        WaveFileFuzzOne(d, s);
                                      });
  EXPECT_GE(n, 7u);
}
