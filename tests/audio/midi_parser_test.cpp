// The MIDI byte-stream parser: what a device's bytes become, piece by piece.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/midiparser.h"

namespace {

struct Recorder : MidiStreamParser::Sink {
  std::vector<std::string> out;
  // The status byte sits in the lowest byte of the word, with the data bytes above it, so 0x643C90
  // is recorded as "S 90 3C 64".
  void OnShort(uint32_t w) override {
    char buf[32];
    std::snprintf(buf, sizeof buf, "S %02X %02X %02X", w & 0xFF, (w >> 8) & 0xFF, (w >> 16) & 0xFF);
    out.push_back(buf);
  }
  void OnLong(const uint8_t* b, uint32_t n) override {
    char buf[48];
    // Only the length and the two end bytes are kept, so a wrong byte in the middle of a piece
    // would go unnoticed here. Reading b[n - 1] needs n to be at least 1.
    std::snprintf(buf, sizeof buf, "L %u %02X..%02X", n, b[0], b[n - 1]);
    out.push_back(buf);
  }
};

std::vector<uint8_t> Bytes(std::initializer_list<int> v) { return std::vector<uint8_t>(v.begin(), v.end()); }

struct Case {
  const char* name;
  // The pieces of a case go to the same parser in order, so running status and an open sysex must
  // survive from one piece to the next.
  std::vector<std::vector<uint8_t>> pieces;  // one piece per device event
  std::vector<std::string> expected;
};

}  // namespace

TEST(MidiParser, PeerEventsBecomeMessagesAsTheTableSays) {
  // With F0 and F7 this makes 3002 bytes, expected as three pieces of 1000 and one of 2. The first
  // piece holds F0 and i = 0 to 998, and 998 & 0x7F is 0x66, its expected last byte.
  std::vector<uint8_t> big = {0xF0};
  for (int i = 0; i < 3000; ++i) big.push_back(i & 0x7F);
  big.push_back(0xF7);
  const std::vector<Case> cases = {
      {"note-on", {Bytes({0x90, 0x3C, 0x64})}, {"S 90 3C 64"}},
      {"running status", {Bytes({0x90, 0x3C, 0x64}), Bytes({0x3E, 0x64})}, {"S 90 3C 64", "S 90 3E 64"}},
      {"data without status", {Bytes({0x3E, 0x64})}, {}},
      {"incomplete", {Bytes({0x90}), Bytes({0x90, 0x3C})}, {}},
      {"real time and system common", {Bytes({0xF8}), Bytes({0xF1, 0x05}), Bytes({0xF6})}, {}},
      {"two in one event", {Bytes({0x90, 0x3C, 0x64, 0x80, 0x3C, 0x00})}, {"S 90 3C 64", "S 80 3C 00"}},
      {"clock inside a message", {Bytes({0x90, 0xF8, 0x3C, 0x64})}, {"S 90 3C 64"}},
      {"cut by a new status", {Bytes({0x90, 0xC8, 0x40})}, {"S C8 40 00"}},
      {"one data byte", {Bytes({0xC0, 0x05}), Bytes({0xD0, 0x7F})}, {"S C0 05 00", "S D0 7F 00"}},
      {"short sysex", {Bytes({0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7})}, {"L 6 F0..F7"}},
      {"long sysex", {big}, {"L 1000 F0..66", "L 1000 67..4E", "L 1000 4F..36", "L 2 37..F7"}},
      {"sysex cut by a note", {Bytes({0xF0, 0x7E, 0x90, 0x3C, 0x64})}, {"S 90 3C 64"}},
      {"sysex split over events", {Bytes({0xF0, 0x01}), Bytes({0x02, 0xF8, 0xF7})}, {"L 4 F0..F7"}},
      {"system common ends running status", {Bytes({0x90, 0x3C, 0x64, 0xF2, 0x01, 0x02, 0x3E, 0x64})}, {"S 90 3C 64"}},
      {"stray F7", {Bytes({0xF7, 0x90, 0x01, 0x02})}, {"S 90 01 02"}},
  };
  for (const Case& c : cases) {
    // A fresh parser for each case keeps running status from leaking into the next one, which
    // would break "data without status".
    MidiStreamParser p;
    Recorder r;
    for (const auto& piece : c.pieces) p.Feed(piece.data(), piece.size(), r);
    EXPECT_EQ(r.out, c.expected) << c.name;
  }
}

TEST(MidiParser, CountsWhatItDrops) {
  MidiStreamParser p;
  Recorder r;
  // The cut 90 3C counts once in malformed, although two bytes are lost.
  auto in = Bytes({0x3E, 0xF8, 0xF1, 0x05, 0x90, 0x3C, 0x80, 0x3C, 0x00});
  p.Feed(in.data(), in.size(), r);
  EXPECT_EQ(r.out, std::vector<std::string>{"S 80 3C 00"});
  EXPECT_EQ(p.dropped().system, 3u);     // F8, F1 and its data byte
  EXPECT_EQ(p.dropped().malformed, 2u);  // 3E without status, 90 3C cut
}

TEST(MidiParser, RandomBytesNeverBreakTheMessageShapes) {
  // A failed ASSERT leaves only the callback it is in, so the feeding loop carries on.
  struct Check : MidiStreamParser::Sink {
    void OnShort(uint32_t w) override {
      uint8_t s = w & 0xFF;
      ASSERT_GE(s, 0x80);
      ASSERT_LE(s, 0xEF);
      ASSERT_LT((w >> 8) & 0xFF, 0x80u);
      ASSERT_LT((w >> 16) & 0xFF, 0x80u);
    }
    void OnLong(const uint8_t* b, uint32_t n) override {
      ASSERT_GE(n, 1u);
      ASSERT_LE(n, MidiStreamParser::kSysexPiece);
      for (uint32_t i = 0; i < n; ++i) ASSERT_TRUE(b[i] < 0x80 || b[i] == 0xF0 || b[i] == 0xF7);
    }
  } check;
  MidiStreamParser p;
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  uint32_t x = 12345;
  std::vector<uint8_t> buf(4096);
  for (int round = 0; round < 200; ++round) {
    for (auto& b : buf) {
      x = x * 1664525u + 1013904223u;
      // The top byte is used because the low bits of such a generator repeat after short periods.
      b = static_cast<uint8_t>(x >> 24);
    }
    // Lengths run from 0 to 4095, so empty feeds can occur, and the shared parser lets messages
    // straddle rounds.
    p.Feed(buf.data(), (x >> 8) % buf.size(), check);
  }
}
