// Float array maths, FFT and the string array components; FFT, iFFT, resample and the
// magnitude/phase conversions against numpy on random arrays of 1 to 16384 values.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>

#include "components/values/values_fixture.h"

using namespace valuestest;
using ConnType::Boolean;
using ConnType::Float;
using ConnType::FloatArray;
using ConnType::Int;
using ConnType::String;
using ConnType::StringArray;

namespace {
// Tests components that work on float and string arrays by making them from a type number, linking
// stand-alone sources to their inputs and comparing what their outputs answer. Some components
// compute when pulled, so Pair and the string tests read the output without firing anything.
// Others compute when an input is fired and hold the result, so there the sources must be filled
// before Fire and the output read after it. AgainstNumpy sends the same random inputs to a Python
// script through binary files and compares within a tolerance.
class ArrayMaths : public Bench {
 protected:
  // The source is linked first and given its array afterwards, so the component sees the values at
  // the next fire or pull. The returned pointer lets a test change the array later, as MinAndShift
  // does when it empties it.
  ValueComp* ArraySource(CInst* to, int in, CFloatArray v) {
    ValueComp* s = Source(FloatArray, to, in);
    s->fa = std::make_unique<CFloatArray>(std::move(v));
    return s;
  }
  // An input with its link flag off stays unlinked, which is a different case from a linked source
  // holding an empty array. The result is copied out of the component, and nothing is fired: the
  // pull alone has to produce it.
  CFloatArray Pair(int type, CFloatArray a, CFloatArray b, bool linkA = true, bool linkB = true) {
    CInst* c = Make(type);
    if (linkA) ArraySource(c, 0, a);
    if (linkB) ArraySource(c, 1, b);
    return *c->R2L_GetFloatArray(Id(), 0);
  }
};
}  // namespace

TEST_F(ArrayMaths, ScalarAndPairwise) {
  // The sum keeps the longer length: 1 + 10 gives 11, then 2 and 3 pass through because the second
  // array has ended.
  EXPECT_EQ(Pair(360, {1, 2, 3}, {10}), (CFloatArray{11, 2, 3}));
  EXPECT_EQ(Pair(549, {1, 2, 3}, {10}), (CFloatArray{-9, 2, 3}));
  // An unlinked first array counts as zeros, so 0 - 1 and 0 - 2 give the negated second array.
  EXPECT_EQ(Pair(549, {}, {1, 2}, false, true), (CFloatArray{-1, -2}));
  // The product stops at the shorter array: 1 * 2 and 2 * 2 remain and the 3 is dropped. With the
  // second input unlinked the result is therefore empty.
  EXPECT_EQ(Pair(502, {1, 2, 3}, {2, 2}), (CFloatArray{2, 4}));
  EXPECT_EQ(Pair(502, {1, 2, 3}, {}, true, false), (CFloatArray{}));
  struct { int type; float x; CFloatArray want; } scalar[] = {
      {359, 1, {2, 3}}, {548, 1, {0, 1}}, {358, 3, {3, 6}}};
  for (auto& c : scalar) {
    CInst* op = Make(c.type);
    ArraySource(op, 0, {1, 2});
    Source(Float, op, 1)->f = c.x;
    EXPECT_EQ(*op->R2L_GetFloatArray(Id(), 0), c.want) << c.type;
  }
  CInst* abs = Make(547);
  ArraySource(abs, 0, {-1, 2, -3});
  // Unlike the operations above, this one is fired before its output is read.
  Fire(abs, 0);
  EXPECT_EQ(*abs->R2L_GetFloatArray(Id(), 0), (CFloatArray{1, 2, 3}));
}

TEST_F(ArrayMaths, MinAndShift) {
  CInst* mn = Make(550);
  // Output 0 is the index of the smallest value and output 1 the value itself. The two 1s tie, and
  // the first of them, at index 1, wins.
  ValueComp* src = ArraySource(mn, 0, {3, 1, 1});
  Fire(mn, 0);
  EXPECT_EQ(mn->R2L_GetInt(Id(), 0), 1);
  EXPECT_EQ(mn->R2L_GetFloat(Id(), 1), 1.0f);
  // Firing with an empty array resets both outputs to 0 instead of keeping the last minimum.
  src->fa->clear();
  Fire(mn, 0);
  EXPECT_EQ(mn->R2L_GetInt(Id(), 0), 0);
  EXPECT_EQ(mn->R2L_GetFloat(Id(), 1), 0.0f);
  // A positive shift rotates to the right, and the amount wraps at the length. 2147483647 mod 4 is
  // 3, and three steps right equal one step left, giving {2, 3, 4, 1}. The lowest int is a
  // multiple of 4, so nothing moves; it is written as a subtraction because 2147483648 does not
  // fit an int.
  struct { int s; CFloatArray want; } shifts[] = {
      {1, {4, 1, 2, 3}}, {-1, {2, 3, 4, 1}}, {4, {1, 2, 3, 4}}, {0, {1, 2, 3, 4}}, {-2147483647 - 1, {1, 2, 3, 4}},
      {2147483647, {2, 3, 4, 1}}};
  for (auto& c : shifts) {
    CInst* sh = Make(454);
    ArraySource(sh, 0, {1, 2, 3, 4});
    Source(Int, sh, 1)->i = c.s;
    Fire(sh, 2);
    EXPECT_EQ(*sh->R2L_GetFloatArray(Id(), 0), c.want) << c.s;
  }
}

