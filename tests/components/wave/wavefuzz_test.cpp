// The wave fuzz target's entry, fed deterministic damage of good inputs: a WAV (cut, bytes
// flipped, sizes rewritten) through both readers, a "vawt" header, an SFZ text, and the
// records of the Wave File player, Selector, Matrix, Wave File, Mem Create, Wave File Array,
// Wavetable File and Wave Array Set at the file versions where their layouts change. Nothing
// may crash, hang or read past what it was given.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "../../../fuzz/wave/wave_fuzz.cpp"

namespace {

std::vector<uint8_t> GoodWave() {
  std::vector<uint8_t> b;
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
  };
  auto put16 = [&](uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
  };
  auto tag = [&](const char* t) { b.insert(b.end(), t, t + 4); };
  tag("RIFF");
  put32(36 + 400);
  tag("WAVE");
  tag("fmt ");
  put32(16);
  put16(1);
  put16(2);
  put32(44100);
  put32(176400);
  put16(4);
  put16(16);
  tag("data");
  put32(400);
  for (int i = 0; i < 200; ++i) put16(uint16_t(i * 331));
  return b;
}

TEST(WaveFuzzReplay, DamagedInputsAreRefusedOrRead) {
  std::mt19937 rng(12345);
  const std::vector<uint8_t> wave = GoodWave();
  std::vector<std::vector<uint8_t>> seeds = {
      wave,
      // Wave File: 3 frames.
      {3, 0, 0, 0, 0, 0, 128, 63, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      // Selector: 3 data inputs, type Poly.
      {3, 0, 0, 0, 5, 0, 0, 0},
      // Matrix: type Poly, 3 inputs, 2 outputs, "1,1,2,0".
      {5, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 7, '1', ',', '1', ',', '2', ',', '0'},
      // The sequential reader (and the "vawt" header: 2 waves of 2 samples).
      wave,
      {'v', 'a', 'w', 't', 2, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      // SFZ text.
      {'<', 'g', 'r', 'o', 'u', 'p', '>', ' ', 'l', 'o', 'v', 'e', 'l', '=', '6', '4', '\n', '<', 'r', 'e', 'g', 'i',
       'o', 'n', '>', ' ', 's', 'a', 'm', 'p', 'l', 'e', '=', 'a', ' ', 'b', '.', 'w', 'a', 'v', ' ', 'k', 'e', 'y',
       '=', 'c', '-', '1'},
      // Wave File (340): rate, 2 channels, 2 samples.
      {0x44, 0xAC, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 0, 0, 128, 63, 0, 0, 128, 191},
      // Mem Create (344, an old record without channels): 4 bytes.
      {4, 0, 0, 0, 1, 2, 3, 4},
      // Wave File Array (364, version 50): channels 2, 2 slots, one of 2 samples.
      {2, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 0, 0, 128, 63, 0, 0, 128, 63, 0, 0, 0, 0},
      // Wavetable File (445): 2 per wave, 4 in all.
      {2, 0, 0, 0, 4, 0, 0, 0, 0, 0, 128, 63, 0, 0, 128, 63, 0, 0, 128, 63, 0, 0, 128, 63},
      // Wave Array Set (537): channels 1, 1 slot of 1 sample.
      {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 128, 63},
  };
  // The target byte of each seed (the entry picks target data[0] % 11).
  const uint8_t targets[] = {0, 1, 2, 3, 4, 4, 5, 6, 7, 8, 9, 10};
  ASSERT_EQ(sizeof targets, seeds.size());
  for (int round = 0; round < 6000; ++round) {
    const int which = round % int(seeds.size());
    std::vector<uint8_t> data = seeds[size_t(which)];
    switch (rng() % 4) {
      case 0:
        data.resize(rng() % (data.size() + 1));
        break;
      case 1:
        for (int k = 0; k < 3 && !data.empty(); ++k) data[rng() % data.size()] = uint8_t(rng());
        break;
      case 2:
        if (data.size() >= 8) {
          const uint32_t v = rng() % 3 == 0 ? 0xFFFFFFFFu : rng();
          std::memcpy(data.data() + 4 * (rng() % (data.size() / 4)), &v, 4);
        }
        break;
      default:
        break;
    }
    // A record target reads the next byte as its file version: every other round the version
    // the seeds were written for (50), otherwise one of the others in turn.
    const uint8_t t = targets[which];
    const bool record = t != 0 && t != 4 && t != 5;
    if (record) data.insert(data.begin(), uint8_t(round % 2 == 0 ? 0 : (round / 2) % 10));
    data.insert(data.begin(), t);
    LLVMFuzzerTestOneInput(data.data(), data.size());
  }
  // The target removes its scratch file after every input.
  EXPECT_NE(access(("/tmp/qv_fuzz_wave_" + std::to_string(getpid()) + ".wav").c_str(), F_OK), 0);
}

}  // namespace
