// The wave fuzz target's entry, fed deterministic damage of good inputs: a WAV (cut, bytes
// flipped, sizes rewritten) and the Wave File, Selector and Matrix records. Nothing may crash,
// hang or read past what it was given.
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
  };
  for (int round = 0; round < 3000; ++round) {
    const int which = round % 4;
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
    data.insert(data.begin(), uint8_t(which));
    LLVMFuzzerTestOneInput(data.data(), data.size());
  }
  // The target's scratch file.
  std::remove(("/tmp/qv_fuzz_wave_" + std::to_string(getpid()) + ".wav").c_str());
}

}  // namespace