TEST_F(ArrayMaths, Resample) {
  // In mode 1 the ends map to the ends: three points over {0, 10} sit at positions 0, 0.5 and 1
  // and give 0, 5, 10. Mode 0 takes a whole source value, so position 0.5 gives 10. A single point
  // takes the first value, and an empty source gives zeros of the requested length.
  struct { CFloatArray src; int n, mode; bool smooth; CFloatArray want; } cases[] = {
      {{0, 10}, 3, 1, false, {0, 5, 10}}, {{0, 10}, 3, 1, true, {0, 6.666667f, 6.666667f}}, {{4, 9}, 1, 1, false, {4}},
      {{0, 10}, 3, 0, false, {0, 10, 10}}, {{}, 2, 1, false, {0, 0}}};
  for (auto& c : cases) {
    CInst* r = Make(529);
    ArraySource(r, 0, c.src);
    Source(Int, r, 1)->i = c.n;
    Source(Int, r, 2)->i = c.mode;
    Source(Boolean, r, 3)->b = c.smooth;
    Fire(r, 1);
    Fire(r, 0);  // N equal to the stored one does not recompute
    const CFloatArray& got = *r->R2L_GetFloatArray(Id(), 0);
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.want[i], 1e-5) << i;
  }
  // Lengths of zero, below zero and one above 2^24 (16777216) are refused: the result stays empty
  // and no trigger goes out.
  for (int n : {0, -3, (1 << 24) + 1}) {
    CInst* r = Make(529);
    ArraySource(r, 0, {1, 2});
    Source(Int, r, 1)->i = n;
    Sink* out = SinkOf(FloatArray, r);
    // Drops whatever linking recorded, so the check below sees just the two fires.
    out->triggers.clear();
    Fire(r, 1);
    Fire(r, 0);
    EXPECT_TRUE(r->R2L_GetFloatArray(Id(), 0)->empty()) << n;
    EXPECT_TRUE(out->triggers.empty()) << n;
  }
}

TEST_F(ArrayMaths, MagnitudePhaseAndFftEdges) {
  CInst* ri = Make(503);
  // The points are (0, -1), (-1, 0) and (0, 0). The first has phase 3π/2 = 4.712389 rather than
  // -π/2, so phases run upwards from 0. The origin has magnitude 0 and a NaN phase.
  ArraySource(ri, 0, {0, -1, 0});
  ArraySource(ri, 1, {-1, 0, 0});
  Fire(ri, 0);
  const CFloatArray& mag = *ri->R2L_GetFloatArray(Id(), 0);
  const CFloatArray& ph = *ri->R2L_GetFloatArray(Id(), 1);
  EXPECT_FLOAT_EQ(mag[0], 1.0f);
  EXPECT_NEAR(ph[0], 4.712389f, 1e-5);
  EXPECT_NEAR(ph[1], 3.1415926f, 1e-6);
  EXPECT_EQ(mag[2], 0.0f);
  EXPECT_TRUE(std::isnan(ph[2]));
  // Type 479 divides by the length, so four ones give 1 at bin 0; type 480 does not, so that
  // spectrum gives the ones back. Six values are transformed as the first four, leaving the 9s
  // out. In the last case the short imaginary part is filled up with zeros: {2, 2, 0, 0} adds (2 -
  // 2i) * i / 4 = 0.5 + 0.5i at bin 1.
  struct { int type; CFloatArray re, im, wantRe, wantIm; } ffts[] = {
      {479, {1, 1, 1, 1}, {}, {1, 0, 0, 0}, {0, 0, 0, 0}},
      {480, {1, 0, 0, 0}, {}, {1, 1, 1, 1}, {0, 0, 0, 0}},
      {479, {0, 1, 0, -1}, {}, {0, 0, 0, 0}, {0, -0.5f, 0, 0.5f}},
      {479, {1, 1, 1, 1, 9, 9}, {}, {1, 0, 0, 0}, {0, 0, 0, 0}},
      {479, {5}, {}, {5}, {0}},
      {479, {1, 1, 1, 1}, {2, 2}, {1, 0.5f, 0, -0.5f}, {1, 0.5f, 0, 0.5f}}};
  for (auto& c : ffts) {
    CInst* f = Make(c.type);
    ArraySource(f, 0, c.re);
    // Without a link the imaginary part counts as zero.
    if (!c.im.empty()) ArraySource(f, 1, c.im);
    Fire(f, 0);
    const CFloatArray& re = *f->R2L_GetFloatArray(Id(), 0);
    const CFloatArray& im = *f->R2L_GetFloatArray(Id(), 1);
    ASSERT_EQ(re.size(), c.wantRe.size());
    for (size_t k = 0; k < re.size(); ++k) {
      EXPECT_NEAR(re[k], c.wantRe[k], 1e-6);
      EXPECT_NEAR(im[k], c.wantIm[k], 1e-6);
    }
  }
  CInst* empty = Make(479);
  ArraySource(empty, 0, {3, 4});
  Fire(empty, 0);
  // The sink has to be made directly after the source: the cast below finds the source as the
  // second-last child of the module, and another component made in between would shift it.
  Sink* out = SinkOf(FloatArray, empty);
  out->triggers.clear();
  // Both inputs empty now: nothing fires, the results stay.
  static_cast<ValueComp*>(mod->m_children[mod->m_children.size() - 2])->fa->clear();
  Fire(empty, 0);
  EXPECT_TRUE(out->triggers.empty());
  EXPECT_EQ(empty->R2L_GetFloatArray(Id(), 0)->size(), 2u);
}

