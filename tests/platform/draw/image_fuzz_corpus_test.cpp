// Replays the image fuzz target's corpus through its checks, and our own encoders' output.
// QV_WRITE_IMAGE_SEEDS=<folder> writes that output as the seed corpus.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "fuzz/image/road.h"
#include "fuzz/replay.h"

TEST(ImageFuzzCorpus, EveryInputDecodesOrIsRefused) {
  const auto seeds = ImageSeeds();
  EXPECT_GE(seeds.size(), 15u);  // every encoder, three shapes
  const char* write = std::getenv("QV_WRITE_IMAGE_SEEDS");
  for (const auto& [name, bytes] : seeds) {
    SCOPED_TRACE(name);
    ImageFuzzOne(bytes.data(), bytes.size());
    if (write) std::ofstream(std::string(write) + "/" + name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  const size_t n = fuzzreplay::Replay({QV_FUZZ_DIR "/image/corpus", QV_FUZZ_DIR "/image/crashes"},
                                      [](const uint8_t* d, size_t s, const std::string& name) {
                                        SCOPED_TRACE(name);
                                        ImageFuzzOne(d, s);
                                      });
  EXPECT_GE(n, 15u);
}
