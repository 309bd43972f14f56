// The ring of byte records that carries MIDI between a sender and a JACK process callback:
// records come out whole and in order, also across the end of the storage, read either into a
// vector or into memory of the reader's own (FrontLength, then Take).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "audio/midiring.h"

namespace {

std::vector<uint8_t> Record(uint32_t i) {
  std::vector<uint8_t> r(1 + i % 13);  // 1..13 bytes: a 64-byte ring wraps inside records
  for (size_t k = 0; k < r.size(); ++k) r[k] = uint8_t(i * 7 + k);
  return r;
}

TEST(MidiRing, RecordsComeOutWholeAndInOrderAcrossTheWrap) {
  MidiByteRing ring(64);
  uint32_t n = 0;
  EXPECT_FALSE(ring.FrontLength(&n));
  uint8_t out[16];
  ring.Take(out);  // nothing to take: no change
  EXPECT_TRUE(ring.Empty());
  uint32_t written = 0, read = 0;
  while (read < 200) {
    while (ring.Write(Record(written).data(), uint32_t(Record(written).size()))) ++written;
    // Read half of them one way, half the other.
    for (int k = 0; k < 2 && read < written; ++k, ++read) {
      const std::vector<uint8_t> want = Record(read);
      if (read % 2) {
        ASSERT_TRUE(ring.FrontLength(&n));
        ASSERT_EQ(n, want.size()) << read;
        std::fill(std::begin(out), std::end(out), 0xEE);
        ring.Take(out);
        EXPECT_EQ(std::vector<uint8_t>(out, out + n), want) << read;
        EXPECT_EQ(out[n], 0xEE) << "Take wrote past its record";
      } else {
        std::vector<uint8_t> got;
        ASSERT_TRUE(ring.Read(got));
        EXPECT_EQ(got, want) << read;
      }
    }
  }
  EXPECT_FALSE(ring.Write(std::vector<uint8_t>(61).data(), 61));  // more than the ring holds
}

// One sender thread, one reader thread: every record arrives whole (a record shows only once
// written whole), and the ordering is one the thread sanitizer sees.
TEST(MidiRing, ASenderAndAReaderOnTwoThreads) {
  MidiByteRing ring(256);
  constexpr uint32_t kCount = 20000;
  std::thread sender([&] {
    for (uint32_t i = 0; i < kCount;) {
      const std::vector<uint8_t> r = Record(i);
      if (ring.Write(r.data(), uint32_t(r.size())))
        ++i;
      else
        std::this_thread::yield();
    }
  });
  uint32_t read = 0, bad = 0;
  uint8_t out[16];
  while (read < kCount) {
    uint32_t n;
    if (!ring.FrontLength(&n)) {
      std::this_thread::yield();
      continue;
    }
    ring.Take(out);
    if (std::vector<uint8_t>(out, out + n) != Record(read)) ++bad;
    ++read;
  }
  sender.join();
  EXPECT_EQ(bad, 0u);
  EXPECT_TRUE(ring.Empty());
}

}  // namespace