// Random arrays against numpy.
TEST_F(ArrayMaths, AgainstNumpy) {
  // QV_SOURCE_DIR must be set in the environment, since the script's path is built from it.
  const std::string script = std::string(std::getenv("QV_SOURCE_DIR")) + "/tests/components/values/numpy_ref.py";
  // mkdtemp writes the final name over the X characters, so this has to be a writable array.
  char dir[] = "/tmp/qv_numpy_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string in = std::string(dir) + "/in.bin", out = std::string(dir) + "/out.bin";
  std::mt19937 rng(12345);
  std::uniform_real_distribution<float> d(-2.0f, 2.0f);
  struct Op { int type, op; };
  const Op ops[] = {{479, 0}, {480, 1}, {529, 2}, {503, 3}, {504, 4}};
  const int sizes[] = {1, 2, 3, 7, 64, 100, 1000, 4096, 16384};
  for (const Op& op : ops) {
    for (int n : sizes) {
      // Above length 2 the second array is one value shorter, so unequal inputs are compared too.
      // Resampling has no second array.
      const int n2 = op.op == 2 ? 0 : (n > 2 ? n - 1 : n);
      CFloatArray a(static_cast<size_t>(n)), b(static_cast<size_t>(n2));
      for (float& v : a) v = d(rng);
      // For op 4 the second array holds phases: |v| * 3 lies between 0 and 6, within one turn.
      for (float& v : b) v = op.op == 4 ? std::fabs(v) * 3.0f : d(rng);
      // For n = 7 this resamples to 21 / 2 + 1 = 11 values in mode 1 with smoothing on.
      const int param = op.op == 2 ? (n * 3) / 2 + 1 : 0, mode = op.op == 2 ? n % 3 : 0, smooth = n % 2;
      CInst* c = Make(op.type);
      ArraySource(c, 0, a);
      if (op.op == 2) {
        Source(Int, c, 1)->i = param;
        Source(Int, c, 2)->i = mode;
        Source(Boolean, c, 3)->b = smooth != 0;
        Fire(c, 1);
      } else {
        ArraySource(c, 1, b);
        Fire(c, 0);
      }
      {
        // The inner block closes the stream, which flushes the file before Python opens it. The
        // layout is six 32-bit integers followed by the raw floats of both arrays, and the script
        // has to read it in that order.
        std::ofstream f(in, std::ios::binary);
        int32_t head[6] = {op.op, n, n2, param, mode, smooth};
        f.write(reinterpret_cast<const char*>(head), sizeof head);
        f.write(reinterpret_cast<const char*>(a.data()), 4 * a.size());
        f.write(reinterpret_cast<const char*>(b.data()), 4 * b.size());
      }
      ASSERT_EQ(std::system(("/usr/bin/python3 " + script + " " + in + " " + out).c_str()), 0);
      std::ifstream f(out, std::ios::binary);
      // The reply holds a count and that many floats per output; resampling has one output, the
      // others two.
      for (int which = 0; which < (op.op == 2 ? 1 : 2); ++which) {
        int32_t count = 0;
        f.read(reinterpret_cast<char*>(&count), 4);
        CFloatArray want(static_cast<size_t>(count));
        f.read(reinterpret_cast<char*>(want.data()), 4 * count);
        const CFloatArray& got = *c->R2L_GetFloatArray(Id(), which);
        ASSERT_EQ(got.size(), want.size()) << op.type << " n=" << n;
        double scale = 1.0;
        if (op.op == 1) scale = std::sqrt(static_cast<double>(count));  // unscaled inverse grows with n
        for (size_t k = 0; k < got.size(); ++k) {
          // A comparison with NaN would fail even if both sides were NaN, so those values are
          // skipped.
          if (std::isnan(want[k])) continue;
          // The tolerance is absolute up to a magnitude of 1 and relative above it. For an inverse
          // of 16384 values the scale is 128, which allows 0.0256.
          ASSERT_NEAR(got[k], want[k], 2e-4 * scale * std::max(1.0, std::fabs(static_cast<double>(want[k]))))
              << op.type << " n=" << n << " k=" << k << " out " << which;
        }
      }
    }
  }
  // A failed ASSERT returns before this line, so the files of the failing case stay on disk.
  std::system((std::string("rm -rf ") + dir).c_str());
}

