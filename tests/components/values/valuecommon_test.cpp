// Helpers shared by the value components.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "components/values/valuecommon.h"

using namespace values;

// Pins the edge cases of the value helpers: conversion of doubles to int32, C-style parsing of
// text that may be malformed, and a list walk whose callback changes the list.
TEST(ValueCommon, FloatToInt32TruncatesAsX86) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // In-range values drop the fraction toward zero; NaN, infinities and values out of range all
  // give INT32_MIN.
  struct { double v; int32_t want; } cases[] = {
      {1.9, 1}, {-1.9, -1}, {0.0, 0}, {2147483647.0, 2147483647}, {2147483648.0, INT32_MIN},
      {-2147483648.0, INT32_MIN}, {-2147483648.9, INT32_MIN}, {-2147483649.0, INT32_MIN}, {1e20, INT32_MIN},
      {nan, INT32_MIN}, {std::numeric_limits<double>::infinity(), INT32_MIN}};
  for (auto c : cases) EXPECT_EQ(FloatToInt32(c.v), c.want) << c.v;
}

TEST(ValueCommon, CParsers) {
  EXPECT_EQ(AtoiC("  -12x"), -12);
  EXPECT_EQ(AtoiC("abc"), 0);
  // 4294967297 is 2^32 + 1, so the low 32 bits leave 1.
  EXPECT_EQ(AtoiC("4294967297"), 1);  // wraps, no overflow
  EXPECT_DOUBLE_EQ(AtofC(" 3.5e1z"), 35.0);
  EXPECT_DOUBLE_EQ(AtofC("x"), 0.0);
  // Parsing stops at the first non-hex character; of nine digits the last eight stay, so 123456789
  // loses its 1.
  struct { const char* s; int32_t want; } hex[] = {
      {"ff", 255}, {"0xFF", 255}, {"G1", 0}, {"  1A zz", 26}, {"FFFFFFFF", -1}, {"-1", -1}, {"123456789", 0x23456789},
      {"", 0}, {"0x", 0}};
  for (auto c : hex) EXPECT_EQ(ScanHexC(c.s), c.want) << c.s;
  EXPECT_EQ(FormatFloatC(0.5), "0.5");
}

TEST(ValueCommon, WalkSkipsEntriesThatLeft) {
  int a = 1, b = 2, c = 3, d = 4;
  std::vector<int*> live = {&a, &b, &c};
  std::vector<int> seen;
  ForEachStillListed(live, [&](int* e) {
    seen.push_back(*e);
    if (e == &a) {
      live.erase(live.begin() + 1);  // b leaves
      live.push_back(&d);            // d joins: next walk
    }
  });
  // b was erased before its turn; d was not listed when the walk began.
  EXPECT_EQ(seen, (std::vector<int>{1, 3}));
  EXPECT_TRUE(SizeInRange(kMaxArrayElements));
  EXPECT_FALSE(SizeInRange(kMaxArrayElements + 1LL));
  EXPECT_FALSE(IndexInRange(-1));
}
