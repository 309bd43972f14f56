// Replays the settings fuzz target's corpus through its checks (read, rewrite, read alike).
#include <gtest/gtest.h>

#include <filesystem>

#include "fuzz/replay.h"
#include "fuzz/settings/road.h"

TEST(SettingsFuzzCorpus, EveryInputReadsAndRewritesAlike) {
  const size_t n = fuzzreplay::Replay({QV_FUZZ_DIR "/settings/corpus", QV_FUZZ_DIR "/settings/crashes"},
                                      [](const uint8_t* d, size_t s, const std::string& name) {
                                        SCOPED_TRACE(name);
                                        SettingsFuzzOne(d, s);
                                      });
  EXPECT_GE(n, 4u);
}