TEST_F(ArrayMaths, StringArrays) {
  CInst* join = Make(573);
  ValueComp* arr = Source(StringArray, join, 0);
  arr->sa = std::make_unique<CStringArray>(CStringArray{"a", "b", "c"});
  Source(String, join, 1)->s = "-";
  EXPECT_EQ(join->R2L_GetString(Id(), 0), "a-b-c");
  CInst* join0 = Make(441);
  Source(StringArray, join0, 0)->sa = std::make_unique<CStringArray>(CStringArray{"a", "b", "c"});
  EXPECT_EQ(join0->R2L_GetString(Id(), 0), "abc");
  // Pieces are trimmed and empty ones kept, so "a," ends with an empty string. A width above 0
  // then cuts each piece: "cdef" at width 2 becomes "cd" and "ef". Empty text gives no pieces with
  // a delimiter, but one empty piece without.
  struct { const char* text; const char* delim; int width; CStringArray want; } splits[] = {
      {"a, b,,c ", ",", 0, {"a", "b", "", "c"}}, {"a,", ",", 0, {"a", ""}},  {"", ",", 0, {}},
      {"abcdefg", "", 3, {"abc", "def", "g"}},    {"abcdefg", "", 7, {"abcdefg"}}, {"abcdefg", "", 0, {"abcdefg"}},
      {"ab;cdef", ";", 2, {"ab", "cd", "ef"}},    {"", "", 2, {""}}};
  for (auto& c : splits) {
    CInst* sp = Make(572);
    Source(String, sp, 0)->s = c.text;
    Source(String, sp, 1)->s = c.delim;
    Source(Int, sp, 2)->i = c.width;
    EXPECT_EQ(*sp->R2L_GetStringArray(Id(), 0), c.want) << c.text;
  }
  // The position is the number of elements that go left. It is clamped to the array: 5 puts all
  // three left and -1 puts all three right.
  struct { int pos; CStringArray left, right; } parts[] = {
      {2, {"a", "b"}, {"c"}}, {0, {}, {"a", "b", "c"}}, {5, {"a", "b", "c"}, {}}, {-1, {}, {"a", "b", "c"}}};
  for (auto& c : parts) {
    CInst* sp = Make(494);
    Source(StringArray, sp, 0)->sa = std::make_unique<CStringArray>(CStringArray{"a", "b", "c"});
    Source(Int, sp, 1)->i = c.pos;
    EXPECT_EQ(*sp->R2L_GetStringArray(Id(), 0), c.left) << c.pos;
    EXPECT_EQ(*sp->R2L_GetStringArray(Id(), 1), c.right) << c.pos;
  }
  CInst* none = Make(494);
  // With no array linked the answer is a null pointer, not an empty array.
  EXPECT_EQ(none->R2L_GetStringArray(Id(), 0), nullptr);
  // The search compares whole elements, so "b" is not found in "abc". Searching in reverse finds
  // the last match but still reports its index from the front, here 2.
  struct { const char* find; bool matchCase, rev; CStringArray in; int want; } finds[] = {
      {"B", false, false, {"a", "b", "b"}, 1}, {"B", false, true, {"a", "b", "b"}, 2},
      {"B", true, false, {"a", "b", "b"}, -1}, {"b", true, false, {"abc"}, -1}};
  for (auto& c : finds) {
    CInst* f = Make(493);
    Source(StringArray, f, 0)->sa = std::make_unique<CStringArray>(c.in);
    Source(String, f, 1)->s = c.find;
    Source(Boolean, f, 2)->b = c.matchCase;
    Source(Boolean, f, 3)->b = c.rev;
    EXPECT_EQ(f->R2L_GetInt(Id(), 0), c.want) << c.find;
  }
}
